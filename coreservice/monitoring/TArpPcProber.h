#pragma once

#include "coreservice/monitoring/TPcProtectOperateThread.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quorvan::core {

// The seat prober of the core: one ARP request on the interface whose subnet holds the address.
// Ways, in order:
//  - a packet socket (needs CAP_NET_RAW);
//  - where the socket is refused: `arping` started by exact path with an argument list;
//  - where neither can run: a datagram to the address (the kernel resolves the neighbour itself)
//    and the neighbour table read back. A stale entry still counts there, so this last way may
//    call a PC alive for up to a minute after it went away.
// An address on a loopback or no-ARP interface is alive when that interface's subnet holds it
// (it is this machine); an address in no subnet of this machine is never alive.
class TArpPcProber : public IPcProber {
 public:
  enum class Way { Loopback, Packet, Arping, Neighbour, NoInterface, Invalid };
  using LogFn = std::function<void(int level, const std::string& text)>;

  struct Options {
    int timeoutMs = 1000;
    bool usePacketSocket = true;
    // Candidate paths of arping; empty entries are skipped. Tests put their own here.
    std::vector<std::filesystem::path> arpingPaths{"/usr/sbin/arping", "/usr/bin/arping", "/sbin/arping",
                                                   "/bin/arping"};
    bool useNeighbourTable = true;
    LogFn log;
  };

  TArpPcProber();
  explicit TArpPcProber(Options options);

  bool IsIpAlive(const std::string& ip) override;
  // The same probe, also telling which way answered.
  bool Probe(const std::string& ip, Way& way);

  // The 28-byte ARP request body (Ethernet/IPv4) asking who has target, from sender.
  static std::string BuildRequest(const std::array<std::uint8_t, 6>& senderMac, std::uint32_t senderIp,
                                  std::uint32_t targetIp);
  // True when body is an ARP reply whose sender protocol address is targetIp (addresses in
  // network byte order).
  static bool IsReplyFrom(const std::string& body, std::uint32_t targetIp);

 private:
  struct Interface {
    std::string name;
    std::uint32_t address = 0;  // network byte order
    bool noArp = false;
  };
  static bool interfaceFor(std::uint32_t ip, Interface& found);
  // 1 alive, 0 silent, -1 the packet socket is not allowed or failed.
  int probePacket(const Interface& itf, std::uint32_t ip);
  int probeArping(const Interface& itf, const std::string& ip);
  bool probeNeighbour(std::uint32_t ip, const std::string& ipText);
  void logOnce(int which, const std::string& text);

  Options m_options;
  std::mutex m_logLock;
  bool m_logged[4] = {false, false, false, false};
};

}  // namespace quorvan::core
