#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace quorvan::test {

// A datagram flood for the flood tests and bench/udp_flood: from its own thread, one datagram over
// and over (64 a sendmmsg call) from a loopback address of its own to 127.0.0.1:port, as fast as
// the kernel takes them or at most ratePerSecond, until Stop() or the destructor, and never longer
// than maxSeconds (a bound on a test that fails).
class DatagramFlood {
 public:
  static constexpr int kMaxSeconds = 60;

  DatagramFlood(const std::string& fromAddress, int port, std::string datagram, double ratePerSecond = 0,
                int maxSeconds = kMaxSeconds);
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
