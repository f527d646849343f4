#pragma once

#include "coreservice/monitoring/ILinkStatusSource.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

class QTimer;

namespace quorvan::platform {
class Clock;
}
namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TConfigCSList;

// The window's three report and housekeeping timers: Timer_CheckLink (every 5 s: the link
// states to the configuration tool on this computer, and every second tick to the consoles),
// Timer_ShowProtect (every 3 s: the consoles' protection view and seat polling switches) and
// Timer_Delete (hourly: old rows out of storage). Each handler stops its timer while it runs
// and catches its own failures.
// Threads: main thread only (Qt timers of the window).
class TLinkStatusTimers : public QObject {
  Q_OBJECT
 public:
  static constexpr int kCheckLinkMs = 5000;
  static constexpr int kShowProtectMs = 3000;
  static constexpr int kDeleteMs = 60 * 60 * 1000;
  static constexpr int kKeepDays = 10;
  static constexpr int kProtectFailLimit = 3;

  // Every argument is required; all of them outlive the timers.
  TLinkStatusTimers(TConfigCSList& config, storage::TDMOperate& storage, const platform::Clock& clock,
                    ILinkStatusSource& source, QObject* parent = nullptr);
  ~TLinkStatusTimers() override;

  void Start();
  void Stop();

  // The handlers, one tick each.
  void Timer_CheckLinkTimer();
  void Timer_ShowProtectTimer();
  void Timer_DeleteTimer();

  std::string LinkStatusReport() const;
  std::string ConsoleLinkStatus() const;
  // Midnight at the start of the day kKeepDays before today, in local Unix seconds.
  static std::int32_t DeleteLimit(const platform::Clock& clock);

 private:
  void guarded(QTimer* timer, const char* source, const std::function<void()>& fn);

  TConfigCSList& m_config;
  storage::TDMOperate& m_storage;
  const platform::Clock& m_clock;
  ILinkStatusSource& m_source;
  QTimer* m_checkLink = nullptr;
  QTimer* m_showProtect = nullptr;
  QTimer* m_delete = nullptr;
  int m_checkLinkTicks = 0;
};

}  // namespace quorvan::core
