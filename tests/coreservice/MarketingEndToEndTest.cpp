// Random play, game quests and luck points in the real QuorvanServer on 127.0.0.1, with the
// stand-in web service, a fake voice program, a fake billing interface and fake seats.

#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/storage/TDMOperate.h"
#include "platform/TextCodec.h"
#include "standins/webservice/StandInWebService.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeBilling.h"
#include "support/FakeSeat.h"
#include "support/FakeVoice.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <memory>

#include <sqlite3.h>

namespace quorvan::test {
namespace {

using common::TPacketBuilder;

constexpr int kWaitMs = kChildWaitMs;

class MarketingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(billing.Listen(0));
    ports.voice = voice.port();
    ports.billing = billing.port();
  }

  void TearDown() override {
    if (core.isRunning()) {
      EXPECT_TRUE(core.terminate(kWaitMs)) << "still running after SIGTERM";
      EXPECT_EQ(core.exitCode(), 0) << core.output();
    }
  }

  void start(std::vector<IniEntry> extra = {}) {
    extra.push_back({"Settings", "GetBaseUrl_Addr", service.lookupUrl()});
    extra.push_back({"Settings", "BaseUrl", service.apiUrl()});
    extra.push_back({"Settings", "UserName", "cafe1"});
    extra.push_back({"Settings", "UserPwd", common::EncodeParams(platform::Utf8ToGbk("pw"))});
    extra.push_back({"Settings", "MusicDir", (dir.path() / "Music").string()});
    // Up to its seat datagram listener: a report sent before it is bound is lost.
    ASSERT_TRUE(ports.startCore(core, dir.path(), extra)) << core.output();
  }

  std::string dumpLog() {
    std::string all;
    for (const auto& l : readLogLines(dir.path())) all += l + "\n";
    return all;
  }

  FakeSeat& seat(int n, const std::string& pcName) {
    seats.push_back(std::make_unique<FakeSeat>("127.0.0." + std::to_string(n), static_cast<std::uint16_t>(ports.clientUdp)));
    FakeSeat& s = *seats.back();
    EXPECT_TRUE(s.bound());
    s.Start();
    // The datagram port opens just after the others: repeat the handshake until it is answered.
    EXPECT_TRUE(waitFor(
        [&] {
          s.SendHandshake(static_cast<std::uint16_t>(ports.serverUdp), pcName, common::kHandshakeFirst);
          return s.WaitForDatagramCount(1, 200);
        },
        kWaitMs));
    return s;
  }

  void sendJson(const FakeSeat& s, std::uint32_t code, const std::string& json) {
    ASSERT_TRUE(s.sendTo(static_cast<std::uint16_t>(ports.serverUdp),
                         TPacketBuilder::MakeRec(code, common::TJsonTextRec{json})));
  }

  StandInWebService service;
  FakeVoice voice;
  FakeBilling billing;
  CoreServicePorts ports;
  TempDir dir;
  ChildProgram core{"QuorvanServer"};
  std::vector<std::unique_ptr<FakeSeat>> seats;
};

TEST_F(MarketingEndToEnd, AnEmptyQueueGetsARandomSongFromTheWebThatReachesTheVoiceProgram) {
  service.setAnswer("getRandomMusic",
                    R"({"status":1,"data":{"name":"%E5%8C%97%E4%BA%AC","singer":"%E4%B8%AD%E5%9B%BD","url":"${BASE}m/bj.mp3"}})");
  start({{"AutoMusic", "IsAutoMusic", "1"}, {"AutoMusic", "RandomWaitSeconds", "1"}});
  ASSERT_TRUE(voice.waitForPlays(1, kWaitMs)) << core.output();
  const auto play = voice.plays().front();
  EXPECT_EQ(play.id.rfind("CMT", 0), 0u);
  EXPECT_NE(play.playInfo.find(service.base() + "m/bj.mp3"), std::string::npos) << play.playInfo;
  const auto asked = service.records("getRandomMusic");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0]["params"]["netbar_id"].asString(), "1001");
  EXPECT_TRUE(waitFor([&] { return logContains(dir.path(), "random song 中国 - 北京"); })) << dumpLog();
}

