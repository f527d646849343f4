/*
 * Holds the service's shared configuration and small pieces of web-side state, each group behind
 * its own mutex so that readers on any thread get copies. ParseConfig turns a JSON document into
 * TConfigInfo through TConfigDocumentReader. It keeps the last accepted text to skip repeats and
 * raises the VoiceFilesChanged and TimingChanged flags. The IfChanged getters hand those changes
 * out once and then clear them. From the cached state it builds console and voice-program packets:
 * the volumes packet and broadcast-theme rows, and one download record per voice-file entry.
 * Comma-text helpers convert the voice-file list to and from its text form.
 */
#include "coreservice/config/TConfigCSList.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TBodyWriter.h"
#include "common/protocol/TPacketBuilder.h"
#include "coreservice/AppendGrouped.h"
#include "coreservice/config/TConfigDocumentReader.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <jsoncpp/json/value.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quorvan::core {

namespace {

// Body sizes of the records built here (header excluded).
constexpr std::size_t kBroadcastRowBytes = 409;
constexpr std::size_t kVoiceDownloadBytes = 123;
constexpr std::size_t kVolumeSetBytes = 4;

// A four-byte body holding the packed volumes at offset 0.
std::string volumeBody(std::int32_t volumes) {
  common::TBodyWriter body(kVolumeSetBytes);
  body.Int32(0, volumes);
  return body.Take();
}

}  // namespace

// The voice list starts with kDefaultVoiceEntry, and the volumes start from kDefaultVolumes in
// call, broadcast, background, music order.
TConfigCSList::TConfigCSList(const platform::Clock& clock)
    : m_clock(clock),
      m_voiceFiles{kDefaultVoiceEntry},
      m_now(clock.localNow()),
      m_webTime(clock.localNow()),
      m_webTick(static_cast<std::uint32_t>(clock.tickMs())),
      m_volumes(PackVolumes(kDefaultVolumes[0], kDefaultVolumes[1], kDefaultVolumes[2], kDefaultVolumes[3])) {}

void TConfigCSList::SetDefaults() {
  std::lock_guard lock(m_configLock);
  // m_lastText is left as it is, so HasConfig does not change and the same document sent again is
  // still skipped.
  m_config = TConfigInfo{};
}

bool TConfigCSList::HasConfig() const {
  std::lock_guard lock(m_configLock);
  return !m_lastText.empty();
}

bool TConfigCSList::ParseConfig(std::string_view text) {
  try {
    if (text.empty()) return false;
    {
      std::lock_guard lock(m_configLock);
      // A quick repeat check under the lock, so an unchanged document is not parsed; parsing
      // itself runs outside the lock.
      if (text == m_lastText) return false;
    }
    Json::Value doc;
    if (!platform::JsonRead(text, doc) || !doc.isObject()) return false;

    std::lock_guard lock(m_configLock);
    // Checked again because another thread may have accepted the same text while this one parsed.
    if (text == m_lastText) return false;
    // Read into a copy: a document that fails half-way leaves the cache as it was.
    TConfigInfo next = m_config;
    if (!TConfigDocumentReader::Read(doc, next)) return false;

    const TConfigInfo& old = m_config;
    // The folders are part of every voice file's source, the standard waves' included.
    if (next.CurrentInfo.BROADCAST_VOIC_TYPE != old.CurrentInfo.BROADCAST_VOIC_TYPE ||
        next.CurrentInfo.CENTER_SERVER_DIR != old.CurrentInfo.CENTER_SERVER_DIR ||
        next.CurrentInfo.CLOUND_SERVER_DIR != old.CurrentInfo.CLOUND_SERVER_DIR ||
        next.MusicInfo.MUSIC_PERSONAL_PRE != old.MusicInfo.MUSIC_PERSONAL_PRE ||
        next.MusicInfo.MUSIC_BLESSING_PRE != old.MusicInfo.MUSIC_BLESSING_PRE ||
        next.BoYinInfo.BOYIN_MUSIC_LIST != old.BoYinInfo.BOYIN_MUSIC_LIST)
      next.VoiceFilesChanged = true;
    // A change of the timing list raises both flags.
    if (next.TimingInfo.TIMING_MUSIC_LIST != old.TimingInfo.TIMING_MUSIC_LIST) {
      next.TimingChanged = true;
      next.VoiceFilesChanged = true;
    }
    m_config = std::move(next);
    // The text is recorded only after success, so a rejected document is tried again when it is
    // sent again.
    m_lastText = std::string(text);
    return true;
  } catch (...) {
    return false;
  }
}

