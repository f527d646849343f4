/*
 * Tests the threads that ask the billing side for the day's and the hour's figures, gather the
 * answer pieces from a shared TStatisticsList, store the day's text and post it to the web
 * service. Each test calls Tick directly under a ManualClock, so every step happens at a known
 * time. The fixture's links replace billing and web with lambdas that decode each query into a
 * Query and record each post. The answer, billingUp and the config's web-link switch let a test
 * refuse a post or take either link down.
 */
#include "coreservice/billing/TStatisticsObject.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/config/TConfigCSList.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"
#include "support/UnwiredLinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvan::core {
namespace {

// One decoded billing request: its message code and its record, whose first field carries the day
// value and whose tag ties answer pieces to this request.
struct Query {
  std::uint32_t code = 0;
  common::TPubwinListQueryRec rec;
};

class StatisticsFixture : public ::testing::Test {
 protected:
  // Storage must exist and be upgraded before a thread reads the last stored day; the web link
  // starts on, so posts go out unless a test turns it off.
  void SetUp() override {
    ASSERT_TRUE(storage.Create());
    ASSERT_TRUE(storage.UpgradeDb());
    config.SetIsWebLink(true);
  }

  TStatisticsLinks links() {
    return TStatisticsLinks{
        .clock = &clock,
        .config = &config,
        .storage = &storage,
        .sendToBilling =
            [this](const std::string& packet) {
              // Returning false stands for a billing link that is down; the query is not recorded,
              // and the thread must ask again later.
              if (!billingUp) return false;
              Query q;
              q.code = common::TPacketHeaderRec::CodeOf(packet);
              // Every query packet is expected to be exactly 47 bytes.
              EXPECT_EQ(packet.size(), 47u);
              EXPECT_TRUE(common::TPacketBuilder::ReadRec(packet, q.rec));
              queries.push_back(q);
              return true;
            },
        .addNetData =
            [this](const std::string& text, std::string& reply) {
              // The link's name is prefixed so that one vector shows the order of posts of both
              // kinds.
              posts.push_back("addNetData " + text);
              reply = answer;
              return true;
            },
        .addOnLine =
            [this](const std::string& text, std::string& reply) {
              posts.push_back("addOnLine " + text);
              reply = answer;
              return true;
            },
        .log = test::kIgnored,
    };
  }

  // In these tests flag 1 marks the last piece of an answer, 0 a piece with more to follow, and 2
  // a failed answer.
  static common::TPubwinChunkRec piece(const std::string& tag, int number, int flag, const std::string& gbk) {
    common::TPubwinChunkRec c;
    c.tag = tag;
    c.pieceNumber = number;
    c.flag = static_cast<std::uint8_t>(flag);
    c.pieceGbk = gbk;
    return c;
  }

  // Gives the value that query records carry in first and that storage uses for a stored day.
  static std::int32_t day(int y, int m, int d) { return TStatisticsObject::DayValue(QDate(y, m, d)); }

  void advance(int seconds) { clock.advanceMs(seconds * 1000LL); }

