// The seats road through the real QuorvanServer binary: fake seats on their own loopback
// addresses, a fake billing interface, a fake console and a fake voice program, every port free.

#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/transport/TUdpFloodGate.h"
#include "coreservice/billing/TBillingLink.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/TFrm_VexoServer.h"
#include "coreservice/activities/TRewardList.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/DatagramFlood.h"
#include "support/FakeBilling.h"
#include "support/FakeConsole.h"
#include "support/FakeSeat.h"
#include "support/FakeVoice.h"
#include "support/FreePort.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/RawSocket.h"
#include "support/SqliteRows.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "tests/coreservice/SeatsDaemonFixture.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::core {
namespace {

namespace fs = std::filesystem;
using common::TPacketBuilder;
using test::FakeSeat;
using test::RecordedPacket;
using test::serveEventsFor;
using test::waitFor;

const std::string kAuditFolder = "未审核歌曲";

// A free-text path item as the seat client sends it: percent-encoded UTF-8 in double quotes.
std::string quoted(const std::string& text) {
  return "\"" + QByteArray::fromStdString(text).toPercentEncoding().toStdString() + "\"";
}

// The top-level member names of a JSON object, in the order written.
std::vector<std::string> topLevelKeys(const std::string& json) {
  std::vector<std::string> keys;
  int depth = 0;
  bool expectKey = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      std::string text;
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\') ++i;
        if (i < json.size()) text += json[i];
      }
      if (depth == 1 && expectKey) keys.push_back(text);
      expectKey = false;
    } else if (c == '{' || c == '[') {
      ++depth;
      expectKey = c == '{' && depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expectKey = true;
    }
  }
  return keys;
}

std::string jsonOf(const RecordedPacket& packet) {
  common::TJsonTextRec rec;
  return TPacketBuilder::ReadRec(packet.bytes, rec) ? rec.text : std::string();
}

// The singer and song name of the songs waiting for the audit, as "singer/song", read from the
// core's music database while it runs.
std::vector<std::string> waitingSongs(const fs::path& musicDb) {
  return test::sqliteColumn(musicDb, "select Music_Singer || '/' || Music_Name from Tb_AuditMusic order by 1");
}

TEST_F(SeatsDaemonFixture, HandshakesRegisterSeatsAndProbesAreAnswered) {
  start();
  FakeSeat& s2 = seat(2);
  FakeSeat& s3 = seat(3);
  const auto port = static_cast<std::uint16_t>(ports.serverUdp);

  // A new address is answered even with param 2 (the core restarted under a running seat).
  ASSERT_TRUE(s2.SendHandshake(port, "PC02", common::kHandshakeAgain));
  ASSERT_TRUE(s2.WaitForDatagramCount(1));
  EXPECT_EQ(s2.Datagrams().at(0), TPacketBuilder::HandshakeAnswer());
  EXPECT_EQ(s2.Datagrams().at(0).size(), 24u);
  const auto answer = s2.Packets();
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0].code, common::MSG_CLT_GOODS_CHANGED);
  EXPECT_EQ(answer[1].code, common::MSG_CLT_MOVIES_CHANGED);
  EXPECT_EQ(answer[2].code, common::MSG_CLT_MUSIC_CHANGED);

  // A known address: param 2 is not answered, param 1 (the seat just started) is.
  ASSERT_TRUE(s2.SendHandshake(port, "PC02", common::kHandshakeAgain));
  EXPECT_TRUE(drain(s2).empty());
  const std::size_t before = s2.DatagramCount();
  ASSERT_TRUE(s2.SendHandshake(port, "PC02", common::kHandshakeFirst));
  EXPECT_EQ(drain(s2, before), std::vector<std::string>{TPacketBuilder::HandshakeAnswer()});

  // The probe's answer goes to the port the probe names.
  FakeSeat other("127.0.0.3", static_cast<std::uint16_t>(test::freePort()));
  ASSERT_TRUE(other.Start());
  ASSERT_TRUE(s3.SendDiscover(port, other.port()));
  ASSERT_TRUE(other.WaitForDatagram(std::string(common::kDiscoverAnswer)));
  EXPECT_EQ(other.ReceivedDatagrams().at(0).fromIp, "127.0.0.1");
  EXPECT_EQ(other.ReceivedDatagrams().at(0).fromPort, static_cast<int>(port));  // from the datagram port
  EXPECT_TRUE(drain(s3).empty());  // the prober's own port got nothing

  // Two packets in one datagram are both handled: a handshake and a probe.
  common::THandshakeRec name;
  name.text = "PC03";
  s3.Clear();
  ASSERT_TRUE(s3.sendTo(port, TPacketBuilder::MakeRec(common::MSG_CLT_HANDSHAKE, name, common::kHandshakeAgain) +
                                  TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, s3.port())));
  ASSERT_TRUE(s3.WaitForDatagramCount(2));
  auto got = s3.Datagrams();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{TPacketBuilder::HandshakeAnswer(), std::string(common::kDiscoverAnswer)}));
}

// Two PCs whose host names share their first 15 characters report one seat name: the core says
// so when the second address starts while the first is live, a few counted lines under a flood,
// and not for one seat's own handshakes or for another name.
TEST_F(SeatsDaemonFixture, ASeatNameFromASecondLiveAddressIsLoggedAndCounted) {
  start();
  FakeSeat& s2 = seat(2);
  FakeSeat& s3 = seat(3);
  const auto port = static_cast<std::uint16_t>(ports.serverUdp);
  const std::string clash = "the seat name CAFE-SEAT-PC-00 comes from 127.0.0.3 while 127.0.0.2 still uses it";
  shakeHands(s2, "CAFE-SEAT-PC-00");
  shakeHands(s2, "CAFE-SEAT-PC-00");
  shakeHands(s3, "PC03");
  drain(s3);
  EXPECT_FALSE(logHas("comes from"));

  shakeHands(s3, "cafe-seat-pc-00");
  EXPECT_TRUE(waitForLog("the seat name cafe-seat-pc-00 comes from 127.0.0.3 while 127.0.0.2 still uses it"));

  // A seat restarting over and over: a few lines a second, then one with the count of the rest.
  constexpr int kStarts = 40;
  const std::size_t before = s3.DatagramCount();
  for (int i = 0; i < kStarts; ++i) ASSERT_TRUE(s3.SendHandshake(port, "CAFE-SEAT-PC-00", common::kHandshakeFirst));
  ASSERT_TRUE(s3.WaitForDatagramCount(before + kStarts));
  QElapsedTimer sent;
  ASSERT_TRUE(waitFor([&] {
    if (!sent.isValid() || sent.elapsed() >= kQuietMs) {
      EXPECT_TRUE(s3.SendHandshake(port, "CAFE-SEAT-PC-00", common::kHandshakeFirst));
      sent.start();
    }
    return logHas("still uses it: two seats share one name (");
  })) << daemon.output();
  std::size_t lines = 0;
  for (const auto& line : test::readLogLines(dir.path())) lines += line.find(clash) != std::string::npos;
  EXPECT_LT(lines, static_cast<std::size_t>(kStarts));
  EXPECT_TRUE(daemon.isRunning());
}

