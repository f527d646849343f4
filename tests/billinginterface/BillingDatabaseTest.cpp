// The database object and the builders against a real MariaDB server loaded with the schemas of
// the products that run on MySQL: Pubwin2007, Pubwin2009 and 嘟嘟牛.

#include "BillingSchemas.h"
#include "MariaDbServer.h"

#include "billinginterface/TPubwinDB.h"
#include "billinginterface/TPubwinObject.h"
#include "platform/Clock.h"
#include "platform/Json.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>

#include <string>
#include <vector>

namespace quorvan::billing {
namespace {

using test::CafeMs;
using test::MariaDbServer;

// Fixture shared by every test here: each test loads a schema into the one shared server, opens a
// TPubwinDB whose log callback appends each message's text to lines, and makes builders that read
// the fixture's manual clock, so date ranges depend only on that clock.
class BillingDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    server = MariaDbServer::Shared();
    // Shared() gives null when no server can be had; the skip then stops the test before any
    // member touches server.
    if (!server) GTEST_SKIP() << "no MariaDB server here";
  }

  // A builder's false says no more than that: the database object's log says why.
  void TearDown() override {
    // The log is printed only for a failing test, so passing runs stay quiet while a builder's
    // bare false still comes with its reason.
    if (HasFailure()) std::fprintf(stderr, "the database object's log:\n%s", joined(lines).c_str());
  }

  void load(const std::vector<std::string>& schema) {
    std::string error;
    ASSERT_TRUE(server->Exec(schema, &error)) << error;
  }

