/*
 * Checks TActivityVoice, which turns draw, lucky-wheel and scheduled-activity announcements into
 * ordered lists of .wav file names and packs them into voice play or stop records handed to a send
 * callback. The static *Files functions are compared as space-joined lists. The last test builds a
 * TActivityVoice with a collecting callback, a fixed volume source and a manual clock. It decodes
 * each captured record with TPacketBuilder::ReadRec and checks its fields.
 */
#include "coreservice/activities/TActivityVoice.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/protocol/TVoiceIdRec.h"
#include "common/protocol/TVoicePlayRec.h"
#include "coreservice/activities/TActiveSpeechSchedule.h"
#include "coreservice/config/TConfigInfo.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace quorvan::core {
namespace {

// Joins file names with single spaces so a whole sequence compares as one string.
std::string joined(const std::vector<std::string>& files) {
  std::string out;
  for (const auto& f : files) out += (out.empty() ? "" : " ") + f;
  return out;
}

TEST(TActivityVoiceTest, DrawSequences) {
  // Seat "PC15" is read as 15 and spoken as the 十 file followed by 5. User type 1 picks the "_2"
  // preparation file and 0 the "_1" one. Levels 7 and 0 add a prize file, while 8 and -1 add none.
  TConfigInfo config;
  config.CurrentInfo.BROADCAST_TYPE = 2;
  config.CurrentInfo.BROADCAST_NUMBER_TYPE = 1;
  using D = TActivityVoice::Draw;
  struct Row {
    D kind;
    int userType;
    int level;
    const char* files;
  } rows[] = {
      {D::Preparation, 1, 0, "抽奖准备1.wav 抽奖准备2_2.wav 抽奖准备3.wav"},
      {D::Preparation, 0, 0, "抽奖准备1.wav 抽奖准备2_1.wav 抽奖准备3.wav"},
      {D::LevelStarted, 0, 7, "抽奖开始1.wav 幸运奖.wav"},
      {D::LevelStarted, 0, 0, "抽奖开始1.wav 特等奖.wav"},
      {D::LevelStarted, 0, 8, "抽奖开始1.wav"},
      {D::LevelStarted, 0, -1, "抽奖开始1.wav"},
      {D::Winner, 0, 0, "抽奖开始2.wav 十.wav 5.wav 号机.wav"},
      {D::LastWinner, 0, 0, "抽奖开始2.wav 十.wav 5.wav 号机.wav 抽奖开始3.wav"},
      {D::Ended, 0, 0, "抽奖结束.wav"},
      {D::TooFewSignups, 0, 0, "人数不足2.wav"},
      {D::NoSignupData, 0, 0, "抽奖结束1.wav"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(joined(TActivityVoice::DrawFiles(r.kind, config, r.userType, r.level, "PC15")), r.files)
        << static_cast<int>(r.kind) << " " << r.level;
  // Wheel type 1 with 12.9 speaks 12 (十, 2), dropping the fraction, inside two framing files. Type
  // 2 gives the seat and amount only.
  EXPECT_EQ(joined(TActivityVoice::LuckyWheelFiles(1, "PC15", 12.9, config)),
            "恭喜.wav 十.wav 5.wav 号机.wav 幸运转盘中奖1.wav 十.wav 2.wav 元.wav 幸运转盘中奖2.wav");
  EXPECT_EQ(joined(TActivityVoice::LuckyWheelFiles(2, "PC15", 5, config)), "恭喜.wav 十.wav 5.wav 号机.wav 5.wav 元.wav");
}

TEST(TActivityVoiceTest, StartTimePhrase) {
  // Under an hour ahead gives a minutes phrase (59, 60). From 61 minutes on, the clock time is
  // spoken: today, tomorrow, or month, day and weekday further off. A time already past also takes
  // the full dated form. Tens are spoken as 十 after the digit (20 → 2 十) and before it for the
  // teens (16 → 十 6). A whole hour ends with the 整 file.
  const QDateTime now(QDate(2026, 12, 13), QTime(18, 0));  // a Sunday
  struct Row {
    QDateTime start;
    const char* files;
  } rows[] = {
      {now.addSecs(59 * 60), "5 十 9 分钟后"},
      {now.addSecs(60 * 60), "6 十 分钟后"},
      {now.addSecs(61 * 60), "今天 十 9 点 1 分"},
      {QDateTime(QDate(2026, 12, 13), QTime(20, 0)), "今天 2 十 点 整"},
      {QDateTime(QDate(2026, 12, 14), QTime(9, 30)), "明天 9 点 3 十 分"},
      {QDateTime(QDate(2026, 12, 20), QTime(9, 0)), "十 2 月 2 十 号 星期 天 9 点 整"},
      {QDateTime(QDate(2026, 12, 16), QTime(9, 5)), "十 2 月 十 6 号 星期 3 9 点 5 分"},
      {now.addSecs(-60), "十 2 月 十 3 号 星期 天 十 7 点 5 十 9 分"},
  };
  for (const auto& r : rows) {
    std::string expected;
    // Expands the short names into file names, e.g. "6 十 分钟后" becomes "6.wav 十.wav 分钟后.wav".
    for (const char* p = r.files; *p;) {
      const char* e = p;
      while (*e && *e != ' ') ++e;
      expected += (expected.empty() ? "" : " ") + std::string(p, e) + ".wav";
      p = *e ? e + 1 : e;
    }
    EXPECT_EQ(joined(TActivityVoice::StartTimeFiles(r.start, now)), expected) << r.start.toString().toStdString();
  }
}

TEST(TActivityVoiceTest, ActivityScheduleSequences) {
  const QDateTime now(QDate(2026, 12, 13), QTime(18, 0));
  // Starts 30 minutes after now, so every row that speaks a start time uses this minutes phrase.
  // For the Seckill rows it is the Starting call that carries it and the Ahead row that does not.
  // Draw money 88 is spoken 8 十 8, and value 1 picks the 会员 file where 0 picks 顾客. Task and
  // Quizzes have no greeting file.
  const QDateTime soon = now.addSecs(30 * 60);  // "3 十 分钟后"
  using A = TSpeechActivity;
  using C = TSpeechCall;
  struct Row {
    A activity;
    C call;
    std::int64_t value;
    std::int64_t money;
    const char* files;
  } rows[] = {
      {A::LuckyWheel, C::Ahead, 1, 0, "问候 活动前1 3 十 分钟后 活动_幸运大转盘1_1 100中奖 活动_幸运大转盘1_2"},
      {A::LuckyWheel, C::Running, 0, 0, "问候 活动_幸运大转盘2_1 活动_幸运大转盘2_2"},
      {A::Seckill, C::Starting, 0, 0, "问候 活动前1 3 十 分钟后 活动_秒杀活动1_1"},
      {A::Seckill, C::Ahead, 1, 0, "问候 活动_秒杀活动2_1"},
      {A::Draw, C::Ahead, 1, 88, "问候 活动前1 3 十 分钟后 活动_在线抽奖1_1 8 十 8 元 活动_在线抽奖1_2 会员 活动_在线抽奖1_3"},
      {A::Draw, C::Starting, 0, 5, "问候 活动前1 3 十 分钟后 活动_在线抽奖1_1 5 元 活动_在线抽奖1_2 顾客 活动_在线抽奖1_3"},
      {A::Integral, C::Ahead, 1, 0, "问候 活动前1 3 十 分钟后 活动_积分兑换1_1 幸运点 活动_积分兑换1_2"},
      {A::Integral, C::Running, 0, 0, "问候 活动_积分兑换2_1 上网积分 活动_积分兑换2_2"},
      {A::Task, C::Running, 0, 0, "活动_收集图案任务"},
      {A::Quizzes, C::Running, 0, 0, "活动_有奖竞猜"},
      {A::Pass, C::Running, 0, 0, "问候 活动_闯关达人1_1"},
      {A::Game, C::Ahead, 0, 0, "问候 活动前1 3 十 分钟后 活动_游戏任务1_1"},
      {A::Game, C::Running, 0, 0, "问候 活动_游戏任务2_1"},
  };
  for (const auto& r : rows) {
    std::string expected;
    for (const char* p = r.files; *p;) {
      const char* e = p;
      while (*e && *e != ' ') ++e;
      expected += (expected.empty() ? "" : " ") + std::string(p, e) + ".wav";
      p = *e ? e + 1 : e;
    }
    // Fields in order: activity, call, window start, value, prize money.
    const TSpeechAnnouncement a{r.activity, r.call, soon, r.value, r.money};
    EXPECT_EQ(joined(TActivityVoice::ActivityFiles(a, now)), expected) << r.files;
  }
}

TEST(TActivityVoiceTest, RequestsAreFilledInTheirTwoForms) {
  platform::ManualClock clock;
  std::vector<std::string> sent;
  // The sender records each packet. The volume source 0x00332211 supplies the speech's volume from
  // its low byte (0x11) and its background volume from the third byte (0x33). The music and wheel
  // records still carry background volume 0.
  TActivityVoice voice([&](const std::string& p) { sent.push_back(p); }, [] { return 0x00332211; }, clock);
  TConfigInfo config;
  config.RewardInfo.TASK_BROADCAST = "xiaoyan";
  config.CurrentInfo.BROADCAST_NUMBER_TYPE = 1;
  voice.DrawSpeech(TActivityVoice::Draw::Winner, config, 0, 0, "PC15");
  const std::string id = voice.DrawMusic(1, config);
  voice.LuckyWheelWin(1, "PC15", 3, config);
  voice.Stop("");
  ASSERT_EQ(sent.size(), 4U);

  common::TVoicePlayRec speech;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(sent[0], speech));
  EXPECT_EQ(sent[0].size(), 1876U);
  EXPECT_EQ(speech.id.substr(0, 3), "RVT");
  EXPECT_EQ(speech.playPriority, 4);
  EXPECT_EQ(speech.playType, 1);
  EXPECT_EQ(speech.isBreak, 0);
  EXPECT_EQ(speech.volume, 0x11);
  EXPECT_EQ(speech.backgroundVolume, 0x33);
  // Each speech file is prefixed with the TASK_BROADCAST folder and joined with "|". The music
  // record instead names one background file under the default voice path.
  EXPECT_EQ(speech.playInfo, "3,\"xiaoyan\\抽奖开始2.wav|xiaoyan\\十.wav|xiaoyan\\5.wav|xiaoyan\\号机.wav\",,500");

  common::TVoicePlayRec music;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(sent[1], music));
  EXPECT_EQ(music.id, id);
  EXPECT_EQ(music.playPriority, 10);
  EXPECT_EQ(music.playType, 2);
  EXPECT_EQ(music.isBreak, 1);
  EXPECT_EQ(music.backgroundVolume, 0);
  EXPECT_EQ(music.playInfo, "2,\"EXEPATH\\DefaultVoice\\xiaoyan\\抽奖背景.wav\",,1000");

  common::TVoicePlayRec wheel;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(sent[2], wheel));
  EXPECT_EQ(wheel.id.substr(0, 3), "CHT");
  EXPECT_EQ(wheel.backgroundVolume, 0);

  common::TVoiceIdRec stop;
  // Stop("") sends an id record of kind 2 rather than a play record.
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(sent[3], stop));
  EXPECT_EQ(sent[3].size(), 40U);
  EXPECT_EQ(stop.kind, 2);

  // A voice folder that is not a plain name, or a seat name too long for the field: nothing sent.
  sent.clear();
  // A folder holding "../" sends no speech and makes DrawMusic return an empty id. With a valid
  // folder, a 400-character seat name also sends nothing. The single check that sent is empty
  // covers all three.
  config.RewardInfo.TASK_BROADCAST = "../etc";
  voice.DrawSpeech(TActivityVoice::Draw::Ended, config, 0, 0, "");
  EXPECT_TRUE(voice.DrawMusic(2, config).empty());
  config.RewardInfo.TASK_BROADCAST = "xiaoyan";
  config.CurrentInfo.BROADCAST_TYPE = 3;
  voice.DrawSpeech(TActivityVoice::Draw::Winner, config, 0, 0, std::string(400, 'A'));
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace quorvan::core
