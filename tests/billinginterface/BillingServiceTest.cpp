// The QuorvanDBInterface daemon as the core service sees it, reading a real MariaDB server: link
// states, status datagrams, discovery, requests and answers on the wire, bad input, two cores, and
// the stop while statements wait (locked MariaDB tables, a SQL Server stand-in that holds them).

#include "BillingSchemas.h"
#include "CoreClient.h"
#include "JunkSender.h"
#include "MariaDbServer.h"

#include "billinginterface/TFrm_PubwinDb.h"
#include "billinginterface/TQtSqlConnection.h"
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
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <string>
#include <thread>
#include <vector>

namespace quorvan::billing {
namespace {

using common::TPacketBuilder;
using test::CoreClient;
using test::waitFor;

using test::ListQuery;
using test::MemberQuery;
using test::MemberReply;
using test::Pieces;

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
      test::WritePubwin2007Settings(dir.path(), port, controlPort, server->port());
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
                        MemberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "VPC1", "PC02", "192.168.0.2")));
  ASSERT_TRUE(other.Send(MemberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "OTHER1", "PC03", "192.168.0.3")));
  common::TPubwinMemberRec reply;
  ASSERT_TRUE(MemberReply(core, common::MSG_BIL_SEAT_MEMBER_REPLY, "VPC1", reply));
  EXPECT_EQ(reply.queryName, "PC02");
  EXPECT_EQ(reply.seatAddress, "192.168.0.2");
  EXPECT_EQ(reply.cardNumber, "C100");
  EXPECT_EQ(reply.password, "pw-cur");
  EXPECT_EQ(reply.memberName, "张三");
  EXPECT_EQ(reply.score, 88);
  EXPECT_EQ(reply.tempCard, 0);
  EXPECT_EQ(reply.kind, 1);
  ASSERT_TRUE(MemberReply(other, common::MSG_BIL_SEAT_MEMBER_REPLY, "OTHER1", reply));
  EXPECT_EQ(reply.cardNumber, "T200");
  EXPECT_EQ(reply.tempCard, 1);

  // Nobody at a seat; an unknown card; a hostile card number; the protection check.
  ASSERT_TRUE(core.Send(MemberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "VPC2", "PC50", "192.168.0.50") +
                        MemberQuery(common::MSG_BIL_CARD_QUERY, "VPC3", "C999", "192.168.0.2") +
                        MemberQuery(common::MSG_BIL_CARD_QUERY, "VPC4", test::kHostileName, "192.168.0.2") +
                        MemberQuery(common::MSG_BIL_PROTECT_QUERY, "VPC5", "PC02", "192.168.0.2")));
  ASSERT_TRUE(MemberReply(core, common::MSG_BIL_SEAT_MEMBER_REPLY, "VPC2", reply));
  EXPECT_EQ(reply.kind, 0);
  EXPECT_EQ(reply.tempCard, 1);
  EXPECT_EQ(reply.cardNumber, "");
  ASSERT_TRUE(MemberReply(core, common::MSG_BIL_CARD_REPLY, "VPC3", reply));
  EXPECT_EQ(reply.kind, 0);
  EXPECT_EQ(reply.tempCard, 0);
  EXPECT_EQ(reply.queryName, "");
  ASSERT_TRUE(MemberReply(core, common::MSG_BIL_CARD_REPLY, "VPC4", reply));
  EXPECT_EQ(reply.kind, 0);
  ASSERT_TRUE(MemberReply(core, common::MSG_BIL_PROTECT_REPLY, "VPC5", reply));
  EXPECT_EQ(reply.kind, 1);

  // Lists: online seats, recharges since a moment given as two words, statistics.
  const std::int64_t since = test::CafeMs("2026-12-10 10:00:00");
  ASSERT_TRUE(core.Send(ListQuery(common::MSG_BIL_ONLINE_PCS_QUERY, "L1") +
                        ListQuery(common::MSG_BIL_RECHARGE_QUERY, "L2", static_cast<std::int32_t>(since >> 32),
                                  static_cast<std::int32_t>(static_cast<std::uint32_t>(since))) +
                        ListQuery(common::MSG_BIL_ONLINE_MEMBERS_QUERY, "L3") +
                        ListQuery(common::MSG_BIL_STATS_QUERY, "L4",
                                  static_cast<std::int32_t>(test::CafeMs("2026-12-10 12:00:00") / 1000))));
  EXPECT_EQ(Pieces(core, common::MSG_BIL_ONLINE_PCS_CHUNK, "L1"),
            R"([{"pcname":"PC02","ip":"127.0.0.1"},{"pcname":"PC03","ip":"127.0.0.1"}])");
  Json::Value value;
  ASSERT_TRUE(platform::JsonRead(Pieces(core, common::MSG_BIL_RECHARGE_CHUNK, "L2"), value));
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value[1]["rechargeAmount"].asInt(), 1000);
  ASSERT_TRUE(platform::JsonRead(Pieces(core, common::MSG_BIL_ONLINE_MEMBERS_CHUNK, "L3"), value));
  EXPECT_EQ(value.size(), 2u);
  const std::string stats = Pieces(core, common::MSG_BIL_STATS_CHUNK, "L4");
  ASSERT_TRUE(platform::JsonRead(stats, value)) << stats;
  EXPECT_EQ(value["expensestatistics"]["amount_vip"].asInt(), 10);
  EXPECT_GT(stats.size(), 255u);  // several pieces
  ASSERT_TRUE(core.Send(ListQuery(common::MSG_BIL_ONLINE_STATS_QUERY, "L5",
                                  static_cast<std::int32_t>(test::CafeMs("2026-12-10 00:00:00") / 1000))));
  ASSERT_TRUE(platform::JsonRead(Pieces(core, common::MSG_BIL_ONLINE_STATS_CHUNK, "L5"), value));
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
  ASSERT_TRUE(core.Send(MemberQuery(common::MSG_BIL_CARD_QUERY, "G1", "C100", "192.168.0.2") + std::string(300, '\x7f')));
  common::TPubwinMemberRec reply;
  EXPECT_TRUE(MemberReply(core, common::MSG_BIL_CARD_REPLY, "G1", reply));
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
  ASSERT_TRUE(core.Send(MemberQuery(common::MSG_BIL_CARD_QUERY, "F1", "C100", "192.168.0.2")));
  common::TPubwinMemberRec reply;
  ASSERT_TRUE(MemberReply(core, common::MSG_BIL_CARD_REPLY, "F1", reply, 60000));
  EXPECT_EQ(reply.cardNumber, "C100");
  // The log writer may trail the answer.
  const std::string heartbeatLine = "接收到一条信息：127.0.0.1," + std::to_string(core.LocalPort()) + ",0006020000000000";
  EXPECT_TRUE(logHas(heartbeatLine));
  EXPECT_TRUE(logHas("解析信息失败："));
  const auto lines = test::readLogLines(dir.path());
  std::size_t heartbeatLines = 0, lostLines = 0;
  for (const auto& line : lines) {
    heartbeatLines += line.find(heartbeatLine) != std::string::npos;
    lostLines += line.find("解析信息失败：") != std::string::npos;
    EXPECT_LT(line.size(), 1000u);
  }
  EXPECT_EQ(heartbeatLines, 1u);
  EXPECT_GE(lostLines, 1u);
  EXPECT_LT(lines.size(), 300u);
}

