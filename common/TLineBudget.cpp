/*
 * Token bucket shared by every thread. Take refills the bucket in proportion to the time since its
 * last call, spends one token and counts each miss. TakeLeftOutLine tells the misses and resets
 * their count at most once per notice period, or at the stop.
 */
#include "common/TLineBudget.h"

#include <algorithm>

namespace quorvan::common {

TLineBudget::TLineBudget(int burst, int perSecond)
    : m_burst(std::max(1, burst)),
      m_perSecond(std::max(0, perSecond)),
      m_tokens(m_burst),
      m_filled(Clock::now()),
      // The first flood is told at the owner's next look.
      m_lastNotice(Clock::now() - kNoticePeriod) {}

bool TLineBudget::Take() {
  const auto now = Clock::now();
  std::lock_guard<std::mutex> guard(m_lock);
  // Refill example: burst 20, perSecond 5, and 4 tokens left 0.5 s ago give min(20, 4 + 2.5) =
  // 6.5, so this line passes and 5.5 tokens stay.
  m_tokens = std::min(m_burst, m_tokens + std::chrono::duration<double>(now - m_filled).count() * m_perSecond);
  m_filled = now;
  if (m_tokens >= 1.0) {
    m_tokens -= 1.0;
    return true;
  }
  ++m_leftOut;
  ++m_leftOutAll;
  return false;
}

bool TLineBudget::TakeLeftOutLine(bool atStop, std::string& line) {
  const auto now = Clock::now();
  std::lock_guard<std::mutex> guard(m_lock);
  // At the stop only a zero count keeps the line back.
  if (m_leftOut == 0 || (!atStop && now - m_lastNotice < kNoticePeriod)) return false;
  line = std::to_string(m_leftOut) + " lines left out (" + std::to_string(m_leftOutAll) + " in all): the lines peers cause are held to " +
         std::to_string(static_cast<long>(m_burst)) + " at once and " + std::to_string(static_cast<long>(m_perSecond)) +
         " a second";
  m_leftOut = 0;
  m_lastNotice = now;
  return true;
}

std::uint64_t TLineBudget::LeftOut() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_leftOutAll;
}

}  // namespace quorvan::common
