#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::platform {
class Clock;
}

namespace quorvan::storage {

class TSqliteConnection;

// One line of the library scan's add list: "singer"|"singer initials"|"name"|"name initials"|"path"
// with the song's flag beside it.
struct TMusicAddLine {
  std::string line;
  std::int32_t flag = 0;
};

// One song of the library as the scan compares it with the music folder.
struct TMusicFileRecord {
  std::string singer;
  std::string name;
  std::string path;
};

// The local song library (Tb_Music) and the queue of uploaded songs awaiting audit
// (Tb_AuditMusic) in Music.db. Every column of Music.db is UTF-8, as are all arguments and
// replies. Any thread may call; each operation holds the music connection's lock for its
// database work and never touches Cashier.db. Lives inside TDMOperate.
class TDMMusicStore {
 public:
  TDMMusicStore(TSqliteConnection& music, const platform::Clock& clock);

  // Set when the program shuts down: the long list operations stop early.
  void SetShuttingDown(bool shuttingDown) { m_shuttingDown = shuttingDown; }

  // Inserts a new song, or updates the initials, path and flag of a known one whose initials
  // or path changed; a known song with the same initials and path is left alone.
  bool AddMusic(const std::string& singer, const std::string& singerInitials, const std::string& name,
                const std::string& nameInitials, const std::string& path, std::int32_t flag);
  // One transaction; a line that is not five fields, or whose statements fail, is skipped.
  bool AddMusicList(const std::vector<TMusicAddLine>& lines);
  // One transaction over lines of two fields ("singer"|"name"); any failure rolls it all back.
  bool DeleteMusicList(const std::vector<std::string>& lines);
  bool GetAllMusic(std::vector<TMusicFileRecord>& records);
  bool AddMusicClick(const std::string& singer, const std::string& name);

  // Searches: reply {"status":1,"data":[...]}; "%" and "_" in a search text are patterns.
  bool GetMusicSingers(const std::string& text, std::string& reply);
  bool GetMusicSingersByInitials(const std::string& initials, std::string& reply);
  bool GetTopMusic(const std::string& urlPrefix, std::string& reply);
  bool GetMusicByName(const std::string& text, const std::string& urlPrefix, std::int32_t limit, std::string& reply);
  // The same reply as GetMusicByName; inside the program every reply is UTF-8 already.
  bool GetMusicByNameQuick(const std::string& text, const std::string& urlPrefix, std::int32_t limit,
                           std::string& reply);
  bool GetMusicBySinger(const std::string& singer, const std::string& urlPrefix, std::string& reply);
  // False with the reply unchanged when the library is empty.
  bool GetRandomMusic(const std::string& urlPrefix, std::string& reply);

  // 2: already in the library or queued; 1: queued; 0: failure.
  std::int32_t AddAuditMusic(const std::string& singer, const std::string& name, std::int32_t uploadTime);
  bool DeleteAuditMusic(const std::string& singer, const std::string& name);
  // True when the song waits in the audit table (not when it is in the library or on failure).
  bool IsAuditMusic(const std::string& singer, const std::string& name);
  // Appends {"s":"singer","m":"name","t":time} per queued song, oldest first; all when limit <= 0.
  bool GetAuditMusicList(std::vector<std::string>& list, std::int32_t limit);

  // Splits a library line as the scan writes it: "|" separates, a double-quoted field is taken
  // whole (a doubled quote inside stands for one), and outside quotes blanks separate too.
  static std::vector<std::string> SplitLine(const std::string& line);

 private:
  enum class AddResult { Failed, Inserted, Unchanged, Updated };
  AddResult addOne(const std::string& singer, const std::string& singerInitials, const std::string& name,
                   const std::string& nameInitials, const std::string& path, std::int32_t flag);
  bool songSearch(const char* sql, const std::vector<std::string>& textBinds, std::int64_t limit,
                  const std::string& urlPrefix, std::string& reply);
  bool singerSearch(const char* sql, const std::vector<std::string>& textBinds, std::string& reply);

  TSqliteConnection& m_music;
  const platform::Clock& m_clock;
  std::atomic<bool> m_shuttingDown{false};
};

}  // namespace quorvan::storage
