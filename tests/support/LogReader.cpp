#include "support/LogReader.h"

#include "platform/TextCodec.h"
#include "support/TempDir.h"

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
  for (const auto& entry : std::filesystem::directory_iterator(programFolder / "Log", ec)) {
    if (entry.is_regular_file(ec) && kDailyName.match(QString::fromStdString(entry.path().filename().string())).hasMatch())
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& file : files) {
    std::istringstream in(platform::GbkToUtf8(readFile(file)));
    for (std::string line; std::getline(in, line);) {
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

}  // namespace quorvan::test
