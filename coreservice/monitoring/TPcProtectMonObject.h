#pragma once

#include "coreservice/monitoring/IPcProtectMonLinks.h"
#include "coreservice/monitoring/TBarNoticeThread.h"
#include "coreservice/monitoring/TPcHardwareConfigFileThread.h"
#include "coreservice/monitoring/TPcHardwareThreads.h"
#include "coreservice/monitoring/TPcListUpdateThread.h"
#include "coreservice/monitoring/TPcProtectListThread.h"
#include "coreservice/monitoring/TPcProtectOffLinThread.h"
#include "coreservice/monitoring/TPcProtectOperateThread.h"
#include "coreservice/monitoring/TPcProtectSendConsoleThread.h"
#include "coreservice/monitoring/TPostThread.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TConfigCSList;
class TMonitorInfoList;

// Owner of the monitoring threads. Start() first settles what the last run left behind
// (anomalies still open are closed and their closing queued for upload) and loads the stored
// hardware-name profile and notice page into the store.
class TPcProtectMonObject {
 public:
  // storage may be null (nothing loaded, nothing closed); prober may be null (the protection
  // workers probe nothing). dataFolder: Data in the program folder (the notice page goes in its
  // html folder). onlineListSeconds: how often the billing interface is asked for its on-line
  // seats; seatSilentSeconds: how long a seat may go without a report before it is off line;
  // probeMinuteSeconds: the length of one minute of the probe interval. links outlives this object.
  TPcProtectMonObject(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                      IPcProtectMonLinks& links, std::shared_ptr<IPcProber> prober,
                      std::filesystem::path dataFolder,
                      std::int64_t onlineListSeconds = TPcProtectListThread::kRequestSeconds,
                      std::int64_t seatSilentSeconds = TPcProtectOffLinThread::kSilentSeconds,
                      std::int64_t probeMinuteSeconds = TPcProtectOperateThreads::kMinuteSeconds);
  ~TPcProtectMonObject();

  void Start(int tickMs = TPcProtectSendConsoleThread::kTickMs);
  void Stop();
  // A console's push request was queued in the store (any thread).
  void ConsolePushQueued() { m_push.Wake(); }

  // Closes every open anomaly in storage (end time 1) and stores one kind-3 upload for each.
  // Returns how many were closed.
  static int CloseOpenErrors(storage::TDMOperate& storage);

 private:
  void log(int level, const std::string& text);

  TMonitorInfoList& m_store;
  storage::TDMOperate* m_storage;
  IPcProtectMonLinks& m_links;
  TPcListUpdateThread m_pcList;
  TPostThread m_post;
  TPcProtectSendConsoleThread m_push;
  TPcHardwareListUpdateThread m_hardware;
  TPcStatusThreads m_status;
  TBarNoticeThread m_notice;
  TPcHardwareConfigFileThread m_profile;
  TPcProtectOffLinThread m_offline;
  TPcProtectListThread m_billingList;
  TPcProtectOperateThreads m_protect;
};

}  // namespace quorvan::core
