/*
 * Tests the reward-draw store through a StorageFixture: storing a task with its prize levels,
 * resuming an unfinished draw, recording winners and reading them back as JSON, and listing
 * finished draws. A task and its levels are written together, and storing a task clears the
 * sign-up table Tb_Apply_List; a failing level undoes all of it. The helpers task() and level()
 * build the rows used throughout, and signUp() puts one row into Tb_Apply_List so that its
 * clearing can be seen.
 */
#include "StorageFixture.h"

#include <gtest/gtest.h>

using quorvan::storage::SqlRow;
using quorvan::storage::TReward_Task;
using quorvan::storage::TRewardPrizeRow;
using quorvan::storage::TRewardWinRow;
using quorvan::test::StorageFixture;

namespace {

const std::string kTitle = "\xe5\x9c\xa8\xe7\xba\xbf\xe6\x8a\xbd\xe5\xa5\x96";  // 在线抽奖
// The Title column is expected to hold these bytes, while reads hand back kTitle.
const std::string kTitleGbk = "\xd4\xda\xcf\xdf\xb3\xe9\xbd\xb1";

// Status is passed as -1, yet the stored row shows 1, so the store sets it itself. Title and
// Scroll_Text carry non-ASCII text and a quote.
TReward_Task task(int id, int billDate) {
  TReward_Task t;
  t.Task_Id = id;
  t.Bill_Date = billDate;
  t.Toff = 3;
  t.Min_Peoplecount = 5;
  t.BroadCast_Open = 1;
  t.Prize_Count = 4;
  t.Prize_Money = 50.5;
  t.User_Type = 1;
  t.Draw_Type = 1;
  t.GoodsList = "[...]";
  t.Title = kTitle;
  t.Scroll_Text = "it's";
  t.Status = -1;
  return t;
}

// Over_Number is left unset; stored levels show 0 until the winners are counted on resume.
TRewardPrizeRow level(int id, int billDate, int awards, const std::string& name, int winners, double price) {
  TRewardPrizeRow p;
  p.Task_Id = id;
  p.Bill_Date = billDate;
  p.Awardsseleted_Name = awards;
  p.Prizeseleted_Name = name;
  p.Winning_Number = winners;
  p.Goods_Price = price;
  p.Goods_Remark = "r";
  p.Goods_Image = "img/" + name + ".png";
  return p;
}

class RewardStoreTest : public StorageFixture {
 protected:
  void signUp() { exec("insert into Tb_Apply_List (PcName,CardNumber,Ip) values('PC01','c','')"); }
};

TEST_F(RewardStoreTest, StoringATaskOnceEmptiesSignUps) {
  signUp();
  // The levels keep the given order, and the price 3000 reads back as 3000.0 from the REAL column.
  ASSERT_TRUE(db->AddRewardTask(task(7, 1000), {level(7, 1000, 1, "cup", 2, 12.5), level(7, 1000, 0, "tv", 1, 3000)}));
  EXPECT_EQ(query("select Task_Id,Bill_Date,Toff,Min_Peoplecount,BroadCast_Open,Prize_Count,Prize_Money,Draw_Type,"
                  "Status,User_Type,Title,Scroll_Text from Tb_Reward"),
            (std::vector<SqlRow>{{"7", "1000", "3", "5", "1", "4", "50.5", "1", "1", "1", kTitleGbk, "it's"}}));
  EXPECT_EQ(query("select Awardsseleted_Name,Prizeseleted_Name,Winning_Number,Goods_Price,Goods_Image,Over_Number "
                  "from Tb_Reward_Detail"),
            (std::vector<SqlRow>{{"1", "cup", "2", "12.5", "img/cup.png", "0"}, {"0", "tv", "1", "3000.0", "img/tv.png", "0"}}));
  EXPECT_EQ(value("select count(*) from Tb_Apply_List"), "0");

  // The same task again changes nothing and keeps the sign-ups.
  signUp();
  // A task id already stored is ignored whole: neither the date nor the levels change, and the
  // sign-ups are not cleared.
  TReward_Task again = task(7, 2000);
  ASSERT_TRUE(db->AddRewardTask(again, {level(7, 2000, 3, "pen", 1, 1)}));
  EXPECT_EQ(value("select Bill_Date from Tb_Reward"), "1000");
  EXPECT_EQ(value("select count(*) from Tb_Reward_Detail"), "2");
  EXPECT_EQ(value("select count(*) from Tb_Apply_List"), "1");
}

TEST_F(RewardStoreTest, InterruptedDrawResumesWithLevelsAndWinners) {
  // The levels are given as 2, 0, 1 to show that they come back sorted by Awardsseleted_Name.
  ASSERT_TRUE(db->AddRewardTask(task(7, 1000), {level(7, 1000, 2, "pen", 3, 1), level(7, 1000, 0, "tv", 1, 3000),
                                                level(7, 1000, 1, "cup", 2, 12.5)}));
  ASSERT_TRUE(db->AddRewardTask(task(8, 900), {}));
  ASSERT_TRUE(db->AddRewardWin(7, 1000, 1, "cup", "\xe7\x94\xb2PC", "0012", 12.5, 0));
  ASSERT_TRUE(db->AddRewardWin(7, 1000, 1, "cup", "PC03", "0013", 12.5, 0));

  TReward_Task resumed;
  resumed.GoodsList = "old";
  resumed.JoinNum = 9;
  std::vector<TRewardPrizeRow> levels;
  std::vector<TRewardWinRow> winners;
  // Resuming fills the task from its row and resets the in-memory fields: GoodsList is emptied,
  // JoinNum becomes 0 and NowSelectAwards -1, and Status reads 0 though the row holds 1.
  ASSERT_TRUE(db->GetRewardTaskInfo(resumed, levels, winners));
  // Only the first unfinished task in storage order is resumed.
  EXPECT_EQ(resumed.Task_Id, 7);
  EXPECT_EQ(resumed.Bill_Date, 1000);
  EXPECT_EQ(resumed.Toff, 3);
  EXPECT_EQ(resumed.Prize_Money, 50.5);
  EXPECT_EQ(resumed.User_Type, 1);
  EXPECT_EQ(resumed.Title, kTitle);
  EXPECT_EQ(resumed.Scroll_Text, "it's");
  EXPECT_EQ(resumed.GoodsList, "");
  EXPECT_EQ(resumed.Status, 0);
  EXPECT_EQ(resumed.JoinNum, 0);
  EXPECT_EQ(resumed.NowSelectAwards, -1);

  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0].Prizeseleted_Name, "tv");
  EXPECT_EQ(levels[1].Prizeseleted_Name, "cup");
  EXPECT_EQ(levels[2].Prizeseleted_Name, "pen");
  EXPECT_EQ(levels[1].Goods_Price, 12.5);
  EXPECT_EQ(levels[1].Goods_Image, "img/cup.png");
  // Winners drawn so far are counted again from the restored winners.
  EXPECT_EQ(levels[0].Over_Number, 0);
  EXPECT_EQ(levels[1].Over_Number, 2);
  EXPECT_EQ(levels[2].Over_Number, 0);

  ASSERT_EQ(winners.size(), 2u);
  EXPECT_EQ(winners[0].PcName, "\xe7\x94\xb2PC");
  EXPECT_EQ(winners[0].CardId, "0012");
  EXPECT_EQ(winners[1].CardId, "0013");
  EXPECT_EQ(winners[0].Goods_Price, 12.5);

  // The PC names are appended after the caller's entries, in the order the wins were stored.
  std::vector<std::string> names = {"keep"};
  ASSERT_TRUE(db->GetRewardWinPcNames(7, names));
  EXPECT_EQ(names, (std::vector<std::string>{"keep", "\xe7\x94\xb2PC", "PC03"}));
}

