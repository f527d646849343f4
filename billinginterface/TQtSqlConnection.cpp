#include "billinginterface/TQtSqlConnection.h"

#include "common/HostLookup.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>

namespace quorvan::billing {

namespace {

std::atomic<int> g_connectionCounter{0};

// An attempt that ends this much short of its connect time still counts as timed out (a timer
// may fire a little early).
constexpr qint64 kAttemptSlackMs = 100;

// MariaDB/MySQL client errors that mean the connection is gone: server gone away, lost during a
// query, lost, disconnected for inactivity, killed, server shutting down, cannot connect.
const QStringList kMySqlLostCodes = {"2006", "2013", "2055", "4031", "1927", "1053", "2002", "2003"};

// One SQL Server connection opens at a time in this process, so the stream socket that appears
// during an open to the server's port is that connection's.
std::timed_mutex g_sqlServerOpenLock;

// The stream sockets of this process connected to a port, by inode (what stays the socket's own
// while the number may be handed out again).
std::map<ino_t, int> streamSocketsTo(int port) {
  std::map<ino_t, int> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    struct stat info {};
    int type = 0;
    socklen_t typeLength = sizeof type;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode) ||
        ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM ||
        ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
      continue;
    int peerPort = -1;
    if (peer.ss_family == AF_INET) peerPort = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    if (peer.ss_family == AF_INET6) peerPort = ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    if (peerPort == port) found[info.st_ino] = static_cast<int>(fd);
  }
  ::closedir(dir);
  return found;
}

// A number of this program's own for the one socket in after that is not in before; -1 when
// there is not exactly one.
int ownCopyOfNewSocket(const std::map<ino_t, int>& before, const std::map<ino_t, int>& after) {
  int found = -1;
  ino_t inode = 0;
  for (const auto& [node, fd] : after) {
    if (before.count(node)) continue;
    if (found >= 0) return -1;
    found = fd;
    inode = node;
  }
  if (found < 0) return -1;
  const int copy = ::fcntl(found, F_DUPFD_CLOEXEC, 0);
  struct stat info {};
  // The number may have been closed and handed out again meanwhile.
  if (copy >= 0 && (::fstat(copy, &info) != 0 || info.st_ino != inode)) {
    ::close(copy);
    return -1;
  }
  return copy;
}

// "host", "host:port" or "host,port".
void splitHost(const QString& text, QString& host, int& port) {
  host = text.trimmed();
  port = -1;
  const int cut = std::max(host.lastIndexOf(':'), host.lastIndexOf(','));
  if (cut > 0) {
    bool ok = false;
    const int value = host.mid(cut + 1).toInt(&ok);
    if (ok && value > 0 && value < 65536) {
      port = value;
      host = host.left(cut);
    }
  }
}

// A value in an ODBC connection text: braced, with "}" doubled, so ";" cannot end it early.
QString odbcValue(const QString& value) {
  QString escaped = value;
  escaped.replace("}", "}}");
  return "{" + escaped + "}";
}

// Whether the driver's codes (ODBC joins one per record with ";") say that the server could not
// be reached at that address (MySQL: no server on the socket or port, the connection refused;
// FreeTDS: unavailable), so the next address is tried.
bool unreachable(const std::string& codes) {
  for (const QString& code : QString::fromStdString(codes).split(';', Qt::SkipEmptyParts))
    if (QStringList{"2002", "2003", "20009"}.contains(code.trimmed())) return true;
  return false;
}

// The name in host to look up before the driver connects; empty for an address, for the local
// server (MySQL's "localhost" is its socket file) and for no host. SQL Server's "name\instance"
// looks up the name.
QString nameToLookUp(const QString& host) {
  const QString name = host.section('\\', 0, 0);
  if (name.isEmpty() || name == "." || name.compare("localhost", Qt::CaseInsensitive) == 0) return {};
  return common::IsAddressText(name.toStdString()) ? QString() : name;
}

}  // namespace

