#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace quorvan::test {

// A peer that takes every TCP connection on 127.0.0.1 and never answers: a core service, a web
// service or a database that hangs. It reads and drops what arrives, so a request's bytes leave
// the program; it closes nothing until it is stopped.
//
// Threads: one reader thread accepts and reads; the counts may be read from any thread.
// Lifetime: Stop() or the destructor joins the reader and closes every socket.
class SilentPeer {
 public:
  SilentPeer() = default;
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  // Listens on a free port of 127.0.0.1 and starts the reader.
  bool Listen();
  void Stop();
  std::uint16_t port() const { return m_port; }

  // Connections accepted so far, and those of them that sent something (a request waits).
  int connections() const { return m_connections.load(); }
  int requests() const { return m_requests.load(); }

 private:
  void run();

  int m_listenFd = -1;
  int m_wakeFd = -1;  // an eventfd: Stop wakes the reader's poll
  std::uint16_t m_port = 0;
  std::vector<int> m_accepted;  // the reader's alone until it has ended
  std::atomic<int> m_connections{0};
  std::atomic<int> m_requests{0};
  std::thread m_reader;
};

}  // namespace quorvan::test
