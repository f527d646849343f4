#pragma once

#include "common/protocol/TVoicePlayRec.h"
#include "common/protocol/TVolumeSetRec.h"
#include "support/PacketRecorder.h"
#include "support/TcpPeerListener.h"
#include "support/WaitFor.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::test {

// The voice announcement program as the core service sees it: a TCP listener on 127.0.0.1 (a
// free port) to which the core's voice link connects. It frames what it receives with the voice
// program's table (see PacketRecorder), queues every 0x20401 announcement by priority as the
// voice program does (before the first queued entry of a larger priority, equal priorities in
// arrival order), drops queued entries on a skip (0x20405 kind 2), and sends the voice program's
// reports on request: done, idle, converted speech and changed volumes.
//
// Threads: a reader thread accepts and receives; the test queries and reports from its own.
// One connection at a time: a new connection from the core replaces the old one.
class FakeVoice {
 public:
  FakeVoice();
  ~FakeVoice();
  FakeVoice(const FakeVoice&) = delete;
  FakeVoice& operator=(const FakeVoice&) = delete;

  bool listening() const { return m_listener.listening(); }
  std::uint16_t port() const { return m_listener.port(); }

  bool isConnected() const { return m_listener.connected(); }
  // Connections accepted so far.
  int connections() const { return m_listener.connections(); }
  bool waitForConnections(int count, int timeoutMs = kChildWaitMs) const;
  // Closes the current connection from this side.
  void dropConnection();

  // Writes bytes whole on the current connection.
  bool send(std::string_view bytes);
  // 0x20402 for a finished announcement.
  bool reportDone(const std::string& id, std::uint8_t playType = 0);
  // 0x20403: the queue has been idle.
  bool reportIdle(std::int32_t idleSeconds = 10);
  // 0x20408: the speech of a job was converted (ok) or not.
  bool reportConverted(const std::string& jobId, bool ok);
  // 0x20411: the operator changed the volumes at the voice program.
  bool reportVolumes(const common::TVolumeSetRec& volumes);

  // The queued announcements in play order.
  std::vector<common::TVoicePlayRec> queue() const;
  // Every announcement received, in arrival order.
  std::vector<common::TVoicePlayRec> plays() const;
  bool waitForPlays(std::size_t count, int timeoutMs = kChildWaitMs) const;
  // Takes the first queued announcement (it starts playing); empty when the queue is empty.
  std::optional<common::TVoicePlayRec> takeNext();

  const PacketRecorder& received() const { return m_received; }
  PacketRecorder& received() { return m_received; }

 private:
  void onPacket(const RecordedPacket& packet);

  PacketRecorder m_received;

  mutable std::mutex m_queueLock;  // guards m_queue and m_plays; the reader queues, the test reads and takes
  std::vector<common::TVoicePlayRec> m_queue;
  std::vector<common::TVoicePlayRec> m_plays;

  TcpPeerListener m_listener;  // last: its reader stops before the queue goes
};

}  // namespace quorvan::test
