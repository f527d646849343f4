/*
 * Acts as the voice program for tests. The constructor hands the listener a callback, so every
 * packet the recorder frames reaches onPacket on the reader thread, and it starts listening at
 * once. onPacket turns announcements and skips into a priority-ordered queue and an
 * arrival-ordered history, both under m_queueLock; queue, plays and takeNext copy or pop them from
 * the test's thread. Each report method builds a record and writes it on the current connection.
 */
#include "support/FakeVoice.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TVoiceIdRec.h"
#include "common/protocol/TVoiceIdleRec.h"
#include "support/WaitFor.h"

#include <algorithm>

namespace quorvan::test {

FakeVoice::FakeVoice()
    : m_received(common::TProgramKind::Voice),
      m_listener(m_received, [this](const RecordedPacket& packet) { onPacket(packet); }) {
  m_listener.Listen();
}

// The listener stops first, so its reader cannot call onPacket while the queue is being destroyed.
FakeVoice::~FakeVoice() { m_listener.Stop(); }

bool FakeVoice::waitForConnections(int count, int timeoutMs) const {
  // Both conditions are needed: a count reached by a connection that has since closed does not end
  // the wait.
  return waitFor([&] { return connections() >= count && isConnected(); }, timeoutMs);
}

void FakeVoice::dropConnection() { m_listener.drop(); }

bool FakeVoice::send(std::string_view bytes) { return m_listener.send(bytes); }

bool FakeVoice::reportDone(const std::string& id, std::uint8_t playType) {
  common::TVoiceIdRec rec;
  rec.id = id;
  rec.kind = playType;
  return send(common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY_DONE, rec));
}

bool FakeVoice::reportIdle(std::int32_t idleSeconds) {
  common::TVoiceIdleRec rec;
  rec.idleSeconds = idleSeconds;
  return send(common::TPacketBuilder::MakeRec(common::MSG_VOI_IDLE, rec));
}

bool FakeVoice::reportConverted(const std::string& jobId, bool ok) {
  common::TVoiceIdRec rec;
  rec.id = jobId;
  rec.kind = ok ? 1 : 0;
  return send(common::TPacketBuilder::MakeRec(common::MSG_VOI_TTS_DONE, rec));
}

bool FakeVoice::reportVolumes(const common::TVolumeSetRec& volumes) {
  return send(common::TPacketBuilder::MakeRec(common::MSG_VOI_VOLUMES, volumes));
}

std::vector<common::TVoicePlayRec> FakeVoice::queue() const {
  std::lock_guard guard(m_queueLock);
  return m_queue;
}

std::vector<common::TVoicePlayRec> FakeVoice::plays() const {
  std::lock_guard guard(m_queueLock);
  return m_plays;
}

bool FakeVoice::waitForPlays(std::size_t count, int timeoutMs) const {
  return waitFor([&] { return plays().size() >= count; }, timeoutMs);
}

// The first entry is removed as it starts playing; plays() still lists it.
std::optional<common::TVoicePlayRec> FakeVoice::takeNext() {
  std::lock_guard guard(m_queueLock);
  if (m_queue.empty()) return std::nullopt;
  auto first = m_queue.front();
  m_queue.erase(m_queue.begin());
  return first;
}

void FakeVoice::onPacket(const RecordedPacket& packet) {
  const auto body = common::TPacketBuilder::BodyOf(packet.bytes);
  if (packet.code == common::MSG_VOI_PLAY) {
    common::TVoicePlayRec rec;
    // A body that does not decode is dropped and recorded nowhere.
    if (!rec.Decode(body)) return;
    std::lock_guard guard(m_queueLock);
    m_plays.push_back(rec);
    // Inserting before the first larger priority keeps equal priorities in arrival order. With
    // queued priorities 1, 3, a new 3 goes after the old 3 and a new 2 goes between them.
    const auto later = std::find_if(m_queue.begin(), m_queue.end(), [&](const common::TVoicePlayRec& queued) {
      return queued.playPriority > rec.playPriority;
    });
    m_queue.insert(later, rec);
  } else if (packet.code == common::MSG_VOI_STOP) {
    common::TVoiceIdRec rec;
    // Only a stop of kind 2 touches the queue; other kinds are ignored.
    if (!rec.Decode(body) || rec.kind != 2) return;
    std::lock_guard guard(m_queueLock);
    // An empty id empties the whole queue; otherwise every entry with that id goes.
    if (rec.id.empty()) {
      m_queue.clear();
    } else {
      std::erase_if(m_queue, [&](const common::TVoicePlayRec& queued) { return queued.id == rec.id; });
    }
  }
}

}  // namespace quorvan::test