  std::unique_ptr<TPubwinDB> open(int product) {
    TDbInfo info;
    info.user = "root";
    if (product == 8) {
      info.address = "127.0.0.1";
      info.defaults.ddnPort = std::to_string(server->port());
    } else {
      info.address = "127.0.0.1:" + std::to_string(server->port());
    }
    auto db = std::make_unique<TPubwinDB>(kDbMySql, product,
                                          [this](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    db->SetDbInfo(info);
    EXPECT_TRUE(db->CheckDb());
    EXPECT_TRUE(db->CheckAndConnectDb());
    return db;
  }

  TPubwinBuilders builders(TPubwinDB& db) {
    // The predicate answers true for every int it is given; the builders get the fixture clock, so
    // a test that moves the clock before calling them changes their date ranges.
    return TPubwinBuilders(db, [](int) { return true; }, clock);
  }

  // On unreadable text the failure shows the text itself and a default Json::Value comes back, so
  // the caller's size checks fail instead of crashing.
  static Json::Value parse(const std::string& json) {
    Json::Value value;
    EXPECT_TRUE(platform::JsonRead(json, value)) << json;
    return value;
  }

  // Set by SetUp from Shared(); the fixture does not own it.
  MariaDbServer* server = nullptr;
  // Log texts in arrival order; tests clear it before a call whose messages they inspect on their
  // own.
  std::vector<std::string> lines;

  // The server drops idle connections after wait_timeout; on a loaded machine one may outlive the
  // wait, and it is then closed as a restart would close it. Either way the next statement meets
  // a dead connection.
  void dropIdleConnections() {
    const std::string left = server->DropOtherConnections(10000);
    // Whatever the server call returns is printed only when non-empty, as a note for a slow run
    // and not as a failure.
    if (!left.empty()) std::fprintf(stderr, "connections closed by KILL after the idle time:\n%s", left.c_str());
  }

  static std::string joined(const std::vector<std::string>& all) {
    std::string text;
    // Each entry ends with a newline, and an empty log joins to an empty string.
    for (const auto& line : all) text += line + "\n";
    return text;
  }
  // Fixed local time read by the builders; a test may move it before making them.
  platform::ManualClock clock{QDateTime(QDate(2026, 12, 10), QTime(12, 0))};
};

// Lookups by pc name and ip, then by card number, including quote-laden and LIKE-wildcard inputs.
TEST_F(BillingDatabase, Pubwin2007MemberLookups) {
  load(test::Pubwin2007Schema());
  auto db = open(1);
  struct Seat {
    std::string ip;
    std::string card;
    std::int32_t score;
    std::uint8_t temp;
    std::int32_t group;
  };
  // Rows after the first four are expected to find no card at all: "%" and "_" must not act as
  // patterns, and the quotes must not alter the statement.
  const Seat seats[] = {
      {"192.168.0.2", "C100", 88, 0, 1},  // a member
      {"192.168.0.3", "T200", 0, 1, 1},   // a card without a member row
      {"192.168.0.9", "", 0, 1, 0},       // an old use, not current
      {"192.168.0.50", "", 0, 1, 0},      // nobody there
      {test::kHostileName, "", 0, 1, 0},
      {"' OR '1'='1", "", 0, 1, 0},
      {"192.168.0.%", "", 0, 1, 0},
      {"192.168.0._", "", 0, 1, 0},
      {"张三\\", "", 0, 1, 0},
  };
  for (const auto& seat : seats) {
    SCOPED_TRACE(seat.ip);
    TMemberData member;
    // A lookup that finds nobody still returns true; the miss shows as an empty card, tempCard 1
    // and group 0.
    ASSERT_TRUE(db->GetPubwinCard("PC", seat.ip, member));
    EXPECT_EQ(member.cardNumber, seat.card);
    EXPECT_EQ(member.score, seat.score);
    EXPECT_EQ(member.tempCard, seat.temp);
    EXPECT_EQ(member.productGroup, seat.group);
  }
  TMemberData member;
  // The same ip under another pc name still finds the member, and this lookup also reads the
  // member's password, name and id number.
  ASSERT_TRUE(db->GetPubwinCard("PC02", "192.168.0.2", member));
  EXPECT_EQ(member.password, "pw-cur");
  EXPECT_EQ(member.realName, "张三");
  EXPECT_EQ(member.certificateId, "110101199001011234");

  struct Card {
    std::string number;
    std::string found;
    std::int32_t group;
  };
  // "Q'1" is found under its exact text, while "%", "C_00" and the always-true fragment find
  // nothing.
  const Card cards[] = {{"C100", "C100", 1}, {"C999", "", 0},       {"Q'1", "Q'1", 1},    {test::kHostileName, "", 0},
                        {"%", "", 0},        {"C_00", "", 0},       {"' OR ''='", "", 0}, {"张三", "", 0}};
  for (const auto& card : cards) {
    SCOPED_TRACE(card.number);
    TMemberData found;
    ASSERT_TRUE(db->GetPubwinCardNumber(card.number, found));
    EXPECT_EQ(found.cardNumber, card.found);
    EXPECT_EQ(found.productGroup, card.group);
    // Card lookups report tempCard 0 for hits and misses alike.
    EXPECT_EQ(found.tempCard, 0);
  }
  TMemberData longer;
  ASSERT_TRUE(db->GetPubwinCardNumber("C300", longer));
  // A password longer than the column's read comes back as its first 50 characters.
  EXPECT_EQ(longer.password, test::kLongPassword.substr(0, 50));

  // The statements are logged with their placeholders: no value, no password.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("pw-"), std::string::npos) << line;
    EXPECT_EQ(line.find("192.168.0.2"), std::string::npos) << line;
  }
}

// Recharge lists, online members and online pc lists from the Pubwin2007 schema.
TEST_F(BillingDatabase, Pubwin2007ListsAndRecharges) {
  load(test::Pubwin2007Schema());
  auto db = open(1);
  auto build = builders(*db);
  std::string json;

  // Far in the past: only the newest recharge. Within the hour before it: all after the moment.
  ASSERT_TRUE(build.BuildRechargeJson(CafeMs("2026-12-01 00:00:00"), json));
  Json::Value value = parse(json);
  ASSERT_EQ(value.size(), 1u);
  EXPECT_EQ(value[0]["uniqueid"].asString(), "C100");
  EXPECT_EQ(value[0]["rechargeAmount"].asInt(), 1000);
  EXPECT_EQ(value[0]["bountyAmount"].asInt(), 100);
  EXPECT_EQ(value[0]["updatetm"].asString(), std::to_string(CafeMs("2026-12-10 10:40:00")));
  EXPECT_EQ(value[0]["ip"].asString(), "192.168.0.2");
  EXPECT_EQ(value[0]["certificateid"].asString(), "110101199001011234");
  // Recharge entries carry the ip but no pcname key.
  EXPECT_FALSE(value[0].isMember("pcname"));

  ASSERT_TRUE(build.BuildRechargeJson(CafeMs("2026-12-10 10:00:00"), json));
  value = parse(json);
  // The list runs oldest first: the 1000 recharge, the only one in the first list, comes last
  // here.
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value[0]["rechargeAmount"].asInt(), 2000);
  EXPECT_EQ(value[1]["rechargeAmount"].asInt(), 1000);