// Three connections of the core's machine send statistics and list requests with random bodies
// without pause: every database reader and the receive and send lines have lines to write, each
// a few a second, but the program's lines together stay within their budget (a burst, then a
// few a second), and a line counts the lines left out. Before, about ten sources wrote 20 lines
// a second each: some 68 KB a second.
TEST_F(BillingService, AFloodReachingEveryReaderWritesABoundedLogThatCountsWhatItLeftOut) {
  constexpr qint64 kFloodMs = 8000;
  constexpr std::size_t kBurst = 300;          // the program's budget: a burst,
  constexpr std::size_t kLinesPerSecond = 5;   // then a few lines a second,
  constexpr std::size_t kOtherLines = 30;      // beside its own lines (checks, counts)
  ASSERT_TRUE(statusMatches([](const Json::Value& v) { return v.isMember("isdblink"); })) << daemon.output();
  ASSERT_TRUE(logHas("测试线程连接数据库，返回：True"));
  const std::size_t before = test::readLogLines(dir.path()).size();
  std::vector<std::unique_ptr<test::JunkSender>> flood;
  QElapsedTimer watch;
  watch.start();
  for (unsigned i = 0; i < 3; ++i) {
    flood.push_back(std::make_unique<test::JunkSender>());
    ASSERT_TRUE(flood.back()->Start(port, test::ListCodes(), i + 1, i == 0));
  }
  // The flood lasts its span, whatever the interface makes of it meanwhile.
  EXPECT_FALSE(waitFor([&] { return !daemon.isRunning(); }, static_cast<int>(kFloodMs)));
  for (auto& f : flood) f->Stop();
  EXPECT_TRUE(logHas("lines left out")) << daemon.output();
  // The requests still queued are served after the flood: the budget holds to the stop.
  const qint64 spanMs = watch.elapsed();
  ASSERT_TRUE(daemon.terminate());
  EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();

  const auto lines = test::readLogLines(dir.path());
  const std::size_t written = lines.size() - before;
  const std::size_t bound = kBurst + kLinesPerSecond * static_cast<std::size_t>(spanMs / 1000 + 1) + kOtherLines;
  EXPECT_LE(written, bound) << "lines written from the flood's start to the stop, " << spanMs << " ms";
  std::size_t bytes = 0;
  std::uint64_t leftOut = 0;
  for (std::size_t i = before; i < lines.size(); ++i) {
    bytes += lines[i].size() + 2;
    const auto at = lines[i].find(" lines left out (");
    if (at == std::string::npos) continue;
    const auto from = lines[i].rfind(' ', at - 1) + 1;
    leftOut += std::stoull(lines[i].substr(from, at - from));
  }
  EXPECT_GT(leftOut, 0u);
  RecordProperty("log_lines", static_cast<int>(written));
  RecordProperty("log_bytes", static_cast<int>(bytes));
  RecordProperty("lines_left_out", static_cast<int>(leftOut));
}

