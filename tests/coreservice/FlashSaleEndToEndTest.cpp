// A flash sale, quiz notices and the spoken schedule through the real QuorvanServer, the
// activity settings served by the stand-in web service on a moved activity stamp.

#include "ActivityCoreRig.h"

#include "common/protocol/TSeatNoticeRec.h"
#include "common/protocol/TShortTextRec.h"
#include "support/LogReader.h"

namespace quorvan::test {
namespace {

constexpr int kSaleWaitMs = 40000;

Json::Value shortJson(const TSeatPacket& p) {
  common::TShortTextRec<255> rec;
  Json::Value v;
  if (rec.Decode(std::string_view(p.packet).substr(8))) platform::JsonRead(rec.text, v);
  return v;
}

class FlashSaleEndToEnd : public ActivityCoreRig {};

// The web service still lists a sale that ended a quarter of an hour ago when the core starts:
// the seats get no notice of it, nothing is spoken and nothing reported.
TEST_F(FlashSaleEndToEnd, ASaleOverBeforeTheCoreStartsIsNotNoticedAgain) {
  startCore();
  FakeSeat& s1 = seat(2, "PC01");
  const std::int64_t t = now();
  service.setAnswer("activityConfig",
                    R"({"status":1,"data":{"SECKILL_GOODS":[{"seckill_id":41,"begin_date":)" + std::to_string(t - 960) +
                        R"(,"goods_name":"可乐","number":5,"price":3,"seckill_price":1,"distance_time":-960,"is_auto":0,)"
                        R"("image_url":"${BASE}files/","image":"cola.jpg"}],"TASK_SERVER_START":0,"TASK_EARLY_TIME":0}})");
  setStamps({{"activity_time", 1800000300}});
  TSeatPacket p;
  ASSERT_TRUE(s1.WaitForPacket(common::MSG_CLT_ACTIVITY_CHANGED, p, kSaleWaitMs)) << core.output();
  ASSERT_TRUE(waitFor([&] { return logContains(dir.path(), "flash sale 41 "); }, kSaleWaitMs)) << core.output();
  const std::string run = platform::GbkToUtf8(get("/Client/RunStart/PC01/0", "127.0.0.2"));
  Json::Value startup;
  ASSERT_TRUE(platform::JsonRead(run.substr(2), startup)) << run;
  EXPECT_FALSE(startup.isMember("seckillnotice")) << run;
  EXPECT_TRUE(s1.PacketsOf(common::MSG_CLT_SECKILL_NOTICE).empty());
  EXPECT_EQ(indexOf(voiceLog(), "秒杀结束1.wav"), -1);
  EXPECT_EQ(service.count("seckillRecord"), 0u);
}

// The trial's web service gives the start only and counts the seconds to it at each answer: a
// core started again a minute after the sale began is told so, and neither notices nor speaks it.
TEST_F(FlashSaleEndToEnd, ACoreStartedAfterTheTrialsSaleBeganDoesNotAnnounceIt) {
  startCore();
  FakeSeat& s1 = seat(2, "PC01");
  service.setAnswer("activityConfig", R"({"status":1,"data":{"SECKILL_GOODS":[{"seckill_id":31,"begin_date":)" +
                                          std::to_string(now() - 60) +
                                          R"(,"goods_name":"可乐","number":5,"price":3,"seckill_price":1,"is_auto":0}]}})");
  setStamps({{"activity_time", 1800000400}});
  TSeatPacket p;
  ASSERT_TRUE(s1.WaitForPacket(common::MSG_CLT_ACTIVITY_CHANGED, p, kSaleWaitMs)) << core.output();
  ASSERT_TRUE(waitFor([&] { return logContains(dir.path(), "flash sale 31 is over already"); }, kSaleWaitMs)) << core.output();
  EXPECT_TRUE(s1.PacketsOf(common::MSG_CLT_SECKILL_NOTICE).empty());
  for (const char* speech : {"miaosha3.wav", "miaosha2.wav", "秒杀结束1.wav"}) EXPECT_EQ(indexOf(voiceLog(), speech), -1) << speech;
}

TEST_F(FlashSaleEndToEnd, ACountdownIsSpokenAndNoticedAndQuizzesReachTheSeats) {
  service.setAnswer("getConfig",
                    activityConfigDocument(R"({"IN_TIME":"00:00-23:59","QUIZZES_ING_OPEN":2,"QUIZZES_ING_MINUTE":1})"));
  startCore();
  FakeSeat& s1 = seat(2, "PC01");
  FakeSeat& s2 = seat(3, "PC02");
  const std::int64_t t = now();
  // Two days ahead: the core starts a task once it is within eight hours of the local clock
  // read as UTC, which in any time zone lies well before this, so the pair stays as sent.
  const std::int64_t taskTime = t + 2 * 86400;
  const std::string reply =
      R"({"status":1,"data":{"SECKILL_GOODS":[{"seckill_id":31,"begin_date":)" + std::to_string(t + 20) +
      R"(,"goods_name":"可乐","number":5,"price":3,"seckill_price":1,"distance_time":20,"is_auto":0,)"
      R"("image_url":"${BASE}files/","image":"cola.jpg"}],"TASK_SERVER_START":1,"TASK_EARLY_TIME":)" +
      std::to_string(taskTime) + R"(,"QUIZZES_TITLE":"本周竞猜","QUIZZES_START":1,"QUIZZES_BEGIN_TIME":)" +
      std::to_string(t - 600) + R"(,"QUIZZES_END_TIME":)" + std::to_string(t + 3600) + "}}";
  service.setAnswer("activityConfig", reply);
  service.setAnswer("announceQuizzes", R"({"status":1,"data":[{"q_content":"Q1","announced_answer":"A","q_count":1},)"
                                       R"({"q_content":"Q2","announced_answer":"B","q_count":2},)"
                                       R"({"q_content":"Q3","announced_answer":"C","q_count":3}]})");
  writeFile(service.root() / "files" / "smallImages" / "cola.jpg", "S");
  setStamps({{"activity_time", 1800000100}, {"quizzes_time", 1800000200}});

  // The settings: written to activelist.js, told to the seats, the sale noticed, the task pair and
  // the quiz title passed on.
  TSeatPacket p;
  ASSERT_TRUE(s1.WaitForPacket(common::MSG_CLT_ACTIVITY_CHANGED, p, kSaleWaitMs)) << core.output();
  std::string withBase = reply;
  withBase.replace(withBase.find("${BASE}"), 7, service.base());
  EXPECT_EQ(readFile(dir / "Data" / "activelist.js"), platform::Utf8ToGbk("var json=" + withBase + "\r\n"));
  ASSERT_TRUE(s1.WaitForPacket(common::MSG_CLT_TIMED_NOTICE, p));
  EXPECT_EQ(shortJson(p)["start"].asInt(), 1);
  EXPECT_EQ(shortJson(p)["time"].asInt64(), taskTime);
  ASSERT_TRUE(s2.WaitForPacket(common::MSG_CLT_SECKILL_NOTICE, p));
  common::TSeatNoticeRec notice;
  ASSERT_TRUE(notice.Decode(std::string_view(p.packet).substr(8)));
  EXPECT_EQ(notice.kind, 31);
  EXPECT_NE(notice.text.find("\"skillname\":\"可乐\""), std::string::npos) << notice.text;
  EXPECT_TRUE(waitFor([&] { return readFile(dir / "Data" / "smallImages" / "cola.jpg") == "S"; }));

  // The seat's start-up JSON carries the task pair and the notice.
  Json::Value startup;
  const std::string run = platform::GbkToUtf8(get("/Client/RunStart/PC01/0", "127.0.0.2"));
  ASSERT_EQ(run.rfind("1,", 0), 0u) << run;
  ASSERT_TRUE(platform::JsonRead(run.substr(2), startup)) << run;
  EXPECT_EQ(startup["taskstart"].asInt(), 1);
  EXPECT_EQ(startup["tasktime"].asInt64(), taskTime);
  EXPECT_EQ(startup["seckillnotice"].asString(), notice.text);

  // Quizzes: the title (type 1), then the three answers (type 2) in order, at every online seat.
  for (FakeSeat* s : {&s1, &s2}) {
    ASSERT_TRUE(waitFor([&] { return s->PacketsOf(common::MSG_CLT_QUIZ_NOTICE).size() >= 4; }, kSaleWaitMs))
        << s->address() << core.output();
    const auto quiz = s->PacketsOf(common::MSG_CLT_QUIZ_NOTICE);
    EXPECT_EQ(shortJson(quiz[0])["type"].asInt(), 1);
    EXPECT_EQ(shortJson(quiz[0])["info"].asString(), "本周竞猜");
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(shortJson(quiz[static_cast<std::size_t>(i)])["type"].asInt(), 2);
      EXPECT_EQ(shortJson(quiz[static_cast<std::size_t>(i)])["info"].asString(), "Q" + std::to_string(i));
    }
  }

