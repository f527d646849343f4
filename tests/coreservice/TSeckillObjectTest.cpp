/*
 * Drives TSeckillObject, the flash-sale worker, through its passes (OperatePass, SchedulePass,
 * SubmitOnce) against a WebLinkRig. The rig supplies the configuration, a clock the test moves,
 * canned web answers, real storage, and capture of voice and seat packets. The fixture lends the
 * object its own seat registry, sale list and storage through Links, so each object must be built
 * after SetUp and must not outlive the fixture. Each test sets answers and a change stamp, then
 * alternates rig.advance with passes. After each pass it reads the new packets through the
 * seatSeen and voiceSeen marks.
 */
#include "coreservice/activities/TSeckillObject.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/protocol/TSeatNoticeRec.h"
#include "common/protocol/TShortTextRec.h"
#include "common/protocol/TVoiceIdRec.h"
#include "common/protocol/TVoicePlayRec.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/activities/TRewardList.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "tests/coreservice/WebLinkRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::test {
namespace {

using common::TPacketHeaderRec;

// In this configuration SECKILL_START, WINDOW_START and BRO_START are 2. The switch-off case later
// turns SECKILL_START to 1, and the worker then treats the sale as off.
constexpr const char* kConfig =
    R"({"SPEECH":{"BROADCAST":{"BROADCAST_VOIC_TYPE":"xiaoyan","CALL_TYPETEXT_LIST":{}},)"
    R"("ACTIVITY_VOICE":{"IN_TIME":"00:00-23:59","QUIZZES_ING_OPEN":2,"QUIZZES_ING_MINUTE":1}},)"
    R"("SYSTEM":{},"SECKILL":{"SECKILL_START":2,"WINDOW_START":2,"BRO_START":2}})";

std::string saleReply(int id, int distance, int isAuto, const std::string& extra = "") {
  return R"({"status":1,"data":{"SECKILL_GOODS":[{"seckill_id":)" + std::to_string(id) +
         R"(,"begin_date":1781000000,"goods_name":"可乐","number":5,"price":"3.5","seckill_price":1,)"
         R"("distance_time":)" + std::to_string(distance) + R"(,"is_auto":)" + std::to_string(isAuto) +
         R"(,"image_url":"http://127.0.0.1:1/img/","image":"cola.jpg","image1":"cola_s.jpg"}])" + extra + "}}";
}

// The flash-sale worker with the stand-in web service, a set clock, two seats (one offline),
// real storage and everything it sends captured.
class SeckillObjectTest : public ::testing::Test {
 protected:
  // The rig must be started before the configuration is parsed.
  void SetUp() override {
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.config.ParseConfig(kConfig));
    rig.config.SetIsWebLink(true);
    const auto now = static_cast<std::int32_t>(common::LocalUnixNow(rig.clock));
    ASSERT_TRUE(seats.AddApply("127.0.0.2", "A01", now));
    ASSERT_TRUE(seats.AddApply("127.0.0.3", "A02", 0));
    // OperatePass writes activelist.js into this folder.
    std::filesystem::create_directories(rig.folder / "Data");
  }

  // Config, lists, storage and clock are borrowed pointers into the fixture. The web calls forward
  // to rig.web with fixed arguments.
  core::TSeckillObject::Links links() {
    core::TSeckillObject::Links l{
        .config = &rig.config,
        .seckill = &list,
        .rewards = &seats,
        .storage = &storage,
        .clock = &rig.clock,
        .dataFolder = rig.folder / "Data",
        .activityConfig = [this](std::string& r) { return rig.web.ActivityConfig(false, "1001", "db", r); },
        .seckillRecord = [this](const std::string& b, std::string& r) { return rig.web.SeckillRecord(false, b, r); },
        .autoSeckill = [this](const std::string& b, std::string& r) { return rig.web.AutoSeckill(false, b, r); },
        .sendToVoice = [this](const std::string& p) { rig.add(rig.voice, p); },
        .sendToSeat =
            [this](const std::string& ip, const std::string& p) {
              // The two captures grow together, so entry i of seats is the address that packet i
              // of seatPackets went to.
              rig.add(rig.seats, ip);
              rig.add(rig.seatPackets, p);
            },
        .addDownload = [this](const std::string& sub, const std::string& url) { downloads.push_back(sub + " " + url); },
        .log = [](int, std::string_view, std::string_view) {},
        .quiz = rig.links(),
    };
    // The quiz links come from the rig. Their registry is replaced so the quiz part sees the same
    // two seats as the sale.
    l.quiz.rewards = &seats;
    return l;
  }

