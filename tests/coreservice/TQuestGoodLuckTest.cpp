/*
 * Tests TQuestObject, which queues quest-time reports, stores them as bounded rows and posts them
 * to the web service, and TGoodLuckObject, which queries billing for recharges, awards luck points
 * and tracks members on line. ActivityRig builds on WebLinkRig, sets the config's clock and turns
 * the web link on, and records every seat packet, billing packet and log line the objects emit.
 * QuestRig and LuckRig wire each object to those records through a Links struct of pointers and
 * callbacks. Quest tests follow a report from AddQuest through TakeReports into storage, then
 * through PostTick or PostAll to the service and back to the seats. Luck tests run QueryTick, feed
 * the billing answer back in pieces, and check points, stored times and seat packets; several
 * tests also check that floods of input write only a few counted log lines.
 */
#include "coreservice/activities/TGoodLuckObject.h"
#include "coreservice/activities/TQuestObject.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/storage/TDMOperate.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "tests/coreservice/WebLinkRig.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace quorvan::test {
namespace {

using core::TGoodLuckObject;
using core::TQuestObject;

// Size of the packet header; tests decode a body from substr(kHeader).
constexpr std::size_t kHeader = 8;

// A parse failure is a non-fatal expectation carrying the text, and the returned value is still
// used, so callers' size checks fail instead of the test stopping.
Json::Value jsonOf(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(platform::JsonRead(text, v)) << text;
  return v;
}

// Storage in SQLite, the stand-in web service and the seats' packets, under a set clock.
struct ActivityRig : WebLinkRig {
  // The web link starts on so posting tests run by default; the link-down test switches it off
  // itself.
  ActivityRig() {
    config.SetNowTime(clock.localNow());
    config.SetIsWebLink(true);
  }
  // Appends under lock so that sent() always copies a vector that is not being changed.
  void sendToSeat(const std::string& ip, const std::string& packet) {
    std::lock_guard l(lock);
    seatSends.emplace_back(ip, packet);
  }
  std::vector<std::pair<std::string, std::string>> sent() {
    std::lock_guard l(lock);
    return seatSends;
  }
  // Storage order is not relied on: rows are sorted by userId so tests can index them, e.g. "u1"
  // before "u2".
  std::vector<storage::TQuestRecord> quests() {
    std::vector<storage::TQuestRecord> rows;
    EXPECT_TRUE(storage.GetQuestList(rows));
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.userId < b.userId; });
    return rows;
  }
  // Wraps the GOODLUCK section in a full config with empty SPEECH and SYSTEM sections; a failed
  // ASSERT here returns only from this helper, not from the test.
  void setGoodLuck(const std::string& goodLuck) {
    ASSERT_TRUE(config.ParseConfig(R"({"SPEECH":{},"SYSTEM":{},"GOODLUCK":)" + goodLuck + "}"));
  }

  // Each entry is the seat's address and the whole packet, header included.
  std::vector<std::pair<std::string, std::string>> seatSends;
  // Whole packets sent toward billing; answer() decodes the last one.
  std::vector<std::string> billing;
  // Only the text of each log call is kept; level and category are dropped.
  std::vector<std::string> logLines;
};

// Builds the quest object over the base rig's config, storage and web link; the bounds default
// unless a test passes maxRows, giveWayAfterSeconds or postingMax.
struct QuestRig : ActivityRig {
  explicit QuestRig(core::TQuestBounds bounds = {})
      : quest([this] {
          return TQuestObject::Links{
              .config = &config,
              .storage = &storage,
              .web = &web,
              .sendToSeat = [this](const std::string& ip, const std::string& p) { sendToSeat(ip, p); },
              .log = [this](int, std::string_view, std::string_view t) { add(logLines, std::string(t)); },
          };
        }(),
              bounds) {}
  // The log lines that hold what.
  std::vector<std::string> linesWith(const std::string& what) {
    // Plain substring match over every recorded line.
    std::vector<std::string> found;
    for (const auto& line : taken(logLines))
      if (line.find(what) != std::string::npos) found.push_back(line);
    return found;
  }
  // Declared after the base, so it never outlives the config, storage and web it points to.
  TQuestObject quest;
};

// Built by concatenation without escaping, so user and quest must not hold quotes or backslashes.
std::string questReport(const std::string& user, const std::string& quest, int seconds) {
  return R"({"userid":")" + user + R"(","questid":")" + quest + R"(","time":)" + std::to_string(seconds) + "}";
}

// The events a rate-limited line and those before it stand for: itself and its
// "[N more not logged]".
std::uint64_t eventsOf(const std::string& line) {
  // For "... [12 more not logged]" the number is read from at + 2, giving 1 + 12 = 13; a line
  // without " [" counts 1.
  const auto at = line.find(" [");
  return 1 + (at == std::string::npos ? 0 : std::stoull(line.substr(at + 2)));
}

