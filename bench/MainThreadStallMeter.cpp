/*
 * Starts the clock and a repeating 5 ms probe timer; each tick folds the gap since the previous
 * tick into the longest gap seen.
 */
#include "MainThreadStallMeter.h"

#include <algorithm>

namespace quorvan::bench {

MainThreadStallMeter::MainThreadStallMeter() {
  m_clock.start();
  m_probe.setInterval(kTickMs);
  QObject::connect(&m_probe, &QTimer::timeout, [this] {
    const qint64 now = m_clock.elapsed();
    m_longestMs = std::max(m_longestMs, now - m_lastMs);
    m_lastMs = now;
  });
  m_probe.start();
}

}  // namespace quorvan::bench
