/*
 * Keeps the song-request queue in memory and in a queue file. AddRow applies the capacity,
 * per-seat and duplicate rules, and puts seat requests ahead of system songs that are not playing
 * yet. Status setters and getters walk the rows in queue order under m_rowsLock, and every change
 * sets m_changed. SaveIfChanged later snapshots the rows, rebuilds the list JSON served to the
 * seats, raises the list-changed flag and rewrites the GBK file; LoadFile reads that file back.
 * Separate small locks guard the auto-music switch, the scan state and the random-song end.
 * CleanAuditFolder reconciles the stored audit list with the upload folder.
 */
#include "coreservice/activities/TCallMusicCSList.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TAutoMusicRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/AppendGrouped.h"
#include "platform/Json.h"
#include "platform/NewFile.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvan::core {

namespace {

// Takes string members as they are and integer members as decimal text; any other type, or a
// missing key, gives an empty string.
std::string memberText(const Json::Value& item, const char* key) {
  const Json::Value& v = item[key];
  if (v.isString()) return v.asString();
  if (v.isIntegral()) return std::to_string(v.asInt64());
  return {};
}

// Takes values that fit an int, or numeric text parsed by stol's prefix rule ("12abc" gives 12).
// Unparsable or out-of-range text, doubles and other types give 0.
std::int32_t memberInt(const Json::Value& item, const char* key) {
  const Json::Value& v = item[key];
  if (v.isInt()) return v.asInt();
  if (v.isString()) {
    try {
      return static_cast<std::int32_t>(std::stol(v.asString()));
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

bool TCallMusicCSList::IsSystemRow(const std::string& pcname) {
  return pcname == kRandomMusic || pcname == kSystemRequest;
}

std::int32_t TCallMusicCSList::AddRow(const TCallMusicRow& row, std::int32_t limitPerSeat, std::int32_t& position) {
  std::lock_guard<std::mutex> lock(m_rowsLock);
  const bool system = IsSystemRow(row.pcname);
  // System rows stop at 15 so that the last five places stay for seats. With 15 rows a system song
  // gets -7, while a seat request is still accepted up to 20.
  if (system && m_rows.size() >= kMaxRowsForSystem) return -7;
  if (m_rows.size() >= kMaxRows) return -7;
  // A limit of 0 or less disables the per-seat check. A refusal returns the positive limit itself,
  // so any positive result means the seat is full.
  if (limitPerSeat > 0) {
    const auto own = std::count_if(m_rows.begin(), m_rows.end(),
                                   [&](const TCallMusicRow& r) { return r.pcname == row.pcname; });
    if (own >= limitPerSeat) return limitPerSeat;
  }
  for (const auto& r : m_rows) {
    // A duplicate is the same name and singer in any status, including the song that is playing.
    if (r.name == row.name && r.singer == row.singer) return r.pcname == row.pcname ? -5 : -6;
  }
  // System rows always go last. For rows [seat, random shown, console new], a seat request lands
  // at index 1, before the random row; with no pending system row it goes to the end.
  auto place = m_rows.end();
  if (!system) {
    // A seat's request goes before the random and console songs that are not playing yet.
    place = std::find_if(m_rows.begin(), m_rows.end(), [](const TCallMusicRow& r) {
      return IsSystemRow(r.pcname) && r.status != kStatusPlaying;
    });
  }
  position = static_cast<std::int32_t>(std::distance(m_rows.begin(), place));
  m_rows.insert(place, row);
  m_changed = true;
  return 0;
}

// Sets any status it is given; no order of states is enforced here.
bool TCallMusicCSList::SetMusicStatus(const std::string& id, std::int32_t status) {
  std::lock_guard<std::mutex> lock(m_rowsLock);
  for (auto& r : m_rows) {
    if (r.id == id) {
      r.status = status;
      m_changed = true;
      return true;
    }
  }
  return false;
}

bool TCallMusicCSList::DeleteMusic(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_rowsLock);
  const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const TCallMusicRow& r) { return r.id == id; });
  if (it == m_rows.end()) return false;
  m_rows.erase(it);
  m_changed = true;
  return true;
}

void TCallMusicCSList::NoteRandomEnd(bool heard) {
  std::lock_guard<std::mutex> lock(m_randomEndLock);
  m_randomEnd = heard ? RandomEnd::Heard : RandomEnd::NotHeard;
}

TCallMusicCSList::RandomEnd TCallMusicCSList::TakeRandomEnd() {
  std::lock_guard<std::mutex> lock(m_randomEndLock);
  // Returns the last end and resets it to None, so each end is taken once.
  return std::exchange(m_randomEnd, RandomEnd::None);
}

common::TSongRowRec TCallMusicCSList::toSongRow(const TCallMusicRow& row, const std::string& previousId) {
  common::TSongRowRec rec;
  rec.requestId = row.id;
  rec.createTime = row.createTime;
  rec.computerName = row.pcname;
  rec.seatAddress = row.ip;
  rec.songName = row.name;
  rec.singer = row.singer;
  rec.songSeconds = row.time;
  rec.previousId = previousId;
  return rec;
}

bool TCallMusicCSList::GetNewMusicNotice(common::TSongRowRec& row) const {
  std::lock_guard<std::mutex> lock(m_rowsLock);
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i].status == kStatusNew) {
      // previousId is the ID of the row just before, or empty for the first row, so the receiver
      // can place the row.
      row = toSongRow(m_rows[i], i == 0 ? std::string() : m_rows[i - 1].id);
      return true;
    }
  }
  return false;
}

