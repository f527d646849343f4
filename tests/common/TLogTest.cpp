#include "common/TLog.h"

#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using quorvan::common::TLog;
using quorvan::platform::ManualClock;
using quorvan::test::readFile;
using quorvan::test::TempDir;
namespace fs = std::filesystem;

QDateTime at(const char* text) {
  return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

std::vector<std::string> fileLines(const fs::path& file) {
  const std::string bytes = readFile(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t pos; (pos = bytes.find("\r\n", start)) != std::string::npos; start = pos + 2) {
    lines.push_back(bytes.substr(start, pos - start));
  }
  EXPECT_EQ(start, bytes.size()) << "every line ends with CR LF";
  return lines;
}

TEST(TLogTest, LineFormat) {
  struct Row {
    std::uint64_t seq;
    const char* time;
    int level, number;
    const char* source;
    const char* text;
    const char* line;
  };
  const std::vector<Row> rows = {
      {3, "2024-05-06 14:03:07.123", 1, 0, "S", "T", "0000000003 14:03:07 123 [Error]  [0] (S) T"},
      {1, "2024-05-06 00:00:00.000", 0, 12, "A.B", "x", "0000000001 00:00:00 000 [Log]  [12] (A.B) x"},
      {0xFFFFFFFFFF, "2024-05-06 23:59:59.999", 2, -1, "", "", "FFFFFFFFFF 23:59:59 999 [Warn]  [-1] () "},
      {0xABC, "2024-05-06 09:08:07.006", 5, 7, "src", "中文", "0000000ABC 09:08:07 006 [Other]  [7] (src) 中文"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(TLog::FormatLine(row.seq, at(row.time), row.level, row.number, row.source, row.text), row.line);
  }
}

TEST(TLogTest, FileNames) {
  const fs::path folder = "/p/Log";
  EXPECT_EQ(TLog::FileNameFor(1, folder, at("2024-05-06 10:59:59.999")), folder / "2024-05-06.txt");
  EXPECT_EQ(TLog::FileNameFor(0, folder, at("2024-05-06 10:59:59.999")), folder / "2024-05-06" / "2024-05-06 10.txt");
  EXPECT_EQ(TLog::FileNameFor(0, folder, at("2024-05-06 11:00:00.000")), folder / "2024-05-06" / "2024-05-06 11.txt");
  TempDir dir;
  ManualClock clock(at("2024-05-06 08:00:00.000"));
  TLog hourly(7, dir.path(), 10.0, &clock);  // any type but 1 is hourly
  EXPECT_EQ(hourly.LogType(), 0);
  EXPECT_EQ(hourly.LogFolder(), dir.path() / "Log");
  EXPECT_EQ(hourly.GetLogFileName(), (dir.path() / "Log" / "2024-05-06" / "2024-05-06 08.txt").string());
}

// Each line goes to the file of the time it was added, in GBK, in order, and everything queued
// is on disk once Stop returns.
TEST(TLogTest, HourlyFilesGbkAndFlushOnStop) {
  TempDir dir;
  ManualClock clock(at("2024-05-06 10:30:00.000"));
  std::mutex seenLock;
  std::vector<std::string> debugLines;
  {
    TLog log(0, dir.path(), 10.0, &clock);
    log.setDebugOutput([&](std::string_view line) {
      std::lock_guard<std::mutex> guard(seenLock);
      debugLines.emplace_back(line);
    });
    log.Start();
    log.AddLog(0, 0, "T.A", "十点半");
    clock.setLocalNow(at("2024-05-06 10:59:59.999"));
    log.AddLog(1, 2, "T.B", "before");
    clock.setLocalNow(at("2024-05-06 11:00:00.000"));
    log.AddLog(2, 3, "T.C", "after");
    clock.setLocalNow(at("2024-05-06 12:15:00.000"));  // the writer writes later than the lines were added
    for (int i = 0; i < 120; ++i) log.AddLog(0, i, "T.D", "bulk " + std::to_string(i));
    log.AddLog(0, 0, "T.E", "bad \xff\xfe text");  // not UTF-8: still logged, never a crash
    log.Stop();
    const fs::path day = dir.path() / "Log" / "2024-05-06";
    const auto ten = fileLines(day / "2024-05-06 10.txt");
    ASSERT_EQ(ten.size(), 2u);
    EXPECT_EQ(ten[0], quorvan::platform::Utf8ToGbk("0000000001 10:30:00 000 [Log]  [0] (T.A) 十点半"));
    EXPECT_EQ(ten[1], "0000000002 10:59:59 999 [Error]  [2] (T.B) before");
    const auto eleven = fileLines(day / "2024-05-06 11.txt");
    ASSERT_EQ(eleven.size(), 1u);
    EXPECT_EQ(eleven[0], "0000000003 11:00:00 000 [Warn]  [3] (T.C) after");
    const auto twelve = fileLines(day / "2024-05-06 12.txt");
    ASSERT_EQ(twelve.size(), 121u);
    EXPECT_EQ(twelve[119], "000000007B 12:15:00 000 [Log]  [119] (T.D) bulk 119");
    EXPECT_EQ(twelve[120].rfind("000000007C 12:15:00 000 [Log]  [0] (T.E) bad ", 0), 0u);
    EXPECT_TRUE(quorvan::platform::IsValidGbk(twelve[120]));
  }
  // Only errors and warnings reach the debug output.
  ASSERT_EQ(debugLines.size(), 2u);
  EXPECT_NE(debugLines[0].find("[Error]"), std::string::npos);
  EXPECT_NE(debugLines[1].find("[Warn]"), std::string::npos);
}

// Lines of several threads at once keep their sequence numbers in the order of the file, so
// the numbers tell the order in which the lines were written.
TEST(TLogTest, ConcurrentCallersGetSequencesInFileOrderAndLoseNothing) {
  TempDir dir;
  ManualClock clock(at("2024-05-06 10:30:00.000"));
  constexpr int kThreads = 4;
  constexpr int kLines = 250;
  {
    TLog log(1, dir.path(), 10.0, &clock);
    log.Start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i) log.AddLog(0, t, "T.Run", std::to_string(i));
      });
    }
    for (auto& th : threads) th.join();
  }  // destruction writes what is still queued
  const auto lines = fileLines(dir.path() / "Log" / "2024-05-06.txt");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::size_t outOfOrder = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    outOfOrder += std::stoull(lines[i].substr(0, 10), nullptr, 16) != i + 1;
  }
  EXPECT_EQ(outOfOrder, 0u) << "lines whose number is not their place in the file";
}

