#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvan::common {

// How long a waiting caller goes between two looks at its stop.
inline constexpr int kHostLookupStopLookMs = 100;

enum class LookupEnd { Found, Unknown, Stopped, NotRun, TimedOut };

// Whether host is an IPv4 or IPv6 address written out (nothing to look up).
bool IsAddressText(const std::string& host);

// Looks host up (getaddrinfo; family AF_INET or AF_UNSPEC) on a thread of its own and waits for
// it, looking at stopped every kHostLookupStopLookMs. At a stop the thread is left to finish on
// its own: a name server that never answers holds a lookup for glibc's whole retry time (10 s
// and more). addresses: each address found once, as text, in the system's order. NotRun: no
// thread could be started (nothing was looked up). TimedOut: deadline passed first (the thread
// is left behind as at a stop). Any thread; blocks the caller.
LookupEnd LookUpHost(const std::string& host, int family, std::vector<std::string>& addresses,
                     const std::function<bool()>& stopped,
                     std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// The owner's hold on a lookup that reports its end (LookUpHostLater): cancelled where the report
// is no longer wanted, at the owner's stop or end.
class HostLookupTicket {
 public:
  // Any thread. Once it returns the report never runs; a report running now is waited for.
  void Cancel();
  bool Cancelled() const;
  // The lookup thread: runs report under the ticket's lock unless cancelled.
  void RunUnlessCancelled(const std::function<void()>& report);

 private:
  mutable std::mutex m_lock;  // held while the report runs
  bool m_cancelled = false;
};

// (end, addresses, why): why is the system's reason when nothing was found.
using HostLookupReport = std::function<void(LookupEnd, const std::vector<std::string>&, const std::string&)>;

// Looks host up as LookUpHost does, on a thread of its own, and returns at once: report runs on
// that thread when the lookup ends, unless ticket was cancelled first (keep it short, a Cancel
// waits for it). Nothing waits for the thread, which may run on after the owner's end. False
// when no thread could be started (report never runs). Any thread.
bool LookUpHostLater(const std::string& host, int family, std::shared_ptr<HostLookupTicket> ticket,
                     HostLookupReport report);

}  // namespace quorvan::common