// Junk without pause: past the budget's burst its lines still come, a few a second with a dump
// of the junk each, so the log keeps to the day's bound over all its lines (a burst, then its
// share of the day) and tells what it left out. Before, such a peer grew the log some 330 MB a day.
TEST_F(BillingService, LastingJunkKeepsTheLogToItsDayBound) {
  constexpr auto kBurstBytes = static_cast<double>(TFrm_PubwinDb::kLogBurstBytes);
  constexpr double kBytesAMs = (static_cast<double>(TFrm_PubwinDb::kLogBytesADay) - kBurstBytes) / (24.0 * 60 * 60 * 1000);
  constexpr int kBoundWaitMs = 120000;
  QElapsedTimer sinceStart;
  sinceStart.start();
  CoreClient junk;
  ASSERT_TRUE(junk.Connect(port));
  const std::string chunk(1 << 20, '\x5A');
  QElapsedTimer flooding;
  flooding.start();
  bool bounded = false;
  while (!bounded && flooding.elapsed() < kBoundWaitMs && junk.Send(chunk))
    bounded = test::logContains(dir.path(), "log bound (");
  const qint64 floodMs = flooding.elapsed();
  ASSERT_TRUE(daemon.terminate());
  EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
  const auto elapsedMs = static_cast<double>(sinceStart.elapsed());
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "Log"))
    if (entry.is_regular_file()) bytes += entry.file_size();
  std::printf("junk for %lld ms: log %ju bytes after %.1f s\n", static_cast<long long>(floodMs), bytes, elapsedMs / 1000);
  EXPECT_TRUE(bounded) << "no line tells what the bound left out after " << floodMs << " ms";
  // The bound, with one notice's debt.
  EXPECT_LE(static_cast<double>(bytes), kBurstBytes + kBytesAMs * elapsedMs + 512);
  std::uint64_t leftOut = 0;
  for (const auto& line : test::readLogLines(dir.path())) {
    const auto at = line.find("log bound (");
    if (at != std::string::npos) leftOut += std::stoull(line.substr(line.find("): ", at) + 3));
  }
  EXPECT_GT(leftOut, 0u);
}

