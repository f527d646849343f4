#pragma once

#include "coreservice/monitoring/IProtectPassLinks.h"

#include <cstdint>
#include <string>

namespace quorvan::core {

// What the monitoring threads need of the window: the console listener, the billing link and
// the web actions. Every member is required, so none can be left unwired.
// Threads: called on the monitoring workers' threads.
class IPcProtectMonLinks : public IProtectPassLinks {
 public:
  // One console.
  virtual void SendToConsole(int connNo, std::int64_t handle, int port, const std::string& ip,
                             const std::string& packet) = 0;
  // Whether that console is still connected.
  virtual bool ConsoleConnected(int connNo, std::int64_t handle) = 0;
  virtual void SendToBilling(const std::string& packet) = 0;
  // The web actions; false when the request failed.
  virtual bool GetComputerList(std::string& reply) = 0;
  virtual bool GetHardWareList(std::string& reply) = 0;
  virtual bool GetTemperatureList(std::string& reply) = 0;
  virtual bool GetNotice(std::string& reply) = 0;
  virtual bool GetSysUrl(std::string& reply) = 0;
  // A plain GET of the hardware-name profile.
  virtual bool DownloadProfile(const std::string& url, std::string& text) = 0;
  // One monitoring upload of kind (TPostThread::PostWith).
  virtual bool PostUpload(std::int32_t kind, const std::string& info, std::string& reply) = 0;
  virtual void LogLine(int level, const std::string& source, const std::string& text) = 0;
};

}  // namespace quorvan::core
