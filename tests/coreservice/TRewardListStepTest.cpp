/*
 * Drives TRewardList one NextStep at a time on a manual clock to pin down its draw sequence. A
 * loaded task is announced first and starts collecting sign-ups once its draw time is 80 s or less
 * away. At the draw time it chooses a level, waits for SetRewardBegin, and then draws one winner
 * per step taken more than 10 s after the last. When the draw ends, the task moves to the over
 * list. Tasks are fed as JSON text from taskJson, and each test checks the stage, event and text a
 * step reports, along with GetRewardInfo, the winner records and the sign-up file.
 */
#include "coreservice/activities/TRewardList.h"
#include "coreservice/activities/TRewardObject.h"

#include "common/UPublic.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace quorvan::core {
namespace {

// Local 2026-12-13 20:00:00 as the cafe's Unix time.
const QDateTime kStart(QDate(2026, 12, 13), QTime(20, 0, 0));

// Builds one task object as a task reply carries it. bill_date goes in as a quoted string,
// prize_count is 3 and prize_money is the string 12.5, which is why the notice reads 3 winners and
// 12.50 and Prize_Money reads 12.5. minPeople sets the sign-up minimum.
std::string taskJson(int id, std::int64_t billDate, const std::string& goods, int minPeople = 0,
                     const std::string& drawType = "自动") {
  return "{\"task_id\":" + std::to_string(id) + ",\"bill_date\":\"" + std::to_string(billDate) +
         "\",\"toff\":0,\"min_peoplecount\":" + std::to_string(minPeople) +
         ",\"broadcast_open\":\"开启\",\"prize_count\":3,\"prize_money\":\"12.5\",\"user_type\":0,\"draw_type\":\"" +
         drawType + "\",\"goods_list\":" + goods + ",\"title\":\"T\",\"scroll_text\":\"S\"}";
}

// Two levels: 7 (two winners), 0 (one winner), plus a level 3 with none.
const std::string kGoods =
    R"([{"awardsseleted_name":0,"prizeseleted_name":"大\"奖","winning_number":1,"goods_price":"99.5"},)"
    R"({"awardsseleted_name":7,"prizeseleted_name":"幸运","winning_number":2,"goods_price":1},)"
    R"({"awardsseleted_name":3,"prizeseleted_name":"none","winning_number":0,"goods_price":5}])";

// Holds the outputs of one NextStep call; happened is its return value, false when the list had
// nothing to do at that moment.
struct Step {
  bool happened = false;
  DrawStage stage{};
  DrawEvent event = DrawEvent::None;
  TReward_Task task;
  std::string text;
};

class RewardStepTest : public ::testing::Test {
 protected:
  // The list is pointed at the manual clock, so advancing that clock is what moves a draw through
  // its time rules.
  RewardStepTest() : clock(kStart) { list.SetClock(&clock); }
  // Current local time as Unix seconds, the base for every bill date the tests write.
  std::int64_t now() const { return common::LocalUnixNow(clock); }
  Step step() {
    Step s;
    s.happened = list.NextStep(s.stage, s.task, s.text, s.event);
    return s;
  }
  // Parses the JSON text GetRewardInfo fills in; text that does not parse marks the test failed.
  Json::Value rewardJson() {
    std::int32_t count = 0, bill = 0, left = 0;
    std::string json, last;
    list.GetRewardInfo(count, bill, left, json, last);
    Json::Value v;
    EXPECT_TRUE(platform::JsonRead(json, v));
    return v;
  }
  platform::ManualClock clock;
  TRewardList list;
};