TConfigInfo TConfigCSList::GetConfigInfo() const {
  std::lock_guard lock(m_configLock);
  return m_config;
}

bool TConfigCSList::GetConfigInfoIfChanged(TConfigInfo& info) {
  std::lock_guard lock(m_configLock);
  // Only the first caller after a change gets the config; the flag is cleared in the same locked
  // step.
  if (!m_config.VoiceFilesChanged) return false;
  info = m_config;
  m_config.VoiceFilesChanged = false;
  return true;
}

bool TConfigCSList::GetTimingListIfChanged(std::string& text) {
  std::lock_guard lock(m_configLock);
  if (!m_config.TimingChanged) return false;
  text = m_config.TimingInfo.TIMING_MUSIC_LIST;
  m_config.TimingChanged = false;
  return true;
}

TNetBarInfo TConfigCSList::GetNetBarInfo() const {
  std::lock_guard lock(m_webLinkLock);
  return m_netBar;
}

void TConfigCSList::SetNetBarInfo(const TNetBarInfo& info) {
  std::lock_guard lock(m_webLinkLock);
  m_netBar = info;
}

bool TConfigCSList::GetIsWebLink() const {
  std::lock_guard lock(m_webLinkLock);
  return m_isWebLink;
}

void TConfigCSList::SetIsWebLink(bool value) {
  std::lock_guard lock(m_webLinkLock);
  m_isWebLink = value;
}

TChangeTimes TConfigCSList::GetChangeTimes() const {
  std::lock_guard lock(m_changeTimesLock);
  return m_changeTimes;
}

void TConfigCSList::SetChangeTimes(const TChangeTimes& times) {
  std::lock_guard lock(m_changeTimesLock);
  m_changeTimes = times;
}

bool TConfigCSList::GetVoiceFileList(std::string& commaText) const {
  const std::vector<std::string> entries = GetVoiceFileEntries();
  commaText = ToCommaText(entries);
  return !entries.empty();
}

void TConfigCSList::SetVoiceFileList(std::string_view commaText) { SetVoiceFileEntries(FromCommaText(commaText)); }

std::vector<std::string> TConfigCSList::GetVoiceFileEntries() const {
  std::lock_guard lock(m_voiceFilesLock);
  return m_voiceFiles;
}

void TConfigCSList::SetVoiceFileEntries(std::vector<std::string> entries) {
  std::lock_guard lock(m_voiceFilesLock);
  m_voiceFiles = std::move(entries);
}

std::string TConfigCSList::loadListFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The file's bytes are GBK and are kept as UTF-8.
  std::string text = platform::GbkToUtf8(bytes.str());
  // The file holds one line; its line end is not part of the text.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string TConfigCSList::GetGoodsListJson() const {
  std::lock_guard lock(m_goodsLock);
  return m_goodsList;
}

void TConfigCSList::SetGoodsListJson(std::string text) {
  std::lock_guard lock(m_goodsLock);
  m_goodsList = std::move(text);
}

void TConfigCSList::LoadGoodsListFile(const std::filesystem::path& file) {
  try {
    std::string text = loadListFile(file);
    // A missing or empty file leaves the previous list in place.
    if (!text.empty()) SetGoodsListJson(std::move(text));
  } catch (...) {
  }
}

std::string TConfigCSList::GetMovieListJson() const {
  std::lock_guard lock(m_movieLock);
  return m_movieList;
}

void TConfigCSList::SetMovieListJson(std::string text) {
  std::lock_guard lock(m_movieLock);
  m_movieList = std::move(text);
}

void TConfigCSList::LoadMovieListFile(const std::filesystem::path& file) {
  try {
    std::string text = loadListFile(file);
    if (!text.empty()) SetMovieListJson(std::move(text));
  } catch (...) {
  }
}

