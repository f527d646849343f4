/*
 * Connects the consoles to the service's stores and voice link. On connect it builds a
 * TConsoleConnectFeed and hands it to the connect push, which sends it as the console reads.
 * Packets a console sends are dispatched by code to four handlers that call into the voice link or
 * the song list. A timer shows new song requests one per tick. The Send operations each build one
 * packet and pass it to the listener's send-to-all port. The timer fires only after Start.
 */
#include "coreservice/console/TConsoleChannel.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "coreservice/ServerSettings.h"
#include "coreservice/calls/TCallHelpObject.h"
#include "coreservice/console/TConsoleConnectFeed.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/voice/TVoiceLink.h"
#include "coreservice/activities/TCallMusicCSList.h"

#include <exception>
#include <memory>
#include <vector>

namespace quorvan::core {

// m_push is built from m_ports, which is declared and so initialised before it; its copies of the
// ports are therefore the moved-in functions, not empty ones.
TConsoleChannel::TConsoleChannel(TConfigCSList& config, TCallHelpObject& calls, TCallMusicCSList& music,
                                 TVoiceLink& voice, const platform::Clock& clock, TConsoleChannelPorts ports,
                                 QObject* parent)
    : QObject(parent),
      m_config(config),
      m_calls(calls),
      m_music(music),
      m_voice(voice),
      m_clock(clock),
      m_ports(std::move(ports)),
      m_push(TConsoleConnectPush::Ports{
          .sendTo = m_ports.sendTo.get(),
          .isOpen = m_ports.isOpen,
          .waitingBytes = m_ports.waitingBytes,
          .sharedQueueBytes = m_ports.sharedQueueBytes,
          .sharedQueueBound = m_ports.sharedQueueBound,
          .failed = [this](const std::string& line) { log(1, "TFrm_VexoServer.DoSocketOpen_Console", line); },
      }) {
  // The timer repeats, but Timer_CallCheck stops it during its work and restarts it, so ticks
  // cannot pile up behind a slow store read.
  connect(&m_callCheckTimer, &QTimer::timeout, this, [this] { Timer_CallCheck(); });
}

// Timer_CallCheck's restart reuses the interval set here.
void TConsoleChannel::Start(int callCheckMs) { m_callCheckTimer.start(callCheckMs); }
void TConsoleChannel::Stop() { m_callCheckTimer.stop(); }

void TConsoleChannel::log(int level, const std::string& source, const std::string& text) {
  // An empty port makes logging a no-op.
  if (m_ports.log) m_ports.log(level, source, text);
}

void TConsoleChannel::sendAll(const std::string& packet) {
  if (m_ports.sendAll) m_ports.sendAll(packet);
}

void TConsoleChannel::DoSocketOpen_Console(const TConsolePeer& peer) {
  try {
    // Cheap here: the calls' identifiers are read at the console's turn, their records as it reads.
    const auto since = static_cast<std::int32_t>(common::LocalUnixNow(m_clock) - kRecentCallsSeconds);
    // Without a console update archive the notice stays empty, and the feed skips it.
    TConsoleConnectFeed::Sources sources{
        .config = m_config,
        .calls = m_calls,
        .music = m_music,
        .messageCountPacket = m_ports.messageCountPacket,
        .updateNotice = m_ports.consoleArchive
                            ? common::TPacketBuilder::MakeRec(common::MSG_CON_UPDATE_INFO,
                                                              ServerSettings::peerUpdateNotice("Console", m_ports.httpPort))
                            : std::string(),
    };
    // A handle that already has a push is ignored by Add.
    m_push.Add(peer, std::make_unique<TConsoleConnectFeed>(std::move(sources), since, m_calls.LastCallId()));
  } catch (const std::exception& e) {
    // If the feed cannot be built, this console gets no connect push.
    log(1, "TFrm_VexoServer.DoSocketOpen_Console", e.what());
  }
}

void TConsoleChannel::DoSocketClose_Console(const TConsolePeer& peer) { m_push.Remove(peer.handle); }

void TConsoleChannel::DoReadOneInfo_Console([[maybe_unused]] const TConsolePeer& peer, std::uint32_t code, const std::string& packet) {
  try {
    switch (code) {
      case common::MSG_CON_BROADCAST_PLAY: onBroadcastPlay(packet); break;
      case common::MSG_CON_SONG_SKIP: onSongSkip(packet); break;
      case common::MSG_CON_SET_VOLUMES: onSetVolumes(packet); break;
      case common::MSG_CON_SET_AUTO_MUSIC: onSetAutoMusic(packet); break;
      // Unknown codes are dropped without a log line.
      default: break;  // the heartbeat and the reserved codes
    }
  } catch (const std::exception& e) {
    // At most kFailedLinesPerSecond lines a second are logged. Hit reports how many were held
    // back, and the next logged line carries that count.
    std::uint64_t suppressed = 0;
    if (m_failedLog.Hit(suppressed))
      log(1, "TFrm_VexoServer.DoReadOneInfo_Console",
          std::to_string(code) + ": " + e.what() + common::NotLoggedSuffix(suppressed));
  }
}

void TConsoleChannel::onBroadcastPlay(const std::string& packet) {
  common::TBroadcastPlayRec rec;
  // A record that does not parse is dropped silently. The other handlers do the same.
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  const auto volumes = m_voice.CurrentVolumes();
  // Each broadcast gets a new identifier and the volumes in force at the moment it is played.
  m_voice.SendPlay(TVoiceLink::BuildBroadcast(common::NewUniqueId(TVoiceLink::kBroadcastPrefix), rec.voiceFile,
                                              rec.backgroundFile, volumes.broadcastVolume, volumes.backgroundVolume));
}

// The queue entry itself leaves when the voice program reports the song done or goes idle.
void TConsoleChannel::onSongSkip(const std::string& packet) {
  common::TSongIdRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  m_voice.SendStop(rec.text, TVoiceLink::kStopSkipSong);
}

void TConsoleChannel::onSetVolumes(const std::string& packet) {
  common::TVolumeSetRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  m_voice.ApplyVolumes(rec, true);
}

void TConsoleChannel::onSetAutoMusic(const std::string& packet) {
  common::TAutoMusicRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  // Any nonzero value counts as on. The raw value and flag are echoed to every console, the sender
  // included.
  const bool on = rec.autoMusic != 0;
  m_music.SetAutoMusic(on);
  SendAutoMusic(rec.autoMusic, rec.flag);
  // The in-memory switch and the echo stand even if the settings write fails. Only a log line
  // records the failure.
  if (m_ports.writeAutoMusic && !m_ports.writeAutoMusic(on)) {
    log(1, "TFrm_VexoServer.SetAutoMusic", "the automatic-music switch could not be written to the settings file");
  }
}

void TConsoleChannel::Timer_CallCheck() {
  // It restarts after an exception too, because start() is outside the try.
  m_callCheckTimer.stop();
  try {
    common::TSongRowRec row;
    if (m_music.GetNewMusicNotice(row)) {
      SendSongRow(row);
      // The request is marked shown only after its row has been sent.
      m_music.SetMusicStatus(row.requestId, TCallMusicCSList::kStatusShown);
    }
  } catch (const std::exception& e) {
    log(1, "TFrm_VexoServer.Timer_CallCheck", e.what());
  }
  m_callCheckTimer.start();
}

bool TConsoleChannel::SendCallNew(const common::TCallInfoRec& call) {
  sendAll(common::TPacketBuilder::MakeRec(common::MSG_CON_CALL_NEW, call));
  return true;
}

bool TConsoleChannel::SendCallState(const std::string& cardOrCallId) {
  sendAll(common::TPacketBuilder::MakeRec(common::MSG_CON_CALL_STATE, common::TCallStateRec{cardOrCallId}));
  return true;
}

bool TConsoleChannel::SendSongRow(const common::TSongRowRec& row) {
  sendAll(common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_ADD, row));
  return true;
}

bool TConsoleChannel::RemoveSongRow(const std::string& requestId) {
  sendAll(common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_REMOVE, common::TSongIdRec{requestId}));
  return true;
}

bool TConsoleChannel::SendVolumes(const common::TVolumeSetRec& volumes) {
  sendAll(common::TPacketBuilder::MakeRec(common::MSG_CON_VOLUMES, volumes));
  return true;
}

bool TConsoleChannel::SendAutoMusic(std::uint8_t autoMusic, std::uint8_t flag) {
  common::TAutoMusicRec rec;
  rec.autoMusic = autoMusic;
  rec.flag = flag;
  sendAll(common::TPacketBuilder::MakeRec(common::MSG_CON_AUTO_MUSIC, rec));
  return true;
}

bool TConsoleChannel::SendJson(std::uint32_t code, const std::string& json) {
  sendAll(common::TPacketBuilder::MakeRec(code, common::TJsonTextRec{json}));
  return true;
}

bool TConsoleChannel::SendFlag(std::uint32_t code, std::int32_t flag) {
  // No body: the flag travels in the header's param word.
  sendAll(common::TPacketBuilder::HeaderOnly(code, flag));
  return true;
}

}  // namespace quorvan::core
