/*
 * Drives the core service's side of the voice program link on the main thread. Every packet and
 * log line goes out through the port callbacks, each skipped when unset. Link open and close reset
 * the calls' pending state, and reports are dispatched by message code. The music timer hands one
 * song at a time to the voice program and records which random song it was and when it went out;
 * the done and idle handlers use that record to judge the song's end. Static builders turn
 * configuration and file names into play records whose PlayInfo is a comma-text group.
 */
#include "coreservice/voice/TVoiceLink.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "coreservice/ServerSettings.h"
#include "coreservice/calls/TCallHelpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/activities/TCallMusicCSList.h"
#include "coreservice/voice/TVoiceChgObject.h"
#include "platform/Clock.h"

#include <algorithm>
#include <exception>
#include <string_view>

namespace quorvan::core {

namespace {

constexpr const char* kStaffAttention = "工作人员请注意.wav";
constexpr const char* kEnjoyNext = "下面请欣赏.wav";
constexpr const char* kFor = "为.wav";
constexpr const char* kRequestedSong = "点播的歌曲.wav";
// Cap on extra repetitions of a seat call: with a repeat count of 7 the list holds the sequence 5
// times, the first plus 4 repeats.
constexpr int kMaxRepeat = 4;
constexpr const char* kReadSource = "TFrm_VexoServer.DoReadOneInfo_Voice";
// Shared by the rate-limited per-report lines and the summary of lines not yet told.
constexpr std::string_view kConvertedLine = "speech converted: ";

// Call kinds without an entry give null, and the seat call then adds no kind file.
const char* kindWave(std::int32_t kind) {
  switch (kind) {
    case TCallHelpObject::KindWaiter: return "需要服务员帮助.wav";
    case TCallHelpObject::KindAdmin: return "需要网管帮助.wav";
    case TCallHelpObject::KindTechnician: return "需要技术员帮助.wav";
    case TCallHelpObject::KindGoods: return "需要购买商品.wav";
    default: return nullptr;
  }
}

// Puts '|' only between items: {"a","b"} gives "a|b", and an empty vector gives an empty string.
std::string joinBar(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += '|';
    out += item;
  }
  return out;
}

}  // namespace

TVoiceLink::TVoiceLink(TConfigCSList& config, TCallHelpObject& calls, TCallMusicCSList& music, TVoiceLinkPorts ports,
                       QObject* parent)
    : QObject(parent), m_config(config), m_calls(calls), m_music(music), m_ports(std::move(ports)) {
  connect(&m_musicTimer, &QTimer::timeout, this, [this] { Timer_MusicPlayCheck(); });
  connect(&m_handsTimer, &QTimer::timeout, this, [this] { Timer_VoiceHands(); });
}

void TVoiceLink::Start(int musicPlayCheckMs, int voiceHandsMs) {
  m_musicTimer.start(musicPlayCheckMs);
  m_handsTimer.start(voiceHandsMs);
}

void TVoiceLink::Stop() {
  m_musicTimer.stop();
  m_handsTimer.stop();
  // At the stop, any speech results still untold are logged without waiting for the reports to
  // pause.
  logUntold(true);
}

// The speech results no line has told of yet, once they stop coming or at the stop.
void TVoiceLink::logUntold(bool atStop) {
  std::string line;
  if (m_convertedLines.TakeUntoldLine(kConvertedLine, atStop, line)) log(0, kReadSource, line);
}

void TVoiceLink::log(int level, const std::string& source, const std::string& text) {
  if (m_ports.log) m_ports.log(level, source, text);
}

void TVoiceLink::sendVoice(const std::string& packet) {
  if (m_ports.sendVoice) m_ports.sendVoice(packet);
}

void TVoiceLink::sendConsoles(const std::string& packet) {
  if (m_ports.sendConsoles) m_ports.sendConsoles(packet);
}

// False when no callback is set, so the music timer then hands out no songs.
bool TVoiceLink::linked() const { return m_ports.isVoiceLinked && m_ports.isVoiceLinked(); }

