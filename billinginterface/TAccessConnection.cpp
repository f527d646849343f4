/*
 * Gives the billing service SQL access to an Access database file by copying its tables into an
 * in-memory SQLite database and running translated statements there. Connections to one path share
 * a single TAccessFile through a map of weak pointers, so the copies live while any connection
 * holds them. Each statement re-stamps the file; when its device, inode, size or modification time
 * changed, the catalogue is re-read with mdb-schema, and every table the query names is
 * re-exported with mdb-export and loaded afresh before the query runs. All work on a file runs
 * under one timed mutex, and the connection's stop flag lets a waiting or running statement give
 * up as "abandoned".
 */
#include "billinginterface/TAccessConnection.h"

#include "billinginterface/TAccessSql.h"
#include "platform/Processes.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace quorvan::billing {

namespace {

// A table read that takes longer than this is taken for a reader stuck on a damaged file.
constexpr auto kReadLimit = std::chrono::seconds(120);
// More output than the largest Access file could give is a damaged file too.
constexpr std::size_t kOutputLimit = std::size_t{3} << 30;
// mdb-export's mark of a NULL value: a control character, which a text value would carry quoted.
constexpr char kNullMark = '\x01';
// The declared type of the date-time columns of the copies: text affinity, told apart on reading.
constexpr const char* kDateType = "DATETEXT";

// Lower-cases through QString, so non-ASCII letters in names fold too; the catalogue and the map
// of loaded copies are both keyed by this form.
std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

// One item of an ODBC connection text ("KEY=value;..."), compared without case.
QString odbcItem(const QString& text, const QString& key) {
  // The first item whose key matches wins; items without '=' are skipped. For "Driver=x; DBQ =
  // /data/a.mdb ;" and key "dbq" the result is "/data/a.mdb".
  for (const QString& item : text.split(';')) {
    const int eq = item.indexOf('=');
    if (eq < 0) continue;
    if (item.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) return item.mid(eq + 1).trimmed();
  }
  return {};
}

// Falls back to /usr/bin/<name> when the program is not on the search path, so a failed run names
// that path.
std::string programPath(const char* name) {
  const QString found = QStandardPaths::findExecutable(name);
  return found.isEmpty() ? std::string("/usr/bin/") + name : found.toStdString();
}

// One field of mdb-export's output: quoted texts (a quote inside doubled), bare numbers, the NULL mark.
struct Field {
  std::string text;
  bool quoted = false;
  bool null = false;
};

// Reads one record from at; false at the end of the text.
bool readRecord(const std::string& csv, std::size_t& at, std::vector<Field>& fields, std::string& error) {
  fields.clear();
  if (at >= csv.size()) return false;
  while (true) {
    Field field;
    if (at < csv.size() && csv[at] == '"') {
      field.quoted = true;
      ++at;
      while (true) {
        const std::size_t q = csv.find('"', at);
        if (q == std::string::npos) {
          error = "unterminated text in the table's export";
          return false;
        }
        // Each stretch up to the next quote is kept; a quote followed directly by another is a
        // literal quote and scanning goes on, any other quote closes the field. Newlines inside
        // quotes stay part of the text.
        field.text.append(csv, at, q - at);
        at = q + 1;
        if (at < csv.size() && csv[at] == '"') {
          field.text.push_back('"');
          ++at;
          continue;
        }
        break;
      }
    } else {
      const std::size_t end = csv.find_first_of(",\n", at);
      const std::size_t stop = end == std::string::npos ? csv.size() : end;
      field.text.assign(csv, at, stop - at);
      at = stop;
      // Only a bare field that is exactly the mark is NULL; a quoted field holding the same
      // character stays text.
      field.null = field.text.size() == 1 && field.text[0] == kNullMark;
    }
    fields.push_back(std::move(field));
    // The last record ends at the end of the text even without a final newline.
    if (at >= csv.size()) return true;
    if (csv[at] == ',') {
      ++at;
      continue;
    }
    if (csv[at] == '\n') {
      ++at;
      return true;
    }
    // Anything but a comma or newline after a closing quote, as in "a"b, rejects the export.
    error = "unexpected text after a field in the table's export";
    return false;
  }
}

// Double-quotes a name for SQLite, doubling inner quotes: my"t becomes "my""t".
std::string quoteName(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

enum class ColumnKind { Text, Whole, Real, Date, Other };

// Maps an Access type from mdb-schema's output to the kind of the copy's column by prefix after
// lower-casing, so a type with a size suffix such as Text (50) still matches; unknown types give
// Other, declared with no type at all.
ColumnKind kindOf(const QString& type) {
  const QString t = type.trimmed().toLower();
  if (t.startsWith("text") || t.startsWith("memo")) return ColumnKind::Text;
  if (t.startsWith("datetime")) return ColumnKind::Date;
  if (t.startsWith("long integer") || t.startsWith("integer") || t.startsWith("byte") || t.startsWith("boolean"))
    return ColumnKind::Whole;
  if (t.startsWith("currency") || t.startsWith("double") || t.startsWith("single") || t.startsWith("numeric"))
    return ColumnKind::Real;
  return ColumnKind::Other;
}

struct TableSchema {
  std::string name;  // as the file spells it
  std::map<std::string, ColumnKind> columns;  // by lower-case name
};

// The file's identity for the copies: a change of size, time or inode means it was written.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t mtimeNs = 0;
  bool operator==(const Stamp&) const = default;
};

// stat follows links; a missing path or anything but a regular file sets error, and every caller
// treats false as a lost file.
bool stampOf(const std::filesystem::path& file, Stamp& stamp, std::string& error) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    error = "the Access file " + file.string() + " cannot be read: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "the Access file " + file.string() + " is not a file";
    return false;
  }
  stamp = {st.st_dev, st.st_ino, st.st_size,
           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return true;
}

