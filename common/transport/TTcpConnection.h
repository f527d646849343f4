#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quorvan::common {

// One accepted or connected TCP socket, shared by the main thread (reads, close) and a send
// worker (writes). The descriptor is closed only when the last holder lets go, so a writer never
// writes into a descriptor number that the kernel has already handed to a newer socket.
// The handle is a token unique for the run of the program and never reused.
class TTcpConnection {
 public:
  TTcpConnection(int fd, int number, std::string peerAddress, int peerPort);
  ~TTcpConnection();
  TTcpConnection(const TTcpConnection&) = delete;
  TTcpConnection& operator=(const TTcpConnection&) = delete;

  int fd() const { return m_fd; }
  std::int64_t handle() const { return m_handle; }
  int number() const { return m_number; }
  const std::string& peerAddress() const { return m_peerAddress; }
  int peerPort() const { return m_peerPort; }

  // Last activity: only received data counts.
  void touch();
  std::int64_t idleMs() const;
  // Whether anything was received at all.
  bool hasReceived() const { return m_received.load(); }

  // Bytes received and queued but not yet cut into packets; the reader pauses above a cap.
  std::int64_t addBacklog(std::int64_t bytes) { return m_backlog += bytes; }
  std::int64_t backlog() const { return m_backlog.load(); }
  // Set by the main thread when it stops reading; the receive worker resumes it once drained.
  std::atomic<bool>& readPaused() { return m_readPaused; }

  // Bytes the send worker holds for this connection, not yet written; it alone changes them.
  void addWaiting(std::int64_t bytes) { m_waiting += bytes; }
  std::int64_t waiting() const { return m_waiting.load(); }

  // Ends the connection at once (a write in progress fails); the descriptor closes later. True
  // for the call that ended it.
  bool shutdown();
  bool isShutDown() const { return m_shutDown.load(); }
  // Ended here, or closed (or reset) by the peer although the main thread has not read that end
  // yet. Any thread.
  bool isOver() const;

 private:
  static std::int64_t NewHandle();
  static std::int64_t nowMs();

  const int m_fd;
  const std::int64_t m_handle;
  const int m_number;
  const std::string m_peerAddress;
  const int m_peerPort;
  std::atomic<std::int64_t> m_lastActivityMs;
  std::atomic<bool> m_received{false};
  std::atomic<bool> m_shutDown{false};
  std::atomic<std::int64_t> m_backlog{0};
  std::atomic<bool> m_readPaused{false};
  std::atomic<std::int64_t> m_waiting{0};
};

}  // namespace quorvan::common
