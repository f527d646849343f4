#pragma once

#include "voice/TMediaPlayer.h"
#include "voice/TPlayTTsInfo.h"
#include "voice/TSndPlayObject.h"

#include <QTimer>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::voice {

// Plays the announcements the queue hands it, one at a time: speech and voice files on the
// main player with an optional looping background, songs on the music player, plain wave
// lists on the wave-list player; waits each step's pause, lets a more urgent spoken
// announcement break into one that allows it (the broken step resumes where it stopped),
// stops songs on request, applies volumes and keeps songs preloaded. Main thread only.
class TTTsPlay : public QObject {
  Q_OBJECT
 public:
  enum StateValue { Idle = 0, Playing = 1, Interrupted = -1 };
  static constexpr int kTickMs = 100;
  // Music ticks a song may stay buffering before it is closed (more for a resumed one, below).
  static constexpr int kBufferingTicks = 50;
  static constexpr int kMaxPreload = 3;
  static constexpr std::uint16_t kDefaultPauseMs = 1000;
  static constexpr const char* kExePathPrefix = "EXEPATH\\";
  // A player that has not sounded this long after its play request never will: the step fails.
  static constexpr int kStartLimitMs = 5000;
  // A step still sounding this long past its media's length is stopped and ends. Both limits
  // also allow a resumed step the time it stood parked: a sound server's clock ran on meanwhile,
  // and the paused player waits that long again before it sounds.
  static constexpr int kEndMarginMs = 3000;
  // The length assumed for media whose length the player cannot tell.
  static constexpr int kUnknownLengthMs = 600000;

  using StepEvent = std::function<void(const TOneTTsInfo& step)>;
  using LogFn = std::function<void(int level, const std::string& source, const std::string& text)>;

  TTTsPlay(std::filesystem::path programFolder, int preloadCount, QObject* parent = nullptr);
  ~TTTsPlay() override;

  // The PlayTypes this player has a player for: 1 call, 2 song, 3 broadcast. Any other would be
  // started with nothing to finish it, and the player would stay busy for good.
  static bool PlaysType(std::int16_t playType) { return playType >= 1 && playType <= 3; }

  // 1 started, 0 not now (busy; may have decided to break in), -1 nothing playable (an
  // announcement whose groups could not be played, or of a PlayType not played, is ended at once).
  int Play(const TPlayTTsInfo& info);
  bool StopById(const std::string& id, std::uint8_t kind);
  void SetVolumes(int call, int broadcast, int background, int music);
  void Preload(const std::string& fileName);
  void Reset();

  // Splits PlayInfo into steps (joining type-3 lists into ConVoice). ok is false when the text
  // could not be read at all (too few fields, a type that is no number); then nothing is made.
  std::vector<TOneTTsInfo> SplitSteps(const TPlayTTsInfo& info, bool& ok);

  StepEvent OnStart;
  StepEvent OnEnd;
  // A step that never sounded: its announcement is dropped without an end event (a song's
  // gets its end event instead, at once).
  StepEvent OnFail;
  LogFn OnLog;

  int State() const { return m_state; }
  const TOneTTsInfo& Current() const { return m_current; }
  std::size_t PendingCount() const { return m_pending.size(); }
  TMediaPlayer& MainPlayer() { return *m_main; }
  TMediaPlayer& BackgroundPlayer() { return *m_background; }
  TMediaPlayer& MusicPlayer() { return *m_music; }
  std::vector<std::string> PreloadNames() const;

 private:
  void speechTick();
  void musicTick();
  void startSpoken(const TOneTTsInfo& step);
  void startBackground();
  void startMusic(const TOneTTsInfo& step);
  std::string resolveMusic(const std::string& content) const;
  static bool isWaveList(const TOneTTsInfo& step) { return step.StepType < 1 || step.StepType > 3; }
  void raiseEnd(const TOneTTsInfo& step);
  // Closes the current step's player(s) and stops its timer.
  void closeCurrent();
  // A parked step keeps its media open and paused in its player until that player takes another.
  void closeParked(const TOneTTsInfo& step);
  // Takes the pending steps out (only those of the ID when given), last first, closing parked
  // media and raising the end event for each last step. True when any was taken.
  bool takePending(const std::string* only);
  // An empty-ID stop, of any kind: the song kind also ends a playing song.
  bool stopAll(std::uint8_t kind);
  // Ends an announcement that will not be played: a log line and its end event, so the requester
  // hears of it.
  void endUnplayed(const TPlayTTsInfo& info, const std::string& why);
  void log(int level, const std::string& text) const;
  static std::int64_t nowMs();
  bool pauseOver(const TOneTTsInfo& step) const;
  // Watchdog of the sounding step on player p: true when it has to end now (stopped over length).
  // Sets failed when it never sounded.
  bool overdue(TMediaPlayer& p, bool& failed);
  void failCurrent(const std::string& why);
  void startNextPending();
  void markStepStart();
  // The current step, as the more urgent announcement breaking into it finds it, at the front of
  // the pending steps, to resume from position.
  void parkCurrent(double position);

  const std::filesystem::path m_folder;
  const std::filesystem::path m_defaultVoice;
  std::unique_ptr<TMediaPlayer> m_main;
  std::unique_ptr<TMediaPlayer> m_background;
  std::unique_ptr<TMediaPlayer> m_music;
  std::vector<std::unique_ptr<TMediaPlayer>> m_ownedPreload;
  std::vector<std::pair<std::string, TMediaPlayer*>> m_preload;
  TSndPlayObject m_waveList;
  TOneTTsInfo m_current;
  std::deque<TOneTTsInfo> m_pending;
  int m_state = Idle;
  QTimer m_speechTimer;
  QTimer m_musicTimer;
  int m_bufferingTicks = 0;
  // When the current step's sound was asked for, and when it was first seen sounding (0: not yet).
  std::int64_t m_stepAskedMs = 0;
  std::int64_t m_stepSoundingMs = 0;
  // How long the current step stood parked before it resumed (0 for a fresh step).
  std::int64_t m_stepPausedMs = 0;
};

}  // namespace quorvan::voice