TDriverConfig TDriverConfig::FromParams(const std::vector<std::string>& params) {
  TDriverConfig config;
  const QString driver = ConnectionParam(params, "DriverName");
  if (driver.compare("MySQL", Qt::CaseInsensitive) == 0) {
    config.qtDriver = "QMYSQL";
    config.database = ConnectionParam(params, "Database");
    config.databaseName = config.database;
    splitHost(ConnectionParam(params, "HostName"), config.host, config.port);
    config.user = ConnectionParam(params, "User_Name");
    config.password = ConnectionParam(params, "Password");
    // Qt's client always speaks utf8mb4; the server converts GBK columns to it.
    config.connectOptions = QString("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=30;MYSQL_OPT_WRITE_TIMEOUT=30")
                                .arg(TQtSqlConnection::kConnectAttemptSeconds);
  } else if (driver.compare("MSSQL", Qt::CaseInsensitive) == 0) {
    config.qtDriver = "QODBC";
    if (ConnectionParam(params, "OS Authentication").compare("True", Qt::CaseInsensitive) == 0) {
      config.unsupported = "Windows authentication is not available on this system";
      return config;
    }
    splitHost(ConnectionParam(params, "HostName"), config.host, config.port);
    config.user = ConnectionParam(params, "User_Name");
    config.password = ConnectionParam(params, "Password");
    config.database = ConnectionParam(params, "Database");
    config.databaseName = config.DatabaseNameAt(config.host);
    config.connectOptions = QString("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=30")
                                .arg(TQtSqlConnection::kConnectAttemptSeconds);
  }
  return config;
}

QString TDriverConfig::DatabaseNameAt(const QString& server) const {
  if (qtDriver != "QODBC") return databaseName;
  return QString("DRIVER={%1};SERVER=%2;PORT=%3;DATABASE=%4;UID=%5;PWD=%6;ClientCharset=UTF-8;")
      .arg(kSqlServerOdbcDriver, odbcValue(server))
      .arg(port > 0 ? port : 1433)
      .arg(odbcValue(database), odbcValue(user), odbcValue(password));
}

TQtSqlConnection::TQtSqlConnection()
    : m_name(QString("billing-db-%1").arg(g_connectionCounter.fetch_add(1) + 1)) {}

TQtSqlConnection::~TQtSqlConnection() {
  Close();
  if (m_added) QSqlDatabase::removeDatabase(m_name);
}

void TQtSqlConnection::SetParams(const std::vector<std::string>& params) {
  Close();
  m_config = TDriverConfig::FromParams(params);
}

bool TQtSqlConnection::Open(std::string* error) {
  if (m_open) return true;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (Abandoned()) return fail(kAbandonedError);
  if (m_config.qtDriver.isEmpty()) return fail("no database driver for this database kind");
  if (!m_config.unsupported.empty()) return fail(m_config.unsupported);
  if (!m_added) {
    QSqlDatabase::addDatabase(m_config.qtDriver, m_name);
    m_added = true;
  }
  QSqlDatabase db = QSqlDatabase::database(m_name, false);
  if (db.driverName() != m_config.qtDriver) {
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
    db = QSqlDatabase::addDatabase(m_config.qtDriver, m_name);
  }
  if (!db.isValid()) return fail("the Qt SQL driver " + m_config.qtDriver.toStdString() + " is not installed");
  std::string why;
  std::vector<QString> servers;
  if (!serversToTry(servers, why)) return fail(why);
  db.setPort(m_config.port);
  db.setUserName(m_config.user);
  db.setPassword(m_config.password);
  db.setConnectOptions(m_config.connectOptions);
  if (!openAttempts(db, servers, why)) {
    if (Abandoned()) return fail(kAbandonedError);
    return fail(why.empty() ? "the database cannot be opened" : why);
  }
  m_open = true;
  if (!takeSocket(db)) {
    Close();
    return fail(kAbandonedError);
  }
  return true;
}

