#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::test {

// The first column of a query's rows as text, read from a database that a program under test may
// hold open (read-only, waiting out its locks); empty when the file cannot be read.
std::vector<std::string> sqliteColumn(const std::filesystem::path& db, const std::string& sql);

}  // namespace quorvan::test
