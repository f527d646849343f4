/*
 * Runs the seat channel and the billing link over real UDP. A datagram listener on a system-chosen
 * port dispatches into TSeatChannel, and FakeSeat objects bound to their own loopback addresses
 * play the seats, receiving on the client port stored in the reward list. The billing fixture
 * wires TBillingLink to vectors instead of sockets, so tests feed it packets through Dispatch and
 * inspect what went to billing, to the consoles or to a fake seat. Several tests check that
 * repeated failures are logged at a limited rate and that the count of left-out lines is reported
 * later.
 */
#include "SeatFakes.h"

#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/transport/TUdpServerObject.h"
#include "coreservice/billing/TBillingLink.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/seats/TSeatChannel.h"
#include "coreservice/activities/TRewardList.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/TextCodec.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/WaitFor.h"
#include "support/UnwiredLinks.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvan::core {
namespace {

using test::FakeSeat;

// The seat channel behind a real datagram listener, with fake seats on their own addresses.
class SeatChannelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client port is chosen first and given to the reward list, because the channel sends to
    // seats on that port and each FakeSeat binds it.
    clientPort = test::freePort();
    rewards.SetClientUdpPort(clientPort);
    // Each framed datagram is dispatched with the sender's real address, so the channel's checks
    // on who sent a report see the true source; the leading int argument is unused.
    listener.OnReadOneInfo = [this](int, const std::string& ip, const std::string& code, const std::string& packet) {
      channel.Dispatch(ip, common::TPacketFramer::CodeFromText(code), packet);
    };
    channel.SetListener(&listener);
    // Port 0 lets the system pick a port; the actual port is read back into serverPort for the
    // seats to send to.
    ASSERT_TRUE(listener.Listen(0)) << listener.lastError();
    serverPort = static_cast<std::uint16_t>(listener.listeningPort());
  }
  void TearDown() override {
    listener.Close();
    listener.Stop();
  }

  // Serves the event loop until the seat has a datagram, then reads it.
  bool receive(const FakeSeat& seat, std::string& data) {
    // Waits up to 2000 ms; the read then uses timeout 0 because a datagram is already pending.
    return test::waitFor([&] { return seat.pending(); }, 2000) && seat.receive(data, 0);
  }

  // Carries the seat name in the record body and passes param as MakeRec's third argument; tests
  // pass kHandshakeFirst or kHandshakeAgain.
  static std::string handshake(const std::string& name, std::int32_t param) {
    common::THandshakeRec rec;
    rec.text = name;
    return common::TPacketBuilder::MakeRec(common::MSG_CLT_HANDSHAKE, rec, param);
  }

  platform::ManualClock clock;
  platform::MainThread main;
  TRewardList rewards;
  TMonitorInfoList monitor;
  std::vector<std::string> logLines;
  // Log lines are collected so that the rate-limit tests can count them.
  TSeatChannel channel{rewards, monitor, clock,
                       [this](int, std::string_view, std::string_view text) { logLines.emplace_back(text); }};
  common::TUdpServerObject listener{main, common::TPacketFramer::ForProgram(common::TProgramKind::CoreService)};
  std::uint16_t clientPort = 0;
  std::uint16_t serverPort = 0;
};

// Five thousand bad status reports in one burst produce only a few log lines. After more than a
// second of quiet, the next line states how many were left out.
TEST_F(SeatChannelFixture, RefusedReportsWriteAFewLinesThatCarryTheCount) {
  common::TTwoPieceTextRec bad;
  bad.text = "not json";
  const std::string packet = common::TPacketBuilder::MakeRec(common::MSG_CLT_PC_STATUS, bad);
  constexpr int kFlood = 5000;
  for (int i = 0; i < kFlood; ++i) channel.Dispatch("127.0.0.9", common::MSG_CLT_PC_STATUS, packet);
  ASSERT_FALSE(logLines.empty());
  // A few lines a second at most, however long the flood took here.
  EXPECT_LE(logLines.size(), 4u * TSeatChannel::kRejectLinesPerSecond);
  // The first rejection is always written in full.
  EXPECT_EQ(logLines[0], "status report from 127.0.0.9 is no JSON object: dropped");
  // The next line after a quiet second says how many were left out.
  QThread::msleep(1100);
  channel.Dispatch("127.0.0.9", common::MSG_CLT_PC_STATUS, packet);
  EXPECT_NE(logLines.back().find("such lines left out before"), std::string::npos) << logLines.back();
}

