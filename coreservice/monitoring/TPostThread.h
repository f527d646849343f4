#pragma once

#include "coreservice/web/TTickThread.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::webapi {
class THttpObject;
}

namespace quorvan::core {

class TConfigCSList;
class TMonitorInfoList;

// Posts the monitoring uploads to the web service, one a tick and in queue order, while the web
// link is up. At start it queues what storage still holds from before. An accepted upload leaves
// storage; a refused one of kinds 1 to 4 goes back to the end of the queue, kind 5 is dropped.
// Threads: its own (Start/Stop); Load() and Tick() for tests.
class TPostThread {
 public:
  // Posts info with the web action of kind; true with the reply when the transport succeeded.
  using PostFn = std::function<bool(std::int32_t kind, const std::string& info, std::string& reply)>;
  static constexpr int kTickMs = 1000;
  static constexpr std::int32_t kMemoryOnlyKind = 5;

  // The web action of each upload kind: 1 updateComputerList, 2 addExpLog, 3 updateExpLog,
  // 4 addHardWareData, 5 addTemperature; false for another kind.
  static bool PostWith(webapi::THttpObject& http, std::int32_t kind, const std::string& info, std::string& reply);

  TPostThread(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage, PostFn post);

  void Start(int tickMs = kTickMs);
  void Stop();
  // Queues the stored uploads; returns how many.
  int Load();
  // Posts the first queued upload; true when one was accepted.
  bool Tick();

 private:
  TMonitorInfoList& m_store;
  TConfigCSList& m_config;
  storage::TDMOperate* m_storage;
  PostFn m_post;
  TTickThread m_ticker;
};

}  // namespace quorvan::core