// Programs on the core's machine that send the core's lookups with random bodies as fast as the
// interface takes them, reading nothing back, cost their own connections only: each is read no
// faster than its own requests are served (a line with counts says so), while the core's lookups
// beside them are answered in turn. Before, the flood filled the one queue all connections
// shared and the core's lookups were dropped or waited seconds behind it.
TEST_F(BillingService, TheCoresLookupsAreAnsweredBesideConnectionsSendingJunk) {
  CoreClient core;
  ASSERT_TRUE(core.Connect(port));
  ASSERT_TRUE(statusMatches([](const Json::Value& v) { return v.isMember("isdblink"); })) << daemon.output();
  const auto codes = test::LookupCodes();
  const std::uint32_t replies[] = {common::MSG_BIL_SEAT_MEMBER_REPLY, common::MSG_BIL_CARD_REPLY,
                                   common::MSG_BIL_PROTECT_REPLY};
  const auto ask = [&](int i, const std::string& tag) {
    const std::uint32_t code = codes[static_cast<std::size_t>(i) % 3];
    return core.Send(MemberQuery(code, tag, code == common::MSG_BIL_CARD_QUERY ? "C100" : "PC02", "192.168.0.2"));
  };
  // When it answered, in milliseconds after asked; -1 until it did.
  const auto answeredAfter = [&](int i, const std::string& tag, std::chrono::steady_clock::time_point asked) {
    for (const auto& a : core.AnswersOf(replies[i % 3])) {
      common::TPubwinMemberRec rec;
      if (TPacketBuilder::ReadRec(a.packet, rec) && rec.tag == tag && rec.kind == 1)
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(a.at - asked).count());
    }
    return -1L;
  };

  // The database's own answer: the interface has nothing else to do.
  long databaseMs = 0;
  for (int i = 0; i < 3; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(ask(i, "Q" + std::to_string(i)));
    long waited = -1;
    ASSERT_TRUE(waitFor([&] { return (waited = answeredAfter(i, "Q" + std::to_string(i), asked)) >= 0; }));
    databaseMs = std::max(databaseMs, waited);
  }

  constexpr int kJunk = 6;
  constexpr std::uint64_t kUnderWayBytes = 2 * 1024 * 1024;  // about 17,000 lookups each
  std::vector<std::unique_ptr<test::JunkSender>> junk;
  for (int i = 0; i < kJunk; ++i) {
    junk.push_back(std::make_unique<test::JunkSender>());
    ASSERT_TRUE(junk.back()->Start(port, test::LookupCodes(), static_cast<unsigned>(i + 1)));
  }
  ASSERT_TRUE(waitFor([&] {
    return std::all_of(junk.begin(), junk.end(), [&](const auto& j) { return j->BytesSent() >= kUnderWayBytes; });
  }, 60000));

  // The core asks one lookup every 100 ms while the junk goes on; each is answered within 1 s of
  // what the database takes (2 to 100 ms here beside 15 such connections, bench/billing_junk).
  constexpr int kLookups = 10;
  constexpr long kBoundMs = 1000;
  std::vector<std::chrono::steady_clock::time_point> askedAt;
  for (int i = 0; i < kLookups; ++i) {
    askedAt.push_back(std::chrono::steady_clock::now());
    ASSERT_TRUE(ask(i, "J" + std::to_string(i)));
    test::serveEventsFor(100);
  }
  long worstMs = 0;
  for (int i = 0; i < kLookups; ++i) {
    long waited = -1;
    EXPECT_TRUE(waitFor([&] { return (waited = answeredAfter(i, "J" + std::to_string(i), askedAt[static_cast<std::size_t>(i)])) >= 0; }))
        << "lookup " << i << " unanswered";
    EXPECT_LE(waited, databaseMs + kBoundMs) << "lookup " << i << "; the database answers in " << databaseMs << " ms";
    worstMs = std::max(worstMs, waited);
  }
  RecordProperty("database_answer_ms", static_cast<int>(databaseMs));
  RecordProperty("worst_core_answer_ms", static_cast<int>(worstMs));
  EXPECT_TRUE(logHas("no more is read from it until half are served"));
  for (auto& j : junk) j->Stop();
  EXPECT_TRUE(daemon.isRunning());
}