// Link up: nothing of the calls is pending at a fresh voice program; the volumes go first so
// that the downloads and everything after them play at the cafe's levels.
void TVoiceLink::DoSocketOpen_Voice() {
  try {
    m_calls.ClearPending("");
    SendVolumes(CurrentVolumes());
    // The update notice goes out only when the voice update archive is present.
    if (m_ports.voiceArchive) {
      sendVoice(common::TPacketBuilder::MakeRec(common::MSG_VOI_UPDATE_INFO,
                                                ServerSettings::peerUpdateNotice("Voice", m_ports.httpPort)));
    }
    std::vector<std::string> downloads;
    // Each text carries up to kDownloadRecordsPerText (8) records; when the call returns false,
    // nothing is sent.
    if (m_config.GetVoiceDownloadPackets(downloads, kDownloadRecordsPerText)) {
      for (const auto& text : downloads) sendVoice(text);
    }
  } catch (const std::exception& e) {
    log(1, "TFrm_VexoServer.DoSocketOpen_Voice", e.what());
  }
}

// Link down: songs shown as playing leave the queue, as when the voice program goes idle.
void TVoiceLink::DoSocketClose_Voice() {
  try {
    m_calls.ClearPending("");
    dropPlayingSongs();
  } catch (const std::exception& e) {
    log(1, "TFrm_VexoServer.DoSocketClose_Voice", e.what());
  }
}

void TVoiceLink::DoReadOneInfo_Voice(std::uint32_t code, const std::string& packet) {
  try {
    // Codes other than the four reports are ignored.
    switch (code) {
      case common::MSG_VOI_PLAY_DONE: onPlayDone(packet); break;
      case common::MSG_VOI_IDLE: onIdle(); break;
      case common::MSG_VOI_TTS_DONE: onTtsDone(packet); break;
      case common::MSG_VOI_VOLUMES: onVolumes(packet); break;
      default: break;
    }
  } catch (const std::exception& e) {
    // The log line starts with the numeric code, as in "<code>: <message>".
    log(1, kReadSource, std::to_string(code) + ": " + e.what());
  }
}

void TVoiceLink::onPlayDone(const std::string& packet) {
  common::TVoiceIdRec rec;
  // A packet that cannot be read is dropped without a log line.
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  // The identifier's prefix picks the handler. "CHT" call records, including the custom broadcast
  // records, which share that prefix, clear their pending mark. "CMT" songs leave the queue and
  // the consoles are told. Any other prefix, such as the "CMC" intros, does nothing here.
  if (rec.id.rfind(kCallPrefix, 0) == 0) {
    m_calls.ClearPending(rec.id);
  } else if (rec.id.rfind(kSongPrefix, 0) == 0) {
    if (!m_randomSong.empty() && rec.id == m_randomSong) {
      // The report is a plain done either way; how soon it came tells random play whether the
      // song was heard.
      m_music.NoteRandomEnd(m_songSentMs && m_ports.clock->tickMs() - *m_songSentMs >= kSongHeardMs);
      m_randomSong.clear();
    }
    // The song leaves the list whether or not it was the random one.
    m_music.DeleteMusic(rec.id);
    sendConsoles(common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_REMOVE, common::TSongIdRec{rec.id}));
  }
}

void TVoiceLink::onIdle() {
  m_calls.ClearPending("");
  // An idle report within kIdleCrossMs of the hand-over keeps the song: sent at 20000 and idle at
  // 23000 gives 3000 < 5000, so the function returns. With no hand-over recorded, the drop goes
  // ahead.
  if (m_songSentMs && m_ports.clock->tickMs() - *m_songSentMs < kIdleCrossMs) return;
  dropPlayingSongs();
}

void TVoiceLink::dropPlayingSongs() {
  std::string id;
  // Repeats while a song shows as playing; the break on a failed delete keeps a song that cannot
  // be removed from looping forever.
  while (m_music.GetPlayingMusicId(id)) {
    if (!m_music.DeleteMusic(id)) break;
    sendConsoles(common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_REMOVE, common::TSongIdRec{id}));
  }
}

void TVoiceLink::onTtsDone(const std::string& packet) {
  common::TVoiceIdRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  // The voice peer may send these at any speed: a few lines a second, the identifier as safe text.
  std::uint64_t notLogged = 0;
  std::uint64_t total = 0;
  // Hit decides whether this report may be logged now and gives the count suppressed since the
  // last line, which the suffix reports.
  if (m_convertedLines.Hit(notLogged, total)) {
    log(0, kReadSource,
        std::string(kConvertedLine) + common::LogSafeText(rec.id) + " result " + std::to_string(rec.kind) +
            common::NotLoggedSuffix(notLogged));
  }
  // Only a successful conversion of the held job releases the custom broadcast.
  common::TVoicePlayRec held;
  // Requires result kind 1 and the held job's identifier; TakeVoiceChg returns false for any other
  // job, so nothing plays.
  if (rec.kind == 1 && m_voiceChg && m_voiceChg->TakeVoiceChg(rec.id, held)) SendPlay(held);
}

