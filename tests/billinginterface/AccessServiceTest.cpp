// The QuorvanDBInterface program on the Access products, as the core service sees it: its seat and
// card lookups, recharges and statistics answered from a real Access file read through MDBTools.

#include "AccessFixtures.h"
#include "BillingSchemas.h"
#include "CoreClient.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPubwinMemberRec.h"
#include "platform/Json.h"
#include "support/ChildProgram.h"
#include "support/FakeSeat.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvan::billing {
namespace {

using test::CoreClient;
using test::ListQuery;
using test::MemberQuery;
using test::MemberReply;
using test::Pieces;

// The program on one product's Access file, up once its first status datagram came.
class AccessService {
 public:
  // The file is written and checked before the daemon starts. A failed check is recorded but does
  // not stop start-up.
  AccessService(int product, const std::vector<test::JetTable>& tables) {
    const auto file = dir.path() / "data.mdb";
    EXPECT_EQ(test::WriteAndCheckJetFile(file, tables), "");
    // If the status listener cannot start, up stays false and the test's ASSERT reports it.
    if (!control.Start()) return;
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The first attempt uses the port chosen at construction. Later attempts pick a fresh port,
      // because a free port may have been taken meanwhile.
      if (attempt > 0) port = test::freePort();
      test::writeIni(dir / "BillingDb.Ini", {{"Settings", "ServerPort", std::to_string(port)},
                                             {"Settings", "ControlUdpPort", std::to_string(controlPort)},
                                             {"Settings", "DbType", "3"},
                                             {"Settings", "DbFactory", std::to_string(product)},
                                             {"Settings", "DbFileName", file.string()}});
      if (!daemon.start({"--home", dir.str()})) continue;
      // The daemon counts as up only when a status datagram has arrived while it is still running.
      // An early exit also ends the wait, and the attempt is then retried.
      if (test::waitFor([&] { return control.DatagramCount() > 0 || !daemon.isRunning(); }) && daemon.isRunning()) {
        up = true;
        return;
      }
      // The failed daemon is stopped before the INI file is rewritten for the next attempt.
      daemon.terminate();
    }
  }
  ~AccessService() {
    if (daemon.isRunning()) {
      EXPECT_TRUE(daemon.terminate());
      // A daemon still running at teardown must stop with exit code 0. Its output is shown
      // otherwise.
      EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
    }
  }
  bool logHas(const std::string& text) const {
    return test::waitFor([&] { return test::logContains(dir.path(), text); });
  }

  test::TempDir dir;
  std::uint16_t port = test::freePort();
  // Members are built in declaration order, so controlPort is set before control is built from it.
  std::uint16_t controlPort = test::freePort();
  test::FakeSeat control{"127.0.0.1", controlPort};
  test::ChildProgram daemon{"QuorvanDBInterface"};
  bool up = false;
};