// Reports are queued by AddQuest and only checked and stored by TakeReports, which returns how
// many were stored.
TEST(GameQuests, ReportsAddUpPerMemberAndQuestAndBadOnesAreDropped) {
  QuestRig rig;
  EXPECT_TRUE(rig.quest.AddQuest("127.0.0.2", R"({"userid":"u1","questid":"q1","time":60})", 100));
  // Same member and quest: times add to 60 + 120 = 180, and the row keeps this later address and
  // time 200.
  EXPECT_TRUE(rig.quest.AddQuest("127.0.0.3", R"({"userid":"u1","questid":"q1","time":120})", 200));
  // A numeric questid and a quoted time are accepted; the row's questId becomes "7".
  EXPECT_TRUE(rig.quest.AddQuest("127.0.0.2", R"({"userid":"u2","questid":7,"time":"30"})", 300));
  // A list, non-JSON text, a negative time, an empty userid and a userid with a quote and no time
  // are still queued, then dropped by TakeReports with one log line each.
  for (const char* bad : {"[1,2]", "not json", R"({"userid":"u1","questid":"q1","time":-500})",
                          R"({"userid":"","questid":"q1","time":5})", R"({"userid":"u1\"","questid":"q1"})"})
    EXPECT_TRUE(rig.quest.AddQuest("127.0.0.9", bad, 400));
  EXPECT_EQ(rig.quest.TakeReports(), 3);
  const auto rows = rig.quests();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].userId, "u1");
  EXPECT_EQ(rows[0].questTime, 180);
  EXPECT_EQ(rows[0].ip, "127.0.0.3");
  EXPECT_EQ(rows[0].time, 200);
  EXPECT_EQ(rows[1].questId, "7");
  EXPECT_EQ(rig.taken(rig.logLines).size(), 5u);
}

// Batches splits rows ten at a time: 23 rows give 10, 10 and 3.
TEST(GameQuests, RowsArePostedInTensWithTheirTextsEscaped) {
  std::vector<storage::TQuestRecord> rows;
  for (int i = 0; i < 23; ++i) rows.push_back({"u" + std::to_string(i), "q", "10.0.0.1", 5, 0});
  // A quote and a backslash in the first user must come back whole after parsing, so the text is
  // escaped.
  rows[0].userId = R"(a"b\c)";
  const auto batches = TQuestObject::Batches(rows);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(jsonOf(batches[0]).size(), 10u);
  EXPECT_EQ(jsonOf(batches[1]).size(), 10u);
  EXPECT_EQ(jsonOf(batches[2]).size(), 3u);
  const Json::Value first = jsonOf(batches[0])[0];
  EXPECT_EQ(first["user_id"].asString(), R"(a"b\c)");
  EXPECT_EQ(first["child_id"].asString(), "q");
  // The numeric time 5 is posted as the string "5".
  EXPECT_EQ(first["sum_time"].asString(), "5");
  EXPECT_EQ(first["info"].asString(), "10.0.0.1");
  // The exact text fixes key order and the absence of spaces.
  EXPECT_EQ(batches[2], R"([{"user_id":"u20","child_id":"q","sum_time":"5","info":"10.0.0.1"},)"
                        R"({"user_id":"u21","child_id":"q","sum_time":"5","info":"10.0.0.1"},)"
                        R"({"user_id":"u22","child_id":"q","sum_time":"5","info":"10.0.0.1"}])");
}

// The service's answer decides each row: the posted sum is taken off, and the status picks the
// seat notice.
TEST(GameQuests, TheReplyTakesOffTimeEndsQuestsAndTellsTheSeat) {
  QuestRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.storage.AddQuestTime("u1", "q1", "127.0.0.2", 180, 1));
  ASSERT_TRUE(rig.storage.AddQuestTime("u2", "q2", "127.0.0.3", 50, 1));
  ASSERT_TRUE(rig.storage.AddQuestTime("u3", "q3", "127.0.0.4", 70, 1));
  ASSERT_TRUE(rig.storage.AddQuestTime("u4", "q4", "127.0.0.5", 10, 1));
  rig.service.setAnswer("addGameLineTime",
                        R"({"status":1,"data":[)"
                        R"({"user_id":"u1","child_id":"q1","info":"127.0.0.2","sum_time":180,"down_time":0,"status":1},)"
                        R"({"user_id":"u2","child_id":"q2","info":"127.0.0.3","sum_time":50,"down_time":5,"status":2},)"
                        R"({"user_id":"u3","child_id":"q3","info":"127.0.0.4","sum_time":70,"down_time":0,"status":3},)"
                        R"({"user_id":"u4","child_id":"q4","info":"not-an-ip","sum_time":10,"down_time":0,"status":3}]})");
  // Time reported while the post is under way stays.
  ASSERT_TRUE(rig.quest.PostTick());
  // Added after the post, so these 30 are not part of the 180 taken off u1.
  ASSERT_TRUE(rig.storage.AddQuestTime("u1", "q1", "127.0.0.2", 30, 2));
  const auto posted = rig.service.records("addGameLineTime");
  ASSERT_EQ(posted.size(), 1u);
  // All four rows went out in one post.
  EXPECT_EQ(jsonOf(posted[0]["params"]["data"].asString()).size(), 4u);

  // u1 keeps only the later 30; u2, u3 and u4 are removed.
  auto rows = rig.quests();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].userId, "u1");
  EXPECT_EQ(rows[0].questTime, 30);
  const auto sent = rig.sent();
  // Answer status 1 sends nothing; u4's row goes, but its info is no address, so no packet is sent
  // for it.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "127.0.0.3");
  for (const auto& [ip, packet] : sent) {
    EXPECT_EQ(common::TPacketHeaderRec::CodeOf(packet), common::MSG_CLT_QUEST_STATE);
    EXPECT_EQ(packet.size(), 264u);
  }
  common::TJsonTextRec notice;
  ASSERT_TRUE(notice.Decode(sent[0].second.substr(kHeader)));
  // Answer status 2 becomes notice status 1 and carries down_time as dt.
  EXPECT_EQ(notice.text, R"({"userid":"u2","questid":"q2","status":1,"dt":5})");
  ASSERT_TRUE(notice.Decode(sent[1].second.substr(kHeader)));
  EXPECT_EQ(sent[1].first, "127.0.0.4");
  // Answer status 3 becomes notice status 2 without dt.
  EXPECT_EQ(notice.text, R"({"userid":"u3","questid":"q3","status":2})");

  // Not again within 5 minutes of the kept clock; then again. A row used up is not posted.
  rig.advance(299);
  // 299 s after the post is still under the five-minute gap.
  EXPECT_FALSE(rig.quest.PostTick());
  // Takes u1 down to zero before the next tick.
  ASSERT_TRUE(rig.storage.SubQuestTime("u1", "q1", 30));
  rig.advance(2);
  // At 301 s the gap has passed, but with no rows left to post PostTick returns false and the
  // service sees no second call.
  EXPECT_FALSE(rig.quest.PostTick());
  EXPECT_EQ(rig.service.count("addGameLineTime"), 1u);
  EXPECT_TRUE(rig.quests().empty());
}

