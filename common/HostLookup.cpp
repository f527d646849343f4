/*
 * Resolves host names with getaddrinfo on detached threads, so a caller never waits longer than
 * its stop or deadline allows. LookUpHost and its lookup thread share a Lookup through a
 * shared_ptr, and whichever finishes last frees it. LookUpHostLater hands its result to a report
 * instead, and HostLookupTicket's lock keeps Cancel and the report from overlapping.
 */
#include "common/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvan::common {

namespace {

// One lookup, shared by its thread and the caller, whichever ends last frees it.
struct Lookup {
  std::mutex lock;  // guards done and addresses; the lookup thread writes them once, the caller reads
  std::condition_variable finished;
  bool done = false;
  std::vector<std::string> addresses;
};

std::vector<std::string> addressesOf(const std::string& host, int family, std::string* why = nullptr) {
  addrinfo hints{};
  hints.ai_family = family;
  // Limiting to SOCK_STREAM keeps getaddrinfo from listing each address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    if (why) *why = ::gai_strerror(rc);
    return {};
  }
  std::vector<std::string> out;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    // INET6_ADDRSTRLEN fits the text of either family. Entries of any other family are skipped.
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = ai->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)
                      : ai->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr)
                                                  : nullptr;
    if (!raw || !::inet_ntop(ai->ai_family, raw, text, sizeof text)) continue;
    // getaddrinfo can still list an address twice, so only its first appearance is kept, in the
    // system's order.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

}  // namespace

bool IsAddressText(const std::string& host) {
  // in6_addr is large enough to take an IPv4 address as well.
  in6_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 || ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

LookupEnd LookUpHost(const std::string& host, int family, std::vector<std::string>& addresses,
                     const std::function<bool()>& stopped, std::chrono::steady_clock::time_point deadline) {
  // The thread holds its own reference and its own copy of host, so it may outlive this call after
  // a stop or time-out.
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, family] {
      std::vector<std::string> found = addressesOf(host, family);
      std::lock_guard<std::mutex> guard(lookup->lock);
      lookup->addresses = std::move(found);
      lookup->done = true;
      lookup->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws system_error when no thread can be started.
    return LookupEnd::NotRun;
  }
  std::unique_lock<std::mutex> guard(lookup->lock);
  while (!lookup->done) {
    if (stopped && stopped()) return LookupEnd::Stopped;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return LookupEnd::TimedOut;
    // The wait releases the lock and wakes at least every kHostLookupStopLookMs, or at the
    // deadline. With 250 ms left it waits 100, 100, then 50 ms.
    lookup->finished.wait_until(guard, std::min(deadline, now + std::chrono::milliseconds(kHostLookupStopLookMs)));
  }
  addresses = lookup->addresses;
  // A failed getaddrinfo also gives no addresses, so it reads as Unknown.
  return addresses.empty() ? LookupEnd::Unknown : LookupEnd::Found;
}

void HostLookupTicket::Cancel() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_cancelled = true;
}

bool HostLookupTicket::Cancelled() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_cancelled;
}

void HostLookupTicket::RunUnlessCancelled(const std::function<void()>& report) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_cancelled) report();
}

bool LookUpHostLater(const std::string& host, int family, std::shared_ptr<HostLookupTicket> ticket,
                     HostLookupReport report) {
  try {
    std::thread([host, family, ticket = std::move(ticket), report = std::move(report)] {
      std::string why;
      const std::vector<std::string> found = addressesOf(host, family, &why);
      // why is never empty when nothing was found, even when getaddrinfo succeeded with no usable
      // address.
      if (found.empty() && why.empty()) why = "no address found";
      ticket->RunUnlessCancelled([&] { report(found.empty() ? LookupEnd::Unknown : LookupEnd::Found, found, why); });
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace quorvan::common