TEST_F(SeatChannelFixture, HandshakeRegistersAndAnswersNewOrStartingSeats) {
  FakeSeat seat2("127.0.0.2", clientPort);
  FakeSeat seat3("127.0.0.3", clientPort);
  ASSERT_TRUE(seat2.bound() && seat3.bound());

  // A new address is answered even with param 2 (the core restarted under a running seat).
  ASSERT_TRUE(seat2.sendTo(serverPort, handshake("PC02", common::kHandshakeAgain)));
  std::string data;
  ASSERT_TRUE(receive(seat2, data));
  // The answer is a fixed 24-byte packet.
  EXPECT_EQ(data, common::TPacketBuilder::HandshakeAnswer());
  EXPECT_EQ(data.size(), 24u);

  // Known address, param 2: no answer; the probe that follows is the next thing the seat gets.
  ASSERT_TRUE(seat2.sendTo(serverPort, handshake("PC02", common::kHandshakeAgain)));
  // The discovery probe acts as a marker: had the handshake been answered, that answer would have
  // arrived before the probe's answer.
  ASSERT_TRUE(seat2.sendTo(serverPort, common::TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, clientPort)));
  ASSERT_TRUE(receive(seat2, data));
  EXPECT_EQ(data, std::string(common::kDiscoverAnswer));

  // Known address, param 1: answered again.
  ASSERT_TRUE(seat2.sendTo(serverPort, handshake("PC02", common::kHandshakeFirst)));
  ASSERT_TRUE(receive(seat2, data));
  EXPECT_EQ(data, common::TPacketBuilder::HandshakeAnswer());

  // A second seat is registered in arrival order, so the reward list holds PC02 first and PC03
  // second.
  ASSERT_TRUE(seat3.sendTo(serverPort, handshake("PC03", common::kHandshakeFirst)));
  ASSERT_TRUE(receive(seat3, data));
  std::vector<TSeatEntry> seats;
  ASSERT_TRUE(rewards.GetClientList(seats));
  ASSERT_EQ(seats.size(), 2u);
  EXPECT_EQ(seats[0].ip, "127.0.0.2");
  EXPECT_EQ(seats[0].pcName, "PC02");
  EXPECT_EQ(seats[1].pcName, "PC03");
  // No stray answer is left waiting for seat2.
  EXPECT_FALSE(seat2.pending());
}

TEST_F(SeatChannelFixture, ReportsAreQueuedOnlyFromTheSeatTheyName) {
  FakeSeat seat2("127.0.0.2", clientPort);
  FakeSeat seat3("127.0.0.3", clientPort);
  rewards.AddApply("127.0.0.2", "PC02", 1);
  auto status = [](const std::string& json) {
    common::TTwoPieceTextRec rec;
    rec.text = json;
    return common::TPacketBuilder::MakeRec(common::MSG_CLT_PC_STATUS, rec);
  };
  auto hardware = [](const std::string& json) {
    common::THardwareInfoRec rec;
    rec.text = json;
    return common::TPacketBuilder::MakeRec(common::MSG_CLT_HARDWARE_INFO, rec);
  };
  // Lies, bad JSON and a short datagram are dropped; the honest reports get through.
  seat3.sendTo(serverPort, status(R"({"pcname":"PC02","cpu_t":99})"));
  seat3.sendTo(serverPort, status("not json"));
  seat3.sendTo(serverPort, status(R"({"pcname":"PC02")"));
  // A status packet cut down to its first 100 bytes.
  seat3.sendTo(serverPort, status("").substr(0, 100));
  seat3.sendTo(serverPort, common::TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, 0));
  seat2.sendTo(serverPort, status(R"({"pcname":"PC02","cpu_t":40})"));
  // seat3's hardware report names PC03, which no registration links to any address, and it still
  // gets through.
  seat3.sendTo(serverPort, hardware(R"({"pcname":"PC03","cpu":"x"})"));

  std::string text;
  // waitFor polls because the datagrams arrive through the event loop; exactly one status report
  // is queued.
  ASSERT_TRUE(test::waitFor([&] { return monitor.TakePcStatusReport(text); }));
  EXPECT_EQ(text, R"({"pcname":"PC02","cpu_t":40})");
  EXPECT_FALSE(monitor.TakePcStatusReport(text));
  ASSERT_TRUE(test::waitFor([&] { return monitor.TakeHardwareReport(text); }));
  EXPECT_EQ(text, R"({"pcname":"PC03","cpu":"x"})");
  // At least the four dropped status reports are logged.
  EXPECT_GE(logLines.size(), 4u);
}

