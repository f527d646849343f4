#pragma once

#include <string>

namespace quorvan::common {

// Sends one datagram from a fresh socket and can wait for an answer. Stateless; callable from
// any thread, each call with its own socket.
class TUdpClientObject {
 public:
  // Sends data to host:port. waitMs <= 0: true once sent. waitMs > 0: true when a non-empty
  // datagram arrives on the socket within waitMs (it is copied to answer when given), else
  // false. Any failure gives false, a host that is not a dotted address too (it is not looked
  // up: seats are addressed by the address they sent from). Broadcast addresses are allowed.
  static bool SendData(const std::string& data, const std::string& host, int port, int waitMs,
                       std::string* answer = nullptr);
};

}  // namespace quorvan::common
