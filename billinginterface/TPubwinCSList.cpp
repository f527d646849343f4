#include "billinginterface/TPubwinCSList.h"

#include <algorithm>
#include <chrono>

namespace quorvan::billing {

TPubwinCSList::TPubwinCSList(int workers) : m_maxListsRunning(std::max(1, workers - 1)) {}

TPubwinCSList::Added TPubwinCSList::Add(TPubwinRequest request) {
  Added added = Added::Queued;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    const std::int64_t handle = request.client.handle;
    Waiting& waiting = m_waiting[handle];
    if (waiting.size() >= kMaxPerConnection) return Added::Dropped;
    if (waiting.size() == 0) m_turn.push_back(handle);
    (IsLookup(request.queueCode) ? waiting.lookups : waiting.lists).push_back(std::move(request));
    ++m_count;
    if (!waiting.held && waiting.size() >= kHoldAt) {
      waiting.held = true;
      added = Added::HoldReading;
    }
  }
  m_queued.notify_one();
  return added;
}

std::deque<std::int64_t>::iterator TPubwinCSList::nextInTurn() {
  const bool listsAllowed = m_listsRunning < m_maxListsRunning;
  return std::find_if(m_turn.begin(), m_turn.end(), [&](std::int64_t handle) {
    const Waiting& waiting = m_waiting.at(handle);
    return !waiting.lookups.empty() || (listsAllowed && !waiting.lists.empty());
  });
}

bool TPubwinCSList::Take(TPubwinRequest& request, int waitMs, std::int64_t& release) {
  release = 0;
  std::unique_lock<std::mutex> lock(m_queueLock);
  auto next = nextInTurn();
  if (next == m_turn.end()) {
    m_queued.wait_for(lock, std::chrono::milliseconds(waitMs));
    next = nextInTurn();
    if (next == m_turn.end()) return false;
  }
  const std::int64_t handle = *next;
  m_turn.erase(next);
  const auto found = m_waiting.find(handle);
  Waiting& waiting = found->second;
  auto& from = waiting.lookups.empty() ? waiting.lists : waiting.lookups;
  request = std::move(from.front());
  from.pop_front();
  --m_count;
  if (!IsLookup(request.queueCode)) ++m_listsRunning;
  if (waiting.held && waiting.size() <= kHoldAt / 2) {
    waiting.held = false;
    release = handle;
  }
  // Served: to the back of the turn while it has more, else forgotten.
  if (waiting.size() > 0) {
    m_turn.push_back(handle);
  } else {
    m_waiting.erase(found);
  }
  return true;
}

void TPubwinCSList::Finished(const TPubwinRequest& request) {
  if (IsLookup(request.queueCode)) return;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    --m_listsRunning;
  }
  // A list that waited for a worker may go now.
  m_queued.notify_one();
}

std::size_t TPubwinCSList::DropConnection(std::int64_t handle) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  const auto found = m_waiting.find(handle);
  if (found == m_waiting.end()) return 0;
  const std::size_t dropped = found->second.size();
  m_count -= dropped;
  m_waiting.erase(found);
  m_turn.erase(std::remove(m_turn.begin(), m_turn.end(), handle), m_turn.end());
  return dropped;
}

std::size_t TPubwinCSList::Count() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_count;
}

void TPubwinCSList::WakeAll() { m_queued.notify_all(); }

bool TPubwinCSList::DbFlag() const {
  std::lock_guard<std::mutex> lock(m_flagLock);
  return m_dbFlag;
}

void TPubwinCSList::SetDbFlag(bool flag) {
  std::lock_guard<std::mutex> lock(m_flagLock);
  m_dbFlag = flag;
}

}  // namespace quorvan::billing
