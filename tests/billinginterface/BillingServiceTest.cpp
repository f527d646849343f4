// The QuorvanDBInterface daemon as the core service sees it, reading a real MariaDB server: link
// states, status datagrams, discovery, requests and answers on the wire, bad input, two cores, and
// the stop while statements wait (locked MariaDB tables, a SQL Server stand-in that holds them).

#include "BillingSchemas.h"
#include "CoreClient.h"
#include "MariaDbServer.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "common/protocol/TPubwinMemberRec.h"
#include "common/protocol/TPubwinQueryRec.h"
#include "platform/Json.h"
#include "support/ChildProgram.h"
#include "support/FakeSeat.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/RawSocket.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <QElapsedTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

namespace quorvan::billing {
namespace {

using common::TPacketBuilder;
using test::CoreClient;
using test::waitFor;

std::string memberQuery(std::uint32_t code, const std::string& tag, const std::string& name, const std::string& ip) {
  common::TPubwinQueryRec rec;
  rec.tag = tag;
  rec.name = name;
  rec.seatAddress = ip;
  return TPacketBuilder::MakeRec(code, rec);
}

std::string listQuery(std::uint32_t code, const std::string& tag, std::int32_t a = 0, std::int32_t b = 0) {
  common::TPubwinListQueryRec rec;
  rec.tag = tag;
  rec.first = a;
  rec.second = b;
  return TPacketBuilder::MakeRec(code, rec);
}

// The member reply with a tag, once it came.
bool memberReply(const CoreClient& core, std::uint32_t code, const std::string& tag, common::TPubwinMemberRec& out,
                 int timeoutMs = 20000) {
  return core.WaitFor([&](const CoreClient::Answer& a) {
    common::TPubwinMemberRec rec;
    if (a.code != code || !TPacketBuilder::ReadRec(a.packet, rec) || rec.tag != tag) return false;
    out = rec;
    return true;
  }, timeoutMs);
}

std::string pieces(const CoreClient& core, std::uint32_t code, const std::string& tag) {
  std::string json;
  waitFor([&] { return !(json = test::JoinedPieces(core.Answers(), code, tag)).empty(); });
  return json;
}

class BillingService : public ::testing::Test {
 protected:
  void SetUp() override {
    server = test::MariaDbServer::Shared();
    if (!server) GTEST_SKIP() << "no MariaDB server here";
    std::string error;
    ASSERT_TRUE(server->Exec(test::Pubwin2007Schema(), &error)) << error;
    ASSERT_TRUE(control.Start());
    // A port free a moment ago may be taken by a parallel test meanwhile: then another one.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) port = test::freePort();
      test::writeIni(dir / "BillingDb.Ini", {{"Settings", "ServerPort", std::to_string(port)},
                                             {"Settings", "ControlUdpPort", std::to_string(controlPort)},
                                             {"Settings", "DbType", "2"},
                                             {"Settings", "DbFactory", "1"},
                                             {"Settings", "DbIp", "127.0.0.1:" + std::to_string(server->port())},
                                             {"Settings", "UserName", "root"}});
      ASSERT_TRUE(daemon.start({"--home", dir.str()}));
      // Up once its first status datagram came: the listener opens before the timers start. (A
      // probe connection would count as a core that came and went.)
      if (waitFor([&] { return control.DatagramCount() > 0 || !daemon.isRunning(); }) && daemon.isRunning()) return;
    }
    FAIL() << daemon.output();
  }

  void TearDown() override {
    if (daemon.isRunning()) {
      EXPECT_TRUE(daemon.terminate());
      EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
    }
  }

  // The newest status datagram, parsed; waits until one matches.
  bool statusMatches(const std::function<bool(const Json::Value&)>& match) {
    return waitFor([&] {
      const auto all = control.Datagrams();
      Json::Value value;
      return !all.empty() && platform::JsonRead(all.back(), value) && match(value);
    });
  }

  bool logHas(const std::string& text) {
    return waitFor([&] { return test::logContains(dir.path(), text); });
  }

