#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace quorvan::test {

// A datagram flood for the flood tests: from its own thread, one datagram over and over from a
// loopback address of its own to 127.0.0.1:port, as fast as the kernel takes them,
// until Stop() or the destructor, or kMaxDatagrams or kMaxSeconds (bounds on a test that fails).
class DatagramFlood {
 public:
  static constexpr long long kMaxDatagrams = 20'000'000;
  static constexpr int kMaxSeconds = 60;

  DatagramFlood(const std::string& fromAddress, int port, std::string datagram);
  ~DatagramFlood();
  DatagramFlood(const DatagramFlood&) = delete;
  DatagramFlood& operator=(const DatagramFlood&) = delete;

  // False when the source address could not be bound (the flood then never starts).
  bool started() const { return m_started; }
  long long sent() const { return m_sent.load(); }
  void Stop();

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<long long> m_sent{0};
  bool m_started = false;
  std::thread m_thread;
};

}  // namespace quorvan::test
