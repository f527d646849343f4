#pragma once

#include "common/storage/TDMActivityStore.h"
#include "common/storage/TDMCallStore.h"
#include "common/storage/TDMHousekeepingStore.h"
#include "common/storage/TDMMonitorStore.h"
#include "common/storage/TDMMusicStore.h"
#include "common/storage/TDMPcStore.h"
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

  // Where each connection tells a write that did not reach its file (see TSqliteConnection).
  void SetFailureLog(TSqliteConnection::FailureLog log);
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
  std::int64_t LastClientCallId();
  bool GetClientCallIds(std::vector<std::int64_t>& ids, std::int32_t since, std::int64_t upToId);
  bool GetClientCallsById(std::vector<std::string>& records, const std::vector<std::int64_t>& ids);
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
  bool IsRewardTaskFinished(std::int32_t taskId, bool& finished);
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

  // Set when the program shuts down: the long list operations (music scan, quest list) stop early,
  // and no statement waits any longer for a file that another process holds (one waiting now
  // fails within milliseconds; see TSqliteConnection::StopWaiting).
  void SetShuttingDown(bool shuttingDown);

  // Seat PCs, hardware texts and cached web texts.
  bool AddPc(const std::string& pcName, const std::string& ip, const std::string& mac);
  bool UpdatePc(const std::string& pcName, const std::string& ip, const std::string& mac);
  bool DeletePc(const std::string& pcName);
  bool GetPcList(std::vector<std::string>& list);
  bool AddPcHardwareInfo(const std::string& pcName, const std::string& info);
  bool UpdatePcHardwareInfo(const std::string& pcName, const std::string& info);
  bool DeletePcHardwareInfo(const std::string& pcName);
  bool GetPcHardwareInfoList(std::vector<std::string>& list);
  bool SavePcStatusInfo(const std::string& info);
  bool GetPcStatusInfo(std::string& info);
  bool SavePcHardwareConfigInfo(std::int32_t getTime, const std::string& info);
  bool GetPcHardwareConfigInfo(std::int32_t& getTime, std::string& info);
  bool SaveBarNoticeInfo(std::int32_t getTime, const std::string& info);
  bool GetBarNoticeInfo(std::int32_t& getTime, std::string& info);

  // Music library and song audit queue (Music.db).
  bool AddMusic(const std::string& singer, const std::string& singerInitials, const std::string& name,
                const std::string& nameInitials, const std::string& path, std::int32_t flag);
  bool AddMusicList(const std::vector<TMusicAddLine>& lines);
  bool DeleteMusicList(const std::vector<std::string>& lines);
  bool GetAllMusic(std::vector<TMusicFileRecord>& records);
  bool AddMusicClick(const std::string& singer, const std::string& name);
  bool GetMusicSingers(const std::string& text, std::string& reply);
  bool GetMusicSingersByInitials(const std::string& initials, std::string& reply);
  bool GetTopMusic(const std::string& urlPrefix, std::string& reply);
  bool GetMusicByName(const std::string& text, const std::string& urlPrefix, std::int32_t limit, std::string& reply);
  bool GetMusicByNameQuick(const std::string& text, const std::string& urlPrefix, std::int32_t limit,
                           std::string& reply);
  bool GetMusicBySinger(const std::string& singer, const std::string& urlPrefix, std::string& reply);
  bool GetRandomMusic(const std::string& urlPrefix, std::string& reply);
  std::int32_t AddAuditMusic(const std::string& singer, const std::string& name, std::int32_t uploadTime);
  bool DeleteAuditMusic(const std::string& singer, const std::string& name);
  // True when the song waits in the audit table (not when it is in the library or on failure).
  bool IsAuditMusic(const std::string& singer, const std::string& name);
  bool GetAuditMusicList(std::vector<std::string>& list, std::int32_t limit);

  // Flash sales, luck points, game quests and goods orders.
  bool AddSeckill(std::int32_t taskId, std::int32_t billDate, std::int32_t prizeCount, std::int32_t winCount,
                  const std::string& info);
  bool DeleteSeckill(std::int32_t taskId);
  bool GetSeckillList(std::vector<std::string>& list);
  bool AddGoodLuckGetAmount(const std::string& memberId, const std::string& certificate, std::int32_t points,
                            double amount, std::int64_t time);
  bool GetGoodLuckAmountTime(std::int64_t& time);
  bool GetGoodLuckGetAmountJson(const std::string& memberId, const std::string& certificate, std::int64_t since,
                                std::int32_t& totalPoints, std::string& json, std::int64_t* latestTime = nullptr);
  bool DeleteGoodLuckGetAmount(const std::string& memberId);
  bool DeleteGoodLuckGetAmount(const std::string& memberId, std::int64_t since, std::int64_t until);
  bool AddQuestTime(const std::string& userId, const std::string& questId, const std::string& ip,
                    std::int32_t seconds, std::int32_t reportTime);
  // Within a bound of rows (see TDMActivityStore).
  bool AddQuestTime(const std::string& userId, const std::string& questId, const std::string& ip,
                    std::int32_t seconds, std::int32_t reportTime, std::size_t maxRows,
                    std::int32_t giveWayAfterSeconds, TQuestAdded& added);
  bool SubQuestTime(const std::string& userId, const std::string& questId, std::int32_t seconds);
  bool DeleteQuest(const std::string& userId, const std::string& questId);
  bool GetQuestList(std::vector<TQuestRecord>& records);
  // Not logged when it fails (the caller keeps the pair); error (may be null) gets the reason.
  // One row per goods; with maxRows above 0 a new goods in a full table is refused (*refused).
  bool AddGoodsDng(std::int32_t goodsId, std::int32_t count, std::string* error = nullptr, std::size_t maxRows = 0,
                   bool* refused = nullptr);
  bool GetGoodsDngJson(std::string& json);
  bool ClearGoodsDng();

  // Billing statistics, console-news stamps, console operators and the purge.
  bool AddBillingStatistics(std::int32_t day, const std::string& statisticsJson);
  bool SetStatisticsSubmitted(std::int32_t day);
  std::int32_t GetLastBillingStatistics(std::int32_t& day, std::string& statistics, bool& uploaded);
  bool GetConsoleNoticeTimes(std::int32_t& time1, std::int32_t& time2, std::int32_t& time3);
  bool SetConsoleNoticeTime1(std::int32_t stamp);
  bool SetConsoleNoticeTime2(std::int32_t stamp);
  bool SetConsoleNoticeTime3(std::int32_t stamp);
  bool SaveUserInfo(const std::string& userName, const std::string& password);
  std::int32_t CheckUserInfo(const std::string& userName, const std::string& password);
  bool DeleteOldRecords(std::int32_t limitTime);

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
  TDMPcStore m_pcs;
  TDMMusicStore m_musicLibrary;
  TDMActivityStore m_activities;
  TDMHousekeepingStore m_housekeeping;
};

}  // namespace quorvan::storage