bool TQtSqlConnection::serversToTry(std::vector<QString>& servers, std::string& why) {
  const QString name = nameToLookUp(m_config.host);
  std::vector<std::string> found;
  switch (name.isEmpty() ? common::LookupEnd::NotRun
                         : common::LookUpHost(name.toStdString(), AF_UNSPEC, found, [this] { return Abandoned(); })) {
    case common::LookupEnd::Stopped:
      why = kAbandonedError;
      return false;
    case common::LookupEnd::Unknown:
      // In the words and codes the drivers give a name they cannot look up.
      if (m_config.qtDriver == "QMYSQL") {
        m_nativeError = "2005";
        why = "Unknown server host '" + name.toStdString() + "' QMYSQL: Unable to connect";
      } else {
        m_nativeError = "20013";
        why = "[FreeTDS][SQL Server]Unknown host machine name. QODBC: Unable to connect";
      }
      return false;
    case common::LookupEnd::Found:
      // SQL Server's instance stays after the address.
      for (const std::string& address : found)
        servers.push_back(QString::fromStdString(address) + m_config.host.mid(name.size()));
      return true;
    case common::LookupEnd::NotRun:
      break;  // nothing to look up, or the driver looks it up itself
  }
  servers = {m_config.host};
  return true;
}

bool TQtSqlConnection::openAttempts(QSqlDatabase& db, const std::vector<QString>& servers, std::string& why) {
  constexpr qint64 kAttemptMs = kConnectAttemptSeconds * 1000;
  QElapsedTimer total;
  total.start();
  const bool sqlServer = m_config.qtDriver == "QODBC";
  // The driver's message names the address it was given: it names the host as set instead.
  const auto named = [this](QString text, const QString& server) {
    if (server != m_config.host)
      text.replace("'" + server.section('\\', 0, 0) + "'", "'" + m_config.host.section('\\', 0, 0) + "'");
    return text.toStdString();
  };
  for (;;) {
    QElapsedTimer attempt;
    attempt.start();
    for (const QString& server : servers) {
      db.setHostName(server);
      db.setDatabaseName(m_config.DatabaseNameAt(server));
      if (sqlServer ? openSqlServer(db) : db.open()) return true;
      why = named(db.lastError().text(), server);
      m_nativeError = db.lastError().nativeErrorCode().toStdString();
      db.close();
      if (Abandoned() || !unreachable(m_nativeError)) break;
    }
    // Only an attempt that used its whole connect time goes again (a server too far or too busy
    // to answer in one); a refusal or a wrong password is the answer.
    const bool timedOut = attempt.elapsed() >= kAttemptMs - kAttemptSlackMs;
    if (Abandoned() || !timedOut || total.elapsed() + kAttemptMs > kConnectBudgetSeconds * 1000) return false;
  }
}

bool TQtSqlConnection::openSqlServer(QSqlDatabase& db) {
  std::unique_lock<std::timed_mutex> lock(g_sqlServerOpenLock, std::defer_lock);
  while (!lock.try_lock_for(std::chrono::milliseconds(50)))
    if (Abandoned()) return false;
  const int port = m_config.port > 0 ? m_config.port : 1433;
  const auto before = streamSocketsTo(port);
  if (!db.open()) return false;
  if (m_ownSocket >= 0) ::close(m_ownSocket);
  m_ownSocket = ownCopyOfNewSocket(before, streamSocketsTo(port));
  return true;
}

bool TQtSqlConnection::takeSocket(QSqlDatabase& db) {
  int socket = m_ownSocket;
  if (m_config.qtDriver == "QMYSQL" && db.driver()) {
    const QVariant handle = db.driver()->handle();
    if (handle.isValid() && (qstrcmp(handle.typeName(), "MYSQL*") == 0 || qstrcmp(handle.typeName(), "st_mysql*") == 0)) {
      if (MYSQL* mysql = *static_cast<MYSQL* const*>(handle.constData())) socket = static_cast<int>(mysql_get_socket(mysql));
    }
  }
  std::lock_guard<std::mutex> lock(m_interruptLock);
  m_socket = socket;
  // Abandon marks first and looks for the socket after: either it found this one, or this sees its mark.
  return !Abandoned();
}

