#include "common/storage/TSqliteConnection.h"

#include "platform/TextCodec.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <thread>
#include <type_traits>

namespace quorvan::storage {

namespace {

// Checks only that each lead byte's length pattern is followed by that many 10xxxxxx bytes. For
// example "\xC4\xE3": 0xC4 >> 5 is 6, so two bytes are expected, but 0xE3 >> 6 is 3, not 2, so the
// result is false.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // n is 0 for a continuation byte in lead position and for 0xF8 and above, and either ends the
    // check with false.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

// A bound value as the failure line shows it: texts quoted, in UTF-8 (GBK columns converted),
// long ones cut.
std::string shown(const SqlValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return "NULL";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          char buf[64];
          // Uses 17 significant digits so that the logged value shows the bound double in full,
          // where the stored form uses 15.
          std::snprintf(buf, sizeof buf, "%.17g", v);
          return buf;
        } else {
          // A text that is not valid UTF-8 is taken as GBK and converted, so the failure line
          // stays UTF-8. A GBK text whose bytes happen to form valid UTF-8 is shown as it is.
          std::string text = validUtf8(v) ? v : platform::GbkToUtf8(v);
          // For example, a 5000-byte text shows its first 2000 bytes followed by "... (5000
          // bytes)".
          if (text.size() > TSqliteConnection::kLoggedValueBytes) {
            const std::size_t total = text.size();
            text.resize(TSqliteConnection::kLoggedValueBytes);
            text += "... (" + std::to_string(total) + " bytes)";
          }
          return "'" + text + "'";
        }
      },
      value);
}

// For example, "insert into t values (?, ?)" with {1, "a"} gives "insert into t values (?, ?) with
// (1, 'a')"; with no values it gives the SQL alone.
std::string describeWrite(std::string_view sql, const std::vector<SqlValue>& binds) {
  std::string out(sql);
  if (binds.empty()) return out;
  out += " with (";
  for (std::size_t i = 0; i < binds.size(); ++i) {
    if (i) out += ", ";
    out += shown(binds[i]);
  }
  return out + ")";
}

}  // namespace

TSqliteConnection::~TSqliteConnection() { Close(); }

void TSqliteConnection::SetFailureLog(FailureLog log) {
  std::lock_guard guard(m_lock);
  m_failureLog = std::move(log);
}

void TSqliteConnection::reportLost(const std::string& reason, const std::vector<std::string>& writes) {
  // Writes one line per lost write; nothing is written when no log is set.
  if (!m_failureLog) return;
  for (const std::string& write : writes) m_failureLog(m_name + ": not stored (" + reason + "): " + write);
}

bool TSqliteConnection::Open(const std::filesystem::path& file) {
  std::lock_guard guard(m_lock);
  // Reopening drops the old handle first, rolling back its transaction. The lock is recursive, so
  // Close can take it again here.
  Close();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.string().c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    setError(file.string() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    // A handle that SQLite returns along with an error must still be closed; closing a null handle
    // does nothing.
    sqlite3_close(db);
    return false;
  }
  m_db = db;
  m_inTransaction = false;
  m_pendingWrites.clear();
  m_name = file.filename().string();
  // Two writers still wait for each other, within this limit (or until the program stops).
  sqlite3_busy_handler(m_db, &TSqliteConnection::busyWait, this);
  // With a write-ahead log a reader (a backup, an administrator's query) never holds a write up,
  // however long it reads. Where the file system cannot share the log's index, the file keeps
  // its rollback journal and writes wait as above.
  std::string mode;
  // The result is ignored, so a file that cannot switch to WAL still opens; mode receives the
  // journal mode SQLite actually chose.
  QueryValue("PRAGMA journal_mode=WAL;", {}, mode);
  if (!Exec("PRAGMA SYNCHRONOUS=NORMAL;") || !Exec("PRAGMA temp_store = MEMORY;")) {
    // The error is copied before the handle is closed and cleared, so IsOpen() is false afterwards
    // and LastError names the file.
    std::string error = file.string() + ": " + m_lastError;
    sqlite3_close(m_db);
    m_db = nullptr;
    setError(std::move(error));
    return false;
  }
  return true;
}

void TSqliteConnection::Close() {
  std::lock_guard guard(m_lock);
  if (!m_db) return;
  // Rollback runs before the handle closes, so writes from the unfinished transaction still reach
  // the failure log.
  if (m_inTransaction) Rollback();
  sqlite3_close_v2(m_db);
  m_db = nullptr;
  m_inTransaction = false;
}

