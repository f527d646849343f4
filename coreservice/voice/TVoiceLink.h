#pragma once

#include "coreservice/Required.h"
#include "common/TRateLimit.h"
#include "common/protocol/TVoicePlayRec.h"
#include "common/protocol/TVolumeSetRec.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::platform {
class Clock;
}

namespace quorvan::core {

class TCallHelpObject;
class TCallMusicCSList;
class TConfigCSList;
class TVoiceChgObject;
struct TConfigInfo;

// What the voice link needs of the window: its peers and its settings file.
struct TVoiceLinkPorts {
  Required<std::function<void(const std::string& packet)>> sendVoice;     // onto the voice program link
  Required<std::function<void(const std::string& packet)>> sendConsoles;  // to every connected console
  Required<std::function<void(const std::string& packet)>> sendBilling;   // onto the billing link
  Required<std::function<bool()>> isVoiceLinked;
  // Writes CallVolume, CustomVolume and MusicVolume into the settings file's [Volume].
  Required<std::function<bool(std::uint8_t call, std::uint8_t broadcast, std::uint8_t music)>> writeVolumes;
  Required<std::function<void(int level, const std::string& source, const std::string& text)>> log;
  Required<const platform::Clock*> clock;  // times a random song from its hand-over to its end
  bool voiceArchive = false;  // Voice update archive present in the update folder
  int httpPort = 10000;
};

// The core service's side of the voice program link: what goes out when the link comes up or
// drops, the dispatch of the voice program's reports (done, idle, speech converted, volumes),
// the heartbeat timer, the timer that hands waiting songs to the voice program, and the
// builders of every announcement the core service sends.
//
// Threads: everything runs on the main thread (link callbacks and timers); the stores it uses
// lock themselves. Lifetime: owned by the window, created after the stores and the transports,
// started with the timers, stopped before the transports stop.
class TVoiceLink : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMusicPlayCheckMs = 200;
  static constexpr int kVoiceHandsMs = 30000;
  static constexpr int kDownloadRecordsPerText = 8;
  static constexpr int kCallPauseMs = 2000;
  static constexpr int kTimedPauseMs = 3000;
  static constexpr std::uint8_t kCallPriority = 4;
  static constexpr std::uint8_t kMusicPriority = 10;
  static constexpr std::uint8_t kStopSkipSong = 2;
  static constexpr const char* kCallPrefix = "CHT";
  static constexpr const char* kSongPrefix = "CMT";
  static constexpr const char* kIntroPrefix = "CMC";
  static constexpr const char* kBroadcastPrefix = "CCT";
  // A random song reported done sooner than this after its hand-over was not heard: the voice
  // program gives a song 5 s to start, ends one it cannot play at once, and one it played only
  // after the song's 2 s pause.
  static constexpr std::uint64_t kSongHeardMs = 8000;
  // The voice program reports itself idle only after 10 s with nothing queued: a report that
  // comes sooner than this after a song's hand-over crossed the song on the link and leaves it.
  static constexpr std::uint64_t kIdleCrossMs = 5000;

  TVoiceLink(TConfigCSList& config, TCallHelpObject& calls, TCallMusicCSList& music, TVoiceLinkPorts ports,
             QObject* parent = nullptr);

  // Enables the two timers (intervals may be shortened by tests); Stop disables them.
  void Start(int musicPlayCheckMs = kMusicPlayCheckMs, int voiceHandsMs = kVoiceHandsMs);
  void Stop();
  // The custom broadcast that a finished speech conversion releases (null: none is held).
  void SetVoiceChg(TVoiceChgObject* voiceChg) { m_voiceChg = voiceChg; }

  // Link events and the dispatcher (main thread).
  void DoSocketOpen_Voice();
  void DoSocketClose_Voice();
  void DoReadOneInfo_Voice(std::uint32_t code, const std::string& packet);

  // Timers.
  void Timer_VoiceHands();
  void Timer_MusicPlayCheck();

  // Sending operations; false when the packet could not be built.
  bool SendHeartbeat();
  bool SendPlay(const common::TVoicePlayRec& rec);
  bool SendPlayPair(const common::TVoicePlayRec& first, const common::TVoicePlayRec& second);
  bool SendStop(const std::string& id, std::uint8_t kind);
  bool SendTts(const std::string& jobId, const std::string& text);
  bool SendVolumes(const common::TVolumeSetRec& volumes);

  // A volume change from a console or from the voice program: the background byte is derived
  // from the broadcast byte, stored, sent to every console (and to the voice program when
  // toVoice), and written to the settings file.
  common::TVolumeSetRec ApplyVolumes(common::TVolumeSetRec volumes, bool toVoice);
  // The volume word of the configuration cache as a record.
  common::TVolumeSetRec CurrentVolumes() const;

  // Announcement builders.
  // "<voice type>\<file>" for each file, joined with "|".
  static std::string WaveList(const std::string& voiceType, const std::vector<std::string>& files);
  // One PlayInfo group: type, "content", "background" (nothing when empty), pause.
  static std::string PlayGroup(int type, const std::string& content, const std::string& background, int pauseMs);
  // The spoken seat call: "工作人员请注意.wav", the seat name, the kind's file; repeated.
  static common::TVoicePlayRec BuildSeatCall(const TConfigInfo& config, std::uint8_t callVolume,
                                             const std::string& voiceId, const std::string& pcName, std::int32_t kind);
  static common::TVoicePlayRec BuildBroadcast(const std::string& id, const std::string& voiceFile,
                                              const std::string& backgroundFile, std::uint8_t volume,
                                              std::uint8_t backgroundVolume);
  static common::TVoicePlayRec BuildTimedPlay(const std::string& id, const std::string& url,
                                              const std::string& backgroundUrl, std::uint8_t volume,
                                              std::uint8_t backgroundVolume);
  static std::vector<std::string> SongIntroFiles(const TConfigInfo& config, const std::string& pcName,
                                                 const std::string& toPcName);

  // Timed announcement (unless an activity is being announced).
  void OnTimePlay(const std::string& url, const std::string& backgroundUrl);

 private:
  void onPlayDone(const std::string& packet);
  void onIdle();
  void dropPlayingSongs();
  void onTtsDone(const std::string& packet);
  void onVolumes(const std::string& packet);
  void sendVoice(const std::string& packet);
  void sendConsoles(const std::string& packet);
  void log(int level, const std::string& source, const std::string& text);
  void logUntold(bool atStop);
  bool linked() const;

  TConfigCSList& m_config;
  TCallHelpObject& m_calls;
  TCallMusicCSList& m_music;
  TVoiceLinkPorts m_ports;
  TVoiceChgObject* m_voiceChg = nullptr;
  QTimer m_musicTimer;
  QTimer m_handsTimer;
  // The random song handed to the voice program, until its end.
  std::string m_randomSong;
  // When the last song was handed over (the clock's tick).
  std::optional<std::uint64_t> m_songSentMs;
  // "speech converted" lines: the voice peer sends its reports at any speed.
  static constexpr int kConvertedLinesPerSecond = 5;
  common::TCountedLines m_convertedLines{std::chrono::seconds(1), kConvertedLinesPerSecond};
};

}  // namespace quorvan::core
