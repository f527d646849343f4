// The billing interface with the real core: the QuorvanDBInterface daemon reads MariaDB and
// answers the core, which hands the member to the seat. The core runs as its own daemon, and in
// this process where the cafe log-in that a member answer needs must be set and the link's two
// state values be read.

#include "BillingSchemas.h"
#include "CoreClient.h"
#include "MariaDbServer.h"

#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPubwinQueryRec.h"
#include "common/protocol/TUpdateNoticeRec.h"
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
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <QByteArray>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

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
    ASSERT_TRUE(control.Start());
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
                      {"Settings", "ControlUdpPort", std::to_string(controlPort)},
                      {"Settings", "ServerIp", serverIp},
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

  // The in-process core with its cafe log-in set, linked to the interface.
  std::unique_ptr<core::TFrm_VexoServer> startCore(int reconnectMs = 100) {
    ports.writeIni(coreDir.path());
    core::TFrm_VexoServer::Options options;
    options.programFolder = coreDir.path();
    options.linkSettings.reconnectPeriodMs = reconnectMs;
    auto window = std::make_unique<core::TFrm_VexoServer>(options);
    if (!window->Create()) return nullptr;
    core::TNetBarInfo netbar;
    netbar.netbar_id = 7;
    netbar.username = "cafe01";
    window->config()->SetNetBarInfo(netbar);
    return window;
  }
  // One seat log-in through the core: the card of the member the seat was given, or "" when none.
  std::string seatLookup(test::FakeSeat& seat) {
    const std::size_t before = seat.PacketsOf(common::MSG_CLT_AUTO_LOGIN).size();
    auto reply = std::async(std::launch::async, [&] {
      return test::rawRequest(ports.http, "/Client/RunStart/PC02/1", "GET", "127.0.0.2").body;
    });
    const bool came = waitFor([&] { return seat.PacketsOf(common::MSG_CLT_AUTO_LOGIN).size() > before; });
    waitFor([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    reply.get();
    if (!came) {
      // What the interface did with the query, for the failure that follows.
      for (const auto& line : test::readLogLines(billingDir.path())) std::fprintf(stderr, "%s\n", line.c_str());
      return {};
    }
    common::TAutoLoginRec rec;
    if (!TPacketBuilder::ReadRec(seat.PacketsOf(common::MSG_CLT_AUTO_LOGIN).back().packet, rec)) return {};
    return rec.cardNumber;
  }
  // Waits for a status datagram of the interface that says the database is reachable, newer
  // than the first `after` datagrams.
  bool databaseReported(std::size_t after) {
    return waitFor([&] {
      const auto all = control.Datagrams();
      for (std::size_t i = after; i < all.size(); ++i) {
        Json::Value value;
        if (platform::JsonRead(all[i], value) && value.isMember("isdblink")) return true;
      }
      return false;
    });
  }

  test::MariaDbServer* server = nullptr;
  std::uint16_t controlPort = test::freePort();
  test::FakeSeat control{"127.0.0.1", controlPort};
  std::string serverIp;
  test::TempDir billingDir;
  test::TempDir coreDir;
  test::CoreServicePorts ports;
  test::ChildProgram billing{"QuorvanDBInterface"};
};

TEST_F(BillingWithCore, TheCoreDaemonAsksAndTheSeatGetsTheAnswer) {
  test::ChildProgram core{"QuorvanServer"};
  // Up to its seat datagram listener, bound after the HTTP one: a handshake sent before is lost.
  ASSERT_TRUE(ports.startCore(core, coreDir.path())) << core.output();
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

// The database server drops idle connections after 2 s and is restarted while everything runs:
// every seat log-in after either still finds its member.
TEST_F(BillingWithCore, SeatLookupsFindTheirMemberAfterIdleTimeoutsAndADatabaseRestart) {
  ASSERT_TRUE(server->Exec({"SET GLOBAL wait_timeout=2"}));
  struct Restore {
    test::MariaDbServer* server;
    ~Restore() { server->Exec({"SET GLOBAL wait_timeout=28800"}); }
  } restore{server};
  // The interface's connections are made with the short idle time.
  ASSERT_TRUE(billing.terminate());
  const std::size_t reportsBefore = control.Datagrams().size();
  startBilling();
  auto window = startCore();
  ASSERT_TRUE(window);
  const core::TBillingLink& link = *window->billing();
  ASSERT_TRUE(waitFor([&] { return link.LinkState() == 1 && link.DatabaseFlag() == 1; })) << billing.output();
  // The new interface has reached its database: a query before that is dropped as not connected.
  ASSERT_TRUE(databaseReported(reportsBefore));
  test::FakeSeat seat("127.0.0.2", static_cast<std::uint16_t>(ports.clientUdp));
  ASSERT_TRUE(seat.Start());
  ASSERT_EQ(seatLookup(seat), "C100");

  for (int round = 0; round < 2; ++round) {
    // Every connection of the interface has passed the server's idle time and been dropped.
    // (On a loaded machine one may outlive the wait; it is then closed as a restart would close it.)
    const std::string left = server->DropOtherConnections(30000);
    if (!left.empty()) std::fprintf(stderr, "connections closed by KILL after the idle time:\n%s", left.c_str());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(seatLookup(seat), "C100") << "round " << round << ", log-in " << i;
  }
  EXPECT_TRUE(test::logContains(billingDir.path(), "reconnecting to run the statement again"));

  std::string error;
  server->Stop();
  ASSERT_TRUE(server->Start(&error)) << error;
  ASSERT_TRUE(databaseReported(control.Datagrams().size()));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(seatLookup(seat), "C100") << "after the restart, log-in " << i;
  window->Destroy();
}

// A ServerIp left from an old set-up: the core on this machine is closed as it connects, so its
// billing link never shows the interface as started.
TEST_F(BillingWithCore, ACoreAtAnotherAddressThanServerIpIsClosedAndItsLinkSaysSo) {
  ASSERT_TRUE(billing.terminate());
  serverIp = "127.0.0.2";
  startBilling();
  auto window = startCore(300);
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitFor([&] {
    return test::logContains(billingDir.path(), "is not the core service's address 127.0.0.2 (ServerIp)");
  })) << billing.output();
  const core::TBillingLink& link = *window->billing();
  const common::TTCPClientObject& tcp = *window->billingLink();
  ASSERT_TRUE(waitFor([&] { return !tcp.Connected(); }));
  test::serveEventsFor(1000);
  EXPECT_NE(link.LinkState(), 1);
  EXPECT_TRUE(billing.isRunning());

  // Named correctly (here: left empty, the core being on this machine), the link comes up.
  ASSERT_TRUE(billing.terminate());
  serverIp.clear();
  startBilling();
  EXPECT_TRUE(waitFor([&] { return link.LinkState() == 1 && link.DatabaseFlag() == 1; }));
  window->Destroy();
}

// With ServerIp empty, a host of the LAN (here 127.0.0.2) gets neither members nor an update;
// the core on this machine is served meanwhile.
TEST_F(BillingWithCore, AStrangerGetsNothingWhileTheCoreOnThisMachineIsServed) {
  auto window = startCore();
  ASSERT_TRUE(window);
  const core::TBillingLink& link = *window->billing();
  ASSERT_TRUE(waitFor([&] { return link.LinkState() == 1 && link.DatabaseFlag() == 1; })) << billing.output();

  test::CoreClient stranger;
  ASSERT_TRUE(stranger.Connect(static_cast<std::uint16_t>(ports.billing), "127.0.0.2"));
  common::TUpdateNoticeRec notice;
  notice.version = "99.0.0.0";
  notice.httpPort = 80;
  notice.fileName = "DBInterface_99.0.0.0.rar";
  common::TPubwinQueryRec query;
  query.tag = "X1";
  query.name = "C100";
  stranger.Send(TPacketBuilder::MakeRec(common::MSG_BIL_CARD_QUERY, query) +
                TPacketBuilder::MakeRec(common::MSG_BIL_UPDATE_INFO, notice));
  ASSERT_TRUE(waitFor([&] { return stranger.PeerClosed(); }));
  EXPECT_TRUE(stranger.Answers().empty());
  EXPECT_TRUE(waitFor([&] { return test::logContains(billingDir.path(), "connection closed: 127.0.0.2,"); }));

  test::FakeSeat seat("127.0.0.2", static_cast<std::uint16_t>(ports.clientUdp));
  ASSERT_TRUE(seat.Start());
  EXPECT_EQ(seatLookup(seat), "C100");
  EXPECT_TRUE(billing.isRunning());
  EXPECT_FALSE(std::filesystem::exists(billingDir / "Update" / "Update_Quorvan"));  // never written out
  window->Destroy();
}

// ---------------------------------------------------------------------------------------------
// The core restarted while other programs on its machine hold the interface's connections.

// An established IPv4 connection as /proc/net/tcp lists it.
struct TcpEntry {
  int localPort = 0;
  int remotePort = 0;
  std::string inode;
};

// The established connections between a local port and a remote port (either 0: any), as ss
// would read them.
std::vector<TcpEntry> establishedTcp(int localPort, int remotePort) {
  constexpr const char* kEstablished = "01";
  std::vector<TcpEntry> found;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, skip, inode;
    fields >> slot >> local >> remote >> state >> skip >> skip >> skip >> skip >> skip >> inode;
    const int lp = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    const int rp = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
    if (state == kEstablished && (localPort == 0 || lp == localPort) && (remotePort == 0 || rp == remotePort))
      found.push_back({lp, rp, inode});
  }
  return found;
}

