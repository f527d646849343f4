#pragma once

#include "coreservice/web/TTickThread.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TConfigCSList;
class TMonitorInfoList;

// Sends the monitoring picture to a console that has just connected: the songs awaiting audit,
// every known PC, the recent billing anomalies (protection on) and the hardware inventories
// (hardware monitoring on). One request a tick, in connection order.
// Threads: its own (Start/Stop); Tick() may be called directly by a test instead.
class TPcProtectSendConsoleThread {
 public:
  using SendToFn = std::function<void(int connNo, std::int64_t handle, int port, const std::string& ip,
                                      const std::string& packet)>;
  static constexpr int kTickMs = 1000;
  static constexpr std::int32_t kAuditSongs = 50;
  static constexpr int kRecordsPerPause = 10;
  static constexpr int kPauseMs = 10;
  static constexpr std::int64_t kSettingsSeconds = 60;
  static constexpr std::int64_t kErrorDays = 2;

  // storage may be null (no songs, no anomalies).
  TPcProtectSendConsoleThread(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                              SendToFn sendTo);

  void Start(int tickMs = kTickMs);
  void Stop();
  // Serves the oldest waiting request; false when none waited.
  bool Tick();

 private:
  void refreshSettings();
  void pauseEvery(int& count);

  TMonitorInfoList& m_store;
  TConfigCSList& m_config;
  storage::TDMOperate* m_storage;
  SendToFn m_sendTo;
  // Settings copy and when it was taken (kept-clock seconds); only the worker touches them.
  std::int32_t m_protectSwitch = 0;
  std::int32_t m_hardwareSwitch = 0;
  std::int64_t m_settingsAt = 0;
  bool m_haveSettings = false;
  TTickThread m_ticker;
};

}  // namespace quorvan::core