TEST(GameQuests, NothingIsPostedWhileTheWebLinkIsDownAndAFailedPostKeepsTheRows) {
  QuestRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.storage.AddQuestTime("u1", "q1", "127.0.0.2", 60, 1));
  rig.config.SetIsWebLink(false);
  // With the link down nothing is attempted and the row stays.
  EXPECT_FALSE(rig.quest.PostTick());
  rig.config.SetIsWebLink(true);
  rig.service.setStatus("addGameLineTime", 500);
  // A post answered with HTTP 500 still counts as made, yet the row keeps its 60.
  EXPECT_TRUE(rig.quest.PostTick());
  EXPECT_EQ(rig.quests().at(0).questTime, 60);
}

// Any address may report quest time for any member and quest. A flood of new ones from 64
// addresses once stored every one and wrote "queue full" at the first drop and every thousandth. Now the rows stop at the bound, each kind of line comes at most five
// a second with the count of those left out, and a member already playing beside the flood keeps
// adding time.
TEST(GameQuests, AFloodFromManyAddressesStopsAtTheBoundWithCountedLines) {
  // At most 200 rows; a row gives way only after 600 s without a report.
  constexpr std::size_t kBound = 200;
  QuestRig rig({.maxRows = kBound, .giveWayAfterSeconds = 600});
  // Stored before the flood so it holds one of the 200 rows.
  ASSERT_TRUE(rig.quest.AddQuest("127.0.0.2", questReport("seat-member", "q1", 60), 1000));
  ASSERT_EQ(rig.quest.TakeReports(), 1);

  constexpr int kFlood = 40'000;
  const auto floodStart = std::chrono::steady_clock::now();
  int queued = 0;
  for (int i = 0; i < kFlood; ++i)
    queued +=
        rig.quest.AddQuest("10.1.0." + std::to_string(i % 64), questReport("m" + std::to_string(i), "q", 60), 1010);
  // AddQuest returns false once the queue holds kMaxQueued reports, so exactly that many of the
  // 40,000 count.
  EXPECT_EQ(queued, static_cast<int>(TQuestObject::kMaxQueued));
  // Past the flood's second the next drop tells how many lines were left out.
  ASSERT_TRUE(waitFor([&] {
    rig.quest.AddQuest("10.1.0.1", questReport("late", "q", 60), 1010);
    const auto lines = rig.linesWith("queue full");
    return !lines.empty() && lines.back().find("more not logged") != std::string::npos;
  })) << ::testing::PrintToString(rig.linesWith("queue full"));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();

  const auto full = rig.linesWith("quest report queue full (10000): report from 10.1.0.");
  ASSERT_FALSE(full.empty());
  // At most five lines per started second of the flood.
  EXPECT_LE(full.size(), 5 * (static_cast<std::size_t>(seconds) + 1)) << seconds << " s";
  std::uint64_t told = 0;
  for (const auto& line : full) told += eventsOf(line);
  const std::string& last = full.back();
  const auto soFar = last.find(" dropped so far");
  ASSERT_NE(soFar, std::string::npos) << last;
  // Reads the number before " dropped so far": rfind from soFar - 1 finds the space before it.
  const std::uint64_t dropped = std::stoull(last.substr(last.rfind(' ', soFar - 1) + 1));
  // Each dropped report is told exactly once, either as a line or inside a "[N more not logged]"
  // count.
  EXPECT_EQ(told, dropped) << last;
  // More than 40,000 minus kMaxQueued, because the late reports were dropped too.
  EXPECT_GE(dropped, static_cast<std::uint64_t>(kFlood) - TQuestObject::kMaxQueued);

  // The queued reports: the rows fill up to the bound, the rest are refused in counted lines.
  const auto takeStart = std::chrono::steady_clock::now();
  // One row is already seat-member's, so 199 more are stored; every stored row was reported at
  // 1010, within 600 s, so none gives way and the rest are refused.
  EXPECT_EQ(rig.quest.TakeReports(), static_cast<int>(kBound) - 1);
  // A report for a stored row adds time even at the bound.
  ASSERT_TRUE(rig.quest.AddQuest("127.0.0.2", questReport("seat-member", "q1", 60), 1060));
  ASSERT_TRUE(waitFor([&] {
    rig.quest.AddQuest("10.1.0.9", questReport("later", "q", 60), 1070);
    // Takes each late report so that a refused line can be written.
    rig.quest.TakeReports();
    const auto lines = rig.linesWith("refused");
    return !lines.empty() && lines.back().find("more not logged") != std::string::npos;
  }));
  const auto refused = rig.linesWith("quest rows full (200 rows, each reported within 600 s): report from 10.1.0.");
  ASSERT_FALSE(refused.empty());
  const double takeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - takeStart).count();
  EXPECT_LE(refused.size(), 5 * (static_cast<std::size_t>(takeSeconds) + 1)) << takeSeconds << " s";
  // The first refused report comes from the flood, whose members are named m and a number.
  EXPECT_NE(refused[0].find(" for member m"), std::string::npos) << refused[0];

  const auto rows = rig.quests();
  EXPECT_EQ(rows.size(), kBound);
  const auto member = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.userId == "seat-member"; });
  ASSERT_NE(member, rows.end());
  // 60 + 60 for the two seat reports, at the later time 1060.
  EXPECT_EQ(member->questTime, 120);
  EXPECT_EQ(member->time, 1060);
}

