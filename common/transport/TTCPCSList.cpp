/*
 * Hands out connection numbers from a first-in-first-out pool and keeps the open connections by
 * number, all under one lock. Release and Find act only when the handle matches, so a stale handle
 * can neither free nor reach a number that has since been reused.
 */
#include "common/transport/TTCPCSList.h"

#include "common/transport/TTcpConnection.h"

namespace quorvan::common {

TTCPCSList::TTCPCSList() {
  for (int n = 1; n <= kInitialTopNumber; ++n) m_pool.push_back(n);
}

int TTCPCSList::takeNumberLocked() {
  if (m_pool.empty()) {
    const int oldTop = m_topNumber;
    // The pool is empty only when every number up to the top is in use: a top of 500 becomes 550
    // and 501..550 are queued.
    m_topNumber += kPoolGrowth;
    for (int n = oldTop + 1; n <= m_topNumber; ++n) m_pool.push_back(n);
  }
  const int number = m_pool.front();
  m_pool.pop_front();
  return number;
}

bool TTCPCSList::Release(int number, std::int64_t handle) {
  std::lock_guard<std::mutex> guard(m_tableLock);
  const auto it = m_table.find(number);
  // A missing entry, an empty entry or another handle leaves the number taken.
  if (it == m_table.end() || !it->second || it->second->handle() != handle) return false;
  m_table.erase(it);
  m_pool.push_back(number);
  return true;
}

std::shared_ptr<TTcpConnection> TTCPCSList::Find(int number, std::int64_t handle) const {
  std::lock_guard<std::mutex> guard(m_tableLock);
  const auto it = m_table.find(number);
  if (it == m_table.end() || !it->second || it->second->handle() != handle) return nullptr;
  return it->second;
}

std::shared_ptr<TTcpConnection> TTCPCSList::FindNumber(int number) const {
  std::lock_guard<std::mutex> guard(m_tableLock);
  const auto it = m_table.find(number);
  // The handle is not checked here.
  return it == m_table.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TTcpConnection>> TTCPCSList::OpenConnections() const {
  std::lock_guard<std::mutex> guard(m_tableLock);
  std::vector<std::shared_ptr<TTcpConnection>> result;
  result.reserve(m_table.size());
  for (const auto& [number, connection] : m_table) result.push_back(connection);
  return result;
}

int TTCPCSList::TopNumber() const {
  std::lock_guard<std::mutex> guard(m_tableLock);
  return m_topNumber;
}

int TTCPCSList::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(m_tableLock);
  return static_cast<int>(m_table.size());
}

}  // namespace quorvan::common
