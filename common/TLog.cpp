/*
 * Lines pass from AddLog into a mutex-guarded queue grouped by target file, where they are
 * numbered in the order they will be written. A writer thread takes one file's batch at a time,
 * appends it and pauses between batches, while a purge thread deletes old entries of the log
 * folder. Caps on queued lines and bytes, and an optional day bound, drop lines or leave them out;
 * warning lines with the counts travel through the same queue. Stop sets one flag that ends both
 * threads' waits, joins them, then queues the last notices and writes whatever is still queued.
 */
#include "common/TLog.h"

#include "common/UPublic.h"
#include "platform/SettingsReports.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <fstream>
#include <system_error>
#include <utility>

namespace quorvan::common {

namespace {

constexpr int kPauseAfterBatchMs = 500;
constexpr int kPauseIdleMs = 1000;
constexpr int kPauseAfterErrorMs = 50;
// After every 50 lines of a batch the writer waits 10 ms, so a long batch gives up the disk in
// short steps.
constexpr int kThrottleEveryLines = 50;
constexpr int kThrottlePauseMs = 10;
// The purger sleeps until its next run is due, but looks at least this often (the clock may jump).
constexpr std::uint64_t kPurgeCheckMs = 60 * 1000;
constexpr std::uint64_t kPurgeIntervalMs = 24ull * 60 * 60 * 1000;
constexpr double kMsPerDay = 24.0 * 60 * 60 * 1000;
constexpr const char* kErrorLead = "Error ->->->->-> ";
constexpr const char* kSettingsSource = "IniFile";
// The sequence's ten hexadecimal digits and the blank after them.
constexpr std::size_t kSequenceBytes = 10 + 1;

// Ten uppercase hexadecimal digits, zero-padded: 26 gives "000000001A". kMaxSequence is the
// largest value that fits, so the field's width never changes.
std::string hex10(std::uint64_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010llX", static_cast<unsigned long long>(value));
  return buf;
}

std::string clockText(const QDateTime& time) {
  return time.toString(QStringLiteral("hh:mm:ss zzz")).toStdString();
}

// What follows the sequence and the time: " [Error]  [0] (S) T".
std::string lineTail(int level, int number, std::string_view source, std::string_view text) {
  std::string tail = " [";
  tail += TLog::LevelWord(level);
  tail += "]  [";
  tail += std::to_string(number);
  tail += "] (";
  tail += source;
  tail += ") ";
  tail += text;
  return tail;
}

void toStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

TLog::TLog(int logType, const std::filesystem::path& programFolder, double retentionDays,
           const platform::Clock* clock)
    : m_logType(logType == kLogTypeDaily ? kLogTypeDaily : kLogTypeHourly),
      m_logFolder(programFolder / "Log"),
      m_retentionDays(retentionDays),
      m_clock(clock ? clock : &m_systemClock),
      m_debugOutput(toStderr),
      m_reportOutput(toStderr) {}

TLog::~TLog() {
  Stop();
}

void TLog::setDebugOutput(DebugOutput output) {
  if (output) m_debugOutput = std::move(output);
}

void TLog::setReportOutput(DebugOutput output) {
  if (output) m_reportOutput = std::move(output);
}

void TLog::setQueueLimits(std::size_t maxLines, std::size_t maxBytes) {
  std::lock_guard<std::mutex> guard(m_pendingLock);
  m_maxLines = std::max<std::size_t>(1, maxLines);
  m_maxBytes = std::max<std::size_t>(1, maxBytes);
}

void TLog::setDayBound(std::uint64_t bytesADay, std::uint64_t burstBytes) {
  std::lock_guard<std::mutex> guard(m_pendingLock);
  // The bound starts counting from the current tick; a second call replaces the bound and its
  // counts.
  m_dayBound.emplace(bytesADay, burstBytes, m_clock->tickMs());
}

std::uint64_t TLog::LeftOutLines() const {
  std::lock_guard<std::mutex> guard(m_pendingLock);
  return m_dayBound ? m_dayBound->LeftOutLines() : 0;
}

void TLog::Start() {
  // m_started is never reset, so a second Start, even after Stop, does nothing.
  if (m_started) return;
  m_started = true;
  // Those lines went to stderr when they were read.
  m_takesSettingsReports = platform::SettingsReports::Attach(
      [this](const std::string& line) { add(2, 0, kSettingsSource, line, false); });
  // If a thread cannot be made, the failure goes to the debug output; lines then wait in the queue
  // and Stop writes them itself.
  try {
    m_writer = std::thread([this] { writerLoop(); });
    m_purger = std::thread([this] { purgeLoop(); });
  } catch (const std::exception& e) {
    debug(std::string(kErrorLead) + timeText() + "[ TLog.Start ]" + e.what());
  }
}

void TLog::Stop() {
  if (m_takesSettingsReports) {
    platform::SettingsReports::Detach();
    m_takesSettingsReports = false;
  }
  {
    // m_stop is set under m_stopLock before the notify, so a thread in pauseMs either sees it in
    // its predicate or is woken; no wakeup falls between its check and its wait.
    std::lock_guard<std::mutex> guard(m_stopLock);
    m_stop = true;
  }
  m_stopWake.notify_all();
  // Both threads are joined first, so the final notice and drain run on this thread alone,
  // including its writeFile calls and m_unwritable.
  if (m_purger.joinable()) m_purger.join();
  if (m_writer.joinable()) m_writer.join();
  // The last count of dropped lines, then lines queued while the writer was ending, or with no
  // writer started, are written here.
  noticeDropped(true);
  drainPending();
}

std::string TLog::LevelWord(int level) {
  switch (level) {
    case 0: return "Log";
    case 1: return "Error";
    case 2: return "Warn";
    default: return "Other";
  }
}

std::string TLog::FormatLine(std::uint64_t sequence, const QDateTime& time, int level, int number,
                             std::string_view source, std::string_view text) {
  return hex10(sequence) + ' ' + clockText(time) + lineTail(level, number, source, text);
}

std::filesystem::path TLog::FileNameFor(int logType, const std::filesystem::path& logFolder,
                                        const QDateTime& time) {
  const std::string day = time.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  // Daily gives Log/<yyyy-MM-dd>.txt; hourly gives Log/<yyyy-MM-dd>/<yyyy-MM-dd hh>.txt, so a
  // day's hours share one folder that purgeOnce can remove whole.
  if (logType == kLogTypeDaily) return logFolder / (day + ".txt");
  const std::string hour = time.toString(QStringLiteral("yyyy-MM-dd hh")).toStdString();
  return logFolder / day / (hour + ".txt");
}

std::string TLog::GetLogFileName() const {
  return FileNameFor(m_logType, m_logFolder, m_clock->localNow()).string();
}

std::uint64_t TLog::SequenceAfter(std::uint64_t current) {
  // After kMaxSequence the count restarts at 1, so the first line of the log and the line after a
  // wrap both get 1.
  return current >= kMaxSequence ? 1 : current + 1;
}

void TLog::AddLog(int level, int number, std::string_view source, std::string_view text) {
  add(level, number, source, text, true);
}

void TLog::add(int level, int number, std::string_view source, std::string_view text, bool toDebug) {
  try {
    // A full queue drops the line before any work is spent on it.
    if (dropWhenFull()) {
      noticeDropped(false);
      return;
    }
    // One reading of the clock gives both the line's time and its file, so a line lands in
    // the file of the hour it was added however late the writer gets to it.
    const QDateTime now = m_clock->localNow();
    // The text is cut to kMaxLineBytes before it is formatted, and the GBK conversion runs before
    // enqueue, so m_pendingLock is held only for the numbering and the append.
    const std::string tail = lineTail(level, number, source, TextHead(text, kMaxLineBytes));
    std::string head;
    // False means either the queue filled since dropWhenFull or the day bound refused the line;
    // noticeDropped tells each count at its own pace.
    if (!enqueue(FileNameFor(m_logType, m_logFolder, now).string(), clockText(now), platform::Utf8ToGbk(tail), true,
                 head)) {
      noticeDropped(false);
      return;
    }
    // Only errors and warnings reach the debug output, with the same sequence and time as in the
    // file.
    if (toDebug && (level == 1 || level == 2)) debug(head + tail);
  } catch (...) {
    try {
      debug(std::string(kErrorLead) + timeText() + "[" + std::string(source) + "]" +
            TextHead(text, kMaxLineBytes));
    } catch (...) {
    }
  }
}

bool TLog::dropWhenFull() {
  std::lock_guard<std::mutex> guard(m_pendingLock);
  // This cheap check without the line's size spares the formatting and conversion when the queue
  // is already full; enqueue checks again with the real size.
  if (m_queuedLines < m_maxLines && m_queuedBytes < m_maxBytes) return false;
  ++m_droppedSinceNotice;
  ++m_droppedTotal;
  return true;
}

bool TLog::enqueue(std::string path, const std::string& time, const std::string& gbkTail, bool bounded,
                   std::string& head) {
  std::lock_guard<std::mutex> guard(m_pendingLock);
  // bytes counts the sequence field, the time and the GBK tail, not CR LF. For example, a 12-byte
  // time and a 40-byte tail give 11 + 12 + 40 = 63, charged to the day bound as 65.
  const std::size_t bytes = kSequenceBytes + time.size() + gbkTail.size();
  if (bounded && (m_queuedLines >= m_maxLines || m_queuedBytes + bytes > m_maxBytes)) {
    ++m_droppedSinceNotice;
    ++m_droppedTotal;
    return false;
  }
  if (m_dayBound) {
    const std::uint64_t written = bytes + 2;  // with its line end
    // Notices (bounded false) skip the cap and go to Charge rather than Take, so they cannot be
    // refused, and with bounded false enqueue always returns true.
    if (!bounded) {
      m_dayBound->Charge(written, m_clock->tickMs());
    } else if (!m_dayBound->Take(written, m_clock->tickMs())) {
      return false;
    }
  }
  // Numbered under the lock that orders the queue, so the numbers follow the order in which
  // the lines are written (numbered before, lines of two threads reached the file crossed).
  m_sequence = SequenceAfter(m_sequence);
  head = hex10(m_sequence) + ' ' + time;
  PendingFile* entry = nullptr;
  // Lines for a file already queued join its entry, so each batch needs one open of that file.
  for (auto& pending : m_pending) {
    if (pending.path == path) {
      entry = &pending;
      break;
    }
  }
  if (!entry) {
    m_pending.push_back(PendingFile{std::move(path), {}});
    entry = &m_pending.back();
  }
  ++m_queuedLines;
  m_queuedBytes += bytes;
  entry->lines.push_back(head + gbkTail);
  return true;
}

void TLog::noticeDropped(bool force) {
  std::string dropped;
  std::string leftOut;
  {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    const std::uint64_t nowMs = m_clock->tickMs();
    if (m_dayBound) m_dayBound->TakeLeftOutLine(nowMs, force, leftOut);
    // The first drop is told at once, since m_noticed is false; later ones are told at most every
    // kDropNoticeIntervalMs, and force tells any count left. With 40 drops 3 s after the last
    // notice nothing is queued; the count is told once 10 s have passed.
    if (m_droppedSinceNotice != 0 && (force || !m_noticed || nowMs - m_lastNoticeMs >= kDropNoticeIntervalMs)) {
      dropped = "log queue full (" + std::to_string(m_maxLines) + " lines, " + std::to_string(m_maxBytes) +
                " bytes): " + std::to_string(m_droppedSinceNotice) + " lines dropped since the last notice";
      m_droppedSinceNotice = 0;
      m_lastNoticeMs = nowMs;
      m_noticed = true;
    }
  }
  // The notices are queued after the lock is released, because enqueue takes m_pendingLock again.
  if (!dropped.empty()) queueNotice(dropped);
  if (!leftOut.empty()) queueNotice(leftOut);
}

void TLog::queueNotice(const std::string& text) {
  const std::string tail = lineTail(2, 0, "TLog", text);
  // The notice itself passes the caps: it is at most one line per interval.
  const QDateTime now = m_clock->localNow();
  std::string head;
  enqueue(FileNameFor(m_logType, m_logFolder, now).string(), clockText(now), platform::Utf8ToGbk(tail), false, head);
  debug(head + tail);
}

bool TLog::takeFirstPending(PendingFile& out) {
  std::lock_guard<std::mutex> guard(m_pendingLock);
  if (m_pending.empty()) return false;
  out = std::move(m_pending.front());
  m_pending.erase(m_pending.begin());
  // The whole oldest entry moves out at once, so new lines for that file start a fresh entry. min
  // keeps the counts from going below zero.
  m_queuedLines -= std::min(m_queuedLines, out.lines.size());
  for (const auto& line : out.lines) m_queuedBytes -= std::min(m_queuedBytes, line.size());
  return true;
}

void TLog::drainPending() {
  PendingFile file;
  // A file that fails is not retried; its lines count as lost in writeFailed, and the loop goes on
  // until the queue is empty.
  while (takeFirstPending(file)) {
    try {
      writeFile(file, false);
    } catch (...) {
    }
  }
}

void TLog::writeFile(const PendingFile& file, bool throttle) {
  const std::filesystem::path path(file.path);
  std::size_t written = 0;
  try {
    const std::filesystem::path folder = path.parent_path();
    std::error_code ec;
    // create_directories makes the day folder of hourly files; an error, or something other than a
    // folder at that path, becomes a write failure.
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
      throw std::runtime_error("Cannot Create Dir [" + folder.string() + "]");
    }
    // Append mode: every write lands at the end even when another process writes the file.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) throw std::runtime_error("Cannot OpenWrite File [" + file.path + "]");
    for (const auto& line : file.lines) {
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
      out.write("\r\n", 2);
      // Each line is flushed and checked, so written counts the lines that went out. With 120
      // lines failing at the 51st, written is 50 and writeFailed gets 70 lost.
      out.flush();
      if (!out) throw std::runtime_error("Cannot Write File [" + file.path + "]");
      ++written;
      // The stop ends the throttle: what is left is written at once.
      if (throttle && written % kThrottleEveryLines == 0 && pauseMs(kThrottlePauseMs)) throttle = false;
    }
  } catch (const std::exception& e) {
    writeFailed(e.what(), file.lines.size() - written);
    return;
  }
  writeWorked();
}

void TLog::writeFailed(const std::string& why, std::size_t linesLost) {
  m_linesLost += linesLost;
  // A line for every failed batch would flood the journal while the folder stays unwritable.
  if (m_unwritable) return;
  m_unwritable = true;
  report(std::string(program_invocation_short_name) + ": cannot write its log in " + m_logFolder.string() + ": " +
         why + "; log lines are lost until it can be written again");
}

void TLog::writeWorked() {
  // Only after a failure is the recovery told, with the lines lost meanwhile.
  if (!m_unwritable) return;
  m_unwritable = false;
  report(std::string(program_invocation_short_name) + ": writes its log in " + m_logFolder.string() + " again; " +
         std::to_string(m_linesLost) + " lines were lost");
  m_linesLost = 0;
}

bool TLog::pauseMs(int ms) {
  std::unique_lock<std::mutex> guard(m_stopLock);
  // With the predicate, wait_for returns m_stop's value and returns at once when it is already
  // set, so after Stop no pause sleeps.
  return m_stopWake.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_stop; });
}

