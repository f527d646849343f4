#pragma once

#include "common/TStringQueue.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvan::common {

class TTcpConnection;

// Shared lists of one TCP server: the pool of connection numbers, the table of open
// connections by number, the received-data queue and the outgoing queue.
// Queue entries: "number,address,port" = data, with the connection's handle in the slot.
// The pool starts as 1..500 and grows by 50 when empty; numbers are handed out from its front
// and released to its back, so a released number returns only after all numbers ahead of it.
class TTCPCSList {
 public:
  static constexpr int kInitialTopNumber = 500;
  static constexpr int kPoolGrowth = 50;

  TTCPCSList();

  // Main thread, on accept: gives the connection its number. The factory makes the connection
  // object for that number.
  template <typename Factory>
  std::shared_ptr<TTcpConnection> Open(Factory make) {
    std::lock_guard<std::mutex> guard(m_tableLock);
    const int number = takeNumberLocked();
    std::shared_ptr<TTcpConnection> connection = make(number);
    m_table[number] = connection;
    return connection;
  }

  // Main thread, on disconnect: frees the number only while it still belongs to this handle.
  bool Release(int number, std::int64_t handle);

  // The open connection with this number and handle, or none.
  std::shared_ptr<TTcpConnection> Find(int number, std::int64_t handle) const;
  // The open connection with this number, or none.
  std::shared_ptr<TTcpConnection> FindNumber(int number) const;
  // The open connections in number order.
  std::vector<std::shared_ptr<TTcpConnection>> OpenConnections() const;

  int TopNumber() const;
  int ConnectionCount() const;

  TStringQueue& Received() { return m_received; }
  TStringQueue& Outgoing() { return m_outgoing; }

 private:
  int takeNumberLocked();

  // Guards the pool, the top number and the table; written by the main thread
  // (accept, disconnect), read by the send and idle workers.
  mutable std::mutex m_tableLock;
  int m_topNumber = kInitialTopNumber;
  std::deque<int> m_pool;
  std::map<int, std::shared_ptr<TTcpConnection>> m_table;

  TStringQueue m_received;
  TStringQueue m_outgoing;
};

}  // namespace quorvan::common
