#include "support/PrivateNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quorvan::test {

namespace {

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Loopback has to be up in the new namespace before anything can reach 127.0.0.1. The current
// flags are read first and only UP and RUNNING are added, so the other flags stay as they were.
bool bringLoopbackUp(std::string& why) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = failed("socket");
    return false;
  }
  ifreq request{};
  // Copying at most IFNAMSIZ-1 bytes leaves the zeroed last byte as the terminator.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!up) why = failed("bringing lo up");
  ::close(fd);
  return up;
}

// Puts file over target in this mount namespace; a missing target is left alone when
// missingIsFine (glibc then asks 127.0.0.1 by itself).
bool bindOver(const std::filesystem::path& file, const char* target, bool missingIsFine, std::string& why) {
  std::error_code ec;
  if (!std::filesystem::exists(target, ec)) {
    if (missingIsFine) return true;
    why = std::string(target) + " missing";
    return false;
  }
  if (::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
    why = failed(target);
    return false;
  }
  return true;
}

}  // namespace

PrivateNetwork::~PrivateNetwork() {
  if (m_wakeFd >= 0) {
    const std::uint64_t one = 1;
    // A write makes the eventfd readable, so the reader's poll returns with the wake descriptor
    // set and run returns. Joining before closing keeps the reader from polling closed
    // descriptors.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
  }
  if (m_reader.joinable()) m_reader.join();
  if (m_dnsFd >= 0) ::close(m_dnsFd);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

bool PrivateNetwork::Enter(std::string& why) {
  // A user namespace would be needed without root, and it cannot be entered by a process that
  // already runs threads, as a test's does.
  if (::geteuid() != 0) {
    why = "a private network needs root here";
    return false;
  }
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    why = failed("unshare");
    return false;
  }
  // Making / recursively private keeps the bind mounts below from propagating back to the outer
  // mount namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = failed("making the mounts private");
    return false;
  }
  writeFile(m_files / "resolv.conf", "nameserver 127.0.0.1\n");
  writeFile(m_files / "hosts", std::string("127.0.0.1 localhost\n127.0.0.1 ") + kKnownHost + "\n127.0.0.7 " +
                                   kTwoAddressHost + "\n127.0.0.2 " + kTwoAddressHost + "\n");
  // resolv.conf may be absent, but hosts must exist to be covered. Each step stops at its first
  // failure with why set.
  if (!bindOver(m_files / "resolv.conf", "/etc/resolv.conf", true, why) ||
      !bindOver(m_files / "hosts", "/etc/hosts", false, why) || !bringLoopbackUp(why))
    return false;
  m_dnsFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If socket failed, m_dnsFd stays -1 and the destructor skips it. Binding port 53 relies on the
  // root check above.
  if (m_dnsFd < 0 || ::bind(m_dnsFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    why = failed("the name server's port");
    return false;
  }
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (m_wakeFd < 0) {
    why = failed("eventfd");
    return false;
  }
  // The thread starts only after both descriptors are valid, which is why the destructor joins it
  // only when joinable.
  m_reader = std::thread([this] { run(); });
  return true;
}

void PrivateNetwork::run() {
  char buffer[1500];
  while (true) {
    pollfd fds[2] = {{m_dnsFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    // With a timeout of -1 the poll waits indefinitely. An interrupted poll is retried, and any
    // other error ends the thread.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake is checked first, so a pending question that arrives with it is not counted.
    if (fds[1].revents != 0) return;
    // Each received datagram counts as one question, and none gets a reply, so lookups wait until
    // the resolver times out.
    if (::recv(m_dnsFd, buffer, sizeof buffer, 0) > 0) ++m_questions;
  }
}

}  // namespace quorvan::test
