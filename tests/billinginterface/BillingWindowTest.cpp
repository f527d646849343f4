// The billing interface's window in this process, for what needs short timers or a server of the
// test's own: the database going down and coming back, and the self-update hand-off.

#include "BillingSchemas.h"
#include "CoreClient.h"
#include "MariaDbServer.h"

#include "billinginterface/TFrm_PubwinDb.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "common/protocol/TPubwinMemberRec.h"
#include "common/protocol/TPubwinQueryRec.h"
#include "common/protocol/TUpdateNoticeRec.h"
#include "platform/FileVersion.h"
#include "platform/Json.h"
#include "support/ChildProgram.h"
#include "support/FakeSeat.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/RawSocket.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace quorvan::billing {
namespace {

using common::TPacketBuilder;
using test::CoreClient;
using test::waitFor;

class BillingWindow : public ::testing::Test {
 protected:
  void writeSettings(const std::string& dbIp, const std::vector<test::IniEntry>& extra = {}) {
    std::vector<test::IniEntry> entries = {{"Settings", "ServerPort", std::to_string(port)},
                                           {"Settings", "ControlUdpPort", std::to_string(controlPort)},
                                           {"Settings", "DbType", "2"},
                                           {"Settings", "DbFactory", "1"},
                                           {"Settings", "DbIp", dbIp},
                                           {"Settings", "UserName", "root"}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    test::writeIni(dir / "BillingDb.Ini", entries);
  }
  TFrm_PubwinDb::Options options() {
    TFrm_PubwinDb::Options o;
    o.programFolder = dir.path();
    o.dbLinkTimerMs = 300;
    o.serverLinkTimerMs = 200;
    o.updateDelayMs = 50;
    o.workers.checkPauseMs = 200;
    return o;
  }
  std::size_t linkStates(const CoreClient& core, std::int32_t param) {
    std::size_t n = 0;
    for (const auto& a : core.AnswersOf(common::MSG_BIL_LINK_STATE)) n += a.param == param;
    return n;
  }
  bool memberKind(const CoreClient& core, const std::string& tag, std::int32_t& kind, std::string& name) {
    return core.WaitFor([&](const CoreClient::Answer& a) {
      common::TPubwinMemberRec rec;
      if (!TPacketBuilder::ReadRec(a.packet, rec) || rec.tag != tag) return false;
      kind = rec.kind;
      name = rec.queryName;
      return true;
    });
  }
  static std::string query(std::uint32_t code, const std::string& tag, const std::string& name) {
    common::TPubwinQueryRec rec;
    rec.tag = tag;
    rec.name = name;
    rec.seatAddress = "192.168.0.2";
    return TPacketBuilder::MakeRec(code, rec);
  }

  test::TempDir dir;
  std::uint16_t port = test::freePort();
  std::uint16_t controlPort = test::freePort();
};

TEST_F(BillingWindow, DatabaseDownAndBackWithoutARestart) {
  if (!test::MariaDbServer::Available()) GTEST_SKIP() << "no MariaDB here";
  test::MariaDbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  ASSERT_TRUE(server.Exec(test::Pubwin2007Schema(), &error)) << error;
  writeSettings("127.0.0.1:" + std::to_string(server.port()));
  TFrm_PubwinDb window(options());
  ASSERT_TRUE(window.Create());

  CoreClient core;
  ASSERT_TRUE(core.Connect(port));
  ASSERT_TRUE(waitFor([&] { return linkStates(core, common::kBillingDatabaseUp) > 0; }));
  EXPECT_EQ(core.Answers().at(0).param, common::kBillingLinkStarted);
  EXPECT_EQ(window.StatusJson(), R"({"status":1,"isserverlink":1,"isdblink":1})");

  server.Stop();
  ASSERT_TRUE(waitFor([&] { return !window.IsDbConnected(); }));
  const std::size_t downBefore = linkStates(core, common::kBillingDatabaseDown);
  ASSERT_TRUE(waitFor([&] { return linkStates(core, common::kBillingDatabaseDown) > downBefore; }));
  EXPECT_EQ(window.StatusJson(), R"({"status":1,"isserverlink":1})");
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "测试线程连接数据库失败！"); }));

  // While down: the failure answers at once.
  common::TPubwinListQueryRec list;
  list.tag = "P1";
  ASSERT_TRUE(core.Send(query(common::MSG_BIL_SEAT_MEMBER_QUERY, "D1", "PC02") +
                        query(common::MSG_BIL_CARD_QUERY, "D2", "C100") +
                        TPacketBuilder::MakeRec(common::MSG_BIL_ONLINE_PCS_QUERY, list)));
  std::int32_t kind = 0;
  std::string name;
  ASSERT_TRUE(memberKind(core, "D1", kind, name));
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(name, "PC02");
  ASSERT_TRUE(memberKind(core, "D2", kind, name));
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(name, "C100");  // the card number, when the database could not be reached
  EXPECT_TRUE(waitFor([&] { return test::JoinedPieces(core.Answers(), common::MSG_BIL_ONLINE_PCS_CHUNK, "P1") == "failed"; }));
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "数据库未连上，数据为操作：1,PC02,192.168.0.2"); }));

  ASSERT_TRUE(server.Start(&error)) << error;
  ASSERT_TRUE(waitFor([&] { return window.IsDbConnected(); }));
  const std::size_t upBefore = linkStates(core, common::kBillingDatabaseUp);
  ASSERT_TRUE(waitFor([&] { return linkStates(core, common::kBillingDatabaseUp) > upBefore; }));
  ASSERT_TRUE(core.Send(query(common::MSG_BIL_SEAT_MEMBER_QUERY, "U1", "PC02")));
  ASSERT_TRUE(memberKind(core, "U1", kind, name));
  EXPECT_EQ(kind, 1);
  window.Destroy();
}