  ASSERT_TRUE(build.BuildRechargeJson(CafeMs("2026-12-10 10:40:00"), json));
  // A moment equal to the newest recharge's time excludes it, so only strictly later rows count;
  // an empty result is the text "[]".
  EXPECT_EQ(json, "[]");

  ASSERT_TRUE(build.BuildOnlineMembersJson(json));
  value = parse(json);
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value[0]["uniqueid"].asString(), "C100");
  // The first use in the history, whichever is current now.
  EXPECT_EQ(value[0]["begintm"].asString(), std::to_string(CafeMs("2026-12-01 09:00:00")));
  EXPECT_EQ(value[0]["ip"].asString(), "192.168.0.2");

  ASSERT_TRUE(build.BuildOnlinePcJson(0, json));
  // Mode 0 lists each current seat's pc name with an ip.
  EXPECT_EQ(json, R"([{"pcname":"PC02","ip":"127.0.0.1"},{"pcname":"PC03","ip":"127.0.0.1"}])");
  ASSERT_TRUE(build.BuildOnlinePcJson(1, json));
  // Mode 1 lists every current seat with its card, the card without a member row included.
  EXPECT_EQ(json, R"([{"pcname":"PC02","cardid":"C100"},{"pcname":"PC03","cardid":"T200"}])");
  ASSERT_TRUE(build.BuildOnlinePcJson(2, json));
  // Mode 2 keeps only seats whose card has a member row, so T200 drops out.
  EXPECT_EQ(json, R"([{"pcname":"PC02","cardid":"C100"}])");
}

