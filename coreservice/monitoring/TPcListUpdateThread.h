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

// Keeps the PC and protection tables and the stored PC list in line with the web service's list
// (fetched when computer_time moves) and with the exclusion list HL_IPLIST; every change goes to
// the consoles. Threads: its own (Start/Stop); Load() and Tick() for tests.
class TPcListUpdateThread {
 public:
  using FetchFn = std::function<bool(std::string& reply)>;  // getComputerList
  using SendAllFn = std::function<void(const std::string& packet)>;
  static constexpr int kTickMs = 1000;
  static constexpr std::int64_t kExclusionSeconds = 30;
  static constexpr std::int64_t kRetrySeconds = 5;

  TPcListUpdateThread(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage, FetchFn fetch,
                      SendAllFn sendAll);

  void Start(int tickMs = kTickMs);
  void Stop();
  // Adds the stored PCs (off line); returns how many were new.
  int Load();
  void Tick();

 private:
  std::int64_t now();
  void excludePass();
  // stamp: the computer_time the list was fetched for.
  void merge(const std::string& reply, std::int32_t stamp);
  void drop(const std::string& name);
  void pauseEvery(int& count, int every, int ms);

  TMonitorInfoList& m_store;
  TConfigCSList& m_config;
  storage::TDMOperate* m_storage;
  FetchFn m_fetch;
  SendAllFn m_sendAll;
  // Worker-only state.
  std::int32_t m_mergedStamp = 0;
  std::int64_t m_lastExclusion = 0;
  bool m_excludedOnce = false;
  std::int64_t m_failedAt = 0;
  bool m_failed = false;
  TTickThread m_ticker;
};

}  // namespace quorvan::core