// Plain connections from another loopback address, as many hosts of a LAN would open them.
std::vector<test::RawSocket> connectFrom(const char* fromAddress, std::uint16_t port, int count) {
  std::vector<test::RawSocket> sockets;
  for (int i = 0; i < count; ++i) {
    test::RawSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress, &local.sin_addr);
    const sockaddr_in address = test::loopback(port);
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      break;
    sockets.push_back(std::move(s));
  }
  return sockets;
}

// How many of the sockets the far side has closed (their read ends).
std::size_t closedByPeer(const std::vector<test::RawSocket>& sockets) {
  std::size_t closed = 0;
  for (const auto& s : sockets) {
    std::string ignored;
    if (!s.readReady(ignored)) ++closed;
  }
  return closed;
}

TEST_F(BillingWindow, WithoutServerIpOnlyThisMachineIsServedAndEachHostIsCapped) {
  writeSettings("127.0.0.1:1", {{"Settings", "MaxConnectionsPerHost", "3"}});
  int updaterStarts = 0;
  auto o = options();
  o.startUpdater = [&](const std::filesystem::path&, const std::vector<std::string>&) { return ++updaterStarts > 0; };
  TFrm_PubwinDb window(o);
  ASSERT_TRUE(window.Create());

  // A stranger at another address is closed as it connects: its update notice and its member
  // query are never read.
  CoreClient stranger;
  ASSERT_TRUE(stranger.Connect(port, "127.0.0.2"));
  common::TUpdateNoticeRec notice;
  notice.version = "99.0.0.0";
  notice.fileName = "x.rar";
  stranger.Send(TPacketBuilder::MakeRec(common::MSG_BIL_UPDATE_INFO, notice) +
                query(common::MSG_BIL_SEAT_MEMBER_QUERY, "S1", "PC02"));
  ASSERT_TRUE(waitFor([&] { return stranger.PeerClosed(); }));
  EXPECT_TRUE(stranger.Answers().empty());
  auto many = connectFrom("127.0.0.2", port, 300);
  ASSERT_EQ(many.size(), 300u);
  EXPECT_TRUE(waitFor([&] { return closedByPeer(many) == many.size(); }));
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "connection closed: 127.0.0.2,"); }));
  // A few lines a second, and every refusal counted: the last count comes with the status timer.
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), " (301 in all)"); }));

  // The core on this machine is served, three connections at once: a fourth is admitted and a
  // connection that said nothing yet is closed (the oldest), never the core's link that asked.
  CoreClient core[4];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(core[i].Connect(port));
    EXPECT_TRUE(core[i].WaitFor([](const CoreClient::Answer& a) { return a.param == common::kBillingLinkStarted; }));
  }
  std::int32_t kind = 0;
  std::string name;
  ASSERT_TRUE(core[0].Send(TPacketBuilder::HeaderOnly(common::MSG_BIL_HEARTBEAT) +
                           query(common::MSG_BIL_SEAT_MEMBER_QUERY, "P0", "PC02")));
  ASSERT_TRUE(memberKind(core[0], "P0", kind, name));  // the database is down here: -1 at once
  ASSERT_TRUE(core[3].Connect(port));
  EXPECT_TRUE(core[3].WaitFor([](const CoreClient::Answer& a) { return a.param == common::kBillingLinkStarted; }));
  EXPECT_TRUE(waitFor([&] { return core[1].PeerClosed(); }));
  EXPECT_TRUE(waitFor([&] {
    return test::logContains(
        dir.path(), ": had sent nothing yet, closed for a new one of its host's 3 connections (MaxConnectionsPerHost)");
  }));
  // A flood of connections from the core's machine takes the silent ones' turns only.
  auto flood = connectFrom("127.0.0.1", port, 40);
  ASSERT_EQ(flood.size(), 40u);
  EXPECT_TRUE(waitFor([&] { return closedByPeer(flood) == flood.size() - 2; }));  // the two newest stay
  EXPECT_FALSE(core[0].PeerClosed());
  ASSERT_TRUE(core[0].Send(query(common::MSG_BIL_SEAT_MEMBER_QUERY, "C0", "PC02")));
  EXPECT_TRUE(core[0].WaitFor([](const CoreClient::Answer& a) { return a.code == common::MSG_BIL_SEAT_MEMBER_REPLY; }));
  // A core that reconnects gets in at once, in the place of the oldest silent connection.
  ASSERT_TRUE(core[3].Connect(port));
  std::string ignored;
  EXPECT_TRUE(waitFor([&] { return !flood[38].readReady(ignored); }));
  EXPECT_TRUE(flood[39].readReady(ignored));
  ASSERT_TRUE(waitFor([&] { return window.serverLinkState() == 1; }));
  ASSERT_TRUE(core[3].Send(query(common::MSG_BIL_SEAT_MEMBER_QUERY, "C1", "PC02")));
  EXPECT_TRUE(memberKind(core[3], "C1", kind, name));
  EXPECT_EQ(window.serverLinkState(), 1);
  test::serveEventsFor(200);
  EXPECT_EQ(updaterStarts, 0);
  window.Destroy();
}

