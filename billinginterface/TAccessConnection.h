#pragma once

#include "billinginterface/TDbConnection.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::billing {

class TAccessFile;

// A billing database that is an Access file, read through MDBTools, which runs single-table reads
// only: each table a statement names is read whole (mdb-export, a child process) into an in-memory
// SQLite copy, and the statement runs there in SQLite's form of Access's dialect (TAccessSql.h).
// The copies belong to the file, shared by every connection of this process to it, and are read
// again when the file's size or modification time changed. The file is opened read-only and never
// written. A workgroup file or a database password in the connection text gates nothing MDBTools
// reads; the file itself is opened.
class TAccessConnection final : public TDbConnection {
 public:
  TAccessConnection();
  ~TAccessConnection() override;
  TAccessConnection(const TAccessConnection&) = delete;
  TAccessConnection& operator=(const TAccessConnection&) = delete;

  // "Database=" holds the ODBC text of the Part's settings; its DBQ names the file.
  void SetParams(const std::vector<std::string>& params) override;
  // Reads the file's catalogue: fails when the file is missing or is no Access file.
  bool Open(std::string* error) override;
  void Close() override;
  bool IsOpen() const override { return m_open; }
  bool Exec(const TDbStatement& statement, TDbRows& rows, std::string* error) override;
  // True after a failure to read the file itself; false when the statement failed on its own.
  bool ConnectionLost() const override { return m_lost; }

  // From any thread: the read or statement in flight on this connection ends at once as a failure
  // (a table read is killed, SQLite is interrupted), and so does every later one.
  void Abandon() override;

  const std::filesystem::path& File() const { return m_file; }
  // Whether the connection text names a workgroup file (which is not used).
  bool NamesWorkgroupFile() const { return m_workgroup; }

 private:
  std::filesystem::path m_file;
  bool m_workgroup = false;
  bool m_open = false;
  bool m_lost = false;
  std::shared_ptr<TAccessFile> m_store;
  std::atomic<bool> m_stop{false};
};

}  // namespace quorvan::billing
