#pragma once

#include "common/storage/TDMCallStore.h"
#include "common/storage/TDMMonitorStore.h"
#include "common/storage/TDMRewardStore.h"
#include "common/storage/TDMSellStore.h"
#include "common/storage/TReward_Task.h"
#include "common/storage/TSqliteConnection.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::platform {
class Clock;
}

namespace quorvan::storage {

// The core service's only way into its two SQLite files, Cashier.db and Music.db. The main
// window makes one at start-up, calls Create and UpgradeDb, and frees it after the workers have
// stopped. Every other thread (HTTP request threads, workers, the main thread) calls the
// operations at any time: each connection has its own lock, an operation holds one of them for
// its database work and never both. Operations log nothing and return their failure result
// instead of throwing. The operations are grouped by table family in helper classes; the
// methods here forward to them.
class TDMOperate {
 public:
  // Keeps the paths and the clock (nullptr: the machine's clock); no I/O here.
  TDMOperate(std::filesystem::path cashierPath, std::filesystem::path musicPath,
             const platform::Clock* clock = nullptr);
  // Closes the cashier connection, then the music one (an open transaction is rolled back).
  ~TDMOperate();
  TDMOperate(const TDMOperate&) = delete;
  TDMOperate& operator=(const TDMOperate&) = delete;

  // Opens (creating when missing) both files and creates every missing table. On failure,
  // error names the file and SQLite's message.
  bool Create(std::string* error = nullptr);
  // Brings Cashier.db to schema 206 step by step; true when every needed step succeeded. A failed
  // step is rolled back whole and later steps are not tried.
  bool UpgradeDb();
  // The stored schema version, 0 when none is stored; false (version 0) on failure.
  bool GetDbVersion(std::int32_t& version);
  // The single schema steps; only UpgradeDb (and tests building older files) call them.
  bool UpgradeTo202();
  bool UpgradeTo203();
  bool UpgradeTo204();
  bool UpgradeTo205();
  bool UpgradeTo206();

  // The connections, for the family helpers and for tests that look at the files.
  TSqliteConnection& CashierConnection() { return m_cashier; }
  TSqliteConnection& MusicConnection() { return m_music; }
  const platform::Clock& clock() const { return *m_clock; }

  // Calls for service and replies.
  bool AddClientCall(const std::string& callId, const std::string& cardNumber, std::int32_t callType,
                     const std::string& callText, const std::string& computerId, const std::string& ip,
                     std::int32_t callTime, std::int32_t status, std::int32_t count);
  bool AddReturnCall(const std::string& cardNumber, const std::string& text, const std::string& computerName,
                     std::int32_t callType, std::int32_t time);
  bool GetClientCallList(std::vector<std::string>& records, std::int32_t since);
  bool GetCallInfoByCardId(const std::string& cardNumber, std::int32_t callType, std::string& text);
  std::int32_t SetCallReturned(const std::string& callId, std::string& consoleName);

  // Cashier sales.
  bool AddSellOfJson(const std::string& json);
  bool SelectSell(const std::string& json, std::string& result);
  bool GetSellTotal(std::int32_t counterId, std::int32_t fromTime, std::int32_t toTime, double& sum,
                    std::string& text);
  bool DeleteSell(std::int32_t counterId);

  // Prize draws.
  bool AddRewardTask(const TReward_Task& task, const std::vector<TRewardPrizeRow>& prizes);
  bool AddRewardWin(std::int32_t taskId, std::int32_t billDate, std::int32_t awards, const std::string& prizeName,
                    const std::string& pcName, const std::string& cardId, double goodsPrice, std::int32_t isGet);
  bool GetRewardWinJson(std::int32_t taskId, bool shortKeys, std::string& json);
  bool GetRewardTaskInfo(TReward_Task& task, std::vector<TRewardPrizeRow>& prizes,
                         std::vector<TRewardWinRow>& winners);
  bool GetFinishedRewardTasks(std::string& text);
  bool FinishRewardTask(std::int32_t taskId);
  bool GetLastRewardJson(std::string& json);
  bool GetRewardWinPcNames(std::int32_t taskId, std::vector<std::string>& pcNames);

  // Protection errors and the monitoring upload queue.
  bool AddMonitorError(const std::string& errorId, const std::string& pcName, const std::string& ip,
                       std::int32_t beginTime);
  bool SetMonitorErrorEnd(const std::string& errorId, std::int32_t endTime);
  bool CloseOpenMonitorErrors();
  bool GetOpenMonitorErrors(std::vector<std::string>& entries);
  bool GetMonitorErrorList(std::int32_t since, std::vector<std::string>& entries);
  bool AddMonitorInfoSubmit(const std::string& id, const std::string& info, std::int32_t type);
  bool GetMonitorInfoSubmitList(std::vector<TMonitorSubmitItem>& entries);
  bool DeleteMonitorInfoSubmit(const std::string& id);

 private:
  std::filesystem::path m_cashierPath;
  std::filesystem::path m_musicPath;
  std::unique_ptr<platform::Clock> m_ownClock;
  const platform::Clock* m_clock;
  // Each connection carries its own lock (guards its statements and transaction flag).
  TSqliteConnection m_cashier;
  TSqliteConnection m_music;

  TDMCallStore m_calls;
  TDMSellStore m_sells;
  TDMRewardStore m_rewards;
  TDMMonitorStore m_monitor;
};

}  // namespace quorvan::storage
