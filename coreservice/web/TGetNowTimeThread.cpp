#include "coreservice/web/TGetNowTimeThread.h"

#include "coreservice/config/TConfigCSList.h"
#include "platform/Clock.h"

#include <chrono>
#include <cstdlib>

namespace quorvan::core {

TGetNowTimeThread::TGetNowTimeThread(TConfigCSList& config, const platform::Clock& clock,
                                     std::function<void()> warnConsoles)
    : m_config(config), m_clock(clock), m_warnConsoles(std::move(warnConsoles)) {}

TGetNowTimeThread::~TGetNowTimeThread() { Stop(); }

void TGetNowTimeThread::Start(int tickMs) {
  if (m_thread.joinable()) return;
  {
    std::lock_guard lock(m_stopLock);
    m_stop = false;
  }
  m_thread = std::thread([this, tickMs] {
    std::unique_lock lock(m_stopLock);
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(tickMs), [this] { return m_stop; })) {
      lock.unlock();
      try {
        Tick();
      } catch (...) {
        // A failing step must not end the clock; the next tick tries again.
      }
      lock.lock();
    }
  });
}

void TGetNowTimeThread::Stop() {
  {
    std::lock_guard lock(m_stopLock);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void TGetNowTimeThread::Tick() {
  const QDateTime kept = m_config.GetNowTime();
  const QDateTime local = m_clock.localNow();
  const qint64 difference = std::llabs(kept.secsTo(local));
  if (difference < kFollowLimitSeconds) {
    m_config.SetNowTime(local);
    return;
  }
  const QDateTime next = kept.addSecs(1);
  m_config.SetNowTime(next);
  if (difference < kWarnLimitSeconds &&
      (!m_lastWarning.isValid() || m_lastWarning.secsTo(next) >= kWarnIntervalSeconds)) {
    m_lastWarning = next;
    if (m_warnConsoles) m_warnConsoles();
  }
}

}  // namespace quorvan::core