TEST_F(BillingDatabase, Pubwin2007Statistics) {
  load(test::Pubwin2007Schema());
  auto db = open(1);
  auto build = builders(*db);
  const std::int64_t d0 = CafeMs("2026-12-10 00:00:00");
  std::string json;
  // The builder takes seconds, so the milliseconds are divided by 1000 and narrowed to 32 bits.
  ASSERT_TRUE(build.BuildStatisticsJson(static_cast<std::int32_t>(CafeMs("2026-12-10 12:00:00") / 1000), json));
  const Json::Value v = parse(json);
  // Statistics describe the day before the given moment: its midnight is the moment's midnight
  // less 86400 seconds, and the month and week ranges are the previous full month and week.
  EXPECT_EQ(v["date"]["nowdate"].asInt64(), d0 / 1000 - 86400);
  EXPECT_EQ(v["date"]["monthbegin"].asInt64(), CafeMs("2026-11-01 00:00:00") / 1000);
  EXPECT_EQ(v["date"]["monthend"].asInt64(), CafeMs("2026-12-01 00:00:00") / 1000);
  EXPECT_EQ(v["date"]["weekbegin"].asInt64(), CafeMs("2026-11-30 00:00:00") / 1000);  // 2026-12-10 is a Thursday
  EXPECT_EQ(v["date"]["weekend"].asInt64(), CafeMs("2026-12-07 00:00:00") / 1000);
  const Json::Value& play = v["netplaytime"];
  EXPECT_EQ(play["sumtime_vip"].asInt(), 120);
  EXPECT_EQ(play["sumtime_other"].asInt(), 0);
  // Play-time buckets hold 13 counts each, indexed by session length in hours.
  ASSERT_EQ(play["overnight_other"].size(), 13u);
  EXPECT_EQ(play["overnight_other"][4].asInt(), 1);  // exactly 5 hours ending at 07:30
  EXPECT_EQ(play["day_vip"][4].asInt(), 1);          // 4 h 30 min ending at 07:30
  EXPECT_EQ(play["day_vip"][1].asInt(), 1);          // 2 hours yesterday afternoon
  EXPECT_EQ(play["overnight_vip"][4].asInt(), 0);
  EXPECT_EQ(v["activeuser"]["month"][0].asInt(), 1);
  const Json::Value& rank = v["expenseindexbank"]["month_amount"];
  ASSERT_EQ(rank.size(), 1u);
  EXPECT_EQ(rank[0]["id"].asString(), "C100");
  EXPECT_EQ(rank[0]["level"].asString(), "金卡");
  EXPECT_EQ(rank[0]["score"].asInt(), 88);
  EXPECT_EQ(rank[0]["amount"].asInt(), 30);
  EXPECT_EQ(rank[0]["sumtime"].asInt(), 180);
  EXPECT_EQ(rank[0]["count"].asInt(), 1);
  EXPECT_EQ(v["nowexpenseindexbank"]["month_amount"].size(), 2u);  // C100 and C300 in December
  // Online-user lists hold 25 counts, one per hour index.
  ASSERT_EQ(v["onlineuser"]["vip"].size(), 25u);
  EXPECT_EQ(v["expensestatistics"]["amount_vip"].asInt(), 10);
  EXPECT_EQ(v["expensestatistics"]["sumtime_vip"].asInt(), 120);

  ASSERT_TRUE(build.BuildOnlineStatsJson(static_cast<std::int32_t>(d0 / 1000 + 3600), json));
  const Json::Value online = parse(json);
  // Online statistics use the given moment's own day, unlike the statistics above.
  EXPECT_EQ(online["date"]["nowdate"].asInt64(), d0 / 1000);
  ASSERT_EQ(online["onlineuser"]["vip"].size(), 25u);
  EXPECT_EQ(online["onlineuser"]["vip"][8].asInt(), 0);
  EXPECT_EQ(online["onlineuser"]["vip"][9].asInt(), 1);    // C100 in since 09:00
  EXPECT_EQ(online["onlineuser"]["other"][10].asInt(), 1);  // T200 in since 09:30
  EXPECT_EQ(online["onlineuser"]["other"][5].asInt(), 1);   // T200's night visit

  // A member ranked with a NULL score: no answer.
  ASSERT_TRUE(server->Exec({"UPDATE local.mem_localmemberbaseinfo SET Score = NULL WHERE UniqueID = 'C100'"}));
  EXPECT_FALSE(build.BuildStatisticsJson(static_cast<std::int32_t>(CafeMs("2026-12-10 12:00:00") / 1000), json));
}

