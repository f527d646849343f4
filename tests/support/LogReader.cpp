#include "support/LogReader.h"

#include "platform/TextCodec.h"
#include "support/TempDir.h"

#include <QDate>

#include <sstream>

namespace quorvan::test {

std::vector<std::string> readLogLines(const std::filesystem::path& programFolder) {
  const auto file =
      programFolder / "Log" / (QDate::currentDate().toString("yyyy-MM-dd").toStdString() + ".txt");
  std::vector<std::string> lines;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return lines;
  std::istringstream in(platform::GbkToUtf8(readFile(file)));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool logContains(const std::filesystem::path& programFolder, const std::string& text) {
  for (const auto& line : readLogLines(programFolder))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace quorvan::test
