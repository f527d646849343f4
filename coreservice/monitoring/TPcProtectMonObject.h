#pragma once

#include "coreservice/monitoring/TPcProtectSendConsoleThread.h"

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
  using LogFn = std::function<void(int level, const std::string& source, const std::string& text)>;

  // storage may be null (nothing loaded, nothing closed).
  TPcProtectMonObject(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                      TPcProtectSendConsoleThread::SendToFn sendTo, LogFn log);
  ~TPcProtectMonObject();

  void Start(int pushTickMs = TPcProtectSendConsoleThread::kTickMs);
  void Stop();

  // Closes every open anomaly in storage (end time 1) and stores one kind-3 upload for each.
  // Returns how many were closed.
  static int CloseOpenErrors(storage::TDMOperate& storage);

 private:
  void log(int level, const std::string& text);

  TMonitorInfoList& m_store;
  storage::TDMOperate* m_storage;
  LogFn m_log;
  TPcProtectSendConsoleThread m_push;
};

}  // namespace quorvan::core
