/*
 * Runs TRewardObject, the worker around a shared TRewardList, against fakes. The fixture wires
 * every outbound link to a lambda that records what was sent, so tests can check in order what
 * reached consoles, billing, seats, voice and the status post. Each draw test sets the task reply,
 * builds a worker, calls Restore and drives OperatePass a second at a time, moving the clock and
 * config's time together. Billing queries are answered at once by feeding chunk records back into
 * the list, and storage is a real database in a temporary folder. Later tests cover seat timeouts,
 * report retries, comma splitting, lucky-wheel speech and web address notices.
 */
#include "coreservice/activities/TRewardObject.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TDrawLevelRec.h"
#include "common/protocol/TDrawWinnerRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "common/protocol/TVoicePlayRec.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/config/TConfigCSList.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "tests/support/TempDir.h"
#include "tests/support/UnwiredLinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace quorvan::core {
namespace {

// Reads the message code from a packet's header.
std::uint32_t codeOf(const std::string& packet) { return common::TPacketHeaderRec::CodeOf(packet); }

// A status-1 reply with one task whose user type and draw type are given. Level 7 has two winners
// and a prize name holding a comma and quotes; level 0 has one winner.
std::string taskReply(int id, std::int64_t billDate, int userType, const char* drawType) {
  return R"({"status":1,"data":[{"task_id":)" + std::to_string(id) + R"(,"bill_date":)" + std::to_string(billDate) +
         R"(,"toff":0,"min_peoplecount":0,"broadcast_open":"开启","prize_count":3,"prize_money":30,"user_type":)" +
         std::to_string(userType) + R"(,"draw_type":")" + drawType +
         R"(","title":"t","scroll_text":"s","goods_list":[{"awardsseleted_name":7,"prizeseleted_name":"可乐, \"冰\"","winning_number":2,"goods_price":3},{"awardsseleted_name":0,"prizeseleted_name":"键盘","winning_number":1,"goods_price":99}]}]})";
}

class RewardObjectTest : public ::testing::Test {
 protected:
  RewardObjectTest()
      : clock(QDateTime(QDate(2026, 12, 13), QTime(20, 0))),
        config(clock),
        storage(dir.path() / "Cashier.db", dir.path() / "Music.db", &clock) {
    EXPECT_TRUE(storage.Create());
    storage.UpgradeDb();
    rewards.SetClock(&clock);
    config.SetIsWebLink(true);
    TChangeTimes times;
    times.task_time = 1;
    config.SetChangeTimes(times);
    const auto now = common::LocalUnixNow(clock);
    for (int i = 1; i <= 4; ++i) rewards.AddApply("10.0.0." + std::to_string(i), "PC0" + std::to_string(i), static_cast<std::int32_t>(now));
  }

  // getTaskList counts calls and returns taskText with webUp; updateTaskStatus keeps each body and
  // returns postOk; sendToBilling records each query and answers it at once through answer().
  std::unique_ptr<TRewardObject> makeWorker() {
    TRewardObject::Links links{
        .config = &config,
        .rewards = &rewards,
        .storage = &storage,
        .clock = &clock,
        .getTaskList =
            [this](std::string& reply) {
              ++fetches;
              reply = taskText;
              return webUp;
            },
        .updateTaskStatus =
            [this](const std::string& body) {
              posts.push_back(body);
              return postOk;
            },
        .getLwVoiceList = test::kRefused,
        .sendToConsoles = [this](const std::string& p) { consoles.push_back(p); },
        .sendToBilling =
            [this](const std::string& p) {
              billing.push_back(p);
              answer(p);
            },
        .sendToVoice = [this](const std::string& p) { voice.push_back(p); },
        .sendToSeat = [this](const std::string& ip, const std::string& p) { seats[ip].push_back(p); },
        .billingReady = [] { return false; },
        .log = test::kIgnored,
    };
    auto w = std::make_unique<TRewardObject>(std::move(links));
    w->SetPauses(0, 0);
    return w;
  }