bool TConfigCSList::GetActivityBusy() const {
  std::lock_guard lock(m_activityLock);
  return m_activityHolders != 0;
}

void TConfigCSList::SetActivityBusy(TActivityHolder holder, bool held) {
  const auto bit = static_cast<std::uint8_t>(holder);
  std::lock_guard lock(m_activityLock);
  // Each holder is a bit, and the service stays busy while any bit is set: when one of two holders
  // releases, the other's bit keeps GetActivityBusy true.
  m_activityHolders = static_cast<std::uint8_t>(held ? (m_activityHolders | bit) : (m_activityHolders & ~bit));
}

QDateTime TConfigCSList::GetNowTime() {
  std::lock_guard lock(m_nowLock);
  // An invalid stored time falls back to the clock's local now and is kept.
  if (!m_now.isValid()) m_now = m_clock.localNow();
  return m_now;
}

void TConfigCSList::SetNowTime(const QDateTime& value) {
  std::lock_guard lock(m_nowLock);
  m_now = value;
}

std::int32_t TConfigCSList::PackVolumes(std::uint8_t call, std::uint8_t broadcast, std::uint8_t background,
                                        std::uint8_t music) {
  // Call goes in the lowest byte. Example: PackVolumes(10, 20, 30, 40) gives 0x281E140A; a music
  // value of 128 or more makes the result negative.
  const std::uint32_t word = static_cast<std::uint32_t>(call) | (static_cast<std::uint32_t>(broadcast) << 8) |
                             (static_cast<std::uint32_t>(background) << 16) |
                             (static_cast<std::uint32_t>(music) << 24);
  return static_cast<std::int32_t>(word);
}

std::int32_t TConfigCSList::GetVolumes() const {
  std::lock_guard lock(m_volumesLock);
  return m_volumes;
}

void TConfigCSList::SetVolumes(std::int32_t value) {
  std::lock_guard lock(m_volumesLock);
  m_volumes = value;
}

void TConfigCSList::GetWebTime(QDateTime& time, std::uint32_t& tick) const {
  std::lock_guard lock(m_webTimeLock);
  time = m_webTime;
  tick = m_webTick;
}

void TConfigCSList::SetWebTime(std::uint32_t tick, const QDateTime& time) {
  std::lock_guard lock(m_webTimeLock);
  m_webTick = tick;
  m_webTime = time;
}

std::int32_t TConfigCSList::GetWebUrlGeneration() const {
  std::lock_guard lock(m_webUrlLock);
  return m_webUrlGeneration;
}

std::int32_t TConfigCSList::NextWebUrlGeneration() {
  std::lock_guard lock(m_webUrlLock);
  ++m_webUrlGeneration;
  // Wraps back to 1 after kMaxWebUrlGeneration, and also recovers from a value below 1.
  if (m_webUrlGeneration > kMaxWebUrlGeneration || m_webUrlGeneration < 1) m_webUrlGeneration = 1;
  return m_webUrlGeneration;
}

bool TConfigCSList::GetWebUrlIsChg() {
  std::lock_guard lock(m_webUrlLock);
  // Read and clear in one locked step, so each change is reported once.
  const bool value = m_webUrlIsChg;
  m_webUrlIsChg = false;
  return value;
}

void TConfigCSList::SetWebUrlIsChg(bool value) {
  std::lock_guard lock(m_webUrlLock);
  m_webUrlIsChg = value;
}