bool TSqliteConnection::IsOpen() const {
  std::lock_guard guard(m_lock);
  return m_db != nullptr;
}

// The caller keeps the returned lock alive across several statements; because the mutex is
// recursive, the public calls made meanwhile lock it again without blocking.
std::unique_lock<std::recursive_mutex> TSqliteConnection::Lock() { return std::unique_lock(m_lock); }

bool TSqliteConnection::Exec(std::string_view sql, const std::vector<SqlValue>& binds) {
  std::lock_guard guard(m_lock);
  return run(sql, binds, nullptr);
}

bool TSqliteConnection::ExecRetried(std::string_view sql, const std::vector<SqlValue>& binds) {
  std::lock_guard guard(m_lock);
  // With reportLoss false, a failed write is not logged, and a successful write inside a
  // transaction is not added to m_pendingWrites, so a later rollback does not report it either.
  return run(sql, binds, nullptr, false);
}

bool TSqliteConnection::Query(std::string_view sql, const std::vector<SqlValue>& binds, std::vector<SqlRow>& rows) {
  std::lock_guard guard(m_lock);
  rows.clear();
  // The result is built apart from rows, so rows stays empty when a later step fails.
  std::vector<SqlRow> result;
  if (!run(sql, binds, &result)) return false;
  rows = std::move(result);
  return true;
}

bool TSqliteConnection::QueryValue(std::string_view sql, const std::vector<SqlValue>& binds, std::string& value) {
  std::vector<SqlRow> rows;
  if (!Query(sql, binds, rows)) return false;
  // A NULL in the first column reads as "" and still counts as a value.
  if (rows.empty() || rows.front().empty()) {
    setError("no row");
    return false;
  }
  value = rows.front().front();
  return true;
}

bool TSqliteConnection::BeginTransaction() {
  std::lock_guard guard(m_lock);
  if (m_inTransaction) {
    setError("Transaction already open");
    return false;
  }
  if (!run("BEGIN TRANSACTION;", {}, nullptr)) return false;
  // The flag is set only after BEGIN succeeds, and the list starts empty for the new transaction.
  m_inTransaction = true;
  m_pendingWrites.clear();
  return true;
}

bool TSqliteConnection::Commit() {
  std::lock_guard guard(m_lock);
  if (run("COMMIT;", {}, nullptr)) {
    m_inTransaction = false;
    m_pendingWrites.clear();
    return true;
  }
  // A commit that fails (busy, disk full) must not leave the connection half inside a
  // transaction: roll back and report the commit's own error.
  const std::string error = m_lastError;
  Rollback();
  setError(error);
  return false;
}

bool TSqliteConnection::Rollback() {
  std::lock_guard guard(m_lock);
  // The flag is cleared before anything else, so even a failed ROLLBACK leaves the connection
  // outside a transaction. The pending writes are reported with whatever error is last, as the
  // reason.
  m_inTransaction = false;
  if (!m_pendingWrites.empty()) {
    std::vector<std::string> lost;
    lost.swap(m_pendingWrites);
    reportLost("rolled back: " + m_lastError, lost);
  }
  // Non-zero autocommit means SQLite holds no open transaction (it may already have rolled back
  // after an error), and a ROLLBACK would then fail. With no handle, run fails with "database not
  // open".
  if (m_db && sqlite3_get_autocommit(m_db)) return true;  // nothing open on the SQLite side
  return run("ROLLBACK;", {}, nullptr);
}

bool TSqliteConnection::InTransaction() const {
  std::lock_guard guard(m_lock);
  return m_inTransaction;
}

bool TSqliteConnection::TableExists(std::string_view name) {
  // Only ASCII letters are lowered, to match SQLite's lower(): "TReward" finds a table stored as
  // "treward" or "TREWARD". A failed query also gives false.
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::vector<SqlRow> rows;
  return Query("select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?", {lower}, rows) &&
         !rows.empty();
}

