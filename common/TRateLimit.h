#pragma once

#include "common/TLineBudget.h"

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

// Lines for events that a peer can cause at speed (connections opened, closed or refused): at
// most burst lines a period are due, each with the count of the events left out before it. The
// events no line has told of yet are taken by TakeUntold, which the owner calls from a timer and
// at its stop: so a flood's count is written once the flood is over, not only with the next
// line, which may never come. Used on one thread (the owner's main thread).
class TCountedLines {
 public:
  TCountedLines(std::chrono::milliseconds period, int burst) : m_period(period), m_limit(period, burst) {}

  // Counts one event; true when its line is due, with the events left out before it and the
  // count of all so far.
  bool Hit(std::uint64_t& notLogged, std::uint64_t& total) {
    std::uint64_t ignored = 0;
    m_lastEvent = std::chrono::steady_clock::now();
    const bool due = m_limit.Hit(ignored);
    total = m_limit.Total();
    if (!due) return false;
    notLogged = total - 1 - m_told;
    m_told = total;
    return true;
  }

  // The events left out since the last line, now taken as told, and the count of all. While the
  // events still come (one within the last period) they are left to the next line, unless
  // atStop.
  std::uint64_t TakeUntold(std::uint64_t& total, bool atStop = false) {
    total = m_limit.Total();
    if (!atStop && std::chrono::steady_clock::now() - m_lastEvent < m_period) return 0;
    const std::uint64_t untold = total - m_told;
    m_told = total;
    return untold;
  }

  // Events no line has told of yet.
  std::uint64_t Untold() const { return m_limit.Total() - m_told; }

  // TakeUntold as the line that tells them: what, then "N more not logged (M in all)"; false
  // when there is nothing to tell now.
  bool TakeUntoldLine(std::string_view what, bool atStop, std::string& line) {
    std::uint64_t total = 0;
    const std::uint64_t untold = TakeUntold(total, atStop);
    if (untold == 0) return false;
    line = std::string(what) + std::to_string(untold) + " more not logged (" + std::to_string(total) + " in all)";
    return true;
  }

 private:
  const std::chrono::milliseconds m_period;
  TRateLimit m_limit;
  std::uint64_t m_told = 0;  // events up to the last line
  std::chrono::steady_clock::time_point m_lastEvent{};
};

// A log function that lets at most burst lines a period through for each source, so lines that
// what peers send can cause, one per packet or request, stay a few counted lines under a flood.
// A line that follows left-out ones of its source ends with " [N more not logged]". With a
// budget, a line its source lets through is written only when the program's budget has room.
// Thread-safe; the sources are the callers' fixed names, so the map stays small.
class TCountedLog {
 public:
  using LogFn = std::function<void(int level, std::string_view source, std::string_view text)>;

  // budget: nullptr, or one that outlives this object.
  TCountedLog(LogFn log, std::chrono::milliseconds period, int burst, TLineBudget* budget = nullptr)
      : m_log(std::move(log)), m_period(period), m_burst(burst), m_budget(budget) {}

  void operator()(int level, std::string_view source, std::string_view text) {
    if (!m_log) return;
    std::uint64_t suppressed = 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      auto it = m_limits.find(source);
      if (it == m_limits.end()) it = m_limits.try_emplace(std::string(source), m_period, m_burst).first;
      if (!it->second.Hit(suppressed)) return;
    }
    if (m_budget && !m_budget->Take()) return;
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
  TLineBudget* const m_budget;
  std::mutex m_lock;  // guards the map; each limit has its own lock
  std::map<std::string, TRateLimit, std::less<>> m_limits;
};

}  // namespace quorvan::common