  test::MariaDbServer* server = nullptr;
  test::TempDir dir;
  std::uint16_t port = test::freePort();
  std::uint16_t controlPort = test::freePort();
  test::FakeSeat control{"127.0.0.1", controlPort};
  test::ChildProgram daemon{"QuorvanDBInterface"};
};

TEST_F(BillingService, LinkStatesStatusDatagramsAndDiscovery) {
  // Before any core: isserverlink 0.
  ASSERT_TRUE(statusMatches([](const Json::Value& v) {
    return v["status"].asInt() == 1 && v["isserverlink"].asInt() == 0;
  })) << daemon.output();

  CoreClient core;
  ASSERT_TRUE(core.Connect(port));
  ASSERT_TRUE(core.WaitFor([](const CoreClient::Answer& a) { return a.code == common::MSG_BIL_LINK_STATE; }));
  EXPECT_EQ(core.Answers().at(0).param, common::kBillingLinkStarted);
  EXPECT_EQ(core.Answers().at(0).packet.size(), 8u);
  ASSERT_TRUE(core.WaitFor([](const CoreClient::Answer& a) {
    return a.code == common::MSG_BIL_LINK_STATE && a.param == common::kBillingDatabaseUp;
  }, 15000));
  ASSERT_TRUE(statusMatches([](const Json::Value& v) {
    return v["isserverlink"].asInt() == 1 && v.isMember("isdblink") && v["isdblink"].asInt() == 1;
  }));

  // The discovery probe on the same port number over UDP.
  test::FakeSeat prober("127.0.0.1", test::freePort());
  ASSERT_TRUE(prober.Start());
  ASSERT_TRUE(prober.SendDiscover(port, prober.port()));
  EXPECT_TRUE(prober.WaitForDatagram(std::string(common::kDiscoverAnswer)));

  core.Close();
  EXPECT_TRUE(statusMatches([](const Json::Value& v) { return v["isserverlink"].asInt() == 3; }));
  EXPECT_TRUE(logHas("客户端断开连接：127.0.0.1"));
}

// A port probe (connect, then close with the link-state packet unread, as the run script's probe
// does) ends in a reset. Each probe is seen closed, and a core that connects next gets its link
// state at once and the database state after it.
TEST_F(BillingService, PortProbesAreSeenClosedAndTheNextCoreGetsItsLinkStates) {
  constexpr std::size_t kProbes = 3;
  const auto closeLines = [&] {
    std::size_t n = 0;
    for (const auto& line : test::readLogLines(dir.path()))
      if (line.find("客户端断开连接：127.0.0.1") != std::string::npos) ++n;
    return n;
  };
  for (std::size_t i = 1; i <= kProbes; ++i) {
    test::RawSocket probe = test::RawSocket::ConnectTcp(port);
    ASSERT_TRUE(probe.valid());
    ASSERT_TRUE(waitFor([&] {
      pollfd p{probe.fd(), POLLIN, 0};
      return ::poll(&p, 1, 0) > 0;
    }));
    probe.reset();
    ASSERT_TRUE(waitFor([&] { return closeLines() == i; })) << "probe " << i << " never seen closed";
  }

  CoreClient core;
  ASSERT_TRUE(core.Connect(port));
  ASSERT_TRUE(core.WaitFor([](const CoreClient::Answer& a) { return a.code == common::MSG_BIL_LINK_STATE; }));
  EXPECT_EQ(core.Answers().at(0).param, common::kBillingLinkStarted);
  EXPECT_TRUE(core.WaitFor([](const CoreClient::Answer& a) {
    return a.code == common::MSG_BIL_LINK_STATE && a.param == common::kBillingDatabaseUp;
  }, 15000));
  EXPECT_TRUE(statusMatches([](const Json::Value& v) { return v["isserverlink"].asInt() == 1; }));
}

TEST_F(BillingService, RequestsAreAnsweredToTheCoreThatAsked) {
  CoreClient core, other;
  ASSERT_TRUE(core.Connect(port));
  ASSERT_TRUE(other.Connect(port));
  // The database check ran at start, long before the first status datagram.
  ASSERT_TRUE(statusMatches([](const Json::Value& v) { return v.isMember("isdblink"); })) << daemon.output();

  // A heartbeat and a member query in one write: one answer.
  ASSERT_TRUE(core.Send(TPacketBuilder::HeaderOnly(common::MSG_BIL_HEARTBEAT) +
                        memberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "VPC1", "PC02", "192.168.0.2")));
  ASSERT_TRUE(other.Send(memberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "OTHER1", "PC03", "192.168.0.3")));
  common::TPubwinMemberRec reply;
  ASSERT_TRUE(memberReply(core, common::MSG_BIL_SEAT_MEMBER_REPLY, "VPC1", reply));
  EXPECT_EQ(reply.queryName, "PC02");
  EXPECT_EQ(reply.seatAddress, "192.168.0.2");
  EXPECT_EQ(reply.cardNumber, "C100");
  EXPECT_EQ(reply.password, "pw-cur");
  EXPECT_EQ(reply.memberName, "张三");
  EXPECT_EQ(reply.score, 88);
  EXPECT_EQ(reply.tempCard, 0);
  EXPECT_EQ(reply.kind, 1);
  ASSERT_TRUE(memberReply(other, common::MSG_BIL_SEAT_MEMBER_REPLY, "OTHER1", reply));
  EXPECT_EQ(reply.cardNumber, "T200");
  EXPECT_EQ(reply.tempCard, 1);

  // Nobody at a seat; an unknown card; a hostile card number; the protection check.
  ASSERT_TRUE(core.Send(memberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "VPC2", "PC50", "192.168.0.50") +
                        memberQuery(common::MSG_BIL_CARD_QUERY, "VPC3", "C999", "192.168.0.2") +
                        memberQuery(common::MSG_BIL_CARD_QUERY, "VPC4", test::kHostileName, "192.168.0.2") +
                        memberQuery(common::MSG_BIL_PROTECT_QUERY, "VPC5", "PC02", "192.168.0.2")));
  ASSERT_TRUE(memberReply(core, common::MSG_BIL_SEAT_MEMBER_REPLY, "VPC2", reply));
  EXPECT_EQ(reply.kind, 0);
  EXPECT_EQ(reply.tempCard, 1);
  EXPECT_EQ(reply.cardNumber, "");
  ASSERT_TRUE(memberReply(core, common::MSG_BIL_CARD_REPLY, "VPC3", reply));
  EXPECT_EQ(reply.kind, 0);
  EXPECT_EQ(reply.tempCard, 0);
  EXPECT_EQ(reply.queryName, "");
  ASSERT_TRUE(memberReply(core, common::MSG_BIL_CARD_REPLY, "VPC4", reply));
  EXPECT_EQ(reply.kind, 0);
  ASSERT_TRUE(memberReply(core, common::MSG_BIL_PROTECT_REPLY, "VPC5", reply));
  EXPECT_EQ(reply.kind, 1);

  // Lists: online seats, recharges since a moment given as two words, statistics.
  const std::int64_t since = test::CafeMs("2026-12-10 10:00:00");
  ASSERT_TRUE(core.Send(listQuery(common::MSG_BIL_ONLINE_PCS_QUERY, "L1") +
                        listQuery(common::MSG_BIL_RECHARGE_QUERY, "L2", static_cast<std::int32_t>(since >> 32),
                                  static_cast<std::int32_t>(static_cast<std::uint32_t>(since))) +
                        listQuery(common::MSG_BIL_ONLINE_MEMBERS_QUERY, "L3") +
                        listQuery(common::MSG_BIL_STATS_QUERY, "L4",
                                  static_cast<std::int32_t>(test::CafeMs("2026-12-10 12:00:00") / 1000))));
  EXPECT_EQ(pieces(core, common::MSG_BIL_ONLINE_PCS_CHUNK, "L1"),
            R"([{"pcname":"PC02","ip":"127.0.0.1"},{"pcname":"PC03","ip":"127.0.0.1"}])");
  Json::Value value;
  ASSERT_TRUE(platform::JsonRead(pieces(core, common::MSG_BIL_RECHARGE_CHUNK, "L2"), value));
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value[1]["rechargeAmount"].asInt(), 1000);
  ASSERT_TRUE(platform::JsonRead(pieces(core, common::MSG_BIL_ONLINE_MEMBERS_CHUNK, "L3"), value));
  EXPECT_EQ(value.size(), 2u);
  const std::string stats = pieces(core, common::MSG_BIL_STATS_CHUNK, "L4");
  ASSERT_TRUE(platform::JsonRead(stats, value)) << stats;
  EXPECT_EQ(value["expensestatistics"]["amount_vip"].asInt(), 10);
  EXPECT_GT(stats.size(), 255u);  // several pieces
  ASSERT_TRUE(core.Send(listQuery(common::MSG_BIL_ONLINE_STATS_QUERY, "L5",
                                  static_cast<std::int32_t>(test::CafeMs("2026-12-10 00:00:00") / 1000))));
  ASSERT_TRUE(platform::JsonRead(pieces(core, common::MSG_BIL_ONLINE_STATS_CHUNK, "L5"), value));
  EXPECT_EQ(value["onlineuser"]["vip"].size(), 25u);
  EXPECT_EQ(value["onlineuser"]["vip"][9].asInt(), 1);

  // Every answer went to the connection that asked.
  for (const auto& a : other.Answers()) {
    if (a.code == common::MSG_BIL_LINK_STATE) continue;
    common::TPubwinMemberRec rec;
    ASSERT_TRUE(TPacketBuilder::ReadRec(a.packet, rec));
    EXPECT_EQ(rec.tag, "OTHER1");
  }
  EXPECT_EQ(core.Unframed(), 0u);
  EXPECT_EQ(other.Unframed(), 0u);
  EXPECT_FALSE(test::logContains(dir.path(), "pw-cur"));
}

