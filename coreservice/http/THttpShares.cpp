/*
 * Counts places taken from a pool with a total cap and a cap per IPv4 address, under one mutex;
 * each successful TryTake is meant to be undone by one Give for the same address.
 */
#include "coreservice/http/THttpShares.h"

namespace quorvan::core {

// Counts already taken stay; if the new caps are below them, TryTake refuses until enough are
// given back.
void THttpShares::SetLimits(std::size_t total, std::size_t perAddress) {
  std::lock_guard lock(m_lock);
  m_total = total;
  m_perAddress = perAddress;
}

bool THttpShares::TryTake(std::uint32_t address) {
  std::lock_guard lock(m_lock);
  if (m_taken >= m_total) return false;
  std::size_t& mine = m_byAddress[address];
  if (mine >= m_perAddress) {
    // operator[] made the entry; with a per-address cap of 0, erasing it keeps refused addresses
    // out of the map.
    if (mine == 0) m_byAddress.erase(address);
    return false;
  }
  ++mine;
  ++m_taken;
  return true;
}

void THttpShares::Give(std::uint32_t address) {
  std::lock_guard lock(m_lock);
  const auto found = m_byAddress.find(address);
  // An address with nothing taken leaves m_taken untouched.
  if (found == m_byAddress.end()) return;
  if (--found->second == 0) m_byAddress.erase(found);
  --m_taken;
}

std::size_t THttpShares::Taken() const {
  std::lock_guard lock(m_lock);
  return m_taken;
}

std::size_t THttpShares::TakenBy(std::uint32_t address) const {
  std::lock_guard lock(m_lock);
  const auto found = m_byAddress.find(address);
  return found == m_byAddress.end() ? 0 : found->second;
}

std::size_t THttpShares::Total() const {
  std::lock_guard lock(m_lock);
  return m_total;
}

std::size_t THttpShares::PerAddress() const {
  std::lock_guard lock(m_lock);
  return m_perAddress;
}

}  // namespace quorvan::core
