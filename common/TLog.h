#pragma once

#include "common/TLogDayBound.h"
#include "platform/Clock.h"

#include <QDateTime>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvan::common {

// The program's log: one instance per program, fed from any thread with AddLog, written to GBK
// text files under <program folder>/Log by its own writer thread so that no caller waits for the
// disk. A purge thread deletes log files and day folders older than the retention once a day.
// Error and warning lines also go to the debug output (stderr unless set otherwise).
//
// A log that cannot be written (its folder or file cannot be made or written) loses those lines
// and goes on; the report output (stderr unless set otherwise, whatever the debug output is) is
// told once that it cannot be written and where, and told again only when that changes: once it
// is written again (with the count of lines lost), and again if it then fails.
//
// The queue is bounded (lines and bytes): a flood of lines faster than the disk takes them drops
// the lines beyond the cap, counts them and writes one warning with the count at most every
// kDropNoticeIntervalMs, and once more on Stop. A line longer than kMaxLineBytes is cut to a head
// that tells how many bytes were left out. So memory, log size and the time Stop takes stay
// bounded however fast the callers log.
//
// A program whose lines peers can cause at will may also bound the bytes its log takes a day
// (setDayBound): a line beyond the day's allowance is left out, and the count is told by one
// line at most every TLogDayBound::kNoticePeriodMs and on Stop.
//
// Threads: AddLog from any thread; the writer thread writes the pending lines; the purge thread
// lists and deletes old entries. Lifetime: Start() after construction; Stop() (or destruction)
// writes every line queued so far before the writer ends.
class TLog {
 public:
  static constexpr int kLogTypeDaily = 1;
  static constexpr int kLogTypeHourly = 0;
  // Retention of the core service's logs; every other program keeps 10 days.
  static constexpr double kCoreRetentionDays = 2.0;
  static constexpr double kDefaultRetentionDays = 10.0;
  static constexpr std::uint64_t kMaxSequence = 0xFFFFFFFFFFull;
  // Queue caps: whichever is reached first drops the line.
  static constexpr std::size_t kMaxQueuedLines = 20000;
  static constexpr std::size_t kMaxQueuedBytes = 8u * 1024 * 1024;
  // A longer text is cut at a character boundary: "<head> (+N bytes not shown)".
  static constexpr std::size_t kMaxLineBytes = 16u * 1024;
  static constexpr std::uint64_t kDropNoticeIntervalMs = 10 * 1000;

  using DebugOutput = std::function<void(std::string_view line)>;

  // logType 1: one file per day; any other value: one file per hour in a folder per day.
  // clock: where every time is read; nullptr uses the machine's clock. Must outlive the log.
  TLog(int logType, const std::filesystem::path& programFolder, double retentionDays,
       const platform::Clock* clock = nullptr);
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // Replaces the debug output (the system debugger's stand-in). Call before Start().
  void setDebugOutput(DebugOutput output);

  // Replaces the report output, where the log says that it cannot be written. Call before Start().
  void setReportOutput(DebugOutput output);

  // Replaces the queue caps (tests and small tools). Call before Start().
  void setQueueLimits(std::size_t maxLines, std::size_t maxBytes);

  // Bounds the bytes written (as in the files, line ends included) to bytesADay in any day,
  // burstBytes of them at once (TLogDayBound). Call before Start().
  void setDayBound(std::uint64_t bytesADay, std::uint64_t burstBytes);

  // Starts the writer and purge threads. Lines added before Start wait in the queue. The first
  // log started in a process also takes the settings values that could not be read, those read
  // before it included (platform/SettingsReports.h), until it stops.
  void Start();

  // Queues one line for the file of the current time. level: 0 Log, 1 Error, 2 Warn, other
  // Other. source and text are UTF-8; the file gets GBK. Never throws.
  void AddLog(int level, int number, std::string_view source, std::string_view text);

  // The path of the file that a line added now goes to.
  std::string GetLogFileName() const;

  // Stops both threads; every line queued before the call is written first.
  void Stop();