void TLog::writerLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(m_stopLock);
      if (m_stop) break;
    }
    try {
      // Notices are checked each round, so a drop count is told even when no further AddLog
      // arrives to trigger it.
      noticeDropped(false);
      PendingFile file;
      if (takeFirstPending(file)) {
        writeFile(file, true);
        // Lines added during the pause gather in the pending entries and go out in later batches.
        pauseMs(kPauseAfterBatchMs);
      } else {
        pauseMs(kPauseIdleMs);
      }
    } catch (const std::exception& e) {
      debug(std::string(kErrorLead) + timeText() + "[ WriteLogThread ]" + e.what());
      pauseMs(kPauseAfterErrorMs);
    } catch (...) {
      pauseMs(kPauseAfterErrorMs);
    }
  }
  // Every line queued before the stop is written before the writer ends.
  drainPending();
}

void TLog::purgeLoop() {
  bool ranOnce = false;
  std::uint64_t lastRunMs = 0;
  for (;;) {
    const std::uint64_t nowMs = m_clock->tickMs();
    // The purge runs at once when the thread starts, then whenever 24 hours of tick time have
    // passed since the last run.
    if (!ranOnce || nowMs - lastRunMs >= kPurgeIntervalMs) {
      ranOnce = true;
      lastRunMs = nowMs;
      try {
        purgeOnce();
      } catch (...) {
      }
    }
    const std::uint64_t sinceMs = m_clock->tickMs() - lastRunMs;
    // The sleep is the time until the next run, at most kPurgeCheckMs. For example, 30 s short of
    // 24 hours sleeps 30 s, and 1 hour after a run sleeps 60 s.
    const std::uint64_t dueMs = sinceMs >= kPurgeIntervalMs ? 1 : kPurgeIntervalMs - sinceMs;
    if (pauseMs(static_cast<int>(std::min(dueMs, kPurgeCheckMs)))) break;
  }
}