void TVoiceLink::onVolumes(const std::string& packet) {
  common::TVolumeSetRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  // toVoice false: the levels are not sent back to the voice program that reported them.
  ApplyVolumes(rec, false);
}

common::TVolumeSetRec TVoiceLink::CurrentVolumes() const {
  // Byte 0 is the call volume, byte 1 broadcast, byte 2 background and byte 3 music. For example,
  // 0x0A141E28 gives call 40, broadcast 30, background 20 and music 10.
  const std::int32_t word = m_config.GetVolumes();
  common::TVolumeSetRec rec;
  rec.callVolume = static_cast<std::uint8_t>(word & 0xFF);
  rec.broadcastVolume = static_cast<std::uint8_t>((word >> 8) & 0xFF);
  rec.backgroundVolume = static_cast<std::uint8_t>((word >> 16) & 0xFF);
  rec.musicVolume = static_cast<std::uint8_t>((word >> 24) & 0xFF);
  return rec;
}

common::TVolumeSetRec TVoiceLink::ApplyVolumes(common::TVolumeSetRec volumes, bool toVoice) {
  // Whatever background value arrived is replaced by the one derived from the broadcast volume.
  volumes.backgroundVolume = ServerSettings::backgroundVolumeOf(volumes.broadcastVolume);
  m_config.SetVolumes(TConfigCSList::PackVolumes(volumes.callVolume, volumes.broadcastVolume,
                                                 volumes.backgroundVolume, volumes.musicVolume));
  sendConsoles(common::TPacketBuilder::MakeRec(common::MSG_CON_VOLUMES, volumes));
  if (toVoice) SendVolumes(volumes);
  // A failed settings write is only logged; the stored and sent volumes stand.
  if (m_ports.writeVolumes &&
      !m_ports.writeVolumes(volumes.callVolume, volumes.broadcastVolume, volumes.musicVolume)) {
    log(1, "TFrm_VexoServer.SetVolumes", "the volumes could not be written to the settings file");
  }
  return volumes;
}

void TVoiceLink::Timer_VoiceHands() {
  // Stopping and restarting around the work makes each interval count from the end of the previous
  // cycle; start() without an argument reuses the set interval.
  m_handsTimer.stop();
  try {
    SendHeartbeat();
    if (m_ports.sendBilling) m_ports.sendBilling(common::TPacketBuilder::HeaderOnly(common::MSG_BIL_HEARTBEAT));
  } catch (const std::exception& e) {
    log(1, "TFrm_VexoServer.Timer_VoiceHands", e.what());
  }
  m_handsTimer.start();
}

void TVoiceLink::Timer_MusicPlayCheck() {
  m_musicTimer.stop();
  // Runs on every tick so that the summary of untold lines appears soon after the reports stop.
  logUntold(false);
  try {
    std::string playing;
    TCallMusicRow row;
    // Songs go out only while the link is up: one handed to a dead link would block the queue.
    if (linked() && !m_config.GetActivityBusy() && !m_music.GetPlayingMusicId(playing) && m_music.GetNextMusic(row)) {
      // Marked playing before it is sent, so the next tick's GetPlayingMusicId finds it and hands
      // out nothing more.
      m_music.SetMusicStatus(row.id, TCallMusicCSList::kStatusPlaying);
      // Only random-music rows are tracked, and any other row clears an earlier random identifier.
      m_randomSong = row.pcname == TCallMusicCSList::kRandomMusic ? row.id : std::string();
      // Read by onPlayDone and onIdle to judge the song's end.
      m_songSentMs = m_ports.clock->tickMs();
      const TConfigInfo config = m_config.GetConfigInfo();
      const common::TVolumeSetRec volumes = CurrentVolumes();

      common::TVoicePlayRec intro;
      // The intro is added only for rows that are not system rows and only when MUSIC_BOBAO_START
      // is 2.
      const bool withIntro =
          !TCallMusicCSList::IsSystemRow(row.pcname) && config.MusicInfo.MUSIC_BOBAO_START == 2;
      if (withIntro) {
        intro.id = common::NewUniqueId(kIntroPrefix);
        intro.playPriority = kMusicPriority;
        intro.playType = 1;
        intro.volume = volumes.callVolume;
        intro.playInfo = PlayGroup(3, joinBar(SongIntroFiles(config, row.pcname, row.topcname)), "", kCallPauseMs);
      }
      common::TVoicePlayRec song;
      song.id = row.id;
      song.playPriority = kMusicPriority;
      song.playType = 2;
      // The song carries the intro's identifier in bindId, which stays empty when there is no
      // intro.
      song.isBreak = 1;
      song.volume = volumes.musicVolume;
      song.bindId = withIntro ? intro.id : std::string();
      song.playInfo = PlayGroup(2, row.url, "", kCallPauseMs);
      if (withIntro) {
        SendPlayPair(intro, song);
      } else {
        SendPlay(song);
      }
    }
  } catch (const std::exception& e) {
    log(1, "TFrm_VexoServer.Timer_MusicPlayCheck", e.what());
  }
  m_musicTimer.start();
}