  test::TempDir dir;
  // Starting on 2015-05-20 at 10:00 puts the first day of an empty table two months back, at
  // 2015-03-01.
  platform::ManualClock clock{QDateTime(QDate(2015, 5, 20), QTime(10, 0))};
  storage::TDMOperate storage{dir.path() / "Cashier.db", dir.path() / "Music.db", &clock};
  TConfigCSList config{clock};
  TStatisticsList list;
  std::vector<Query> queries;
  std::vector<std::string> posts;
  // An integer status of 1 counts as accepted; the test below shows that the string "1" is
  // refused.
  std::string answer = R"({"status":1})";
  bool billingUp = true;
};

TEST_F(StatisticsFixture, AnEmptyTableStartsTwoMonthsBackAndCatchesUpDayByDay) {
  EXPECT_EQ(day(2015, 3, 1), 1425168000 - 28800);  // 2015-03-01 00:00 counted as UTC, minus 8 hours
  TStatisticsThread daily(list, links());
  // The first tick asks for 2015-03-01 with second 0 and a fresh tag beginning with "VPS".
  daily.Tick();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].code, common::MSG_BIL_STATS_QUERY);
  EXPECT_EQ(queries[0].rec.first, day(2015, 3, 1));
  EXPECT_EQ(queries[0].rec.second, 0);
  const std::string tag = queries[0].rec.tag;
  EXPECT_EQ(tag.rfind("VPS", 0), 0u);
  EXPECT_LE(tag.size(), 30u);

  // The text is cut inside a two-byte character; joined it is whole. A piece of another tag is dropped.
  const std::string gbk = platform::Utf8ToGbk(R"({"网吧收入":100})");
  list.AddStatsChunk(piece("VPSother", 1, 1, "{}"));
  list.AddStatsChunk(piece(tag, 1, 0, gbk.substr(0, 3)));
  list.AddStatsChunk(piece(tag, 2, 1, gbk.substr(3)));
  // With three pieces queued, the answer is complete only after the third tick.
  daily.Tick();
  daily.Tick();
  EXPECT_FALSE(daily.Have());
  daily.Tick();
  ASSERT_TRUE(daily.Have());
  std::int32_t storedDay = 0;
  std::string stored;
  bool uploaded = true;
  ASSERT_EQ(storage.GetLastBillingStatistics(storedDay, stored, uploaded), 1);
  EXPECT_EQ(storedDay, day(2015, 3, 1));
  EXPECT_EQ(stored, R"({"网吧收入":100})");
  EXPECT_FALSE(uploaded);

  // Refused, then the web link is down: nothing is marked; a minute on, accepted.
  answer = R"({"status":"1"})";
  // The refused post is neither marked submitted nor repeated before 60 seconds have passed.
  daily.Tick();
  ASSERT_EQ(posts, std::vector<std::string>{R"(addNetData {"网吧收入":100})"});
  daily.Tick();
  EXPECT_EQ(posts.size(), 1u);  // not before 60 s
  advance(60);
  config.SetIsWebLink(false);
  // After 60 seconds with the web link off, nothing is posted.
  daily.Tick();
  EXPECT_EQ(posts.size(), 1u);
  advance(60);
  config.SetIsWebLink(true);
  answer = R"({"status":1,"data":""})";
  daily.Tick();
  EXPECT_EQ(posts.size(), 2u);
  EXPECT_TRUE(daily.Submitted());
  ASSERT_EQ(storage.GetLastBillingStatistics(storedDay, stored, uploaded), 1);
  EXPECT_TRUE(uploaded);

  // The next day goes out at once.
  daily.Tick();
  daily.Tick();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[1].rec.first, day(2015, 3, 2));
  EXPECT_NE(queries[1].rec.tag, tag);
}

TEST_F(StatisticsFixture, TodayWaitsForNineAfterYesterdayWasSubmitted) {
  // One second before nine, with yesterday already submitted, today's query must wait; advance(1)
  // reaches 9:00:00 exactly.
  clock.setLocalNow(QDateTime(QDate(2015, 5, 20), QTime(8, 59, 59)));
  ASSERT_TRUE(storage.AddBillingStatistics(day(2015, 5, 19), "{}"));
  ASSERT_TRUE(storage.SetStatisticsSubmitted(day(2015, 5, 19)));
  TStatisticsThread daily(list, links());
  daily.Tick();
  daily.Tick();
  EXPECT_TRUE(queries.empty());
  EXPECT_EQ(daily.Day(), day(2015, 5, 19));
  advance(1);
  daily.Tick();
  daily.Tick();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].rec.first, day(2015, 5, 20));
}

TEST_F(StatisticsFixture, AStoredButUnsubmittedDayIsPostedFirstAndALostPieceAsksAgainAfter300Seconds) {
  // A stored day that was never submitted is posted before any new query is sent.
  ASSERT_TRUE(storage.AddBillingStatistics(day(2015, 5, 10), R"({"d":10})"));
  TStatisticsThread daily(list, links());
  daily.Tick();
  ASSERT_EQ(posts, std::vector<std::string>{R"(addNetData {"d":10})"});
  daily.Tick();  // submitted; the 11th is due at once
  daily.Tick();
  ASSERT_EQ(queries.size(), 1u);
  const std::string tag = queries[0].rec.tag;
  // Piece 3 is missing, so the answer can never be joined, even though piece 4 is marked as last.
  for (int n : {1, 2, 4}) list.AddStatsChunk(piece(tag, n, n == 4 ? 1 : 0, "{}"));
  for (int i = 0; i < 4; ++i) daily.Tick();
  EXPECT_FALSE(daily.Have());
  // The request is repeated at exactly 300 seconds and not at 299.
  advance(299);
  daily.Tick();
  EXPECT_EQ(queries.size(), 1u);
  advance(1);
  daily.Tick();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[1].rec.first, day(2015, 5, 11));
  EXPECT_NE(queries[1].rec.tag, tag);
  // A late piece of the old request no longer counts.
  list.AddStatsChunk(piece(tag, 3, 0, "x"));
  list.AddStatsChunk(piece(queries[1].rec.tag, 1, 1, "{}"));
  daily.Tick();
  daily.Tick();
  EXPECT_TRUE(daily.Have());
}

