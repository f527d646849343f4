#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace quorvan::core {

// Places of one kind (open connections, long requests, uploads under way) counted in all and
// per caller's address: a place is taken only while both the total and the address's share
// allow, so one PC cannot hold every place. Addresses are IPv4 in host order.
// Thread-safe: the event threads take and give.
class THttpShares {
 public:
  THttpShares(std::size_t total, std::size_t perAddress) : m_total(total), m_perAddress(perAddress) {}

  // Takes effect for places taken from now on.
  void SetLimits(std::size_t total, std::size_t perAddress);
  // True when a place was taken for address (give it back with Give).
  bool TryTake(std::uint32_t address);
  void Give(std::uint32_t address);

  std::size_t Taken() const;
  std::size_t TakenBy(std::uint32_t address) const;
  std::size_t Total() const;
  std::size_t PerAddress() const;

 private:
  mutable std::mutex m_lock;  // guards every field; the event threads take and give
  std::size_t m_total;
  std::size_t m_perAddress;
  std::size_t m_taken = 0;
  std::unordered_map<std::uint32_t, std::size_t> m_byAddress;
};

}  // namespace quorvan::core
