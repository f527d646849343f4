#pragma once

#include <linux/filter.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::common {

// Keeps a flooding sender off a datagram port. The listener counts every datagram by its
// sender's address before anything else is done with it; an address that sends more than its
// rate in one second is blocked: a socket filter has the kernel drop its datagrams before they
// take room in the receive buffer, where they crowded out other senders' datagrams (a flood at
// gigabit rates fills any buffer faster than a reader takes it). The filter lets one in
// kSampleEvery through, so the gate still sees how fast the sender goes; of those, at most
// kPassedPerSecond a second are handled as usual and the rest dropped here. A block is lifted
// once the sender stayed below its rate for kHoldSeconds.
//
// Pure bookkeeping: the owner attaches Filter() to its socket when Changed() says so, and logs
// the lines it takes. Threads: the owner's listener thread only. Memory: fixed (kTracked
// addresses counted per second, kMaxBlocked blocked).
class TUdpFloodGate {
 public:
  static constexpr std::size_t kTracked = 4096;
  static constexpr std::size_t kMaxBlocked = 64;
  static constexpr std::uint32_t kSampleEvery = 256;  // a power of two
  static constexpr std::uint32_t kPassedPerSecond = 20;
  static constexpr std::int64_t kHoldSeconds = 10;
  // While floods go on, one line at most this often tells their rates and the kernel's drops.
  static constexpr std::int64_t kSummarySeconds = 10;

  // perSecond: the datagrams one address may send in one second before it is blocked.
  explicit TUdpFloodGate(std::uint32_t perSecond) : m_perSecond(perSecond) {}

  // One datagram from address (network byte order) at nowMs (a steady clock); false to drop it.
  bool Admit(std::uint32_t address, std::int64_t nowMs);
  // Lifts the blocks of quiet senders and writes the summary line when due, asking kernelDrops
  // for the socket's drop count in all only then. Call once in a while, also when nothing arrives.
  void Tick(std::int64_t nowMs, const std::function<std::uint64_t()>& kernelDrops);
  // True once after the blocked addresses changed: the filter must be attached anew.
  bool Changed();
  bool HasBlocked() const { return !m_blocked.empty(); }
  // The log lines written since the last call.
  std::vector<std::string> TakeLines();

  // The socket filter for the blocked addresses (network byte order): their datagrams pass one
  // in kSampleEvery, everyone else's pass. Empty for no address.
  static std::vector<sock_filter> Filter(const std::vector<std::uint32_t>& blocked);
  std::vector<std::uint32_t> BlockedAddresses() const;

 private:
  struct Count {
    std::uint32_t address = 0;  // 0: free slot
    std::uint32_t datagrams = 0;
  };
  struct Blocked {
    std::uint32_t address = 0;
    std::int64_t sinceMs = 0;
    std::int64_t loudSecond = 0;  // the last second in which it sent at or above the rate
    std::uint64_t seen = 0;       // let through by the filter since the block
    std::uint64_t seenAtSummary = 0;
    std::uint32_t seenThisSecond = 0;
    std::uint32_t passedThisSecond = 0;
  };

  void startSecond(std::int64_t second);
  Blocked* blocked(std::uint32_t address);
  // False when no place is left for another blocked address.
  bool block(std::uint32_t address, std::int64_t nowMs);
  void line(std::string text);

  const std::uint32_t m_perSecond;
  std::int64_t m_second = -1;
  std::array<Count, kTracked> m_counts{};
  std::vector<Blocked> m_blocked;
  bool m_changed = false;
  std::int64_t m_lastSummaryMs = 0;
  std::uint64_t m_kernelDropsAtSummary = 0;
  bool m_summaryStarted = false;
  std::vector<std::string> m_lines;
  std::uint64_t m_linesLeftOut = 0;
};

}  // namespace quorvan::common
