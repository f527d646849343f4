// A prize draw across restarts of the real QuorvanServer while the stand-in web service keeps
// listing it: killed mid-way, resumed, ended, started again; more than ten finished draws stored.

#include "ActivityCoreRig.h"

#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "common/storage/TDMOperate.h"

#include <csignal>

namespace quorvan::test {
namespace {

constexpr int kDrawWaitMs = 60000;  // each winner comes more than 10 s after the step before
constexpr int kDay = 86400;

std::string task(int id, std::int64_t billDate) {
  return R"({"task_id":)" + std::to_string(id) + R"(,"bill_date":)" + std::to_string(billDate) +
         R"(,"toff":0,"min_peoplecount":0,"broadcast_open":"开启","prize_count":2,"prize_money":6,"user_type":0,)"
         R"("draw_type":"自动","title":"周末抽奖","scroll_text":"快来","goods_list":)"
         R"([{"awardsseleted_name":7,"prizeseleted_name":"可乐","winning_number":2,"goods_price":3}]})";
}

class DrawRestartEndToEnd : public ActivityCoreRig {
 protected:
  // Answers the n-th pool query (1-based) with every seat.
  void answerPool(std::size_t n) {
    ASSERT_TRUE(billing.received().waitForCount(common::MSG_BIL_DRAW_POOL_QUERY, n, kDrawWaitMs)) << core.output();
    common::TPubwinListQueryRec q;
    ASSERT_TRUE(common::TPacketBuilder::ReadRec(billing.received().packetsOf(common::MSG_BIL_DRAW_POOL_QUERY)[n - 1].bytes, q));
    common::TPubwinChunkRec rec;
    rec.tag = q.tag;
    rec.pieceNumber = 1;
    rec.flag = 1;
    rec.pieceGbk = R"([{"pcname":"PC01","cardid":"A1"},{"pcname":"PC02","cardid":"A2"},{"pcname":"PC03","cardid":"A3"}])";
    ASSERT_TRUE(billing.Send(common::TPacketBuilder::MakeRec(common::MSG_BIL_DRAW_POOL_CHUNK, rec)));
  }

  std::vector<Json::Value> reportsOf(int taskId) {
    std::vector<Json::Value> out;
    for (const auto& r : service.records("updateTaskStatus")) {
      Json::Value report;
      if (platform::JsonRead(r["text"].asString(), report) && report["task_id"].asInt() == taskId) out.push_back(report);
    }
    return out;
  }

  std::size_t noticesAtSeats() const {
    std::size_t n = 0;
    for (const auto& s : seats) n += s->PacketsOf(common::MSG_CLT_NOTICE).size();
    return n;
  }
};

// The draw is killed after its first winner, resumed and ended; neither that restart nor the next
// one runs or reports it again, nor the long finished draw the web service also lists.
TEST_F(DrawRestartEndToEnd, AFinishedDrawStillListedIsNeitherRunNorReportedAgain) {
  const std::int64_t billDate = now() + 8;
  {
    // Eleven finished draws, a day apart; the oldest no longer belongs to the shown list.
    storage::TDMOperate storage(dir.path() / "Cashier.db", dir.path() / "Music.db");
    ASSERT_TRUE(storage.Create());
    ASSERT_TRUE(storage.UpgradeDb());
    for (int id = 1; id <= 11; ++id) {
      storage::TReward_Task done;
      done.Task_Id = id;
      done.Bill_Date = static_cast<std::int32_t>(now() - (12 - id) * kDay);
      ASSERT_TRUE(storage.AddRewardTask(done, {}));
      ASSERT_TRUE(storage.FinishRewardTask(id));
    }
  }
  service.setAnswer("getTaskList", R"({"status":1,"data":[)" + task(5, now() - 7 * kDay) + "," + task(601, billDate) + "]}");
  startCore();
  seat(2, "PC01");
  seat(3, "PC02");
  seat(4, "PC03");
  setStamps({{"task_time", 1800000001}});

  answerPool(1);
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_DRAW_WINNER, 1, kDrawWaitMs)) << core.output();
  ASSERT_TRUE(core.terminate(kChildWaitMs, SIGKILL));

  // Resumed with its first winner (the billing interface now silent, so the online seats sign
  // up): one more is drawn, then the draw ends and is reported.
  restartCore(2);
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_DRAW_END, 1, 2 * kDrawWaitMs)) << core.output();
  const std::size_t refreshes = console.received().countOf(common::MSG_CON_DRAW_REFRESH);
  ASSERT_TRUE(waitFor([&] { return reportsOf(601).size() == 1; }, kDrawWaitMs));
  // Ten seconds after the end the next task is taken (a refresh); then the list is fetched again
  // and the finished draws in it are not taken (a second refresh).
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_DRAW_REFRESH, refreshes + 2, kDrawWaitMs))
      << core.output();
  EXPECT_TRUE(rewardJson()["data"].isNull()) << platform::JsonWrite(rewardJson());
  const std::size_t notices = noticesAtSeats();
  const std::size_t queries = billing.received().countOf(common::MSG_BIL_DRAW_POOL_QUERY);
  ASSERT_TRUE(core.terminate());
  EXPECT_EQ(core.exitCode(), 0) << core.output();

  // Started after the end, the web service still listing the draw: nothing taken, nothing sent.
  restartCore(3);
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_DRAW_REFRESH, refreshes + 3, kDrawWaitMs))
      << core.output();
  const Json::Value info = rewardJson();
  EXPECT_TRUE(info["data"].isNull()) << platform::JsonWrite(info);
  const Json::Value over = info["RewardOverList"];
  ASSERT_EQ(over.size(), 10u) << platform::JsonWrite(info);
  EXPECT_EQ(over[0].asString(), "601");
  EXPECT_EQ(over[1].asString(), "11");
  EXPECT_EQ(over[9].asString(), "3");
  ASSERT_TRUE(core.terminate());
  EXPECT_EQ(core.exitCode(), 0) << core.output();

  EXPECT_EQ(noticesAtSeats(), notices);
  EXPECT_EQ(billing.received().countOf(common::MSG_BIL_DRAW_POOL_QUERY), queries);
  const auto reports = reportsOf(601);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["result_list"].size(), 2u);
  EXPECT_TRUE(reportsOf(5).empty());
  storage::TDMOperate storage(dir.path() / "Cashier.db", dir.path() / "Music.db");
  ASSERT_TRUE(storage.Create());
  std::vector<std::string> won;
  ASSERT_TRUE(storage.GetRewardWinPcNames(601, won));
  ASSERT_EQ(won.size(), 2u);
  EXPECT_NE(won[0], won[1]);
}

}  // namespace
}  // namespace quorvan::test
