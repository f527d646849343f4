/*
 * Finds the hardware address that belongs to an IPv4 address. When one of this machine's
 * interfaces carries the address, its name is looked up among getifaddrs' IPv4 entries and its MAC
 * among the link-layer entries of a second listing. Otherwise the kernel's ARP table text is
 * scanned for a completed entry. Both paths format through formatMac, so callers see one format.
 */
#include "platform/NetworkAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quorvan::platform {

namespace {

std::string formatMac(const unsigned char* bytes) {
  // Six two-digit pairs and five dashes make 17 characters, plus the terminating NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                bytes[5]);
  return text;
}

// The interface that carries the address, empty when none of this machine's does.
std::string interfaceOf(in_addr wanted) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string name;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    // Both values are in network byte order, so they compare without conversion.
    if (reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == wanted.s_addr) {
      name = a->ifa_name;
      break;
    }
  }
  ::freeifaddrs(list);
  return name;
}

bool macOfInterface(const std::string& name, std::string& mac) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || name != a->ifa_name) continue;
    const auto* link = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
    // Link addresses of any other length are skipped, so an interface without a six-byte address
    // gives false.
    if (link->sll_halen != 6) continue;
    mac = formatMac(link->sll_addr);
    found = true;
    break;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

bool MacOfIp(const std::string& ip, std::string& mac) {
  in_addr address{};
  if (::inet_pton(AF_INET, ip.c_str(), &address) != 1) return false;
  const std::string own = interfaceOf(address);
  if (!own.empty()) return macOfInterface(own, mac);
  // "IP address  HW type  Flags  HW address  Mask  Device"; flags 0x0 is an unanswered request.
  std::ifstream arp("/proc/net/arp");
  std::string line;
  // Discards the column header line.
  std::getline(arp, line);
  while (std::getline(arp, line)) {
    std::istringstream fields(line);
    std::string entryIp, type, flags, hw;
    // Lines without four fields, for another address or still incomplete are skipped; the first
    // complete match decides.
    if (!(fields >> entryIp >> type >> flags >> hw) || entryIp != ip || flags == "0x0") continue;
    unsigned bytes[6];
    // A malformed hardware field ends the search with false instead of trying later lines.
    if (std::sscanf(hw.c_str(), "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5]) != 6)
      return false;
    unsigned char raw[6];
    for (int i = 0; i < 6; ++i) raw[i] = static_cast<unsigned char>(bytes[i]);
    mac = formatMac(raw);
    return true;
  }
  return false;
}

}  // namespace quorvan::platform