TEST(TLogTest, UnwritableFolderReportsAndDoesNotCrash) {
  TempDir dir;
  quorvan::test::writeFile(dir.path() / "Log", "a file where the folder should be");
  std::mutex seenLock;
  std::vector<std::string> debugLines;
  std::vector<std::string> reports;
  TLog log(1, dir.path(), 10.0);
  log.setDebugOutput([&](std::string_view line) {
    std::lock_guard<std::mutex> guard(seenLock);
    debugLines.emplace_back(line);
  });
  log.setReportOutput([&](std::string_view line) {
    std::lock_guard<std::mutex> guard(seenLock);
    reports.emplace_back(line);
  });
  log.Start();
  log.AddLog(0, 0, "T.X", "lost");
  log.Stop();
  EXPECT_TRUE(debugLines.empty());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("cannot write its log in " + (dir.path() / "Log").string()), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("Cannot Create Dir"), std::string::npos) << reports[0];
}

// However many batches fail, the report output hears of it once, whatever the debug output does
// (the core silences that outside the foreground), and again only when it changes: written
// again (with the count of lines lost), then failing again.
TEST(TLogTest, AnUnwritableLogIsReportedOnceAndAgainOnlyWhenThatChanges) {
  TempDir dir;
  // Hourly files: a day's folder that is a file fails that day's files only, one batch each.
  quorvan::test::writeFile(dir.path() / "Log" / "2024-03-05", "a file where the day's folder should be");
  ManualClock clock{at("2024-03-05 10:00:00.000")};
  std::mutex seenLock;
  std::vector<std::string> reports;
  TLog log(0, dir.path(), 10.0, &clock);
  log.setDebugOutput([](std::string_view) {});
  log.setReportOutput([&](std::string_view line) {
    std::lock_guard<std::mutex> guard(seenLock);
    reports.emplace_back(line);
  });
  const auto reported = [&] {
    std::lock_guard<std::mutex> guard(seenLock);
    return reports;
  };
  const auto lineAt = [&](const char* time) {
    clock.setLocalNow(at(time));
    log.AddLog(1, 0, "T.X", time);
  };
  log.Start();
  for (const char* time : {"2024-03-05 10:00:00.000", "2024-03-05 11:00:00.000", "2024-03-05 12:00:00.000"}) lineAt(time);
  // Written in the order they came: once the next day's line is in its file, the three failed.
  lineAt("2024-03-06 09:00:00.000");
  const fs::path nextDay = dir.path() / "Log" / "2024-03-06" / "2024-03-06 09.txt";
  ASSERT_TRUE(quorvan::test::waitFor([&] { return fs::exists(nextDay) && reported().size() >= 2; }));
  lineAt("2024-03-05 13:00:00.000");
  lineAt("2024-03-05 14:00:00.000");
  log.Stop();
  const std::vector<std::string> all = reported();
  ASSERT_EQ(all.size(), 3u);
  const std::string folder = (dir.path() / "Log").string();
  EXPECT_NE(all[0].find("cannot write its log in " + folder), std::string::npos) << all[0];
  EXPECT_NE(all[1].find("writes its log in " + folder + " again; 3 lines were lost"), std::string::npos) << all[1];
  EXPECT_NE(all[2].find("cannot write its log in " + folder), std::string::npos) << all[2];
  EXPECT_EQ(fileLines(nextDay).size(), 1u);
}

