/*
 * Names, checks and writes the Unix-domain socket through which a host program hands its hardware
 * report to a seat client. PathFor hashes the client's folder into the socket name, so both sides
 * derive the same path from that folder alone. Send connects, writes the text followed by a zero
 * byte, and closes. PeerIsOwnUser lets the listening side check the user of whoever connected.
 */
#include "platform/HardwareReportSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvan::platform {

namespace {

// FNV-1a: stable across programs and builds, which std::hash is not.
std::uint64_t FolderHash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::filesystem::path SessionRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty XDG_RUNTIME_DIR counts as unset; the fallback folder is only named here, not created.
  if (runtime && *runtime) return runtime;
  return std::filesystem::path("/tmp") / ("quorvan-" + std::to_string(::getuid()));
}

}  // namespace

std::filesystem::path HardwareReportSocket::PathFor(const std::filesystem::path& seatFolder,
                                                    const std::filesystem::path& runtimeFolder) {
  std::error_code ec;
  // Resolving links gives one socket for two spellings of the same folder; a folder that cannot be
  // resolved is hashed as given.
  std::filesystem::path folder = std::filesystem::weakly_canonical(seatFolder, ec);
  if (ec) folder = seatFolder;
  folder = folder.lexically_normal();
  // "a/b/" and "a/b" are one folder.
  if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
  char hex[17];
  // The hash is written as exactly 16 lowercase hex digits, and the 17th byte holds the NUL.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(FolderHash(folder.string())));
  return (runtimeFolder.empty() ? SessionRuntimeFolder() : runtimeFolder) / ("QuorvanClt-hardware-" + std::string(hex) + ".sock");
}

bool HardwareReportSocket::PeerIsOwnUser(int socketDescriptor) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // A failed query is treated as a stranger.
  if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == ::getuid();
}

bool HardwareReportSocket::Send(const std::filesystem::path& path, std::string_view gbkText, int timeoutMs,
                                std::string& why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  // sun_path must also hold the terminating NUL, so a name as long as the array is refused.
  if (name.size() >= sizeof address.sun_path) {
    why = "socket path too long: " + name;
    return false;
  }
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    why = "nobody listens at " + name + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  std::string data(gbkText);
  // The zero byte marks the end of the report for the reader.
  data.push_back('\0');
  std::size_t sent = 0;
  while (sent < data.size()) {
    pollfd p{fd, POLLOUT, 0};
    // Each wait for room gets the full timeout, so a slow reader can stretch the whole send past
    // timeoutMs.
    if (::poll(&p, 1, timeoutMs) <= 0) {
      why = "the seat client did not take the report in time";
      ::close(fd);
      return false;
    }
    // MSG_NOSIGNAL makes a reader that closed early give an error instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      why = std::string("send: ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace quorvan::platform