  // The billing interface's answer to a pool query: the pieces queued at once.
  struct Piece {
    std::string tag;  // empty: the query's own
    int number;
    // Cast to one byte when put into the chunk record.
    int flag;
    // A byte range of the GBK list the piece carries.
    std::size_t from, length;
  };
  // Every piece slices the same GBK list of two seats. A from past the end yields an empty slice
  // instead of throwing, and a length past the end stops at the end. Pieces go straight to
  // SetBillingRewardInfo, as billing's replies would.
  void answer(const std::string& queryPacket) {
    common::TPubwinListQueryRec q;
    ASSERT_TRUE(common::TPacketBuilder::ReadRec(queryPacket, q));
    const std::string json = platform::Utf8ToGbk(R"([{"pcname":"网吧01","cardid":"A1"},{"pcname":"PC02","cardid":"A2"}])");
    for (const auto& p : pieces) {
      common::TPubwinChunkRec rec;
      rec.tag = p.tag.empty() ? q.tag : p.tag;
      rec.pieceNumber = p.number;
      rec.flag = static_cast<std::uint8_t>(p.flag);
      rec.pieceGbk = json.substr(std::min(p.from, json.size()), p.length);
      rewards.SetBillingRewardInfo(rec);
    }
  }

  // Runs passes a second apart until the draw list is idle again (at most ten minutes); the
  // operator starts every level the console is told about.
  void runDraw(TRewardObject& worker, bool operatorStarts = false) {
    for (int i = 0; i < 600; ++i) {
      const std::size_t before = consoles.size();
      worker.OperatePass();
      // The operator start answers a MSG_CON_DRAW_RUN packet sent to the consoles during this
      // pass.
      if (operatorStarts && consoles.size() > before && codeOf(consoles.back()) == common::MSG_CON_DRAW_RUN) {
        EXPECT_TRUE(rewards.SetRewardBegin());
      }
      clock.advanceMs(1000);
      config.SetNowTime(clock.localNow());
      // The run ends when no task is current, a check the first pass skips.
      if (rewards.CurrentTask().Task_Id == 0 && i > 0) return;
    }
  }

  std::vector<std::uint32_t> codes(const std::vector<std::string>& packets) {
    std::vector<std::uint32_t> out;
    for (const auto& p : packets) out.push_back(codeOf(p));
    return out;
  }

  test::TempDir dir;
  platform::ManualClock clock;
  TConfigCSList config;
  storage::TDMOperate storage;
  TRewardList rewards;
  std::string taskText;
  bool webUp = true;
  bool postOk = true;
  int fetches = 0;
  std::vector<Piece> pieces;
  std::vector<std::string> posts, consoles, billing, voice;
  std::map<std::string, std::vector<std::string>> seats;
};