// The voice program reports a random song that it cannot play done at once. The next is not
// asked for at once but after a pause, doubled from the wait before the first random song while
// they keep failing; the pause is logged once.
TEST_F(MarketingEndToEnd, RandomSongsThatCannotBePlayedAreFollowedByAGrowingPause) {
  start({{"AutoMusic", "IsAutoMusic", "1"}, {"AutoMusic", "RandomWaitSeconds", "1"}});
  QElapsedTimer watch;
  watch.start();
  std::vector<qint64> arrivals;
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(voice.waitForPlays(i + 1, kWaitMs)) << dumpLog();
    arrivals.push_back(watch.elapsed());
    ASSERT_TRUE(voice.reportDone(voice.plays()[i].id, 2));
  }
  // Each pause starts after the done report, which follows the arrival seen here.
  const qint64 pausesMs[] = {1000, 2000, 4000};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_GE(arrivals[i + 1] - arrivals[i], pausesMs[i]) << "after song " << i + 1;
  EXPECT_EQ(service.records("getRandomMusic").size(), 4u);
  ASSERT_TRUE(waitFor([&] { return logContains(dir.path(), "could not be played"); })) << dumpLog();
  std::size_t pauseLines = 0;
  for (const auto& line : readLogLines(dir.path())) pauseLines += line.find("could not be played") != std::string::npos;
  EXPECT_EQ(pauseLines, 1u) << dumpLog();
}

TEST_F(MarketingEndToEnd, QuestTimeAddsUpFromOneSeatsReportsAndTheSeatHearsTheQuestEnd) {
  // The log-in waits a moment, so the reports are stored before the first posting.
  service.setDelayMs("netbarLogin", 1500);
  service.setAnswer("addGameLineTime",
                    R"({"status":1,"data":[{"user_id":"u1","child_id":"q1","info":"127.0.0.2","sum_time":180,)"
                    R"("down_time":5,"status":2}]})");
  start();
  FakeSeat& a = seat(2, "PC02");
  FakeSeat& b = seat(3, "PC03");
  sendJson(a, common::MSG_CLT_QUEST_TIME, R"({"userid":"u1","questid":"q1","time":60})");
  sendJson(a, common::MSG_CLT_QUEST_TIME, R"({"userid":"u1","questid":"q1","time":120,"pcname":"PC02"})");
  // Refused: garbage, a list, a report naming another registered seat, a wrong length.
  sendJson(b, common::MSG_CLT_QUEST_TIME, "{not json");
  sendJson(b, common::MSG_CLT_QUEST_TIME, R"([{"userid":"u1","questid":"q1","time":5}])");
  sendJson(b, common::MSG_CLT_QUEST_TIME, R"({"userid":"u1","questid":"q1","time":1000,"pcname":"PC02"})");
  const std::string shortPacket =
      TPacketBuilder::MakeRec(common::MSG_CLT_QUEST_TIME, common::TJsonTextRec{"{}"}).substr(0, 100);
  ASSERT_TRUE(b.sendTo(static_cast<std::uint16_t>(ports.serverUdp), shortPacket));

  TSeatPacket state;
  ASSERT_TRUE(a.WaitForPacket(common::MSG_CLT_QUEST_STATE, state, kWaitMs)) << dumpLog();
  common::TJsonTextRec notice;
  ASSERT_TRUE(TPacketBuilder::ReadRec(state.packet, notice));
  EXPECT_EQ(notice.text, R"({"userid":"u1","questid":"q1","status":1,"dt":5})");
  const auto posted = service.records("addGameLineTime");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["params"]["data"].asString(),
            R"([{"user_id":"u1","child_id":"q1","sum_time":"180","info":"127.0.0.2"}])");
  EXPECT_TRUE(b.PacketsOf(common::MSG_CLT_QUEST_STATE).empty());
  EXPECT_TRUE(logContains(dir.path(), "quest report from 127.0.0.3 names the seat PC02 registered elsewhere"));
  EXPECT_TRUE(logContains(dir.path(), "quest report from 127.0.0.3 is no JSON object"));

  // The completed quest's row is gone.
  EXPECT_TRUE(core.terminate(kWaitMs));
  EXPECT_EQ(core.exitCode(), 0) << core.output();
  storage::TDMOperate reader(dir.path() / "Cashier.db", dir.path() / "Music.db");
  ASSERT_TRUE(reader.Create());
  std::vector<storage::TQuestRecord> rows;
  ASSERT_TRUE(reader.GetQuestList(rows));
  EXPECT_TRUE(rows.empty());
}

