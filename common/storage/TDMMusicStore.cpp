/*
 * Maintains the song library in the music database. It loads and removes songs in bulk from lines
 * of '|'-separated fields, counts clicks, answers singer and song searches with JSON, and keeps a
 * queue of songs awaiting audit. The bulk methods and the full read check m_shuttingDown between
 * items so they can stop early, and AddMusicList and GetAllMusic pause every so often. Search
 * replies have the form {"status":1,"data":...}, and song paths are turned into URLs under the
 * caller's prefix.
 */
#include "common/storage/TDMMusicStore.h"

#include "common/UPublic.h"
#include "common/storage/TDbTransaction.h"
#include "common/storage/TDbValue.h"
#include "common/storage/TSqliteConnection.h"
#include "platform/Clock.h"
#include "platform/Json.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace quorvan::storage {

namespace {

// The scan's long transaction pauses now and then so that it does not take the whole processor.
constexpr int kUpdatesPerPause = 500;
// Sleeps 30 ms after every 500th updated row (inserted rows do not count), with the lock still
// held. 1000 updates give two pauses.
constexpr auto kUpdatePause = std::chrono::milliseconds(30);
constexpr std::size_t kRowsPerPause = 2000;
// Used in GetAllMusic after row 2000, row 4000 and so on, when no lock is held.
constexpr auto kRowPause = std::chrono::milliseconds(50);

// The fields are singer, singer initials, name, name initials and path, in the order addOne takes
// them.
constexpr std::size_t kAddLineFields = 5;
// The fields are singer and name.
constexpr std::size_t kDeleteLineFields = 2;

bool isBlank(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Control characters and space count as blanks. NUL does not, because SplitLine stops at the
  // first one. Bytes above 127 do not either, so GBK text stays inside its field.
  return byte >= 1 && byte <= ' ';
}

std::string statusReply(const std::string& dataJson) {
  // The data text is inserted raw, so it must already be JSON.
  return platform::JsonObjectWriter().add("status", 1).addRaw("data", dataJson).str();
}

std::vector<SqlValue> textValues(const std::vector<std::string>& texts) {
  return std::vector<SqlValue>(texts.begin(), texts.end());
}

}  // namespace

TDMMusicStore::TDMMusicStore(TSqliteConnection& music, const platform::Clock& clock) : m_music(music), m_clock(clock) {}

