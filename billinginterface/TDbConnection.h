#pragma once

#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::billing {

// The rows of one statement, with their column names as the database gave them.
struct TDbRows {
  std::vector<QString> columns;
  std::vector<std::vector<QVariant>> rows;

  bool empty() const { return rows.empty(); }
  std::size_t size() const { return rows.size(); }
  // Index of a column, compared without case; -1 when missing.
  int Column(const QString& name) const;
  bool HasColumn(const QString& name) const { return Column(name) >= 0; }
  // The value of a column in a row; an invalid QVariant when the column or row is missing.
  QVariant Value(std::size_t row, const QString& name) const;
  // The value as UTF-8 text; empty for NULL or a missing column.
  std::string Text(std::size_t row, const QString& name) const;
};

// A statement with its values: each "?" in text takes the next value, so nothing from outside
// ever becomes part of the statement.
struct TDbStatement {
  std::string text;
  std::vector<QVariant> values;

  TDbStatement& operator+=(const std::string& piece) {
    text += piece;
    return *this;
  }
  // Appends a placeholder bound to value.
  TDbStatement& Bind(const QVariant& value) {
    text += "?";
    values.push_back(value);
    return *this;
  }
};

// One connection to the billing database. Used by the thread that owns it only, but for
// Abandon, which any thread may call.
class TDbConnection {
 public:
  // The error text of a statement or an open that Abandon ended or refused.
  static constexpr const char* kAbandonedError = "abandoned: the program is stopping";

  virtual ~TDbConnection() = default;

  // The program is stopping (any thread, any time): the statement or open under way ends now as
  // a failure, and every later one fails at once without reaching the database. This one marks
  // the connection; a connection whose driver can be interrupted overrides it to do so as well,
  // calling this one first.
  virtual void Abandon() { m_abandoned.store(true); }
  bool Abandoned() const { return m_abandoned.load(); }

  // The connection parameters as "Name=Value" lines; replaces the earlier ones, closes the connection.
  virtual void SetParams(const std::vector<std::string>& params) = 0;
  virtual bool Open(std::string* error) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Runs one statement; false with the driver's message when it fails. Opens the connection first
  // when it is closed (a failure to open is the statement's failure).
  virtual bool Exec(const TDbStatement& statement, TDbRows& rows, std::string* error) = 0;
  // After a failed Exec: true when the connection itself was lost or could not be opened (the
  // server went away, restarted, or closed the connection after its idle time); false when the
  // statement failed on its own (its input, a missing table) and the connection is still good.
  virtual bool ConnectionLost() const { return true; }
  // The driver's own code of the last failure ("1045", "20009"); empty when it gave none.
  virtual std::string LastNativeError() const { return {}; }

 private:
  std::atomic<bool> m_abandoned{false};  // set once by Abandon (any thread), read by the owner
};

// The value of a "Name=Value" connection parameter, the name compared without case; empty when missing.
QString ConnectionParam(const std::vector<std::string>& params, const QString& name, bool* found = nullptr);

// Makes the connections of one database object: role "main" or "event".
using TDbConnectionFactory = std::function<std::unique_ptr<TDbConnection>(const std::string& role)>;

}  // namespace quorvan::billing