TEST_F(RewardObjectTest, AnAutomaticDrawWithASilentBillingTakesTheSeatRegistry) {
  rewards.SetSeatOffline("10.0.0.4");  // an offline seat gets nothing and cannot win
  // An automatic draw 60 s away, open to all users; pieces is empty, so the pool query gets no
  // answer.
  taskText = taskReply(31, common::LocalUnixNow(clock) + 60, 0, "自动");
  auto worker = makeWorker();
  worker->Restore();
  runDraw(*worker);

  EXPECT_EQ(fetches, 1);
  ASSERT_EQ(billing.size(), 1U);
  EXPECT_EQ(codeOf(billing[0]), common::MSG_BIL_DRAW_POOL_QUERY);
  common::TPubwinListQueryRec query;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(billing[0], query));
  // One fetch and one pool query, whose tag begins with CPO.
  EXPECT_EQ(query.tag.substr(0, 3), "CPO");

  // Consoles: the refresh, three winners, the end; no level packet for an automatic draw.
  EXPECT_EQ(codes(consoles), (std::vector<std::uint32_t>{common::MSG_CON_DRAW_REFRESH, common::MSG_CON_DRAW_WINNER,
                                                          common::MSG_CON_DRAW_WINNER, common::MSG_CON_DRAW_WINNER,
                                                          common::MSG_CON_DRAW_END, common::MSG_CON_DRAW_REFRESH}));
  EXPECT_TRUE(seats["10.0.0.4"].empty());
  // Seat 1 gets the draw start first, one notice, three results and two count packets.
  const auto seatCodes = codes(seats["10.0.0.1"]);
  EXPECT_EQ(seatCodes.front(), common::MSG_CLT_DRAW_START);
  EXPECT_EQ(std::count(seatCodes.begin(), seatCodes.end(), common::MSG_CLT_NOTICE), 1);
  EXPECT_EQ(std::count(seatCodes.begin(), seatCodes.end(), common::MSG_CLT_DRAW_RESULT), 3);
  EXPECT_EQ(std::count(seatCodes.begin(), seatCodes.end(), common::MSG_CLT_DRAW_COUNT), 2);

  // Winners: level 7 twice then level 0, three different seats, the prize name whole.
  std::vector<common::TDrawWinnerRec> toSeat;
  for (const auto& p : seats["10.0.0.1"])
    if (codeOf(p) == common::MSG_CLT_DRAW_RESULT) {
      common::TDrawWinnerRec rec;
      ASSERT_TRUE(common::TPacketBuilder::ReadRec(p, rec));
      toSeat.push_back(rec);
    }
  // Seats see levelComplete 0 then 1 for level 7's two winners, and 1 for level 0's only winner.
  ASSERT_EQ(toSeat.size(), 3U);
  EXPECT_EQ(toSeat[0].prizeLevel, 7);
  EXPECT_EQ(toSeat[0].prizeName, "可乐, \"冰\"");
  EXPECT_EQ(toSeat[0].levelComplete, 0);
  EXPECT_EQ(toSeat[1].levelComplete, 1);
  EXPECT_EQ(toSeat[2].prizeLevel, 0);
  EXPECT_EQ(toSeat[2].levelComplete, 1);
  common::TDrawWinnerRec toConsole;
  // consoles[2] is the second level 7 winner, which seats get with levelComplete 1.
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(consoles[2], toConsole));
  EXPECT_EQ(toConsole.levelComplete, 0);  // consoles always get 0
  std::set<std::string> names{toSeat[0].seatName, toSeat[1].seatName, toSeat[2].seatName};
  EXPECT_EQ(names.size(), 3U);
  EXPECT_EQ(names.count("PC04"), 0U);

  // Storage and the report.
  std::vector<std::string> stored;
  // All three winners are stored under task 31.
  storage.GetRewardWinPcNames(31, stored);
  EXPECT_EQ(stored.size(), 3U);
  // One post reports status 2, four joined and three results, and the draw's hold on the speakers
  // is gone.
  ASSERT_TRUE(worker->PostOnce());
  ASSERT_EQ(posts.size(), 1U);
  Json::Value report;
  ASSERT_TRUE(platform::JsonRead(posts[0], report));
  EXPECT_EQ(report["task_id"].asInt(), 31);
  EXPECT_EQ(report["status"].asInt(), 2);
  EXPECT_EQ(report["join_num"].asInt(), 4);
  EXPECT_EQ(report["result_list"].size(), 3U);
  EXPECT_FALSE(config.GetActivityBusy());

  // Voice: the empty stop, background music, preparation, then per level the draw music and
  // the level speech; the closing speech last.
  std::vector<std::string> infos;
  // A packet that does not read as TVoicePlayRec is counted as a stop.
  for (const auto& p : voice) {
    common::TVoicePlayRec rec;
    if (common::TPacketBuilder::ReadRec(p, rec)) infos.push_back(rec.playInfo);
    else infos.push_back("stop");
  }
  ASSERT_GE(infos.size(), 6U);
  EXPECT_EQ(infos[0], "stop");
  EXPECT_NE(infos[1].find("抽奖背景.wav"), std::string::npos);
  EXPECT_NE(infos[2].find("抽奖准备2_1.wav"), std::string::npos);
  EXPECT_EQ(infos[3], "stop");  // the background music stopped by its id
  EXPECT_NE(infos[4].find("抽奖音乐1.wav"), std::string::npos);
  EXPECT_NE(infos[5].find("幸运奖.wav"), std::string::npos);
  EXPECT_NE(infos.back().find("抽奖结束.wav"), std::string::npos);
}

