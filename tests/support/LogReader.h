#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::test {

// A program's daily logs (<programFolder>/Log/yyyy-MM-dd.txt, GBK on disk), oldest first, as UTF-8
// lines without their line ends; empty when there is none yet.
std::vector<std::string> readLogLines(const std::filesystem::path& programFolder);
// The same lines as one text, each ending in a line feed (for a failure's message).
std::string readLogText(const std::filesystem::path& programFolder);
// Whether a line of those logs holds the text.
bool logContains(const std::filesystem::path& programFolder, const std::string& text);

// The lines of one kind of counted event (those holding prefix, as "客户端连接："): each line
// for one event, ending "[N more not logged]" when N were left out before it, and the lines that
// only tell the count, "<prefix>N more not logged (M in all)".
struct CountedLines {
  std::size_t shown = 0;        // lines for one event each
  std::uint64_t leftOut = 0;    // all N of both kinds of line
  std::uint64_t lastInAll = 0;  // M of the last count line; 0 when there is none
  std::ptrdiff_t lastCountLine = -1;  // its index in the lines; -1 when there is none
  // Every event told of, as the last count line says.
  bool AllTold() const { return lastCountLine >= 0 && shown + leftOut == lastInAll; }
  // "N lines, L left out, the last count M", for a failure's message.
  std::string Describe() const;
};
CountedLines countedLines(const std::vector<std::string>& lines, const std::string& prefix);
// Reads the program's log until its count lines tell all of `events` events of prefix, serving
// the event loop meanwhile (see WaitFor.h); returns the last reading, whether they did or not.
CountedLines waitForAllCounted(const std::filesystem::path& programFolder, const std::string& prefix,
                               std::uint64_t events);

}  // namespace quorvan::test