  void setStamp(std::int32_t activity) {
    core::TChangeTimes t;
    t.activity_time = activity;
    rig.config.SetChangeTimes(t);
  }

  // Codes sent to the seats since the last call.
  std::vector<std::uint32_t> seatCodes() {
    std::vector<std::uint32_t> out;
    const auto all = rig.taken(rig.seatPackets);
    // Only the header code is read; the body stays undecoded.
    for (std::size_t i = seatSeen; i < all.size(); ++i) out.push_back(TPacketHeaderRec::CodeOf(all[i]));
    // Moving the mark makes the next call return only packets sent after this one.
    seatSeen = all.size();
    return out;
  }
  // The voice requests since the last call: play-info texts, "STOP" for a stop.
  std::vector<std::string> voiceSent() {
    std::vector<std::string> out;
    const auto all = rig.taken(rig.voice);
    for (std::size_t i = voiceSeen; i < all.size(); ++i) {
      common::TVoicePlayRec rec;
      // Bodies start after an 8-byte header. A stop is recorded as "STOP", and packets that do not
      // decode are skipped.
      if (TPacketHeaderRec::CodeOf(all[i]) == common::MSG_VOI_STOP) out.push_back("STOP");
      else if (rec.Decode(std::string_view(all[i]).substr(8))) out.push_back(rec.playInfo);
    }
    voiceSeen = all.size();
    return out;
  }

  WebLinkRig rig;
  storage::TDMOperate& storage = rig.storage;
  core::TRewardList seats;
  core::TSeckillList list;
  std::vector<std::string> downloads;
  std::size_t seatSeen = 0;
  std::size_t voiceSeen = 0;
};

