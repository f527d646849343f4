#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::common {

// How long a waiting caller goes between two looks at its stop.
inline constexpr int kHostLookupStopLookMs = 100;

enum class LookupEnd { Found, Unknown, Stopped, NotRun, TimedOut };

// Looks host up (getaddrinfo; family AF_INET or AF_UNSPEC) on a thread of its own and waits for
// it, looking at stopped every kHostLookupStopLookMs. At a stop the thread is left to finish on
// its own: a name server that never answers holds a lookup for glibc's whole retry time (10 s
// and more). addresses: each address found once, as text, in the system's order. NotRun: no
// thread could be started (nothing was looked up). TimedOut: deadline passed first (the thread
// is left behind as at a stop). Any thread; blocks the caller.
LookupEnd LookUpHost(const std::string& host, int family, std::vector<std::string>& addresses,
                     const std::function<bool()>& stopped,
                     std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace quorvan::common
