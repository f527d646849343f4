#pragma once

#include "support/WaitFor.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::test {

// One packet a fake seat received, cut from its datagram with the seat's framing table.
struct TSeatPacket {
  std::uint32_t code = 0;
  std::int32_t param = 0;
  std::string packet;  // header and body
  std::string fromIp;
  int fromPort = 0;
};

// One datagram a fake seat received, with its sender.
struct TSeatDatagram {
  std::string bytes;
  std::string fromIp;
  int fromPort = 0;
};

// A fake seat: a UDP socket bound on a loopback address of its own (127.0.0.2, 127.0.0.3 ...)
// at the port the core sends seats to, so that every fake seat shares one port number.
//
// Two ways to read: the blocking receive()/receiveAndAnswer() for tests that drive the socket
// themselves, or Start(), after which a receiver thread records every datagram, cuts it into
// packets as a seat would, answers the codes given to AcknowledgeCodes() at once with their
// 8-byte header (the seat's acknowledgement), and notes a datagram that does not cut cleanly
// as a framing error. The discovery answer (no header) is recorded as a datagram only.
//
// Threads: the receiver thread writes the records under one lock; any thread reads them.
// Lifetime: Stop() or the destructor joins the thread and closes the socket.
class FakeSeat {
 public:
  static constexpr int kReceiveTickMs = 20;
  static constexpr int kDefaultWaitMs = kChildWaitMs;

  FakeSeat(const std::string& address, std::uint16_t port);
  ~FakeSeat();
  FakeSeat(const FakeSeat&) = delete;
  FakeSeat& operator=(const FakeSeat&) = delete;

  bool bound() const { return m_bound; }
  const std::string& address() const { return m_address; }
  std::uint16_t port() const { return m_port; }

  // Sends raw bytes from the seat's address to host:port.
  bool sendTo(std::uint16_t port, const std::string& data, const std::string& host = "127.0.0.1") const;
  // The seat's own datagrams to the core's datagram port.
  bool SendHandshake(std::uint16_t corePort, const std::string& pcName, std::int32_t param) const;
  // A discovery probe naming answerPort (0: the seat's own port).
  bool SendDiscover(std::uint16_t corePort, int answerPort = 0) const;

  // Blocking reads without the receiver thread: the next datagram within timeoutMs.
  bool receive(std::string& data, int timeoutMs = kDefaultWaitMs) const;
  // As receive, and answers the datagram's sender with reply at once.
  bool receiveAndAnswer(std::string& data, const std::string& reply, int timeoutMs = kDefaultWaitMs) const;
  // Whether a datagram is waiting now (without the receiver thread).
  bool pending() const;

  // Starts the receiver thread; false when the socket is not bound.
  bool Start();
  void Stop();
  // Codes that the seat acknowledges at once (the call and goods replies wait for it).
  void AcknowledgeCodes(std::set<std::uint32_t> codes);

  // Copies of what was recorded so far.
  std::vector<std::string> Datagrams() const;
  std::vector<TSeatDatagram> ReceivedDatagrams() const;
  std::vector<TSeatPacket> Packets() const;
  std::vector<TSeatPacket> PacketsOf(std::uint32_t code) const;
  // Datagrams that did not cut into whole packets of the seat's table (with a reason).
  std::vector<std::string> FramingErrors() const;
  std::size_t DatagramCount() const;
  void Clear();

  // Waits (serving the Qt event loop) until a packet of code has arrived; true with it.
  bool WaitForPacket(std::uint32_t code, TSeatPacket& out, int timeoutMs = kDefaultWaitMs) const;
  // Waits until a datagram equal to text has arrived.
  bool WaitForDatagram(const std::string& text, int timeoutMs = kDefaultWaitMs) const;
  // Waits until the number of recorded datagrams reaches count.
  bool WaitForDatagramCount(std::size_t count, int timeoutMs = kDefaultWaitMs) const;

 private:
  void run();
  void record(const std::string& data, const std::string& fromIp, int fromPort, const void* from, unsigned fromLen);

  std::string m_address;
  std::uint16_t m_port = 0;
  int m_fd = -1;
  bool m_bound = false;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};

  mutable std::mutex m_lock;  // guards everything below; the receiver thread writes, tests read
  std::set<std::uint32_t> m_ackCodes;
  std::vector<TSeatDatagram> m_datagrams;
  std::vector<TSeatPacket> m_packets;
  std::vector<std::string> m_errors;
};

}  // namespace quorvan::test