TEST_F(SeckillObjectTest, ASaleIsFetchedNoticedCountedDownFinishedAndReported) {
  core::TSeckillObject object(links());
  const std::string reply = saleReply(9, 200, 0, R"(,"TASK_SERVER_START":1,"TASK_EARLY_TIME":1781000500,"QUIZZES_TITLE":"猜\"谜\"")");
  rig.service.setAnswer("activityConfig", reply);
  object.OperatePass();  // no stamp yet: nothing fetched
  EXPECT_EQ(rig.service.count("activityConfig"), 0u);

  setStamp(5);
  object.OperatePass();
  EXPECT_EQ(rig.service.count("activityConfig"), 1u);
  // The file holds the GBK text with "var json=" and a CRLF, while memory keeps the reply as
  // fetched.
  EXPECT_EQ(readFile(rig.folder / "Data" / "activelist.js"), platform::Utf8ToGbk("var json=" + reply + "\r\n"));
  EXPECT_EQ(list.GetActiveListJson(), reply);
  // A new settings text sends the change code. TASK_SERVER_START and TASK_EARLY_TIME add the timed
  // notice, and QUIZZES_TITLE adds the quiz notice.
  EXPECT_EQ(seatCodes(), (std::vector<std::uint32_t>{common::MSG_CLT_ACTIVITY_CHANGED, common::MSG_CLT_TIMED_NOTICE,
                                                       common::MSG_CLT_QUIZ_NOTICE}));
  const auto packets = rig.taken(rig.seatPackets);
  common::TShortTextRec<255> timed;
  ASSERT_TRUE(timed.Decode(std::string_view(packets[1]).substr(8)));
  EXPECT_EQ(timed.text, R"({"start":1,"time":1781000500})");
  EXPECT_EQ(downloads, (std::vector<std::string>{"Data\\smallImages http://127.0.0.1:1/img/smallImages/cola.jpg",
                                                 "Data\\bigImages http://127.0.0.1:1/img/bigImages/cola.jpg"}));
  std::int32_t start = 0, time = 0;
  list.GetTaskStart(start, time);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(time, 1781000500);

  // Far away: noticed once, to the online seat only.
  object.OperatePass();
  object.OperatePass();
  EXPECT_EQ(seatCodes(), std::vector<std::uint32_t>{common::MSG_CLT_SECKILL_NOTICE});
  for (const auto& ip : rig.taken(rig.seats)) EXPECT_EQ(ip.rfind("127.0.0.2", 0), 0u) << ip;
  common::TSeatNoticeRec notice;
  ASSERT_TRUE(notice.Decode(std::string_view(rig.taken(rig.seatPackets).back()).substr(8)));
  // The notice kind carries the sale id, 9 here.
  EXPECT_EQ(notice.kind, 9);
  Json::Value n;
  ASSERT_TRUE(platform::JsonRead(notice.text, n)) << notice.text;
  EXPECT_EQ(n["skillname"].asString(), "可乐");
  EXPECT_EQ(n["costprice"].asString(), "3.50元");

  struct Step {
    int advance;
    std::vector<std::string> voice;  // play-info fragments or "STOP"
    bool noticed;
    bool busy;
  };
  // S is seconds to start: 200 minus the time advanced so far. The voice goes from miaosha3 at 170
  // to miaosha2 at 110. Within the last minute each clip is preceded by STOP and the speakers are
  // held. At -10 the end clip plays and the hold ends, matching the end point of SecondsToStart.
  const std::vector<Step> steps = {
      {30, {"xiaoyan\\miaosha3.wav"}, true, false},                       // S = 170
      {60, {"xiaoyan\\miaosha2.wav"}, false, false},                      // S = 110
      {60, {"STOP", "xiaoyan\\miaosha1_1.wav"}, false, true},             // S = 50
      {40, {"STOP", "xiaoyan\\miaosha1_2.wav"}, false, true},             // S = 10
      {19, {}, false, true},                                              // S = -9
      {1, {"xiaoyan\\秒杀结束1.wav"}, false, false},                      // S = -10
  };
  for (const auto& step : steps) {
    rig.advance(step.advance);
    object.OperatePass();
    const auto sent = voiceSent();
    ASSERT_EQ(sent.size(), step.voice.size()) << step.advance;
    // The play info holds more than the file name, so only containment is checked.
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_NE(sent[i].find(step.voice[i]), std::string::npos) << sent[i];
    const auto codes = seatCodes();
    EXPECT_EQ(codes.size(), step.noticed ? 1u : 0u);
    EXPECT_EQ(rig.config.GetActivityBusy(), step.busy) << step.advance;
  }

  // Finished: stored for its report, the settings fetched again (the same text changes nothing).
  object.OperatePass();
  core::TSeckillTaskInfo sale;
  list.GetSeckillTaskInfo(sale);
  EXPECT_EQ(sale.seckillId, 0);
  EXPECT_EQ(rig.service.count("activityConfig"), 2u);
  EXPECT_TRUE(seatCodes().empty());
  std::vector<std::string> stored;
  ASSERT_TRUE(storage.GetSeckillList(stored));
  EXPECT_EQ(stored, std::vector<std::string>{"9"});

  // The report: refused once (queued again), then accepted and deleted from storage.
  rig.service.setAnswer("seckillRecord", R"({"status":0})");
  // A refused report still returns true because an id was taken; that id goes back into the queue.
  EXPECT_TRUE(object.SubmitOnce());
  rig.service.setAnswer("seckillRecord", R"({"status":1})");
  EXPECT_TRUE(object.SubmitOnce());
  // False once the queue is empty.
  EXPECT_FALSE(object.SubmitOnce());
  const auto posts = rig.service.records("seckillRecord");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1]["text"].asString(), "seckill_id=9");
  stored.clear();
  storage.GetSeckillList(stored);
  // The accepted report is deleted from storage.
  EXPECT_TRUE(stored.empty());
}