// The purge removes files and day folders older than the retention, and nothing younger.
TEST(TLogTest, PurgeKeepsWhatIsYoungerThanRetention) {
  TempDir dir;
  const fs::path logDir = dir.path() / "Log";
  fs::create_directories(logDir / "old-day");
  quorvan::test::writeFile(logDir / "old-day" / "x.txt", "x");
  quorvan::test::writeFile(logDir / "old.txt", "x");
  fs::create_directories(logDir / "young-day");
  quorvan::test::writeFile(logDir / "young.txt", "x");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(logDir / "old-day", now - std::chrono::hours(49));
  fs::last_write_time(logDir / "old.txt", now - std::chrono::hours(72));
  fs::last_write_time(logDir / "young-day", now - std::chrono::hours(47));
  fs::last_write_time(logDir / "young.txt", now - std::chrono::hours(1));

  TLog log(1, dir.path(), TLog::kCoreRetentionDays);
  log.Start();
  EXPECT_TRUE(quorvan::test::waitFor([&] { return !fs::exists(logDir / "old-day") && !fs::exists(logDir / "old.txt"); }));
  log.Stop();
  EXPECT_TRUE(fs::exists(logDir / "young-day"));
  EXPECT_TRUE(fs::exists(logDir / "young.txt"));
}

// Sum of the counts that the drop notices in lines carry.
std::uint64_t noticedDrops(const std::vector<std::string>& lines, std::size_t& notices) {
  std::uint64_t sum = 0;
  notices = 0;
  for (const auto& line : lines) {
    const auto at = line.find("bytes): ");
    if (line.find("(TLog) log queue full") == std::string::npos || at == std::string::npos) continue;
    ++notices;
    sum += std::stoull(line.substr(at + 8));
  }
  return sum;
}