// With no unfinished task the call still succeeds and leaves the task and both vectors as they
// were. The JSON readers give {} and [], and the finished list is overwritten with an empty text.
TEST_F(RewardStoreTest, NothingToResumeLeavesOutputsAlone) {
  TReward_Task none;
  none.Task_Id = 0;
  none.Status = 5;
  std::vector<TRewardPrizeRow> levels;
  std::vector<TRewardWinRow> winners;
  ASSERT_TRUE(db->GetRewardTaskInfo(none, levels, winners));
  EXPECT_EQ(none.Task_Id, 0);
  EXPECT_EQ(none.Status, 5);
  EXPECT_TRUE(levels.empty());

  std::string json;
  ASSERT_TRUE(db->GetLastRewardJson(json));
  EXPECT_EQ(json, "{}");
  ASSERT_TRUE(db->GetRewardWinJson(1, true, json));
  EXPECT_EQ(json, "[]");
  std::string finished = "stale";
  ASSERT_TRUE(db->GetFinishedRewardTasks(finished));
  EXPECT_EQ(finished, "");
}

TEST_F(RewardStoreTest, WinnersAsJson) {
  ASSERT_TRUE(db->AddRewardWin(7, 1000, 1, "c\"up", "PC02", "0012", 12.5, 0));
  ASSERT_TRUE(db->AddRewardWin(7, 1000, 0, "tv", "PC/3", "", 3000, 1));
  ASSERT_TRUE(db->AddRewardWin(8, 1000, 0, "tv", "PC04", "", 1, 0));
  std::string json;
  // true selects lower-case keys with card_number, false the column names plus Bill_Date and
  // IsGet. Only rows of the given task are listed, with '"' and '/' escaped.
  ASSERT_TRUE(db->GetRewardWinJson(7, true, json));
  EXPECT_EQ(json,
            "[{\"pc_name\":\"PC02\",\"awards\":1,\"goods_name\":\"c\\\"up\",\"goods_price\":12.5,\"card_number\":\"0012\"},"
            "{\"pc_name\":\"PC\\/3\",\"awards\":0,\"goods_name\":\"tv\",\"goods_price\":3000.0,\"card_number\":\"\"}]");
  ASSERT_TRUE(db->GetRewardWinJson(8, false, json));
  EXPECT_EQ(json, "[{\"PcName\":\"PC04\",\"Awardsseleted_Name\":0,\"Prizeseleted_Name\":\"tv\",\"Goods_Price\":1.0,"
                  "\"Bill_Date\":1000,\"IsGet\":0,\"CardId\":\"\"}]");
}

