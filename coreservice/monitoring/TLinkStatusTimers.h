#pragma once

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

  struct Ports {
    TConfigCSList* config = nullptr;
    storage::TDMOperate* storage = nullptr;
    const platform::Clock* clock = nullptr;
    int controlUdpPort = 10003;
    std::function<bool()> voiceLinked;
    std::function<std::int32_t()> billingLinkState;
    std::function<std::int32_t()> billingDatabaseFlag;
    std::function<std::int32_t()> protectFailCount;   // unset: 0
    std::function<std::int32_t()> musicCheckStatus;   // unset: 0
    std::function<void(const std::string& packet)> sendToConsoles;
    std::function<void(const std::string& json)> sendToControl;  // one datagram to 127.0.0.1:ControlUdpPort
    std::function<void(int level, const std::string& source, const std::string& text)> log;
  };

  explicit TLinkStatusTimers(Ports ports, QObject* parent = nullptr);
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

  Ports m_ports;
  QTimer* m_checkLink = nullptr;
  QTimer* m_showProtect = nullptr;
  QTimer* m_delete = nullptr;
  int m_checkLinkTicks = 0;
};

}  // namespace quorvan::core
