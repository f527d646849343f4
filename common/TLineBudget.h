#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace quorvan::common {

// A program's allowance of the log lines that peers can cause, over all their sources: a bucket
// of burst lines, refilled at perSecond. Each source's own limit lets a few lines a second
// through, but a flood that reaches many sources at once (every database reader, the receive
// and send lines) wrote them all; the bucket bounds the sum. A line that finds it empty is left
// out and counted, and the count is told by a line at most once a notice period and at the stop.
// Thread-safe.
class TLineBudget {
 public:
  static constexpr std::chrono::seconds kNoticePeriod{10};

  TLineBudget(int burst, int perSecond);

  // True when the line may be written; false counts it as left out.
  bool Take();
  // The line telling the lines left out since the last one, once a notice period has passed
  // since that one (or atStop); false when there is nothing to tell now.
  bool TakeLeftOutLine(bool atStop, std::string& line);
  std::uint64_t LeftOut() const;

 private:
  using Clock = std::chrono::steady_clock;
  const double m_burst;
  const double m_perSecond;
  mutable std::mutex m_lock;  // guards the fields below; any thread takes, the owner's timer tells
  double m_tokens;
  Clock::time_point m_filled;
  Clock::time_point m_lastNotice;
  std::uint64_t m_leftOut = 0;      // since the last notice
  std::uint64_t m_leftOutAll = 0;
};

}  // namespace quorvan::common