// Pubwin2009 splits history into monthly tables, so reads span this month's and last month's.
TEST_F(BillingDatabase, Pubwin2009ReadsTheMonthlyTables) {
  load(test::Pubwin2009Schema());
  // Set before the builders are made, so their range covers the two monthly tables the schema
  // provides.
  clock.setLocalNow(QDateTime(QDate(2026, 12, 15), QTime(12, 0)));
  auto db = open(2);
  TMemberData member;
  ASSERT_TRUE(db->GetPubwinCard("PC02", "192.168.0.2", member));
  EXPECT_EQ(member.cardNumber, "C100");
  EXPECT_EQ(member.password, "pw-C100");  // the member row wins over the account
  EXPECT_EQ(member.realName, "张三");
  ASSERT_TRUE(db->GetPubwinCard("PC03", "192.168.0.3", member));
  // A temporary card's password and name come from the account, as no member row exists.
  EXPECT_EQ(member.password, "tmp");
  EXPECT_EQ(member.realName, "临时");
  EXPECT_EQ(member.tempCard, 1);

  auto build = builders(*db);
  std::string json;
  ASSERT_TRUE(build.BuildRechargeJson(CafeMs("2026-11-30 23:30:00"), json));
  const Json::Value value = parse(json);
  ASSERT_EQ(value.size(), 2u);  // one from each month's table
  EXPECT_EQ(value[0]["rechargeAmount"].asInt(), 3000);
  EXPECT_EQ(value[0]["bountyAmount"].asInt(), 300);
  EXPECT_EQ(value[1]["rechargeAmount"].asInt(), 4000);

  const auto day = static_cast<std::int32_t>(CafeMs("2026-12-10 12:00:00") / 1000);
  ASSERT_TRUE(build.BuildStatisticsJson(day, json));
  EXPECT_EQ(parse(json)["expenseindexbank"]["month_amount"][0]["amount"].asInt(), 30);
  EXPECT_EQ(parse(json)["expensestatistics"]["amount_vip"].asInt(), 10);

  // Without last month's table the current one is read alone; without both, zeros.
  ASSERT_TRUE(server->Exec({"DROP TABLE local.hst_dealrecord202611"}));
  ASSERT_TRUE(build.BuildStatisticsJson(day, json));
  EXPECT_EQ(parse(json)["expenseindexbank"]["month_amount"].size(), 0u);
  EXPECT_EQ(parse(json)["expensestatistics"]["amount_vip"].asInt(), 10);
  ASSERT_TRUE(server->Exec({"DROP TABLE local.hst_dealrecord202612"}));
  ASSERT_TRUE(build.BuildStatisticsJson(day, json));
  const Json::Value zeros = parse(json);
  // With both tables gone the answer keeps its full shape: 13 and 25 entries and empty rankings,
  // all zero.
  EXPECT_EQ(zeros["netplaytime"]["day_vip"].size(), 13u);
  EXPECT_EQ(zeros["onlineuser"]["other"].size(), 25u);
  EXPECT_EQ(zeros["expensestatistics"]["amount_vip"].asInt(), 0);
  EXPECT_EQ(zeros["nowexpenseindexbank"]["month_sumtime"].size(), 0u);
}

// Product 8 is reached on the port given apart from the address and is looked up by pc name alone.
TEST_F(BillingDatabase, DuduniuOnItsOwnPortWithGbkTables) {
  load(test::DuduniuSchema());
  auto db = open(8);
  TMemberData member;
  ASSERT_TRUE(db->GetPubwinCard("PC08", "", member));
  EXPECT_EQ(member.cardNumber, "M800");
  EXPECT_EQ(member.realName, "李四");
  EXPECT_EQ(member.tempCard, 0);
  EXPECT_EQ(member.productGroup, 2);
  ASSERT_TRUE(db->GetPubwinCard("PC09", "", member));
  EXPECT_EQ(member.tempCard, 1);
  // A hostile pc name finds nothing, which shows as group 0.
  ASSERT_TRUE(db->GetPubwinCard(test::kHostileName, "", member));
  EXPECT_EQ(member.productGroup, 0);
  EXPECT_FALSE(db->GetPubwinCardNumber("M800", member));  // no card lookup for this product

  auto build = builders(*db);
  std::string json;
  ASSERT_TRUE(build.BuildRechargeJson(CafeMs("2026-12-10 09:30:00"), json));
  const Json::Value value = parse(json);
  ASSERT_EQ(value.size(), 1u);
  EXPECT_EQ(value[0]["rechargeAmount"].asInt(), 5000);
  EXPECT_EQ(value[0]["bountyAmount"].asInt(), 1000);
  EXPECT_EQ(value[0]["updatetm"].asString(), std::to_string(CafeMs("2026-12-10 10:00:00")));
  EXPECT_EQ(value[0]["ip"].asString(), "192.168.0.8");
  ASSERT_TRUE(build.BuildOnlinePcJson(2, json));
  EXPECT_EQ(json, R"([{"pcname":"PC08","cardid":"M800"}])");
  // This product gives no online-members or statistics answers, so both builders return false.
  EXPECT_FALSE(build.BuildOnlineMembersJson(json));
  EXPECT_FALSE(build.BuildStatisticsJson(0, json));
}