// Handshakes from ever new addresses (any PC can make them up) once grew the registry without
// end, and with it the datagrams a song request sends to every live seat. Past the bound a new
// address is refused while every seat is live; a seat the core knows is answered as before.
TEST_F(SeatsDaemonFixture, HandshakesFromEverNewAddressesMeetTheRegistrysBound) {
  start();
  FakeSeat& known = seat(2);
  shakeHands(known, "PC02");
  common::THandshakeRec rec;
  rec.text = "MADE-UP";
  const std::string shake = TPacketBuilder::MakeRec(common::MSG_CLT_HANDSHAKE, rec, common::kHandshakeFirst);
  const auto sendFrom = [&](int i) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    const std::string ip = "127.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    ::inet_pton(AF_INET, ip.c_str(), &from.sin_addr);
    sockaddr_in to = test::loopback(ports.serverUdp);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << ip;
    EXPECT_EQ(::sendto(fd, shake.data(), shake.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(shake.size()));
    ::close(fd);
  };
  // In batches, each followed by a probe's round trip, so that the core's datagram queue keeps up.
  constexpr int kBatch = 256;
  const std::string full = "all of them live): handshake from 127.2.";
  int sent = 0;
  while (!logHas(full) && sent < static_cast<int>(TRewardList::kMaxSeats) + 8 * kBatch) {
    for (int b = 0; b < kBatch; ++b) sendFrom(sent++);
    drain(known);
  }
  ASSERT_TRUE(waitForLog(full)) << sent << " addresses";
  EXPECT_GE(sent, static_cast<int>(TRewardList::kMaxSeats));

  // A new address now: no answer, and (a second after the flood's lines) a line of its own. The
  // known seat's start: answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  FakeSeat& late = seat(200);
  std::size_t before = late.DatagramCount();
  ASSERT_TRUE(late.SendHandshake(static_cast<std::uint16_t>(ports.serverUdp), "PC200", common::kHandshakeFirst));
  EXPECT_TRUE(drain(late, before).empty());
  EXPECT_TRUE(waitForLog("all of them live): handshake from 127.0.0.200 refused"));
  before = known.DatagramCount();
  ASSERT_TRUE(known.SendHandshake(static_cast<std::uint16_t>(ports.serverUdp), "PC02", common::kHandshakeFirst));
  EXPECT_EQ(drain(known, before).size(), 1U);

  // The refusals are told in a few counted lines, not one each.
  std::size_t lines = 0;
  for (const auto& line : test::readLogLines(dir.path())) lines += line.find("seat registry full") != std::string::npos;
  EXPECT_LT(lines, static_cast<std::size_t>(sent) - TRewardList::kMaxSeats + 1);
  EXPECT_TRUE(daemon.isRunning());
}

TEST_F(SeatsDaemonFixture, SongQueueChangesAreToldToEverySeatSeen) {
  start();
  FakeSeat& s2 = seat(2);
  FakeSeat& s3 = seat(3);
  shakeHands(s2, "PC02");
  shakeHands(s3, "PC03");
  const std::string changed = TPacketBuilder::HeaderOnly(common::MSG_CLT_MUSIC_CHANGED);
  const auto notices = [&](FakeSeat& s, std::size_t from) {
    const auto all = s.Datagrams();
    return std::count(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), changed);
  };
  const std::size_t from2 = s2.DatagramCount();
  const std::size_t from3 = s3.DatagramCount();
  // A song requested at PC02: both seats reload the list, once.
  EXPECT_NE(get("/Client/CallMusic/PC02//127.0.0.2/song/singer/180/%22http:%2F%2Fsongs%2Fsong.mp3%22", "127.0.0.2"), "-1");
  EXPECT_TRUE(waitFor([&] { return notices(s2, from2) == 1 && notices(s3, from3) == 1; }, test::kChildWaitMs))
      << notices(s2, from2) << " " << notices(s3, from3);
  drain(s2);
  EXPECT_EQ(notices(s2, from2), 1);
}

TEST_F(SeatsDaemonFixture, RunStartGivesTheStartupJsonAndAsksTheBillingInterface) {
  // The seat client's update archive makes the update keys appear.
  for (const bool archive : {false, true}) {
    SCOPED_TRACE(archive);
    if (archive) {
      ASSERT_TRUE(daemon.terminate(kStopTimeoutMs));
      test::writeFile(dir / "Update" / "Client_2.4.1.0.rar", "RAR");
    }
    start();
    const std::string reply = platform::GbkToUtf8(get("/Client/RunStart/PC02/0", "127.0.0.2"));
    ASSERT_EQ(reply.substr(0, 2), "1,");
    const std::string json = reply.substr(2);
    std::vector<std::string> expected = {"netbarid",     "netbarnumber",      "netbardbname",  "netbarname",
                                         "clienturl",    "calltype",          "callclientlist", "clientshowmodel",
                                         "client_modal", "client_show_index", "client_skin",    "nowtime",
                                         "ip",           "showlocalmusic",    "showmusictype",  "isweblink",
                                         "taskstart",    "tasktime"};
    if (archive) expected.insert(expected.end(), {"nowversions", "httpport", "updatdir", "updateexe", "runexe"});
    EXPECT_EQ(topLevelKeys(json), expected) << json;
    Json::Value value;
    ASSERT_TRUE(platform::JsonRead(json, value)) << json;
    EXPECT_EQ(value["ip"].asString(), "127.0.0.2");
    EXPECT_EQ(value["netbarid"].asString(), "0");  // no cafe log-in yet
    EXPECT_TRUE(value["nowtime"].isDouble());
    if (archive) {
      EXPECT_EQ(value["httpport"].asInt(), ports.http);
      EXPECT_EQ(value["updateexe"].asString(), "Client_2.4.1.0.rar");
    }
  }
}

