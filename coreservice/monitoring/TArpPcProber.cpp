/*
 * Decides whether an IPv4 address answers on a local subnet. Probe parses the text and finds the
 * up interface whose subnet holds the address. It then tries three ways in turn: a raw ARP request
 * on a packet socket, an arping child process, and the kernel neighbour table. It moves on only
 * when a way reports -1 (it cannot run), not when the peer stays silent. Each way waits about
 * timeoutMs, and arping gets two seconds more. logOnce gives each fallback reason a single log
 * line per prober, with the flags shared under a mutex.
 */
#include "coreservice/monitoring/TArpPcProber.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quorvan::core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kOpRequest = 1;
constexpr std::uint16_t kOpReply = 2;
// 8 header bytes plus sender MAC 6, sender IP 4, target MAC 6 and target IP 4 for Ethernet/IPv4.
constexpr std::size_t kBodySize = 28;
constexpr int kNeighbourPollMs = 50;
constexpr int kDiscardPort = 9;
// This is the bit in the hex Flags column of /proc/net/arp that marks a resolved entry.
constexpr unsigned kNeighbourComplete = 0x2;  // ATF_COM

// Closes the descriptor on scope exit, so every early return in the probes releases its socket.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Writes big-endian, as ARP header fields require: put16(ARPHRD_ETHER) appends 0x00 then 0x01.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

void putRaw(std::string& out, const void* data, std::size_t size) {
  out.append(static_cast<const char*>(data), size);
}

// Reads big-endian. The caller must have checked that at + 1 is inside the string.
std::uint16_t get16(const std::string& in, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(in[at]) << 8) | static_cast<std::uint8_t>(in[at + 1]));
}

// Clamped at zero so a passed deadline ends the loops. A negative poll timeout would wait forever.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TArpPcProber::TArpPcProber() : TArpPcProber(Options{}) {}

TArpPcProber::TArpPcProber(Options options) : m_options(std::move(options)) {}

// The fields are hardware type, protocol type, the lengths 6 and 4, opcode, sender MAC, sender IP,
// a zeroed target MAC and the target IP. The IPs are copied as raw bytes, so they must already be
// in network order.
std::string TArpPcProber::BuildRequest(const std::array<std::uint8_t, 6>& senderMac, std::uint32_t senderIp,
                                       std::uint32_t targetIp) {
  std::string body;
  body.reserve(kBodySize);
  put16(body, ARPHRD_ETHER);
  put16(body, ETH_P_IP);
  body.push_back(6);
  body.push_back(4);
  put16(body, kOpRequest);
  putRaw(body, senderMac.data(), senderMac.size());
  putRaw(body, &senderIp, 4);
  body.append(6, '\0');
  putRaw(body, &targetIp, 4);
  return body;
}

bool TArpPcProber::IsReplyFrom(const std::string& body, std::uint32_t targetIp) {
  if (body.size() < kBodySize) return false;
  if (get16(body, 0) != ARPHRD_ETHER || get16(body, 2) != ETH_P_IP || body[4] != 6 || body[5] != 4) return false;
  if (get16(body, 6) != kOpReply) return false;
  std::uint32_t sender = 0;
  // The sender protocol address starts at byte 14: 8 header bytes plus the 6-byte sender MAC.
  // Padding past byte 28 is ignored.
  std::memcpy(&sender, body.data() + 14, 4);
  return sender == targetIp;
}

bool TArpPcProber::interfaceFor(std::uint32_t ip, Interface& found) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool ok = false;
  for (ifaddrs* a = list; a && !ok; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_netmask || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP)) continue;
    const std::uint32_t address = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    const std::uint32_t mask = reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
    if ((address & mask) != (ip & mask)) continue;
    found.name = a->ifa_name;
    found.address = address;
    found.noArp = (a->ifa_flags & (IFF_LOOPBACK | IFF_NOARP)) != 0;
    ok = true;
  }
  ::freeifaddrs(list);
  return ok;
}

bool TArpPcProber::IsIpAlive(const std::string& ip) {
  Way way = Way::Invalid;
  return Probe(ip, way);
}

bool TArpPcProber::Probe(const std::string& ip, Way& way) {
  in_addr target{};
  if (::inet_pton(AF_INET, ip.c_str(), &target) != 1) {
    way = Way::Invalid;
    return false;
  }
  Interface itf;
  if (!interfaceFor(target.s_addr, itf)) {
    way = Way::NoInterface;
    return false;
  }
  if (itf.noArp) {
    way = Way::Loopback;
    return true;
  }
  // Only -1 falls through. A 0 (no reply) is final, and arping is not tried.
  if (m_options.usePacketSocket) {
    const int result = probePacket(itf, target.s_addr);
    if (result >= 0) {
      way = Way::Packet;
      return result == 1;
    }
  }
  const int result = probeArping(itf, ip);
  if (result >= 0) {
    way = Way::Arping;
    return result == 1;
  }
  // The way reads Neighbour even when useNeighbourTable is off and the result is simply false.
  way = Way::Neighbour;
  return m_options.useNeighbourTable && probeNeighbour(target.s_addr, ip);
}

