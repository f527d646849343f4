#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/TRateLimit.h"
#include "common/TStringQueue.h"

namespace quorvan::common {

// The largest file each kind of download takes: a goods or film picture, an activity picture
// (banners, animated), a voice or background-music wave file (minutes of CD-quality sound).
inline constexpr std::int64_t kPictureMaxBytes = 8LL * 1024 * 1024;
inline constexpr std::int64_t kActivityPictureMaxBytes = 16LL * 1024 * 1024;
inline constexpr std::int64_t kVoiceFileMaxBytes = 64LL * 1024 * 1024;

// Entries the voice program's queue holds. At each connect the core sends 139 + 2 per theme
// (a voice set of 137, two lead sounds, two files per broadcast or timed theme), a change of
// voice adds a set, and a set is sent again when its address changes: 8192 holds seven such
// lists of 500 themes each, or 59 whole voice sets, in about 2 MB. The core sends its whole list
// again at its next connect, so an entry dropped here comes back.
inline constexpr std::size_t kVoiceQueueMax = 8192;
// The core's picture queues, fed from the web service's goods, film and activity lists (a reply
// of at most 4 MiB): a generous cafe's lists are a few thousand pictures.
inline constexpr std::size_t kPictureQueueMax = 20000;
// Servers with entries waiting: the files of one program come from a handful of them; each that
// does not answer costs a time-out before its entries are set aside. A flood of addresses holds a
// later list up 64 x 5 s while it fills this table, and 5 s more for each entry of a further new
// server that waits for room ahead of the list: at worst (64 + maxQueued - 1) x 5 s, about 11 hours
// in the voice program ((64 + 8191) x 5 s) and 28 hours in the core ((64 + 19999) x 5 s).
inline constexpr std::size_t kQueueServersMax = 64;
// How long the entries of a server that did not answer wait before the oldest of them tries it.
inline constexpr int kSilentServerHoldMs = 30000;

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
  int maxAttempts = 1;            // tries of an entry whose server answers with an error
  long readTimeoutMs = 5000;
  // Entries held at once (queued, set aside or under way) and the servers they name. Past
  // either bound an entry waits for room (at most maxQueued of them, in order; past that it is
  // dropped with a counted line): an entry finishing makes room, and so does an entry set aside
  // because its server did not answer, which gives way to the waiting one (the newest of the
  // server with the most set aside; for a new server, a silent server with only set-aside
  // entries gives way wholly). Retries never count against the bounds.
  std::size_t maxQueued = kPictureQueueMax;
  std::size_t maxServers = kQueueServersMax;
  // A server that did not answer (no connection, or no reply or no body byte within the
  // time-out): its entries are set aside for this long, with one line per hold, and then, when
  // no other entry waits, the oldest of them tries it again; an answer sends the rest back to
  // the queue. An entry that got no answer goes back to the front of the set-aside ones until it
  // has had maxUnanswered such tries, then it ends: with N entries a server that never answers
  // has ended them all after N x maxUnanswered x (hold + time-out).
  int silentHoldMs = kSilentServerHoldMs;
  int maxUnanswered = 2;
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
// on its own worker thread. The queue is bounded (see TDownLoadOptions); an entry with the same
// folder and address as one already held is not queued again. When a server does not answer,
// its entries are set aside rather than each waiting out its own time-out, and each is tried after
// the hold (see TDownLoadOptions): no entry is dropped without a try of its own unless the bound
// makes it give way. A file whose local copy already has the size the server reports is not
// fetched again; a local file of size 0 is never replaced; a server that reports no size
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

  // Queues url to be stored under programFolder/subDir ("\" in subDir means "/"). Dropped when
  // the same entry is already held, or when the queue is full and as many wait for room.
  void AddDownLoad(std::string_view subDir, std::string_view url);
  void Stop();

  // Entries held: queued, set aside, under way or waiting for room (for tests and diagnostics).
  std::size_t Pending() const;
  // Entries the worker has finished with (fetched, skipped or dropped).
  std::uint64_t Handled() const { return m_handled.load(); }

