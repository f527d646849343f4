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

std::vector<std::string> addressesOf(const std::string& host, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::vector<std::string> out;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = ai->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)
                      : ai->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr)
                                                  : nullptr;
    if (!raw || !::inet_ntop(ai->ai_family, raw, text, sizeof text)) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

}  // namespace

LookupEnd LookUpHost(const std::string& host, int family, std::vector<std::string>& addresses,
                     const std::function<bool()>& stopped, std::chrono::steady_clock::time_point deadline) {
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
    return LookupEnd::NotRun;
  }
  std::unique_lock<std::mutex> guard(lookup->lock);
  while (!lookup->done) {
    if (stopped && stopped()) return LookupEnd::Stopped;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return LookupEnd::TimedOut;
    lookup->finished.wait_until(guard, std::min(deadline, now + std::chrono::milliseconds(kHostLookupStopLookMs)));
  }
  addresses = lookup->addresses;
  return addresses.empty() ? LookupEnd::Unknown : LookupEnd::Found;
}

}  // namespace quorvan::common