TEST_F(SeatsDaemonFixture, MemberQueriesReachTheBillingInterfaceAndTheAnswersTheSeat) {
  start();
  FakeSeat& s2 = seat(2);
  shakeHands(s2, "PC02");
  s2.Clear();

  struct Row {
    const char* name;
    std::string target;
    const char* from;
    std::string reply;
    std::uint32_t query;  // 0: nothing reaches the billing interface
    std::string queryName;
  };
  const Row rows[] = {
      {"member at the own seat", "/Client/RunStart/PC02/1", "127.0.0.2", "1", common::MSG_BIL_SEAT_MEMBER_QUERY, "PC02"},
      {"card from a registered seat", "/Client/RunStart/C100/2", "127.0.0.2", "1", common::MSG_BIL_CARD_QUERY, "C100"},
      {"lock screen check", "/Client/LockToLogin/PC02", "127.0.0.2", "{\"status\":1}", common::MSG_BIL_PROTECT_QUERY,
       "PC02"},
      {"member at another registered seat", "/Client/RunStart/PC02/1", "127.0.0.3", "-1", 0, ""},
      {"card from an unknown address", "/Client/RunStart/C100/2", "127.0.0.3", "-1", 0, ""},
      {"lock screen for another seat", "/Client/LockToLogin/pc02", "127.0.0.3", "-1", 0, ""},
      {"unknown n", "/Client/RunStart/PC02/7", "127.0.0.2", "-1", 0, ""},
      {"n missing", "/Client/RunStart/PC02", "127.0.0.2", "-1", 0, ""},
  };
  // The member at PC02 is found; the core has no cafe log-in to hand the seat, so it sends nothing.
  common::TPubwinMemberRec member;
  member.kind = 1;
  member.cardNumber = "C100";
  member.password = "secret-pw";
  billing.SetAnswer(common::MSG_BIL_SEAT_MEMBER_QUERY, "PC02", member);
  billing.SetAnswer(common::MSG_BIL_CARD_QUERY, "C100", member);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(get(row.target, row.from), row.reply);
    if (row.query == 0) continue;
    ASSERT_TRUE(waitFor([&] { return !billing.Asked(row.query).empty(); }));
    const common::TPubwinQueryRec query = billing.Asked(row.query).at(0);
    EXPECT_EQ(query.tag.substr(0, 3), "VPC");
    EXPECT_EQ(query.name, row.queryName);
    EXPECT_EQ(query.seatAddress, row.from);
  }
  // Refused requests sent nothing: each query went out once, for its accepted row.
  serveEventsFor(kQuietMs);
  for (const auto code : {common::MSG_BIL_SEAT_MEMBER_QUERY, common::MSG_BIL_CARD_QUERY, common::MSG_BIL_PROTECT_QUERY})
    EXPECT_EQ(billing.Asked(code).size(), 1u) << code;
  EXPECT_TRUE(waitForLog("127.0.0.3 names the seat PC02 registered elsewhere: refused"));
  EXPECT_FALSE(logHas("secret-pw"));

  // Answers: without a cafe log-in the member answer sends nothing and the card answer says -1.
  drain(s2);
  EXPECT_TRUE(s2.PacketsOf(common::MSG_CLT_AUTO_LOGIN).empty());
  const auto cards = s2.PacketsOf(common::MSG_CLT_BIND_CARD_REPLY);
  ASSERT_EQ(cards.size(), 1u);
  common::TSeatNoticeRec notice;
  ASSERT_TRUE(TPacketBuilder::ReadRec(cards[0].packet, notice));
  EXPECT_EQ(notice.kind, -1);
  EXPECT_EQ(notice.text, "");
}

TEST_F(SeatsDaemonFixture, ProtectionAnswerMarksTheSeatAndTellsTheConsoles) {
  start();
  FakeSeat& s4 = seat(4);
  shakeHands(s4, "PC04");

  // The seat's first state report makes it known to the monitoring store and the consoles.
  EXPECT_EQ(get("/Client/SetSelfInfo/PC04/AA-BB-CC/1/0/0", "127.0.0.4"), "-1");
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_PC_ADD, 1));
  Json::Value added;
  ASSERT_TRUE(platform::JsonRead(jsonOf(console.received().packetsOf(common::MSG_CON_PC_ADD).at(0)), added));
  EXPECT_EQ(added["pcname"].asString(), "PC04");
  EXPECT_EQ(added["ip"].asString(), "127.0.0.4");
  EXPECT_EQ(added["mac"].asString(), "AA-BB-CC");
  EXPECT_EQ(added["protectstatus"].asInt(), 0);

  // A member is logged in: the answer changes nothing.
  common::TPubwinMemberRec member;
  member.kind = 1;
  billing.SetAnswer(common::MSG_BIL_PROTECT_QUERY, "PC04", member);
  s4.Clear();
  EXPECT_EQ(get("/Client/LockToLogin/PC04", "127.0.0.4"), "{\"status\":1}");
  ASSERT_TRUE(waitFor([&] { return !billing.Asked(common::MSG_BIL_PROTECT_QUERY).empty(); }));
  EXPECT_TRUE(drain(s4).empty());
  EXPECT_EQ(console.received().countOf(common::MSG_CON_PC_PROTECT_STATE), 0u);

  // Nobody is logged in: the seat is marked and the consoles learn the new state.
  member.kind = 0;
  billing.SetAnswer(common::MSG_BIL_PROTECT_QUERY, "PC04", member);
  EXPECT_EQ(get("/Client/LockToLogin/PC04", "127.0.0.4"), "{\"status\":1}");
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_PC_PROTECT_STATE, 1));
  Json::Value state;
  ASSERT_TRUE(platform::JsonRead(jsonOf(console.received().packetsOf(common::MSG_CON_PC_PROTECT_STATE).at(0)), state));
  EXPECT_EQ(state["pcname"].asString(), "PC04");
  EXPECT_EQ(state["protectstatus"].asInt(), 2);
  test::TSeatPacket mark;
  ASSERT_TRUE(s4.WaitForPacket(common::MSG_CLT_PROTECT_MARK, mark));
  EXPECT_EQ(mark.packet.size(), 8u);
}

TEST_F(SeatsDaemonFixture, SeatReportsReachTheConsolesAndANewConsoleGetsThePcTable) {
  start();
  EXPECT_EQ(get("/Client/SetSelfInfo/PC05/MAC-5/1/0/0", "127.0.0.5"), "-1");
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_PC_ADD, 1));
  // The same report again changes nothing the consoles see. Watched on a console whose
  // connection push (the PC table, PC05 in it) has come: the first console's push may come late
  // on a busy machine and then rightly carries PC05's row as well.
  test::FakeConsole watcher;
  ASSERT_TRUE(watcher.connect(static_cast<std::uint16_t>(ports.console)));
  ASSERT_TRUE(watcher.received().waitForCount(common::MSG_CON_PC_ADD, 1));
  EXPECT_EQ(get("/Client/SetSelfInfo/PC05/MAC-5/1/0/0", "127.0.0.5"), "-1");
  serveEventsFor(kQuietMs);
  EXPECT_EQ(watcher.received().countOf(common::MSG_CON_PC_ADD), 1u);
  EXPECT_EQ(watcher.received().countOf(common::MSG_CON_PC_ADDRESS), 0u);
  EXPECT_EQ(console.received().countOf(common::MSG_CON_PC_ADDRESS), 0u);
  // On line with a new address.
  EXPECT_EQ(get("/Client/SetSelfInfo/PC05/MAC-5/1/0/0", "127.0.0.6"), "-1");
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_PC_ADDRESS, 1));
  Json::Value moved;
  ASSERT_TRUE(platform::JsonRead(jsonOf(console.received().packetsOf(common::MSG_CON_PC_ADDRESS).at(0)), moved));
  EXPECT_EQ(moved["ip"].asString(), "127.0.0.6");

  // A console connecting now gets the message count and, from the monitoring push, the PC row.
  test::FakeConsole newcomer;
  ASSERT_TRUE(newcomer.connect(static_cast<std::uint16_t>(ports.console)));
  ASSERT_TRUE(newcomer.received().waitForCount(common::MSG_CON_PC_ADD, 1));
  ASSERT_EQ(newcomer.received().countOf(common::MSG_CON_MESSAGE_COUNT), 1u);
  EXPECT_EQ(jsonOf(newcomer.received().packetsOf(common::MSG_CON_MESSAGE_COUNT).at(0)),
            R"({"count":0,"time":0,"pcname":"","isnew":0})");
  Json::Value row;
  ASSERT_TRUE(platform::JsonRead(jsonOf(newcomer.received().packetsOf(common::MSG_CON_PC_ADD).at(0)), row));
  EXPECT_EQ(row["pcname"].asString(), "PC05");
  EXPECT_EQ(row["ip"].asString(), "127.0.0.6");
  EXPECT_EQ(row["onlinestatus"].asInt(), 1);
  EXPECT_FALSE(row["openspace"].asString().empty());
}

