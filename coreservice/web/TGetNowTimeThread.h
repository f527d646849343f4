#pragma once

#include "coreservice/web/TTickThread.h"

#include <QDateTime>

#include <functional>

namespace quorvan::platform {
class Clock;
}

namespace quorvan::core {

class TConfigCSList;

// Keeps the service's own clock (the configuration cache's "now"): it follows the machine's
// clock while the two stay within five minutes and runs on by itself otherwise, warning the
// consoles when the machine's clock has jumped by less than an hour.
// Its own thread runs Tick() once a second from Start() to Stop(); the owner is the main window.
class TGetNowTimeThread {
 public:
  static constexpr int kFollowLimitSeconds = 5 * 60;
  static constexpr int kWarnLimitSeconds = 60 * 60;
  static constexpr int kWarnIntervalSeconds = 60;
  static constexpr int kTickMs = 1000;

  // warnConsoles sends the time-changed warning to every console; it is called on this object's
  // thread and must be safe there.
  TGetNowTimeThread(TConfigCSList& config, const platform::Clock& clock, std::function<void()> warnConsoles);
  ~TGetNowTimeThread();
  TGetNowTimeThread(const TGetNowTimeThread&) = delete;
  TGetNowTimeThread& operator=(const TGetNowTimeThread&) = delete;

  void Start(int tickMs = kTickMs);
  void Stop();

  // One step of the kept clock.
  void Tick();

 private:
  TConfigCSList& m_config;
  const platform::Clock& m_clock;
  std::function<void()> m_warnConsoles;
  QDateTime m_lastWarning;  // kept-clock time of the last warning; only the worker thread touches it

  TTickThread m_loop;
};

}  // namespace quorvan::core