void TVoiceLink::OnTimePlay(const std::string& url, const std::string& backgroundUrl) {
  try {
    // During an activity the timed announcement is dropped, not held for later.
    if (m_config.GetActivityBusy()) return;
    const auto volumes = CurrentVolumes();
    // A fresh "CHT" identifier sends its done report to the ClearPending branch of onPlayDone.
    SendPlay(BuildTimedPlay(common::NewUniqueId(kCallPrefix), url, backgroundUrl, volumes.broadcastVolume,
                            volumes.backgroundVolume));
  } catch (const std::exception& e) {
    log(1, "TFrm_VexoServer.OnTimePlay", e.what());
  }
}

bool TVoiceLink::SendHeartbeat() {
  sendVoice(common::TPacketBuilder::HeaderOnly(common::MSG_VOI_HEARTBEAT));
  return true;
}

bool TVoiceLink::SendPlay(const common::TVoicePlayRec& rec) {
  sendVoice(common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY, rec));
  return true;
}

bool TVoiceLink::SendPlayPair(const common::TVoicePlayRec& first, const common::TVoicePlayRec& second) {
  // One write keeps the pair together on the link.
  sendVoice(common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY, first) +
            common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY, second));
  return true;
}

bool TVoiceLink::SendStop(const std::string& id, std::uint8_t kind) {
  // A random song that staff skip or an activity stops ends early without having failed.
  if (id.empty() || id == m_randomSong) m_randomSong.clear();
  common::TVoiceIdRec rec;
  rec.id = id;
  rec.kind = kind;
  sendVoice(common::TPacketBuilder::MakeRec(common::MSG_VOI_STOP, rec));
  return true;
}

bool TVoiceLink::SendTts(const std::string& jobId, const std::string& text) {
  common::TVoiceTtsRec rec;
  rec.id = jobId;
  rec.text = text;
  sendVoice(common::TPacketBuilder::MakeRec(common::MSG_VOI_TTS, rec));
  return true;
}

bool TVoiceLink::SendVolumes(const common::TVolumeSetRec& volumes) {
  sendVoice(common::TPacketBuilder::MakeRec(common::MSG_VOI_SET_VOLUMES, volumes));
  return true;
}

std::string TVoiceLink::WaveList(const std::string& voiceType, const std::vector<std::string>& files) {
  std::vector<std::string> items;
  items.reserve(files.size());
  // With voice type "V1" and files {"a.wav","b.wav"}, the result is "V1\a.wav|V1\b.wav".
  for (const auto& f : files) items.push_back(voiceType + "\\" + f);
  return joinBar(items);
}

std::string TVoiceLink::PlayGroup(int type, const std::string& content, const std::string& background, int pauseMs) {
  // A quote inside a field is doubled, as the voice program's comma-text reader expects, so a
  // song address from a seat cannot end its field and add groups of its own.
  const auto quoted = [](const std::string& field) {
    std::string out = "\"";
    for (const char c : field) {
      out += c;
      if (c == '"') out += '"';
    }
    return out + "\"";
  };
  // PlayGroup(2, "a\"b", "", 2000) gives 2,"a""b",,2000: empty content is still quoted, and an
  // empty background leaves its field empty.
  std::string group = std::to_string(type) + "," + quoted(content) + ",";
  if (!background.empty()) group += quoted(background);
  group += "," + std::to_string(pauseMs);
  return group;
}

