#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace quorvan::common {

// Counts events that would each write a log line and lets at most burst lines through per
// period, so a flood writes a few lines that carry the count instead of one line per event.
// Thread-safe.
class TRateLimit {
 public:
  explicit TRateLimit(std::chrono::milliseconds period, int burst = 1) : m_period(period), m_burst(burst) {}

  // Counts one event. True when a line is due now; suppressed then holds how many events since
  // the last line were not logged.
  bool Hit(std::uint64_t& suppressed) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_total;
    if (!m_started || now - m_windowStart >= m_period) {
      m_started = true;
      m_windowStart = now;
      m_inWindow = 0;
    }
    if (m_inWindow >= m_burst) {
      ++m_pending;
      return false;
    }
    ++m_inWindow;
    suppressed = m_pending;
    m_pending = 0;
    return true;
  }

  std::uint64_t Total() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_total;
  }

 private:
  const std::chrono::milliseconds m_period;
  const int m_burst;
  mutable std::mutex m_lock;  // guards the fields below; any thread counts
  bool m_started = false;
  std::chrono::steady_clock::time_point m_windowStart;
  int m_inWindow = 0;
  std::uint64_t m_pending = 0;
  std::uint64_t m_total = 0;
};

}  // namespace quorvan::common