// A full table of quest rows, as the seat registry treats a full registry: a report for a
// stored row always adds its time; a new member and quest takes the place of the row reported
// longest ago only when that report is older than the period, and is otherwise refused with
// nothing changed. Rows a (at 1000), b (1100) and c (1200); bound 3, period 600.
TEST(GameQuests, AtTheBoundANewMemberQuestTakesTheOldestRowsPlaceOnlyPastThePeriod) {
  const struct {
    const char* what;
    const char* user;
    std::int32_t at;
    int stored;
    // Rows are listed in user order, as quests() sorts them.
    const char* rows;  // user:time:last report, by user
    // An empty text means no line is written at all.
    const char* line;  // the line it writes; empty: none
  } cases[] = {
      {"new, the oldest row within the period", "d", 1500, 0, "a:60:1000 b:60:1100 c:60:1200",
       "quest rows full (3 rows, each reported within 600 s): report from 10.0.0.9 for member d quest q refused"},
      {"new, the oldest row exactly the period old", "d", 1600, 0, "a:60:1000 b:60:1100 c:60:1200", "refused"},
      {"new, the oldest row past the period", "d", 1601, 1, "b:60:1100 c:60:1200 d:30:1601",
       "quest rows full (3 rows): member a quest q, last reported at 1000 with 60 not posted, gave way to member d "
       "quest q from 10.0.0.9"},
      {"stored, within the period", "b", 1300, 1, "a:60:1000 b:90:1300 c:60:1200", ""},
      {"stored, long after", "a", 9000, 1, "a:90:9000 b:60:1100 c:60:1200", ""},
  };
  // Each case starts from a fresh rig with the same three rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Oldest row a, at 1000: a new member gives way only at 1601 or later, since 1600 - 1000 = 600
    // is not past 600.
    QuestRig rig({.maxRows = 3, .giveWayAfterSeconds = 600});
    for (const auto& [user, at] : {std::pair{"a", 1000}, {"b", 1100}, {"c", 1200}})
      ASSERT_TRUE(rig.quest.AddQuest("10.0.0.1", questReport(user, "q", 60), at));
    ASSERT_EQ(rig.quest.TakeReports(), 3);
    ASSERT_TRUE(rig.quest.AddQuest("10.0.0.9", questReport(c.user, "q", 30), c.at));
    EXPECT_EQ(rig.quest.TakeReports(), c.stored);
    std::string rows;
    for (const auto& r : rig.quests())
      rows += (rows.empty() ? "" : " ") + r.userId + ":" + std::to_string(r.questTime) + ":" + std::to_string(r.time);
    EXPECT_EQ(rows, c.rows);
    const auto lines = rig.taken(rig.logLines);
    // Tests for the empty text by its first character.
    if (*c.line == 0) {
      // The message is only built when the check fails, when lines is not empty, so front() is
      // valid.
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    }
  }
}

