#pragma once

#include "support/PacketRecorder.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quorvan::test {

// A staff console as the core service sees it: a TCP connection to the console port that sends
// the heartbeat 0x20300 every heartbeatMs (0: never) and frames everything it receives with the
// console's own framing table (see PacketRecorder for the checks made on each packet).
//
// Threads: a reader thread receives and sends the heartbeats; the test sends and reads from its
// own thread. Lifetime: the destructor closes the connection and joins the reader.
class FakeConsole {
 public:
  static constexpr int kDefaultHeartbeatMs = 30000;

  explicit FakeConsole(int heartbeatMs = kDefaultHeartbeatMs);
  ~FakeConsole();
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  // Connects to 127.0.0.1:port and starts the reader; false when the connection fails.
  bool connect(std::uint16_t port);
  // Closes the connection from this side.
  void disconnect();
  // True from connect() until either side closes.
  bool isConnected() const { return m_connected; }
  // Writes bytes whole (a packet, several, or deliberately broken data).
  bool send(std::string_view bytes);
  int heartbeatsSent() const { return m_heartbeats; }

  const PacketRecorder& received() const { return m_received; }
  PacketRecorder& received() { return m_received; }

 private:
  void run();
  void stopReader();

  const int m_heartbeatMs;
  PacketRecorder m_received;
  std::mutex m_sendLock;  // guards writes to m_fd so packets never interleave; the reader (heartbeat) and the test write
  int m_fd = -1;
  int m_wakeFd = -1;
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_heartbeats{0};
  std::thread m_reader;
};

}  // namespace quorvan::test