// Reads one cell back: text in a column declared as the date type becomes a QDateTime when it
// parses with kAccessDateFormat, otherwise it stays text; NULL gives an invalid QVariant.
QVariant valueOf(sqlite3_stmt* statement, int column, bool date) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return static_cast<qlonglong>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      const QString text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                             sqlite3_column_bytes(statement, column));
      if (date) {
        const QDateTime time = QDateTime::fromString(text, kAccessDateFormat);
        if (time.isValid()) return time;
      }
      return text;
    }
    case SQLITE_BLOB:
      return QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                        sqlite3_column_bytes(statement, column));
    default: return {};
  }
}

// Null or invalid values bind as NULL, booleans and integer types as 64-bit integers (true as 1),
// dates as text in kAccessDateFormat, the format valueOf parses back, and anything else as its
// string form. SQLITE_TRANSIENT makes SQLite keep its own copy, since text dies at the end of each
// case.
int bindValue(sqlite3_stmt* statement, int index, const QVariant& value) {
  if (!value.isValid() || value.isNull()) return sqlite3_bind_null(statement, index);
  switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return sqlite3_bind_double(statement, index, value.toDouble());
    case QMetaType::QDateTime: {
      const QByteArray text = value.toDateTime().toString(kAccessDateFormat).toUtf8();
      return sqlite3_bind_text(statement, index, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    default: {
      const QByteArray text = value.toString().toUtf8();
      return sqlite3_bind_text(statement, index, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }
}

}  // namespace

// The in-memory copies of one file's tables, shared by this process's connections to it. One
// statement at a time runs on them.
class TAccessFile {
 public:
  // Each store has its own in-memory database; NOMUTEX leaves all serialising to m_lock, and the
  // functions RegisterAccessFunctions adds are there for every translated statement.
  explicit TAccessFile(std::filesystem::path file) : m_file(std::move(file)) {
    sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    RegisterAccessFunctions(m_db);
  }
  ~TAccessFile() { sqlite3_close(m_db); }

  // Returns the live store for a path or makes one; the map holds weak pointers, so a file's
  // copies are freed when its last connection lets go, and the next call builds an empty store.
  // Paths are compared as given, so two spellings of one file get separate stores; the static
  // mutex makes lookup and creation one step across threads.
  static std::shared_ptr<TAccessFile> Of(const std::filesystem::path& file) {
    static std::mutex lock;
    static std::map<std::filesystem::path, std::weak_ptr<TAccessFile>> files;
    std::lock_guard guard(lock);
    auto& slot = files[file];
    auto store = slot.lock();
    if (!store) {
      store = std::make_shared<TAccessFile>(file);
      slot = store;
    }
    return store;
  }

  // Reads the catalogue when the file changed. lost: the file itself cannot be read.
  bool Check(const std::atomic<bool>& stop, std::string& error, bool& lost) {
    // Used by Open: refreshes only the catalogue, leaving table copies to Run.
    std::unique_lock guard(m_lock, std::defer_lock);
    if (!lockUnless(guard, stop, error)) return false;
    Stamp stamp;
    return readCatalogue(stop, stamp, error, lost);
  }

  // Under the lock, re-stamps the file and refreshes the catalogue if it changed, then reloads
  // each named table unless its copy was made at this very stamp: after any write to the file, a
  // query on two tables re-exports both. Tables not named keep their older copies until a query
  // needs them; an unknown table fails without marking the file lost.
  bool Run(const TAccessQuery& query, const std::vector<QVariant>& values, const std::atomic<bool>& stop,
           TDbRows& rows, std::string& error, bool& lost) {
    std::unique_lock guard(m_lock, std::defer_lock);
    if (!lockUnless(guard, stop, error)) return false;
    Stamp stamp;
    if (!readCatalogue(stop, stamp, error, lost)) return false;
    for (const auto& name : query.tables) {
      const auto schema = m_catalogue.find(lower(name));
      if (schema == m_catalogue.end()) {
        error = "the Access file has no table " + name;
        return false;
      }
      const auto loaded = m_loaded.find(schema->first);
      if (loaded != m_loaded.end() && loaded->second == stamp) continue;
      if (!loadTable(schema->second, stop, error, lost)) return false;
      // The stamp is recorded only after a load succeeds, so a failed load is retried on the next
      // Run.
      m_loaded[schema->first] = stamp;
    }
    return runQuery(query, values, stop, rows, error);
  }

 private:
  // Tries the lock in 50 ms slices, so a caller waiting behind a long export notices the stop flag
  // within about 50 ms.
  bool lockUnless(std::unique_lock<std::timed_mutex>& guard, const std::atomic<bool>& stop, std::string& error) {
    while (!guard.try_lock_for(std::chrono::milliseconds(50))) {
      if (stop.load()) {
        error = "abandoned";
        return false;
      }
    }
    return true;
  }

  // Fills stamp on every call, even when the catalogue is reused, because Run compares each copy
  // against it; only a changed stamp runs mdb-schema again.
  bool readCatalogue(const std::atomic<bool>& stop, Stamp& stamp, std::string& error, bool& lost) {
    if (!stampOf(m_file, stamp, error)) {
      lost = true;
      return false;
    }
    if (m_catalogueStamp && *m_catalogueStamp == stamp) return true;
    std::string schema;
    if (!platform::RunAndCapture({programPath("mdb-schema"), "--no-indexes", "--no-relations", "--no-comments", "--no-default-values",
                    "--no-not-null", m_file.string(), "access"},
                   stop, kReadLimit, kOutputLimit, schema, error)) {
      // A read cut short by the stop flag is an abandoned statement, not a lost file.
      lost = !stop.load();
      return false;
    }
    // "CREATE TABLE [name]" then one "[column]  Type" line per column.
    static const QRegularExpression tableLine(QStringLiteral("^CREATE TABLE \\[(.*)\\]\\s*$"));
    // Takes the bracketed name and the type up to an optional trailing comma: "[Amount]
    // Currency," gives Amount and Currency.
    static const QRegularExpression columnLine(QStringLiteral("^\\s*\\[(.*)\\]\\s+([^,]*?),?\\s*$"));
    std::map<std::string, TableSchema> catalogue;
    TableSchema* current = nullptr;
    for (const QString& line : QString::fromUtf8(schema.data(), static_cast<qsizetype>(schema.size())).split('\n')) {
      const auto table = tableLine.match(line);
      if (table.hasMatch()) {
        const std::string name = table.captured(1).toStdString();
        // Two tables whose names differ only in case fall into one entry, keeping the later
        // spelling.
        current = &catalogue[lower(name)];
        current->name = name;
        continue;
      }
      const auto column = columnLine.match(line);
      // Column lines count only between a CREATE TABLE line and the ");" line that ends it.
      if (current && column.hasMatch())
        current->columns[column.captured(1).toLower().toStdString()] = kindOf(column.captured(2));
      if (line.startsWith(");")) current = nullptr;
    }
    // Output with no table at all counts as a lost file.
    if (catalogue.empty()) {
      error = "no table could be read from the Access file " + m_file.string();
      lost = true;
      return false;
    }
    // The catalogue and its stamp are replaced together and only on success, so a failed read
    // leaves the old stamp and the next call reads again.
    m_catalogue = std::move(catalogue);
    m_catalogueStamp = stamp;
    return true;
  }

  // Runs SQL that returns no rows and turns SQLite's message into error, freeing it.
  bool exec(const std::string& sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : "sqlite error";
    sqlite3_free(message);
    return false;
  }

  // Reads a table whole into its copy, replacing the old one.
  bool loadTable(const TableSchema& schema, const std::atomic<bool>& stop, std::string& error, bool& lost) {
    std::string csv;
    if (!platform::RunAndCapture({programPath("mdb-export"), "-0", std::string(1, kNullMark), "-T", "%Y-%m-%d %H:%M:%S", "-D",
                    "%Y-%m-%d %H:%M:%S", "-b", "strip", m_file.string(), schema.name},
                   stop, kReadLimit, kOutputLimit, csv, error)) {
      lost = !stop.load();
      return false;
    }
    std::size_t at = 0;
    std::vector<Field> header;
    if (!readRecord(csv, at, header, error)) {
      if (error.empty()) error = "the export of " + schema.name + " has no header";
      lost = true;
      return false;
    }
    std::vector<ColumnKind> kinds;
    std::string create = "create table " + quoteName(schema.name) + " (";
    std::string insert = "insert into " + quoteName(schema.name) + " values (";
    for (std::size_t i = 0; i < header.size(); ++i) {
      const auto found = schema.columns.find(lower(header[i].text));
      const ColumnKind kind = found == schema.columns.end() ? ColumnKind::Other : found->second;
      kinds.push_back(kind);
      // Indexed in ColumnKind order; text columns compare without case, and date columns get
      // kDateType so runQuery can spot them through their declared type.
      static const char* declared[] = {"TEXT COLLATE NOCASE", "INTEGER", "REAL", kDateType, ""};
      create += (i ? ", " : "") + quoteName(header[i].text) + " " + declared[static_cast<int>(kind)];
      insert += i ? ",?" : "?";
    }
    create += ")";
    insert += ")";
    // Forgotten before dropping, so if any step below fails the table counts as not loaded and the
    // next Run tries again.
    m_loaded.erase(lower(schema.name));
    if (!exec("drop table if exists " + quoteName(schema.name), error) || !exec(create, error)) return false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, insert.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(m_db);
      return false;
    }
    exec("begin", error);
    std::vector<Field> fields;
    bool ok = true;
    while (ok && readRecord(csv, at, fields, error)) {
      // A record with a different field count from the header stops the load.
      if (fields.size() != header.size()) {
        error = "a row of " + schema.name + " has " + std::to_string(fields.size()) + " fields";
        ok = false;
        break;
      }
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        const Field& f = fields[i];
        // Numbers come bare and dates as text: the column's affinity stores each as its kind.
        if (f.null)
          sqlite3_bind_null(statement, index);
        else
          sqlite3_bind_text(statement, index, f.text.data(), static_cast<int>(f.text.size()), SQLITE_TRANSIENT);
      }
      if (sqlite3_step(statement) != SQLITE_DONE) {
        error = sqlite3_errmsg(m_db);
        ok = false;
      }
      sqlite3_reset(statement);
    }
    // readRecord ends the loop with false both at the end and on a parse error; a non-empty error
    // marks the latter.
    if (!error.empty()) ok = false;
    sqlite3_finalize(statement);
    std::string ignored;
    // On failure the half-filled copy is rolled back and dropped, and the file is reported lost.
    if (!ok) {
      exec("rollback", ignored);
      exec("drop table if exists " + quoteName(schema.name), ignored);
      lost = true;
      return false;
    }
    return exec("commit", error);
  }

  // The number of parameters must equal values exactly. Only result columns declared kDateType
  // come back as dates; computed columns have no declared type and stay as SQLite gives them.
  bool runQuery(const TAccessQuery& query, const std::vector<QVariant>& values, const std::atomic<bool>& stop,
                TDbRows& rows, std::string& error) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, query.sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(m_db);
      return false;
    }
    if (static_cast<std::size_t>(sqlite3_bind_parameter_count(statement)) != values.size()) {
      sqlite3_finalize(statement);
      error = "the statement takes " + std::to_string(sqlite3_bind_parameter_count(statement)) + " values, " +
              std::to_string(values.size()) + " given";
      return false;
    }
    for (std::size_t i = 0; i < values.size(); ++i) bindValue(statement, static_cast<int>(i) + 1, values[i]);
    const int count = sqlite3_column_count(statement);
    std::vector<bool> dates;
    for (int i = 0; i < count; ++i) {
      rows.columns.push_back(QString::fromUtf8(sqlite3_column_name(statement, i)));
      const char* declared = sqlite3_column_decltype(statement, i);
      dates.push_back(declared && std::strcmp(declared, kDateType) == 0);
    }
    // SQLite calls the handler about every 1000 steps; once stop is set it returns 1, which makes
    // the step end with SQLITE_INTERRUPT. The handler is removed afterwards because the shared
    // database outlives this call's flag.
    sqlite3_progress_handler(
        m_db, 1000, [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
        const_cast<std::atomic<bool>*>(&stop));
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<QVariant> row;
      row.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) row.push_back(valueOf(statement, i, dates[static_cast<std::size_t>(i)]));
      rows.rows.push_back(std::move(row));
    }
    sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    if (step != SQLITE_DONE) error = step == SQLITE_INTERRUPT ? "abandoned" : sqlite3_errmsg(m_db);
    sqlite3_finalize(statement);
    // On failure rows is emptied, so the caller never sees a partial result.
    if (step != SQLITE_DONE) {
      rows = TDbRows{};
      return false;
    }
    return true;
  }

  const std::filesystem::path m_file;
  sqlite3* m_db = nullptr;
  std::timed_mutex m_lock;
  std::optional<Stamp> m_catalogueStamp;
  std::map<std::string, TableSchema> m_catalogue;  // by lower-case name
  std::map<std::string, Stamp> m_loaded;          // the copies made, by lower-case name
};