// The last minute's hold of the speakers ends however the countdown stops, and it is the sale's
// own: a draw's hold outlasts it.
TEST_F(SeckillObjectTest, ASaleLetsTheSpeakersGoHoweverItsCountdownStops) {
  enum class How { SwitchedOff, SwitchedOnAgain, Cleared, Over, Stopped };
  struct Case {
    const char* name;
    How how;
    bool drawHolds;
    bool busyAfter;
  };
  const Case cases[] = {
      {"switched off", How::SwitchedOff, false, false},
      {"switched off while a draw holds", How::SwitchedOff, true, true},
      {"switched on again within its minute", How::SwitchedOnAgain, false, true},
      {"cleared on the web service", How::Cleared, false, false},
      {"over", How::Over, false, false},
      {"over while a draw holds", How::Over, true, true},
      {"the worker stopped", How::Stopped, false, false},
  };
  std::string off = kConfig;
  // The 17 characters replaced are exactly "SECKILL_START":2.
  off.replace(off.find(R"("SECKILL_START":2)"), 17, R"("SECKILL_START":1)");
  // Each case gets a new stamp so its new object fetches again.
  std::int32_t stamp = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.config.ParseConfig(kConfig);  // false when it is the text in force already
    ASSERT_EQ(rig.config.GetConfigInfo().SeckillInfo.SECKILL_START, 2);
    // GetActivityBusy stays true while either holder keeps it, so a draw's hold survives the
    // sale's release.
    rig.config.SetActivityBusy(core::TActivityHolder::Draw, c.drawHolds);
    // The sale list is shared by the fixture, so the previous case's sale is cleared first.
    list.ClearSeckillTaskInfo();
    core::TSeckillObject object(links());
    // A distance of 50 s puts the sale inside its last minute, so the two passes below take the
    // speakers.
    rig.service.setAnswer("activityConfig", saleReply(7, 50, 0));
    setStamp(++stamp);
    object.OperatePass();
    object.OperatePass();
    ASSERT_TRUE(rig.config.GetActivityBusy());
    // The configuration is read again 10 s on.
    const auto setSwitch = [&](const std::string& config) {
      ASSERT_TRUE(rig.config.ParseConfig(config));
      rig.advance(10);
      object.OperatePass();
    };
    switch (c.how) {
      case How::SwitchedOff:
        setSwitch(off);
        break;
      case How::SwitchedOnAgain:
        setSwitch(off);
        // Switching off releases the speakers at once; switching on within the minute takes them
        // again.
        EXPECT_FALSE(rig.config.GetActivityBusy());
        setSwitch(kConfig);
        break;
      case How::Cleared: {
        // An empty goods list under a new stamp clears the sale, and after the switch cycle
        // nothing holds the speakers.
        rig.service.setAnswer("activityConfig", R"({"status":1,"data":{"SECKILL_GOODS":[]}})");
        setStamp(++stamp);
        setSwitch(off);
        setSwitch(kConfig);
        core::TSeckillTaskInfo sale;
        list.GetSeckillTaskInfo(sale);
        EXPECT_EQ(sale.seckillId, 0);
        break;
      }
      case How::Over:
        // After 60 s, S = 50 - 60 = -10, the end point.
        rig.advance(60);
        object.OperatePass();  // started
        object.OperatePass();  // over
        break;
      case How::Stopped:
        object.Stop();
        break;
    }
    EXPECT_EQ(rig.config.GetActivityBusy(), c.busyAfter);
  }
}

TEST_F(SeckillObjectTest, AnAutomaticSaleIsBoughtAtItsStartAndThreeRefusalsAreNotRepeated) {
  core::TSeckillObject object(links());
  rig.service.setAnswer("activityConfig", saleReply(4, 150, 1));
  setStamp(1);
  object.OperatePass();
  object.OperatePass();
  // For an automatic sale the distant notice uses the seckill2_1 clip.
  auto sent = voiceSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("seckill2_1.wav"), std::string::npos);

  rig.service.setAnswer("autoSeckill", R"({"status":0})");
  // At 149 s the sale has not started, so no buy is sent. At 150 s one pass makes three attempts,
  // all refused by status 0.
  rig.advance(149);
  object.OperatePass();
  EXPECT_EQ(rig.service.count("autoSeckill"), 0u);
  rig.advance(1);
  object.OperatePass();
  const auto buys = rig.service.records("autoSeckill");
  ASSERT_EQ(buys.size(), 3u);
  EXPECT_EQ(buys[0]["text"].asString(), "seckill_id=4");
  rig.advance(10);
  // Ten seconds on, the seckill2_2 clip plays and no fourth attempt follows.
  object.OperatePass();
  sent = voiceSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("seckill2_2.wav"), std::string::npos);
  EXPECT_EQ(rig.service.count("autoSeckill"), 3u);
}

