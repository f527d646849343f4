#include "MariaDbServer.h"

#include "support/FreePort.h"
#include "support/RawSocket.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace quorvan::test {

namespace fs = std::filesystem;

namespace {

MariaDbServer* g_shared = nullptr;
int g_counter = 0;

QString exe(const char* name) {
  QString found = QStandardPaths::findExecutable(name);
  if (found.isEmpty()) found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin"});
  return found;
}

// A port below the kernel's ephemeral range, reserved for this test process: the server takes
// seconds to bind it, and a parallel test must not be handed it meanwhile.
std::uint16_t quietPort() { return freePort(); }

QStringList serverOptions() {
  return {"--innodb-log-file-size=4M", "--innodb-buffer-pool-size=16M", "--innodb-flush-log-at-trx-commit=0"};
}

// A temporary folder of the server's own. A starting server deletes every "#sql..." file in its
// temporary folder as left over from an earlier run of its own; with /tmp shared, a test's server
// starting beside another deleted that one's internal temporary tables in the middle of a query
// (the query failed with "Error on delete of '/tmp/#sql-temptable-...'", or the server died).
QString ownTmpDir(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return QString::fromStdString("--tmpdir=" + folder.string());
}

bool runToEnd(const QString& program, const QStringList& args, std::string* error) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    if (error) *error = program.toStdString() + " failed: " + process.readAll().toStdString();
    return false;
  }
  return true;
}

}  // namespace

MariaDbServer::MariaDbServer() : m_connection("mariadb-test-" + std::to_string(++g_counter)) {}

MariaDbServer::~MariaDbServer() {
  if (QSqlDatabase::contains(QString::fromStdString(m_connection))) {
    QSqlDatabase::database(QString::fromStdString(m_connection), false).close();
    QSqlDatabase::removeDatabase(QString::fromStdString(m_connection));
  }
  Stop();
}

bool MariaDbServer::Available() { return !exe("mariadbd").isEmpty() && !exe("mariadb-install-db").isEmpty(); }

MariaDbServer* MariaDbServer::Shared() { return g_shared; }
void MariaDbServer::SetShared(MariaDbServer* server) { g_shared = server; }

bool MariaDbServer::ensureDataFolder(std::string* error) {
  const fs::path data = m_dir.path() / "data";
  if (fs::exists(data)) return true;
  // One template per build, made under a lock; each server copies it.
  const fs::path templ = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "mariadb-template";
  const fs::path lockFile = templ.string() + ".lock";
  const int fd = ::open(lockFile.c_str(), O_CREAT | O_RDWR, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    if (error) *error = "cannot lock " + lockFile.string();
    if (fd >= 0) ::close(fd);
    return false;
  }
  bool ok = true;
  if (!fs::exists(templ / "mysql")) {
    const fs::path building = templ.string() + ".building";
    fs::remove_all(building);
    QStringList args = {"--no-defaults", QString::fromStdString("--datadir=" + building.string()),
                        "--auth-root-authentication-method=normal", "--skip-test-db"};
    if (::geteuid() == 0) args << "--user=root";
    args << serverOptions() << ownTmpDir(m_dir.path() / "install-tmp");
    ok = runToEnd(exe("mariadb-install-db"), args, error);
    if (ok) {
      fs::remove_all(templ);
      fs::rename(building, templ);
    }
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  if (!ok) return false;
  std::error_code ec;
  fs::copy(templ, data, fs::copy_options::recursive, ec);
  if (ec) {
    if (error) *error = "cannot copy the data folder: " + ec.message();
    return false;
  }
  return true;
}

bool MariaDbServer::Start(std::string* error) {
  if (running()) return true;
  if (!ensureDataFolder(error)) return false;
  // A port chosen here may be taken by a parallel test before the server binds it: then another.
  const bool ownPort = m_port == 0;
  for (int attempt = 0; attempt < (ownPort ? 3 : 1); ++attempt) {
    if (ownPort) m_port = quietPort();
    if (launch(error)) return true;
  }
  return false;
}

bool MariaDbServer::launch(std::string* error) {
  QStringList args = {"--no-defaults",
                      QString::fromStdString("--datadir=" + (m_dir.path() / "data").string()),
                      QString::fromStdString("--socket=" + (m_dir.path() / "mysqld.sock").string()),
                      QString::fromStdString("--pid-file=" + (m_dir.path() / "mysqld.pid").string()),
                      QString::fromStdString("--log-error=" + (m_dir.path() / "error.log").string()),
                      QString("--port=%1").arg(m_port),
                      "--bind-address=127.0.0.1",
                      "--skip-grant-tables",
                      "--skip-name-resolve",
                      "--skip-log-bin",
                      "--character-set-server=utf8mb4",
                      ownTmpDir(m_dir.path() / "tmp")};
  if (::geteuid() == 0) args << "--user=root";
  args << serverOptions();
  m_process = std::make_unique<QProcess>();
  m_process->setProcessChannelMode(QProcess::MergedChannels);
  m_process->start(exe("mariadbd"), args);
  if (!m_process->waitForStarted(10000)) {
    if (error) *error = "mariadbd did not start";
    return false;
  }
  const bool up = waitFor(
      [&] {
        if (m_process->state() != QProcess::Running) return true;
        std::string ignored;
        return Exec({"select 1"}, &ignored);
      },
      60000);
  if (!up || m_process->state() != QProcess::Running) {
    if (error) *error = "mariadbd did not answer: " + readFile(m_dir.path() / "error.log");
    Stop();
    return false;
  }
  return true;
}

void MariaDbServer::Stop() {
  if (QSqlDatabase::contains(QString::fromStdString(m_connection)))
    QSqlDatabase::database(QString::fromStdString(m_connection), false).close();
  if (!m_process) return;
  if (m_process->state() != QProcess::NotRunning) {
    m_process->terminate();
    if (!m_process->waitForFinished(30000)) {
      m_process->kill();
      m_process->waitForFinished(5000);
    }
  }
  m_process.reset();
}

std::int64_t MariaDbServer::pid() const { return running() ? m_process->processId() : 0; }

bool MariaDbServer::running() const { return m_process && m_process->state() == QProcess::Running; }

bool MariaDbServer::Exec(const std::vector<std::string>& statements, std::string* error) {
  const QString name = QString::fromStdString(m_connection);
  QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                 : QSqlDatabase::addDatabase("QMYSQL", name);
  if (!db.isOpen()) {
    db.setHostName("127.0.0.1");
    db.setPort(m_port);
    db.setUserName("root");
    db.setConnectOptions("MYSQL_OPT_CONNECT_TIMEOUT=2");
    if (!db.open()) {
      if (error) *error = db.lastError().text().toStdString();
      return false;
    }
  }
  for (const auto& statement : statements) {
    QSqlQuery query(db);
    if (!query.exec(QString::fromStdString(statement))) {
      if (error) *error = statement + ": " + query.lastError().text().toStdString();
      db.close();
      return false;
    }
  }
  return true;
}

}  // namespace quorvan::test

