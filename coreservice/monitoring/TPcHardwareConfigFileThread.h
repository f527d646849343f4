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

// Fetches the hardware-name profile (getSysUrl names the file's address) whenever sys_time
// moves, while the hardware switch is 2; the seats get it through runstart. A stamp whose
// download fails three times in a row is given up until the next one.
// Threads: its own (Start/Stop); Tick() for tests.
class TPcHardwareConfigFileThread {
 public:
  using FetchFn = std::function<bool(std::string& reply)>;                          // getSysUrl
  using DownloadFn = std::function<bool(const std::string& url, std::string& text)>;  // plain GET
  static constexpr int kTickMs = 1000;
  static constexpr std::int64_t kRetrySeconds = 5;
  static constexpr int kMaxFailures = 3;
  static constexpr int kDownloadReadLimitMs = 5000;  // the profile file's download

  TPcHardwareConfigFileThread(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                              FetchFn fetch, DownloadFn download);
  void Start(int tickMs = kTickMs);
  void Stop();
  // True when a new profile was taken.
  bool Tick();

 private:
  TMonitorInfoList& m_store;
  TConfigCSList& m_config;
  storage::TDMOperate* m_storage;
  FetchFn m_fetch;
  DownloadFn m_download;
  // Worker-only state.
  bool m_started = false;
  std::int32_t m_stamp = 0;
  int m_failures = 0;
  std::int64_t m_lastTry = 0;
  bool m_tried = false;
  TTickThread m_ticker;
};

}  // namespace quorvan::core
