// The billing interface with the real core: the QuorvanDBInterface daemon reads MariaDB and
// answers the core, which hands the member to the seat. The core runs as its own daemon, and in
// this process where the cafe log-in that a member answer needs must be set and the link's two
// state values be read.

#include "BillingSchemas.h"
#include "MariaDbServer.h"

#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "coreservice/TFrm_VexoServer.h"
#include "coreservice/billing/TBillingLink.h"
#include "coreservice/config/TConfigCSList.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeSeat.h"
#include "support/FreePort.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <future>

namespace quorvan::billing {
namespace {

using common::TPacketBuilder;
using test::waitFor;

class BillingWithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    server = test::MariaDbServer::Shared();
    if (!server) GTEST_SKIP() << "no MariaDB server here";
    std::string error;
    auto schema = test::Pubwin2007Schema();
    // The seat at 127.0.0.2 is in use by member C100.
    schema.push_back("INSERT INTO cur_usehistory VALUES ('C100',1,'127.0.0.2',0,'PC02')");
    ASSERT_TRUE(server->Exec(schema, &error)) << error;
    startBilling();
  }
  void TearDown() override {
    if (billing.isRunning()) {
      EXPECT_TRUE(billing.terminate());
      EXPECT_EQ(billing.exitCode(), 0) << billing.output();
    }
  }
  // A port free a moment ago may be taken by a parallel test meanwhile: then another one.
  void startBilling() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0 || ports.billing == 0) ports.billing = test::freePort();
      test::writeIni(billingDir / "BillingDb.Ini",
                     {{"Settings", "ServerPort", std::to_string(ports.billing)},
                      {"Settings", "ControlUdpPort", std::to_string(test::freePort())},
                      {"Settings", "DbType", "2"},
                      {"Settings", "DbFactory", "1"},
                      {"Settings", "DbIp", "127.0.0.1:" + std::to_string(server->port())},
                      {"Settings", "UserName", "root"}});
      ASSERT_TRUE(billing.start({"--home", billingDir.str()}));
      if (waitFor([&] { return test::logContains(billingDir.path(), "监听启动成功") || !billing.isRunning(); }) &&
          billing.isRunning())
        return;
    }
    FAIL() << billing.output();
  }
  bool billingLogHas(const std::string& text) {
    return waitFor([&] { return test::logContains(billingDir.path(), text); });
  }

  test::MariaDbServer* server = nullptr;
  test::TempDir billingDir;
  test::TempDir coreDir;
  test::CoreServicePorts ports;
  test::ChildProgram billing{"QuorvanDBInterface"};
};

TEST_F(BillingWithCore, TheCoreDaemonAsksAndTheSeatGetsTheAnswer) {
  ports.writeIni(coreDir.path());
  test::ChildProgram core{"QuorvanServer"};
  ASSERT_TRUE(core.start({"--home", coreDir.str()}));
  ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << core.output();
  ASSERT_TRUE(billingLogHas("客户端连接：127.0.0.1")) << core.output();

  test::FakeSeat seat("127.0.0.2", static_cast<std::uint16_t>(ports.clientUdp));
  ASSERT_TRUE(seat.Start());
  // A card asked for by a registered seat: the core asks, the interface reads MariaDB, the seat
  // hears back (without the cafe's log-in the core answers -1).
  ASSERT_TRUE(seat.SendHandshake(static_cast<std::uint16_t>(ports.serverUdp), "PC02", common::kHandshakeFirst));
  ASSERT_TRUE(seat.WaitForDatagramCount(1));
  EXPECT_EQ(test::rawRequest(ports.http, "/Client/RunStart/C100/2", "GET", "127.0.0.2").body, "1");
  test::TSeatPacket answer;
  EXPECT_TRUE(seat.WaitForPacket(common::MSG_CLT_BIND_CARD_REPLY, answer));
  EXPECT_TRUE(billingLogHas("数据库操作完成：select l.UniqueID"));
  EXPECT_TRUE(billingLogHas("发送信息成功：127.0.0.1"));

  EXPECT_TRUE(core.terminate());
  EXPECT_TRUE(billingLogHas("客户端断开连接：127.0.0.1"));
}

TEST_F(BillingWithCore, MemberAtASeatReachesTheSeatAndTheLinkStateFollows) {
  ports.writeIni(coreDir.path());
  core::TFrm_VexoServer::Options options;
  options.programFolder = coreDir.path();
  options.linkSettings.reconnectPeriodMs = 100;
  auto window = std::make_unique<core::TFrm_VexoServer>(options);
  ASSERT_TRUE(window->Create());
  const core::TBillingLink& link = *window->billing();
  // Started (1), then the database reachable (4).
  ASSERT_TRUE(waitFor([&] { return link.LinkState() == 1 && link.DatabaseFlag() == 1; })) << billing.output();

  core::TNetBarInfo netbar;
  netbar.netbar_id = 7;
  netbar.username = "cafe01";
  window->config()->SetNetBarInfo(netbar);
  test::FakeSeat seat("127.0.0.2", static_cast<std::uint16_t>(ports.clientUdp));
  ASSERT_TRUE(seat.Start());
  auto reply = std::async(std::launch::async, [&] {
    return test::rawRequest(ports.http, "/Client/RunStart/PC02/1", "GET", "127.0.0.2").body;
  });
  waitFor([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_EQ(reply.get(), "1");
  test::TSeatPacket login;
  ASSERT_TRUE(seat.WaitForPacket(common::MSG_CLT_AUTO_LOGIN, login));
  common::TAutoLoginRec rec;
  ASSERT_TRUE(TPacketBuilder::ReadRec(login.packet, rec));
  EXPECT_EQ(rec.cardNumber, "C100");
  EXPECT_EQ(rec.hkid, "110101199001011234");
  EXPECT_EQ(rec.tempCard, 0);
  const std::string envelope =
      QByteArray::fromPercentEncoding(QByteArray::fromStdString(rec.loginText)).toStdString();
  const std::string pairs = common::DecodeParams(envelope);
  EXPECT_NE(pairs.find("cardnumber=C100"), std::string::npos);
  EXPECT_NE(pairs.find("pwd=pw-cur"), std::string::npos);
  EXPECT_FALSE(test::logContains(billingDir.path(), "pw-cur"));

  // The interface goes away: the core's link state drops to 3; it comes back: 1 again.
  ASSERT_TRUE(billing.terminate());
  EXPECT_TRUE(waitFor([&] { return link.LinkState() == 3; }));
  startBilling();
  EXPECT_TRUE(waitFor([&] { return link.LinkState() == 1 && link.DatabaseFlag() == 1; }));
  window->Destroy();
}

}  // namespace
}  // namespace quorvan::billing