// Every accepted console connection asks for the state push, one a second. Connections that
// closed meanwhile no longer hold up a console that connects after them or among them: it gets
// the audit songs and the PC rows at once (the times are printed).
TEST_F(SeatsDaemonFixture, ANewConsoleGetsItsListsAfterAndDuringAChurnOfConnections) {
  constexpr int kPushWaitMs = 10000;
  start();
  EXPECT_EQ(get("/Client/SetSelfInfo/PC05/MAC-5/1/0/0", "127.0.0.5"), "-1");
  EXPECT_EQ(post("/Client/postmp3/singer/song", "ID3", "127.0.0.5"), "{\"status\":1}");
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_PC_ADD, 1));
  const auto pushedWithin = [&](const char* when) {
    test::FakeConsole newcomer;
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(newcomer.connect(static_cast<std::uint16_t>(ports.console)));
    const bool pushed = newcomer.received().waitForCount(common::MSG_CON_PC_ADD, 1, kPushWaitMs) &&
                        newcomer.received().waitForCount(common::MSG_CON_SONG_AUDIT, 1, kPushWaitMs);
    std::printf("console push %s: %lld ms\n", when, static_cast<long long>(waited.elapsed()));
    return pushed;
  };
  // More than the queue of requests holds.
  ConnectionChurn churn(ports.console, "127.0.0.3");
  churn.Run(2500);
  EXPECT_TRUE(pushedWithin("after 2,500 connections closed")) << churn.Done() << " connections";
  EXPECT_TRUE(pushedWithin("with nothing before it"));
  churn.Start();
  ASSERT_TRUE(waitFor([&] { return churn.Done() >= 1000; }));
  EXPECT_TRUE(pushedWithin("during a churn")) << churn.Done() << " connections";
  churn.Stop();
  EXPECT_TRUE(daemon.isRunning());
}

TEST_F(SeatsDaemonFixture, CallsOfEveryKindAreAnnouncedAndPushed) {
  start();
  struct Row {
    int kind;
    std::string tail;      // count and text items
    std::string text;      // the call's text as the consoles get it
    std::string kindWave;  // empty: not announced (typed messages, orders of more than one line)
  };
  const Row rows[] = {
      {1, "", "", "需要服务员帮助.wav"},
      {2, "", "", "需要网管帮助.wav"},
      {3, "", "", "需要技术员帮助.wav"},
      {4, "/1/" + quoted("请调高空调温度"), "请调高空调温度", ""},
      {5, "/1/" + quoted("G1,2,G7,1\r\n送到座位"), "送到座位", "需要购买商品.wav"},
      {5, "/3/" + quoted("G2,3\r\n快点"), "快点", ""},
  };
  int n = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    ++n;
    const std::string pc = "PC" + std::to_string(n);
    const std::string from = "127.0.0." + std::to_string(n);
    const std::size_t playsBefore = voice.plays().size();
    const std::size_t callsBefore = console.received().countOf(common::MSG_CON_CALL_NEW);
    // The previous call's done report reaches the core on its own time; "-2" stores nothing, so
    // asking again is safe.
    std::string reply;
    waitFor(
        [&] {
          reply = get("/Client/CallHelp/K" + std::to_string(n) + "/" + pc + "/" + std::to_string(row.kind) + row.tail,
                      from.c_str());
          return reply != "-2";
        },
        3000);
    EXPECT_EQ(reply, "0");
    ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_CALL_NEW, callsBefore + 1));
    common::TCallInfoRec call;
    ASSERT_TRUE(TPacketBuilder::ReadRec(console.received().packetsOf(common::MSG_CON_CALL_NEW).back().bytes, call));
    EXPECT_EQ(call.callType, row.kind);
    EXPECT_EQ(call.computerName, pc);
    EXPECT_EQ(call.seatAddress, from);
    EXPECT_EQ(call.callText, row.text);
    EXPECT_EQ(call.status, 0);

    if (row.kindWave.empty()) {
      // Not announced, and holding nobody back.
      serveEventsFor(kQuietMs);
      EXPECT_EQ(voice.plays().size(), playsBefore);
      continue;
    }
    ASSERT_TRUE(voice.waitForPlays(playsBefore + 1));
    const auto play = voice.plays().back();
    EXPECT_EQ(play.id.substr(0, 3), "CHT");
    EXPECT_EQ(play.playPriority, 4);
    EXPECT_NE(play.playInfo.find("工作人员请注意.wav"), std::string::npos) << play.playInfo;
    EXPECT_NE(play.playInfo.find(row.kindWave), std::string::npos) << play.playInfo;

    // While a call's announcement is pending another seat's call waits (orders hold nobody);
    // once it is done the next may call.
    if (row.kind <= 3) {
      EXPECT_EQ(get("/Client/CallHelp/K99/PC99/1", "127.0.0.99"), "-2");
    }
    ASSERT_TRUE(voice.reportDone(play.id, 1));
  }
  // The same seat again at once: the seconds it has to wait.
  const std::string again = get("/Client/CallHelp/K11/PC11/1", "127.0.0.11");
  EXPECT_GT(std::atoi(again.c_str()), 0) << again;
  EXPECT_EQ(get("/Client/CallHelp/K11/PC11", "127.0.0.11"), "-1");
  EXPECT_EQ(get("/Client/CallHelp/K11/PC11/5/1", "127.0.0.11"), "-1");
}

