#pragma once

#include "common/protocol/TPubwinChunkJoin.h"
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

// Asks the billing interface once a minute which PCs have a member on line (0x20613), joins the
// answer's pieces (0x20614, through the store's queue) and applies it to the protection table:
// listed PCs become billed, the others not billed; anomalies of PCs billed again are closed.
// Unanswered or failed requests count in the store's failure count.
// Runs while the protection switch is 2. Threads: its own; Tick() for tests.
class TPcProtectListThread {
 public:
  using SendFn = std::function<void(const std::string& packet)>;
  static constexpr int kIdleMs = 1000;
  static constexpr int kWaitingMs = 50;
  static constexpr std::int64_t kRequestSeconds = 60;

  TPcProtectListThread(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                       SendFn sendToBilling, SendFn sendToConsoles);
  void Start();
  void Stop();
  void Tick();
  bool Waiting() const { return m_waiting; }
  // Applies a joined on-line PC text; false when it is no JSON array.
  bool Process(const std::string& text);

 private:
  TMonitorInfoList& m_store;
  TConfigCSList& m_config;
  storage::TDMOperate* m_storage;
  SendFn m_sendToBilling;
  SendFn m_sendToConsoles;
  // Worker-only state.
  bool m_waiting = false;
  common::TPubwinChunkJoin m_join;
  std::int64_t m_lastRequest = 0;
  bool m_requested = false;
  TTickThread m_ticker;
};

}  // namespace quorvan::core