TEST_F(BillingService, BadInputIsLoggedAndDropped) {
  CoreClient core;
  ASSERT_TRUE(core.Connect(port));
  ASSERT_TRUE(core.WaitFor([](const CoreClient::Answer& a) { return a.code == common::MSG_BIL_LINK_STATE; }));

  // The start of a member query that never completes: reported lost when its connection closes.
  {
    CoreClient shortOne;
    ASSERT_TRUE(shortOne.Connect(port));
    ASSERT_TRUE(shortOne.Send(common::TPacketHeaderRec{static_cast<std::int32_t>(common::MSG_BIL_SEAT_MEMBER_QUERY), 0}.Encode() +
                              std::string(112, 'Z')));
    test::serveEventsFor(200);
  }
  EXPECT_TRUE(logHas("01060200000000005A5A5A"));

  // An unknown code, then garbage after a whole query: both logged; the query is answered.
  // (Bytes read together with unframeable ones are dropped with them: the query waits for the log.)
  ASSERT_TRUE(core.Send(std::string("\x11\x22\x33\x44garbage-garbage", 19)));
  ASSERT_TRUE(logHas("11223344676172626167652D"));
  ASSERT_TRUE(core.Send(memberQuery(common::MSG_BIL_CARD_QUERY, "G1", "C100", "192.168.0.2") + std::string(300, '\x7f')));
  common::TPubwinMemberRec reply;
  EXPECT_TRUE(memberReply(core, common::MSG_BIL_CARD_REPLY, "G1", reply));
  EXPECT_EQ(reply.cardNumber, "C100");

  // A datagram that is not a probe gets nothing; the daemon goes on.
  test::FakeSeat prober("127.0.0.1", test::freePort());
  ASSERT_TRUE(prober.Start());
  ASSERT_TRUE(prober.sendTo(port, std::string(50, 'x')));
  ASSERT_TRUE(prober.sendTo(port, TPacketBuilder::HeaderOnly(common::MSG_BIL_HEARTBEAT)));
  ASSERT_TRUE(prober.SendDiscover(port, prober.port()));
  ASSERT_TRUE(prober.WaitForDatagram(std::string(common::kDiscoverAnswer)));
  EXPECT_EQ(prober.DatagramCount(), 1u);
  EXPECT_TRUE(daemon.isRunning());
}

