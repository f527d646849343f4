#pragma once

#include "support/TempDir.h"

#include <QProcess>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::test {

// A MariaDB server of the test's own: a data folder copied from a template that mariadb-install-db
// makes once per build (under a lock, so parallel tests share it), a free port on 127.0.0.1 and
// a socket in a temporary folder, grant tables skipped. No system service is involved.
class MariaDbServer {
 public:
  MariaDbServer();
  ~MariaDbServer();
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  // True when mariadbd and mariadb-install-db are installed.
  static bool Available();
  // Starts the server (the data folder is made on the first start) and waits until it answers.
  bool Start(std::string* error = nullptr);
  // Stops it with SIGTERM and waits; the data stays for the next Start.
  void Stop();
  bool running() const;
  // The server's process id while it runs, else 0.
  std::int64_t pid() const;
  std::uint16_t port() const { return m_port; }

  // Runs statements on a connection of the test's own (main thread); false with the error.
  bool Exec(const std::vector<std::string>& statements, std::string* error = nullptr);
  // The first column of the first row of a query, as text; empty when it failed or gave no row.
  std::string Value(const std::string& query);
  // Connections to the server other than the test's own.
  int OtherConnections();
  // Waits up to timeoutMs for the server to drop every other connection after its idle time; the
  // ones still there are then closed by KILL, as a restart would. Returns what was still open at
  // the deadline ("id user command time state" a line), empty when the idle time did it all.
  std::string DropOtherConnections(int timeoutMs);

  // The server of this test binary (a global test environment starts it once).
  static MariaDbServer* Shared();
  static void SetShared(MariaDbServer* server);

 private:
  bool ensureDataFolder(std::string* error);
  bool launch(std::string* error);
  // Every connection but the test's own and the server's daemons: id, user, command, time, state.
  bool otherConnections(std::vector<std::vector<std::string>>& rows);

  TempDir m_dir;
  std::uint16_t m_port = 0;
  std::unique_ptr<QProcess> m_process;
  std::string m_connection;
};

}  // namespace quorvan::test