bool TCallMusicCSList::GetNextMusic(TCallMusicRow& row) const {
  std::lock_guard<std::mutex> lock(m_rowsLock);
  for (const auto& r : m_rows) {
    if (r.status == kStatusShown) {
      row = r;
      return true;
    }
  }
  return false;
}

bool TCallMusicCSList::GetPlayingMusicId(std::string& id) const {
  std::lock_guard<std::mutex> lock(m_rowsLock);
  for (const auto& r : m_rows) {
    if (r.status == kStatusPlaying) {
      id = r.id;
      return true;
    }
  }
  return false;
}

std::vector<TCallMusicRow> TCallMusicCSList::Rows() const {
  std::lock_guard<std::mutex> lock(m_rowsLock);
  return m_rows;
}

// Reads the switch and the rows through their own locked getters, so no lock is held while packets
// are built. It appends to list without clearing it and always returns true.
bool TCallMusicCSList::GetMusicListRecords(std::vector<std::string>& list, int rowsPerText) const {
  common::TAutoMusicRec state;
  state.autoMusic = GetAutoMusic() ? 1 : 0;
  state.flag = 1;
  list.push_back(common::TPacketBuilder::MakeRec(common::MSG_CON_AUTO_MUSIC, state));

  const std::vector<TCallMusicRow> rows = Rows();
  std::vector<std::string> packets;
  packets.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto rec = toSongRow(rows[i], i == 0 ? std::string() : rows[i - 1].id);
    packets.push_back(common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_ADD, rec));
  }
  appendGrouped(packets, rowsPerText, list);
  return true;
}

void TCallMusicCSList::SetAutoMusic(bool value) {
  std::lock_guard<std::mutex> lock(m_autoLock);
  m_autoMusic = value;
}

bool TCallMusicCSList::GetAutoMusic() const {
  std::lock_guard<std::mutex> lock(m_autoLock);
  return m_autoMusic;
}

std::string TCallMusicCSList::GetMusicListJson() const {
  std::lock_guard<std::mutex> lock(m_jsonLock);
  return m_listJson;
}

// Reads and clears the flag under the saver's lock, so each saved change is reported once.
bool TCallMusicCSList::TakeListChanged() {
  std::lock_guard<std::mutex> lock(m_jsonLock);
  const bool changed = m_listChanged;
  m_listChanged = false;
  return changed;
}

std::string TCallMusicCSList::rowsToJson(const std::vector<TCallMusicRow>& rows) {
  platform::JsonArrayWriter array;
  for (const auto& r : rows) {
    platform::JsonObjectWriter item;
    item.add("id", r.id)
        .add("name", r.name)
        .add("singer", r.singer)
        .add("ip", r.ip)
        .add("pcname", r.pcname)
        .add("topcname", r.topcname)
        .add("url", r.url)
        .add("time", r.time)
        .add("status", r.status)
        .add("create_time", r.createTime);
    array.addRaw(item.str());
  }
  return array.str();
}

bool TCallMusicCSList::LoadFile(const std::filesystem::path& file) {
  // The raw bytes are converted from GBK to UTF-8 before parsing; items that are not objects are
  // skipped.
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  Json::Value array;
  if (!platform::JsonRead(platform::GbkToUtf8(buffer.str()), array) || !array.isArray()) return false;

  std::lock_guard<std::mutex> lock(m_rowsLock);
  // Rows are appended after any existing ones, with no capacity or duplicate checks.
  for (const auto& item : array) {
    if (!item.isObject()) continue;
    TCallMusicRow row;
    row.id = memberText(item, "id");
    row.name = memberText(item, "name");
    row.singer = memberText(item, "singer");
    row.ip = memberText(item, "ip");
    row.pcname = memberText(item, "pcname");
    row.topcname = memberText(item, "topcname");
    row.url = memberText(item, "url");
    row.time = memberInt(item, "time");
    row.status = memberInt(item, "status");
    row.createTime = memberInt(item, "create_time");
    m_rows.push_back(std::move(row));
  }
  // The list JSON and the seats are refreshed at the next save.
  m_changed = true;
  return true;
}

