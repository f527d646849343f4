#include "common/storage/TDMOperate.h"

#include "common/storage/TDMSchema.h"
#include "platform/Clock.h"

namespace quorvan::storage {

namespace {

std::unique_ptr<platform::Clock> ownClockUnless(const platform::Clock* clock) {
  return clock ? nullptr : std::make_unique<platform::SystemClock>();
}

}  // namespace

TDMOperate::TDMOperate(std::filesystem::path cashierPath, std::filesystem::path musicPath,
                       const platform::Clock* clock)
    : m_cashierPath(std::move(cashierPath)),
      m_musicPath(std::move(musicPath)),
      m_ownClock(ownClockUnless(clock)),
      m_clock(clock ? clock : m_ownClock.get()),
      m_calls(m_cashier),
      m_sells(m_cashier, *m_clock),
      m_rewards(m_cashier),
      m_monitor(m_cashier) {}

TDMOperate::~TDMOperate() {
  m_cashier.Close();
  m_music.Close();
}

bool TDMOperate::Create(std::string* error) {
  if (!m_cashier.Open(m_cashierPath)) {
    if (error) *error = m_cashier.LastError();
    return false;
  }
  if (!m_music.Open(m_musicPath)) {
    if (error) *error = m_music.LastError();
    return false;
  }
  return TDMSchema::CreateTables(m_cashier, m_cashierPath.string(), m_music, m_musicPath.string(), error);
}

bool TDMOperate::UpgradeDb() {
  std::int32_t version = 0;
  if (!GetDbVersion(version)) return false;
  for (std::int32_t step = 202; step <= TDMSchema::kLatestVersion; ++step) {
    if (version >= step) continue;
    if (!TDMSchema::RunStep(m_cashier, step)) return false;
    version = step;
  }
  return true;
}

bool TDMOperate::GetDbVersion(std::int32_t& version) {
  auto guard = m_cashier.Lock();
  return TDMSchema::GetDbVersion(m_cashier, version);
}

bool TDMOperate::UpgradeTo202() { return TDMSchema::RunStep(m_cashier, 202); }
bool TDMOperate::UpgradeTo203() { return TDMSchema::RunStep(m_cashier, 203); }
bool TDMOperate::UpgradeTo204() { return TDMSchema::RunStep(m_cashier, 204); }
bool TDMOperate::UpgradeTo205() { return TDMSchema::RunStep(m_cashier, 205); }
bool TDMOperate::UpgradeTo206() { return TDMSchema::RunStep(m_cashier, 206); }

// Calls for service and replies.

bool TDMOperate::AddClientCall(const std::string& callId, const std::string& cardNumber, std::int32_t callType,
                               const std::string& callText, const std::string& computerId, const std::string& ip,
                               std::int32_t callTime, std::int32_t status, std::int32_t count) {
  return m_calls.AddClientCall(callId, cardNumber, callType, callText, computerId, ip, callTime, status, count);
}
bool TDMOperate::AddReturnCall(const std::string& cardNumber, const std::string& text,
                               const std::string& computerName, std::int32_t callType, std::int32_t time) {
  return m_calls.AddReturnCall(cardNumber, text, computerName, callType, time);
}
bool TDMOperate::GetClientCallList(std::vector<std::string>& records, std::int32_t since) {
  return m_calls.GetClientCallList(records, since);
}
bool TDMOperate::GetCallInfoByCardId(const std::string& cardNumber, std::int32_t callType, std::string& text) {
  return m_calls.GetCallInfoByCardId(cardNumber, callType, text);
}
std::int32_t TDMOperate::SetCallReturned(const std::string& callId, std::string& consoleName) {
  return m_calls.SetCallReturned(callId, consoleName);
}

// Cashier sales.

bool TDMOperate::AddSellOfJson(const std::string& json) { return m_sells.AddSellOfJson(json); }
bool TDMOperate::SelectSell(const std::string& json, std::string& result) { return m_sells.SelectSell(json, result); }
bool TDMOperate::GetSellTotal(std::int32_t counterId, std::int32_t fromTime, std::int32_t toTime, double& sum,
                              std::string& text) {
  return m_sells.GetSellTotal(counterId, fromTime, toTime, sum, text);
}
bool TDMOperate::DeleteSell(std::int32_t counterId) { return m_sells.DeleteSell(counterId); }

// Prize draws.

bool TDMOperate::AddRewardTask(const TReward_Task& task, const std::vector<TRewardPrizeRow>& prizes) {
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
bool TDMOperate::GetLastRewardJson(std::string& json) { return m_rewards.GetLastRewardJson(json); }
bool TDMOperate::GetRewardWinPcNames(std::int32_t taskId, std::vector<std::string>& pcNames) {
  return m_rewards.GetRewardWinPcNames(taskId, pcNames);
}

// Protection errors and the monitoring upload queue.

bool TDMOperate::AddMonitorError(const std::string& errorId, const std::string& pcName, const std::string& ip,
                                 std::int32_t beginTime) {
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

}  // namespace quorvan::storage