// A flood beyond the cap keeps the first lines, drops the rest and writes their count: at once
// for the first drop, then at most once per interval, and the remainder on Stop.
TEST(TLogTest, FullQueueDropsCountedWithRateLimitedNotices) {
  TempDir dir;
  ManualClock clock(at("2024-05-06 10:30:00.000"));
  constexpr std::size_t kCap = 100;
  std::vector<std::string> debugLines;
  TLog log(1, dir.path(), 10.0, &clock);
  log.setDebugOutput([&](std::string_view line) { debugLines.emplace_back(line); });
  log.setQueueLimits(kCap, 1u << 20);
  // Not started: nothing drains the queue, as when the disk is slower than the callers.
  for (int i = 0; i < 1000; ++i) log.AddLog(1, 0, "T.Flood", "line " + std::to_string(i));
  clock.advanceMs(TLog::kDropNoticeIntervalMs - 1);
  log.AddLog(0, 0, "T.Flood", "within the interval");
  clock.advanceMs(1);
  log.AddLog(0, 0, "T.Flood", "after the interval");
  for (int i = 0; i < 500; ++i) log.AddLog(0, 0, "T.Flood", "more");
  EXPECT_EQ(log.DroppedLines(), 1402u);
  log.Stop();

  const auto lines = fileLines(dir.path() / "Log" / "2024-05-06.txt");
  std::size_t notices = 0;
  EXPECT_EQ(noticedDrops(lines, notices), 1402u);
  EXPECT_EQ(notices, 3u);  // first drop, after the interval, on Stop
  EXPECT_EQ(lines.size(), kCap + notices);
  EXPECT_NE(lines[0].find("line 0"), std::string::npos);
  EXPECT_NE(lines[kCap - 1].find("line 99"), std::string::npos);
  // Dropped errors do not reach the debug output either; the notices do.
  EXPECT_EQ(debugLines.size(), kCap + notices);
}

// The byte cap counts what waits; a huge line is cut to a head that says how much was left out.
TEST(TLogTest, ByteCapAndLongLinesAreBounded) {
  TempDir dir;
  ManualClock clock(at("2024-05-06 10:30:00.000"));
  TLog log(1, dir.path(), 10.0, &clock);
  log.setQueueLimits(1000, 4 * 1000);
  for (int i = 0; i < 10; ++i) log.AddLog(0, 0, "T", std::string(900, 'a'));
  EXPECT_EQ(log.DroppedLines(), 6u);
  log.Stop();

  TempDir dir2;
  TLog big(1, dir2.path(), 10.0, &clock);
  big.AddLog(0, 0, "T", std::string(131148, 'x'));
  big.Stop();
  const auto lines = fileLines(dir2.path() / "Log" / "2024-05-06.txt");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), TLog::kMaxLineBytes + 100);
  EXPECT_NE(lines[0].find("(+" + std::to_string(131148 - TLog::kMaxLineBytes) + " bytes not shown)"), std::string::npos);
}

// A day's bound over two days of a flood, a line every 1.2 s in 10 minutes of 11 (a peer's
// packets with quiet spells): each day's file keeps within the bound (and one notice's debt) yet
// holds most of it, the notices count every line left out, and once the flood is over an
// ordinary line is written.
TEST(TLogTest, TheDaysBoundHoldsThroughAFloodAndTellsWhatItLeftOut) {
  TempDir dir;
  ManualClock clock(at("2024-05-06 00:00:00.000"));
  constexpr std::uint64_t kBytesADay = 1000 * 1000;
  constexpr std::uint64_t kNoticeBytes = 256;
  constexpr std::uint64_t kBurstBytes = 20 * 1000;
  TLog log(1, dir.path(), 10.0, &clock);
  log.setDebugOutput([](std::string_view) {});
  log.setDayBound(kBytesADay, kBurstBytes);
  const std::string text(150, 'p');
  std::uint64_t added = 0;
  for (int minute = 0; minute < 2 * 24 * 60; ++minute) {
    if (minute % 11 == 10) {
      clock.advanceMs(60 * 1000);
      continue;
    }
    for (int i = 0; i < 50; ++i, ++added) {
      log.AddLog(0, 0, "T.Flood", text);
      clock.advanceMs(1200);
    }
  }
  const auto leftOut = log.LeftOutLines();
  clock.advanceMs(60 * 60 * 1000);
  log.AddLog(1, 0, "T.Core", "an ordinary line after the flood");
  log.Stop();

  std::uint64_t told = 0;
  std::uint64_t written = 0;
  auto tally = [&](const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      const auto at = line.find("(TLog) log bound (");
      if (at != std::string::npos) told += std::stoull(line.substr(line.find("): ", at) + 3));
      else if (line.find("T.Flood") != std::string::npos) ++written;
    }
  };
  for (const char* day : {"2024-05-06.txt", "2024-05-07.txt"}) {
    const fs::path file = dir.path() / "Log" / day;
    const auto bytes = fs::file_size(file);
    EXPECT_LE(bytes, kBytesADay + kNoticeBytes) << day;
    EXPECT_GT(bytes, kBytesADay * 9 / 10) << day << ": the bound let far less through than it allows";
    tally(fileLines(file));
  }
  const auto lastDay = fileLines(dir.path() / "Log" / "2024-05-08.txt");
  EXPECT_TRUE(std::any_of(lastDay.begin(), lastDay.end(), [](const std::string& line) {
    return line.find("an ordinary line after the flood") != std::string::npos;
  }));
  tally(lastDay);
  EXPECT_EQ(leftOut, told);
  EXPECT_EQ(written + leftOut, added);
  EXPECT_GT(leftOut, added / 2);
}