// The value belongs to the connection's last statement, so the caller reads it under Lock() right
// after its insert, before another thread can run one; it is 0 when closed.
std::int64_t TSqliteConnection::LastInsertRowId() {
  std::lock_guard guard(m_lock);
  return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

int TSqliteConnection::Changes() {
  std::lock_guard guard(m_lock);
  return m_db ? sqlite3_changes(m_db) : 0;
}

std::string TSqliteConnection::LastError() const {
  std::lock_guard guard(m_lock);
  return m_lastError;
}

void TSqliteConnection::setError(std::string text) { m_lastError = std::move(text); }

// Takes no lock, since the flag is atomic; nothing here resets it.
void TSqliteConnection::StopWaiting() { m_stopWaiting = true; }

// SQLite calls this while a statement finds the file locked; non-zero means try again. Short
// sleeps, so a stop is seen within a few milliseconds; the whole wait is kBusyWaitMs.
int TSqliteConnection::busyWait(void* self, int attempt) {
  auto* c = static_cast<TSqliteConnection*>(self);
  const auto now = std::chrono::steady_clock::now();
  // SQLite starts a new wait at attempt 0, so this marks the start of the kBusyWaitMs budget.
  if (attempt == 0) c->m_busySince = now;
  if (c->m_stopWaiting.load()) {
    c->m_waitCut = true;
    return 0;
  }
  // Sleeps 1, 2, 5, 10, 15, 20 and 25 ms (78 ms over the first seven attempts), then 25 ms each
  // time until 5000 ms have passed. The last sleep is cut to what is left, and returning 0 makes
  // the statement fail with SQLITE_BUSY.
  const auto left = std::chrono::milliseconds(kBusyWaitMs) - (now - c->m_busySince);
  if (left <= std::chrono::milliseconds::zero()) return 0;
  static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25};
  const int step = attempt < static_cast<int>(std::size(kSteps)) ? kSteps[attempt] : 25;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(step), left));
  return 1;
}

// Called with m_lock held.
bool TSqliteConnection::run(std::string_view sql, const std::vector<SqlValue>& binds, std::vector<SqlRow>* rows,
                            bool reportLoss) {
  if (!m_db) {
    setError("database not open");
    return false;
  }
  // Reset so that the stop note reflects only this statement's wait.
  m_waitCut = false;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // Preparing can also wait on a lock while it reads the schema, so the stop note applies here
  // too.
  if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) {
    setError(std::string(sqlite3_errmsg(m_db)) + (m_waitCut ? kStopWaitNote : ""));
    return false;
  }
  if (!stmt) {  // only blanks or a comment
    return true;
  }
  // Our statements are single; text after the first one would otherwise be silently ignored.
  if (tail) {
    // rest runs from the end of the first statement to the end of sql: "select 1;; " passes,
    // "select 1; select 2" fails.
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
      sqlite3_finalize(stmt);
      setError("more than one statement");
      return false;
    }
  }
  // Checked before binding: for example, SQL with one "?" and two values fails here.
  if (static_cast<int>(binds.size()) != sqlite3_bind_parameter_count(stmt)) {
    sqlite3_finalize(stmt);
    setError("wrong number of bound values");
    return false;
  }
  for (std::size_t i = 0; i < binds.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(stmt, index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt, index, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, index, v);
          } else {
            // SQLITE_TRANSIENT makes SQLite copy the text during the call.
            return sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
          }
        },
        binds[i]);
    if (rc != SQLITE_OK) {
      setError(sqlite3_errmsg(m_db));
      sqlite3_finalize(stmt);
      return false;
    }
  }
  // Transaction control reads as read-only; everything else that changes a file is a write.
  const bool write = !sqlite3_stmt_readonly(stmt);
  int rc;
  // The statement is stepped to the end even when rows is null, so that a write completes.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!rows) continue;
    const int columns = sqlite3_column_count(stmt);
    SqlRow row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      // The length is read after sqlite3_column_text, so it matches the converted text.
      const int bytes = sqlite3_column_bytes(stmt, c);
      row.emplace_back(text ? std::string(text, static_cast<std::size_t>(bytes)) : std::string());
    }
    rows->push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    setError(std::string(sqlite3_errmsg(m_db)) + (m_waitCut ? kStopWaitNote : ""));
    sqlite3_finalize(stmt);
    // A failed write is reported at once, inside a transaction or not, and it is not added to
    // m_pendingWrites.
    if (write && reportLoss) reportLost(m_lastError, {describeWrite(sql, binds)});
    return false;
  }
  sqlite3_finalize(stmt);
  // A successful write in a transaction is kept until Commit clears it or Rollback reports it.
  if (write && m_inTransaction && reportLoss) m_pendingWrites.push_back(describeWrite(sql, binds));
  return true;
}

}  // namespace quorvan::storage
