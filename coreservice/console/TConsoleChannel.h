#pragma once

#include "common/TRateLimit.h"
#include "coreservice/Required.h"
#include "coreservice/console/TConsoleConnectPush.h"
#include "coreservice/console/TConsolePeer.h"
#include "common/protocol/TCallInfoRec.h"
#include "common/protocol/TSongRowRec.h"
#include "common/protocol/TVolumeSetRec.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

namespace quorvan::platform {
class Clock;
}

namespace quorvan::core {

class TCallHelpObject;
class TCallMusicCSList;
class TConfigCSList;
class TVoiceLink;

// What the console channel needs of the window: the listener's two ways of sending and the
// settings file.
struct TConsoleChannelPorts {
  Required<std::function<void(const TConsolePeer& peer, const std::string& packet)>> sendTo;  // one console
  Required<std::function<void(const std::string& packet)>> sendAll;                          // every console
  Required<std::function<std::string()>> messageCountPacket;  // the stored message count record, or empty
  // [AutoMusic] IsAutoMusic of the settings file; runs on the main thread, so it only queues the write.
  Required<std::function<bool(bool autoMusic)>> writeAutoMusic;
  Required<std::function<void(int level, const std::string& source, const std::string& text)>> log;
  // The listener's view of one console, to pace its connect push (empty: always there, nothing
  // waiting).
  std::function<bool(const TConsolePeer& peer)> isOpen;
  std::function<std::int64_t(const TConsolePeer& peer)> waitingBytes;
  // The listener's queue all consoles share and its bound (empty: no bound).
  std::function<std::int64_t()> sharedQueueBytes;
  std::function<std::int64_t()> sharedQueueBound;
  bool consoleArchive = false;  // Console update archive present in the update folder
  int httpPort = 10000;
};

// The core service's side of the console channel: what a console gets the moment it connects,
// the dispatch of the four console requests (broadcast, song skip, volumes, automatic music),
// the timer that shows new song requests to the consoles, and the operations that send to
// every console.
//
// Threads: the connect handler, the dispatcher and the timer run on the main thread; the send
// operations may be called from any thread (the listener's send queue locks itself).
// Lifetime: owned by the window, created after the stores, the transports and the voice link.
class TConsoleChannel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kCallCheckMs = 200;
  static constexpr std::int64_t kRecentCallsSeconds = 8 * 3600;

  TConsoleChannel(TConfigCSList& config, TCallHelpObject& calls, TCallMusicCSList& music, TVoiceLink& voice,
                  const platform::Clock& clock, TConsoleChannelPorts ports, QObject* parent = nullptr);

  void Start(int callCheckMs = kCallCheckMs);
  void Stop();

  // Queues the connect push, sent as the console reads it (TConsoleConnectPush).
  void DoSocketOpen_Console(const TConsolePeer& peer);
  void DoSocketClose_Console(const TConsolePeer& peer);
  void DoReadOneInfo_Console(const TConsolePeer& peer, std::uint32_t code, const std::string& packet);
  void Timer_CallCheck();

  // Operations that send to every connected console; false when the packet could not be built.
  bool SendCallNew(const common::TCallInfoRec& call);
  bool SendCallState(const std::string& cardOrCallId);
  bool SendSongRow(const common::TSongRowRec& row);
  bool RemoveSongRow(const std::string& requestId);
  bool SendVolumes(const common::TVolumeSetRec& volumes);
  bool SendAutoMusic(std::uint8_t autoMusic, std::uint8_t flag);
  // The JSON rows (seat login, online state, address, protection state, error end, seat row,
  // link status, song audit): code + one ShortString[255].
  bool SendJson(std::uint32_t code, const std::string& json);
  // Header-only packets with a flag in the param word (protection view, status polling).
  bool SendFlag(std::uint32_t code, std::int32_t flag);

 private:
  void onBroadcastPlay(const std::string& packet);
  void onSongSkip(const std::string& packet);
  void onSetVolumes(const std::string& packet);
  void onSetAutoMusic(const std::string& packet);
  void sendAll(const std::string& packet);
  void log(int level, const std::string& source, const std::string& text);

  TConfigCSList& m_config;
  TCallHelpObject& m_calls;
  TCallMusicCSList& m_music;
  TVoiceLink& m_voice;
  const platform::Clock& m_clock;
  TConsoleChannelPorts m_ports;
  QTimer m_callCheckTimer;
  TConsoleConnectPush m_push;
  // Packets whose handling failed: any machine may connect, so a few lines a second, then a count.
  static constexpr int kFailedLinesPerSecond = 5;
  common::TRateLimit m_failedLog{std::chrono::seconds(1), kFailedLinesPerSecond};
};

}  // namespace quorvan::core