TEST_F(SeatsDaemonFixture, SongUploadLandsInTheAuditFolderOnce) {
  start();
  const fs::path audit = dir / "Music" / kAuditFolder;
  const std::string target = "/Client/postmp3/" + quoted(" Singer ") + "/" + quoted("歌名");
  EXPECT_EQ(post(target, "ID3 first", "127.0.0.2"), "{\"status\":1}");
  EXPECT_EQ(test::readFile(audit / "singer-歌名.mp3"), "ID3 first");
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_SONG_AUDIT, 1));
  Json::Value announced;
  ASSERT_TRUE(platform::JsonRead(jsonOf(console.received().packetsOf(common::MSG_CON_SONG_AUDIT).at(0)), announced));
  EXPECT_EQ(announced["s"].asString(), "singer");
  EXPECT_EQ(announced["m"].asString(), "歌名");
  EXPECT_GT(announced["t"].asInt(), 0);

  EXPECT_EQ(post(target, "ID3 second", "127.0.0.3"), "{\"status\":2}");
  EXPECT_EQ(test::readFile(audit / "singer-歌名.mp3"), "ID3 first");
  // A known song whose file was lost takes the next upload's file.
  fs::remove(audit / "singer-歌名.mp3");
  EXPECT_EQ(post(target, "ID3 again", "127.0.0.3"), "{\"status\":2}");
  EXPECT_EQ(test::readFile(audit / "singer-歌名.mp3"), "ID3 again");

  const struct {
    const char* name;
    std::string target;
    std::string body;
  } refused[] = {
      {"path in the singer", "/Client/postmp3/" + quoted("../x") + "/y", "data"},
      {"backslash in the song", "/Client/postmp3/x/" + quoted("a\\b"), "data"},
      {"slash in the song", "/Client/postmp3/x/" + quoted("a/b"), "data"},
      {"empty body", "/Client/postmp3/x/empty", ""},
      {"too few items", "/Client/postmp3/x", "data"},
      {"over the cap", "/Client/postmp3/x/big", std::string(50u * 1024u * 1024u + 1u, 'x')},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(post(row.target, row.body, "127.0.0.2"), "{\"status\":0}");
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "Music")) {
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"singer-歌名.mp3"});
  serveEventsFor(kQuietMs);
  // One announcement of the accepted upload; the console's connect push of the audit list may
  // have carried the same song once more when it ran after the upload.
  EXPECT_GE(console.received().countOf(common::MSG_CON_SONG_AUDIT), 1u);
  EXPECT_LE(console.received().countOf(common::MSG_CON_SONG_AUDIT), 2u);
  // The big one was refused for its size, and said so.
  EXPECT_TRUE(waitForLog("over the body cap: refused"));
}

// Cashier.db keeps the operators' password hashes, also in its side files while the core runs:
// all of them the service's own from the first start in a new folder, under a umask of 022.
TEST_F(SeatsDaemonFixture, TheCashierFileAndItsSideFilesAreTheServicesOwnFromTheFirstStart) {
  ASSERT_FALSE(fs::exists(dir.path() / "Cashier.db"));
  const mode_t before = ::umask(022);
  start();
  ::umask(before);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    const fs::path file = dir.path() / (std::string("Cashier.db") + suffix);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  }
}

// No upload waits for the audit for ever: what the upload takes, the audit takes (and the song
// leaves the list), and what the audit could not take is refused at the upload.
TEST_F(SeatsDaemonFixture, EveryUploadTakenCanBeAuditedAway) {
  start();
  const struct {
    const char* singer;
    const char* song;
    bool taken;
  } rows[] = {
      {".", "song", false},  {" . ", "song", false}, {"..", "song", false}, {"singer", ".", false},
      {"singer", "..", false}, {"...", "song", false}, {".", ".", false},     {"a.", ".b", true},
      {".singer", "song", true}, {"singer", "song.", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.singer) + " / " + row.song);
    const std::string reply =
        post("/Client/postmp3/" + quoted(row.singer) + "/" + quoted(row.song), "ID3", "127.0.0.2");
    if (!row.taken) {
      EXPECT_EQ(reply, "{\"status\":0}");
      continue;
    }
    ASSERT_EQ(reply, "{\"status\":1}");
    EXPECT_EQ(get("/Console/ConsoleAuditMusic/" + quoted(row.singer) + "/" + quoted(row.song) + "/0"),
              "{\"status\":1}");
    // Gone from the list; the rejected song's file stays, so the same upload again is refused
    // and waits for nothing.
    EXPECT_EQ(post("/Client/postmp3/" + quoted(row.singer) + "/" + quoted(row.song), "ID3", "127.0.0.2"),
              "{\"status\":0}");
    EXPECT_EQ(waitingSongs(dir / "Music.db"), std::vector<std::string>{});
  }
  EXPECT_TRUE(waitForLog("whose singer or song name is"));
}

// Different singer and song names may join to one file name. An upload takes only a file it
// wrote itself: one that finds the file there (another song's, or one the audit rejected) is
// refused, keeps no audit entry and is not announced, and the file keeps the first body.
TEST_F(SeatsDaemonFixture, AnUploadNeverTakesAnotherSongsFile) {
  start();
  const fs::path file = dir / "Music" / kAuditFolder / "周杰伦-jay-晴天.mp3";
  const std::string first = "周杰伦-jay/晴天";
  // New songs told to the consoles; a decision goes out with the same code and "d". The console
  // connected before the first upload, so its connect push listed nothing.
  const auto announcements = [&] {
    std::size_t count = 0;
    for (const auto& packet : console.received().packetsOf(common::MSG_CON_SONG_AUDIT))
      count += jsonOf(packet).find("\"d\":") == std::string::npos;
    return count;
  };
  const struct {
    const char* what;
    bool rejectFirst;  // the console rejects the waiting song before this upload
    const char* singer;
    const char* song;
    const char* reply;
    std::vector<std::string> waiting;
    std::size_t announced;  // announcements to the consoles so far
  } rows[] = {
      {"first upload", false, "周杰伦-JAY", "晴天", "{\"status\":1}", {first}, 1},
      {"different names, same file", false, "周杰伦", "JAY-晴天", "{\"status\":0}", {first}, 1},
      {"same song again while it waits", false, " 周杰伦-jay ", "晴天", "{\"status\":2}", {first}, 1},
      {"same song after its rejection", true, "周杰伦-JAY", "晴天", "{\"status\":0}", {}, 1},
      {"different names after the rejection", false, "周杰伦", "JAY-晴天", "{\"status\":0}", {}, 1},
      {"another song beside", false, "周杰伦", "稻香", "{\"status\":1}", {"周杰伦/稻香"}, 2},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.rejectFirst) {
      ASSERT_EQ(get("/Console/ConsoleAuditMusic/" + quoted("周杰伦-jay") + "/" + quoted("晴天") + "/0"),
                "{\"status\":1}");
    }
    const std::string body = "ID3 body " + std::to_string(++n);
    EXPECT_EQ(post("/Client/postmp3/" + quoted(row.singer) + "/" + quoted(row.song), body, "127.0.0.2"), row.reply);
    EXPECT_EQ(test::readFile(file), "ID3 body 1");
    EXPECT_EQ(waitingSongs(dir / "Music.db"), row.waiting);
    serveEventsFor(kQuietMs);
    EXPECT_EQ(announcements(), row.announced);
  }
}