// The local port of the process's established connection to the port, held on both ends (the
// far side has not closed it either); 0 when there is none.
int heldLinkPort(std::int64_t pid, int port) {
  std::set<std::string> sockets;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
  }
  for (const auto& e : establishedTcp(0, port))
    if (sockets.contains(e.inode) && !establishedTcp(port, e.localPort).empty()) return e.localPort;
  return 0;
}

// Another program's connection to the interface: silent, one heartbeat as it connects, or the
// heartbeat repeated every second.
enum class Talk { Idle, OneHeartbeat, EverySecond };

class Talkers {
 public:
  explicit Talkers(std::uint16_t port) : m_port(port) {}
  // Connects one more; false when it could not connect.
  bool Add(Talk talk) {
    auto client = std::make_unique<test::CoreClient>();
    if (!client->Connect(m_port)) return false;
    if (talk != Talk::Idle) client->Send(TPacketBuilder::HeaderOnly(common::MSG_BIL_HEARTBEAT));
    m_all.push_back({std::move(client), talk, std::chrono::steady_clock::now() + kSecond});
    return true;
  }
  // Sends the heartbeats that are due.
  void SendDue() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& t : m_all) {
      if (t.talk != Talk::EverySecond || now < t.next || t.client->PeerClosed()) continue;
      t.client->Send(TPacketBuilder::HeaderOnly(common::MSG_BIL_HEARTBEAT));
      t.next += kSecond;
    }
  }
  // The newest one got the interface's link state (it was let in) or was closed.
  bool NewestSettled() const {
    const auto& c = *m_all.back().client;
    return c.PeerClosed() || !c.AnswersOf(common::MSG_BIL_LINK_STATE).empty();
  }
  void Clear() { m_all.clear(); }

 private:
  static constexpr std::chrono::seconds kSecond{1};
  struct One {
    std::unique_ptr<test::CoreClient> client;
    Talk talk;
    std::chrono::steady_clock::time_point next;
  };
  std::uint16_t m_port;
  std::vector<One> m_all;
};

class CoreLinkAmongOtherPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    // No database: the link is what counts here.
    for (int attempt = 0; attempt < 3 && !billing.isRunning(); ++attempt) {
      if (attempt > 0) ports.billing = test::freePort();
      test::writeIni(billingDir / "BillingDb.Ini", {{"Settings", "ServerPort", std::to_string(ports.billing)},
                                                    {"Settings", "ControlUdpPort", std::to_string(test::freePort())},
                                                    {"Settings", "DbType", "2"},
                                                    {"Settings", "DbFactory", "1"},
                                                    {"Settings", "DbIp", "127.0.0.1:1"},
                                                    {"Settings", "UserName", "root"}});
      ASSERT_TRUE(billing.start({"--home", billingDir.str()}));
      if (!waitFor([&] { return test::logContains(billingDir.path(), "监听启动成功") || !billing.isRunning(); }))
        billing.terminate();
    }
    ASSERT_TRUE(billing.isRunning()) << billing.output();
    ports.writeIni(coreDir.path());
  }
  void TearDown() override {
    if (billing.isRunning()) {
      EXPECT_TRUE(billing.terminate());
    }
  }
  bool billingLogHas(const std::string& text) {
    return waitFor([&] { return test::logContains(billingDir.path(), text); });
  }
  // The interface's lines of connections it closed, for a failure's message.
  std::string closeLines() {
    std::string lines;
    for (const auto& line : test::readLogLines(billingDir.path()))
      if (line.find("DoSocket") != std::string::npos) lines += line + "\n";
    return lines;
  }

  test::TempDir billingDir;
  test::TempDir coreDir;
  test::CoreServicePorts ports;
  test::ChildProgram billing{"QuorvanDBInterface"};
};

