#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::storage {

// One prize-draw task as the draw store, the draw list and its worker hand it around. Texts are
// UTF-8. Lives in the storage library because the storage reads and writes it.
struct TReward_Task {
  std::int32_t Task_Id = 0;  // below 1: no task
  std::int32_t Bill_Date = 0;
  std::int32_t Toff = 0;
  std::int32_t Min_Peoplecount = 0;
  std::int32_t BroadCast_Open = 0;  // 0 or 1
  std::int32_t Prize_Count = 0;
  double Prize_Money = 0;
  std::int32_t User_Type = 0;
  std::int32_t Draw_Type = 0;  // 0 or 1
  std::string GoodsList;
  std::string Title;
  std::string Scroll_Text;
  std::int32_t Status = -1;
  std::int32_t JoinNum = 0;
  std::int32_t NowSelectAwards = -1;
};

// One prize level of a task (a row of the prize-level data set).
struct TRewardPrizeRow {
  std::int32_t Task_Id = 0;
  std::int32_t Bill_Date = 0;
  std::int32_t Awardsseleted_Name = 0;
  std::string Prizeseleted_Name;
  std::int32_t Winning_Number = 0;
  double Goods_Price = 0;
  std::string Goods_Remark;
  std::string Goods_Image;
  std::int32_t Over_Number = 0;
};

// One winner of a task (a row of the winners data set).
struct TRewardWinRow {
  std::int32_t Task_Id = 0;
  std::int32_t Bill_Date = 0;
  std::int32_t Awardsseleted_Name = 0;
  std::string Prizeseleted_Name;
  double Goods_Price = 0;
  std::string PcName;
  std::string CardId;
  std::int32_t IsGet = 0;
};

}  // namespace quorvan::storage
