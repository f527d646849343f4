#pragma once

#include "common/storage/TSqliteConnection.h"

namespace quorvan::storage {

// One transaction of a storage operation: begun by the constructor, rolled back by the
// destructor unless Commit succeeded. A begin that fails (one already open, the file busy) is
// the operation's failure result: check Begun() before the first statement. The caller holds
// the connection's lock for the whole lifetime of this object.
class TDbTransaction {
 public:
  explicit TDbTransaction(TSqliteConnection& connection)
      : m_connection(connection), m_open(connection.BeginTransaction()) {}
  ~TDbTransaction() {
    if (m_open) m_connection.Rollback();
  }
  TDbTransaction(const TDbTransaction&) = delete;
  TDbTransaction& operator=(const TDbTransaction&) = delete;

  bool Begun() const { return m_open; }
  // A failed commit has already rolled back inside the connection.
  bool Commit() {
    if (!m_open) return false;
    m_open = false;
    return m_connection.Commit();
  }

 private:
  TSqliteConnection& m_connection;
  bool m_open;
};

}  // namespace quorvan::storage
