#pragma once

#include "support/PacketRecorder.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace quorvan::test {

// The listening side of a fake peer that the core service connects to (the voice program, the
// billing interface): a TCP listener on 127.0.0.1 serving one connection at a time, a new one
// replacing the old as the real programs serve one core. A reader thread frames what arrives
// into the recorder and hands each completed packet to the handler; a connection that ends
// (either side) ends the recorder's stream, so an unfinished packet shows as a violation.
//
// Threads: the reader accepts, reads and runs the handler; send() and drop() come from any
// thread (the handler may send). Lifetime: Stop() or the destructor joins the reader and closes
// every socket; a stop leaves the recorder's stream open.
class TcpPeerListener {
 public:
  using PacketHandler = std::function<void(const RecordedPacket&)>;
  static constexpr int kDropWaitMs = kChildWaitMs;  // the reader may wait long for a processor

  TcpPeerListener(PacketRecorder& recorder, PacketHandler onPacket);
  ~TcpPeerListener();
  TcpPeerListener(const TcpPeerListener&) = delete;
  TcpPeerListener& operator=(const TcpPeerListener&) = delete;

  // Listens on 127.0.0.1:port (0: a free port) and starts the reader.
  bool Listen(std::uint16_t port = 0);
  void Stop();
  bool listening() const { return m_listenFd >= 0; }
  std::uint16_t port() const { return m_port; }

  bool connected() const { return m_connected.load(); }
  // Connections accepted so far.
  int connections() const { return m_connections.load(); }
  // Writes bytes whole on the current connection; false while nobody is connected.
  bool send(std::string_view bytes);
  // Closes the current connection from this side; returns once the reader has closed it.
  void drop();

 private:
  void run();
  void wake();
  void closeConnection();

  PacketRecorder& m_recorder;
  const PacketHandler m_onPacket;
  int m_listenFd = -1;
  int m_wakeFd = -1;
  std::uint16_t m_port = 0;

  mutable std::mutex m_connLock;  // guards m_fd and writes to it; the reader accepts and closes, any thread sends
  int m_fd = -1;
  std::atomic<bool> m_connected{false};
  std::atomic<int> m_connections{0};
  std::atomic<bool> m_dropRequested{false};
  std::atomic<bool> m_stop{false};
  std::thread m_reader;
};

}  // namespace quorvan::test