namespace quorvan::test {

std::string MariaDbServer::Value(const std::string& query) {
  std::string error;
  if (!Exec({"select 1"}, &error)) return {};
  QSqlQuery q(QSqlDatabase::database(QString::fromStdString(m_connection), false));
  if (!q.exec(QString::fromStdString(query)) || !q.next()) return {};
  return q.value(0).toString().toStdString();
}

// SHOW PROCESSLIST, not a query on information_schema.processlist: that one goes through an
// internal temporary table, and this server build has been seen to crash dropping it when the
// connection is closed under it (a restart, an idle timeout).
bool MariaDbServer::otherConnections(std::vector<std::vector<std::string>>& rows) {
  rows.clear();
  if (!Exec({"select 1"})) return false;
  QSqlQuery q(QSqlDatabase::database(QString::fromStdString(m_connection), false));
  if (!q.exec("select connection_id()") || !q.next()) return false;
  const QString own = q.value(0).toString();
  if (!q.exec("SHOW PROCESSLIST")) return false;
  // Id, User, Host, db, Command, Time, State, ...
  while (q.next()) {
    if (q.value(0).toString() == own || q.value(4).toString() == "Daemon") continue;
    rows.push_back({});
    for (int i : {0, 1, 4, 5, 6}) rows.back().push_back(q.value(i).toString().toStdString());
  }
  return true;
}

std::string MariaDbServer::DropOtherConnections(int timeoutMs) {
  if (waitFor([&] { return OtherConnections() == 0; }, timeoutMs)) return {};
  // A loaded machine can keep the server from answering for a while; that is no dropped
  // connection, so wait for it before closing anything.
  std::vector<std::vector<std::string>> rows;
  if (!waitFor([&] { return otherConnections(rows); }, 30000))
    return "no answer from the server (" + std::string(running() ? "running" : "not running") +
           "); its log ends:\n" + readFile(m_dir.path() / "error.log");
  std::string left;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) left += row[i] + (i + 1 < row.size() ? " " : "\n");
    Exec({"KILL CONNECTION " + row.front()});
  }
  return left.empty() ? "the count could not be read" : left;
}

int MariaDbServer::OtherConnections() {
  // A failed query is no count: -1, so that a wait for "no other connection" does not end on it.
  std::vector<std::vector<std::string>> rows;
  return otherConnections(rows) ? static_cast<int>(rows.size()) : -1;
}

}  // namespace quorvan::test