void TQtSqlConnection::Abandon() {
  TDbConnection::Abandon();
  std::lock_guard<std::mutex> lock(m_interruptLock);
  // The read under way sees the end of the stream at once, a statement not yet sent fails as it
  // goes; the owner closes the connection. Nothing of the driver is touched from this thread:
  // FreeTDS's SQLCancel from another thread races its owner's calls on the statement's errors.
  if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
}

void TQtSqlConnection::Close() {
  {
    std::lock_guard<std::mutex> lock(m_interruptLock);
    m_socket = -1;
  }
  if (m_ownSocket >= 0) {
    ::close(m_ownSocket);
    m_ownSocket = -1;
  }
  if (!m_added) return;
  QSqlDatabase db = QSqlDatabase::database(m_name, false);
  if (db.isValid()) db.close();
  m_open = false;
}

bool TQtSqlConnection::IsOpen() const { return m_open; }

bool TQtSqlConnection::Exec(const TDbStatement& statement, TDbRows& rows, std::string* error) {
  rows = TDbRows{};
  m_lost = false;
  if (!Open(error)) {
    m_lost = !Abandoned();
    return false;
  }
  QSqlDatabase db = QSqlDatabase::database(m_name, false);
  QSqlQuery query(db);
  query.setForwardOnly(true);
  bool ok = false;
  if (statement.values.empty()) {
    ok = query.exec(QString::fromStdString(statement.text));
  } else {
    ok = query.prepare(QString::fromStdString(statement.text));
    if (ok) {
      for (const auto& value : statement.values) query.addBindValue(value);
      ok = query.exec();
    }
  }
  if (ok) {
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i) rows.columns.push_back(record.fieldName(i));
    while (query.next()) {
      std::vector<QVariant> row;
      row.reserve(rows.columns.size());
      for (int i = 0; i < record.count(); ++i) row.push_back(query.value(i));
      rows.rows.push_back(std::move(row));
    }
  }
  if (ok && !Abandoned()) return true;
  rows = TDbRows{};
  const QSqlError failure = query.lastError();
  m_nativeError = failure.nativeErrorCode().toStdString();
  query = QSqlQuery();
  if (Abandoned()) {
    if (error) *error = kAbandonedError;
    return false;
  }
  if (error) *error = failure.text().toStdString();
  m_lost = lostBy(failure);
  return false;
}

bool TQtSqlConnection::lostBy(const QSqlError& error) {
  if (error.type() == QSqlError::ConnectionError) return true;
  if (m_config.qtDriver == "QMYSQL" && kMySqlLostCodes.contains(error.nativeErrorCode())) return true;
  // Anything else: the connection is lost when it cannot run the simplest statement either.
  QSqlQuery probe(QSqlDatabase::database(m_name, false));
  return !probe.exec("select 1");
}

QString ConnectionParam(const std::vector<std::string>& params, const QString& name, bool* found) {
  for (const auto& line : params) {
    const QString text = QString::fromStdString(line);
    const int eq = text.indexOf('=');
    if (eq < 0) continue;
    if (text.left(eq).compare(name, Qt::CaseInsensitive) == 0) {
      if (found) *found = true;
      return text.mid(eq + 1);
    }
  }
  if (found) *found = false;
  return {};
}

int TDbRows::Column(const QString& name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

QVariant TDbRows::Value(std::size_t row, const QString& name) const {
  const int column = Column(name);
  if (column < 0 || row >= rows.size()) return {};
  return rows[row][static_cast<std::size_t>(column)];
}

std::string TDbRows::Text(std::size_t row, const QString& name) const {
  const QVariant value = Value(row, name);
  if (!value.isValid() || value.isNull()) return {};
  return value.toString().toStdString();
}

}  // namespace quorvan::billing
