#pragma once

#include "coreservice/Required.h"
#include "coreservice/activities/TCallMusicCSList.h"
#include "coreservice/web/TTickThread.h"

#include <QDateTime>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::platform {
class Clock;
}
namespace quorvan::storage {
class TDMOperate;
struct TMusicAddLine;
}  // namespace quorvan::storage
namespace quorvan::webapi {
class THttpObject;
}

namespace quorvan::core {

class TConfigCSList;

// What the song queue's two workers reach outside themselves; set by the owner before Start.
struct TCallMusicLinks {
  Required<TCallMusicCSList*> songs;
  Required<TConfigCSList*> config;
  Required<storage::TDMOperate*> storage;
  Required<webapi::THttpObject*> web;
  Required<const platform::Clock*> clock;
  std::filesystem::path musicDir;
  std::string musicUrlPrefix;              // "http://<core>:<port>/client/music/"
  Required<std::function<bool()>> voiceLinked;
  int randomWaitSeconds = 60;              // an empty queue's pause before the first random song
  Required<std::function<void(int level, std::string_view source, std::string_view text)>> log;

  void Log(int level, std::string_view source, std::string_view text) const {
    if (log) log(level, source, text);
  }
};

// Fills the silence: when the song queue has been empty for a while and automatic music is on,
// queues a random song from the local library, or from the web service when the library is empty.
// A random song that could not be played is followed by a pause: the wait before the first random
// song, doubled for each further one that fails, up to kMaxFailedPauseSeconds; one that is heard
// ends it. Without it, an unplayable song made a request, an error and a list change for every
// seat every two seconds.
// Threads: Tick on this object's own thread; the queue is changed only through its locked add.
class TRandomPlayThread {
 public:
  static constexpr int kTickMs = 2000;
  static constexpr int kMaxFailedPauseSeconds = 15 * 60;

  explicit TRandomPlayThread(TCallMusicLinks links);
  ~TRandomPlayThread();
  void Start();
  void Stop();
  // One pass; true when a random song was queued.
  bool Tick();

  // A random song from a web reply ({"status":1,"data":{"name","singer","url"}}, name and singer
  // percent-encoded UTF-8). False with the reason when the reply carries no usable song; a URL
  // that is not http(s) or steps out of its folder ("..") is refused.
  static bool ReadWebSong(const std::string& body, TCallMusicRow& row, std::string& why);
  // A song from the library's random row ({"status":1,"data":{"singer","name","url"}}).
  static bool ReadLibrarySong(const std::string& body, TCallMusicRow& row);

 private:
  bool chooseSong(TCallMusicRow& row);
  // Takes how the last random song ended; false while the pause after failed ones lasts.
  bool pauseOver(std::uint64_t nowMs);

  TCallMusicLinks m_links;
  TTickThread m_loop;
  // Worker thread only.
  QDateTime m_lastSeen;  // local time the queue last held rows (start counts)
  bool m_waited = false;
  int m_failedTries = 0;          // random songs not heard since the last one heard
  std::uint64_t m_pauseEndMs = 0;  // the clock's tick when the pause after them ends
};

// Keeps the song library in step with the music folder: once a day after 08:00 and whenever the
// scan is requested (startcheckmusic), every MP3 file becomes a library row with the pinyin
// initials of singer and title, and rows whose file is gone are removed.
// Threads: Tick on this object's own thread; RunScan may be called directly by tests.
class TGetLocalMusicThread {
 public:
  static constexpr int kTickMs = 2000;
  static constexpr int kBatch = 2000;      // lines stored, rows deleted, entries between pauses
  static constexpr int kPauseMs = 50;

  struct Result {
    bool folderFound = false;
    int files = 0;      // every file seen, MP3 or not
    int songs = 0;      // library lines handed to the storage
    int removed = 0;    // library rows listed for deletion
  };

  explicit TGetLocalMusicThread(TCallMusicLinks links);
  ~TGetLocalMusicThread();
  void Start();
  void Stop();
  // One pass of the scan state: requests the daily scan, or runs a requested one.
  void Tick();
  // The walk and the clean-up with this scan number; a missing music folder removes nothing.
  Result RunScan(std::int32_t scanNumber);

  // "mmddhhmmss" of the local time, read as an integer.
  static std::int32_t ScanNumber(const QDateTime& local);
  // The library line of one file: its name as text, its path below the music folder as the
  // bytes on disk, the folder's name standing in as the singer when the file name has no "-".
  static storage::TMusicAddLine LineOf(const std::string& folderName, const std::string& fileName,
                                       const std::string& path, std::int32_t scanNumber);
  static bool IsMp3(const std::string& fileName);

 private:
  // folderName: the folder's name as text; relPath: its path as the bytes on disk, "" or
  // ending in "/".
  void walk(const std::filesystem::path& folder, const std::string& folderName, const std::string& relPath,
            std::int32_t scanNumber, Result& result, std::vector<storage::TMusicAddLine>& pending);
  void store(std::vector<storage::TMusicAddLine>& pending);
  void cleanUp(Result& result);
  bool pause();

  TCallMusicLinks m_links;
  TTickThread m_loop;
  // Worker thread only.
  QDateTime m_lastScan;
};

// The song queue's workers as one unit: random play and the library scan.
// Lifetime: owned by the main window; Stop() before the queue, storage or web client go.
class TCallMusicObject {
 public:
  explicit TCallMusicObject(TCallMusicLinks links) : m_random(links), m_scan(links) {}
  void Start() {
    m_random.Start();
    m_scan.Start();
  }
  void Stop() {
    m_random.Stop();
    m_scan.Stop();
  }
  TRandomPlayThread& random() { return m_random; }
  TGetLocalMusicThread& scan() { return m_scan; }

 private:
  TRandomPlayThread m_random;
  TGetLocalMusicThread m_scan;
};

}  // namespace quorvan::core