// Another program on the core's machine that repeats the core's heartbeat is closed for a new
// connection before one that has said nothing yet (which may be the core just connecting), and a
// host whose connections all sent the core's requests keeps them: the newcomer is closed.
TEST_F(BillingWindow, AFullHostClosesTheHeartbeatRepeaterAndKeepsTheCore) {
  writeSettings("127.0.0.1:1", {{"Settings", "MaxConnectionsPerHost", "2"}});
  TFrm_PubwinDb window(options());
  ASSERT_TRUE(window.Create());
  CoreClient talker, silent, newcomer, late;
  ASSERT_TRUE(talker.Connect(port));
  const std::string beat = TPacketBuilder::HeaderOnly(common::MSG_BIL_HEARTBEAT);
  // The member query's answer shows that the three heartbeats before it were read.
  ASSERT_TRUE(talker.Send(beat + beat + beat + query(common::MSG_BIL_SEAT_MEMBER_QUERY, "T1", "PC02")));
  std::int32_t kind = 0;
  std::string name;
  ASSERT_TRUE(memberKind(talker, "T1", kind, name));
  ASSERT_TRUE(silent.Connect(port));
  EXPECT_TRUE(silent.WaitFor([](const CoreClient::Answer& a) { return a.param == common::kBillingLinkStarted; }));

  ASSERT_TRUE(newcomer.Connect(port));
  EXPECT_TRUE(waitFor([&] { return talker.PeerClosed(); }));
  EXPECT_TRUE(newcomer.WaitFor([](const CoreClient::Answer& a) { return a.param == common::kBillingLinkStarted; }));
  EXPECT_FALSE(silent.PeerClosed());
  EXPECT_TRUE(waitFor([&] {
    return test::logContains(dir.path(), ": sent what the core service never sends, closed for a new one");
  }));

  // Both speak as the core now: the next one is closed as it connects.
  ASSERT_TRUE(silent.Send(query(common::MSG_BIL_SEAT_MEMBER_QUERY, "S1", "PC02")));
  ASSERT_TRUE(newcomer.Send(beat + query(common::MSG_BIL_CARD_QUERY, "N1", "0001")));
  ASSERT_TRUE(memberKind(silent, "S1", kind, name));
  ASSERT_TRUE(memberKind(newcomer, "N1", kind, name));
  ASSERT_TRUE(late.Connect(port));
  EXPECT_TRUE(waitFor([&] { return late.PeerClosed(); }));
  EXPECT_FALSE(silent.PeerClosed());
  EXPECT_FALSE(newcomer.PeerClosed());
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "that all sent the core service's requests"); }));
  window.Destroy();
}

