#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::test {

// Today's log of a program (<programFolder>/Log/yyyy-MM-dd.txt, GBK on disk) as UTF-8 lines
// without their line ends; empty when the file is not there yet.
std::vector<std::string> readLogLines(const std::filesystem::path& programFolder);
// Whether a line of today's log holds the text.
bool logContains(const std::filesystem::path& programFolder, const std::string& text);

}  // namespace quorvan::test