// A posting of many rows to a slow web service once ran on past the next one's time. Now it
// ends at its time with one line; the next posting starts at the first row it left, so the
// rows at the end are posted too. (Time here: 1 s, and 300 ms an answer.)
TEST(GameQuests, APostingPastItsTimeEndsWithOneLineAndTheNextGoesOnFromThere) {
  // A posting may run at most one second.
  QuestRig rig({.postingMax = std::chrono::milliseconds(1000)});
  ASSERT_TRUE(rig.start());
  // 200 rows in posts of ten is 20 posts; at 300 ms an answer that takes at least 6 s.
  constexpr int kRows = 200;  // 20 posts, 6 s at the least
  for (int i = 0; i < kRows; ++i)
    ASSERT_TRUE(rig.storage.AddQuestTime("u" + std::to_string(1000 + i), "q", "127.0.0.2", 60, 1));
  // Every answer is held back 300 ms, so the posting runs past its second.
  rig.service.setDelayMs("addGameLineTime", 300);
  const int posts = rig.quest.PostAll();
  EXPECT_GT(posts, 0);
  // At least one post is made, but far fewer than the 20 needed.
  EXPECT_LT(posts, kRows / 10);
  const auto ended = rig.linesWith("quest posting ended");
  ASSERT_EQ(ended.size(), 1u) << ::testing::PrintToString(rig.taken(rig.logLines));
  // With 4 posts this reads "40 rows posted, 160 rows left for the next posting".
  EXPECT_EQ(ended[0], "quest posting ended after 1 s: " + std::to_string(posts * 10) + " rows posted, " +
                          std::to_string(kRows - posts * 10) + " rows left for the next posting");

  const auto posted = rig.service.records("addGameLineTime");
  ASSERT_EQ(posted.size(), static_cast<std::size_t>(posts));
  // The first post starts at the lowest user, u1000.
  EXPECT_EQ(jsonOf(posted.front()["params"]["data"].asString())[0]["user_id"].asString(), "u1000");
  rig.service.setDelayMs("addGameLineTime", 0);
  EXPECT_GT(rig.quest.PostAll(), 0);
  const auto again = rig.service.records("addGameLineTime");
  ASSERT_GT(again.size(), static_cast<std::size_t>(posts));
  // The next posting starts where the last stopped: with 4 posts its first row is u1040.
  EXPECT_EQ(jsonOf(again[posts]["params"]["data"].asString())[0]["user_id"].asString(),
            "u" + std::to_string(1000 + posts * 10));
}

// Also passes the rig's clock and a billing callback, which the quest object does not take.
struct LuckRig : ActivityRig {
  LuckRig()
      : luck([this] {
          return TGoodLuckObject::Links{
              .config = &config,
              .storage = &storage,
              .web = &web,
              .clock = &clock,
              .sendToBilling = [this](const std::string& p) { add(billing, p); },
              .sendToSeat = [this](const std::string& ip, const std::string& p) { sendToSeat(ip, p); },
              .log = [this](int, std::string_view, std::string_view t) { add(logLines, std::string(t)); },
          };
        }()) {}

  // The answer to the last query in pieces of at most `piece` bytes.
  std::vector<common::TPubwinChunkRec> answer(const std::string& json, std::size_t piece = 255) {
    // The tag of the last billing query is copied into every piece so that the object accepts
    // them.
    common::TPubwinListQueryRec query;
    const auto sentQueries = taken(billing);
    EXPECT_FALSE(sentQueries.empty());
    EXPECT_TRUE(query.Decode(sentQueries.back().substr(kHeader)));
    std::vector<common::TPubwinChunkRec> chunks;
    // Pieces are cut from the GBK bytes, not the UTF-8 text.
    const std::string gbk = platform::Utf8ToGbk(json);
    // Pieces are numbered from 1; e.g. 250 bytes in pieces of 100 gives 100, 100 and 50 bytes.
    for (std::size_t at = 0, n = 1; at < gbk.size(); at += piece, ++n) {
      common::TPubwinChunkRec c;
      c.tag = query.tag;
      c.pieceNumber = static_cast<std::int32_t>(n);
      c.pieceGbk = gbk.substr(at, piece);
      // Only the last piece has flag 1, where at + piece reaches the end: 200 + 100 >= 250.
      c.flag = at + piece >= gbk.size() ? 1 : 0;
      chunks.push_back(c);
    }
    return chunks;
  }
  void feed(const std::vector<common::TPubwinChunkRec>& chunks) {
    // Runs a QueryTick after each piece, as the object would tick between arrivals.
    for (const auto& c : chunks) {
      luck.AddAmountInfo(c);
      luck.QueryTick();
    }
  }

  TGoodLuckObject luck;
};

// Amounts and time are written as strings, checkpcname as a number; certificateid is "C-" plus the
// card.
std::string recharge(const std::string& card, int cents, int bounty, std::int64_t time, const std::string& ip,
                     const std::string& pc = "", int check = 0) {
  return platform::JsonObjectWriter()
      .add("uniqueid", card)
      .add("rechargeAmount", std::to_string(cents))
      .add("bountyAmount", std::to_string(bounty))
      .add("updatetm", std::to_string(time))
      .add("certificateid", "C-" + card)
      .add("ip", ip)
      .add("pcname", pc)
      .add("checkpcname", check)
      .str();
}

TEST(LuckPoints, PointsFollowTheKeys) {
  core::TGoodLuckInfo keys;
  keys.AMOUNT_POINT = 2;
  keys.AMOUNT_MIN = 10;
  keys.AMOUNT_BOUNTY = 2;
  // A bounty setting of 2 gives 120 points for the same recharge that gives 100 with 1.
  EXPECT_EQ(TGoodLuckObject::PointsOf(5099, 1000, keys), 120);
  keys.AMOUNT_BOUNTY = 1;
  EXPECT_EQ(TGoodLuckObject::PointsOf(5099, 1000, keys), 100);
  keys.AMOUNT_MIN = 60;
  // With the higher minimum this recharge earns nothing.
  EXPECT_EQ(TGoodLuckObject::PointsOf(5099, 1000, keys), 0);
}

