#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::test {

// A program's daily logs (<programFolder>/Log/yyyy-MM-dd.txt, GBK on disk), oldest first, as UTF-8
// lines without their line ends; empty when there is none yet.
std::vector<std::string> readLogLines(const std::filesystem::path& programFolder);
// Whether a line of those logs holds the text.
bool logContains(const std::filesystem::path& programFolder, const std::string& text);

}  // namespace quorvan::test
