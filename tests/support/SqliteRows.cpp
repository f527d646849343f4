/*
 * Opens the database read-only, runs one statement and collects its first column as text, stopping
 * at the first step that yields no row.
 */
#include "support/SqliteRows.h"

#include "support/WaitFor.h"

#include <sqlite3.h>

namespace quorvan::test {

std::vector<std::string> sqliteColumn(const std::filesystem::path& db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(handle, kChildWaitMs);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(statement);
  }
  // Reached even when opening failed, since SQLite may hand back a handle then; closing a null
  // handle does nothing.
  sqlite3_close(handle);
  return rows;
}

}  // namespace quorvan::test
