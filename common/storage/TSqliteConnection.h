#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace quorvan::storage {

// A value bound to a statement parameter. A std::string holds the exact bytes to store (GBK or
// UTF-8, as the column says) and is bound as text.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// One result row: every column read as SQLite's own text of the value, NULL as "".
using SqlRow = std::vector<std::string>;

// One SQLite connection with its lock and its open-transaction flag. Any thread may call it; the
// recursive lock serialises every statement and the transaction state, and an operation that
// runs several statements holds it across them (auto guard = conn.Lock()). Nothing here throws;
// failures come back as false, with the reason in LastError(), and a write that did not reach the
// file is also told to the failure log, when one is set.
class TSqliteConnection {
 public:
  // How long a statement waits for a file that another connection or process holds locked (a
  // backup, an administrator reading it) before it fails.
  static constexpr int kBusyWaitMs = 5000;
  // Longest text of one bound value in a failure line; a longer one is cut and its size given.
  static constexpr std::size_t kLoggedValueBytes = 2000;

  // Called, on the thread whose write failed and with the lock held, with one line naming the
  // file, the reason and the statement with its values.
  using FailureLog = std::function<void(const std::string& line)>;

  TSqliteConnection() = default;
  ~TSqliteConnection();
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;

  // Opens or creates the file and applies the connection pragmas; false on failure.
  bool Open(const std::filesystem::path& file);
  void SetFailureLog(FailureLog log);
  // Rolls back an open transaction first.
  void Close();
  bool IsOpen() const;

  std::unique_lock<std::recursive_mutex> Lock();

  // Runs one statement (rows, if any, are dropped). Takes the lock itself.
  bool Exec(std::string_view sql, const std::vector<SqlValue>& binds = {});
  // As Exec, for a write whose caller keeps what it wrote and tries again after a failure: the
  // failure is not told to the failure log, since nothing was lost.
  bool ExecRetried(std::string_view sql, const std::vector<SqlValue>& binds = {});
  // Runs a query; rows is cleared first and holds the whole result on success, nothing on failure.
  bool Query(std::string_view sql, const std::vector<SqlValue>& binds, std::vector<SqlRow>& rows);
  // First column of the first row; false when the query fails or yields no row.
  bool QueryValue(std::string_view sql, const std::vector<SqlValue>& binds, std::string& value);

  // False with "Transaction already open" when one is open.
  bool BeginTransaction();
  // A failed commit rolls back and clears the open flag.
  bool Commit();
  bool Rollback();
  bool InTransaction() const;

  // Case-insensitive look-up in sqlite_master.
  bool TableExists(std::string_view name);
  std::int64_t LastInsertRowId();
  int Changes();
  std::string LastError() const;

  // The program is stopping: a statement waiting for a file that another process holds stops
  // waiting within a few milliseconds and fails, and later ones fail at once instead of waiting
  // (statements that find the file free still run). The error then ends in kStopWaitNote.
  void StopWaiting();
  static constexpr const char* kStopWaitNote = " (wait cut short: stopping)";

 private:
  bool run(std::string_view sql, const std::vector<SqlValue>& binds, std::vector<SqlRow>* rows,
           bool reportLoss = true);
  void setError(std::string text);
  void reportLost(const std::string& reason, const std::vector<std::string>& writes);
  static int busyWait(void* self, int attempt);

  // Guards m_db, m_inTransaction and m_lastError; taken by every public call, and held by
  // storage operations across their statements. Any thread reads and writes under it.
  mutable std::recursive_mutex m_lock;
  sqlite3* m_db = nullptr;
  bool m_inTransaction = false;
  std::string m_lastError;
  std::string m_name;  // the file's name, for the failure lines
  FailureLog m_failureLog;
  // The writes done in the open transaction: lost with it when it does not commit.
  std::vector<std::string> m_pendingWrites;
  std::atomic<bool> m_stopWaiting{false};  // set once by StopWaiting(); the busy handler reads it
  // The current busy wait: its start and whether StopWaiting ended it. Used on the thread that
  // runs the statement, under m_lock.
  std::chrono::steady_clock::time_point m_busySince;
  bool m_waitCut = false;
};

}  // namespace quorvan::storage