bool TCallMusicCSList::SaveIfChanged(const std::filesystem::path& file) {
  std::vector<TCallMusicRow> rows;
  {
    std::lock_guard<std::mutex> lock(m_rowsLock);
    // m_changed is cleared under the lock before writing, so a change made during the write sets
    // it again and is saved next time.
    if (!m_changed) return true;
    m_changed = false;
    rows = m_rows;
  }
  // Built outside every lock from the snapshot; the list JSON and its flag are updated even when
  // the file write then fails.
  const std::string json = rowsToJson(rows);
  {
    std::lock_guard<std::mutex> lock(m_jsonLock);
    m_listJson = json;
    m_listChanged = true;
  }
  // The file gets GBK text followed by CRLF and is replaced whole.
  if (!platform::ReplaceFile(file, platform::Utf8ToGbk(json) + "\r\n")) {
    // Not saved: marked changed again so that the next save retries instead of losing the queue.
    std::lock_guard<std::mutex> lock(m_rowsLock);
    m_changed = true;
    return false;
  }
  return true;
}

std::int32_t TCallMusicCSList::AddSystemMusic(TCallMusicRow row) {
  // Overwrites the caller's requester fields; the limit of 0 skips the per-seat count, and the
  // position is discarded.
  row.pcname = kSystemRequest;
  row.ip = "0.0.0.0";
  row.topcname.clear();
  std::int32_t position = 0;
  return AddRow(row, 0, position);
}

bool TCallMusicCSList::StartLibraryScan() {
  std::lock_guard lock(m_scanLock);
  // Test and set under one lock, so two requests at once cannot both start a scan.
  if (m_scanState != 0) return false;
  m_scanState = 1;
  return true;
}

void TCallMusicCSList::EndLibraryScan() {
  std::lock_guard lock(m_scanLock);
  m_scanState = 0;
}

std::int32_t TCallMusicCSList::GetScanState() const {
  std::lock_guard lock(m_scanLock);
  return m_scanState;
}

namespace {
constexpr std::string_view kUploadSuffix = ".mp3";
}  // namespace

int TCallMusicCSList::CleanAuditFolder(const std::filesystem::path& auditFolder, storage::TDMOperate& storage,
                                       const std::function<void(const std::string&)>& log) {
  std::vector<std::string> entries;
  // A failed read returns 0 before the folder is touched.
  if (!storage.GetAuditMusicList(entries, 0)) return 0;
  int removed = 0;
  std::error_code ec;
  std::set<std::string> listed;
  for (const std::string& text : entries) {
    Json::Value entry;
    if (!platform::JsonRead(text, entry) || !entry.isObject()) continue;
    const std::string singer = entry["s"].asString();
    const std::string name = entry["m"].asString();
    // Singer A and song B give the file name "A-B.mp3".
    const std::string file = singer + "-" + name + ".mp3";
    // exists with an error code reports false on error, so an unreadable path counts as missing.
    // An entry leaves only when its file is missing and the delete succeeds; otherwise its name
    // goes to listed, which protects the file below.
    if (!std::filesystem::exists(auditFolder / file, ec) && storage.DeleteAuditMusic(singer, name)) {
      ++removed;
    } else {
      listed.insert(file);
    }
  }
  // An upload without its entry is one whose entry never committed (the service ended before it
  // answered), or the leftover of a song already audited: nobody will audit it. Other files go
  // only when no song waits at all.
  for (const auto& entry : std::filesystem::directory_iterator(auditFolder, ec)) {
    std::error_code fileEc;
    const std::string file = entry.path().filename().string();
    // Case-sensitive: ".MP3" is not an upload, and hidden names starting with a dot never are.
    const bool upload = file.size() > kUploadSuffix.size() && file[0] != '.' &&
                        file.compare(file.size() - kUploadSuffix.size(), kUploadSuffix.size(), kUploadSuffix) == 0;
    // Kept: listed files, non-uploads while any entry was read (even an unparsable one), anything
    // that is not a regular file, and failed removals. With no entries every other regular file
    // goes.
    if (listed.count(file) || (!upload && !entries.empty()) || !entry.is_regular_file(fileEc) ||
        !std::filesystem::remove(entry.path(), fileEc))
      continue;
    ++removed;
    // Only removed uploads are logged; other removed files are only counted.
    if (upload && log) log(file + ": an upload in the unaudited-songs folder without its audit entry, removed");
  }
  return removed;
}

}  // namespace quorvan::core