TAccessConnection::TAccessConnection() = default;
TAccessConnection::~TAccessConnection() = default;

// DBQ in the Database parameter is the file; any non-empty SystemDB marks a workgroup. Dropping
// the store makes the next Open look the path up again.
void TAccessConnection::SetParams(const std::vector<std::string>& params) {
  Close();
  const QString text = ConnectionParam(params, "Database");
  m_file = odbcItem(text, "DBQ").toStdString();
  m_workgroup = !odbcItem(text, "SystemDB").isEmpty();
  m_store.reset();
}

// An open connection returns true without touching the file; otherwise it fetches the shared store
// and checks the catalogue, and an empty DBQ fails with "no Access file is set".
bool TAccessConnection::Open(std::string* error) {
  if (m_open) return true;
  std::string why;
  if (m_file.empty()) {
    why = "no Access file is set";
  } else {
    if (!m_store) m_store = TAccessFile::Of(m_file);
    bool lost = false;
    if (m_store->Check(m_stop, why, lost)) {
      m_open = true;
      return true;
    }
  }
  if (error) *error = why;
  return false;
}

// Keeps the store, so its copies stay held until SetParams or destruction.
void TAccessConnection::Close() { m_open = false; }

// The SQL is translated first, so a statement the translator rejects fails without touching the
// file and without marking it lost.
bool TAccessConnection::Exec(const TDbStatement& statement, TDbRows& rows, std::string* error) {
  rows = TDbRows{};
  m_lost = false;
  TAccessQuery query;
  std::string why;
  if (!TranslateAccessSql(statement.text, query, why)) {
    if (error) *error = why;
    return false;
  }
  if (!Open(error)) {
    // Any failure to open, an unset file included, counts as lost unless the connection was
    // abandoned.
    m_lost = !m_stop.load();
    return false;
  }
  bool lost = false;
  if (m_store->Run(query, statement.values, m_stop, rows, why, lost)) return true;
  m_lost = lost && !m_stop.load();
  if (error) *error = why;
  return false;
}

// The flag is read by lock waits, exports and the progress handler, so a statement in progress
// stops at its next check.
void TAccessConnection::Abandon() {
  TDbConnection::Abandon();
  m_stop.store(true);
}

}  // namespace quorvan::billing