int TArpPcProber::probePacket(const Interface& itf, std::uint32_t ip) {
  const unsigned index = ::if_nametoindex(itf.name.c_str());
  if (index == 0) return -1;
  // On a SOCK_DGRAM packet socket the kernel adds and strips the Ethernet header. So the body sent
  // is the bare ARP payload, and replies arrive starting at the ARP header, as IsReplyFrom
  // expects.
  Fd sock(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
  if (sock.get() < 0) {
    logOnce(0, "ARP packet socket refused (" + std::string(std::strerror(errno)) + "); trying arping");
    return -1;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, itf.name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(sock.get(), SIOCGIFHWADDR, &request) != 0) return -1;
  std::array<std::uint8_t, 6> mac{};
  std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());

  sockaddr_ll link{};
  link.sll_family = AF_PACKET;
  link.sll_protocol = htons(ETH_P_ARP);
  link.sll_ifindex = static_cast<int>(index);
  // Binding to the interface makes recv see only ARP frames from there. Length and broadcast
  // destination are set afterwards because only sendto uses them.
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) return -1;
  link.sll_halen = 6;
  std::memset(link.sll_addr, 0xFF, 6);
  const std::string body = BuildRequest(mac, itf.address, ip);
  if (::sendto(sock.get(), body.data(), body.size(), 0, reinterpret_cast<sockaddr*>(&link), sizeof link) !=
      static_cast<ssize_t>(body.size())) {
    logOnce(1, "ARP request on " + itf.name + " not sent: " + std::strerror(errno));
    // A failed send counts as silent, not as an unusable socket, so there is no fallback.
    return 0;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(m_options.timeoutMs);
  char buffer[128];
  for (;;) {
    pollfd p{sock.get(), POLLIN, 0};
    const int waitMs = remainingMs(deadline);
    if (waitMs == 0) return 0;
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    const ssize_t got = ::recv(sock.get(), buffer, sizeof buffer, 0);
    // Other ARP traffic, such as requests and replies for other hosts, is read and skipped until
    // the deadline.
    if (got <= 0) continue;
    if (IsReplyFrom(std::string(buffer, static_cast<std::size_t>(got)), ip)) return 1;
  }
}

int TArpPcProber::probeArping(const Interface& itf, const std::string& ip) {
  std::filesystem::path program;
  for (const auto& candidate : m_options.arpingPaths) {
    if (!candidate.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      program = candidate;
      break;
    }
  }
  if (program.empty()) {
    logOnce(2, "no arping to fall back on; reading the neighbour table instead");
    return -1;
  }
  // Rounds up to whole seconds, at least 1: 1000 ms gives 1, 1001 gives 2, 0 gives 1.
  const int seconds = std::max(1, (m_options.timeoutMs + 999) / 1000);
  std::vector<std::string> args{program.string(), "-c", "1", "-w", std::to_string(seconds), "-I", itf.name, ip};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin, stdout and stderr go to /dev/null so arping's output stays out of the daemon's own
  // streams.
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, hence strerror(spawned).
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    logOnce(3, "arping could not be started: " + std::string(std::strerror(spawned)));
    return -1;
  }
  // The kill and the blocking waitpid reap the child, so no zombie is left after a timeout.
  const auto deadline = Clock::now() + std::chrono::milliseconds(seconds * 1000 + 2000);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return 0;
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Exit code 0 means arping got a reply. Any other exit, or death by a signal, counts as silent.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

bool TArpPcProber::probeNeighbour(std::uint32_t ip, const std::string& ipText) {
  {
    Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscardPort);
    to.sin_addr.s_addr = ip;
    // The datagram only makes the kernel resolve the neighbour; what becomes of it is no matter.
    ::sendto(sock.get(), "", 0, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The entry may complete later, so the table is reopened and reread every kNeighbourPollMs until
  // the deadline.
  const auto deadline = Clock::now() + std::chrono::milliseconds(m_options.timeoutMs);
  for (;;) {
    std::ifstream table("/proc/net/arp");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string address, type, flags;
      fields >> address >> type >> flags;
      if (address != ipText) continue;
      // The columns are address, type and flags, with flags in hex: "0x2" has the complete bit,
      // "0x0" (unresolved) does not.
      if (std::strtoul(flags.c_str(), nullptr, 16) & kNeighbourComplete) return true;
    }
    if (remainingMs(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kNeighbourPollMs));
  }
}

// `which` picks one of m_logged's four slots: 0 socket refused, 1 send failed, 2 no arping, 3
// spawn failed. The slot is marked even when no log callback is set.
void TArpPcProber::logOnce(int which, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(m_logLock);
    if (m_logged[which]) return;
    m_logged[which] = true;
  }
  if (m_options.log) m_options.log(1, text);
}

}  // namespace quorvan::core
