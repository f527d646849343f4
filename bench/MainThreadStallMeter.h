#pragma once

#include <QElapsedTimer>
#include <QTimer>

namespace quorvan::bench {

// The main thread's longest stall: a timer ticking every few milliseconds on the main thread
// records the longest gap between its ticks (measured from construction). Lives on the main thread.
class MainThreadStallMeter {
 public:
  static constexpr int kTickMs = 5;

  MainThreadStallMeter();
  MainThreadStallMeter(const MainThreadStallMeter&) = delete;
  MainThreadStallMeter& operator=(const MainThreadStallMeter&) = delete;

  qint64 LongestMs() const { return m_longestMs; }

 private:
  QElapsedTimer m_clock;
  QTimer m_probe;
  qint64 m_lastMs = 0;
  qint64 m_longestMs = 0;
};

}  // namespace quorvan::bench