bool TConfigCSList::GetConsolePackets(std::vector<std::string>& list, int rowsPerText) const {
  list.clear();
  try {
    const std::int32_t volumes = GetVolumes();
    std::string themesText;
    {
      std::lock_guard lock(m_configLock);
      themesText = m_config.BoYinInfo.BOYIN_MUSIC_LIST;
    }
    std::vector<std::string> rows;
    if (!themesText.empty()) {
      Json::Value themes;
      // A broken themes list fails the whole build; an empty list still sends the volumes packet.
      if (!platform::JsonRead(themesText, themes) || !themes.isArray()) return false;
      for (const Json::Value& theme : themes) {
        // Each text field starts one byte after the end of the previous one's 100 or 50 bytes: 4 +
        // 100 + 1 = 105, and 358 + 50 + 1 = 409 fills kBroadcastRowBytes exactly.
        common::TBodyWriter row(kBroadcastRowBytes);
        row.Int32(0, TConfigDocumentReader::ReadInt(theme, "broadcast_theme_id", 0));
        row.ShortString(4, 100, TConfigDocumentReader::ReadText(theme, "name", ""));
        const std::string voiceId = TConfigDocumentReader::ReadText(theme, "voice_id", "");
        const std::string url = TConfigDocumentReader::ReadText(theme, "url", "");
        // With a voice id the field holds voice id, a backslash and the url; otherwise just the
        // url.
        row.ShortString(105, 100, voiceId.empty() ? url : voiceId + "\\" + url);
        row.ShortString(206, 50, TConfigDocumentReader::ReadText(theme, "voice_name", ""));
        row.ShortString(257, 100, TConfigDocumentReader::ReadText(theme, "bg_music_id", ""));
        row.ShortString(358, 50, TConfigDocumentReader::ReadText(theme, "bg_music_name", ""));
        rows.push_back(common::TPacketBuilder::Make(common::MSG_CON_BROADCAST_LIST, row.Take()));
      }
    }
    // The volumes packet always comes first, ahead of the grouped theme rows.
    list.push_back(common::TPacketBuilder::Make(common::MSG_CON_VOLUMES, volumeBody(volumes)));
    appendGrouped(rows, rowsPerText, list);
    return true;
  } catch (...) {
    list.clear();
    return false;
  }
}

bool TConfigCSList::GetVoiceDownloadPackets(std::vector<std::string>& list, int perText) const {
  list.clear();
  try {
    const std::vector<std::string> entries = GetVoiceFileEntries();
    // No entries gives false, and so does a list whose entries all fail to split.
    if (entries.empty()) return false;
    std::string centerDir;
    {
      std::lock_guard lock(m_configLock);
      centerDir = m_config.CurrentInfo.CENTER_SERVER_DIR;
    }
    std::vector<std::string> records;
    for (const std::string& entry : entries) {
      std::string packet = VoiceDownloadPacket(entry, centerDir);
      if (!packet.empty()) records.push_back(std::move(packet));
    }
    appendGrouped(records, perText, list);
    return !list.empty();
  } catch (...) {
    list.clear();
    return false;
  }
}

std::string TConfigCSList::VoiceDownloadPacket(const std::string& entry, const std::string& centerDir) {
  // name "," edit flag "=" source; the source (a URL) may hold both characters itself.
  const std::size_t comma = entry.find(',');
  const std::size_t equals = comma == std::string::npos ? std::string::npos : entry.find('=', comma + 1);
  if (equals == std::string::npos) return std::string();
  const std::string name = entry.substr(0, comma);
  const std::string source = entry.substr(equals + 1);
  common::TBodyWriter record(kVoiceDownloadBytes);
  // Type 2 carries only the source; type 1 the name and its own source; type 3 the name and the
  // center folder when the source is kSystemListSource.
  if (name == kPlainFileName) {
    record.Byte(0, 2);
    record.ShortString(22, 100, source);
  } else if (source != kSystemListSource) {
    record.Byte(0, 1);
    record.ShortString(1, 20, name);
    record.ShortString(22, 100, source);
  } else {
    record.Byte(0, 3);
    record.ShortString(1, 20, name);
    record.ShortString(22, 100, centerDir);
  }
  return common::TPacketBuilder::Make(common::MSG_VOI_DOWNLOAD, record.Take());
}

std::string TConfigCSList::ToCommaText(const std::vector<std::string>& items) {
  // A single empty item is written as a quoted empty string rather than as nothing.
  if (items.size() == 1 && items.front().empty()) return "\"\"";
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    const std::string& item = items[i];
    // An item is quoted when it holds a control character, a space, a quote or a comma; bytes of
    // 0x80 and above compare as unsigned, so UTF-8 text stays unquoted. Example: a,b becomes "a,b"
    // and x"y becomes "x""y".
    const bool quote = std::any_of(item.begin(), item.end(), [](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',';
    });
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    for (const char c : item) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::vector<std::string> TConfigCSList::FromCommaText(std::string_view text) { return common::SplitCommaText(text); }

}  // namespace quorvan::core