TEST_F(StatisticsFixture, OnlineFiguresGoOncePerClockHour) {
  // At 10:05 the hour's query asks for today's day value.
  clock.setLocalNow(QDateTime(QDate(2015, 5, 20), QTime(10, 5)));
  TStatisticsOnLineThread online(list, links());
  online.Tick();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].code, common::MSG_BIL_ONLINE_STATS_QUERY);
  EXPECT_EQ(queries[0].rec.first, day(2015, 5, 20));
  list.AddOnlineStatsChunk(piece(queries[0].rec.tag, 1, 1, R"({"online":12})"));
  online.Tick();
  online.Tick();
  ASSERT_EQ(posts, std::vector<std::string>{R"(addOnLine {"online":12})"});
  EXPECT_TRUE(online.Submitted());
  // A later tick in the same clock hour asks nothing; the query is sent again only once the hour
  // changes at 11:00.
  clock.setLocalNow(QDateTime(QDate(2015, 5, 20), QTime(10, 59, 59)));
  online.Tick();
  online.Tick();
  EXPECT_EQ(queries.size(), 1u);
  clock.setLocalNow(QDateTime(QDate(2015, 5, 20), QTime(11, 0)));
  online.Tick();
  online.Tick();
  ASSERT_EQ(queries.size(), 2u);
  // A failed piece completes nothing; the hour's request is repeated after 300 s.
  list.AddOnlineStatsChunk(piece(queries[1].rec.tag, 1, 2, ""));
  online.Tick();
  EXPECT_FALSE(online.Have());
  advance(300);
  online.Tick();
  EXPECT_EQ(queries.size(), 3u);
}

// Asked while the billing link is down (as at the core's start), a query is asked again as soon
// as the link is up, not a request period later; for the day's and the hour's figures alike.
TEST_F(StatisticsFixture, AQueryThatFoundNoBillingLinkIsAskedAgainOnceTheLinkIsUp) {
  clock.setLocalNow(QDateTime(QDate(2015, 5, 20), QTime(10, 5)));
  TStatisticsThread daily(list, links());
  TStatisticsOnLineThread online(list, links());
  // Both threads tick twice while billing is down; neither query is recorded, and both go out on
  // the first tick after the link comes back.
  billingUp = false;
  daily.Tick();
  online.Tick();
  advance(1);
  daily.Tick();
  online.Tick();
  EXPECT_TRUE(queries.empty());
  billingUp = true;
  advance(1);
  daily.Tick();
  online.Tick();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].code, common::MSG_BIL_STATS_QUERY);
  EXPECT_EQ(queries[1].code, common::MSG_BIL_ONLINE_STATS_QUERY);
}

TEST(TStatisticsList, QueuesAreSeparateAndBounded) {
  TStatisticsList list;
  common::TPubwinChunkRec c;
  c.tag = "A";
  // The stats queue takes kMaxQueued chunks; the next is refused and counted by Dropped, while the
  // online queue is still empty and accepts.
  for (std::size_t i = 0; i < TStatisticsList::kMaxQueued; ++i) ASSERT_TRUE(list.AddStatsChunk(c));
  EXPECT_FALSE(list.AddStatsChunk(c));
  EXPECT_EQ(list.Dropped(), 1u);
  EXPECT_TRUE(list.AddOnlineStatsChunk(c));
  EXPECT_TRUE(list.TakeOnlineStatsChunk(c));
  EXPECT_FALSE(list.TakeOnlineStatsChunk(c));
}

}  // namespace
}  // namespace quorvan::core
