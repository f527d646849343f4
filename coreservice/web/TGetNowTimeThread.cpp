/*
 * Advances the configuration cache's kept clock each tick. It takes the machine's time while the
 * two are within kFollowLimitSeconds and otherwise adds one second to the kept value.
 */
#include "coreservice/web/TGetNowTimeThread.h"

#include "coreservice/config/TConfigCSList.h"
#include "platform/Clock.h"

#include <cstdlib>

namespace quorvan::core {

TGetNowTimeThread::TGetNowTimeThread(TConfigCSList& config, const platform::Clock& clock,
                                     std::function<void()> warnConsoles)
    : m_config(config), m_clock(clock), m_warnConsoles(std::move(warnConsoles)) {}

TGetNowTimeThread::~TGetNowTimeThread() { Stop(); }

void TGetNowTimeThread::Start(int tickMs) {
  // A failing step must not end the clock; the next tick tries again.
  m_loop.Start(tickMs, [this] { Tick(); });
}

void TGetNowTimeThread::Stop() { m_loop.Stop(); }

void TGetNowTimeThread::Tick() {
  const QDateTime kept = m_config.GetNowTime();
  const QDateTime local = m_clock.localNow();
  // The gap is absolute, so jumps either way count: kept 12:00:00 and local 12:04:59 gives 299,
  // which is followed; 12:05:00 gives 300, and the clock runs on.
  const qint64 difference = std::llabs(kept.secsTo(local));
  if (difference < kFollowLimitSeconds) {
    m_config.SetNowTime(local);
    return;
  }
  const QDateTime next = kept.addSecs(1);
  m_config.SetNowTime(next);
  // The warning goes out only for gaps under an hour, at most once per kWarnIntervalSeconds
  // measured on the kept clock.
  if (difference < kWarnLimitSeconds &&
      (!m_lastWarning.isValid() || m_lastWarning.secsTo(next) >= kWarnIntervalSeconds)) {
    m_lastWarning = next;
    if (m_warnConsoles) m_warnConsoles();
  }
}

}  // namespace quorvan::core
