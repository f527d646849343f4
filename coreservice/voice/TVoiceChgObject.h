#pragma once

#include "common/protocol/TVoicePlayRec.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <mutex>
#include <string>

namespace quorvan::platform {
class Clock;
}

namespace quorvan::core {

// The one custom broadcast that waits for its text to be converted to speech. A console asks
// for it (controlcustomcall); the voice program's report that the conversion with the job
// identifier finished hands it out once; without a report it is forgotten when the expiry timer
// fires. While one waits, another is refused.
//
// Threads: AddVoiceChg runs on HTTP connection threads, TakeVoiceChg and the expiry on the main
// thread (the object lives there); the record, the flag and the job identifier are touched only
// under m_lock. The timer is only ever started on the main thread, after the lock is left.
class TVoiceChgObject : public QObject {
  Q_OBJECT
 public:
  static constexpr int kExpiryMs = 10000;
  static constexpr std::uint8_t kPriority = 4;
  static constexpr std::uint8_t kPlayType = 3;
  static constexpr int kPauseMs = 2000;
  static constexpr const char* kRecordPrefix = "CHT";
  static constexpr const char* kJobPrefix = "VCT";

  explicit TVoiceChgObject(const platform::Clock& clock, int expiryMs = kExpiryMs, QObject* parent = nullptr);

  // Holds a new broadcast when none waits: builds the record, gives its job identifier and
  // true. False (nothing changed) while one waits. The item identifier is not used.
  bool AddVoiceChg(const std::string& itemId, std::uint8_t volume, std::uint8_t backgroundVolume,
                   const std::string& content, const std::string& background, std::string& jobId);
  // Hands the waiting record out when jobId is its job; false otherwise.
  bool TakeVoiceChg(const std::string& jobId, common::TVoicePlayRec& record);
  bool IsWaiting() const;

  // The expiry (timer event): forgets the waiting record.
  void Expire();

 private:
  const platform::Clock& m_clock;
  QTimer m_expiry;

  mutable std::mutex m_lock;  // guards the three fields below; HTTP threads add, main thread takes
  common::TVoicePlayRec m_record;
  bool m_waiting = false;
  std::string m_jobId;
};

}  // namespace quorvan::core