TEST(LuckPoints, TheMinuteQueryStartsAtTheStoredTimeAndARechargeReachesTheSeat) {
  LuckRig rig;
  rig.setGoodLuck(R"({"AMOUNT_START":2,"AMOUNT_POINT":2,"AMOUNT_MIN":10,"AMOUNT_BOUNTY":2,"UPDATETIME":1000})");
  // The stored time of the latest recharge is where the first query starts.
  ASSERT_TRUE(rig.storage.AddGoodLuckGetAmount("old", "c", 0, 0, 1'700'000'000'000));
  rig.luck.QueryTick();
  auto queries = rig.taken(rig.billing);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(queries[0]), common::MSG_BIL_RECHARGE_QUERY);
  EXPECT_EQ(queries[0].size(), 47u);
  common::TPubwinListQueryRec query;
  ASSERT_TRUE(query.Decode(queries[0].substr(kHeader)));
  EXPECT_EQ(query.tag.rfind("VPS", 0), 0u);
  // The query splits the start time: first holds the high 32 bits and second the low 32 bits.
  EXPECT_EQ((static_cast<std::int64_t>(query.first) << 32) | static_cast<std::uint32_t>(query.second),
            1'700'000'000'000);
  // Stays waiting until a whole answer arrives.
  EXPECT_TRUE(rig.luck.IsWaiting());

  // Two recharges in three pieces, the later one first (F14: since is the latest).
  const std::string json = "[" + recharge("K1", 5099, 1000, 1'700'000'090'000, "127.0.0.2") + "," +
                           recharge("K2", 900, 0, 1'700'000'050'000, "127.0.0.3") + "]";
  // Pieces of 100 bytes so the answer needs several pieces.
  rig.feed(rig.answer(json, 100));
  EXPECT_FALSE(rig.luck.IsWaiting());
  // SinceMs becomes the latest recharge time even though that recharge came first in the list.
  EXPECT_EQ(rig.luck.SinceMs(), 1'700'000'090'000);
  std::int64_t stored = 0;
  ASSERT_TRUE(rig.storage.GetGoodLuckAmountTime(stored));
  EXPECT_EQ(stored, 1'700'000'090'000);
  const auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u);  // K2 earns nothing below the minimum
  EXPECT_EQ(sent[0].first, "127.0.0.2");
  // A single luck-user packet of 168 bytes, header included.
  EXPECT_EQ(sent[0].second.size(), 168u);
  common::TLuckUserRec user;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(sent[0].second, user));
  EXPECT_EQ(user.kind, 3);
  EXPECT_EQ(user.rechargeId, "K1");
  EXPECT_EQ(user.certificate, "C-K1");
  // The same 120 points as PointsOf gives for these keys.
  EXPECT_EQ(user.luckPoints, 120);

  // The next query waits a minute and asks from the latest recharge.
  rig.luck.QueryTick();
  // Straight after an answer still only one query has been sent.
  EXPECT_EQ(rig.taken(rig.billing).size(), 1u);
  rig.clock.advanceMs(60'000);
  rig.luck.QueryTick();
  queries = rig.taken(rig.billing);
  ASSERT_EQ(queries.size(), 2u);
  ASSERT_TRUE(query.Decode(queries[1].substr(kHeader)));
  // The new start is the latest recharge time, compared by its low 32 bits.
  EXPECT_EQ(static_cast<std::uint32_t>(query.second), static_cast<std::uint32_t>(1'700'000'090'000 & 0xFFFFFFFF));
}