TEST_F(SeckillObjectTest, StoredReportsAndTheActivityFileSurviveARestart) {
  // Stored ids load into the submit queue and are posted in storage order.
  ASSERT_TRUE(storage.AddSeckill(21, 0, 0, 0, ""));
  ASSERT_TRUE(storage.AddSeckill(22, 0, 0, 0, ""));
  const std::string reply = saleReply(3, 500, 0);
  ASSERT_TRUE(core::TSeckillList::WriteActiveListFile(rig.folder / "Data" / "activelist.js", reply));
  core::TSeckillObject object(links());
  object.LoadSubmitQueue();
  object.LoadActiveList();
  // The text read back keeps the file's CRLF.
  EXPECT_EQ(list.GetActiveListJson(), reply + "\r\n");
  // The base read back ends with the line break: the same reply counts as new.
  rig.service.setAnswer("activityConfig", reply);
  setStamp(8);
  object.OperatePass();
  // Only the change code goes out, since this reply has no task or quiz keys.
  EXPECT_EQ(seatCodes(), std::vector<std::uint32_t>{common::MSG_CLT_ACTIVITY_CHANGED});
  EXPECT_EQ(list.GetActiveListJson(), reply);

  EXPECT_TRUE(object.SubmitOnce());
  EXPECT_TRUE(object.SubmitOnce());
  const auto posts = rig.service.records("seckillRecord");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["text"].asString(), "seckill_id=21");
  EXPECT_EQ(posts[1]["text"].asString(), "seckill_id=22");

  // A refused fetch is tried again only 5 s later; an unreadable settings text is not taken.
  rig.service.setAnswer("activityConfig", R"({"status":0})");
  // The fetch under stamp 9 is refused; the retry comes only once 5 s have passed. The active list
  // keeps the earlier reply.
  setStamp(9);
  object.OperatePass();
  rig.advance(4);
  object.OperatePass();
  EXPECT_EQ(rig.service.count("activityConfig"), 2u);
  rig.advance(1);
  object.OperatePass();
  EXPECT_EQ(rig.service.count("activityConfig"), 3u);
  EXPECT_EQ(list.GetActiveListJson(), reply);
}

TEST_F(SeckillObjectTest, TheScheduleSpeaksARunningQuizWithTheBroadcastVolume) {
  // The packed volumes reach the play request as volume 77 and background 30.
  rig.config.SetVolumes(core::TConfigCSList::PackVolumes(10, 77, 30, 40));
  core::TSeckillObject object(links());
  const std::int64_t wall = QDateTime(rig.config.GetNowTime().date(), rig.config.GetNowTime().time(), Qt::UTC).toSecsSinceEpoch();
  // The quiz begins 600 s before and ends 3600 s after the shifted wall time, so it counts as
  // running.
  list.SetActiveListJson(R"({"status":1,"data":{"QUIZZES_START":1,"QUIZZES_BEGIN_TIME":)" + std::to_string(wall - 28800 - 600) +
                         R"(,"QUIZZES_END_TIME":)" + std::to_string(wall - 28800 + 3600) + "}}");
  rig.config.SetActivityBusy(core::TActivityHolder::Draw, true);
  // While a draw holds the speakers, the schedule sends nothing.
  object.SchedulePass();
  EXPECT_TRUE(rig.taken(rig.voice).empty());
  rig.config.SetActivityBusy(core::TActivityHolder::Draw, false);
  rig.advance(5);
  object.SchedulePass();
  const auto sent = rig.taken(rig.voice);
  ASSERT_EQ(sent.size(), 1u);
  common::TVoicePlayRec rec;
  ASSERT_TRUE(rec.Decode(std::string_view(sent[0]).substr(8)));
  // The play request has type 3 and names the quiz clip under the broadcast voice.
  EXPECT_EQ(rec.playType, 3);
  EXPECT_EQ(rec.volume, 77);
  EXPECT_EQ(rec.backgroundVolume, 30);
  EXPECT_EQ(rec.playInfo, "3,\"xiaoyan\\活动_有奖竞猜.wav\",,1000");
}

}  // namespace
}  // namespace quorvan::test