// Floods of valid heartbeats and of junk write a few counted lines, not one per packet, and the
// core is still answered.
TEST_F(BillingService, FloodsOfHeartbeatsAndJunkWriteAFewCountedLines) {
  constexpr std::size_t kFloodBytes = 1 << 20;
  CoreClient core, junk;
  ASSERT_TRUE(core.Connect(port));
  ASSERT_TRUE(junk.Connect(port));
  std::string heartbeats;
  const std::string one = TPacketBuilder::HeaderOnly(common::MSG_BIL_HEARTBEAT);
  while (heartbeats.size() < kFloodBytes) heartbeats += one;
  ASSERT_TRUE(core.Send(heartbeats));
  ASSERT_TRUE(junk.Send(std::string(kFloodBytes, '\x5A')));
  ASSERT_TRUE(core.Send(memberQuery(common::MSG_BIL_CARD_QUERY, "F1", "C100", "192.168.0.2")));
  common::TPubwinMemberRec reply;
  ASSERT_TRUE(memberReply(core, common::MSG_BIL_CARD_REPLY, "F1", reply, 60000));
  EXPECT_EQ(reply.cardNumber, "C100");
  const auto lines = test::readLogLines(dir.path());
  std::size_t heartbeatLines = 0, lostLines = 0;
  for (const auto& line : lines) {
    heartbeatLines += line.find("接收到一条信息：127.0.0.1," + std::to_string(core.LocalPort()) + ",0006020000000000") != std::string::npos;
    lostLines += line.find("解析信息失败：") != std::string::npos;
    EXPECT_LT(line.size(), 1000u);
  }
  EXPECT_EQ(heartbeatLines, 1u);
  EXPECT_GE(lostLines, 1u);
  EXPECT_LT(lines.size(), 300u);
}

