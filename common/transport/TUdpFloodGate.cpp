/*
 * Counts datagrams per sender address in one-second windows, in a fixed open-addressed table. An
 * address that passes the rate moves into a short blocked list, from which a socket filter program
 * is built. Admit runs per datagram and Tick now and then, and both roll the window when the
 * second changes. The owner takes log lines with TakeLines and attaches Filter(BlockedAddresses())
 * anew when Changed reports true.
 */
#include "common/transport/TUdpFloodGate.h"

#include "common/transport/SocketIo.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace quorvan::common {

namespace {

constexpr std::size_t kMaxPendingLines = 16;
constexpr std::size_t kSummaryAddresses = 4;
constexpr std::uint32_t kWholeDatagram = 0xFFFFFFFFu;
// The source address in the IPv4 header, reached from the datagram through the network header.
constexpr std::int32_t kSourceAddressOffset = SKF_NET_OFF + 12;

// Addresses are kept as the socket gives them, in network order.
std::string addressText(std::uint32_t address) { return socketio::addressText(in_addr{address}); }

// The shift keeps the top 12 bits of the 32-bit product, which gives 4096 values, one per slot of
// kTracked.
std::size_t slotOf(std::uint32_t address) {
  // Fibonacci hashing: neighbouring addresses land far apart.
  return static_cast<std::size_t>((address * 2654435769u) >> 20) % TUdpFloodGate::kTracked;
}

}  // namespace

bool TUdpFloodGate::Admit(std::uint32_t address, std::int64_t nowMs) {
  const std::int64_t second = nowMs / 1000;
  if (second != m_second) startSecond(second);
  if (Blocked* b = blocked(address)) {
    ++b->seen;
    ++b->seenThisSecond;
    // Each datagram the filter passes stands for about kSampleEvery sent, so the scaled sample
    // count is compared with the rate. With perSecond 1000, the fourth sample (4 × 256 = 1024)
    // marks the second as loud.
    if (static_cast<std::uint64_t>(b->seenThisSecond) * kSampleEvery >= m_perSecond) b->loudSecond = second;
    if (b->passedThisSecond >= kPassedPerSecond) return false;
    ++b->passedThisSecond;
    return true;
  }
  if (address == 0) return true;
  // Open addressing over a table cleared every second; a full neighbourhood leaves the sender
  // uncounted (it shares the queue as everyone does).
  constexpr std::size_t kProbes = 16;
  std::size_t slot = slotOf(address);
  // Probing moves to the next slot, wrapping at the end, at most kProbes times. It stops at the
  // address's own slot or at the first free one.
  for (std::size_t i = 0; i < kProbes; ++i, slot = (slot + 1) % kTracked) {
    Count& count = m_counts[slot];
    if (count.address != address && count.address != 0) continue;
    count.address = address;
    // Datagrams up to the rate pass, and only the one that first exceeds it tries to block. If the
    // blocked list is full, that datagram and the rest of the second pass, and the cleared table
    // lets the next second try again.
    if (++count.datagrams <= m_perSecond) return true;
    // Past the rate: blocked, unless no place is left (tried again next second).
    return count.datagrams == m_perSecond + 1 ? !block(address, nowMs) : true;
  }
  return true;
}

void TUdpFloodGate::startSecond(std::int64_t second) {
  m_second = second;
  m_counts.fill(Count{});
  for (Blocked& b : m_blocked) {
    b.seenThisSecond = 0;
    b.passedThisSecond = 0;
  }
}

TUdpFloodGate::Blocked* TUdpFloodGate::blocked(std::uint32_t address) {
  for (Blocked& b : m_blocked) {
    if (b.address == address) return &b;
  }
  return nullptr;
}

bool TUdpFloodGate::block(std::uint32_t address, std::int64_t nowMs) {
  if (m_blocked.size() >= kMaxBlocked) {
    // Counted again next second; its datagrams share the queue meanwhile.
    line("datagram flood from " + addressText(address) + " not blocked: " + std::to_string(kMaxBlocked) +
         " addresses are blocked already");
    return false;
  }
  Blocked b;
  b.address = address;
  b.sinceMs = nowMs;
  b.loudSecond = m_second;
  // Its rate was its share of this second.
  b.passedThisSecond = kPassedPerSecond;
  // Setting m_changed makes Changed report true once, so the owner attaches a filter that includes
  // this address.
  m_blocked.push_back(b);
  m_changed = true;
  line("datagram flood from " + addressText(address) + ": more than " + std::to_string(m_perSecond) +
       " datagrams within a second; the kernel drops its datagrams from now on (1 in " +
       std::to_string(kSampleEvery) + " let through to measure it, at most " + std::to_string(kPassedPerSecond) +
       " a second handled)");
  return true;
}