// SendToSeatWaitAck sends to the seat's address on the client port and blocks until an answer
// arrives or the wait ends, so the answerer thread must already be running while it blocks.
TEST(TSeatChannelTest, AcknowledgedSendLearnsWhetherTheSeatAnswered) {
  platform::ManualClock clock;
  TRewardList rewards;
  TMonitorInfoList monitor;
  const std::uint16_t port = test::freePort();
  rewards.SetClientUdpPort(port);
  TSeatChannel channel(rewards, monitor, clock, {});
  FakeSeat seat("127.0.0.2", port);
  ASSERT_TRUE(seat.bound());

  const std::string reply = common::TPacketBuilder::HeaderOnly(common::MSG_CLT_CALL_REPLY);
  std::string got;
  // An 8-byte answer of zeros counts as the acknowledgement here.
  std::thread answerer([&] { seat.receiveAndAnswer(got, std::string(8, '\0')); });
  EXPECT_TRUE(channel.SendToSeatWaitAck("127.0.0.2", reply));
  answerer.join();
  EXPECT_EQ(got, reply);
  // A seat that never answers: false after the wait.
  FakeSeat silent("127.0.0.3", port);
  EXPECT_FALSE(channel.SendToSeatWaitAck("127.0.0.3", common::TPacketBuilder::HeaderOnly(common::MSG_CLT_CALL_REPLY)));
  std::string data;
  // The silent seat did receive the packet, so false means it gave no answer, not that nothing was
  // delivered.
  EXPECT_TRUE(silent.receive(data, 0));
}

// Billing link: the member answers reach the seats; the log-in text opens to its pairs.
class BillingLinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clientPort = test::freePort();
    rewards.SetClientUdpPort(clientPort);
    // The link uses the default envelope phrase for the login text, which openLoginText then
    // opens.
    link = std::make_unique<TBillingLink>(TBillingLink::Links{
        .config = &config,
        .rewards = &rewards,
        .monitor = &monitor,
        .seats = &channel,
        .sendToBilling = [this](const std::string& p) { toBilling.push_back(p); },
        .sendToConsoles = [this](const std::string& p) { toConsoles.push_back(p); },
        .log = test::kIgnored,
        .envelopePhrase = std::string(common::kDefaultEnvelopePhrase),
    });
  }

  // Every field is fixed except code, kind and seat address, which vary from test to test.
  static std::string memberPacket(std::uint32_t code, std::int32_t kind, const std::string& seatIp) {
    common::TPubwinMemberRec m;
    m.tag = "VPC1";
    m.queryName = "PC02";
    m.seatAddress = seatIp;
    m.cardNumber = "C100";
    m.password = "secret";
    m.memberName = "张三";
    m.hkid = "HK9";
    m.score = 12;
    m.tempCard = 1;
    m.kind = kind;
    return common::TPacketBuilder::MakeRec(code, m);
  }

  // The login text arrives percent-encoded; it is unescaped first, then DecodeParams opens the
  // envelope into the comma-separated pairs.
  static std::string openLoginText(const std::string& text) {
    const std::string envelope = QByteArray::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
    return common::DecodeParams(envelope);
  }

  platform::ManualClock clock;
  TConfigCSList config{clock};
  TRewardList rewards;
  TMonitorInfoList monitor;
  TSeatChannel channel{rewards, monitor, clock, {}};
  std::unique_ptr<TBillingLink> link;
  std::vector<std::string> toBilling;
  std::vector<std::string> toConsoles;
  std::uint16_t clientPort = 0;
};

