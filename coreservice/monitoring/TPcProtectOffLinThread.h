#pragma once

#include "coreservice/web/TTickThread.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quorvan::core {

class TConfigCSList;
class TMonitorInfoList;

// Marks off line every PC that has not reported for two minutes and tells the consoles
// (MSG_CON_PC_ONLINE_STATE). A report that arrives meanwhile wins. Threads: its own; Tick() for tests.
class TPcProtectOffLinThread {
 public:
  using SendAllFn = std::function<void(const std::string& packet)>;
  static constexpr int kTickMs = 1000;
  static constexpr std::int64_t kPassSeconds = 30;
  static constexpr std::int64_t kSilentSeconds = 119;  // more than this since the last report: off line

  // silentSeconds: more than this since the last report puts a seat off line; a limit below the
  // default also shortens the time between passes (to a quarter of it, at least 1 second); with
  // the default the passes are kPassSeconds apart.
  TPcProtectOffLinThread(TMonitorInfoList& store, TConfigCSList& config, SendAllFn sendAll,
                         std::int64_t silentSeconds = kSilentSeconds);
  void Start(int tickMs = kTickMs);
  void Stop();
  // Runs a pass when one is due; returns how many PCs went off line.
  int Tick();

 private:
  TMonitorInfoList& m_store;
  TConfigCSList& m_config;
  SendAllFn m_sendAll;
  std::int64_t m_silentSeconds;
  std::int64_t m_passSeconds;
  std::int64_t m_lastPass = 0;  // worker-only
  bool m_passed = false;
  TTickThread m_ticker;
};

}  // namespace quorvan::core
