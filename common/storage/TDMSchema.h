#pragma once

#include <cstdint>
#include <string>

namespace quorvan::storage {

class TSqliteConnection;

// The file format of Cashier.db and Music.db: the creating statements of every table and the
// schema steps 202 to 206. Stateless; the caller owns the connections and their locks.
class TDMSchema {
 public:
  static constexpr std::int32_t kLatestVersion = 206;

  // Creates every missing table of both files in the fixed order (the two music tables sit
  // between Tb_GoodsDng and Tb_ConsoleNoticeInfo). An existing table is never altered. On
  // failure, error names the file and SQLite's message.
  static bool CreateTables(TSqliteConnection& cashier, const std::string& cashierName, TSqliteConnection& music,
                           const std::string& musicName, std::string* error);

  // Runs the statements of step `version` (202..206) and writes the version row, in one
  // transaction under the cashier lock; any failure rolls the whole step back.
  static bool RunStep(TSqliteConnection& cashier, std::int32_t version);

  // The version row of Tb_Version; 0 when the table is empty. False (version 0) on failure.
  static bool GetDbVersion(TSqliteConnection& cashier, std::int32_t& version);
};

}  // namespace quorvan::storage
