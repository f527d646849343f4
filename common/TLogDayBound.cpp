/*
 * A byte bucket for log lines: full at the burst and refilled steadily up to it, each call first
 * refilling from the caller's clock. Take spends it or counts the line as left out, Charge may
 * drive it below zero, and TakeLeftOutLine turns the counts into one notice.
 */
#include "common/TLogDayBound.h"

#include <algorithm>

namespace quorvan::common {

TLogDayBound::TLogDayBound(std::uint64_t bytesADay, std::uint64_t burstBytes, std::uint64_t nowMs)
    : m_bytesADay(std::max<std::uint64_t>(1, bytesADay)),
      m_burst(static_cast<double>(std::clamp<std::uint64_t>(burstBytes, 1, m_bytesADay))),
      // Any day's writing is at most the burst it began with and a day's refill.
      m_perMs((static_cast<double>(m_bytesADay) - m_burst) / static_cast<double>(kMsPerDay)),
      m_allowance(m_burst),
      m_filledMs(nowMs) {}

void TLogDayBound::refill(std::uint64_t nowMs) {
  // A clock standing still or going back adds nothing and keeps the old mark, so later time counts
  // from there.
  if (nowMs <= m_filledMs) return;
  m_allowance = std::min(m_burst, m_allowance + static_cast<double>(nowMs - m_filledMs) * m_perMs);
  m_filledMs = nowMs;
}

bool TLogDayBound::Take(std::uint64_t bytes, std::uint64_t nowMs) {
  refill(nowMs);
  const double cost = static_cast<double>(bytes);
  if (m_allowance >= cost) {
    m_allowance -= cost;
    return true;
  }
  ++m_leftOutLines;
  ++m_leftOutLinesAll;
  m_leftOutBytes += bytes;
  return false;
}

void TLogDayBound::Charge(std::uint64_t bytes, std::uint64_t nowMs) {
  refill(nowMs);
  // A negative allowance fails every Take until refill climbs back above the cost.
  m_allowance -= static_cast<double>(bytes);
}

bool TLogDayBound::TakeLeftOutLine(std::uint64_t nowMs, bool force, std::string& line) {
  if (m_leftOutLines == 0) return false;
  refill(nowMs);
  // Unforced, the first notice waits only for a non-negative allowance; later ones also wait a
  // full notice period since the last.
  if (!force && (m_allowance < 0 || (m_noticed && nowMs - m_lastNoticeMs < kNoticePeriodMs))) return false;
  line = "log bound (" + std::to_string(m_bytesADay) + " bytes a day, " +
         std::to_string(static_cast<std::uint64_t>(m_burst)) + " at once): " + std::to_string(m_leftOutLines) +
         " lines (" + std::to_string(m_leftOutBytes) + " bytes) left out since the last notice, " +
         std::to_string(m_leftOutLinesAll) + " in all";
  m_leftOutLines = 0;
  m_leftOutBytes = 0;
  m_noticed = true;
  m_lastNoticeMs = nowMs;
  return true;
}

}  // namespace quorvan::common
