#pragma once

#include "common/storage/TReward_Task.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::storage {

class TSqliteConnection;

// Prize draws in Cashier.db: tasks (Tb_Reward), their prize levels (Tb_Reward_Detail), winners
// (Tb_Reward_Win) and the sign-up table that only gets emptied (Tb_Apply_List). Every operation
// holds the cashier connection's lock for its whole database work; any thread may call. The
// text columns hold GBK; texts in and out are UTF-8.
class TDMRewardStore {
 public:
  explicit TDMRewardStore(TSqliteConnection& cashier);

  // Stores a new task (status 1) with its prize levels and empties the sign-ups, in one
  // transaction; a task already stored is left alone (true).
  bool AddRewardTask(const TReward_Task& task, const std::vector<TRewardPrizeRow>& prizes);
  bool AddRewardWin(std::int32_t taskId, std::int32_t billDate, std::int32_t awards, const std::string& prizeName,
                    const std::string& pcName, const std::string& cardId, double goodsPrice, std::int32_t isGet);
  // The task's winners as a JSON array: short keys for the draw thread, column names otherwise.
  bool GetRewardWinJson(std::int32_t taskId, bool shortKeys, std::string& json);
  // The draw to resume after a restart (the first task not finished): fills the task, appends
  // its prize levels in level order and its winners. Each level's Over_Number is recounted from
  // the restored winners, since the stored count is only the one the task was stored with.
  bool GetRewardTaskInfo(TReward_Task& task, std::vector<TRewardPrizeRow>& prizes,
                         std::vector<TRewardWinRow>& winners);
  // The finished draws as "taskId=billDate" items joined by ",": the 10 newest, newest first,
  // the order in which the running draw list keeps them.
  bool GetFinishedRewardTasks(std::string& text);
  bool FinishRewardTask(std::int32_t taskId);
  // Whether Tb_Reward holds the task as finished; false when the table cannot be read.
  bool IsRewardTaskFinished(std::int32_t taskId, bool& finished);
  // The newest finished draw with its levels and winners as a JSON object; "{}" when none.
  bool GetLastRewardJson(std::string& json);
  // Appends the seat names that already won in the task.
  bool GetRewardWinPcNames(std::int32_t taskId, std::vector<std::string>& pcNames);

 private:
  TSqliteConnection& m_cashier;
};

}  // namespace quorvan::storage
