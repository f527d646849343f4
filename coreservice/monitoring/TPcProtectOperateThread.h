#pragma once

#include "common/protocol/TVoicePlayRec.h"
#include "coreservice/monitoring/IProtectPassLinks.h"
#include "coreservice/web/TTickThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TConfigCSList;
class TMonitorInfoList;
struct TMonitorProtectRow;

// Answers whether a seat's address is alive on the local network (an ARP request on Linux);
// tests replace it.
class IPcProber {
 public:
  virtual ~IPcProber() = default;
  virtual bool IsIpAlive(const std::string& ip) = 0;
};

// The protection pass: the starter hands the protection table to the workers once every worker
// is idle; each worker probes the PCs it takes and opens or closes billing anomalies.
// Runs while the protection switch is 2, the billing link is up and the billing interface has
// not failed to answer more than three times in a row.
class TPcProtectOperateThreads {
 public:
  static constexpr int kWorkers = 6;
  static constexpr int kWorkerTickMs = 50;
  static constexpr int kStarterTickMs = 1000;
  static constexpr int kRecheckMs = 2000;
  static constexpr std::int32_t kMaxFailures = 3;
  static constexpr const char* kAlertPrefix = "PRI";
  static constexpr std::uint8_t kAlertPriority = 4;
  static constexpr std::uint8_t kAlertPlayType = 1;  // a call
  static constexpr int kAlertPauseMs = 2000;
  static constexpr std::int64_t kMinuteSeconds = 60;

  // prober may be null: no probes run. links outlives this object. minuteSeconds: the length of
  // one minute of the probe interval (tests shorten it; at least 1).
  TPcProtectOperateThreads(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                           std::shared_ptr<IPcProber> prober, IProtectPassLinks& links,
                           std::int64_t minuteSeconds = kMinuteSeconds);
  ~TPcProtectOperateThreads();
  void Start();
  void Stop();

  // The starter's step: a new pass when the last one is done; true when one began.
  bool StartPass();
  // One worker's step; true when it handled a job.
  bool WorkerTick(int index);
  // The spoken alert: a call record (identifier "PRI", priority 4, the call volume) that plays
  // the "|"-joined wave files.
  static common::TVoicePlayRec AlertRecord(const std::string& joinedWaves, std::uint8_t callVolume);
  // Opens an anomaly on pcName at t; false when the row was no longer not billed.
  bool OpenAnomaly(const std::string& pcName, const std::string& ip, std::int32_t t);

 private:
  bool enabled();
  bool probeTwice(int index, const std::string& ip);

  TMonitorInfoList& m_store;
  TConfigCSList& m_config;
  storage::TDMOperate* m_storage;
  std::shared_ptr<IPcProber> m_prober;
  IProtectPassLinks& m_links;
  std::int64_t m_minuteSeconds;
  std::function<void(const std::string& packet)> m_sendToConsoles;  // m_links' for the shared steps
  TTickThread m_starter;
  TTickThread m_workers[kWorkers];
};

}  // namespace quorvan::core