std::vector<std::string> TDMMusicStore::SplitLine(const std::string& line) {
  std::vector<std::string> fields;
  // Everything from the first NUL byte on is ignored.
  const std::size_t n = line.find('\0') == std::string::npos ? line.size() : line.find('\0');
  std::size_t p = 0;
  while (p < n && isBlank(line[p])) ++p;
  while (p < n) {
    std::string field;
    // In a quoted field, a doubled quote stands for one quote, and a missing closing quote makes
    // the field run to the end of the line.
    if (line[p] == '"') {
      ++p;
      while (p < n) {
        if (line[p] == '"') {
          if (p + 1 < n && line[p + 1] == '"') {
            field += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        field += line[p++];
      }
    } else {
      const std::size_t start = p;
      while (p < n && static_cast<unsigned char>(line[p]) > ' ' && line[p] != '|') ++p;
      field = line.substr(start, p - start);
    }
    fields.push_back(std::move(field));
    while (p < n && isBlank(line[p])) ++p;
    if (p < n && line[p] == '|') {
      // A '|' at the very end adds an empty last field. Two '|' in a row give an empty field
      // between them, because the unquoted branch stops at once. Example: ` a | "b""c" ||x|` gives
      // a, b"c, an empty field, x and an empty field, which is five fields.
      if (p + 1 == n) fields.emplace_back();
      do {
        ++p;
      } while (p < n && isBlank(line[p]));
    }
  }
  return fields;
}

TDMMusicStore::AddResult TDMMusicStore::addOne(const std::string& singer, const std::string& singerInitials,
                                               const std::string& name, const std::string& nameInitials,
                                               const std::string& path, std::int32_t flag) {
  auto guard = m_music.Lock();
  std::vector<SqlRow> rows;
  // Singer and name identify a song; the lock covers both the lookup and the write.
  if (!m_music.Query("select Music_Singer_F,Music_Name_F,Music_Path from Tb_Music where Music_Singer=? and Music_Name=?",
                     {singer, name}, rows))
    return AddResult::Failed;
  if (rows.empty()) {
    const bool ok = m_music.Exec(
        "insert into  Tb_Music (Music_Singer,Music_Singer_F,Music_Name,Music_Name_F,Music_Path,Music_CallCount,"
        "Music_Flag) values(?,?,?,?,?,0,?)",
        {singer, singerInitials, name, nameInitials, path, std::int64_t{flag}});
    return ok ? AddResult::Inserted : AddResult::Failed;
  }
  const SqlRow& row = rows.front();
  // The flag is not compared, so a line that differs only in its flag leaves the row unchanged.
  if (row[0] == singerInitials && row[1] == nameInitials && row[2] == path) return AddResult::Unchanged;
  const bool ok = m_music.Exec(
      "update Tb_Music set Music_Singer_F=?,Music_Name_F=?,Music_Path=?,Music_Flag=? where Music_Singer=? and "
      "Music_Name=?",
      {singerInitials, nameInitials, path, std::int64_t{flag}, singer, name});
  return ok ? AddResult::Updated : AddResult::Failed;
}

bool TDMMusicStore::AddMusic(const std::string& singer, const std::string& singerInitials, const std::string& name,
                             const std::string& nameInitials, const std::string& path, std::int32_t flag) {
  // Unchanged counts as success.
  return addOne(singer, singerInitials, name, nameInitials, path, flag) != AddResult::Failed;
}

bool TDMMusicStore::AddMusicList(const std::vector<TMusicAddLine>& lines) {
  auto guard = m_music.Lock();
  TDbTransaction transaction(m_music);
  if (!transaction.Begun()) return false;
  int updates = 0;
  for (const TMusicAddLine& entry : lines) {
    if (m_shuttingDown) break;
    const std::vector<std::string> f = SplitLine(entry.line);
    // Lines with a different number of fields are skipped silently. A shutdown stops the loop, but
    // the lines already done are still committed.
    if (f.size() != kAddLineFields) continue;
    // A failed line is skipped; SQLite undoes only that statement and the transaction goes on.
    if (addOne(f[0], f[1], f[2], f[3], f[4], entry.flag) == AddResult::Updated && ++updates % kUpdatesPerPause == 0)
      std::this_thread::sleep_for(kUpdatePause);
  }
  return transaction.Commit();
}

bool TDMMusicStore::DeleteMusicList(const std::vector<std::string>& lines) {
  auto guard = m_music.Lock();
  TDbTransaction transaction(m_music);
  if (!transaction.Begun()) return false;
  for (const std::string& line : lines) {
    if (m_shuttingDown) break;
    const std::vector<std::string> f = SplitLine(line);
    if (f.size() != kDeleteLineFields) continue;
    // Unlike adding, a single failed delete ends the call with false before the commit.
    if (!m_music.Exec("delete from Tb_Music where Music_Singer=? and Music_Name=?", {f[0], f[1]})) return false;
  }
  return transaction.Commit();
}

bool TDMMusicStore::GetAllMusic(std::vector<TMusicFileRecord>& records) {
  records.clear();
  std::vector<SqlRow> rows;
  if (!m_music.Query("select Music_Singer,Music_Name,Music_Path from Tb_Music", {}, rows)) return false;
  // The lock is released: the copy below may take a while on a large library.
  records.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A shutdown returns true with the records read so far.
    if (m_shuttingDown) break;
    records.push_back({rows[i][0], rows[i][1], rows[i][2]});
    if ((i + 1) % kRowsPerPause == 0) std::this_thread::sleep_for(kRowPause);
  }
  return true;
}

bool TDMMusicStore::AddMusicClick(const std::string& singer, const std::string& name) {
  // When no row matches, nothing is counted and it is not an error.
  return m_music.Exec("Update Tb_Music set Music_CallCount = Music_CallCount +1 where Music_Singer = ? and Music_Name = ?",
                      {singer, name});
}

bool TDMMusicStore::singerSearch(const char* sql, const std::vector<std::string>& textBinds, std::string& reply) {
  // These two hold the lock until the reply is built.
  auto guard = m_music.Lock();
  std::vector<SqlRow> rows;
  if (!m_music.Query(sql, textValues(textBinds), rows)) return false;
  platform::JsonArrayWriter data;
  for (const SqlRow& row : rows)
    data.addRaw(platform::JsonObjectWriter().add("music_singer", row[0]).add("music_singer_f", row[1]).str());
  reply = statusReply(data.str());
  return true;
}

bool TDMMusicStore::GetMusicSingers(const std::string& text, std::string& reply) {
  // The text may match anywhere in the singer's name but only at the start of the initials: ab
  // binds %ab% and ab%.
  return singerSearch(
      "select Music_Singer,Music_Singer_F from Tb_Music where Music_Singer like ? or Music_Singer_F like ? Group By "
      "Music_Singer,Music_Singer_F order by Music_Singer_F",
      {"%" + text + "%", text + "%"}, reply);
}

bool TDMMusicStore::GetMusicSingersByInitials(const std::string& initials, std::string& reply) {
  return singerSearch(
      "select Music_Singer,Music_Singer_F from Tb_Music where Music_Singer_F like ? Group By "
      "Music_Singer,Music_Singer_F order by Music_Singer_F",
      {initials + "%"}, reply);
}

bool TDMMusicStore::songSearch(const char* sql, const std::vector<std::string>& textBinds, std::int64_t limit,
                               const std::string& urlPrefix, std::string& reply) {
  std::vector<SqlValue> binds = textValues(textBinds);
  // A positive limit becomes the last bind, so the statement's last ? must be its LIMIT. A limit
  // of 0 means the statement sets its own.
  if (limit > 0) binds.emplace_back(limit);
  std::vector<SqlRow> rows;
  if (!m_music.Query(sql, binds, rows)) return false;
  // The reply is built after the lock is released (Query holds it for the statement only).
  const auto tick = static_cast<std::uint32_t>(m_clock.tickMs());
  platform::JsonArrayWriter data;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SqlRow& row = rows[i];
    std::int32_t callCount = 0;
    if (!TDbValue::ToInt32(row[2], callCount)) return false;
    char number[32];
    // The id is the 32-bit tick followed by the 1-based row number in at least four digits: tick
    // 123456 and the third row give 1234560003.
    std::snprintf(number, sizeof number, "%04zu", i + 1);
    data.addRaw(platform::JsonObjectWriter()
                    .add("id", std::to_string(tick) + number)
                    .add("music_singer", row[0])
                    .add("music_name", row[1])
                    .add("music_callcount", callCount)
                    .add("music_path", urlPrefix + common::UrlPathText(row[3]))
                    .str());
  }
  reply = statusReply(data.str());
  return true;
}

