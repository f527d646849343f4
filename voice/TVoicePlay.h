#pragma once

#include "common/TRateLimit.h"
#include "voice/TPlayTTsInfo.h"
#include "voice/TTTsPlay.h"

#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::voice {

// The announcement queue: records in priority order (smaller first, equal priorities in
// arrival order), each waiting or started; every 100 ms the first waiting record is offered to
// the player. The player's start and end events mark and remove records and go on to the owner.
// The queue is kept in its file (written at the save interval when it changed, and at the end)
// and read back at the next start, where every record waits again. Main thread only.
class TVoicePlay : public QObject {
  Q_OBJECT
 public:
  static constexpr int kQueueTickMs = 100;
  // Announcements that may wait; the core sends one per call or song, so more means a peer gone
  // wrong, and the queue (and its file) must not grow without bound. When it is full the least
  // urgent gives way (the last waiting record of the largest priority, or the newcomer itself):
  // dropped with a counted line and no done report; a started record never gives way.
  static constexpr std::size_t kMaxQueuedAnnouncements = 2000;

  struct Record {
    std::uint64_t serial = 0;
    TPlayTTsInfo info;
    int Status = 0;  // 0 waiting, 1 started
  };

  // logFn is OnLog from the start, so that what reading the queue file finds is logged too.
  TVoicePlay(std::filesystem::path programFolder, const std::string& fileName, int saveIntervalSeconds,
             int preloadCount, TTTsPlay::LogFn logFn = {}, QObject* parent = nullptr);
  ~TVoicePlay() override;

  bool AddVoice(const TPlayTTsInfo& info);
  void PreloadVoice(const std::string& fileName);
  bool StopVoice(const std::string& id, std::uint8_t kind);
  void ClearVoices();
  void SetVolumes(int call, int broadcast, int background, int music);
  int RecordCount() const { return static_cast<int>(m_records.size()); }
  const std::vector<Record>& Records() const { return m_records; }
  TTTsPlay& Player() { return *m_player; }
  // Writes the queue file now when it changed; false when it could not be written.
  bool SaveNow();

  TTTsPlay::StepEvent OnVoiceStart;
  TTTsPlay::StepEvent OnVoiceEnd;
  // The done report of an announcement refused as it came, whose counted line the queue wrote;
  // unset, it goes to OnVoiceEnd.
  TTTsPlay::StepEvent OnVoiceRefused;
  TTTsPlay::LogFn OnLog;

 private:
  void queueTick();
  void onStart(const TOneTTsInfo& step);
  void onEnd(const TOneTTsInfo& step);
  bool load();
  void log(int level, const std::string& text) const;
  // Announcements refused by a full queue: a counted line a second at most while they come,
  // and the count of those not logged once they stop (and at the end); so are those refused for
  // what they hold, at most kRefusedLinesPerSecond each kind.
  static std::string fullPrefix();
  void logUntoldDrops(bool atStop);

  static constexpr int kRefusedLinesPerSecond = 5;

  const std::string m_fileName;
  common::TCountedLines m_fullLines{std::chrono::seconds(1), 1};
  common::TCountedLines m_emptyLines{std::chrono::seconds(1), kRefusedLinesPerSecond};
  common::TCountedLines m_playTypeLines{std::chrono::seconds(1), kRefusedLinesPerSecond};
  std::vector<Record> m_records;
  std::uint64_t m_nextSerial = 1;
  bool m_changed = false;
  QTimer m_queueTimer;
  QTimer m_saveTimer;
  std::unique_ptr<TTTsPlay> m_player;
};

}  // namespace quorvan::voice