TEST(BillingAccessService, HengxinOnAccessAnswersTheCore) {
  AccessService service(5, test::HengxinAccessTables());
  ASSERT_TRUE(service.up) << service.daemon.output();
  CoreClient core;
  ASSERT_TRUE(core.Connect(service.port));
  // Three queries go in one write. Each reply is matched by its tag, S1 to S3, not by its arrival
  // order.
  ASSERT_TRUE(core.Send(MemberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "S1", "A01", "192.168.0.11") +
                        MemberQuery(common::MSG_BIL_CARD_QUERY, "S2", "C1002", "192.168.0.11") +
                        MemberQuery(common::MSG_BIL_PROTECT_QUERY, "S3", "A02", "192.168.0.12")));
  common::TPubwinMemberRec reply;
  ASSERT_TRUE(MemberReply(core, common::MSG_BIL_SEAT_MEMBER_REPLY, "S1", reply)) << service.daemon.output();
  EXPECT_EQ(reply.cardNumber, "C1001");
  EXPECT_EQ(reply.memberName, "张三");
  EXPECT_EQ(reply.score, 120);
  EXPECT_EQ(reply.tempCard, 0);
  EXPECT_EQ(reply.kind, 1);
  ASSERT_TRUE(MemberReply(core, common::MSG_BIL_CARD_REPLY, "S2", reply));
  EXPECT_EQ(reply.cardNumber, "C1002");
  EXPECT_EQ(reply.score, 80);
  EXPECT_EQ(reply.kind, 1);
  ASSERT_TRUE(MemberReply(core, common::MSG_BIL_PROTECT_REPLY, "S3", reply));
  EXPECT_EQ(reply.cardNumber, "T2001");
  EXPECT_EQ(reply.tempCard, 1);

  // Recharges since 09:45 (the newest within the hour: every one), then the day's statistics.
  const std::int64_t since = test::CafeMs("2026-12-10 09:45:00");
  // The 64-bit millisecond start is split into high and low 32-bit halves for the two int32 fields
  // of the list query.
  ASSERT_TRUE(core.Send(ListQuery(common::MSG_BIL_RECHARGE_QUERY, "L1", static_cast<std::int32_t>(since >> 32),
                                  static_cast<std::int32_t>(static_cast<std::uint32_t>(since))) +
                        ListQuery(common::MSG_BIL_STATS_QUERY, "L2",
                                  static_cast<std::int32_t>(test::CafeMs("2026-12-10 12:00:00") / 1000))));
  Json::Value value;
  ASSERT_TRUE(platform::JsonRead(Pieces(core, common::MSG_BIL_RECHARGE_CHUNK, "L1"), value));
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value[0]["uniqueid"].asString(), "C1001");
  // Amounts come in hundredths: 50.00 becomes 5000.
  EXPECT_EQ(value[0]["rechargeAmount"].asInt(), 5000);
  EXPECT_EQ(value[0]["bountyAmount"].asInt(), 500);
  EXPECT_EQ(value[0]["ip"].asString(), "192.168.0.11");
  EXPECT_EQ(value[0]["updatetm"].asString(), std::to_string(test::CafeMs("2026-12-10 10:00:00")));
  EXPECT_EQ(value[1]["rechargeAmount"].asInt(), 3050);
  const std::string stats = Pieces(core, common::MSG_BIL_STATS_CHUNK, "L2");
  ASSERT_TRUE(platform::JsonRead(stats, value)) << stats;
  EXPECT_EQ(value["expensestatistics"]["amount_vip"].asInt(), 7);
  EXPECT_EQ(value["expensestatistics"]["sumtime_vip"].asInt(), 210);
  EXPECT_EQ(value["netplaytime"]["overnight_vip"][4].asInt(), 1);
  EXPECT_EQ(value["activeuser"]["month"][0].asInt(), 2);
  EXPECT_EQ(value["expenseindexbank"]["month_amount"][0]["id"].asString(), "C1001");
  EXPECT_EQ(value["expenseindexbank"]["month_sumtime"][0]["id"].asString(), "C1002");
  // The daemon must not log its database-failure line for any of these statements.
  EXPECT_FALSE(test::logContains(service.dir.path(), "数据库操作失败"));
}

TEST(BillingAccessService, AikebaAnswersWithoutItsWorkgroupFile) {
  // Product 7 reads usinguser and PersonnelInfo.
  AccessService service(7, test::AikebaAccessTables());
  ASSERT_TRUE(service.up) << service.daemon.output();
  EXPECT_TRUE(service.logHas("the workgroup file System.mdw is not used"));
  CoreClient core;
  ASSERT_TRUE(core.Connect(service.port));
  ASSERT_TRUE(core.Send(MemberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "S1", "PC-01", "192.168.0.21")));
  common::TPubwinMemberRec reply;
  ASSERT_TRUE(MemberReply(core, common::MSG_BIL_SEAT_MEMBER_REPLY, "S1", reply)) << service.daemon.output();
  // The fixture's "K1001   " comes back without its trailing spaces.
  EXPECT_EQ(reply.cardNumber, "K1001");
  EXPECT_EQ(reply.memberName, "赵六");
  EXPECT_EQ(reply.tempCard, 0);
  EXPECT_EQ(reply.kind, 2);

  const std::int64_t since = test::CafeMs("2026-12-10 11:30:00");
  // Since 11:30, only the 12:05 recharge row qualifies, which is where the 2500 and 200 below come
  // from.
  ASSERT_TRUE(core.Send(ListQuery(common::MSG_BIL_RECHARGE_QUERY, "L1", static_cast<std::int32_t>(since >> 32),
                                  static_cast<std::int32_t>(static_cast<std::uint32_t>(since))) +
                        ListQuery(common::MSG_BIL_ONLINE_PCS_QUERY, "L2")));
  Json::Value value;
  ASSERT_TRUE(platform::JsonRead(Pieces(core, common::MSG_BIL_RECHARGE_CHUNK, "L1"), value));
  ASSERT_EQ(value.size(), 1u);
  EXPECT_EQ(value[0]["uniqueid"].asString(), "K1001");
  EXPECT_EQ(value[0]["rechargeAmount"].asInt(), 2500);
  EXPECT_EQ(value[0]["bountyAmount"].asInt(), 200);
  EXPECT_EQ(value[0]["pcname"].asString(), "PC-01");
  EXPECT_EQ(value[0]["checkpcname"].asInt(), 1);
  // PC-01 and PC-02 are listed. PC-09 and the row with a null computername are not.
  EXPECT_EQ(Pieces(core, common::MSG_BIL_ONLINE_PCS_CHUNK, "L2"),
            R"([{"pcname":"PC-01","ip":"127.0.0.1"},{"pcname":"PC-02","ip":"127.0.0.1"}])");
}

}  // namespace
}  // namespace quorvan::billing