// With the writer running, every line is either written or counted as dropped.
TEST(TLogTest, RunningWriterAccountsForEveryLine) {
  TempDir dir;
  ManualClock clock(at("2024-05-06 10:30:00.000"));
  constexpr int kThreads = 4;
  constexpr int kLines = 20000;
  std::uint64_t dropped = 0;
  {
    TLog log(1, dir.path(), 10.0, &clock);
    log.setDebugOutput([](std::string_view) {});
    log.setQueueLimits(500, 1u << 20);
    log.Start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i) log.AddLog(0, t, "T.Run", std::to_string(i));
      });
    }
    for (auto& th : threads) th.join();
    log.Stop();
    dropped = log.DroppedLines();
  }
  const auto lines = fileLines(dir.path() / "Log" / "2024-05-06.txt");
  std::size_t notices = 0;
  EXPECT_EQ(noticedDrops(lines, notices), dropped);
  EXPECT_EQ(lines.size() - notices + dropped, static_cast<std::size_t>(kThreads * kLines));
}

// A stop while the writer works through a full queue writes the rest at once: the throttle that
// keeps a flood's lines from hogging the disk (50 lines every 10 ms) held the stop for seconds.
// Every line is still written.
TEST(TLogTest, AStopWritesAFullQueueAtOnceAndLosesNoLine) {
  TempDir dir;
  ManualClock clock(at("2024-05-06 10:30:00.000"));
  constexpr auto kLines = TLog::kMaxQueuedLines;
  constexpr qint64 kStopWithinMs = 2000;  // the programs' stop bound
  const fs::path file = dir.path() / "Log" / "2024-05-06.txt";
  TLog log(1, dir.path(), 10.0, &clock);
  for (std::size_t i = 0; i < kLines; ++i) log.AddLog(0, 0, "T.Flood", std::to_string(i));
  log.Start();
  ASSERT_TRUE(quorvan::test::waitFor([&] { return fs::exists(file) && fs::file_size(file) > 0; }));
  QElapsedTimer stop;
  stop.start();
  log.Stop();
  const qint64 stopMs = stop.elapsed();
  std::printf("the stop with a full queue being written took %lld ms\n", static_cast<long long>(stopMs));
  EXPECT_LT(stopMs, kStopWithinMs);
  EXPECT_EQ(log.DroppedLines(), 0u);
  EXPECT_EQ(fileLines(file).size(), kLines);
}

TEST(TLogTest, SequenceWrapsAfterTenHexDigits) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> rows = {
      {0, 1}, {1, 2}, {TLog::kMaxSequence - 1, TLog::kMaxSequence}, {TLog::kMaxSequence, 1}};
  for (const auto& [current, next] : rows) EXPECT_EQ(TLog::SequenceAfter(current), next);
}

}  // namespace
