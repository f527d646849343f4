#include "platform/Clock.h"

#include <chrono>

namespace quorvan::platform {

QDateTime SystemClock::localNow() const { return QDateTime::currentDateTime(); }

std::uint64_t SystemClock::tickMs() const {
  // steady_clock is CLOCK_MONOTONIC here: milliseconds since boot, like the tick count.
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

ManualClock::ManualClock(QDateTime localNow, std::uint64_t tickMs)
    : m_localNow(std::move(localNow)), m_tickMs(tickMs) {}

QDateTime ManualClock::localNow() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_localNow;
}

std::uint64_t ManualClock::tickMs() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_tickMs;
}

void ManualClock::setLocalNow(const QDateTime& now) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_localNow = now;
}

void ManualClock::advanceMs(std::int64_t ms) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_localNow = m_localNow.addMSecs(ms);
  // The tick count is monotonic: a step back moves only the wall clock.
  if (ms > 0) m_tickMs += static_cast<std::uint64_t>(ms);
}

}  // namespace quorvan::platform
