#pragma once

#include "common/protocol/TSongRowRec.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

// One queued song request.
struct TCallMusicRow {
  std::string id;        // "CMT" + unique identifier
  std::string name;      // song title
  std::string singer;
  std::string ip;        // requesting seat's address; "0.0.0.0" for system rows
  std::string pcname;    // requesting seat; kRandomMusic or kSystemRequest for system rows
  std::string topcname;  // seat the song is dedicated to, empty when none
  std::string url;       // what the voice program plays
  std::int32_t time = 0;        // song length in seconds
  std::int32_t status = -1;     // kStatusNew, kStatusShown or kStatusPlaying
  std::int32_t createTime = 0;  // local Unix seconds of the request
};

// The song-request queue: rows in queue order, the changed mark, the list JSON with its
// changed flag and the automatic-music switch. Rows move from new (-1) to shown to the
// consoles (0) to playing (1) and leave when the voice program reports them done or idle.
//
// Threads: HTTP request threads add rows, the main thread's timers and channel handlers read and
// change them; every method takes exactly one of the locks below and calls nothing out while
// holding it. Lifetime: owned by the main window for the life of the service.
class TCallMusicCSList {
 public:
  static constexpr const char* kRandomMusic = "随机音乐";
  static constexpr const char* kSystemRequest = "系统点播";
  static constexpr std::int32_t kStatusNew = -1;
  static constexpr std::int32_t kStatusShown = 0;
  static constexpr std::int32_t kStatusPlaying = 1;
  static constexpr std::size_t kMaxRows = 20;
  static constexpr std::size_t kMaxRowsForSystem = 15;
  static constexpr const char* kQueueFileName = "TtsMusicSaveList.tsl";

  // A random or console song.
  static bool IsSystemRow(const std::string& pcname);

  // Adds a row by the queue's rules: 0 with position (rows before the new one), -7 queue full,
  // the limit itself when the seat already has that many rows (limitPerSeat > 0), -5 / -6 the
  // same song already queued by this / another seat.
  std::int32_t AddRow(const TCallMusicRow& row, std::int32_t limitPerSeat, std::int32_t& position);
  // A song from the console side: requester "系统点播" at "0.0.0.0", no dedication, no limit per
  // seat. 0 added, else AddRow's refusals.
  std::int32_t AddSystemMusic(TCallMusicRow row);
  bool SetMusicStatus(const std::string& id, std::int32_t status);
  bool DeleteMusic(const std::string& id);
  // The first new row as a console row (its previous-id field names the row before it).
  bool GetNewMusicNotice(common::TSongRowRec& row) const;
  // The first row shown to the consoles and waiting to play.
  bool GetNextMusic(TCallMusicRow& row) const;
  bool GetPlayingMusicId(std::string& id) const;
  // 0x20330 (the switch and 1), then one 0x20305 packet per row in queue order, rowsPerText
  // packets joined to one text.
  bool GetMusicListRecords(std::vector<std::string>& list, int rowsPerText) const;
  std::vector<TCallMusicRow> Rows() const;

  void SetAutoMusic(bool value);
  bool GetAutoMusic() const;

  // The music-folder scan state: 0 idle, 1 requested or running. StartLibraryScan moves it from
  // 0 to 1 (false when a scan is already on); the scan sets it back with EndLibraryScan.
  bool StartLibraryScan();
  void EndLibraryScan();
  std::int32_t GetScanState() const;

  // How the last random song ended, told by the voice link and taken by random play, which
  // pauses after songs that could not be played. Only the last end is kept: random play adds a
  // song only to an empty queue, so one is out at a time.
  enum class RandomEnd { None, Heard, NotHeard };
  void NoteRandomEnd(bool heard);
  // The end noted since the last call (None when there was none).
  RandomEnd TakeRandomEnd();

  // The list JSON served to the seats ("[]" until the first save).
  std::string GetMusicListJson() const;
  // Takes the list-changed flag (true once after a save that changed the list).
  bool TakeListChanged();

  // Appends the rows of a queue file (a JSON array in GBK); false when the file is missing or
  // unreadable, which adds nothing.
  bool LoadFile(const std::filesystem::path& file);
  // When the rows changed since the last save: refreshes the list JSON, sets the list-changed
  // flag and replaces the file whole. False only when a needed write failed (the old file stays).
  bool SaveIfChanged(const std::filesystem::path& file);

  // The start-up tidy of the unaudited-songs folder (auditFolder): each audit entry whose file is
  // gone leaves the list, and each upload ("<singer>-<song>.mp3") without its entry is removed,
  // told to log; with no entry at all every file of the folder is deleted (sub-folders stay). A
  // failed read of the list deletes nothing. Returns the number of entries and files removed.
  static int CleanAuditFolder(const std::filesystem::path& auditFolder, storage::TDMOperate& storage,
                              const std::function<void(const std::string&)>& log = {});

 private:
  static common::TSongRowRec toSongRow(const TCallMusicRow& row, const std::string& previousId);
  static std::string rowsToJson(const std::vector<TCallMusicRow>& rows);

  mutable std::mutex m_rowsLock;  // guards m_rows and m_changed; any thread
  std::vector<TCallMusicRow> m_rows;
  bool m_changed = false;

  mutable std::mutex m_jsonLock;  // guards m_listJson and m_listChanged; saver writes, seats read
  std::string m_listJson = "[]";
  bool m_listChanged = false;

  mutable std::mutex m_scanLock;  // guards m_scanState; the scan command sets, the scan clears
  std::int32_t m_scanState = 0;

  mutable std::mutex m_autoLock;  // guards m_autoMusic; console handler writes, packet builders read
  bool m_autoMusic = false;

  std::mutex m_randomEndLock;  // guards m_randomEnd; the voice link writes, random play takes
  RandomEnd m_randomEnd = RandomEnd::None;
};

}  // namespace quorvan::core
