#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/TStringQueue.h"

namespace quorvan::common {

// The largest file each kind of download takes: a goods or film picture, an activity picture
// (banners, animated), a voice or background-music wave file (minutes of CD-quality sound).
inline constexpr std::int64_t kPictureMaxBytes = 8LL * 1024 * 1024;
inline constexpr std::int64_t kActivityPictureMaxBytes = 16LL * 1024 * 1024;
inline constexpr std::int64_t kVoiceFileMaxBytes = 64LL * 1024 * 1024;

// A folder whose files get a bound of their own ("Data\activeImages"; "\" and "/" alike).
struct TDownLoadFolderBound {
  std::string subDir;
  std::int64_t maxBytes = 0;
};

// How a program runs its download queue. Core() and Voice() give the two programs' settings;
// a test may change single fields (the tick, say).
struct TDownLoadOptions {
  int tickMs = 100;               // one entry per tick
  bool acceptCookies = true;      // one cookie store for the whole run
  bool urlAsUtf8 = true;          // false: the URL's text goes out as GBK bytes, percent-encoded
  bool createAllLevels = true;    // false: only the last level of the folder is created
  int maxAttempts = 1;            // a failed entry is queued again until it has had this many
  long readTimeoutMs = 5000;
  // A file larger than this is refused, logged and not written (the body goes to a file beside
  // the target as it arrives, so memory does not grow with it); folderBounds name exceptions.
  std::int64_t maxBytes = kPictureMaxBytes;
  std::vector<TDownLoadFolderBound> folderBounds;
  // Called on a failed attempt (level 1, "下载失败：" + address, "TDownLoadThread.Execute")
  // when logFailures is set; may be empty.
  bool logFailures = false;
  std::function<void(int level, std::string_view source, std::string_view text)> log;

  static TDownLoadOptions Core();
  // downLoadIsUtf8: the voice program's DownLoadIsUtf8 setting.
  static TDownLoadOptions Voice(bool downLoadIsUtf8);
};

// Fetches files from web addresses into folders under the program folder, one file at a time,
// on its own worker thread. A file whose local copy already has the size the server reports is
// not fetched again; a local file of size 0 is never replaced; a server that reports no size
// gets no GET; a file past the options' bound is refused with a log line. Only plain file names
// are written (no "\", "..", control characters); a name that is not one is dropped with a log
// line, whatever the URL says. Two queues of one program never fetch the same file at once: the
// later one puts its entry back at the end of its queue and, at its turn, finds the file current.
//
// Threads: AddDownLoad from any thread; only the worker thread talks HTTP and writes files.
// Lifetime: the worker starts in the constructor; Stop() (or the program's stop signal) asks it
// to end and cuts the current download short at once, logging it; the destructor waits for the
// worker.
class TDownLoadObject {
 public:
  explicit TDownLoadObject(std::filesystem::path programFolder, TDownLoadOptions options = TDownLoadOptions::Core());
  ~TDownLoadObject();
  TDownLoadObject(const TDownLoadObject&) = delete;
  TDownLoadObject& operator=(const TDownLoadObject&) = delete;

  // Queues url to be stored under programFolder/subDir ("\" in subDir means "/").
  void AddDownLoad(std::string_view subDir, std::string_view url);
  void Stop();

  // Entries still queued (for tests and diagnostics).
  std::size_t Pending() const { return m_queue.Count(); }
  // Entries the worker has finished with (fetched, skipped or dropped).
  std::uint64_t Handled() const { return m_handled.load(); }

  // The address as requested: in the path every byte >= 0x80 and each of " #%*+<>" becomes
  // "%XX"; the query (after "?") is form-encoded (letters and digits kept, blank as "+").
  static std::string EncodeUrl(std::string_view url);

 private:
  void run();
  enum class Outcome { Done, Failed, Deferred };  // Deferred: another queue fetches the same file
  // Handles one entry; Failed when the attempt failed (and may be retried).
  Outcome handle(const std::string& subDir, const std::string& url, void* curl);
  // Fetches one checked entry into programFolder/relative/fileName; false when the attempt failed.
  bool fetch(const std::filesystem::path& relative, const std::string& subDir, const std::string& fileName,
             const std::string& url, void* curl);
  void failed(const std::string& subDir, const std::string& url, const std::string& address, std::int64_t attempts);
  void log(int level, std::string_view text) const;
  std::int64_t boundFor(std::string_view subDir) const;

  const std::filesystem::path m_programFolder;
  const TDownLoadOptions m_options;
  TStringQueue m_queue;  // "subDir=url", slot = attempts made so far
  std::atomic<std::uint64_t> m_handled{0};

  std::mutex m_stopLock;  // guards m_stop for m_wake
  std::condition_variable m_wake;
  bool m_stop = false;
  std::atomic<bool> m_stopping{false};  // m_stop for the transfer's progress callback
  std::thread m_worker;
};

}  // namespace quorvan::common
