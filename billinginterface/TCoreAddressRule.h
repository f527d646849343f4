#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace quorvan::billing {

// Which peers may talk to the billing interface as the core service. With a ServerIp set, only
// that address. Without one, only this machine (127.0.0.1, ::1 and the machine's own interface
// addresses): the answers carry members' passwords and names, and an update notice replaces the
// program, so a LAN host is never served unless it is named.
class TCoreAddressRule {
 public:
  explicit TCoreAddressRule(std::string serverIp);

  bool Admits(const std::string& address) const;
  const std::string& serverIp() const { return m_serverIp; }

 private:
  bool isOwnAddress(const std::string& address) const;

  // How long the list of this machine's addresses is kept before it is read again (DHCP may
  // change it while the service runs).
  static constexpr std::chrono::seconds kOwnAddressesKept{10};

  const std::string m_serverIp;
  mutable std::mutex m_lock;  // guards the cached addresses
  mutable std::vector<std::string> m_ownAddresses;
  mutable std::chrono::steady_clock::time_point m_readAt;
  mutable bool m_read = false;
};

}  // namespace quorvan::billing