TEST_F(RewardStoreTest, FinishedDrawsNewestFirstAndTheLastOneAsJson) {
  for (int i = 1; i <= 12; ++i) {
    // Odd i gets date 1000 + i and even i gets 1100 + i: i=11 gives 1011, i=12 gives 1112, so
    // every even task is newer than every odd one.
    ASSERT_TRUE(db->AddRewardTask(task(i, 1000 + (i % 2 ? i : 100 + i)), {level(i, 0, 0, "tv", 1, 10)}));
    ASSERT_TRUE(db->FinishRewardTask(i));
  }
  ASSERT_TRUE(db->AddRewardTask(task(99, 5000), {}));  // still running: not listed
  signUp();
  ASSERT_TRUE(db->FinishRewardTask(99 + 1));  // unknown task: nothing to finish, still empties sign-ups
  EXPECT_EQ(value("select count(*) from Tb_Apply_List"), "0");

  std::string text;
  // Each entry is id=date. With ten kept, tasks 3 (1003) and 1 (1001) drop out.
  ASSERT_TRUE(db->GetFinishedRewardTasks(text));
  // Even ids have the later dates; ten newest, newest first.
  EXPECT_EQ(text, "12=1112,10=1110,8=1108,6=1106,4=1104,2=1102,11=1011,9=1009,7=1007,5=1005");

  // The last finished draw, with a winner stored before the card and price columns existed.
  exec("insert into Tb_Reward_Win (Task_Id,Bill_Date,Awardsseleted_Name,Prizeseleted_Name,PcName,IsGet) "
       "values(12,1112,0,'tv','PC01',1)");
  exec("update Tb_Reward_Win set CardId = NULL");
  std::string json;
  // The winner row has CardId set to NULL and no Goods_Price, so they read as "" and the column
  // default 0.0. The level was built with date 0, yet it is still listed under task 12.
  ASSERT_TRUE(db->GetLastRewardJson(json));
  EXPECT_EQ(json, "{\"Task_Id\":12,\"Bill_Date\":1112,\"Toff\":3,\"Min_Peoplecount\":5,\"Prize_Count\":4,"
                  "\"Prize_Money\":50.5,\"Status\":0,\"Title\":\"" + kTitle + "\",\"Scroll_Text\":\"it's\","
                  "\"RewardsList\":[{\"Awardsseleted_Name\":0,\"Prizeseleted_Name\":\"tv\",\"Winning_Number\":1,"
                  "\"Goods_Price\":10.0,\"Over_Number\":0,\"Goods_Image\":\"img\\/tv.png\"}],"
                  "\"RewardGetList\":[{\"Awardsseleted_Name\":0,\"Prizeseleted_Name\":\"tv\",\"Goods_Price\":0.0,"
                  "\"PcName\":\"PC01\",\"CardId\":\"\",\"IsGet\":1}]}");
}

TEST_F(RewardStoreTest, FailureRollsBackAndReportsFalse) {
  // A level the file refuses fails the whole task.
  exec("create trigger refuse_level before insert on Tb_Reward_Detail when new.Prizeseleted_Name = 'bad' "
       "begin select raise(abort, 'refused'); end");
  signUp();
  // The 'ok' level is inserted before 'bad' is refused. The task row, that level and the clearing
  // of sign-ups are all undone.
  EXPECT_FALSE(db->AddRewardTask(task(7, 1000), {level(7, 1000, 0, "ok", 1, 1), level(7, 1000, 1, "bad", 1, 1)}));
  EXPECT_EQ(value("select count(*) from Tb_Reward"), "0");
  EXPECT_EQ(value("select count(*) from Tb_Reward_Detail"), "0");
  EXPECT_EQ(value("select count(*) from Tb_Apply_List"), "1");
  EXPECT_FALSE(db->CashierConnection().InTransaction());

  // A stored value that is not a number fails the resume.
  exec("insert into Tb_Reward (Task_Id,Bill_Date,Toff,Min_Peoplecount,BroadCast_Open,Prize_Count,Prize_Money,"
       "Draw_Type,Status) values(9,'soon',0,0,0,0,0,0,1)");
  // Task 9 is unfinished but its Bill_Date is text. Resuming fails on it, t still shows Task_Id 0,
  // and no transaction is left open.
  TReward_Task t;
  std::vector<TRewardPrizeRow> levels;
  std::vector<TRewardWinRow> winners;
  EXPECT_FALSE(db->GetRewardTaskInfo(t, levels, winners));
  EXPECT_EQ(t.Task_Id, 0);
  EXPECT_FALSE(db->CashierConnection().InTransaction());
}

}  // namespace
