#include "coreservice/monitoring/TConsolePushQueue.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quorvan::core {

bool TConsolePushQueue::Add(const Request& request, const ConnectedFn& connected, std::size_t& dropped) {
  dropped = 0;
  {
    std::lock_guard guard(m_lock);
    if (addLocked(request, false, dropped)) return true;
  }
  if (connected) {
    // Asked outside the lock, on a copy: their closes may not have been handled yet.
    std::vector<std::pair<int, std::int64_t>> queued;
    {
      std::lock_guard guard(m_lock);
      queued.reserve(m_byHandle.size());
      for (const auto& [handle, where] : m_byHandle) queued.emplace_back(where.at->connNo, handle);
    }
    for (const auto& [connNo, handle] : queued) {
      if (!connected(connNo, handle)) Remove(handle);
    }
  }
  std::lock_guard guard(m_lock);
  return addLocked(request, true, dropped);
}

bool TConsolePushQueue::addLocked(const Request& request, bool makeRoom, std::size_t& dropped) {
  if (m_byHandle.count(request.handle) != 0) return true;
  if (m_byHandle.size() >= m_maxQueued) {
    if (!makeRoom) return false;
    // The address that holds the most gives up its oldest (the likeliest to be a connection its
    // PC left behind); this one when it is that address.
    const auto most = std::max_element(m_byAddress.begin(), m_byAddress.end(), [](const auto& a, const auto& b) {
      return a.second.size() < b.second.size();
    });
    const auto own = m_byAddress.find(request.ip);
    const std::size_t ownCount = own == m_byAddress.end() ? 0 : own->second.size();
    if (most == m_byAddress.end() || most->second.size() <= ownCount + 1) {
      ++dropped;
      return false;
    }
    removeLocked(most->second.front().handle);
    ++dropped;
  }
  auto [it, fresh] = m_byAddress.try_emplace(request.ip);
  if (fresh || it->second.empty()) m_turn.push_back(request.ip);
  it->second.push_back(request);
  m_byHandle[request.handle] = Where{request.ip, std::prev(it->second.end())};
  return true;
}

void TConsolePushQueue::Remove(std::int64_t handle) {
  std::lock_guard guard(m_lock);
  removeLocked(handle);
}

void TConsolePushQueue::removeLocked(std::int64_t handle) {
  const auto found = m_byHandle.find(handle);
  if (found == m_byHandle.end()) return;
  const std::string address = found->second.address;
  const auto list = m_byAddress.find(address);
  list->second.erase(found->second.at);
  m_byHandle.erase(found);
  if (!list->second.empty()) return;
  m_byAddress.erase(list);
  m_turn.erase(std::find(m_turn.begin(), m_turn.end(), address));
}

bool TConsolePushQueue::Take(Request& request) {
  std::lock_guard guard(m_lock);
  if (m_turn.empty()) return false;
  const std::string address = m_turn.front();
  m_turn.pop_front();
  // Within one address the newest first: the older ones are most likely connections its PC left
  // half-open when its network dropped, each of which would hold the new console back a turn.
  auto& list = m_byAddress.at(address);
  request = list.back();
  m_byHandle.erase(request.handle);
  list.pop_back();
  if (list.empty()) {
    m_byAddress.erase(address);
  } else {
    m_turn.push_back(address);
  }
  return true;
}

std::size_t TConsolePushQueue::Size() const {
  std::lock_guard guard(m_lock);
  return m_byHandle.size();
}

}  // namespace quorvan::core