// A program that connects and closes at speed writes a few counted lines a second; the count of
// those left out is written once the churn is over, without another connection, and at the stop
// right after a churn, for the connects and the closes alike.
TEST_F(BillingService, ConnectionChurnIsCountedOnceItEndsAndAtTheStop) {
  constexpr int kChurn = 300;
  ASSERT_EQ(test::connectAndClose(port, kChurn), kChurn);
  for (const std::string kind : {"客户端连接：", "客户端断开连接："}) {
    const auto counted = test::waitForAllCounted(dir.path(), kind, kChurn);
    EXPECT_TRUE(counted.AllTold() && counted.lastInAll == kChurn) << kind << ": " << counted.Describe();
    EXPECT_LT(counted.shown, static_cast<std::size_t>(kChurn) / 4) << kind;
  }

  // Another churn, and the stop signal at once: within the second its rest would wait for.
  ASSERT_EQ(test::connectAndClose(port, kChurn), kChurn);
  ASSERT_TRUE(daemon.terminate());
  EXPECT_EQ(daemon.exitCode(), 0);
  const auto lines = test::readLogLines(dir.path());
  const auto stopped = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("服务停止") != std::string::npos;
  });
  ASSERT_NE(stopped, lines.end());
  for (const std::string kind : {"客户端连接：", "客户端断开连接："}) {
    const auto counted = test::countedLines(lines, kind);
    EXPECT_TRUE(counted.AllTold()) << kind << ": " << counted.Describe();
    EXPECT_GT(counted.lastCountLine, stopped - lines.begin()) << kind << ": no count at the stop";
    EXPECT_GT(counted.lastInAll, static_cast<std::uint64_t>(kChurn)) << kind;
  }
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
  ASSERT_TRUE(core.Send(MemberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "VPC1", "PC02", "192.168.0.2")));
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
// client cancels it or goes) the stop ends the check's statement waiting there, by shutting its
// connection down, and ends within 2 s.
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
  EXPECT_TRUE(waitFor([&] { return sqlServer.output().find("dropped") != std::string::npos; })) << sqlServer.output();
  EXPECT_TRUE(test::logContains(dir.path(), "abandoned at the stop: select top 1 * from mem_localmemberbaseinfo"));
}