// A statement that fails on its input or on a missing table is that request's failure: the
// connection stays, so the workers do not take the database for lost.
TEST_F(BillingDatabase, AStatementThatFailsOnItsOwnKeepsTheConnection) {
  load(test::DuduniuSchema());
  auto db = open(8);
  TMemberData member;
  // Each name fails the lookup, and the log's last line must begin with the failure prefix and the
  // statement, without the connection being marked lost.
  for (const std::string name : {"PC\xEF\xBF\xBD", "PC\xF0\x9F\x98\x80"}) {  // not GBK
    lines.clear();
    EXPECT_FALSE(db->GetPubwinCard(name, "", member));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("数据库操作失败：select a.memberId", 0), 0u) << lines.back();
    EXPECT_TRUE(db->IsConnected());
    // The next ordinary lookup on the same object must still succeed.
    ASSERT_TRUE(db->GetPubwinCard("PC08", "", member));
    EXPECT_EQ(member.cardNumber, "M800");
  }

  load(test::Pubwin2007Schema());
  // Reassigning destroys the product 8 object before the Pubwin2007 one is used.
  db = open(1);
  ASSERT_TRUE(server->Exec({"DROP TABLE local.cur_user"}));
  // A missing table fails this lookup only; the connection and the check query stay good.
  EXPECT_FALSE(db->GetPubwinCard("PC02", "192.168.0.2", member));
  EXPECT_TRUE(db->IsConnected());
  EXPECT_TRUE(db->CheckDb());
}

// The server closes a connection after its idle time: the next statement reconnects and runs
// again instead of failing.
TEST_F(BillingDatabase, AConnectionClosedByTheServerIsReopenedAndTheStatementRunAgain) {
  load(test::Pubwin2007Schema());
  // The timeout is global, so Restore puts the server's value back on every exit path, ASSERT
  // returns included, before other tests share the server.
  ASSERT_TRUE(server->Exec({"SET GLOBAL wait_timeout=2"}));
  struct Restore {
    MariaDbServer* server;
    ~Restore() { server->Exec({"SET GLOBAL wait_timeout=28800"}); }
  } restore{server};
  auto db = open(1);
  // Two rounds show that reconnecting works again after a connection it reopened is itself
  // dropped.
  for (int round = 0; round < 2; ++round) {
    dropIdleConnections();
    // The object learns of the drop only on its next statement, so it still reports connected
    // here.
    EXPECT_TRUE(db->IsConnected());  // as far as it knows
    TMemberData member;
    ASSERT_TRUE(db->GetPubwinCard("PC02", "192.168.0.2", member)) << "round " << round << ": " << joined(lines);
    EXPECT_EQ(member.cardNumber, "C100");
    EXPECT_TRUE(db->IsConnected());
  }
  // The run again must be visible in the log, so a pass cannot come from a connection that never
  // dropped.
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("reconnecting to run the statement again") != std::string::npos; }),
            lines.end());
  // The check thread's test query: the same.
  dropIdleConnections();
  lines.clear();
  EXPECT_TRUE(db->CheckDb());
  // The check query must also reconnect quietly, logging no database failure.
  for (const auto& line : lines) EXPECT_EQ(line.find("数据库操作失败"), std::string::npos) << line;
}

}  // namespace
}  // namespace quorvan::billing