bool TDMMusicStore::GetTopMusic(const std::string& urlPrefix, std::string& reply) {
  return songSearch(
      "select Music_Singer,Music_Name,Music_CallCount,Music_Path from Tb_Music  order by Music_CallCount desc limit 50",
      {}, 0, urlPrefix, reply);
}

bool TDMMusicStore::GetMusicByName(const std::string& text, const std::string& urlPrefix, std::int32_t limit,
                                   std::string& reply) {
  // A limit of 0 or less becomes 1.
  return songSearch(
      "select Music_Singer,Music_Name,Music_CallCount,Music_Path from Tb_Music  where Music_Name like ? or "
      "Music_Name_F like ? order by Music_CallCount desc limit ?",
      {"%" + text + "%", text + "%"}, limit > 0 ? limit : 1, urlPrefix, reply);
}

bool TDMMusicStore::GetMusicByNameQuick(const std::string& text, const std::string& urlPrefix, std::int32_t limit,
                                        std::string& reply) {
  return GetMusicByName(text, urlPrefix, limit, reply);
}

bool TDMMusicStore::GetMusicBySinger(const std::string& singer, const std::string& urlPrefix, std::string& reply) {
  return songSearch(
      "select Music_Singer,Music_Name,Music_CallCount,Music_Path from Tb_Music  where Music_Singer = ? order by "
      "Music_Name_F limit 100",
      {singer}, 0, urlPrefix, reply);
}