// The stop abandons a SQL Server connection over and over (every time a thread ends, and every
// 100 ms) while its owner runs statements: before one is sent, while the server holds it, and as
// the owner reads the failure of the one the first call ended. Each round's statements end as
// abandoned at once, and the program lives through it.
TEST(BillingServiceStop, ASqlServerConnectionAbandonedOverAndOverAtEveryStageOfItsStatements) {
  test::ChildProgram sqlServer{"tds-server"};
  ASSERT_TRUE(sqlServer.start({"--hold", "held_table"}));
  int sqlPort = 0;
  ASSERT_TRUE(waitFor([&] { return std::sscanf(sqlServer.output().c_str(), "port %d", &sqlPort) == 1; }))
      << sqlServer.output();
  const std::vector<std::string> params = {"DriverName=MSSQL", "Database=local", "OS Authentication=False",
                                           "HostName=127.0.0.1:" + std::to_string(sqlPort), "User_Name=sa",
                                           "Password=x"};
  constexpr int kRounds = 60;
  constexpr int kQuickStatements = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The connection is made, used and ended in its owner's thread, as Qt wants.
    std::atomic<TQtSqlConnection*> shared{nullptr};
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    std::string heldError;
    bool heldOk = true;
    std::thread owner([&] {
      TQtSqlConnection connection;
      connection.SetParams(params);
      shared = &connection;
      TDbRows rows;
      std::string quickError;
      for (int i = 0; i < kQuickStatements && !connection.Abandoned(); ++i) connection.Exec({"select 1", {}}, rows, &quickError);
      heldOk = connection.Exec({"select top 1 * from held_table", {}}, rows, &heldError);
      done = true;
      while (!released) std::this_thread::yield();
    });
    while (!shared) std::this_thread::yield();
    // The calls begin at a different stage of the owner's statements in each round.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 397 % 20000));
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < test::kChildWaitMs) {
      shared.load()->Abandon();
      std::this_thread::yield();
    }
    if (!done) sqlServer.terminate();
    while (!done) std::this_thread::yield();
    released = true;
    owner.join();
    ASSERT_TRUE(sqlServer.isRunning()) << "the held statement was not abandoned";
    EXPECT_FALSE(heldOk);
    EXPECT_EQ(heldError, TDbConnection::kAbandonedError);
  }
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
    test::WritePubwin2007Settings(dir.path(), port, test::freePort(), database.port());
    test::ChildProgram daemon{"QuorvanDBInterface"};
    ASSERT_TRUE(daemon.start({"--home", dir.str(), "--foreground"}));
    ASSERT_TRUE(test::waitForTcpListen(port)) << daemon.output();
    CoreClient core;
    ASSERT_TRUE(core.Connect(port));
    // Working: the database answered, and more queries are on their way as the stop comes.
    ASSERT_TRUE(core.Send(MemberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "Q0", "PC02", "192.168.0.2")));
    common::TPubwinMemberRec reply;
    ASSERT_TRUE(MemberReply(core, common::MSG_BIL_SEAT_MEMBER_REPLY, "Q0", reply)) << daemon.output();
    for (int i = 1; i <= 20; ++i)
      ASSERT_TRUE(core.Send(MemberQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, "Q" + std::to_string(i), "PC02", "192.168.0.2")));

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

// A stop signal while the machine itself goes down (the service manager's state "stopping"; the
// stand-in systemctl first on PATH tells it) is logged as the end of the session, "系统关机";
// any other stop is the plain stop, "服务停止". Without a systemctl there is no shutdown.
TEST(BillingServiceStop, TheMachinesShutdownIsLoggedAsTheEndOfTheSession) {
  const std::string standins = test::ChildProgram::BinaryPath("systemd-standin/systemctl").parent_path().string();
  ASSERT_TRUE(std::filesystem::exists(standins + "/systemctl")) << standins;
  const struct {
    const char* state;  // nullptr: no systemctl on PATH
    const char* logged;
    const char* notLogged;
  } rows[] = {{"stopping", "系统关机", "服务停止"},
              {"running", "服务停止", "系统关机"},
              {"degraded", "服务停止", "系统关机"},
              {nullptr, "服务停止", "系统关机"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state ? row.state : "no systemctl");
    test::ScopedEnv path("PATH", row.state ? standins + ":/usr/bin:/bin" : "/nonexistent");
    test::ScopedEnv state("QUORVAN_STANDIN_SYSTEM_STATE", row.state ? row.state : "");
    test::TempDir dir;
    const std::uint16_t port = test::freePort();
    test::writeIni(dir / "BillingDb.Ini", {{"Settings", "ServerPort", std::to_string(port)},
                                           {"Settings", "ControlUdpPort", std::to_string(test::freePort())},
                                           {"Settings", "DbType", "2"},
                                           {"Settings", "DbIp", "127.0.0.1:1"}});
    test::ChildProgram daemon{"QuorvanDBInterface"};
    ASSERT_TRUE(daemon.start({"--home", dir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(port)) << daemon.output();
    ASSERT_TRUE(daemon.terminate());
    EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
    EXPECT_TRUE(test::logContains(dir.path(), row.logged));
    EXPECT_FALSE(test::logContains(dir.path(), row.notLogged));
  }
}

}  // namespace
}  // namespace quorvan::billing
