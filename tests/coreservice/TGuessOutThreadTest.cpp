/*
 * Checks that the quiz thread fetches announced quizzes on Tick only for a change stamp it has not
 * yet accepted and only after the rig has been advanced by five since the last fetch, then sends
 * each quiz as a fixed-size notice packet to online seats. noticeOf turns such a packet back into
 * JSON. The first test drives fetching, sending and refusal through a WebLinkRig, and the second
 * calls the static packet builder directly.
 */
#include "coreservice/activities/TGuessOutThread.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/protocol/TShortTextRec.h"
#include "coreservice/activities/TRewardList.h"
#include "platform/Json.h"
#include "tests/coreservice/WebLinkRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvan::test {
namespace {

using common::TPacketHeaderRec;

// Header bytes before the text record; a 264-byte packet leaves 256 bytes for the
// TShortTextRec<255>.
constexpr std::size_t kHeader = 8;

// Failures are EXPECTs rather than ASSERTs, so a bad packet yields an empty or partial value and
// the test goes on.
Json::Value noticeOf(const std::string& packet) {
  EXPECT_EQ(TPacketHeaderRec::CodeOf(packet), common::MSG_CLT_QUIZ_NOTICE);
  EXPECT_EQ(packet.size(), 264u);
  common::TShortTextRec<255> rec;
  EXPECT_TRUE(rec.Decode(packet.substr(kHeader)));
  Json::Value v;
  EXPECT_TRUE(platform::JsonRead(rec.text, v)) << rec.text;
  return v;
}

TEST(GuessOutThread, AnnouncedAnswersReachEveryOnlineSeatInOrder) {
  WebLinkRig rig;
  ASSERT_TRUE(rig.start());
  core::TRewardList seats;
  ASSERT_TRUE(seats.AddApply("127.0.0.2", "A01", 100));
  ASSERT_TRUE(seats.AddApply("127.0.0.3", "A02", 0));  // never seen: offline
  auto links = rig.links();
  links.rewards = &seats;
  links.clientUdpPort = 4567;
  std::vector<std::chrono::steady_clock::time_point> sentAt;
  auto record = links.sendToSeat;
  // Wraps the rig's sender so each send is timed while the rig still records it.
  links.sendToSeat = [&](const std::string& ip, int port, const std::string& p) {
    sentAt.push_back(std::chrono::steady_clock::now());
    record(ip, port, p);
  };
  core::TGuessOutThread quiz(links);
  rig.config.SetNowTime(QDateTime(QDate(2026, 5, 20), QTime(10, 30)));
  rig.config.SetIsWebLink(true);
  core::TChangeTimes stamps;
  stamps.quizzes_time = 7;
  rig.config.SetChangeTimes(stamps);

  // Status 1 with an empty data text: not accepted, fetched again at the next check only.
  rig.service.setAnswer("announceQuizzes", R"({"status":1,"data":""})");
  quiz.Tick();
  rig.advance(4);
  // Only 4 has passed since the first fetch, so no new fetch happens yet.
  quiz.Tick();
  EXPECT_EQ(rig.service.count("announceQuizzes"), 1u);
  rig.advance(1);
  // At 5 the unaccepted stamp 7 is fetched a second time.
  quiz.Tick();
  EXPECT_EQ(rig.service.count("announceQuizzes"), 2u);
  EXPECT_TRUE(rig.taken(rig.seats).empty());

  rig.service.setAnswer("announceQuizzes",
                        R"({"status":1,"data":[{"q_content":"谁是\"冠军\"","announced_answer":"B","q_count":"12"},)"
                        R"({"q_content":"Q2","announced_answer":"A","q_count":3},)"
                        R"({"q_content":"Q3","announced_answer":"C","q_count":0}]})");
  rig.advance(5);
  quiz.Tick();
  const auto to = rig.taken(rig.seats);
  ASSERT_EQ(to.size(), 3u);
  // Only A01 gets the notices, one for each quiz, at its address with clientUdpPort; the offline
  // A02 gets none.
  for (const auto& s : to) EXPECT_EQ(s, "127.0.0.2:4567 264");
  const auto packets = rig.taken(rig.seatPackets);
  const Json::Value first = noticeOf(packets[0]);
  EXPECT_EQ(first["info"].asString(), "谁是\"冠军\"");
  EXPECT_EQ(first["answer"].asString(), "B");
  // The count "12" arrives as a string and is still read as the integer 12.
  EXPECT_EQ(first["count"].asInt(), 12);
  EXPECT_EQ(first["type"].asInt(), 2);
  EXPECT_EQ(noticeOf(packets[1])["info"].asString(), "Q2");
  EXPECT_EQ(noticeOf(packets[2])["answer"].asString(), "C");
  EXPECT_EQ(first.getMemberNames(), (std::vector<std::string>{"answer", "count", "info", "type"}));
  // Consecutive sends are spaced at least 90 ms apart.
  for (std::size_t i = 1; i < sentAt.size(); ++i)
    EXPECT_GE(sentAt[i] - sentAt[i - 1], std::chrono::milliseconds(90));

  // The same stamp is not fetched again; a new one answered -1 is accepted and sends nothing.
  rig.advance(5);
  quiz.Tick();
  // The count stays at 3 because stamp 7 was accepted by the previous fetch.
  EXPECT_EQ(rig.service.count("announceQuizzes"), 3u);
  stamps.quizzes_time = 8;
  rig.config.SetChangeTimes(stamps);
  rig.service.setAnswer("announceQuizzes", R"({"status":-1,"data":"x"})");
  rig.advance(5);
  quiz.Tick();
  rig.advance(5);
  quiz.Tick();
  // Stamp 8 is fetched once, and -1 is accepted, so the second tick does not fetch it again.
  EXPECT_EQ(rig.service.count("announceQuizzes"), 4u);
  EXPECT_EQ(rig.taken(rig.seats).size(), 3u);

  // A list that is not a list: accepted, logged, nothing sent.
  stamps.quizzes_time = 9;
  rig.config.SetChangeTimes(stamps);
  rig.service.setAnswer("announceQuizzes", R"({"status":1,"data":{"q_content":"x"}})");
  rig.advance(5);
  quiz.Tick();
  EXPECT_EQ(rig.taken(rig.seats).size(), 3u);
}

TEST(GuessOutThread, TitleNoticeIsCutToItsField) {
  const Json::Value title = noticeOf(core::TGuessOutThread::QuizNoticePacket(1, "本周竞猜", "", 0));
  EXPECT_EQ(title["info"].asString(), "本周竞猜");
  EXPECT_EQ(title["type"].asInt(), 1);
  common::TShortTextRec<255> rec;
  // The 400-character text makes the JSON longer than 255 bytes. It is cut to exactly 255 and is
  // no longer valid JSON, so noticeOf cannot read it.
  const std::string longPacket = core::TGuessOutThread::QuizNoticePacket(1, std::string(400, 'x'), "", 0);
  ASSERT_EQ(longPacket.size(), 264u);
  ASSERT_TRUE(rec.Decode(longPacket.substr(kHeader)));
  EXPECT_EQ(rec.text.size(), 255u);
  EXPECT_EQ(rec.text.rfind("{\"info\":\"xxx", 0), 0u);
}

}  // namespace
}  // namespace quorvan::test