// The stop fails every web request at once: a posting it cuts short says in one line what it left
// unposted, not a failure per batch, and the rows stay for the next start. A stop after the
// posting writes nothing about it.
TEST_F(MarketingEndToEnd, AStopWhileQuestRowsArePostedWritesOneLine) {
  constexpr int kRows = 1000;  // 100 batches
  {
    storage::TDMOperate writer(dir.path() / "Cashier.db", dir.path() / "Music.db");
    ASSERT_TRUE(writer.Create());
    for (int i = 0; i < kRows; ++i) ASSERT_TRUE(writer.AddQuestTime("u" + std::to_string(i), "q1", "127.0.0.2", 60, 1));
  }
  const struct {
    const char* what;
    int delayMs;          // the web stand-in's answer to each batch
    std::size_t stopAt;   // batches received when the core is stopped
    int settleMs;         // then waited for: the last answer is taken well within it
    std::size_t abandoned;
  } rows[] = {
      {"stop after the posting", 0, kRows / 10, 2000, 0},
      {"stop while a batch waits for its answer", 400, 2, 0, 1},
      {"stop between quick answers", 30, 5, 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    service.setDelayMs("addGameLineTime", row.delayMs);
    const std::size_t before = service.count("addGameLineTime");
    const std::size_t linesBefore = readLogLines(dir.path()).size();
    start();
    ASSERT_TRUE(waitFor([&] { return service.count("addGameLineTime") >= before + row.stopAt; }, kWaitMs)) << dumpLog();
    serveEventsFor(row.settleMs);
    ASSERT_TRUE(core.terminate(kWaitMs));
    EXPECT_EQ(core.exitCode(), 0) << core.output();
    std::size_t failed = 0;
    std::size_t abandoned = 0;
    const auto lines = readLogLines(dir.path());
    for (std::size_t i = linesBefore; i < lines.size(); ++i) {
      failed += lines[i].find("addGameLineTime failed") != std::string::npos;
      abandoned += lines[i].find("addGameLineTime abandoned at the stop: ") != std::string::npos;
    }
    EXPECT_EQ(failed, 0u) << dumpLog();
    EXPECT_EQ(abandoned, row.abandoned) << dumpLog();
    storage::TDMOperate reader(dir.path() / "Cashier.db", dir.path() / "Music.db");
    ASSERT_TRUE(reader.Create());
    std::vector<storage::TQuestRecord> left;
    ASSERT_TRUE(reader.GetQuestList(left));
    EXPECT_EQ(left.size(), static_cast<std::size_t>(kRows));
  }
}

// Any address may send reports: a flood of refused ones writes a few lines that carry the count.
TEST_F(MarketingEndToEnd, AFloodOfRefusedReportsWritesAFewCountedLines) {
  start();
  FakeSeat stranger("127.0.0.9", static_cast<std::uint16_t>(ports.clientUdp));
  ASSERT_TRUE(stranger.bound());
  const auto port = static_cast<std::uint16_t>(ports.serverUdp);
  const std::uint32_t codes[] = {common::MSG_CLT_LUCK_ONLINE, common::MSG_CLT_LUCK_MATCH, common::MSG_CLT_QUEST_TIME};
  constexpr int kFlood = 3000;
  const common::TJsonTextRec junk{std::string(200, 'x')};
  for (int i = 0; i < kFlood; ++i) ASSERT_TRUE(stranger.sendTo(port, TPacketBuilder::MakeRec(codes[i % 3], junk)));
  ASSERT_TRUE(waitFor([&] { return logContains(dir.path(), "report from 127.0.0.9 is no JSON object"); }, kWaitMs));
  // In a later second the next refusal says how many were left out.
  ASSERT_TRUE(waitFor(
      [&] {
        stranger.sendTo(port, TPacketBuilder::MakeRec(codes[2], common::TJsonTextRec{"not json"}));
        return logContains(dir.path(), "such lines left out before");
      },
      kWaitMs))
      << dumpLog();
  ASSERT_TRUE(core.terminate(kWaitMs));
  std::size_t refusals = 0;
  for (const auto& line : readLogLines(dir.path())) refusals += line.find("report from 127.0.0.9") != std::string::npos;
  EXPECT_LT(refusals, static_cast<std::size_t>(kFlood) / 10);
}

TEST_F(MarketingEndToEnd, ARechargeAnswerEarnsPointsAndTellsTheSeatFoundByName) {
  service.setAnswer("getConfig",
                    R"({"status":1,"data":{"SPEECH":{"BROADCAST":{"CALL_TYPETEXT_LIST":{}}},"SYSTEM":{},)"
                    R"("GOODLUCK":{"AMOUNT_START":2,"AMOUNT_POINT":2,"AMOUNT_MIN":10,"AMOUNT_BOUNTY":2}}})");
  start();
  FakeSeat& a = seat(2, "PC02");
  FakeSeat& b = seat(3, "PC03");
  sendJson(a, common::MSG_CLT_LUCK_ONLINE, R"({"nick":"阿明","pcname":"PC02","ison":1,"name":"n","id":"M1"})");
  // Another seat speaking for PC02, and a report that is no object: refused.
  sendJson(b, common::MSG_CLT_LUCK_ONLINE, R"({"nick":"x","pcname":"PC02","ison":1,"name":"n","id":"M1"})");
  sendJson(b, common::MSG_CLT_LUCK_ONLINE, R"("M1")");
  sendJson(b, common::MSG_CLT_LUCK_MATCH, R"({"cardid":"K9","pcname":"PC02"})");

  RecordedPacket query;
  ASSERT_TRUE(billing.WaitForPacket(common::MSG_BIL_RECHARGE_QUERY, query, kWaitMs)) << dumpLog();
  common::TPubwinListQueryRec q;
  ASSERT_TRUE(TPacketBuilder::ReadRec(query.bytes, q));
  EXPECT_EQ(q.tag.rfind("VPS", 0), 0u);

  // A piece of another query first, holding no JSON: dropped, the answer still goes through.
  common::TPubwinChunkRec foreign;
  foreign.tag = "VPSother";
  foreign.pieceNumber = 1;
  foreign.flag = 1;
  foreign.pieceGbk = "{garbage";
  ASSERT_TRUE(billing.Send(TPacketBuilder::MakeRec(common::MSG_BIL_RECHARGE_CHUNK, foreign)));
  const std::string json =
      R"([{"uniqueid":"K1","rechargeAmount":"5099","bountyAmount":"1000","updatetm":"1765000000000",)"
      R"("certificateid":"C1","ip":"127.0.0.9","pcname":"PC02","checkpcname":1}])";
  common::TPubwinChunkRec chunk;
  chunk.tag = q.tag;
  chunk.pieceNumber = 1;
  chunk.flag = 1;
  chunk.pieceGbk = json;
  ASSERT_TRUE(billing.Send(TPacketBuilder::MakeRec(common::MSG_BIL_RECHARGE_CHUNK, chunk)));

  TSeatPacket luck;
  ASSERT_TRUE(a.WaitForPacket(common::MSG_CLT_LUCK_USER, luck, kWaitMs)) << core.output();
  common::TLuckUserRec rec;
  ASSERT_TRUE(TPacketBuilder::ReadRec(luck.packet, rec));
  EXPECT_EQ(rec.kind, 3);
  EXPECT_EQ(rec.rechargeId, "K1");
  EXPECT_EQ(rec.certificate, "C1");
  EXPECT_EQ(rec.luckPoints, 120);
  EXPECT_TRUE(b.PacketsOf(common::MSG_CLT_LUCK_USER).empty());

  EXPECT_TRUE(waitFor([&] {
    return logContains(dir.path(), "luck on-line report from 127.0.0.3 names the seat PC02 registered elsewhere");
  }));
  EXPECT_TRUE(core.terminate(kWaitMs));
  EXPECT_EQ(core.exitCode(), 0) << core.output();
  storage::TDMOperate reader(dir.path() / "Cashier.db", dir.path() / "Music.db");
  ASSERT_TRUE(reader.Create());
  std::int64_t since = 0;
  ASSERT_TRUE(reader.GetGoodLuckAmountTime(since));
  EXPECT_EQ(since, 1765000000000);
  std::int32_t total = 0;
  std::string rows;
  ASSERT_TRUE(reader.GetGoodLuckGetAmountJson("K1", "", 0, total, rows));
  EXPECT_EQ(total, 120);
}

// Goods orders are stored a pair at a time with a pause every tenth pair, and the pause once
// ignored the stop: a seat's order of 1,500 pairs held SIGTERM for seconds. The stop now cuts
// the store and the log says what was left; a short order before it is stored whole, and the
// seat's answer is the same for both.
TEST_F(MarketingEndToEnd, TheStopCutsTheStoreOfALongGoodsOrder) {
  start();
  const auto ordersStored = [&](const char* where) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2((dir.path() / "Cashier.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* query = nullptr;
      const std::string sql = std::string("select count(*) from Tb_GoodsDng where ") + where;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
        count = sqlite3_column_int(query, 0);
      sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return count;
  };
  const auto order = [&](int first, int pairs) {
    std::string line;
    for (int i = 0; i < pairs; ++i) line += (line.empty() ? "" : ",") + std::to_string(first + i) + ",1";
    return rawRequest(ports.http, "/Client/CallHelp/K5/PC05/5/1/%22" + line + "%0D%0Atea%22", "GET", "127.0.0.5").body;
  };
  const std::string shortAnswer = order(1, 5);
  ASSERT_TRUE(waitFor([&] { return ordersStored("GoodsId <= 5") == 5; }, kWaitMs)) << dumpLog();
  EXPECT_EQ(order(1001, 1500), shortAnswer);
  ASSERT_TRUE(waitFor([&] { return ordersStored("GoodsId > 1000") > 0; }, kWaitMs)) << dumpLog();
  QElapsedTimer stop;
  stop.start();
  ASSERT_TRUE(core.terminate(kWaitMs));
  EXPECT_LT(stop.elapsed(), 2000);
  EXPECT_EQ(core.exitCode(), 0) << core.output();
  const int stored = ordersStored("GoodsId > 1000");
  EXPECT_LT(stored, 1500);
  std::size_t lines = 0;
  for (const auto& line : readLogLines(dir.path())) {
    if (line.find("goods order") == std::string::npos || line.find("abandoned at the stop") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(line.find("goods order of 1500 pairs: " + std::to_string(1500 - stored) + " not stored"), std::string::npos)
        << line;
  }
  EXPECT_EQ(lines, 1U) << dumpLog();
}

}  // namespace
}  // namespace quorvan::test