TEST(LuckPoints, AMissingOrForeignPieceProcessesNothing) {
  LuckRig rig;
  rig.setGoodLuck(R"({"AMOUNT_START":2,"AMOUNT_POINT":1,"AMOUNT_MIN":1})");
  rig.luck.QueryTick();
  const std::string json = "[" + recharge("K1", 5000, 0, 1'700'000'090'000, "127.0.0.2") + "]";
  // Pieces of 60 bytes give at least three pieces.
  auto chunks = rig.answer(json, 60);
  ASSERT_GE(chunks.size(), 3u);
  auto foreign = chunks;
  // Pieces under another tag are ignored.
  for (auto& c : foreign) c.tag = "VPSother";
  rig.feed(foreign);
  // Without piece 2 the answer is never complete.
  chunks.erase(chunks.begin() + 1);  // 1, 3, ...: never whole
  rig.feed(chunks);
  EXPECT_TRUE(rig.luck.IsWaiting());
  EXPECT_TRUE(rig.sent().empty());
  std::int64_t stored = 0;
  ASSERT_TRUE(rig.storage.GetGoodLuckAmountTime(stored));
  // Nothing was processed, so the stored time stays 0.
  EXPECT_EQ(stored, 0);
  // A whole answer that is no list is logged and handled as nothing.
  EXPECT_FALSE(rig.luck.ProcessRecharges(R"({"a":1})"));
  // Switched off: no query.
  rig.setGoodLuck(R"({"AMOUNT_START":1})");
  rig.clock.advanceMs(60'000);
  rig.luck.QueryTick();
  // AMOUNT_START 1 turns the query off, so after a minute there is still one query.
  EXPECT_EQ(rig.taken(rig.billing).size(), 1u);
}

TEST(LuckPoints, TheSeatIsFoundByNameAndTheOnLineTableKeepsOneSeatPerMember) {
  LuckRig rig;
  rig.setGoodLuck(R"({"AMOUNT_START":2,"AMOUNT_POINT":1,"AMOUNT_MIN":1})");
  core::TGoodLuckOnLine on;
  on.id = "M1";
  on.nick = "阿明";
  on.ip = "127.0.0.5";
  on.pcname = "A05";
  on.ison = true;
  on.tick = rig.clock.tickMs();
  // Changes are queued by AddOnLine and applied by QueueTick.
  rig.luck.AddOnLine(on);
  on.ip = "127.0.0.6";
  on.pcname = "A06";
  // The same id at a new seat replaces the old one rather than adding a row.
  rig.luck.AddOnLine(on);  // the same member moved
  core::TGoodLuckOnLine other = on;
  other.id = "M2";
  other.ip = "127.0.0.7";
  other.pcname = "A07";
  rig.luck.AddOnLine(other);
  rig.luck.QueueTick();
  auto rows = rig.luck.OnLineRows();
  ASSERT_EQ(rows.size(), 2u);
  // M1 is listed at its new seat.
  EXPECT_EQ(rows[0].ip, "127.0.0.6");

  // checkpcname 1: the seat by its name; an unknown name reaches no seat.
  EXPECT_TRUE(rig.luck.ProcessRecharges("[" + recharge("K1", 1000, 0, 5, "10.9.9.9", "A06", 1) + "," +
                                        recharge("K2", 1000, 0, 6, "10.9.9.9", "B99", 1) + "]"));
  const auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "127.0.0.6");

  // Logged out at that seat; the other member expires after 5 minutes without a report.
  on.ison = false;
  rig.luck.AddOnLine(on);
  rig.luck.QueueTick();
  ASSERT_EQ(rig.luck.OnLineRows().size(), 1u);
  // 6 minutes pass with no report from M2, more than the 5 allowed.
  rig.clock.advanceMs(360'000);
  rig.luck.ExpireOnLine();
  EXPECT_TRUE(rig.luck.OnLineRows().empty());
}

TEST(LuckPoints, OnLineMembersAreReportedInFiftiesWhenSwitchedOn) {
  std::vector<core::TGoodLuckOnLineRow> rows;
  // 120 rows in fifties give 50, 50 and 20; each nickname holds a quote.
  for (int i = 0; i < 120; ++i) rows.push_back({"M" + std::to_string(i), "n\"" + std::to_string(i), "ip", "pc", 0});
  const auto batches = TGoodLuckObject::OnLineBatches(rows);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(jsonOf(batches[0]).size(), 50u);
  EXPECT_EQ(jsonOf(batches[2]).size(), 20u);
  // The quote survives posting and parsing.
  EXPECT_EQ(jsonOf(batches[0])[0]["nickname"].asString(), "n\"0");

  LuckRig rig;
  ASSERT_TRUE(rig.start());
  core::TGoodLuckOnLine on;
  on.id = "M1";
  on.nick = "阿明";
  on.ip = "127.0.0.5";
  on.ison = true;
  on.tick = rig.clock.tickMs();
  rig.luck.AddOnLine(on);
  rig.luck.QueueTick();
  rig.setGoodLuck(R"({"SPACE_START":1})");
  // SPACE_START 1 means no report, and ReportOnLine returns the posts made: 0.
  EXPECT_EQ(rig.luck.ReportOnLine(), 0);
  rig.setGoodLuck(R"({"SPACE_START":2})");
  EXPECT_EQ(rig.luck.ReportOnLine(), 1);
  const auto posted = rig.service.records("addLineTimeLuck");
  ASSERT_EQ(posted.size(), 1u);
  // Only user_id and nickname are posted, and the non-ASCII nickname is sent as is.
  EXPECT_EQ(posted[0]["params"]["data"].asString(), R"([{"user_id":"M1","nickname":"阿明"}])");
}

// Lines that each report causes (a dropped quest, a member on line or off, a full queue) stay a
// few counted ones under a flood from any sender, and a member text cannot split its line.
TEST(LuckPoints, AFloodOfReportsWritesAFewCountedLines) {
  constexpr int kFlood = 2000;
  QuestRig quests;
  // Each report lacks questid and time, so each is dropped at TakeReports.
  for (int i = 0; i < kFlood; ++i) quests.quest.AddQuest("127.0.0.9", R"({"userid":"u1"})", 100);
  quests.quest.TakeReports();
  const auto questLines = quests.taken(quests.logLines);
  // 2000 drops write no more than 200 lines.
  EXPECT_LE(questLines.size(), static_cast<std::size_t>(kFlood) / 10);

  LuckRig rig;
  core::TGoodLuckOnLine report;
  report.ip = "127.0.0.9";
  // A newline in a member's text must not start a new log line.
  report.pcname = "A09\nforged line";
  report.tick = rig.clock.tickMs();
  // Members that come on line and go again: each a change of the table.
  for (int i = 0; i < kFlood; ++i) {
    // i / 2 gives each member an on and an off report in turn, e.g. M0 on at 0 and off at 1.
    report.id = "M" + std::to_string(i / 2);
    report.ison = i % 2 == 0;
    rig.luck.AddOnLine(report);
  }
  // Beyond the queue's cap.
  for (std::size_t i = 0; i < TGoodLuckObject::kMaxQueued; ++i) rig.luck.AddOnLine(report);
  rig.luck.QueueTick();
  const auto luckLines = rig.taken(rig.logLines);
  EXPECT_LE(luckLines.size(), static_cast<std::size_t>(kFlood) / 10);
  ASSERT_FALSE(luckLines.empty());
  // No recorded line contains a newline, so the pcname cannot forge a line.
  for (const auto& line : luckLines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(LuckPoints, AMatchHandsOverOnlyThePostedRowsWithinTheOverdueDays) {
  LuckRig rig;
  ASSERT_TRUE(rig.start());
  rig.setGoodLuck(R"({"OVERDUE_CLEAR_DAY":3})");
  // Now in milliseconds, the unit the stored rows use.
  const std::int64_t now = common::LocalUnixNow(rig.clock) * 1000;
  // Four days old, past the three-day limit.
  ASSERT_TRUE(rig.storage.AddGoodLuckGetAmount("K1", "c1", 10, 10, now - 4LL * 86'400'000));  // too old
  ASSERT_TRUE(rig.storage.AddGoodLuckGetAmount("K2", "c2", 7, 7, now - 1000));
  ASSERT_TRUE(rig.storage.AddGoodLuckGetAmount("K2", "c3", 5, 5, now - 500));

  core::TGoodLuckMatch match;
  match.id = "77";
  match.name = "张三";
  match.nick = R"(a"b)";
  match.cardid = "K1";
  // K1's only row is too old, so nothing is posted.
  rig.luck.AddGetAmount(match);
  rig.luck.QueueTick();
  EXPECT_EQ(rig.service.count("addTopUpLuck"), 0u);

  match.cardid = "K2";
  rig.luck.AddGetAmount(match);
  rig.luck.QueueTick();
  const auto posted = rig.service.records("addTopUpLuck");
  ASSERT_EQ(posted.size(), 1u);
  const Json::Value body = jsonOf(posted[0]["params"]["data"].asString());
  EXPECT_EQ(body["userid"].asString(), "77");
  EXPECT_EQ(body["nickname"].asString(), R"(a"b)");
  // Both of K2's recent rows are handed over in one post.
  EXPECT_EQ(body["info"].size(), 2u);
  std::int32_t total = -1;
  std::string json;
  ASSERT_TRUE(rig.storage.GetGoodLuckGetAmountJson("K2", "", 0, total, json));
  // K2's handed-over rows no longer count; K1's old row still gives 10.
  EXPECT_EQ(total, 0);
  ASSERT_TRUE(rig.storage.GetGoodLuckGetAmountJson("K1", "", 0, total, json));
  EXPECT_EQ(total, 10);

  // A refused hand-over keeps the rows.
  ASSERT_TRUE(rig.storage.AddGoodLuckGetAmount("K2", "c4", 3, 3, now));
  // status 0 is a refusal; the new row's 3 stays.
  rig.service.setAnswer("addTopUpLuck", R"({"status":0})");
  rig.luck.AddGetAmount(match);
  rig.luck.QueueTick();
  ASSERT_TRUE(rig.storage.GetGoodLuckGetAmountJson("K2", "", 0, total, json));
  EXPECT_EQ(total, 3);
}

TEST(LuckPoints, SeatReportsAreReadAsJsonObjects) {
  core::TGoodLuckOnLine on;
  std::string why;
  // ison may be a number or a string, and a numeric id becomes a string such as "7".
  EXPECT_TRUE(TGoodLuckObject::ParseOnLine(R"({"nick":"x","pcname":"A1","ison":1,"name":"n","id":"M1"})", on, why));
  EXPECT_TRUE(on.ison);
  EXPECT_TRUE(TGoodLuckObject::ParseOnLine(R"({"nick":"x","pcname":"A1","ison":"0","name":"n","id":7})", on, why));
  EXPECT_FALSE(on.ison);
  EXPECT_EQ(on.id, "7");
  // A list, non-JSON text, an object without the needed fields and a bare string are all rejected.
  for (const char* bad : {"[]", "x", R"({"nick":"x"})", R"("id")"})
    EXPECT_FALSE(TGoodLuckObject::ParseOnLine(bad, on, why)) << bad;
  core::TGoodLuckMatch match;
  EXPECT_TRUE(TGoodLuckObject::ParseMatch(R"({"nick":"x","cardid":"K1","hkid":"h","name":"n","id":"M1"})", match, why));
  EXPECT_EQ(match.cardid, "K1");
  // An id alone does not make a match.
  EXPECT_FALSE(TGoodLuckObject::ParseMatch(R"({"id":"M1"})", match, why));
}

}  // namespace
}  // namespace quorvan::test