common::TVoicePlayRec TVoiceLink::BuildSeatCall(const TConfigInfo& config, std::uint8_t callVolume,
                                                const std::string& voiceId, const std::string& pcName,
                                                std::int32_t kind) {
  const auto& current = config.CurrentInfo;
  std::vector<std::string> files{kStaffAttention};
  common::PcNameToWavList(pcName, current.BROADCAST_TYPE, current.BROADCAST_NUMBER_TYPE,
                          current.BROADCAST_FILTER_VALUE, files);
  // A kind without a wave file adds nothing to the sequence.
  if (const char* wave = kindWave(kind)) files.push_back(wave);
  const std::string once = WaveList(current.BROADCAST_VOIC_TYPE, files);

  int repeat = 0;
  // Kinds numbered from KindWaiter through KindTechnician use the call repeat count, goods use
  // their own count, and every other kind gets no repeats.
  if (kind >= TCallHelpObject::KindWaiter && kind <= TCallHelpObject::KindTechnician) {
    repeat = config.CallInfo.CALL_REPEAT_COUNT;
  } else if (kind == TCallHelpObject::KindGoods) {
    repeat = config.GoodsInfo.GOODS_REPEAT_COUNT;
  }
  // A negative count becomes 0, and a count of 2 plays the sequence three times.
  repeat = std::clamp(repeat, 0, kMaxRepeat);
  std::string list = once;
  // The repeats join with '|', so the group holds one flat file list.
  for (int i = 0; i < repeat; ++i) list += "|" + once;

  common::TVoicePlayRec rec;
  rec.id = voiceId;
  rec.playPriority = kCallPriority;
  rec.playType = 1;
  rec.volume = callVolume;
  rec.playInfo = PlayGroup(3, list, "", kCallPauseMs);
  return rec;
}

common::TVoicePlayRec TVoiceLink::BuildBroadcast(const std::string& id, const std::string& voiceFile,
                                                 const std::string& backgroundFile, std::uint8_t volume,
                                                 std::uint8_t backgroundVolume) {
  common::TVoicePlayRec rec;
  rec.id = id;
  rec.playPriority = kCallPriority;
  rec.playType = 3;
  rec.volume = volume;
  rec.backgroundVolume = backgroundVolume;
  rec.playInfo = PlayGroup(2, voiceFile, backgroundFile, kCallPauseMs);
  return rec;
}

common::TVoicePlayRec TVoiceLink::BuildTimedPlay(const std::string& id, const std::string& url,
                                                 const std::string& backgroundUrl, std::uint8_t volume,
                                                 std::uint8_t backgroundVolume) {
  // Keeps the broadcast's identifier, priority, type and volumes, and replaces only the group to
  // use the longer kTimedPauseMs pause.
  common::TVoicePlayRec rec = BuildBroadcast(id, url, backgroundUrl, volume, backgroundVolume);
  rec.playInfo = PlayGroup(2, url, backgroundUrl, kTimedPauseMs);
  return rec;
}

std::vector<std::string> TVoiceLink::SongIntroFiles(const TConfigInfo& config, const std::string& pcName,
                                                    const std::string& toPcName) {
  const auto& current = config.CurrentInfo;
  const std::string& voice = current.BROADCAST_VOIC_TYPE;
  const auto prefixed = [&](const std::string& file) { return voice + "\\" + file; };
  std::vector<std::string> out;
  // A song with a recipient gets the blessing prelude and one without gets the personal prelude.
  // The prelude is used as it stands, with no voice folder prefix, and is skipped when empty.
  const std::string& prelude =
      toPcName.empty() ? config.MusicInfo.MUSIC_PERSONAL_PRE : config.MusicInfo.MUSIC_BLESSING_PRE;
  if (!prelude.empty()) out.push_back(prelude);
  out.push_back(prefixed(kEnjoyNext));
  std::vector<std::string> names;
  common::PcNameToWavList(pcName, current.BROADCAST_TYPE, current.BROADCAST_NUMBER_TYPE,
                          current.BROADCAST_FILTER_VALUE, names);
  if (!toPcName.empty()) {
    // For "A01" sent to "B02", the list becomes the prelude, V\kEnjoyNext, V\(A01's files),
    // V\kFor, V\(B02's files) and V\kRequestedSong, where V is the voice type.
    names.push_back(kFor);
    common::PcNameToWavList(toPcName, current.BROADCAST_TYPE, current.BROADCAST_NUMBER_TYPE,
                            current.BROADCAST_FILTER_VALUE, names);
  }
  for (const auto& n : names) out.push_back(prefixed(n));
  out.push_back(prefixed(kRequestedSong));
  return out;
}

}  // namespace quorvan::core
