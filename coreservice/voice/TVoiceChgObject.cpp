/*
 * Holds at most one custom broadcast between a console's request and the voice program's report
 * that its speech conversion finished. AddVoiceChg fills the record, job identifier and waiting
 * flag under the lock, then queues the timer start onto the object's thread. TakeVoiceChg hands
 * the record out once for the matching job, and Expire drops it when the single-shot timer fires.
 */
#include "coreservice/voice/TVoiceChgObject.h"

#include "common/UPublic.h"
#include "coreservice/voice/TVoiceLink.h"

namespace quorvan::core {

TVoiceChgObject::TVoiceChgObject(const platform::Clock& clock, int expiryMs, QObject* parent)
    : QObject(parent), m_clock(clock) {
  m_expiry.setSingleShot(true);
  m_expiry.setInterval(expiryMs);
  connect(&m_expiry, &QTimer::timeout, this, [this] { Expire(); });
}

bool TVoiceChgObject::AddVoiceChg(const std::string&, std::uint8_t volume, std::uint8_t backgroundVolume,
                                  const std::string& content, const std::string& background, std::string& jobId) {
  {
    std::lock_guard lock(m_lock);
    // While one waits the call changes nothing, and jobId is left as the caller passed it.
    if (m_waiting) return false;
    common::TVoicePlayRec rec;
    rec.id = common::NewUniqueId(kRecordPrefix, m_clock);
    rec.playPriority = kPriority;
    rec.playType = kPlayType;
    rec.isBreak = 0;
    rec.volume = volume;
    rec.backgroundVolume = backgroundVolume;
    // The content and optional background form one type-1 group with a kPauseMs (2000 ms) pause.
    rec.playInfo = TVoiceLink::PlayGroup(1, content, background, kPauseMs);
    m_record = rec;
    m_jobId = common::NewUniqueId(kJobPrefix, m_clock);
    m_waiting = true;
    jobId = m_jobId;
  }
  // The timer is only enabled, never restarted: a running one (of an earlier record taken
  // early) also ends this one.
  QMetaObject::invokeMethod(this, [this] {
    // QTimer is started from the thread the object lives on, so the start is queued rather than
    // done on the HTTP thread.
    if (!m_expiry.isActive()) m_expiry.start();
  }, Qt::QueuedConnection);
  return true;
}

bool TVoiceChgObject::TakeVoiceChg(const std::string& jobId, common::TVoicePlayRec& record) {
  std::lock_guard lock(m_lock);
  if (!m_waiting || jobId != m_jobId) return false;
  record = m_record;
  // Clearing the flag makes the hand-out single: a second take with the same job identifier
  // returns false.
  m_waiting = false;
  return true;
}

bool TVoiceChgObject::IsWaiting() const {
  std::lock_guard lock(m_lock);
  return m_waiting;
}

void TVoiceChgObject::Expire() {
  // Stopping first lets a direct call also cancel a running timer; when the timeout itself calls
  // this, the single-shot timer is already inactive.
  m_expiry.stop();
  std::lock_guard lock(m_lock);
  m_waiting = false;
}

}  // namespace quorvan::core