  // The countdown on the speakers: last minute, last seconds, the end; then the report.
  ASSERT_TRUE(waitFor([&] { return indexOf(voiceLog(), "秒杀结束1.wav") >= 0; }, 60000)) << core.output();
  const auto log = voiceLog();
  const int minute = indexOf(log, "xiaoyan\\miaosha1_1.wav");
  const int seconds = indexOf(log, "xiaoyan\\miaosha1_2.wav");
  const int over = indexOf(log, "xiaoyan\\秒杀结束1.wav");
  ASSERT_GE(minute, 1);
  EXPECT_EQ(log[static_cast<std::size_t>(minute - 1)], "STOP ");
  EXPECT_LT(minute, seconds);
  EXPECT_EQ(log[static_cast<std::size_t>(seconds - 1)], "STOP ");
  EXPECT_LT(seconds, over);
  ASSERT_TRUE(waitFor([&] { return service.count("seckillRecord") >= 1; }, kSaleWaitMs));
  EXPECT_EQ(service.records("seckillRecord")[0]["text"].asString(), "seckill_id=31");

  // The schedule speaks the running quiz once the sale no longer holds the speakers.
  ASSERT_TRUE(waitFor([&] { return indexOf(voiceLog(), "活动_有奖竞猜.wav") >= 0; }, kSaleWaitMs));
  EXPECT_EQ(service.count("announceQuizzes"), 1u);
}

// Switched off on the web service in its last minute, a sale gives the speakers back although it
// never comes to its end: the song requested during its countdown plays and a seat's call is spoken.
TEST_F(FlashSaleEndToEnd, ASaleSwitchedOffInItsLastMinuteGivesTheSpeakersBack) {
  startCore();
  seat(2, "PC01");
  service.setAnswer("activityConfig", R"({"status":1,"data":{"SECKILL_GOODS":[{"seckill_id":33,"begin_date":)" +
                                          std::to_string(now() + 59) +
                                          R"(,"goods_name":"可乐","number":5,"price":3,"seckill_price":1,)"
                                          R"("distance_time":59,"is_auto":0}]}})");
  setStamps({{"activity_time", 1800000500}});
  // The countdown music: the sale holds the speakers.
  ASSERT_TRUE(waitFor([&] { return indexOf(voiceLog(), "miaosha1_1.wav") >= 0; }, kSaleWaitMs)) << core.output();
  const std::string song = "/Client/CallMusic/PC01//127.0.0.2/song1/singer/180/%22http:%2F%2Fsongs%2Fsong1.mp3%22";
  ASSERT_EQ(get(song, "127.0.0.2").rfind("0,", 0), 0u);

  service.setAnswer("getConfig", activityConfigDocument("{}", 1));
  setStamps({{"activity_time", 1800000500}, {"config_time", 1700000001}});
  ASSERT_TRUE(waitFor([&] { return indexOf(voiceLog(), "http://songs/song1.mp3") >= 0; }, kSaleWaitMs))
      << core.output() << testing::PrintToString(voiceLog());
  EXPECT_EQ(get("/Client/CallHelp/K1/PC01/1", "127.0.0.2"), "0");
  EXPECT_TRUE(waitFor([&] { return indexOf(voiceLog(), "工作人员请注意.wav") >= 0; }, kSaleWaitMs))
      << testing::PrintToString(voiceLog());
  EXPECT_EQ(indexOf(voiceLog(), "秒杀结束1.wav"), -1) << "the sale ran to its end: it was not switched off in time";
}

}  // namespace
}  // namespace quorvan::test