bool TDMMusicStore::GetRandomMusic(const std::string& urlPrefix, std::string& reply) {
  std::vector<SqlRow> rows;
  // An empty library gives false. The reply holds one object under data, with keys that differ
  // from those of the list replies.
  if (!m_music.Query(
          "select Music_Singer,Music_Name,Music_CallCount,Music_Path from Tb_Music  order by random() LIMIT 1", {},
          rows) ||
      rows.empty())
    return false;
  const SqlRow& row = rows.front();
  std::int32_t count = 0;
  if (!TDbValue::ToInt32(row[2], count)) return false;
  reply = platform::JsonObjectWriter()
              .add("status", 1)
              .addRaw("data", platform::JsonObjectWriter()
                                  .add("singer", row[0])
                                  .add("name", row[1])
                                  .add("count", count)
                                  .add("url", urlPrefix + common::UrlPathText(row[3]))
                                  .str())
              .str();
  return true;
}

std::int32_t TDMMusicStore::AddAuditMusic(const std::string& singer, const std::string& name, std::int32_t uploadTime) {
  // The lock keeps the check and the insert together.
  auto guard = m_music.Lock();
  std::vector<SqlRow> rows;
  if (!m_music.Query("select Music_Singer,Music_Name from Tb_Music where Music_Singer = ? and Music_Name = ? UNION  "
                     "select Music_Singer,Music_Name from Tb_AuditMusic where Music_Singer = ? and Music_Name = ?",
                     {singer, name, singer, name}, rows))
    return 0;
  // Returns 2 when the song is already in the library or already awaiting audit.
  if (!rows.empty()) return 2;
  return m_music.Exec("insert into Tb_AuditMusic (Music_Singer,Music_Name,Music_Time) values(?,?,?)",
                      {singer, name, std::int64_t{uploadTime}})
             ? 1
             : 0;
}

bool TDMMusicStore::IsAuditMusic(const std::string& singer, const std::string& name) {
  auto guard = m_music.Lock();
  std::vector<SqlRow> rows;
  // A failed query and a missing song both give false.
  return m_music.Query("select Music_Singer from Tb_AuditMusic where Music_Singer = ? and Music_Name = ?",
                       {singer, name}, rows) &&
         !rows.empty();
}

bool TDMMusicStore::DeleteAuditMusic(const std::string& singer, const std::string& name) {
  return m_music.Exec("delete from Tb_AuditMusic where Music_Singer = ? and Music_Name = ?", {singer, name});
}

bool TDMMusicStore::GetAuditMusicList(std::vector<std::string>& list, std::int32_t limit) {
  std::string sql = "select Music_Singer,Music_Name,Music_Time from Tb_AuditMusic order by Music_Time";
  std::vector<SqlValue> binds;
  // Without a positive limit, every queued song is listed, oldest first.
  if (limit > 0) {
    sql += " limit ?";
    binds.emplace_back(std::int64_t{limit});
  }
  std::vector<SqlRow> rows;
  if (!m_music.Query(sql, binds, rows)) return false;
  std::vector<std::string> entries;
  entries.reserve(rows.size());
  for (const SqlRow& row : rows) {
    std::int64_t time = 0;
    if (!TDbValue::ToInt64(row[2], time)) return false;
    entries.push_back(platform::JsonObjectWriter().add("s", row[0]).add("m", row[1]).add("t", time).str());
  }
  // Appended only after every row has converted, so a failure leaves list as it was.
  list.insert(list.end(), entries.begin(), entries.end());
  return true;
}

}  // namespace quorvan::storage
