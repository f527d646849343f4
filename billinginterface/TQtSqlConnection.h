#pragma once

#include "billinginterface/TDbConnection.h"

#include <QString>

class QSqlError;

#include <string>
#include <vector>

namespace quorvan::billing {

// How the connection parameters of the billing products map onto Qt's drivers: MySQL through
// QMYSQL (the MariaDB client), SQL Server through QODBC over unixODBC with FreeTDS. Access files
// have a connection of their own (TAccessConnection).
struct TDriverConfig {
  QString qtDriver;        // "QMYSQL" or "QODBC"; empty: no driver
  QString databaseName;    // QMYSQL: the database; QODBC: the whole connection text
  QString host;
  int port = -1;
  QString user;
  QString password;        // a secret: never logged
  QString connectOptions;
  std::string unsupported; // not empty: what this system cannot do; opening fails with it

  // The ODBC driver names registered with unixODBC on this system.
  static constexpr const char* kSqlServerOdbcDriver = "FreeTDS";

  static TDriverConfig FromParams(const std::vector<std::string>& params);
};

// A billing-database connection through Qt SQL. Each object has a connection of its own, named
// uniquely, made and used on the thread that owns the object.
class TQtSqlConnection final : public TDbConnection {
 public:
  TQtSqlConnection();
  ~TQtSqlConnection() override;
  TQtSqlConnection(const TQtSqlConnection&) = delete;
  TQtSqlConnection& operator=(const TQtSqlConnection&) = delete;

  void SetParams(const std::vector<std::string>& params) override;
  bool Open(std::string* error) override;
  void Close() override;
  bool IsOpen() const override;
  bool Exec(const TDbStatement& statement, TDbRows& rows, std::string* error) override;
  std::string LastNativeError() const override { return m_nativeError; }
  bool ConnectionLost() const override { return m_lost; }

 private:
  // Whether the failed query lost the connection: by the driver's error, else by a probe.
  bool lostBy(const QSqlError& error);
  const QString m_name;
  TDriverConfig m_config;
  bool m_added = false;
  bool m_open = false;
  std::string m_nativeError;  // of the last failure
  bool m_lost = false;
};

}  // namespace quorvan::billing