  // Lines dropped because the queue was full, since construction.
  std::uint64_t DroppedLines() const { return m_droppedTotal.load(); }
  // Lines left out by the day's bound, since construction.
  std::uint64_t LeftOutLines() const;

  int LogType() const { return m_logType; }
  const std::filesystem::path& LogFolder() const { return m_logFolder; }

  // The line as written (UTF-8, without CR LF):
  // "0000000003 14:03:07 123 [Error]  [0] (S) T".
  static std::string FormatLine(std::uint64_t sequence, const QDateTime& time, int level, int number,
                                std::string_view source, std::string_view text);
  static std::string LevelWord(int level);
  // The sequence value after current: 1 follows FFFFFFFFFF.
  static std::uint64_t SequenceAfter(std::uint64_t current);
  // The file of a line added at time.
  static std::filesystem::path FileNameFor(int logType, const std::filesystem::path& logFolder,
                                           const QDateTime& time);

 private:
  // AddLog; toDebug false for a line the debug output has had already.
  void add(int level, int number, std::string_view source, std::string_view text, bool toDebug);

  struct PendingFile {
    std::string path;
    std::vector<std::string> lines;  // GBK, without line ends
  };

  void writerLoop();
  void purgeLoop();
  void purgeOnce();
  bool takeFirstPending(PendingFile& out);
  void writeFile(const PendingFile& file, bool throttle);
  void drainPending();
  void debug(std::string_view line) const;
  void report(std::string_view line) const;
  // Tells the report output when writing fails after it worked (or at first), or works again.
  void writeFailed(const std::string& why, std::size_t linesLost);
  void writeWorked();
  // Counts a drop and gives true when the queue is full.
  bool dropWhenFull();
  // Numbers a line (its time text and its GBK text after the time) and queues it for path; head
  // gets the sequence and the time. When bounded, a full queue drops it (counted) and gives false.
  bool enqueue(std::string path, const std::string& time, const std::string& gbkTail, bool bounded,
               std::string& head);
  // Queues the count of dropped lines, and that of the lines the day's bound left out, when there
  // is one and (unless forced) the last notice of its kind is old enough.
  void noticeDropped(bool force);
  void queueNotice(const std::string& text);
  std::string timeText() const;
  // Waits up to ms or until the stop flag is set; true when told to stop.
  bool pauseMs(int ms);

  const int m_logType;
  const std::filesystem::path m_logFolder;
  const double m_retentionDays;
  platform::SystemClock m_systemClock;
  const platform::Clock* m_clock;
  DebugOutput m_debugOutput;
  DebugOutput m_reportOutput;
  // Only the writer thread (and Stop after it) touches them: whether the last write failed, and
  // the lines lost since it began to fail.
  bool m_unwritable = false;
  std::uint64_t m_linesLost = 0;

  // Guards m_pending, the sequence and the counts below; AddLog (any thread) numbers and appends,
  // the writer (and Stop) take whole entries.
  mutable std::mutex m_pendingLock;
  std::vector<PendingFile> m_pending;
  std::uint64_t m_sequence = 0;
  std::size_t m_queuedLines = 0;
  std::size_t m_queuedBytes = 0;
  std::size_t m_maxLines = kMaxQueuedLines;
  std::size_t m_maxBytes = kMaxQueuedBytes;
  std::uint64_t m_droppedSinceNotice = 0;
  std::uint64_t m_lastNoticeMs = 0;
  bool m_noticed = false;
  std::atomic<std::uint64_t> m_droppedTotal{0};
  std::optional<TLogDayBound> m_dayBound;

  // Guards m_stop for the condition variable; Stop sets it, both threads read it.
  std::mutex m_stopLock;
  std::condition_variable m_stopWake;
  bool m_stop = false;

  std::thread m_writer;
  std::thread m_purger;
  bool m_started = false;
  // Whether this log takes the process's settings mistakes (platform/SettingsReports.h).
  bool m_takesSettingsReports = false;
};

}  // namespace quorvan::common