// A draw holds the speakers from its sign-ups and lets go of its own hold only, at its end or when
// its worker stops: a flash sale counting down meanwhile keeps them.
TEST_F(RewardObjectTest, ADrawReleasesOnlyItsOwnHoldOfTheSpeakers) {
  taskText = taskReply(32, common::LocalUnixNow(clock) + 60, 0, "自动");
  auto worker = makeWorker();
  worker->Restore();
  // The flash sale holds the speakers before the draw begins.
  config.SetActivityBusy(TActivityHolder::FlashSale, true);
  runDraw(*worker);
  ASSERT_EQ(std::count_if(consoles.begin(), consoles.end(),
                          [](const std::string& p) { return codeOf(p) == common::MSG_CON_DRAW_END; }),
            1);
  EXPECT_TRUE(config.GetActivityBusy()) << "the draw's end took the sale's hold";
  config.SetActivityBusy(TActivityHolder::FlashSale, false);
  EXPECT_FALSE(config.GetActivityBusy());

  // Stopped in the middle of the next draw, the worker lets go.
  taskText = taskReply(33, common::LocalUnixNow(clock) + 60, 0, "自动");
  TChangeTimes times;
  times.task_time = 2;
  // task_time moves to 2 with a new task in the reply, and the passes run until the new draw takes
  // the hold.
  config.SetChangeTimes(times);
  for (int i = 0; i < 120 && !config.GetActivityBusy(); ++i) {
    worker->OperatePass();
    clock.advanceMs(1000);
    config.SetNowTime(clock.localNow());
  }
  ASSERT_TRUE(config.GetActivityBusy());
  // Stopping the worker mid-draw releases that hold.
  worker->Stop();
  EXPECT_FALSE(config.GetActivityBusy());
}

TEST_F(RewardObjectTest, AnOperatorDrawOfMembersUsesThePoolAnswerAndTheConsole) {
  taskText = taskReply(32, common::LocalUnixNow(clock) + 60, 1, "手动");
  // A piece with a stale tag, then piece 1 with flag 0 over bytes 0-19, then piece 2 with flag 1
  // over the rest; the winners show both seats arriving whole.
  pieces = {{"stale", 1, 1, 0, 20}, {"", 1, 0, 0, 20}, {"", 2, 1, 20, 999}};
  auto worker = makeWorker();
  worker->Restore();
  runDraw(*worker, true);

  // A draw of members sends the members query rather than the pool query.
  EXPECT_EQ(codeOf(billing.at(0)), common::MSG_BIL_DRAW_MEMBERS_QUERY);
  EXPECT_EQ(codes(consoles),
            (std::vector<std::uint32_t>{common::MSG_CON_DRAW_REFRESH, common::MSG_CON_DRAW_BILLING_ERROR,
                                        common::MSG_CON_DRAW_RUN, common::MSG_CON_DRAW_WINNER, common::MSG_CON_DRAW_WINNER,
                                        common::MSG_CON_DRAW_END, common::MSG_CON_DRAW_REFRESH}));
  common::TDrawLevelRec level;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(consoles[2], level));
  EXPECT_EQ(level.prizeLevel, 7);
  // The level packet gives level 7 with both winners remaining.
  EXPECT_EQ(level.remaining, 2);
  EXPECT_EQ(common::TPacketHeaderRec::ParamOf(consoles[2]), 1);  // the first level at the draw time
  std::set<std::string> names;
  for (int i : {3, 4}) {
    common::TDrawWinnerRec rec;
    ASSERT_TRUE(common::TPacketBuilder::ReadRec(consoles[i], rec));
    names.insert(rec.seatName + "/" + rec.cardNumber);
  }
  EXPECT_EQ(names, (std::set<std::string>{"网吧01/A1", "PC02/A2"}));  // the pool is used up before level 0
  ASSERT_TRUE(worker->PostOnce());
  Json::Value report;
  ASSERT_TRUE(platform::JsonRead(posts.at(0), report));
  EXPECT_EQ(report["status"].asInt(), 2);
  // join_num is 2, the size of the pool answer, not the four registered seats.
  EXPECT_EQ(report["join_num"].asInt(), 2);
}