void TLog::purgeOnce() {
  std::error_code ec;
  std::filesystem::directory_iterator it(m_logFolder, ec);
  // A missing or unreadable folder ends this run quietly; the next run tries again.
  if (ec) return;
  const double nowMs = static_cast<double>(m_clock->localNow().toMSecsSinceEpoch());
  const double limitMs = m_retentionDays * kMsPerDay;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    {
      std::lock_guard<std::mutex> guard(m_stopLock);
      // Stop is checked per entry, so a long listing does not hold up the join.
      if (m_stop) return;
    }
    std::error_code entryEc;
    const auto fileTime = std::filesystem::last_write_time(it->path(), entryEc);
    if (entryEc) continue;
    const auto sysTime = std::chrono::file_clock::to_sys(fileTime);
    const double modifiedMs = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sysTime.time_since_epoch()).count());
    // Entries are judged by last write time: with 2 days' retention, one written 49 hours ago is
    // removed and one written 47 hours ago stays.
    if (nowMs - modifiedMs < limitMs) continue;
    // A folder is removed with all it holds; a symbolic link is removed as a link only, not
    // followed.
    if (it->is_directory(entryEc) && !it->is_symlink(entryEc)) {
      std::filesystem::remove_all(it->path(), entryEc);
    } else {
      std::filesystem::remove(it->path(), entryEc);
    }
  }
}

void TLog::debug(std::string_view line) const {
  try {
    // The outputs are callers' functions; their exceptions are swallowed so logging never throws
    // into the writer or the callers.
    m_debugOutput(line);
  } catch (...) {
  }
}

void TLog::report(std::string_view line) const {
  try {
    m_reportOutput(line);
  } catch (...) {
  }
}

std::string TLog::timeText() const {
  return clockText(m_clock->localNow());
}

}  // namespace quorvan::common
