#pragma once

#include <cstdint>
#include <string>

namespace quorvan::common {

// A log's allowance of bytes: at most bytesADay written in any day, burstBytes of them at once
// and the rest refilled evenly over the day, so a flood that lasts takes only the refill and a
// quiet log has its burst again. A line that finds too little left is left out and counted; the
// count is told by one line at most once a notice period, while the allowance is not spent, and
// at the stop. A notice is charged whatever is left, so the allowance may owe one notice: any
// day holds at most bytesADay and one notice line.
// Not thread-safe: the owner guards it (TLog under its queue's lock).
class TLogDayBound {
 public:
  static constexpr std::uint64_t kMsPerDay = 24ull * 60 * 60 * 1000;
  static constexpr std::uint64_t kNoticePeriodMs = 60 * 1000;

  // burstBytes is at most bytesADay; nowMs from a monotonic clock.
  TLogDayBound(std::uint64_t bytesADay, std::uint64_t burstBytes, std::uint64_t nowMs);

  // True when a line of bytes may be written (taken from the allowance); false counts it as
  // left out.
  bool Take(std::uint64_t bytes, std::uint64_t nowMs);
  // Takes bytes whatever is left: for the notice line itself.
  void Charge(std::uint64_t bytes, std::uint64_t nowMs);
  // The text of the line telling the lines left out since the last one, once a notice period
  // has passed since that one and the allowance is not spent (or force); false when there is
  // nothing to tell now. The caller writes it and Charges it.
  bool TakeLeftOutLine(std::uint64_t nowMs, bool force, std::string& line);

  std::uint64_t LeftOutLines() const { return m_leftOutLinesAll; }
  std::uint64_t BytesADay() const { return m_bytesADay; }

 private:
  void refill(std::uint64_t nowMs);

  const std::uint64_t m_bytesADay;
  const double m_burst;
  const double m_perMs;
  double m_allowance;
  std::uint64_t m_filledMs;
  bool m_noticed = false;
  std::uint64_t m_lastNoticeMs = 0;
  std::uint64_t m_leftOutLines = 0;  // since the last notice
  std::uint64_t m_leftOutBytes = 0;
  std::uint64_t m_leftOutLinesAll = 0;
};

}  // namespace quorvan::common
