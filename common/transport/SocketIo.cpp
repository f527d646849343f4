/*
 * POSIX IPv4 helpers that the transports call directly; no function keeps state between calls.
 * openBound builds both kinds of socket from the address that resolveIpv4 gives. acceptOne,
 * readAvailable and sendSome each make one non-blocking pass and report how it ended, while
 * writeAll loops over sendSome and polls for room in 100 ms slices until a deadline or a stop.
 * Failures come back as text built with errnoText.
 */
#include "common/transport/SocketIo.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvan::common::socketio {

namespace {

// Bounds how late writeAll notices a stop while it waits for room.
constexpr int kWritePollSliceMs = 100;
// The stack buffer of each readAvailable call; one recv asks for at most this.
constexpr std::size_t kReadBufferBytes = 64 * 1024;

int openBound(int type, const std::string& host, int port, std::string& error) {
  sockaddr_in address{};
  if (!resolveIpv4(host, port, address, error)) return -1;
  const std::string where = (host.empty() ? std::string("0.0.0.0") : host) + ":" + std::to_string(port);
  // Non-blocking and close-on-exec are set in the same call that creates the socket. Each failure
  // path below closes fd, so no descriptor is kept.
  const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket " + where + ": " + errnoText(errno);
    return -1;
  }
  // A restarted listener may bind while old connections linger in TIME_WAIT; a port held by a
  // live socket still fails with EADDRINUSE.
  const int on = 1;
  // The result is ignored: a listener that cannot set the option still tries to bind.
  if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = "bind " + where + ": " + errnoText(errno);
    ::close(fd);
    return -1;
  }
  if (type == SOCK_STREAM && ::listen(fd, SOMAXCONN) != 0) {
    error = "listen " + where + ": " + errnoText(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string errnoText(int err) {
  char buffer[256];
  // This is the GNU strerror_r, which returns a pointer that may lead to a static string instead
  // of buffer, so text is used rather than buffer.
  const char* text = ::strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (" + std::to_string(err) + ")";
}

bool dottedIpv4(const std::string& host, int port, sockaddr_in& out, std::string& error) {
  in_addr address{};
  // An empty host is passed on and means every interface. A dotted address parses again inside
  // resolveIpv4, so getaddrinfo never runs.
  if (!host.empty() && ::inet_pton(AF_INET, host.c_str(), &address) != 1) {
    error = "not an IPv4 address (a name is not looked up here): " + host;
    return false;
  }
  return resolveIpv4(host, port, out, error);
}

bool resolveIpv4(const std::string& host, int port, sockaddr_in& out, std::string& error) {
  // Port 0 is accepted: the kernel then picks the port, which boundPort reports.
  if (port < 0 || port > 65535) {
    error = "port out of range: " + std::to_string(port);
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (host.empty()) {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
      error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
      if (found) ::freeaddrinfo(found);
      return false;
    }
    // Only the first address of the lookup is used.
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  out = address;
  return true;
}

AcceptEnd acceptOne(int listenFd, int& fd, sockaddr_in& peer) {
  while (true) {
    // peer is cleared on each try, so a failed accept leaves it zeroed.
    peer = sockaddr_in{};
    socklen_t length = sizeof peer;
    fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return AcceptEnd::Taken;
    // EINTR and ECONNABORTED are retried because more connections may still be queued; any other
    // error, EAGAIN included, ends as NoneWaiting.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return AcceptEnd::OutOfResources;
    return AcceptEnd::NoneWaiting;
  }
}

std::string addressText(const sockaddr_in& address) { return addressText(address.sin_addr); }

std::string addressText(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

int portOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

int openTcpListener(const std::string& host, int port, std::string& error) {
  return openBound(SOCK_STREAM, host, port, error);
}

int openUdpSocket(const std::string& host, int port, std::string& error) {
  return openBound(SOCK_DGRAM, host, port, error);
}

int boundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return portOf(address);
}

std::uint64_t datagramsDropped(int fd) {
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof memory;
  // The kernel may fill fewer slots than SK_MEMINFO_VARS, so the drop counter is read only when
  // the returned length covers it.
  if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 || length <= SK_MEMINFO_DROPS * sizeof memory[0])
    return 0;
  return memory[SK_MEMINFO_DROPS];
}

bool setDropFilter(int fd, const std::vector<sock_filter>& program, std::string& error) {
  if (program.empty()) {
    // Nothing attached is no failure.
    const int unused = 0;  // the kernel wants an int-sized value it does not read
    // ENOENT means no filter was attached, so the result is already what was asked for.
    if (::setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) == 0 || errno == ENOENT) return true;
    error = "detach filter: " + errnoText(errno);
    return false;
  }
  // sock_fprog takes a non-const pointer; the program itself is not changed here.
  sock_fprog code{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
  if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &code, sizeof code) == 0) return true;
  error = "attach filter: " + errnoText(errno);
  return false;
}

ReadEnd readAvailable(int fd, std::string& chunk, std::size_t maxBytes) {
  char buffer[kReadBufferBytes];
  const std::size_t start = chunk.size();
  // The limit counts only the bytes appended by this call, not what chunk held before. For
  // example, with maxBytes 100000 the recvs ask for 65536, then 34464, and the call returns
  // Drained even if more is waiting.
  while (chunk.size() - start < maxBytes) {
    const std::size_t want = std::min(sizeof buffer, maxBytes - (chunk.size() - start));
    const ssize_t n = ::recv(fd, buffer, want, MSG_DONTWAIT);
    if (n > 0) {
      chunk.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return ReadEnd::Ended;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadEnd::Drained;
    return ReadEnd::Failed;
  }
  return ReadEnd::Drained;
}

SendEnd sendSome(int fd, std::string_view data, std::size_t& sent) {
  sent = 0;
  for (;;) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent = static_cast<std::size_t>(n);
      return SendEnd::Sent;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return SendEnd::Failed;
    // Also reached when send returns 0, as it does for empty data.
    return SendEnd::Full;
  }
}

WriteResult writeAll(int fd, std::string_view data, int timeoutMs,
                     const std::function<bool()>& stopRequested) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so timeoutMs covers the whole write, not each wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  // Which result is given depends on done: once any byte has gone out, every way of giving up
  // returns Partial.
  const auto failed = [&] { return done == 0 ? WriteResult::Failed : WriteResult::Partial; };
  const auto timedOut = [&] { return done == 0 ? WriteResult::TimedOut : WriteResult::Partial; };
  while (done < data.size()) {
    std::size_t sent = 0;
    const SendEnd end = sendSome(fd, data.substr(done), sent);
    if (end == SendEnd::Sent) {
      done += sent;
      continue;
    }
    if (end == SendEnd::Failed) return failed();
    // The peer's window is full: wait for room in slices so that a stop is noticed.
    for (;;) {
      if (stopRequested && stopRequested()) return timedOut();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return timedOut();
      pollfd p{fd, POLLOUT, 0};
      // Each wait lasts at most one slice: with timeoutMs 250 and no room, the waits are 100, 100
      // and 50 ms, with stop checks in between.
      const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kWritePollSliceMs)));
      if (rc > 0) {
        // POLLHUP is not checked here; the next sendSome reports a closed peer.
        if (p.revents & (POLLERR | POLLNVAL)) return failed();
        break;
      }
      // A timeout (0) or an EINTR goes round again, recomputing the time left.
      if (rc < 0 && errno != EINTR) return failed();
    }
  }
  return WriteResult::Whole;
}

}  // namespace quorvan::common::socketio