TEST_F(RewardObjectTest, PiecesOutOfOrderLeaveMembersWithoutSignups) {
  taskText = taskReply(33, common::LocalUnixNow(clock) + 60, 1, "手动");
  // Pieces arrive as 1, 3, 2.
  pieces = {{"", 1, 0, 0, 20}, {"", 3, 1, 40, 999}, {"", 2, 0, 20, 20}};
  auto worker = makeWorker();
  worker->Restore();
  runDraw(*worker, true);
  ASSERT_TRUE(worker->PostOnce());
  Json::Value report;
  ASSERT_TRUE(platform::JsonRead(posts.at(0), report));
  // The report gets status 5 and no results.
  EXPECT_EQ(report["status"].asInt(), 5);  // no sign-up data
  EXPECT_EQ(report["result_list"].size(), 0U);
  EXPECT_EQ(codes(consoles).back(), common::MSG_CON_DRAW_REFRESH);
}

TEST_F(RewardObjectTest, SilentSeatsGoOfflineAndReportsAreRetriedThrice) {
  auto worker = makeWorker();
  // After 170 s, seat 2 hand-shakes again while the others stay silent.
  clock.advanceMs(170'000);
  rewards.AddApply("10.0.0.2", "PC02", static_cast<std::int32_t>(common::LocalUnixNow(clock)));
  worker->OnlineCheck();
  clock.advanceMs(11'000);  // 181 s for the others, but the check runs once a minute
  worker->OnlineCheck();
  std::vector<TSeatEntry> list;
  rewards.GetClientList(list);
  EXPECT_NE(list[0].lastSeen, 0);
  clock.advanceMs(50'000);
  worker->OnlineCheck();
  rewards.GetClientList(list);
  // At the check 61 s after the first, seat 1 has been silent for 231 s and goes offline with
  // lastSeen 0, while seat 2 stays.
  EXPECT_EQ(list[0].lastSeen, 0);
  EXPECT_NE(list[1].lastSeen, 0);  // handshook 61 s ago

  // With posts failing, one PostOnce tries the report three times and still returns true.
  postOk = false;
  rewards.AddPostText("{\"task_id\":1}");
  EXPECT_TRUE(worker->PostOnce());
  EXPECT_EQ(posts.size(), 3U);
  config.SetIsWebLink(false);
  rewards.AddPostText("{\"task_id\":2}");
  // With the web link down, the next report is dropped without a post.
  EXPECT_TRUE(worker->PostOnce());
  EXPECT_EQ(posts.size(), 3U);  // dropped at once
  // The queue is now empty, so PostOnce returns false.
  EXPECT_FALSE(worker->PostOnce());
}

TEST(RewardObjectSplitTest, CommaTextKeepsQuotedItemsWhole) {
  // Quoted items keep their commas, empty items stay empty, and doubled quotes become one.
  EXPECT_EQ(TRewardObject::SplitCommaText(R"(5,100,7,"可乐, 冰",PC01,A1,3.5,0)"),
            (std::vector<std::string>{"5", "100", "7", "可乐, 冰", "PC01", "A1", "3.5", "0"}));
  EXPECT_EQ(TRewardObject::SplitCommaText("1,,2"), (std::vector<std::string>{"1", "", "2"}));
  EXPECT_EQ(TRewardObject::SplitCommaText(R"(1,"say ""hi""",2)"), (std::vector<std::string>{"1", "say \"hi\"", "2"}));
}

}  // namespace
}  // namespace quorvan::core

namespace quorvan::core {
namespace {

TEST_F(RewardObjectTest, LuckyWheelWinsAreSpokenAndSeatsToldOfChanges) {
  // Two wins, one with a numeric type and one with a string type, then a bare 7; two voice packets
  // come out of it.
  std::string lwReply = R"({"status":1,"data":[{"type":1,"pc_name":"PC15","price":"12.8"},{"type":"2","pc_name":"PC16","price":5},7]})";
  int lwCalls = 0;
  bool lwUp = false;
  // No storage link is given for lucky-wheel and web address passes.
  TRewardObject::Links links{
      .config = &config,
      .rewards = &rewards,
      .clock = &clock,
      .getTaskList = test::kRefused,
      .updateTaskStatus = test::kRefused,
      .getLwVoiceList =
          [&](std::string& reply) {
            ++lwCalls;
            reply = lwReply;
            return lwUp;
          },
      .sendToConsoles = test::kIgnored,
      .sendToBilling = test::kIgnored,
      .sendToVoice = [this](const std::string& p) { voice.push_back(p); },
      .sendToSeat = [this](const std::string& ip, const std::string& p) { seats[ip].push_back(p); },
      .billingReady = test::kRefused,
      .log = test::kIgnored,
  };
  TRewardObject worker(std::move(links));
  rewards.SetSeatOffline("10.0.0.4");

  TChangeTimes times;
  times.lw_voice = 5;
  times.lw_time = 9;
  // The lucky-wheel voice and image change times are set before the first pass.
  config.SetChangeTimes(times);
  worker.LuckyWheelPass();  // the request fails: retried only after 5 s
  worker.LuckyWheelPass();
  EXPECT_EQ(lwCalls, 1);
  EXPECT_TRUE(voice.empty());
  // Online seats are told once that images changed; offline seat 4 gets nothing.
  EXPECT_EQ(codes(seats["10.0.0.1"]), std::vector<std::uint32_t>{common::MSG_CLT_IMAGES_CHANGED});
  EXPECT_TRUE(seats["10.0.0.4"].empty());

  lwUp = true;
  clock.advanceMs(5000);
  config.SetNowTime(clock.localNow());
  // Five seconds on, with the web up, the request is accepted.
  worker.LuckyWheelPass();
  worker.LuckyWheelPass();  // accepted: not asked again, seats not told again
  EXPECT_EQ(lwCalls, 2);
  ASSERT_EQ(voice.size(), 2U);
  common::TVoicePlayRec rec;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(voice[0], rec));
  // The voice id starts with CHT and plays the lucky-wheel win sound.
  EXPECT_EQ(rec.id.substr(0, 3), "CHT");
  EXPECT_NE(rec.playInfo.find("幸运转盘中奖1.wav"), std::string::npos);
  EXPECT_EQ(seats["10.0.0.1"].size(), 1U);

  // Two passes after the address changes give each seat a single web-address notice.
  config.SetWebUrlIsChg(true);
  worker.WebUrlPass();
  worker.WebUrlPass();
  EXPECT_EQ(codes(seats["10.0.0.2"]),
            (std::vector<std::uint32_t>{common::MSG_CLT_IMAGES_CHANGED, common::MSG_CLT_WEB_URL_CHANGED}));

  // With the web link down nothing is asked.
  config.SetIsWebLink(false);
  times.lw_voice = 6;
  config.SetChangeTimes(times);
  worker.LuckyWheelPass();
  // A new voice change time alone asks nothing while the link is down.
  EXPECT_EQ(lwCalls, 2);
}

}  // namespace
}  // namespace quorvan::core