TEST_F(BillingLinkFixture, SeatMemberAnswerSendsTheAutomaticLogIn) {
  FakeSeat seat("127.0.0.2", clientPort);
  ASSERT_TRUE(seat.bound());
  // The cafe id and number supply the netbarid and netbarnumber pairs.
  TNetBarInfo netbar;
  netbar.netbar_id = 77;
  netbar.username = "cafe01";
  config.SetNetBarInfo(netbar);

  // The kind-0 answer sends nothing to the seat; the kind-1 answer sends the automatic log-in
  // checked below.
  link->Dispatch(common::MSG_BIL_SEAT_MEMBER_REPLY, memberPacket(common::MSG_BIL_SEAT_MEMBER_REPLY, 0, "127.0.0.2"));
  link->Dispatch(common::MSG_BIL_SEAT_MEMBER_REPLY, memberPacket(common::MSG_BIL_SEAT_MEMBER_REPLY, 1, "127.0.0.2"));
  std::string data;
  ASSERT_TRUE(seat.receive(data));
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(data), common::MSG_CLT_AUTO_LOGIN);
  common::TAutoLoginRec rec;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(data, rec));
  EXPECT_EQ(rec.cardNumber, "C100");
  EXPECT_EQ(rec.hkid, "HK9");
  EXPECT_EQ(rec.tempCard, 1);
  // kindIsOne is 1 because this answer has kind 1.
  EXPECT_EQ(rec.kindIsOne, 1);
  EXPECT_EQ(rec.tempCardBind, 0);
  // The member name is UTF-8 inside the otherwise GBK text.
  const std::string expected = "netbarid=77,netbarnumber=cafe01,cardnumber=C100,pwd=secret,username=张三,hkid=HK9,"
                               "score=12,istempcard=1";
  EXPECT_EQ(openLoginText(rec.loginText), expected);
  EXPECT_FALSE(seat.receive(data, 50)) << "the kind-0 answer sent something";
}

// Without cafe information, the card answer reaches the seat as kind -1 with empty text. With it,
// the answer is kind 2 plus log-in pairs, which lack the istempcard pair that the automatic log-in
// carries.
TEST_F(BillingLinkFixture, CardAnswerWithoutCafeIsRefusedToTheSeat) {
  FakeSeat seat("127.0.0.2", clientPort);
  link->Dispatch(common::MSG_BIL_CARD_REPLY, memberPacket(common::MSG_BIL_CARD_REPLY, 2, "127.0.0.2"));
  std::string data;
  ASSERT_TRUE(seat.receive(data));
  common::TSeatNoticeRec rec;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(data, rec));
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(data), common::MSG_CLT_BIND_CARD_REPLY);
  EXPECT_EQ(rec.kind, -1);
  EXPECT_EQ(rec.text, "");

  TNetBarInfo netbar;
  netbar.netbar_id = 5;
  netbar.username = "u";
  config.SetNetBarInfo(netbar);
  link->Dispatch(common::MSG_BIL_CARD_REPLY, memberPacket(common::MSG_BIL_CARD_REPLY, 2, "127.0.0.2"));
  ASSERT_TRUE(seat.receive(data));
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(data, rec));
  EXPECT_EQ(rec.kind, 2);
  EXPECT_EQ(openLoginText(rec.text), "netbarid=5,netbarnumber=u,cardnumber=C100,pwd=secret,username=张三,hkid=HK9,score=12");
}

