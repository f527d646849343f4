#pragma once

#include "common/webapi/TDllHttp.h"
#include "coreservice/Required.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorvan::platform {
class Clock;
}
namespace quorvan::storage {
class TDMOperate;
}
namespace quorvan::webapi {
class THttpObject;
}

namespace quorvan::core {

class TConfigCSList;
class TRewardList;

// What the web workers reach outside themselves; set by the owner before Start. The send
// functions queue and return at once; they are called on the workers' threads. Every function
// is required, so an owner that forgets one does not compile.
struct TWebLinks {
  Required<TConfigCSList*> config;
  Required<webapi::THttpObject*> web;
  Required<storage::TDMOperate*> storage;
  Required<TRewardList*> rewards;
  Required<const platform::Clock*> clock;
  std::filesystem::path programFolder;
  std::string lookupUrl;       // the address lookup page (GetBaseUrl_Addr)
  std::string updateInfoName;  // the version file in the update folder
  std::string ownVersion;      // four numbers joined by points
  int clientUdpPort = 10001;
  Required<std::function<void(const std::string& packet)>> sendToVoice;
  Required<std::function<void(const std::string& packet)>> sendToConsoles;
  Required<std::function<void(const std::string& ip, int port, const std::string& packet)>> sendToSeat;
  // Queues fn for the main thread (never waits, so a stopping owner cannot deadlock on it).
  Required<std::function<void(std::function<void()> fn)>> postToMain;
  Required<std::function<void(int level, std::string_view source, std::string_view text)>> log;

  void Log(int level, std::string_view source, std::string_view text) const {
    if (log) log(level, source, text);
  }

  // Logs the calling thread's web request that did not succeed: "<request> <failed>: <cause>" as
  // an error; one the stop cut short once as abandoned; one the stop came before was never sent
  // and is not logged. True when the stop ended it: the caller starts no other request.
  bool LogFailed(std::string_view source, std::string_view request, std::string_view failed = "failed") const {
    if (webapi::TDllHttp::LastCutByStop()) {
      if (!webapi::TDllHttp::LastNotSent()) Log(0, source, std::string(request) + " abandoned at the stop");
      return true;
    }
    Log(1, source, std::string(request) + " " + std::string(failed) + ": " + webapi::TDllHttp::LastError());
    return false;
  }
};

}  // namespace quorvan::core