// Three tables locked by another session (LOCK TABLES ... WRITE) hold the seat lookup and the
// check thread's test statement. A stop ends the interface within 2 s all the same: the statements
// waiting are abandoned (logged as such) and not run again, however long the lock would hold.
TEST_F(BillingService, AStopAbandonsTheStatementsThatWaitForLockedTables) {
  constexpr qint64 kStopPromiseMs = 2000;
  constexpr qint64 kMarginMs = 1500;
  CoreClient core;
  ASSERT_TRUE(core.Connect(port));
  ASSERT_TRUE(statusMatches([](const Json::Value& v) { return v.isMember("isdblink"); })) << daemon.output();
  std::string error;
  ASSERT_TRUE(server->Exec({"LOCK TABLES cur_user WRITE, cur_usehistory WRITE, mem_localmemberbaseinfo WRITE"}, &error))
      << error;
  ASSERT_TRUE(core.Send(memberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "VPC1", "PC02", "192.168.0.2")));
  // The lookup and the check wait for the lock inside the server.
  ASSERT_TRUE(waitFor([&] {
    return std::atoi(server->Value("select count(*) from information_schema.processlist where state like "
                                   "'Waiting for table%'").c_str()) >= 2;
  })) << daemon.output();

  QElapsedTimer clock;
  clock.start();
  const bool ended = daemon.terminate();
  const qint64 ms = clock.elapsed();
  std::printf("QuorvanDBInterface, seat lookup and check on locked tables, SIGTERM: %lld ms\n",
              static_cast<long long>(ms));
  EXPECT_TRUE(server->Exec({"UNLOCK TABLES"}));
  ASSERT_TRUE(ended) << "still running " << ms << " ms after the signal";
  EXPECT_LE(ms, kStopPromiseMs + kMarginMs);
  EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
  EXPECT_TRUE(test::logContains(dir.path(), "abandoned at the stop: select b.UniqueID"));
  EXPECT_TRUE(test::logContains(dir.path(), "request abandoned at the stop: 1,PC02,192.168.0.2"));
  EXPECT_TRUE(test::logContains(dir.path(), "abandoned at the stop: select * from mem_localmemberbaseinfo limit 1"));
  EXPECT_FALSE(test::logContains(dir.path(), "reconnecting to run the statement again"));
}