// A packet whose handling fails, as often as a peer sends it: a few lines, the failure shown safe,
// and the count of the rest at the stop. Before, one line per packet.
TEST_F(BillingLinkFixture, FailedPacketsWriteAFewLinesAndTheirCountAtTheStop) {
  constexpr int kPcs = 40;
  constexpr std::size_t kLinesPerSecond = 5;
  const std::string prefix = "billing packet dropped, its handling failed: ";
  std::vector<std::string> lines;
  // Every console send throws, so the handling of each protection answer fails. The message
  // contains CR LF to show how the log renders control characters.
  TBillingLink failing(TBillingLink::Links{
      .config = &config,
      .rewards = &rewards,
      .monitor = &monitor,
      .seats = &channel,
      .sendToBilling = [](const std::string&) {},
      .sendToConsoles = [](const std::string&) { throw std::runtime_error("console queue\r\ngone"); },
      .log = [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); },
  });
  // Each protection answer for a PC of its own changes its state, which goes to the consoles.
  for (int i = 0; i < kPcs; ++i) {
    const std::string pc = "PC" + std::to_string(i);
    std::int32_t protect = 0;
    // Each PC is marked seen, protected and given a pending check, so its answer changes state and
    // reaches the throwing console send.
    monitor.ReportPcSeen(pc, "127.0.0.2", 1, "AA", protect);
    monitor.AddProtectPc(pc, "127.0.0.2", 1);
    ASSERT_TRUE(monitor.SetProtectCheck(pc, "PRI" + std::to_string(i), 0, 1, -1, 0));
  }
  QElapsedTimer span;
  span.start();
  for (int i = 0; i < kPcs; ++i) {
    common::TPubwinMemberRec m;
    m.queryName = "PC" + std::to_string(i);
    m.seatAddress = "127.0.0.2";
    failing.Dispatch(common::MSG_BIL_PROTECT_REPLY, common::TPacketBuilder::MakeRec(common::MSG_BIL_PROTECT_REPLY, m));
  }
  // Whole elapsed seconds plus one, so 300 ms allows 1 second's worth of lines and 1500 ms allows
  // 2.
  const auto seconds = static_cast<std::size_t>(span.elapsed() / 1000 + 1);
  // Stop writes the count of lines left out, so it has to come before the lines are counted.
  failing.Stop();
  const auto counted = test::countedLines(lines, prefix);
  // All 40 failures must be accounted for, between the lines shown and the final count.
  EXPECT_TRUE(counted.AllTold() && counted.lastInAll == kPcs) << counted.Describe();
  EXPECT_LE(counted.shown, kLinesPerSecond * seconds) << counted.Describe();
  ASSERT_FALSE(lines.empty());
  // CR and LF in the exception text appear escaped as \x0D\x0A.
  EXPECT_EQ(lines.front(), prefix + std::to_string(common::MSG_BIL_PROTECT_REPLY) + ": console queue\\x0D\\x0Agone");
}

TEST_F(BillingLinkFixture, LinkStateFollowsTheBillingInterface) {
  auto state = [&](std::int32_t param) {
    link->Dispatch(common::MSG_BIL_LINK_STATE, common::TPacketBuilder::HeaderOnly(common::MSG_BIL_LINK_STATE, param));
  };
  link->DoSocketClose();
  EXPECT_EQ(link->LinkState(), 0) << "a drop before any state keeps 0";
  // State 3 arriving before any state 1 is ignored: LinkState stays 0 and the database flag stays
  // 0.
  state(3);
  EXPECT_EQ(link->DatabaseFlag(), 0);
  EXPECT_EQ(link->LinkState(), 0);
  state(1);
  EXPECT_EQ(link->LinkState(), 1);
  // Param 4 raises the database flag.
  state(4);
  EXPECT_EQ(link->DatabaseFlag(), 1);
  state(3);
  link->DoSocketOpen();
  // Reopening the socket keeps the database flag as it was.
  EXPECT_EQ(link->DatabaseFlag(), 1);
  link->DoSocketClose();
  // After the last state 3, closing the socket leaves LinkState at 3.
  EXPECT_EQ(link->LinkState(), 3);
}

TEST_F(BillingLinkFixture, ProtectionAnswerMarksAdministratorLogIn) {
  FakeSeat seat("127.0.0.2", clientPort);
  // PC02 at the seat's address is registered, protected and given the pending check PRI7.
  std::int32_t protect = 0;
  monitor.ReportPcSeen("PC02", "127.0.0.2", 1, "AA", protect);
  monitor.AddProtectPc("PC02", "127.0.0.2", 1);
  ASSERT_TRUE(monitor.SetProtectCheck("PC02", "PRI7", 0, 1, -1, 0));

  link->Dispatch(common::MSG_BIL_PROTECT_REPLY, memberPacket(common::MSG_BIL_PROTECT_REPLY, 1, "127.0.0.2"));
  EXPECT_TRUE(toConsoles.empty()) << "a member is logged in: nothing changes";
  // Kind 0 marks an administrator log-in. The seat gets a protect mark, and the consoles get a
  // state change and then an error end naming PRI7. An upload item of kind 3 is queued and the
  // protect row's status becomes 2.
  link->Dispatch(common::MSG_BIL_PROTECT_REPLY, memberPacket(common::MSG_BIL_PROTECT_REPLY, 0, "127.0.0.2"));
  std::string data;
  ASSERT_TRUE(seat.receive(data));
  EXPECT_EQ(data, common::TPacketBuilder::HeaderOnly(common::MSG_CLT_PROTECT_MARK));
  ASSERT_EQ(toConsoles.size(), 2u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toConsoles[0]), common::MSG_CON_PC_PROTECT_STATE);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toConsoles[1]), common::MSG_CON_PC_ERROR_END);
  common::TJsonTextRec rec;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toConsoles[1], rec));
  EXPECT_NE(rec.text.find(R"("errorid":"PRI7","pcname":"PC02")"), std::string::npos) << rec.text;
  TMonitorUploadItem upload;
  ASSERT_TRUE(monitor.TakeUploadItem(upload));
  EXPECT_EQ(upload.Kind, 3);
  EXPECT_EQ(monitor.GetProtectTable()[0].Status, 2);
}

