/*
 * Wires the two SQLite connections to the helper stores at construction, opens and sets up the
 * files in Create, brings Cashier.db up to date in UpgradeDb, and passes shutdown and failure-log
 * settings to both connections. Every other method forwards its arguments unchanged to one helper
 * store and returns that store's result. Each store gets references to a connection, and some also
 * get the clock, so the connections and the clock must exist before any store is built. The music
 * store is the only one built on the Music.db connection; all the others use Cashier.db. Create
 * must succeed before any operation can reach a file.
 */
#include "common/storage/TDMOperate.h"

#include "common/storage/TDMSchema.h"
#include "platform/Clock.h"

namespace quorvan::storage {

namespace {

// Returns an owned SystemClock only when the caller gives no clock. Otherwise it returns nullptr,
// and the caller keeps ownership of its clock.
std::unique_ptr<platform::Clock> ownClockUnless(const platform::Clock* clock) {
  return clock ? nullptr : std::make_unique<platform::SystemClock>();
}

}  // namespace

// The initialisers run in the order the members are declared in the header, not the order listed
// here. m_ownClock is declared before m_clock, so m_ownClock.get() is already set when m_clock
// reads it. The connections are declared before the stores, so every store gets a built
// connection. Reordering those declarations would hand out a null clock or an unbuilt connection.
// A caller-supplied clock is only pointed to, and the stores hold references to it, so it must
// outlive this object. With clock == nullptr, m_ownClock holds the SystemClock and m_clock points
// at it.
TDMOperate::TDMOperate(std::filesystem::path cashierPath, std::filesystem::path musicPath,
                       const platform::Clock* clock)
    : m_cashierPath(std::move(cashierPath)),
      m_musicPath(std::move(musicPath)),
      m_ownClock(ownClockUnless(clock)),
      m_clock(clock ? clock : m_ownClock.get()),
      m_calls(m_cashier),
      m_sells(m_cashier, *m_clock),
      m_rewards(m_cashier),
      m_monitor(m_cashier),
      m_pcs(m_cashier),
      m_musicLibrary(m_music, *m_clock),
      m_activities(m_cashier),
      m_housekeeping(m_cashier, *m_clock) {}

// The connections are closed in the body, before any member is destroyed. The stores, which hold
// references to them, are destroyed only afterwards.
TDMOperate::~TDMOperate() {
  m_cashier.Close();
  m_music.Close();
}

// The cashier connection gets a copy and the music connection gets the moved original, so both end
// up with the same log. Swapping these two lines would give the cashier connection a moved-from,
// empty log.
void TDMOperate::SetFailureLog(TSqliteConnection::FailureLog log) {
  m_cashier.SetFailureLog(log);
  m_music.SetFailureLog(std::move(log));
}

// Stops at the first failure and returns false with that connection's LastError in *error when
// error is not null. If Music.db fails to open, the cashier connection is left open here. Tables
// are created only after both files are open.
bool TDMOperate::Create(std::string* error) {
  if (!m_cashier.Open(m_cashierPath)) {
    if (error) *error = m_cashier.LastError();
    return false;
  }
  if (!m_music.Open(m_musicPath)) {
    if (error) *error = m_music.LastError();
    return false;
  }
  // CreateTables gets both connections together with their paths as strings, so it can set up each
  // file and report against it.
  return TDMSchema::CreateTables(m_cashier, m_cashierPath.string(), m_music, m_musicPath.string(), error);
}

// Skips every step at or below the stored version and runs the rest in ascending order. For
// example, stored 204 with kLatestVersion 206 runs 205 and then 206. Stored 0 runs 202 through the
// latest. A stored version above the latest runs nothing and returns true.
bool TDMOperate::UpgradeDb() {
  std::int32_t version = 0;
  // If the version cannot be read, no step is tried.
  if (!GetDbVersion(version)) return false;
  for (std::int32_t step = 202; step <= TDMSchema::kLatestVersion; ++step) {
    if (version >= step) continue;
    // The first failing step ends the loop, so no later step runs on top of a missing one.
    if (!TDMSchema::RunStep(m_cashier, step)) return false;
    // This only updates the local copy. Because steps ascend, the skip test above depends only on
    // the value read at the start.
    version = step;
  }
  return true;
}

// The cashier lock is held only for this read. The guard is released on return, before UpgradeDb
// runs any step.
bool TDMOperate::GetDbVersion(std::int32_t& version) {
  auto guard = m_cashier.Lock();
  return TDMSchema::GetDbVersion(m_cashier, version);
}

// These run their step without checking the stored version. Skipping steps that are already
// applied happens only in UpgradeDb.
bool TDMOperate::UpgradeTo202() { return TDMSchema::RunStep(m_cashier, 202); }
bool TDMOperate::UpgradeTo203() { return TDMSchema::RunStep(m_cashier, 203); }
bool TDMOperate::UpgradeTo204() { return TDMSchema::RunStep(m_cashier, 204); }
bool TDMOperate::UpgradeTo205() { return TDMSchema::RunStep(m_cashier, 205); }
bool TDMOperate::UpgradeTo206() { return TDMSchema::RunStep(m_cashier, 206); }

// Calls for service and replies.

bool TDMOperate::AddClientCall(const std::string& callId, const std::string& cardNumber, std::int32_t callType,
                               const std::string& callText, const std::string& computerId, const std::string& ip,
                               std::int32_t callTime, std::int32_t status, std::int32_t count) {
  // The call methods below forward unchanged to the call store, which was built on Cashier.db
  // only.
  return m_calls.AddClientCall(callId, cardNumber, callType, callText, computerId, ip, callTime, status, count);
}
bool TDMOperate::AddReturnCall(const std::string& cardNumber, const std::string& text,
                               const std::string& computerName, std::int32_t callType, std::int32_t time) {
  return m_calls.AddReturnCall(cardNumber, text, computerName, callType, time);
}
bool TDMOperate::GetClientCallList(std::vector<std::string>& records, std::int32_t since) {
  return m_calls.GetClientCallList(records, since);
}
std::int64_t TDMOperate::LastClientCallId() { return m_calls.LastClientCallId(); }
bool TDMOperate::GetClientCallIds(std::vector<std::int64_t>& ids, std::int32_t since, std::int64_t upToId) {
  return m_calls.GetClientCallIds(ids, since, upToId);
}
bool TDMOperate::GetClientCallsById(std::vector<std::string>& records, const std::vector<std::int64_t>& ids) {
  return m_calls.GetClientCallsById(records, ids);
}
bool TDMOperate::GetCallInfoByCardId(const std::string& cardNumber, std::int32_t callType, std::string& text) {
  return m_calls.GetCallInfoByCardId(cardNumber, callType, text);
}
std::int32_t TDMOperate::SetCallReturned(const std::string& callId, std::string& consoleName) {
  return m_calls.SetCallReturned(callId, consoleName);
}

// Cashier sales.

bool TDMOperate::AddSellOfJson(const std::string& json) { return m_sells.AddSellOfJson(json); }
// The sales store is the cashier-side store that also received the clock at construction.
bool TDMOperate::SelectSell(const std::string& json, std::string& result) { return m_sells.SelectSell(json, result); }
bool TDMOperate::GetSellTotal(std::int32_t counterId, std::int32_t fromTime, std::int32_t toTime, double& sum,
                              std::string& text) {
  return m_sells.GetSellTotal(counterId, fromTime, toTime, sum, text);
}
bool TDMOperate::DeleteSell(std::int32_t counterId) { return m_sells.DeleteSell(counterId); }

// Prize draws.

bool TDMOperate::AddRewardTask(const TReward_Task& task, const std::vector<TRewardPrizeRow>& prizes) {
  // The prize-draw methods forward to the reward store on Cashier.db. Task and row structures pass
  // through by reference.
  return m_rewards.AddRewardTask(task, prizes);
}
bool TDMOperate::AddRewardWin(std::int32_t taskId, std::int32_t billDate, std::int32_t awards,
                              const std::string& prizeName, const std::string& pcName, const std::string& cardId,
                              double goodsPrice, std::int32_t isGet) {
  return m_rewards.AddRewardWin(taskId, billDate, awards, prizeName, pcName, cardId, goodsPrice, isGet);
}
bool TDMOperate::GetRewardWinJson(std::int32_t taskId, bool shortKeys, std::string& json) {
  return m_rewards.GetRewardWinJson(taskId, shortKeys, json);
}
bool TDMOperate::GetRewardTaskInfo(TReward_Task& task, std::vector<TRewardPrizeRow>& prizes,
                                   std::vector<TRewardWinRow>& winners) {
  return m_rewards.GetRewardTaskInfo(task, prizes, winners);
}
bool TDMOperate::GetFinishedRewardTasks(std::string& text) { return m_rewards.GetFinishedRewardTasks(text); }
bool TDMOperate::FinishRewardTask(std::int32_t taskId) { return m_rewards.FinishRewardTask(taskId); }
bool TDMOperate::IsRewardTaskFinished(std::int32_t taskId, bool& finished) {
  return m_rewards.IsRewardTaskFinished(taskId, finished);
}
bool TDMOperate::GetLastRewardJson(std::string& json) { return m_rewards.GetLastRewardJson(json); }
bool TDMOperate::GetRewardWinPcNames(std::int32_t taskId, std::vector<std::string>& pcNames) {
  return m_rewards.GetRewardWinPcNames(taskId, pcNames);
}

// Protection errors and the monitoring upload queue.

bool TDMOperate::AddMonitorError(const std::string& errorId, const std::string& pcName, const std::string& ip,
                                 std::int32_t beginTime) {
  // The protection-error and upload-queue methods forward to the monitor store on Cashier.db.
  return m_monitor.AddMonitorError(errorId, pcName, ip, beginTime);
}
bool TDMOperate::SetMonitorErrorEnd(const std::string& errorId, std::int32_t endTime) {
  return m_monitor.SetMonitorErrorEnd(errorId, endTime);
}
bool TDMOperate::CloseOpenMonitorErrors() { return m_monitor.CloseOpenMonitorErrors(); }
bool TDMOperate::GetOpenMonitorErrors(std::vector<std::string>& entries) {
  return m_monitor.GetOpenMonitorErrors(entries);
}
bool TDMOperate::GetMonitorErrorList(std::int32_t since, std::vector<std::string>& entries) {
  return m_monitor.GetMonitorErrorList(since, entries);
}
bool TDMOperate::AddMonitorInfoSubmit(const std::string& id, const std::string& info, std::int32_t type) {
  return m_monitor.AddMonitorInfoSubmit(id, info, type);
}
bool TDMOperate::GetMonitorInfoSubmitList(std::vector<TMonitorSubmitItem>& entries) {
  return m_monitor.GetMonitorInfoSubmitList(entries);
}
bool TDMOperate::DeleteMonitorInfoSubmit(const std::string& id) { return m_monitor.DeleteMonitorInfoSubmit(id); }

// Only the music and activity stores keep a shutdown flag; the others receive none.
void TDMOperate::SetShuttingDown(bool shuttingDown) {
  m_musicLibrary.SetShuttingDown(shuttingDown);
  m_activities.SetShuttingDown(shuttingDown);
  // StopWaiting is called only when shuttingDown is true. Passing false clears the two store
  // flags, but nothing here restores waiting on the connections.
  if (shuttingDown) {
    m_cashier.StopWaiting();
    m_music.StopWaiting();
  }
}

// The seat PC, hardware-text and cached-text methods forward to the PC store on Cashier.db.
bool TDMOperate::AddPc(const std::string& pcName, const std::string& ip, const std::string& mac) {
  return m_pcs.AddPc(pcName, ip, mac);
}
bool TDMOperate::UpdatePc(const std::string& pcName, const std::string& ip, const std::string& mac) {
  return m_pcs.UpdatePc(pcName, ip, mac);
}
bool TDMOperate::DeletePc(const std::string& pcName) { return m_pcs.DeletePc(pcName); }
bool TDMOperate::GetPcList(std::vector<std::string>& list) { return m_pcs.GetPcList(list); }
bool TDMOperate::AddPcHardwareInfo(const std::string& pcName, const std::string& info) {
  return m_pcs.AddPcHardwareInfo(pcName, info);
}
bool TDMOperate::UpdatePcHardwareInfo(const std::string& pcName, const std::string& info) {
  return m_pcs.UpdatePcHardwareInfo(pcName, info);
}
bool TDMOperate::DeletePcHardwareInfo(const std::string& pcName) { return m_pcs.DeletePcHardwareInfo(pcName); }
bool TDMOperate::GetPcHardwareInfoList(std::vector<std::string>& list) { return m_pcs.GetPcHardwareInfoList(list); }
bool TDMOperate::SavePcStatusInfo(const std::string& info) { return m_pcs.SavePcStatusInfo(info); }
bool TDMOperate::GetPcStatusInfo(std::string& info) { return m_pcs.GetPcStatusInfo(info); }
bool TDMOperate::SavePcHardwareConfigInfo(std::int32_t getTime, const std::string& info) {
  return m_pcs.SavePcHardwareConfigInfo(getTime, info);
}
bool TDMOperate::GetPcHardwareConfigInfo(std::int32_t& getTime, std::string& info) {
  return m_pcs.GetPcHardwareConfigInfo(getTime, info);
}
bool TDMOperate::SaveBarNoticeInfo(std::int32_t getTime, const std::string& info) {
  return m_pcs.SaveBarNoticeInfo(getTime, info);
}
bool TDMOperate::GetBarNoticeInfo(std::int32_t& getTime, std::string& info) {
  return m_pcs.GetBarNoticeInfo(getTime, info);
}

// The music methods forward to the one store built on the Music.db connection, so none of them
// takes the cashier lock.
bool TDMOperate::AddMusic(const std::string& singer, const std::string& singerInitials, const std::string& name,
                          const std::string& nameInitials, const std::string& path, std::int32_t flag) {
  return m_musicLibrary.AddMusic(singer, singerInitials, name, nameInitials, path, flag);
}
bool TDMOperate::AddMusicList(const std::vector<TMusicAddLine>& lines) { return m_musicLibrary.AddMusicList(lines); }
bool TDMOperate::DeleteMusicList(const std::vector<std::string>& lines) {
  return m_musicLibrary.DeleteMusicList(lines);
}
bool TDMOperate::GetAllMusic(std::vector<TMusicFileRecord>& records) { return m_musicLibrary.GetAllMusic(records); }
bool TDMOperate::AddMusicClick(const std::string& singer, const std::string& name) {
  return m_musicLibrary.AddMusicClick(singer, name);
}
bool TDMOperate::GetMusicSingers(const std::string& text, std::string& reply) {
  return m_musicLibrary.GetMusicSingers(text, reply);
}
bool TDMOperate::GetMusicSingersByInitials(const std::string& initials, std::string& reply) {
  return m_musicLibrary.GetMusicSingersByInitials(initials, reply);
}
bool TDMOperate::GetTopMusic(const std::string& urlPrefix, std::string& reply) {
  return m_musicLibrary.GetTopMusic(urlPrefix, reply);
}
bool TDMOperate::GetMusicByName(const std::string& text, const std::string& urlPrefix, std::int32_t limit,
                                std::string& reply) {
  return m_musicLibrary.GetMusicByName(text, urlPrefix, limit, reply);
}
bool TDMOperate::GetMusicByNameQuick(const std::string& text, const std::string& urlPrefix, std::int32_t limit,
                                     std::string& reply) {
  return m_musicLibrary.GetMusicByNameQuick(text, urlPrefix, limit, reply);
}
bool TDMOperate::GetMusicBySinger(const std::string& singer, const std::string& urlPrefix, std::string& reply) {
  return m_musicLibrary.GetMusicBySinger(singer, urlPrefix, reply);
}
bool TDMOperate::GetRandomMusic(const std::string& urlPrefix, std::string& reply) {
  return m_musicLibrary.GetRandomMusic(urlPrefix, reply);
}
// Passes the store's three-way result (0, 1 or 2) through unchanged.
std::int32_t TDMOperate::AddAuditMusic(const std::string& singer, const std::string& name, std::int32_t uploadTime) {
  return m_musicLibrary.AddAuditMusic(singer, name, uploadTime);
}
bool TDMOperate::IsAuditMusic(const std::string& singer, const std::string& name) {
  return m_musicLibrary.IsAuditMusic(singer, name);
}
bool TDMOperate::DeleteAuditMusic(const std::string& singer, const std::string& name) {
  return m_musicLibrary.DeleteAuditMusic(singer, name);
}
bool TDMOperate::GetAuditMusicList(std::vector<std::string>& list, std::int32_t limit) {
  return m_musicLibrary.GetAuditMusicList(list, limit);
}

// The flash-sale, luck-point, quest and goods methods forward to the activity store on Cashier.db.
// That store also takes the shutdown flag for its long list operations.
bool TDMOperate::AddSeckill(std::int32_t taskId, std::int32_t billDate, std::int32_t prizeCount,
                            std::int32_t winCount, const std::string& info) {
  return m_activities.AddSeckill(taskId, billDate, prizeCount, winCount, info);
}
bool TDMOperate::DeleteSeckill(std::int32_t taskId) { return m_activities.DeleteSeckill(taskId); }
bool TDMOperate::GetSeckillList(std::vector<std::string>& list) { return m_activities.GetSeckillList(list); }
bool TDMOperate::AddGoodLuckGetAmount(const std::string& memberId, const std::string& certificate,
                                      std::int32_t points, double amount, std::int64_t time) {
  return m_activities.AddGoodLuckGetAmount(memberId, certificate, points, amount, time);
}
bool TDMOperate::GetGoodLuckAmountTime(std::int64_t& time) { return m_activities.GetGoodLuckAmountTime(time); }
bool TDMOperate::GetGoodLuckGetAmountJson(const std::string& memberId, const std::string& certificate,
                                          std::int64_t since, std::int32_t& totalPoints, std::string& json,
                                          std::int64_t* latestTime) {
  return m_activities.GetGoodLuckGetAmountJson(memberId, certificate, since, totalPoints, json, latestTime);
}
bool TDMOperate::DeleteGoodLuckGetAmount(const std::string& memberId) {
  return m_activities.DeleteGoodLuckGetAmount(memberId);
}
// This overload passes a time range with the member, unlike the single-argument overload above.
bool TDMOperate::DeleteGoodLuckGetAmount(const std::string& memberId, std::int64_t since, std::int64_t until) {
  return m_activities.DeleteGoodLuckGetAmount(memberId, since, until);
}
bool TDMOperate::AddQuestTime(const std::string& userId, const std::string& questId, const std::string& ip,
                              std::int32_t seconds, std::int32_t reportTime) {
  return m_activities.AddQuestTime(userId, questId, ip, seconds, reportTime);
}
// The bounded overload passes maxRows, giveWayAfterSeconds and the TQuestAdded out-parameter
// straight through. Any bound logic lives in the activity store.
bool TDMOperate::AddQuestTime(const std::string& userId, const std::string& questId, const std::string& ip,
                              std::int32_t seconds, std::int32_t reportTime, std::size_t maxRows,
                              std::int32_t giveWayAfterSeconds, TQuestAdded& added) {
  return m_activities.AddQuestTime(userId, questId, ip, seconds, reportTime, maxRows, giveWayAfterSeconds, added);
}
bool TDMOperate::SubQuestTime(const std::string& userId, const std::string& questId, std::int32_t seconds) {
  return m_activities.SubQuestTime(userId, questId, seconds);
}
bool TDMOperate::DeleteQuest(const std::string& userId, const std::string& questId) {
  return m_activities.DeleteQuest(userId, questId);
}
bool TDMOperate::GetQuestList(std::vector<TQuestRecord>& records) { return m_activities.GetQuestList(records); }
// The error and refused pointers are passed through as given, so null stays null. The default
// maxRows of 0 comes from the header declaration.
bool TDMOperate::AddGoodsDng(std::int32_t goodsId, std::int32_t count, std::string* error, std::size_t maxRows,
                             bool* refused) {
  return m_activities.AddGoodsDng(goodsId, count, error, maxRows, refused);
}
bool TDMOperate::GetGoodsDngJson(std::string& json) { return m_activities.GetGoodsDngJson(json); }
bool TDMOperate::ClearGoodsDng() { return m_activities.ClearGoodsDng(); }

// The billing, notice-stamp, operator and purge methods forward to the housekeeping store, which
// holds the cashier connection and the clock.
bool TDMOperate::AddBillingStatistics(std::int32_t day, const std::string& statisticsJson) {
  return m_housekeeping.AddBillingStatistics(day, statisticsJson);
}
bool TDMOperate::SetStatisticsSubmitted(std::int32_t day) { return m_housekeeping.SetStatisticsSubmitted(day); }
// Returns the store's int32 result unchanged, with day, statistics and uploaded filled by the
// store.
std::int32_t TDMOperate::GetLastBillingStatistics(std::int32_t& day, std::string& statistics, bool& uploaded) {
  return m_housekeeping.GetLastBillingStatistics(day, statistics, uploaded);
}
bool TDMOperate::GetConsoleNoticeTimes(std::int32_t& time1, std::int32_t& time2, std::int32_t& time3) {
  return m_housekeeping.GetConsoleNoticeTimes(time1, time2, time3);
}
bool TDMOperate::SetConsoleNoticeTime1(std::int32_t stamp) { return m_housekeeping.SetConsoleNoticeTime1(stamp); }
bool TDMOperate::SetConsoleNoticeTime2(std::int32_t stamp) { return m_housekeeping.SetConsoleNoticeTime2(stamp); }
bool TDMOperate::SetConsoleNoticeTime3(std::int32_t stamp) { return m_housekeeping.SetConsoleNoticeTime3(stamp); }
bool TDMOperate::SaveUserInfo(const std::string& userName, const std::string& password) {
  return m_housekeeping.SaveUserInfo(userName, password);
}
std::int32_t TDMOperate::CheckUserInfo(const std::string& userName, const std::string& password) {
  return m_housekeeping.CheckUserInfo(userName, password);
}
// The housekeeping store was given only the cashier connection, so this purge cannot reach rows in
// Music.db.
bool TDMOperate::DeleteOldRecords(std::int32_t limitTime) { return m_housekeeping.DeleteOldRecords(limitTime); }

}  // namespace quorvan::storage