  // The address as requested: in the path every byte >= 0x80 and each of " #%*+<>" becomes
  // "%XX"; the query (after "?") is form-encoded (letters and digits kept, blank as "+").
  static std::string EncodeUrl(std::string_view url);

 private:
  void run();
  // Deferred: another queue fetches the same file. Silent: the server did not answer.
  enum class Outcome { Done, Failed, Deferred, Silent };
  struct Entry {
    std::string subDir;
    std::string url;
    std::int64_t attempts = 0;
  };
  // A server that did not answer, and its entries set aside meanwhile (oldest first).
  struct SilentServer {
    int strikes = 0;  // tries in a row without an answer
    std::chrono::steady_clock::time_point until;
    std::deque<Entry> waiting;
  };
  void giveWay(SilentServer& silent, std::vector<std::string>& lines);
  // Handles one entry; Failed or Silent when the attempt failed (and may be retried).
  Outcome handle(const std::string& subDir, const std::string& url, void* curl);
  // Fetches one checked entry into programFolder/relative/fileName.
  Outcome fetch(const std::filesystem::path& relative, const std::string& subDir, const std::string& fileName,
                const std::string& url, void* curl);
  // The entry failed this attempt: queued again or given up, with its line.
  void failed(const Entry& entry, const std::string& address);
  // Worker: the server answered the entry under way (reached) or the entry ended before it
  // asked; an answer sends the server's set-aside entries back to the queue.
  void answered(const std::string& server, bool reached);
  // Worker: the next entry for the network, the queue's first; when the queue holds none but
  // entries of servers on hold, the oldest set-aside entry whose hold is over. False: none.
  bool takeNext(Entry& entry);
  void noAnswer(const std::string& server, Entry entry, const std::string& address);
  // Worker: servers whose hold is over and that have nothing set aside are tried afresh.
  void forgetSilent();
  // Worker: entries that waited for room go to the queue while there is room, or while entries
  // of servers that did not answer can give way to them.
  void admitWaiting();
  // With m_heldLock held: an entry, or a whole server, of those that did not answer gives way
  // (its line, when due, added to lines); false when none can.
  bool giveWayEntry(std::vector<std::string>& lines);
  bool giveWayServer(std::vector<std::string>& lines);
  void releaseHeld(const Entry& entry);  // m_heldLock held
  std::size_t heldFrom(const std::string& server) const;
  // The worker is done with an entry for good.
  void finished(const Entry& entry);
  void reportDrops(bool atStop);
  static std::string entryKey(std::string_view subDir, std::string_view url);
  void log(int level, std::string_view text) const;
  std::int64_t boundFor(std::string_view subDir) const;

  const std::filesystem::path m_programFolder;
  const TDownLoadOptions m_options;
  TStringQueue m_queue;  // "subDir=url", slot = attempts made so far
  std::atomic<std::uint64_t> m_handled{0};

  // Guards the entries held and their servers, and the drop count; any thread adds.
  mutable std::mutex m_heldLock;
  std::unordered_set<std::string> m_held;      // entryKey of each entry held
  std::map<std::string, std::size_t> m_servers;  // entries held per server
  std::deque<Entry> m_roomWaiting;  // past a bound, in order; also in m_held
  TCountedLines m_dropLines{std::chrono::seconds(1), 1};
  TCountedLines m_gaveWayLines{std::chrono::seconds(1), 1};
  TRateLimit m_refusedLines{std::chrono::seconds(1), 1};
  // Worker only.
  std::map<std::string, SilentServer> m_silent;
  bool m_answered = false;  // the entry under way got an answer from its server

  std::mutex m_stopLock;  // guards m_stop for m_wake
  std::condition_variable m_wake;
  bool m_stop = false;
  std::atomic<bool> m_stopping{false};  // m_stop for the transfer's progress callback
  std::thread m_worker;
};

}  // namespace quorvan::common