// 16 connections of other programs on the core's machine fill its share (MaxConnectionsPerHost)
// before each start of the real core: idle, one heartbeat each, the heartbeat every second, or a
// mixture. The core's first connect gets in (its link would try again only after 30 s), and new
// connections of those programs that come after it never take its link.
TEST_F(CoreLinkAmongOtherPrograms, TheRestartedCoreGetsInAtOnceAndKeepsItsLink) {
  constexpr int kShare = 16;
  constexpr int kNewcomers = 10;
  struct Row {
    const char* name;
    std::vector<Talk> talkers;
  };
  auto many = [](int n, Talk talk) { return std::vector<Talk>(static_cast<std::size_t>(n), talk); };
  auto mixture = many(6, Talk::Idle);
  for (const auto talk : {Talk::OneHeartbeat, Talk::EverySecond})
    for (const auto t : many(5, talk)) mixture.push_back(t);
  const Row rows[] = {
      {"16 idle", many(kShare, Talk::Idle)},
      {"16 that sent one heartbeat", many(kShare, Talk::OneHeartbeat)},
      {"16 repeating the heartbeat every second", many(kShare, Talk::EverySecond)},
      {"a mixture", mixture},
  };
  const auto port = static_cast<std::uint16_t>(ports.billing);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Talkers others(port);
    const auto talking = [&](auto pred) {
      return waitFor([&] {
        others.SendDue();
        return pred();
      });
    };
    for (const Talk talk : row.talkers) {
      ASSERT_TRUE(others.Add(talk));
      ASSERT_TRUE(talking([&] { return others.NewestSettled(); }));
    }

    test::ChildProgram core{"QuorvanServer"};
    ASSERT_TRUE(core.start({"--home", coreDir.str()}));
    int link = 0;
    // Within the wait the core's link does not try again: a link that came is its first.
    EXPECT_TRUE(talking([&] { return (link = heldLinkPort(core.pid(), port)) != 0; }))
        << "the core had no link to the interface\n" << core.output();
    for (int i = 0; i < kNewcomers && link != 0; ++i) {
      ASSERT_TRUE(others.Add(row.talkers[static_cast<std::size_t>(i)]));
      ASSERT_TRUE(talking([&] { return others.NewestSettled(); }));
    }
    if (link != 0) {
      EXPECT_EQ(heldLinkPort(core.pid(), port), link) << "the core's link was closed for another\n" << closeLines();
    }
    EXPECT_TRUE(core.terminate());
    others.Clear();
    // The interface has seen every connection of this row go.
    ASSERT_TRUE(waitFor([&] { return establishedTcp(port, 0).empty(); }));
  }
  // Each connection closed for a new one is logged with its address and port, counted.
  EXPECT_TRUE(billingLogHas("closed for a new one of its host's 16 connections (MaxConnectionsPerHost) ("));
  EXPECT_TRUE(billingLogHas(" in all)"));
}

}  // namespace
}  // namespace quorvan::billing
