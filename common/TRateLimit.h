#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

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

// A log function that lets at most burst lines a period through for each source, so lines that
// what peers send can cause, one per packet or request, stay a few counted lines under a flood.
// A line that follows left-out ones of its source ends with " [N more not logged]".
// Thread-safe; the sources are the callers' fixed names, so the map stays small.
class TCountedLog {
 public:
  using LogFn = std::function<void(int level, std::string_view source, std::string_view text)>;

  TCountedLog(LogFn log, std::chrono::milliseconds period, int burst)
      : m_log(std::move(log)), m_period(period), m_burst(burst) {}

  void operator()(int level, std::string_view source, std::string_view text) {
    if (!m_log) return;
    std::uint64_t suppressed = 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      auto it = m_limits.find(source);
      if (it == m_limits.end()) it = m_limits.try_emplace(std::string(source), m_period, m_burst).first;
      if (!it->second.Hit(suppressed)) return;
    }
    if (suppressed == 0) {
      m_log(level, source, text);
    } else {
      m_log(level, source, std::string(text) + " [" + std::to_string(suppressed) + " more not logged]");
    }
  }

 private:
  const LogFn m_log;
  const std::chrono::milliseconds m_period;
  const int m_burst;
  std::mutex m_lock;  // guards the map; each limit has its own lock
  std::map<std::string, TRateLimit, std::less<>> m_limits;
};

}  // namespace quorvan::common