void TUdpFloodGate::Tick(std::int64_t nowMs, const std::function<std::uint64_t()>& kernelDrops) {
  const std::int64_t second = nowMs / 1000;
  if (second != m_second) startSecond(second);
  // A block is lifted once more than kHoldSeconds whole seconds passed since its last loud second:
  // loud in second 100, it is lifted by the first Tick in second 111.
  const auto quiet = [&](const Blocked& b) { return second - b.loudSecond > kHoldSeconds; };
  for (const Blocked& b : m_blocked) {
    if (!quiet(b)) continue;
    line("datagram flood from " + addressText(b.address) + " over: about " + std::to_string(b.seen * kSampleEvery) +
         " datagrams of it dropped in " + std::to_string((nowMs - b.sinceMs) / 1000) + " s");
    m_changed = true;
  }
  std::erase_if(m_blocked, quiet);

  if (m_blocked.empty()) {
    m_summaryStarted = false;
    return;
  }
  // The first Tick with blocks only records the baselines (the kernel's drops and each address's
  // seen count) and writes nothing.
  if (!m_summaryStarted) {
    m_summaryStarted = true;
    m_lastSummaryMs = nowMs;
    m_kernelDropsAtSummary = kernelDrops();
    for (Blocked& b : m_blocked) b.seenAtSummary = b.seen;
    return;
  }
  const std::int64_t elapsedMs = nowMs - m_lastSummaryMs;
  if (elapsedMs < kSummarySeconds * 1000) return;
  const std::uint64_t dropped = kernelDrops();
  std::string text = "datagram floods go on from " + std::to_string(m_blocked.size()) + " address" +
                     (m_blocked.size() == 1 ? "" : "es") + ":";
  for (std::size_t i = 0; i < m_blocked.size() && i < kSummaryAddresses; ++i) {
    Blocked& b = m_blocked[i];
    // Here elapsedMs is at least kSummarySeconds × 1000, so it is never zero. For example, 40
    // samples over 10000 ms give 40 × 256 × 1000 / 10000 = 1024 a second.
    const std::uint64_t rate = (b.seen - b.seenAtSummary) * kSampleEvery * 1000 / static_cast<std::uint64_t>(elapsedMs);
    text += (i == 0 ? " " : ", ") + addressText(b.address) + " about " + std::to_string(rate) + " a second";
  }
  if (m_blocked.size() > kSummaryAddresses) text += " and more";
  text += "; the kernel dropped " + std::to_string(dropped - m_kernelDropsAtSummary) +
          " datagrams on this port in " + std::to_string(elapsedMs / 1000) + " s";
  line(std::move(text));
  m_lastSummaryMs = nowMs;
  m_kernelDropsAtSummary = dropped;
  for (Blocked& b : m_blocked) b.seenAtSummary = b.seen;
}

bool TUdpFloodGate::Changed() {
  const bool changed = m_changed;
  m_changed = false;
  return changed;
}

std::vector<std::uint32_t> TUdpFloodGate::BlockedAddresses() const {
  std::vector<std::uint32_t> addresses;
  for (const Blocked& b : m_blocked) addresses.push_back(b.address);
  return addresses;
}

void TUdpFloodGate::line(std::string text) {
  // At most kMaxPendingLines wait between TakeLines calls. Later lines are only counted, and the
  // first line accepted after the next TakeLines carries that count.
  if (m_lines.size() >= kMaxPendingLines) {
    ++m_linesLeftOut;
    return;
  }
  if (m_linesLeftOut != 0) {
    text += " [" + std::to_string(m_linesLeftOut) + " more not logged]";
    m_linesLeftOut = 0;
  }
  m_lines.push_back(std::move(text));
}

std::vector<std::string> TUdpFloodGate::TakeLines() {
  std::vector<std::string> lines;
  lines.swap(m_lines);
  return lines;
}

std::vector<sock_filter> TUdpFloodGate::Filter(const std::vector<std::uint32_t>& blocked) {
  std::vector<sock_filter> program;
  if (blocked.empty()) return program;
  const auto n = static_cast<std::uint8_t>(std::min(blocked.size(), kMaxBlocked));
  // A = source address; a blocked one jumps to the sampling below, the rest pass whole.
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(kSourceAddressOffset)));
  // A match on test i jumps n − i, past the remaining tests and the pass-all return. With n = 3,
  // test 0 skips tests 1 and 2 and the return, landing on the random load.
  for (std::uint8_t i = 0; i < n; ++i) {
    // Loads are in host byte order; the jump lands on the sampling after the remaining tests.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(blocked[i]), static_cast<std::uint8_t>(n - i), 0));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, kWholeDatagram));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_RANDOM)));
  // Masking a random word with kSampleEvery − 1 leaves 0 for about one datagram in kSampleEvery.
  program.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kSampleEvery - 1));
  // Zero falls through to the pass-whole return; any other value skips it and returns 0, which
  // drops the datagram.
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, kWholeDatagram));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
  return program;
}

}  // namespace quorvan::common