// Uploads at once whose names join to one file: one takes it and is announced, uploads of the
// same song are known, every other one is refused; the file holds the winner's body.
TEST_F(SeatsDaemonFixture, UploadsAtOnceToOneFileLeaveOneSongWithItsOwnBody) {
  start();
  const fs::path file = dir / "Music" / kAuditFolder / "a-b-c-d.mp3";
  const std::pair<const char*, const char*> names[] = {{"a", "b-c-d"}, {"a-b", "c-d"}, {"a-b-c", "d"}};
  constexpr int kEach = 4;
  std::vector<std::future<std::string>> replies;
  std::atomic<bool> go{false};
  for (int i = 0; i < 3 * kEach; ++i) {
    const auto& [singer, song] = names[i % 3];
    replies.push_back(std::async(std::launch::async, [&, singer, song, i] {
      while (!go) std::this_thread::yield();
      return post("/Client/postmp3/" + std::string(singer) + "/" + song, std::string(singer) + "/" + song + " " +
                  std::to_string(i), ("127.0.0." + std::to_string(10 + i)).c_str());
    }));
  }
  go = true;
  std::vector<std::string> got;
  for (auto& reply : replies) got.push_back(reply.get());
  int winner = -1;
  for (int i = 0; i < 3 * kEach; ++i) {
    if (got[i] != "{\"status\":1}") continue;
    EXPECT_EQ(winner, -1) << "a second upload was taken: " << i;
    winner = i;
  }
  ASSERT_NE(winner, -1);
  for (int i = 0; i < 3 * kEach; ++i) {
    if (i == winner) continue;
    EXPECT_EQ(got[i], i % 3 == winner % 3 ? "{\"status\":2}" : "{\"status\":0}") << i;
  }
  const auto& [singer, song] = names[winner % 3];
  EXPECT_EQ(test::readFile(file), std::string(singer) + "/" + song + " " + std::to_string(winner));
  EXPECT_EQ(waitingSongs(dir / "Music.db"), std::vector<std::string>{std::string(singer) + "/" + song});
  serveEventsFor(kQuietMs);
  EXPECT_EQ(console.received().countOf(common::MSG_CON_SONG_AUDIT), 1u);
}

// However an upload comes (the method in any letter case; the body by length, in chunks, or after
// "Expect: 100-continue"; small enough for memory or written as it arrives), it is a song upload
// and its file gets one mode: 0644 less the umask.
TEST_F(SeatsDaemonFixture, EveryUploadIsASongUploadWrittenWithOneMode) {
  start();
  const mode_t umaskNow = ::umask(0);
  ::umask(umaskNow);
  const auto expectedMode = static_cast<fs::perms>(0644 & ~umaskNow);
  enum class Framing { Length, Chunked, Expect };
  const struct {
    const char* method;
    Framing framing;
    std::size_t bytes;
  } rows[] = {
      {"POST", Framing::Length, 1000},   {"post", Framing::Length, 1000},    {"Post", Framing::Chunked, 1000},
      {"POST", Framing::Expect, 1000},   {"POST", Framing::Length, 200000},  {"pOsT", Framing::Chunked, 200000},
      {"post", Framing::Expect, 200000},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string song = "song" + std::to_string(++n);
    SCOPED_TRACE(std::string(row.method) + " " + song);
    const std::string body(row.bytes, static_cast<char>('a' + n));
    std::string head = std::string(row.method) + " /Client/postmp3/singer/" + song + " HTTP/1.1\r\nHost: x\r\n";
    head += row.framing == Framing::Chunked ? "Transfer-Encoding: chunked\r\n"
                                            : "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (row.framing == Framing::Expect) head += "Expect: 100-continue\r\n";
    head += "Connection: close\r\n\r\n";
    const int fd = test::connectTo(ports.http, "127.0.0.2");
    test::sendAll(fd, head);
    if (row.framing == Framing::Expect) {
      EXPECT_EQ(test::readReply(fd, true).status, 100);
    }
    if (row.framing == Framing::Chunked) {
      for (std::size_t at = 0; at < body.size(); at += 4096) {
        const std::string piece = body.substr(at, 4096);
        std::ostringstream size;
        size << std::hex << piece.size();
        test::sendAll(fd, size.str() + "\r\n" + piece + "\r\n");
      }
      test::sendAll(fd, "0\r\n\r\n");
    } else {
      test::sendAll(fd, body);
    }
    const test::RawReply reply = test::readReply(fd, false);
    ::close(fd);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"status\":1}");
    const fs::path file = dir / "Music" / kAuditFolder / ("singer-" + song + ".mp3");
    EXPECT_EQ(test::readFile(file), body);
    std::error_code ec;
    EXPECT_EQ(fs::status(file, ec).permissions(), expectedMode);
  }
}

// A hand-made report may name the seat with more than the 50 characters the PC table keeps: the
// consoles (and the database and the web upload, given the same name) get the name as kept, cut
// between characters.
TEST_F(SeatsDaemonFixture, ASeatNameIsKeptToFiftyCharacters) {
  start();
  std::string chinese;
  for (int i = 0; i < 55; ++i) chinese += "机";
  const struct {
    std::string name;
    std::string kept;
  } rows[] = {
      {std::string(60, 'A'), std::string(50, 'A')},
      {chinese, chinese.substr(0, 50 * 3)},
      {"PC" + chinese.substr(0, 48 * 3) + "XYZ", "PC" + chinese.substr(0, 48 * 3)},
      {std::string(50, 'B'), std::string(50, 'B')},
  };
  int n = 10;
  for (const auto& row : rows) {
    const std::size_t before = console.received().countOf(common::MSG_CON_PC_ADD);
    const std::string from = "127.0.0." + std::to_string(++n);
    EXPECT_EQ(get("/Client/SetSelfInfo/" + quoted(row.name) + "/MAC/1/0/0", from.c_str()), "-1");
    ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_PC_ADD, before + 1)) << from;
    Json::Value added;
    ASSERT_TRUE(platform::JsonRead(jsonOf(console.received().packetsOf(common::MSG_CON_PC_ADD).back()), added));
    EXPECT_EQ(added["pcname"].asString(), row.kept) << from;
  }
}