// What a peer sends never splits a log line, and a peer that connects and disconnects at speed
// writes a few counted lines, and their count once it is over.
TEST_F(BillingWindow, PeerBytesStayOnTheirLineAndConnectionChurnIsCounted) {
  writeSettings("127.0.0.1:1");
  TFrm_PubwinDb window(options());
  ASSERT_TRUE(window.Create());
  CoreClient core;
  ASSERT_TRUE(core.Connect(port));
  // The database is down: the failure answer echoes the tag, and the request is logged by name.
  ASSERT_TRUE(core.Send(query(common::MSG_BIL_SEAT_MEMBER_QUERY, "T\r\nforged line", "PC\n01")));
  std::int32_t kind = 0;
  std::string name;
  ASSERT_TRUE(memberKind(core, "T\r\nforged line", kind, name));
  EXPECT_EQ(kind, -1);

  constexpr int kChurn = 300;
  for (int i = 0; i < kChurn; ++i) {
    test::RawSocket s = test::RawSocket::ConnectTcp(port);
    ASSERT_TRUE(s.valid());
  }
  // Once the churn is over, the count of those left out is written without another connection.
  for (const std::string kind : {"客户端连接：", "客户端断开连接："}) {
    EXPECT_TRUE(waitFor([&] { return test::countedLines(test::readLogLines(dir.path()), kind).AllTold(); })) << kind;
  }
  window.Destroy();

  const auto lines = test::readLogLines(dir.path());
  std::size_t opens = 0, closes = 0;
  for (const auto& line : lines) {
    // Every line is the log writer's: a number, the time, the level, the source.
    EXPECT_EQ(line.rfind("0000", 0), 0u) << line;
    opens += line.find("客户端连接：") != std::string::npos;
    closes += line.find("客户端断开连接：") != std::string::npos;
  }
  EXPECT_LT(opens, static_cast<std::size_t>(kChurn) / 2);
  EXPECT_LT(closes, static_cast<std::size_t>(kChurn) / 2);
  EXPECT_TRUE(test::logContains(dir.path(), "数据库未连上，数据为操作：1,PC\\x0A01,192.168.0.2"));
  // The answer's header and tag in hexadecimal: length 14, "T", CR, LF, "forged line".
  EXPECT_TRUE(test::logContains(dir.path(), "0206020000000000" "0E" "540D0A666F72676564206C696E65"));
}

TEST_F(BillingWindow, AStaleServerIpClosesTheCoreAtOnce) {
  writeSettings("127.0.0.1:1", {{"Settings", "ServerIp", "127.0.0.2"}});
  TFrm_PubwinDb window(options());
  ASSERT_TRUE(window.Create());
  CoreClient core;
  ASSERT_TRUE(core.Connect(port));
  ASSERT_TRUE(waitFor([&] { return core.PeerClosed(); }));
  EXPECT_TRUE(waitFor([&] {
    return test::logContains(dir.path(), "is not the core service's address 127.0.0.2 (ServerIp)");
  }));
  EXPECT_TRUE(core.Answers().empty());
  EXPECT_EQ(window.serverLinkState(), 0);
  // The address it names is served.
  CoreClient named;
  ASSERT_TRUE(named.Connect(port, "127.0.0.2"));
  EXPECT_TRUE(named.WaitFor([](const CoreClient::Answer& a) { return a.param == common::kBillingLinkStarted; }));
  window.Destroy();
}

