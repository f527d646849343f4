#pragma once

#include "billinginterface/TDbConnection.h"

#include <QString>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;

#include <mutex>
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
  QString database;        // the database itself

  // The ODBC driver names registered with unixODBC on this system.
  static constexpr const char* kSqlServerOdbcDriver = "FreeTDS";

  static TDriverConfig FromParams(const std::vector<std::string>& params);
  // databaseName for a connection to server in place of host (an address host was looked up to):
  // SQL Server's connection text names its server.
  QString DatabaseNameAt(const QString& server) const;
};

// A billing-database connection through Qt SQL. Each object has a connection of its own, named
// uniquely, made and used on the thread that owns the object. Abandon (any thread) shuts the
// socket of an open MySQL connection down, so a statement waiting for the server returns at
// once; a SQL Server connection's socket the same way (the one that appeared during its open,
// which no other SQL Server connection of this process shares); an open is tried in attempts of
// kConnectAttemptSeconds, so it looks at the stop between them while the connect time of old
// (kConnectBudgetSeconds) lasts. A host name is looked up before the driver is called, on a
// thread of its own that Abandon leaves behind, and the driver gets the address: the drivers
// look a name up inside their connect, where nothing can end the wait.
class TQtSqlConnection final : public TDbConnection {
 public:
  static constexpr int kConnectAttemptSeconds = 1;
  static constexpr int kConnectBudgetSeconds = 5;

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
  void Abandon() override;

 private:
  // Whether the failed query lost the connection: by the driver's error, else by a probe.
  bool lostBy(const QSqlError& error);
  // Where the driver is to connect: the host as set, or each address its name was looked up to,
  // in the system's order. False with the open's error when the name is unknown or the lookup
  // was abandoned.
  bool serversToTry(std::vector<QString>& servers, std::string& why);
  // Opens the driver's connection in attempts while the connect time lasts, each attempt trying
  // the servers in turn while they cannot be reached; the driver's error when it failed.
  bool openAttempts(QSqlDatabase& db, const std::vector<QString>& servers, std::string& why);
  // Takes the open connection's socket for Abandon; false when it was abandoned meanwhile.
  bool takeSocket(QSqlDatabase& db);
  // One attempt of a SQL Server open, with no other open of this process beside it; keeps a
  // number of its own for the connection's socket when it opened.
  bool openSqlServer(QSqlDatabase& db);
  const QString m_name;
  TDriverConfig m_config;
  bool m_added = false;
  bool m_open = false;
  std::string m_nativeError;  // of the last failure
  bool m_lost = false;
  // Guards m_socket: the owner sets it after an open and clears it before the close (so Abandon
  // never shuts a number the system has handed out again); Abandon reads it.
  std::mutex m_interruptLock;
  int m_socket = -1;
  int m_ownSocket = -1;  // the SQL Server connection's socket, a number of this object's own
};

}  // namespace quorvan::billing