// The core killed at any moment of an upload: every acknowledged upload has its row and its
// whole file, no row is without a file, and the database stays sound.
TEST_F(SeatsDaemonFixture, KilledDuringUploadsLosesNoAcknowledgedSong) {
  const fs::path audit = dir / "Music" / kAuditFolder;
  std::map<std::string, std::string> acknowledged;  // file name -> body
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    start();
    std::atomic<int> acks{0};
    std::atomic<bool> stop{false};
    auto uploads = std::async(std::launch::async, [&] {
      std::map<std::string, std::string> mine;
      for (int i = 0; !stop && i < 10000; ++i) {
        const std::string song = "r" + std::to_string(round) + "s" + std::to_string(i);
        const std::string body = "ID3" + std::string(20000 + i, static_cast<char>('a' + i % 26));
        std::string reply;
        try {
          reply = post("/Client/postmp3/singer/" + song, body, "127.0.0.2");
        } catch (const std::exception&) {
          break;  // the core was killed under this request: not acknowledged
        }
        if (reply != "{\"status\":1}") break;
        mine["singer-" + song + ".mp3"] = body;
        ++acks;
      }
      return mine;
    });
    ASSERT_TRUE(waitFor([&] { return acks.load() >= 5 + round * 7; }));
    ASSERT_TRUE(daemon.terminate(test::kChildWaitMs, SIGKILL));
    stop = true;
    const auto mine = uploads.get();
    acknowledged.insert(mine.begin(), mine.end());
  }
  // A whole upload whose row never committed (its answer never went out) goes at the next start.
  test::writeFile(audit / "singer-orphan.mp3", "ID3 orphan");
  start();
  EXPECT_TRUE(waitForLog("singer-orphan.mp3"));
  ASSERT_TRUE(daemon.terminate(kStopTimeoutMs));

  sqlite3* db = nullptr;
  // Read-write: after a kill the journal may have to be rolled back before anything is read.
  ASSERT_EQ(sqlite3_open_v2((dir / "Music.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const auto rows = [db](const char* sql) {
    std::vector<std::string> result;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sql;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      result.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    return result;
  };
  EXPECT_EQ(rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const auto audited = rows("select Music_Singer || '-' || Music_Name || '.mp3' from Tb_AuditMusic");
  sqlite3_close(db);
  for (const auto& name : audited) EXPECT_TRUE(fs::exists(audit / name)) << name << " has a row but no file";
  for (const auto& entry : fs::directory_iterator(audit)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(std::find(audited.begin(), audited.end(), name), audited.end()) << name << " has a file but no row";
  }
  for (const auto& [name, body] : acknowledged) {
    EXPECT_NE(std::find(audited.begin(), audited.end(), name), audited.end()) << name;
    EXPECT_EQ(test::readFile(audit / name), body) << name;
  }
}

TEST_F(SeatsDaemonFixture, BadInputIsLoggedAndDroppedWhileOtherSeatsGoOn) {
  start();
  FakeSeat& s2 = seat(2);
  FakeSeat& s3 = seat(3);
  shakeHands(s2, "PC02");
  const auto port = static_cast<std::uint16_t>(ports.serverUdp);
  const std::string handshake = [] {
    common::THandshakeRec rec;
    rec.text = "PC05";
    return TPacketBuilder::MakeRec(common::MSG_CLT_HANDSHAKE, rec, common::kHandshakeFirst);
  }();
  common::TTwoPieceTextRec lying;
  lying.text = R"({"pcname":"PC02","cpu":50})";
  common::TTwoPieceTextRec notJson;
  notJson.text = "{pcname:";

  // From 127.0.0.3: broken datagrams, a report in another seat's name, a report that is no JSON.
  const std::vector<std::string> bad = {
      "",
      "bad!",
      handshake.substr(0, 20),                                      // too short for its code
      handshake + "trailing",                                       // a whole packet, then garbage
      TPacketBuilder::HeaderOnly(0x12345),                          // a code nobody has
      TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, 0),          // a probe naming no port
      TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, 70000),      // a probe naming no usable port
      TPacketBuilder::MakeRec(common::MSG_CLT_PC_STATUS, lying),
      TPacketBuilder::MakeRec(common::MSG_CLT_PC_STATUS, notJson),
      TPacketBuilder::Make(common::MSG_CLT_HANDSHAKE, std::string(31, '\0')),  // no computer name
  };
  s3.Clear();
  for (const auto& datagram : bad) ASSERT_TRUE(s3.sendTo(port, datagram));

  // Requests with too few items, broken JSON, or in another seat's name.
  const std::vector<std::string> badRequests = {
      "/Client/RunStart",
      "/Client/RunStart/PC02/x",
      "/Client/AddLocalMusicClick/{\"name\":",
      "/Client/LocalMusicInterFace/nosuch/x",
      "/Client/SetSelfInfo/PC02/MAC/1/0/0",
      "/Client/SetSelfInfo/PC02",
      "/Client/SetUnlockByPwd/guess",
      "/Client/CallMusic/PC02",
      "/Client/%zz",
  };
  for (const auto& target : badRequests) EXPECT_EQ(get(target, "127.0.0.3"), "-1") << target;

  EXPECT_TRUE(waitForLog("status report from 127.0.0.3 names the seat PC02 registered elsewhere: dropped"));
  EXPECT_TRUE(waitForLog("status report from 127.0.0.3 is no JSON object: dropped"));
  EXPECT_TRUE(waitForLog("handshake without a computer name from 127.0.0.3: dropped"));
  EXPECT_TRUE(waitForLog("127.0.0.3 names the seat PC02 registered elsewhere: refused"));
  // The whole handshake in front of the garbage still counted; nothing else got through.
  drain(s3);
  EXPECT_EQ(s3.Datagrams(), (std::vector<std::string>{TPacketBuilder::HandshakeAnswer(), std::string(common::kDiscoverAnswer)}));
  EXPECT_EQ(console.received().countOf(common::MSG_CON_PC_ADD), 0u);

  // The other seat is unaffected: its own report is taken, its handshake answered.
  EXPECT_EQ(get("/Client/SetSelfInfo/PC02/MAC/1/0/0", "127.0.0.2"), "-1");
  EXPECT_TRUE(console.received().waitForCount(common::MSG_CON_PC_ADD, 1));
  shakeHands(s2, "PC02");
  EXPECT_TRUE(daemon.isRunning());
}

// One PC flooding the seat port with handshakes at full speed is blocked (logged with its
// address): other seats' handshakes are answered all the while, and the flooder gets only its
// small share of answers.
TEST_F(SeatsDaemonFixture, AFloodFromOnePcIsBlockedWhileOtherSeatsAreAnswered) {
  start();
  FakeSeat& s2 = seat(2);
  FakeSeat& s3 = seat(3);
  FakeSeat& flooder = seat(9);  // where the core's answers to the flood arrive
  shakeHands(s2, "PC02");
  common::THandshakeRec name;
  name.text = "FLOOD";
  QElapsedTimer elapsed;
  elapsed.start();
  test::DatagramFlood flood("127.0.0.9", ports.serverUdp,
                            TPacketBuilder::MakeRec(common::MSG_CLT_HANDSHAKE, name, common::kHandshakeFirst));
  ASSERT_TRUE(flood.started());
  ASSERT_TRUE(waitForLog("datagram flood from 127.0.0.9: more than 2000 datagrams within a second"))
      << flood.sent() << " sent, " << flooder.DatagramCount() << " answered";
  for (int i = 0; i < 5; ++i) {
    shakeHands(s2, "PC02");
    shakeHands(s3, "PC03");
  }
  const long long sent = flood.sent();
  flood.Stop();
  const auto seconds = static_cast<std::size_t>(elapsed.elapsed() / 1000) + 2;
  EXPECT_LE(flooder.DatagramCount(), 2000 + seconds * common::TUdpFloodGate::kPassedPerSecond) << sent << " sent";
  EXPECT_TRUE(daemon.isRunning());
}

