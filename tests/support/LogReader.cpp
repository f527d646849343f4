/*
 * Reads a program's daily log files and turns them into lines that the test helpers search or
 * count. readLogLines collects every yyyy-MM-dd.txt under Log, orders them by name, converts each
 * from GBK and strips carriage returns. logContains and readLogText are single passes over that
 * result. countedLines sorts the lines holding a prefix into event lines and count-only lines, and
 * waitForAllCounted rereads the whole log on each poll until those counts add up to the expected
 * number of events.
 */
#include "support/LogReader.h"

#include "platform/TextCodec.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <QRegularExpression>

#include <algorithm>
#include <sstream>

namespace quorvan::test {

std::vector<std::string> readLogLines(const std::filesystem::path& programFolder) {
  // Every day's file, oldest first: a run across midnight, or a program on a clock of its own
  // (a test's shifted zone), writes under another date than the test's today.
  static const QRegularExpression kDailyName(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}\\.txt$"));
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // The error_code form turns a missing Log folder into an empty loop instead of an exception, so
  // nothing is read before the program has logged.
  for (const auto& entry : std::filesystem::directory_iterator(programFolder / "Log", ec)) {
    if (entry.is_regular_file(ec) && kDailyName.match(QString::fromStdString(entry.path().filename().string())).hasMatch())
      files.push_back(entry.path());
  }
  // The names are fixed-width dates, so sorting the paths as text puts older days first.
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& file : files) {
    std::istringstream in(platform::GbkToUtf8(readFile(file)));
    for (std::string line; std::getline(in, line);) {
      // CRLF files leave a '\r' after getline; dropping it lets the $-anchored patterns in
      // countedLines match.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  return lines;
}

bool logContains(const std::filesystem::path& programFolder, const std::string& text) {
  for (const auto& line : readLogLines(programFolder))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::string readLogText(const std::filesystem::path& programFolder) {
  std::string text;
  for (const auto& line : readLogLines(programFolder)) text += line + "\n";
  return text;
}

CountedLines countedLines(const std::vector<std::string>& lines, const std::string& prefix) {
  static const QRegularExpression kLeftOut(QStringLiteral("\\[(\\d+) more not logged\\]$"));
  static const QRegularExpression kCount(QStringLiteral("^(\\d+) more not logged \\((\\d+) in all\\)$"));
  CountedLines counted;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto at = lines[i].find(prefix);
    if (at == std::string::npos) continue;
    const QString rest = QString::fromStdString(lines[i].substr(at + prefix.size()));
    // Only the text after the first occurrence of prefix is matched, so a count line must start
    // right after it. Example: rests "a", "b [2 more not logged]", "3 more not logged (8 in all)"
    // give shown 2, leftOut 5, lastInAll 8, and AllTold is false because 2+5 is 7.
    if (const auto count = kCount.match(rest); count.hasMatch()) {
      counted.leftOut += count.captured(1).toULongLong();
      counted.lastInAll = count.captured(2).toULongLong();
      counted.lastCountLine = static_cast<std::ptrdiff_t>(i);
      continue;
    }
    ++counted.shown;
    if (const auto leftOut = kLeftOut.match(rest); leftOut.hasMatch()) counted.leftOut += leftOut.captured(1).toULongLong();
  }
  return counted;
}

std::string CountedLines::Describe() const {
  return std::to_string(shown) + " lines, " + std::to_string(leftOut) + " left out, the last count " +
         std::to_string(lastInAll);
}

CountedLines waitForAllCounted(const std::filesystem::path& programFolder, const std::string& prefix,
                               std::uint64_t events) {
  CountedLines counted;
  waitFor([&] {
    // Each poll recounts from scratch rather than adding to the last reading; the loop ends once
    // AllTold holds and M equals events, or when waitFor gives up.
    counted = countedLines(readLogLines(programFolder), prefix);
    return counted.AllTold() && counted.lastInAll == events;
  });
  return counted;
}

}  // namespace quorvan::test
