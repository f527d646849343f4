#pragma once

#include <string>

namespace quorvan::platform {

// SendARP through the IP helper: the MAC address that belongs to an IPv4 address (dotted text).
// An address of this machine gives its own interface's address (from getifaddrs); any other is
// looked up in the kernel's neighbour table (/proc/net/arp). On success mac is the six bytes as
// two upper-case hexadecimal digits each, joined by "-"; false (mac unchanged) when the address
// is unknown or not IPv4.
bool MacOfIp(const std::string& ip, std::string& mac);

}  // namespace quorvan::platform