// The window in this process for what only its inside shows or sets: the cafe log-in that the
// member answers need (it comes from the web link) and the billing link's two state values.
class SeatsWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(billing.Listen(0));
    ports.billing = billing.port();
    ports.writeIni(dir.path());
    TFrm_VexoServer::Options options;
    options.programFolder = dir.path();
    options.linkSettings.reconnectPeriodMs = 100;
    options.linkSettings.recvTickMs = 5;
    options.linkSettings.sendTickMs = 5;
    window = std::make_unique<TFrm_VexoServer>(options);
    ASSERT_TRUE(window->Create()) << window->startError();
    // The core's own side too: the interface may accept before this thread has served the core's
    // connect, and a query sent before that finds no link.
    ASSERT_TRUE(waitFor([&] { return billing.connected() && window->billingLink()->Connected(); }));
  }
  void TearDown() override {
    if (window) window->Destroy();
    EXPECT_TRUE(billing.received().violations().empty());
  }

  // A GET from the seat's address, served while the window's event loop keeps running.
  std::string get(const std::string& target) {
    auto reply = std::async(std::launch::async, [&] { return test::rawRequest(ports.http, target, "GET", "127.0.0.2").body; });
    waitFor([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return reply.get();
  }

  // The cafe log-in text of a member answer as the seat opens it: percent-decoded, then out of
  // the envelope (GBK bytes, the member name in UTF-8).
  static std::string openLogin(const std::string& text) {
    const std::string envelope = QByteArray::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
    return common::DecodeParams(envelope);
  }

  test::TempDir dir;
  test::FakeBilling billing;
  std::unique_ptr<TFrm_VexoServer> window;
  test::CoreServicePorts ports;
};

TEST_F(SeatsWindowFixture, MemberAnswersReachTheSeatWithTheCafeLogIn) {
  // The seat listens at the seats' port.
  FakeSeat s2("127.0.0.2", static_cast<std::uint16_t>(ports.clientUdp));
  ASSERT_TRUE(s2.Start());
  TNetBarInfo netbar;
  netbar.netbar_id = 7;
  netbar.username = "cafe01";
  window->config()->SetNetBarInfo(netbar);

  common::TPubwinMemberRec member;
  member.cardNumber = "C100";
  member.password = "pw9";
  member.memberName = "张三";
  member.hkid = "HK" + std::string(90, '1');  // long enough to fill both pieces
  member.score = 12;
  member.tempCard = 1;
  member.kind = 2;
  billing.SetAnswer(common::MSG_BIL_SEAT_MEMBER_QUERY, "PC02", member);
  billing.SetAnswer(common::MSG_BIL_CARD_QUERY, "C100", member);
  const std::string pairs = "netbarid=7,netbarnumber=cafe01,cardnumber=C100,pwd=pw9,username=张三,hkid=" + member.hkid + ",score=12";

  // The member at the seat: 0x20213 to the seat's address.
  EXPECT_EQ(get("/Client/RunStart/PC02/1"), "1");
  test::TSeatPacket login;
  ASSERT_TRUE(s2.WaitForPacket(common::MSG_CLT_AUTO_LOGIN, login));
  common::TAutoLoginRec rec;
  ASSERT_TRUE(TPacketBuilder::ReadRec(login.packet, rec));
  EXPECT_EQ(rec.cardNumber, "C100");
  EXPECT_EQ(rec.hkid, member.hkid);
  EXPECT_EQ(rec.tempCard, 1);
  EXPECT_EQ(rec.kindIsOne, 0);
  EXPECT_GT(rec.loginText.size(), 255u);
  EXPECT_EQ(openLogin(rec.loginText), pairs + ",istempcard=1");

  // The card's member, asked by a seat that has shaken hands: 0x20224 with the kind and the text.
  ASSERT_TRUE(s2.SendHandshake(static_cast<std::uint16_t>(window->settings().serverUdpPort), "PC02",
                               common::kHandshakeFirst));
  ASSERT_TRUE(s2.WaitForPacket(common::MSG_CLT_MUSIC_CHANGED, login));
  EXPECT_EQ(get("/Client/RunStart/C100/2"), "1");
  test::TSeatPacket card;
  ASSERT_TRUE(s2.WaitForPacket(common::MSG_CLT_BIND_CARD_REPLY, card));
  common::TSeatNoticeRec notice;
  ASSERT_TRUE(TPacketBuilder::ReadRec(card.packet, notice));
  EXPECT_EQ(notice.kind, 2);
  EXPECT_EQ(openLogin(notice.text), pairs);

  // Nobody at the seat (kind 0): nothing is sent.
  member.kind = 0;
  billing.SetAnswer(common::MSG_BIL_SEAT_MEMBER_QUERY, "PC02", member);
  EXPECT_EQ(get("/Client/RunStart/PC02/1"), "1");
  ASSERT_TRUE(billing.received().waitForCount(common::MSG_BIL_SEAT_MEMBER_QUERY, 2));
  serveEventsFor(kQuietMs);
  EXPECT_EQ(s2.PacketsOf(common::MSG_CLT_AUTO_LOGIN).size(), 1u);
}

TEST_F(SeatsWindowFixture, LinkStateFollowsTheBillingInterface) {
  const TBillingLink& link = *window->billing();
  auto states = [&] { return std::make_pair(link.LinkState(), link.DatabaseFlag()); };
  EXPECT_EQ(states(), std::make_pair(0, 1));

  // A drop before any state report leaves the link state at 0.
  billing.DropConnection();
  ASSERT_TRUE(waitFor([&] { return billing.connectionCount() == 2 && billing.connected(); }))
      << "connections: " << billing.connectionCount() << ", connected: " << billing.connected();
  EXPECT_EQ(states(), std::make_pair(0, 1));

  struct Step {
    std::int32_t param;
    std::pair<std::int32_t, std::int32_t> after;  // link state, database flag
  };
  const Step steps[] = {{3, {0, 0}}, {4, {0, 1}}, {3, {0, 0}}, {1, {1, 0}}, {4, {1, 1}}, {9, {9, 1}}, {1, {1, 1}}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.param);
    ASSERT_TRUE(billing.SendLinkState(step.param));
    EXPECT_TRUE(waitFor([&] { return states() == step.after; }, 2000)) << states().first << "," << states().second;
  }

  // A drop after the interface said it was up: state 3; the reconnect raises the database flag.
  ASSERT_TRUE(billing.SendLinkState(3));
  ASSERT_TRUE(waitFor([&] { return states() == std::make_pair(1, 0); }, 2000));
  billing.DropConnection();
  EXPECT_TRUE(waitFor([&] { return billing.connectionCount() == 3 && states() == std::make_pair(3, 1); }, 3000))
      << states().first << "," << states().second;
}

}  // namespace
}  // namespace quorvan::core
