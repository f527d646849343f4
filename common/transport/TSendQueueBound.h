#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvan::common {

// The bound on a transport's outgoing queue, in bytes. Producers count packets in; beyond the
// cap a packet is dropped and counted. While the queue is over its cap, a send worker that
// waits for room in one peer's socket gives that peer up: it is the peer holding the queue up
// (slow or dead), so it is closed and the rest of the queue goes on. The send worker reports
// drops at most once a second. Thread-safe.
class TSendQueueBound {
 public:
  explicit TSendQueueBound(std::int64_t maxBytes) : m_maxBytes(maxBytes < 1 ? 1 : maxBytes) {}

  // Any thread: counts a packet in; false when it does not fit (the caller drops it).
  bool Admit(std::size_t bytes) {
    const auto size = static_cast<std::int64_t>(bytes);
    std::int64_t queued = m_bytes.load();
    do {
      // One packet larger than the whole cap still goes through an empty queue.
      if (queued > 0 && queued + size > m_maxBytes) {
        m_full = true;
        ++m_dropped;
        return false;
      }
    } while (!m_bytes.compare_exchange_weak(queued, queued + size));
    return true;
  }

  // Send worker: counts a packet out once it is written or dropped.
  void Taken(std::size_t bytes) {
    const std::int64_t left = m_bytes -= static_cast<std::int64_t>(bytes);
    if (left * 2 <= m_maxBytes) m_full = false;
  }

  // Send worker, while it waits for room in a peer's socket: true when it should give that
  // peer up, because packets were dropped for want of room and the queue is still over half full.
  bool GiveUpWaiting() const { return m_full.load() && m_bytes.load() * 2 > m_maxBytes; }

  std::int64_t Bytes() const { return m_bytes.load(); }
  std::int64_t MaxBytes() const { return m_maxBytes; }

  // Send worker: a line about the packets dropped since the last report, once a second at most;
  // false when there is nothing to say yet.
  bool DropReport(std::string& line) {
    const std::uint64_t total = m_dropped.load();
    if (total == m_reported) return false;
    const auto now = std::chrono::steady_clock::now();
    if (m_reportedOnce && now - m_lastReport < std::chrono::seconds(1)) return false;
    line = "send queue full (" + std::to_string(m_bytes.load()) + " bytes waiting): " +
           std::to_string(total - m_reported) + " packets dropped (" + std::to_string(total) + " in all)";
    m_reported = total;
    m_lastReport = now;
    m_reportedOnce = true;
    return true;
  }

 private:
  const std::int64_t m_maxBytes;
  std::atomic<std::int64_t> m_bytes{0};
  std::atomic<bool> m_full{false};
  std::atomic<std::uint64_t> m_dropped{0};
  // Send worker only.
  std::uint64_t m_reported = 0;
  std::chrono::steady_clock::time_point m_lastReport{};
  bool m_reportedOnce = false;
};

}  // namespace quorvan::common
