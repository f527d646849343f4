#pragma once

#include "coreservice/web/TTickThread.h"

#include <atomic>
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
// (hardware monitoring on). One push a tick at most, in the order of TConsolePushQueue; a
// request queued while the thread idles (no push within the last tick) is served at once (Wake).
// Threads: its own (Start/Stop); Wake from any thread; Tick() may be called directly by a test
// instead.
class TPcProtectSendConsoleThread {
 public:
  using SendToFn = std::function<void(int connNo, std::int64_t handle, int port, const std::string& ip,
                                      const std::string& packet)>;
  using ConnectedFn = std::function<bool(int connNo, std::int64_t handle)>;
  static constexpr int kTickMs = 1000;
  static constexpr std::int32_t kAuditSongs = 50;
  static constexpr int kRecordsPerPause = 10;
  static constexpr int kPauseMs = 10;
  static constexpr std::int64_t kSettingsSeconds = 60;
  static constexpr std::int64_t kErrorDays = 2;

  // storage may be null (no songs, no anomalies); connected, when set, tells whether a console
  // that asked is still there (a request of one gone is dropped as it is taken).
  TPcProtectSendConsoleThread(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                              SendToFn sendTo, ConnectedFn connected = {});

  void Start(int tickMs = kTickMs);
  void Stop();
  // A request was queued: when no push was made within the last tick, it is served now rather
  // than at the next tick.
  void Wake();
  // Serves the oldest waiting request of a console still connected, dropping those of consoles
  // gone before it; false when none was served.
  bool Tick();

 private:
  // One turn of the thread: a push when the last one is a tick ago; the sleep before the next.
  int step();
  void refreshSettings();
  void pauseEvery(int& count);

  TMonitorInfoList& m_store;
  TConfigCSList& m_config;
  storage::TDMOperate* m_storage;
  SendToFn m_sendTo;
  ConnectedFn m_connected;
  // Settings copy and when it was taken (kept-clock seconds); only the worker touches them.
  std::int32_t m_protectSwitch = 0;
  std::int32_t m_hardwareSwitch = 0;
  std::int64_t m_settingsAt = 0;
  bool m_haveSettings = false;
  int m_tickMs = kTickMs;
  // Only the worker touches it: when the last push ended (steady clock ms), 0 before the first.
  std::int64_t m_lastPushMs = 0;
  // True while the worker sleeps after a turn that found nothing: a new request may wake it.
  std::atomic<bool> m_idle{true};
  TTickThread m_ticker;
};

}  // namespace quorvan::core