TEST_F(BillingWindow, AnUpdaterThatCannotStartLeavesTheServiceRunning) {
  writeSettings("127.0.0.1:1");
  test::FakeSeat tool("127.0.0.1", controlPort);
  ASSERT_TRUE(tool.Start());
  auto o = options();
  o.startUpdater = [](const std::filesystem::path&, const std::vector<std::string>&) { return false; };
  TFrm_PubwinDb window(o);
  ASSERT_TRUE(window.Create());
  QSignalSpy stopped(&window, &TFrm_PubwinDb::selfUpdateStarted);
  CoreClient core;
  ASSERT_TRUE(core.Connect(port));
  common::TUpdateNoticeRec notice;
  notice.version = "99.0.0.0";
  notice.fileName = "x.rar";
  ASSERT_TRUE(core.Send(TPacketBuilder::MakeRec(common::MSG_BIL_UPDATE_INFO, notice)));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "the updater could not be started; the service goes on"); }));
  ASSERT_TRUE(core.Send(query(common::MSG_BIL_SEAT_MEMBER_QUERY, "A1", "PC02")));
  std::int32_t kind = 0;
  std::string name;
  EXPECT_TRUE(memberKind(core, "A1", kind, name));
  EXPECT_EQ(stopped.count(), 0);
  for (const auto& datagram : tool.Datagrams()) EXPECT_EQ(datagram.find(R"("status":2)"), std::string::npos);
  window.Destroy();
}

TEST_F(BillingWindow, UpdateNoticeStartsTheCarriedUpdaterOnlyForANewerVersion) {
  writeSettings("127.0.0.1:1");  // no database needed
  test::FakeSeat tool("127.0.0.1", controlPort);
  ASSERT_TRUE(tool.Start());
  std::vector<std::vector<std::string>> started;
  auto o = options();
  o.startUpdater = [&](const std::filesystem::path& program, const std::vector<std::string>& args) {
    EXPECT_EQ(program, dir / "Update" / "Update_Quorvan");
    EXPECT_TRUE(std::filesystem::exists(program));  // the carried updater, written out
    started.push_back(args);
    return true;
  };
  TFrm_PubwinDb window(o);
  ASSERT_TRUE(window.Create());
  QSignalSpy stopped(&window, &TFrm_PubwinDb::selfUpdateStarted);
  CoreClient core;
  ASSERT_TRUE(core.Connect(port));
  auto notice = [&](const std::string& version, const std::string& file = "") {
    common::TUpdateNoticeRec rec;
    rec.version = version;
    rec.httpPort = 8080;
    rec.urlPath = "getupdate/updateexe/";
    rec.fileName = file.empty() ? "DBInterface_" + version + ".rar" : file;
    return core.Send(TPacketBuilder::MakeRec(common::MSG_BIL_UPDATE_INFO, rec));
  };
  const std::string own = platform::OwnFileVersion();
  ASSERT_TRUE(notice(own));
  ASSERT_TRUE(notice("1.0"));
  ASSERT_TRUE(notice("99.0.0.0", "../x.rar"));
  test::serveEventsFor(300);
  EXPECT_TRUE(started.empty());
  ASSERT_TRUE(notice("99.0.0.0"));
  ASSERT_TRUE(waitFor([&] { return stopped.count() == 1; }));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (std::vector<std::string>{"2", "http://127.0.0.1:8080/getupdate/updateexe/",
                                                   "DBInterface_99.0.0.0.rar", started[0].at(3), "Quorvan_DBInterface",
                                                   "1048576"}));
  EXPECT_FALSE(started[0].at(3).empty());
  EXPECT_TRUE(tool.WaitForDatagram(R"({"status":2})"));
  window.Destroy();

  // IsUpdate=0: every notice of this run is ignored, and the file holds true again.
  test::writeIni(dir / "Update" / "Update.ini", {{"Update", "IsUpdate", "0"}});
  TFrm_PubwinDb again(o);
  ASSERT_TRUE(again.Create());
  CoreClient second;
  ASSERT_TRUE(second.Connect(port));
  common::TUpdateNoticeRec rec;
  rec.version = "99.0.0.0";
  rec.fileName = "x.rar";
  ASSERT_TRUE(second.Send(TPacketBuilder::MakeRec(common::MSG_BIL_UPDATE_INFO, rec)));
  test::serveEventsFor(300);
  EXPECT_EQ(started.size(), 1u);
  EXPECT_NE(test::readFile(dir / "Update" / "Update.ini").find("IsUpdate=1"), std::string::npos);
  again.Destroy();
}

}  // namespace
}  // namespace quorvan::billing
