// The prize draw in the real QuorvanServer on 127.0.0.1: an unfinished draw in storage is
// resumed at the start with its winners, and the console's draw desk ends it.

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/storage/TDMOperate.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/HttpTestClient.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

namespace quorvan::core {
namespace {

// Seeds a fresh store with unfinished prize task 77 and one stored level-7 winner, starts the
// server as a child on that home directory, then drives the draw through the HTTP page. Both the
// console and HTTP ports must be listening before the fake console connects and the page is
// polled. The page is polled until its JSON section parses into a data object. The resumed task
// must show its two levels, the stored winner counted, a refused begin, and an accepted end that
// reaches the console.
constexpr int kWaitMs = test::kChildWaitMs;

TEST(DrawEndToEnd, AnUnfinishedDrawIsResumedWithItsWinnersAndEndedAtTheDesk) {
  test::TempDir dir;
  test::CoreServicePorts ports;
  const platform::SystemClock clock;
  // A draw an hour ahead whose level 7 already has one of two winners.
  const auto billDate = static_cast<std::int32_t>(common::LocalUnixNow(clock) + 3600);
  {
    // The block closes the store before the server is started on the same two database files.
    storage::TDMOperate storage(dir.path() / "Cashier.db", dir.path() / "Music.db");
    ASSERT_TRUE(storage.Create());
    ASSERT_TRUE(storage.UpgradeDb());
    storage::TReward_Task task;
    task.Task_Id = 77;
    task.Bill_Date = billDate;
    task.Prize_Count = 3;
    task.Prize_Money = 30;
    task.Title = "周末抽奖";
    ASSERT_TRUE(storage.AddRewardTask(task, {{77, billDate, 7, "可乐", 2, 3, "", "", 0},
                                             {77, billDate, 0, "键盘", 1, 99, "", "", 0}}));
    // The single stored winner: level 7, seat PC01, card A1, which the page must report back.
    ASSERT_TRUE(storage.AddRewardWin(77, billDate, 7, "可乐", "PC01", "A1", 3, 0));
  }
  ports.writeIni(dir.path(), {{"Settings", "BaseUrl", "http://127.0.0.1:1/index.php?"},
                              {"Settings", "BillingIp", "127.0.0.1"},
                              {"Settings", "MusicDir", (dir.path() / "Music").string()}});
  test::ChildProgram daemon{"QuorvanServer"};
  ASSERT_TRUE(daemon.start({"--home", dir.str()}));
  ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.console))) << daemon.output();
  ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
  test::FakeConsole console;
  ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));

  auto rewardInfo = [&] { return test::rawRequest(ports.http, "/Reward/GetRewardInfo").body; };
  Json::Value data;
  std::string reply;
  ASSERT_TRUE(test::waitFor(
      [&] {
        reply = rewardInfo();
        // first is the fourth '|'; for "1|0|a|b|{...}|{...}" it is 7, and the JSON runs from 8 up
        // to the next "|{".
        const auto first = reply.find('|', reply.find('|', reply.find('|', reply.find('|') + 1) + 1) + 1);
        const auto second = reply.find("|{", first + 1);
        Json::Value v;
        // The reply is GBK text, so it is converted before parsing; returning false keeps waitFor
        // polling.
        if (first == std::string::npos || !platform::JsonRead(platform::GbkToUtf8(reply.substr(first + 1, second - first - 1)), v))
          return false;
        data = v["data"];
        return data.isObject();
      },
      kWaitMs))
      << reply;
  EXPECT_EQ(reply.substr(0, 4), "1|0|");
  EXPECT_NE(reply.find("|" + std::to_string(billDate) + "|"), std::string::npos);
  EXPECT_EQ(data["Task_Id"].asInt(), 77);
  EXPECT_EQ(data["Title"].asString(), "周末抽奖");
  ASSERT_EQ(data["RewardsList"].size(), 2U);
  // The order of the levels is not assumed, so the level-7 entry is picked by its level.
  EXPECT_EQ(data["RewardsList"][0]["Awardsseleted_Name"].asInt() == 7 ? data["RewardsList"][0]["Over_Number"].asInt()
                                                                      : data["RewardsList"][1]["Over_Number"].asInt(),
            1);  // recounted from the stored winner
  ASSERT_EQ(data["RewardGetList"].size(), 1U);
  EXPECT_EQ(data["RewardGetList"][0]["PcName"].asString(), "PC01");

  // No level waits, so the operator cannot start one; ending the resumed draw is allowed.
  EXPECT_EQ(test::rawRequest(ports.http, "/Reward/SetRewardBegin").body, "0");
  EXPECT_EQ(test::rawRequest(ports.http, "/Reward/SetRewardEnd").body, "1");
  // The end notice reaches the console asynchronously, so it is polled rather than counted at
  // once.
  EXPECT_TRUE(test::waitFor([&] { return console.received().countOf(common::MSG_CON_DRAW_END) == 1; }, kWaitMs));

  console.disconnect();
  EXPECT_TRUE(daemon.terminate(kWaitMs));
  // A zero exit code after termination is expected, with the daemon's output shown on failure.
  EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
}

}  // namespace
}  // namespace quorvan::core
