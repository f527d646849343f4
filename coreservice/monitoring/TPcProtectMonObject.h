#pragma once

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

// What the monitoring threads need of the window: the console listener and the web actions.
struct TPcProtectMonPorts {
  TPcProtectSendConsoleThread::SendToFn sendTo;   // one console
  TPcListUpdateThread::SendAllFn sendAll;         // every console
  TPcListUpdateThread::FetchFn getComputerList;
  TPostThread::PostFn post;
  TPcHardwareListUpdateThread::FetchFn getHardWareList;
  TPcStatusThreads::FetchFn getTemperatureList;
  TBarNoticeThread::FetchFn getNotice;
  TPcHardwareConfigFileThread::FetchFn getSysUrl;
  TPcHardwareConfigFileThread::DownloadFn download;
  TPcProtectListThread::SendFn sendToBilling;
  std::shared_ptr<IPcProber> prober;  // null: the protection workers probe nothing
  std::function<void(const common::TVoicePlayRec& alert)> sendAlert;
  std::function<std::int32_t()> billingLinkState;
  std::filesystem::path dataFolder;  // Data in the program folder (the notice page goes in its html folder)
  std::function<void(int level, const std::string& source, const std::string& text)> log;
};

// Owner of the monitoring threads. Start() first settles what the last run left behind
// (anomalies still open are closed and their closing queued for upload) and loads the stored
// hardware-name profile and notice page into the store.
class TPcProtectMonObject {
 public:
  using LogFn = std::function<void(int level, const std::string& source, const std::string& text)>;

  // storage may be null (nothing loaded, nothing closed).
  TPcProtectMonObject(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                      TPcProtectMonPorts ports);
  ~TPcProtectMonObject();

  void Start(int tickMs = TPcProtectSendConsoleThread::kTickMs);
  void Stop();

  // Closes every open anomaly in storage (end time 1) and stores one kind-3 upload for each.
  // Returns how many were closed.
  static int CloseOpenErrors(storage::TDMOperate& storage);

 private:
  void log(int level, const std::string& text);

  TMonitorInfoList& m_store;
  storage::TDMOperate* m_storage;
  LogFn m_log;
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
