#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace quorvan::test {

// A program on the core's machine that connects to the billing interface and sends requests
// with the core's message codes and random bodies as fast as the interface takes them, reading
// nothing back unless asked to (then it reads and drops its answers). Sends on a thread of its
// own from Start until Stop or the destructor.
class JunkSender {
 public:
  JunkSender() = default;
  ~JunkSender();
  JunkSender(const JunkSender&) = delete;
  JunkSender& operator=(const JunkSender&) = delete;

  // Connects to 127.0.0.1:port and starts sending packets of the codes in turn; seed makes the
  // bodies. False when it cannot connect.
  bool Start(std::uint16_t port, std::vector<std::uint32_t> codes, unsigned seed, bool readsAnswers = false);
  void Stop();
  std::uint64_t BytesSent() const { return m_bytes.load(); }
  std::uint64_t PacketsSent() const { return m_packets.load(); }

 private:
  int m_fd = -1;
  std::thread m_writer;
  std::thread m_reader;
  std::atomic<bool> m_stop{false};
  std::atomic<std::uint64_t> m_bytes{0};
  std::atomic<std::uint64_t> m_packets{0};
};

// The member lookups' codes: 0x20601, 0x20603, 0x20615.
std::vector<std::uint32_t> LookupCodes();
// The list and statistics requests' codes.
std::vector<std::uint32_t> ListCodes();

}  // namespace quorvan::test