// On SQL Server (the stand-in: it holds every statement on the table as a lock would, until the
// client cancels it) the stop cancels the check's statement waiting there and ends within 2 s.
TEST(BillingServiceStop, AStopCancelsTheSqlServerStatementThatWaits) {
  constexpr qint64 kStopPromiseMs = 2000;
  constexpr qint64 kMarginMs = 1500;
  test::ChildProgram sqlServer{"tds-server"};
  ASSERT_TRUE(sqlServer.start({"--hold", "mem_localmemberbaseinfo"}));
  int sqlPort = 0;
  ASSERT_TRUE(waitFor([&] { return std::sscanf(sqlServer.output().c_str(), "port %d", &sqlPort) == 1; }))
      << sqlServer.output();
  test::TempDir dir;
  test::writeIni(dir / "BillingDb.Ini", {{"Settings", "ServerPort", std::to_string(test::freePort())},
                                         {"Settings", "ControlUdpPort", std::to_string(test::freePort())},
                                         {"Settings", "DbType", "1"},
                                         {"Settings", "DbFactory", "1"},
                                         {"Settings", "DbIp", "127.0.0.1:" + std::to_string(sqlPort)},
                                         {"Settings", "UserName", "sa"}});
  test::ChildProgram daemon{"QuorvanDBInterface"};
  ASSERT_TRUE(daemon.start({"--home", dir.str()}));
  ASSERT_TRUE(waitFor([&] { return sqlServer.output().find("held") != std::string::npos; }))
      << sqlServer.output() << daemon.output();

  QElapsedTimer clock;
  clock.start();
  const bool ended = daemon.terminate();
  const qint64 ms = clock.elapsed();
  std::printf("QuorvanDBInterface, check on a held SQL Server table, SIGTERM: %lld ms\n", static_cast<long long>(ms));
  ASSERT_TRUE(ended) << "still running " << ms << " ms after the signal";
  EXPECT_LE(ms, kStopPromiseMs + kMarginMs);
  EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
  EXPECT_TRUE(waitFor([&] { return sqlServer.output().find("cancelled") != std::string::npos; })) << sqlServer.output();
  EXPECT_TRUE(test::logContains(dir.path(), "abandoned at the stop: select top 1 * from mem_localmemberbaseinfo"));
}

// Ctrl+C in the terminal of scripts/run reaches the whole process group: the interface and its
// database get SIGINT together, and the script's SIGTERM follows while the interface is still
// stopping (its database going away beside it). Each round ends cleanly: exit code 0, no crash,
// no sanitizer report (the test runs under the address sanitizer in build-asan).
TEST(BillingServiceStop, StoppedAsTheTrialScriptStopsItWithItsDatabaseGoingDownBeside) {
  if (!test::MariaDbServer::Available()) GTEST_SKIP() << "no MariaDB here";
  test::MariaDbServer database;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string error;
    ASSERT_TRUE(database.Start(&error)) << error;
    ASSERT_TRUE(database.Exec(test::Pubwin2007Schema(), &error)) << error;
    test::TempDir dir;
    const std::uint16_t port = test::freePort();
    test::writeIni(dir / "BillingDb.Ini", {{"Settings", "ServerPort", std::to_string(port)},
                                           {"Settings", "ControlUdpPort", std::to_string(test::freePort())},
                                           {"Settings", "DbType", "2"},
                                           {"Settings", "DbFactory", "1"},
                                           {"Settings", "DbIp", "127.0.0.1:" + std::to_string(database.port())},
                                           {"Settings", "UserName", "root"}});
    test::ChildProgram daemon{"QuorvanDBInterface"};
    ASSERT_TRUE(daemon.start({"--home", dir.str(), "--foreground"}));
    ASSERT_TRUE(test::waitForTcpListen(port)) << daemon.output();
    CoreClient core;
    ASSERT_TRUE(core.Connect(port));
    // Working: the database answered, and more queries are on their way as the stop comes.
    ASSERT_TRUE(core.Send(memberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "Q0", "PC02", "192.168.0.2")));
    common::TPubwinMemberRec reply;
    ASSERT_TRUE(memberReply(core, common::MSG_BIL_SEAT_MEMBER_REPLY, "Q0", reply)) << daemon.output();
    for (int i = 1; i <= 20; ++i)
      ASSERT_TRUE(core.Send(memberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "Q" + std::to_string(i), "PC02", "192.168.0.2")));

    ASSERT_EQ(::kill(static_cast<pid_t>(daemon.pid()), SIGINT), 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(database.pid()), SIGINT), 0);
    // The script's SIGTERM reaches the interface in the middle of its stop.
    ASSERT_TRUE(waitFor([&] { return daemon.output().find("服务停止") != std::string::npos || !daemon.isRunning(); }));
    if (daemon.isRunning()) ::kill(static_cast<pid_t>(daemon.pid()), SIGTERM);
    if (database.running()) ::kill(static_cast<pid_t>(database.pid()), SIGTERM);
    ASSERT_TRUE(daemon.waitForExit(test::kChildWaitMs)) << daemon.output();
    EXPECT_TRUE(daemon.exitedNormally()) << daemon.output();
    EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
    EXPECT_EQ(daemon.output().find("Sanitizer"), std::string::npos) << daemon.output();
    database.Stop();
  }
}

}  // namespace
}  // namespace quorvan::billing