// The link opens with the heartbeat and a request, which only a core sends, so that the interface
// keeps the link among other programs' connections: a protection check that names no PC. Its
// answer changes nothing.
TEST_F(BillingLinkFixture, TheLinkOpensWithAHeartbeatAndARequestWhoseAnswerChangesNothing) {
  link->DoSocketOpen();
  ASSERT_EQ(toBilling.size(), 2u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toBilling[0]), common::MSG_BIL_HEARTBEAT);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toBilling[1]), common::MSG_BIL_PROTECT_QUERY);
  common::TPubwinQueryRec q;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toBilling[1], q));
  // The tag starts with VPC, and both the name and the seat address are empty.
  EXPECT_EQ(q.tag.substr(0, 3), "VPC");
  EXPECT_EQ(q.name, "");
  EXPECT_EQ(q.seatAddress, "");
  // Answers carrying the query's tag, with kinds -1 and 0, send nothing further anywhere.
  for (const std::int32_t kind : {-1, 0}) {
    common::TPubwinMemberRec answer;
    answer.tag = q.tag;
    answer.kind = kind;
    link->Dispatch(common::MSG_BIL_PROTECT_REPLY, common::TPacketBuilder::MakeRec(common::MSG_BIL_PROTECT_REPLY, answer));
  }
  EXPECT_TRUE(toConsoles.empty());
  EXPECT_EQ(toBilling.size(), 2u);
}

TEST_F(BillingLinkFixture, QueriesCarryATagTheNameAndTheSeat) {
  // Each ask sends one query, and every query carries the seat address.
  link->AskSeatMember("PC02", "127.0.0.2");
  link->AskCardMember("C100", "127.0.0.2");
  link->AskProtectCheck("PC02", "127.0.0.2");
  ASSERT_EQ(toBilling.size(), 3u);
  const std::uint32_t codes[] = {common::MSG_BIL_SEAT_MEMBER_QUERY, common::MSG_BIL_CARD_QUERY,
                                 common::MSG_BIL_PROTECT_QUERY};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toBilling[i]), codes[i]);
    common::TPubwinQueryRec q;
    ASSERT_TRUE(common::TPacketBuilder::ReadRec(toBilling[i], q));
    EXPECT_EQ(q.tag.substr(0, 3), "VPC");
    EXPECT_EQ(q.seatAddress, "127.0.0.2");
  }
  // Chunks go whole to the stores that join them; bad lengths are dropped.
  common::TPubwinChunkRec chunk;
  chunk.tag = "T1";
  chunk.pieceNumber = 1;
  // The online-PC chunk reaches the monitor without any collect having begun.
  link->Dispatch(common::MSG_BIL_ONLINE_PCS_CHUNK, common::TPacketBuilder::MakeRec(common::MSG_BIL_ONLINE_PCS_CHUNK, chunk));
  // A collect for tag T1 is begun before the draw-pool chunk arrives.
  rewards.BeginBillingCollect("T1");
  link->Dispatch(common::MSG_BIL_DRAW_POOL_CHUNK, common::TPacketBuilder::MakeRec(common::MSG_BIL_DRAW_POOL_CHUNK, chunk));
  // 20 bytes is too short for a member record, so it is dropped.
  link->Dispatch(common::MSG_BIL_SEAT_MEMBER_REPLY, std::string(20, 'x'));
  common::TPubwinChunkRec out;
  EXPECT_TRUE(monitor.TakeOnlinePcsChunk(out));
  // out ends up holding the reward chunk, which is equal to the one sent.
  EXPECT_TRUE(rewards.TakeBillingRewardInfo(out));
  EXPECT_EQ(out, chunk);
}

}  // namespace
}  // namespace quorvan::core