TEST_F(RewardStepTest, AnAutomaticDrawRunsFromNoticeToLastWinner) {
  // The draw is 200 s away, so the first step only announces the task.
  ASSERT_TRUE(list.LoadTasks("[" + taskJson(5, now() + 200, kGoods) + "]"));
  Step s = step();
  ASSERT_TRUE(s.happened);
  EXPECT_EQ(s.stage, DrawStage::Notice);
  EXPECT_EQ(s.text, "本网吧在线抽奖活动即将开始/N中奖名额3名,奖品总价值12.50元");
  EXPECT_FALSE(step().happened);  // 200 s before: waits
  clock.advanceMs(120'000);       // 80 s before
  s = step();
  EXPECT_EQ(s.stage, DrawStage::CollectSignups);
  // Handing in sign-ups is what lets the next step report SignupsReady.
  list.SetSignups({{"PC01", "c1"}, {"PC02", "c2"}, {"PC03", "c3"}, {"PC04", "c4"}}, 4);
  s = step();
  EXPECT_EQ(s.stage, DrawStage::SignupsReady);
  EXPECT_FALSE(step().happened);  // before the draw time
  // No level has been chosen yet, so an operator start is refused.
  EXPECT_FALSE(list.SetRewardBegin());
  clock.advanceMs(80'000);
  s = step();
  EXPECT_EQ(s.event, DrawEvent::LevelChosen);
  // The text reads level, winners left in it, and 1 for the first level at the draw time. Level 7
  // with two winners comes before level 0, and level 3 with no winners is never chosen.
  EXPECT_EQ(s.text, "7,2,1");
  EXPECT_FALSE(step().happened);  // waits to be started
  ASSERT_TRUE(list.SetRewardBegin());
  s = step();
  EXPECT_EQ(s.event, DrawEvent::LevelStarted);
  EXPECT_EQ(s.text, "7");

  std::vector<DrawEvent> events;
  std::set<std::string> winners;
  // Each round advances 10 s, where a step draws nothing, then 1 s more, where it draws. The 40
  // and 8 caps only bound the loop should the draw stall.
  for (int i = 0; i < 40 && events.size() < 8; ++i) {
    clock.advanceMs(10'000);
    s = step();  // exactly 10 s never draws
    EXPECT_FALSE(s.happened);
    clock.advanceMs(1'000);
    s = step();
    ASSERT_TRUE(s.happened);
    events.push_back(s.event);
    // A level's last winner arrives as LevelComplete rather than WinnerDrawn; both texts carry the
    // seat, and the set checks that no seat is drawn twice.
    if (s.event == DrawEvent::WinnerDrawn || s.event == DrawEvent::LevelComplete) {
      EXPECT_TRUE(winners.insert(s.text.substr(s.text.find("PC"), 4)).second) << "a seat won twice: " << s.text;
    }
    if (s.event == DrawEvent::LevelChosen) {
      EXPECT_EQ(s.text, "0,1,0");  // chosen while drawing
      ASSERT_TRUE(list.SetRewardBegin());
      EXPECT_EQ(step().event, DrawEvent::LevelStarted);
    }
    if (s.event == DrawEvent::DrawEnded) break;
  }
  // Level 7 gives WinnerDrawn then LevelComplete, level 0 is chosen mid-draw and completes with
  // its single winner, and then the draw ends.
  EXPECT_EQ(events, (std::vector<DrawEvent>{DrawEvent::WinnerDrawn, DrawEvent::LevelComplete, DrawEvent::LevelChosen,
                                             DrawEvent::LevelComplete, DrawEvent::DrawEnded}));
  EXPECT_EQ(winners.size(), 3U);
  // GetWinnersData keeps draw order, while RewardGetList lists newest first, so got[2], the level
  // 0 winner, is RewardGetList[0].
  std::vector<TRewardWinner> got;
  list.GetWinnersData(got);
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[0].Awardsseleted_Name, 7);
  EXPECT_EQ(got[1].Awardsseleted_Name, 7);
  EXPECT_EQ(got[2].Awardsseleted_Name, 0);

  const Json::Value v = rewardJson();
  ASSERT_EQ(v["data"]["RewardGetList"].size(), 3U);
  EXPECT_EQ(v["data"]["RewardGetList"][0]["Prizeseleted_Name"].asString(), "大\"奖");  // newest first
  EXPECT_EQ(v["data"]["RewardGetList"][0]["PcName"].asString(), got[2].PcName);

  // The finishing step, more than 10 s later: the task is over and listed.
  clock.advanceMs(11'000);
  // Once the draw has ended, a step more than 10 s later finishes the task; over-list entries read
  // task id, then "=", then the bill date.
  s = step();
  EXPECT_EQ(s.event, DrawEvent::NextTask);
  EXPECT_EQ(s.task.Task_Id, 5);
  EXPECT_EQ(list.OverList(), std::vector<std::string>{"5=" + std::to_string(s.task.Bill_Date)});
  EXPECT_TRUE(list.IsIdle());
  EXPECT_FALSE(step().happened);
}

// The winner's text quotes the prize, the seat and the card, so the worker reads each back whole
// whatever blanks, commas or quotes they hold.
TEST_F(RewardStepTest, TheWinnerTextCarriesTheLevelRowAndReadsBackWhole) {
  // Each row pairs a seat and card with the text expected for them: every item is quoted, and
  // inner quotes are doubled.
  struct Row {
    std::string seat, card, text;
  };
  const Row rows[] = {
      {"PC01", "c1", R"("PC01","c1")"},
      {"VIP 01", "01 7", R"("VIP 01","01 7")"},
      {"A+02", "+02", R"("A+02","+02")"},
      {R"("酷"03)", R"(3")", R"("""酷""03","3""")"},
      {"C,04", "", R"("C,04","")"},
      {"包间05", "会员 05", R"("包间05","会员 05")"},
  };
  for (const auto& row : rows) {
    // A fresh list per row, because each row moves the shared clock on by about 20 s and its task
    // is dated from the new now().
    TRewardList fresh;
    fresh.SetClock(&clock);
    ASSERT_TRUE(fresh.LoadTasks(
        "[" + taskJson(9, now() + 10, R"([{"awardsseleted_name":0,"prizeseleted_name":"奖","winning_number":1,"goods_price":"99.5"}])") +
        "]"));
    Step s;
    auto next = [&] { s.happened = fresh.NextStep(s.stage, s.task, s.text, s.event); };
    // Notice, then CollectSignups at once since the draw is only 10 s away, then SignupsReady
    // after the single sign-up.
    next();
    next();
    fresh.SetSignups({{row.seat, row.card}}, 1);
    next();
    clock.advanceMs(10'000);
    next();
    // One level with one winner at the draw time: level 0, one left, first level.
    EXPECT_EQ(s.text, "0,1,1");
    fresh.SetRewardBegin();
    next();
    // Just past the 10 s a draw needs after the level starts.
    clock.advanceMs(10'001);
    next();
    EXPECT_EQ(s.event, DrawEvent::LevelComplete);
    // Fields: task id, bill date, level, quoted prize, quoted seat, quoted card, price written as
    // 99.5, and a trailing 0.
    EXPECT_EQ(s.text, "9," + std::to_string(s.task.Bill_Date) + ",0,\"奖\"," + row.text + ",99.5,0");
    // SplitCommaText has to undo that quoting exactly, giving back the raw seat and card.
    EXPECT_EQ(TRewardObject::SplitCommaText(s.text),
              (std::vector<std::string>{"9", std::to_string(s.task.Bill_Date), "0", "奖", row.seat, row.card, "99.5", "0"}))
        << s.text;
  }
}

TEST_F(RewardStepTest, TimeRulesAndOperatorRequests) {
  struct Row {
    std::int64_t offset;  // bill date - now
    bool happened;
    DrawStage stage;
    DrawEvent event;
  } rows[] = {
      {-900, true, DrawStage::Event, DrawEvent::DrawEnded},  // long past: ends at once
      {-899, true, DrawStage::CollectSignups, DrawEvent::None},
      {81, false, DrawStage::Notice, DrawEvent::None},
      {80, true, DrawStage::CollectSignups, DrawEvent::None},
  };
  // Bounds traced on the second step: at 900 s past, the draw ends at once; at 899 s past it still
  // collects; 81 s ahead it waits; 80 s ahead it collects.
  for (const auto& r : rows) {
    TRewardList fresh;
    fresh.SetClock(&clock);
    ASSERT_TRUE(fresh.LoadTasks("[" + taskJson(1, now() + r.offset, kGoods) + "]"));
    Step s;
    fresh.NextStep(s.stage, s.task, s.text, s.event);  // the notice
    // Reset so a step that does not happen leaves default fields behind.
    s = Step{};
    s.happened = fresh.NextStep(s.stage, s.task, s.text, s.event);
    EXPECT_EQ(s.happened, r.happened) << r.offset;
    if (r.happened) {
      EXPECT_EQ(s.stage, r.stage) << r.offset;
      EXPECT_EQ(s.event, r.event) << r.offset;
    }
  }

  // During sign-up collection the operator can neither start nor end.
  {
    TRewardList other;
    EXPECT_FALSE(other.SetRewardEnd());  // no task
    // The third argument sets the minimum of 3 sign-ups.
    ASSERT_TRUE(other.LoadTasks("[" + taskJson(2, now() + 30, kGoods, 3) + "]"));
    EXPECT_TRUE(other.SetRewardEnd());  // a loaded task may be ended
  }
  ASSERT_TRUE(list.LoadTasks("[" + taskJson(2, now() + 30, kGoods, 3) + "]"));
  // The notice, then collection, since 30 s is within 80 s.
  step();
  EXPECT_EQ(step().stage, DrawStage::CollectSignups);
  EXPECT_FALSE(list.SetRewardEnd());
  EXPECT_FALSE(list.SetRewardBegin());
  EXPECT_FALSE(list.LoadTasks("[]"));  // a draw is under way
  list.SetSignups({{"PC01", "c1"}}, 1);  // fewer than the minimum of 3
  EXPECT_EQ(step().event, DrawEvent::TooFewSignups);
  // After too few sign-ups are reported, ending is allowed again, and the next step reports it.
  EXPECT_TRUE(list.SetRewardEnd());
  EXPECT_EQ(step().event, DrawEvent::EndedByOperator);

  // count and left start at -1, so the call has to overwrite them.
  std::int32_t count = -1, bill = 0, left = -1;
  std::string json, last;
  clock.advanceMs(60'000);
  list.GetRewardInfo(count, bill, left, json, last);
  EXPECT_EQ(left, 0);  // past the draw time: never negative
  // count matches the single seat signed up, not the three prizes.
  EXPECT_EQ(count, 1);
}

TEST_F(RewardStepTest, NoSignupDataOrNoneAtAllEndTheDraw) {
  // With no SetSignups before the step that follows collection, the draw ends with NoSignupData at
  // once, before the draw time.
  ASSERT_TRUE(list.LoadTasks("[" + taskJson(3, now() + 10, kGoods) + "]"));
  step();
  step();
  EXPECT_EQ(step().event, DrawEvent::NoSignupData);  // the pool never answered

  TRewardList empty;
  empty.SetClock(&clock);
  ASSERT_TRUE(empty.LoadTasks("[" + taskJson(4, now() + 10, kGoods) + "]"));
  Step s;
  empty.NextStep(s.stage, s.task, s.text, s.event);
  empty.NextStep(s.stage, s.task, s.text, s.event);
  // An empty sign-up list still counts as an answer, so the list reaches SignupsReady.
  empty.SetSignups({}, 0);
  empty.NextStep(s.stage, s.task, s.text, s.event);
  EXPECT_EQ(s.stage, DrawStage::SignupsReady);
  clock.advanceMs(10'000);
  s = Step{};
  empty.NextStep(s.stage, s.task, s.text, s.event);
  // A level is chosen even with nobody signed up.
  EXPECT_EQ(s.event, DrawEvent::LevelChosen);
  empty.SetRewardBegin();
  empty.NextStep(s.stage, s.task, s.text, s.event);
  // With no one to draw from, the first draw step after the start ends the draw.
  clock.advanceMs(11'000);
  empty.NextStep(s.stage, s.task, s.text, s.event);
  EXPECT_EQ(s.event, DrawEvent::DrawEnded);
}

TEST_F(RewardStepTest, TasksAreListedByDrawTimeAndBadRepliesHandled) {
  const auto t = now();
  // Three tasks out of order: task 1's goods list is a string, and task 3's is empty.
  ASSERT_TRUE(list.LoadTasks("[" + taskJson(2, t + 500, kGoods) + "," + taskJson(1, t + 300, "\"not json\"") + "," +
                             taskJson(3, t + 500, "[]") + "]"));
  EXPECT_EQ(list.CurrentTask().Task_Id, 1);  // the earliest is current
  Json::Value v = rewardJson();
  ASSERT_EQ(v["data"]["RewardTaskList"].size(), 3U);
  // Sorted by ascending bill date; tasks 2 and 3 share t+500.
  EXPECT_EQ(v["data"]["RewardTaskList"][0]["Bill_Date"].asInt64(), t + 300);
  EXPECT_EQ(v["data"]["RewardTaskList"][1]["Bill_Date"].asInt64(), t + 500);
  // RewardsList follows the current task, whose goods list is not an array, so it is empty.
  EXPECT_TRUE(v["data"]["RewardsList"].empty());
  EXPECT_EQ(v["data"]["Prize_Money"].asDouble(), 12.5);

  EXPECT_FALSE(list.LoadTasks(R"({"task_id":1})"));  // JSON but no array: unchanged
  EXPECT_EQ(list.CurrentTask().Task_Id, 1);
  // Text that is not JSON empties the list yet reports success.
  EXPECT_TRUE(list.LoadTasks("not json"));  // no tasks
  EXPECT_EQ(list.CurrentTask().Task_Id, 0);
  // With no task, GetRewardInfo's data is null.
  EXPECT_TRUE(rewardJson()["data"].isNull());
  EXPECT_TRUE(list.LoadTasks(R"([{"task_id":[1],"bill_date":{},"goods_list":5}, 7])"));  // wrong types count as 0
}

TEST_F(RewardStepTest, OverListKeepsTheTenNewestAndARestartRecountsWinners) {
  // Each task is dated 1000 s ago: notice, DrawEnded on the second step, then NextTask 11 s later,
  // which puts it on the over list.
  for (int id = 1; id <= 11; ++id) {
    ASSERT_TRUE(list.LoadTasks("[" + taskJson(id, now() - 1000, kGoods) + "]"));
    step();
    EXPECT_EQ(step().event, DrawEvent::DrawEnded);
    clock.advanceMs(11'000);
    EXPECT_EQ(step().event, DrawEvent::NextTask);
  }
  const auto over = list.OverList();
  // Eleven tasks finished and ten are kept, newest first: 11 at the front, 2 at the back, and 1
  // dropped.
  ASSERT_EQ(over.size(), 10U);
  EXPECT_EQ(over.front().substr(0, 3), "11=");
  EXPECT_EQ(over.back().substr(0, 2), "2=");

  // Restore: level 7 had one winner of two.
  TRewardList restored;
  restored.SetClock(&clock);
  TReward_Task task;
  task.Task_Id = 12;
  // Thirty seconds past the draw time is within the 900 s window, so the restored draw resumes
  // rather than ending.
  task.Bill_Date = static_cast<std::int32_t>(now() - 30);
  task.Status = 0;
  std::vector<TRewardLevel> prizes{{12, task.Bill_Date, 7, "幸运", 2, 1, "", "", 1}, {12, task.Bill_Date, 0, "大", 1, 9, "", "", 0}};
  std::vector<TRewardWinner> winners{{12, task.Bill_Date, 7, "幸运", 1, "PC01", "c1", 0}};
  restored.RestoreState(task, {"2=200", "1=100"}, {{"PC02", "c2", ""}, {"PC03", "c3", ""}}, prizes, winners);
  EXPECT_EQ(restored.OverList(), (std::vector<std::string>{"2=200", "1=100"}));
  std::vector<TRewardLevel> levels;
  restored.GetPrizesData(levels);
  // Over_Number reads 1, matching the one level 7 winner restored.
  EXPECT_EQ(levels[0].Over_Number, 1);
  Step s;
  EXPECT_TRUE(restored.NextStep(s.stage, s.task, s.text, s.event));
  EXPECT_EQ(s.stage, DrawStage::Notice);  // announced again
  restored.NextStep(s.stage, s.task, s.text, s.event);
  EXPECT_EQ(s.stage, DrawStage::CollectSignups);
  restored.SetSignups({{"PC02", "c2"}, {"PC03", "c3"}}, 3);
  restored.NextStep(s.stage, s.task, s.text, s.event);
  EXPECT_EQ(s.stage, DrawStage::SignupsReady);
  // The draw time has already passed, so the next step chooses level 7 at once.
  restored.NextStep(s.stage, s.task, s.text, s.event);
  EXPECT_EQ(s.text, "7,1,1");  // one winner of level 7 left
}

TEST(RewardListFileTest, SignupsAreWrittenForTheDrawPage) {
  test::TempDir dir;
  TRewardList list;
  // SetSignups writes rewardlist.js into this folder as soon as it is called.
  list.SetDataFolder(dir.path() / "Data");
  list.SetSignups({{"网吧\"1", "c\\1"}, {"PC02", "c2"}}, 2);
  std::ifstream in(dir.path() / "Data" / "rewardlist.js", std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  // The file is GBK text: a JSON array of pcname and cardid with quotes and backslashes escaped,
  // ending in CRLF.
  EXPECT_EQ(platform::GbkToUtf8(body.str()),
            "[{\"pcname\":\"网吧\\\"1\",\"cardid\":\"c\\\\1\"},{\"pcname\":\"PC02\",\"cardid\":\"c2\"}]\r\n");
}

}  // namespace
}  // namespace quorvan::core
