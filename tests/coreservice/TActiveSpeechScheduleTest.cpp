/*
 * Checks the pure date helpers and the TActiveSpeechSchedule pass loop that turns timing settings
 * (TVoice_ActiveSpeechInfo) plus a web reply text into announcements. WeeklySpeechWindow and
 * MonthlySpeechWindow are called directly with a JSON day list and today's date. Each schedule
 * test builds one settings record from silentInfo, opens only the switches it needs, and wraps
 * activity data in a status/data reply. It then calls Pass at a series of clock times and compares
 * each returned list with the expected activity, call kind, value and window start.
 */
#include "coreservice/activities/TActiveSpeechSchedule.h"

#include "common/UPublic.h"

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/writer.h>

#include <string>
#include <vector>

namespace quorvan::core {
namespace {

// Parses local wall-clock text in "yyyy-MM-dd HH:mm:ss" form, so each step can give its time of
// day as plain text.
QDateTime at(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss"); }

// Builds the JSON array of day numbers that the window functions take as their first argument.
Json::Value days(std::vector<int> values) {
  Json::Value a(Json::arrayValue);
  for (int v : values) a.append(v);
  return a;
}

// Takes the calendar date of the window start, with the epoch seconds read as UTC.
QDate startDate(const std::optional<TSpeechWindow>& w) {
  return QDateTime::fromSecsSinceEpoch(w->start, Qt::UTC).date();
}

// Every switch and interval off: each test opens what it looks at.
TVoice_ActiveSpeechInfo silentInfo() {
  TVoice_ActiveSpeechInfo s;
  s.IN_TIME = "";
  s.LW_AHEAD_OPEN = s.LW_ING_OPEN = 0;
  s.SECKILL_AHEAD_OPEN = s.SECKILL_BEGIN_OPEN = 0;
  s.DRAW_AHEAD_OPEN = s.DRAW_BEGIN_OPEN = 0;
  s.SCORE_AHEAD_OPEN = s.SCORE_ING_OPEN = 0;
  s.TASK_ING_OPEN = s.QUIZZES_ING_OPEN = s.PASS_ING_OPEN = 0;
  s.GAME_AHEAD_OPEN = s.GAME_ING_OPEN = 0;
  return s;
}

// Wraps the activity data as {"status":…,"data":…} text, the form Pass parses. The status argument
// lets a test send an unsuccessful reply (0) with the same data.
std::string reply(const Json::Value& data, int status = 1) {
  Json::Value r;
  r["status"] = status;
  r["data"] = data;
  return Json::writeString(Json::StreamWriterBuilder(), r);
}

// Converts a local time to the epoch seconds the web data carries in its COUNTDOWN and BEGIN/END
// fields.
std::int64_t web(const char* local) { return common::LocalToUnix(at(local)); }

// Weekday numbers run from 0 for Sunday to 6 for Saturday (2026-02-01 is a Sunday). The first
// listed day on or after today is chosen and opens a window of exactly 86400 s. For example, {1,3}
// seen on Thursday 02-05 skips Wednesday and lands on Monday 02-09.
TEST(ActiveSpeechWindows, WeeklyPicksTheNextListedWeekday) {
  struct Case {
    std::vector<int> list;
    const char* today;
    const char* start;
  } cases[] = {
      {{6}, "2026-02-01", "2026-02-07"},     // Saturday seen on a Sunday: six days ahead
      {{6}, "2026-02-07", "2026-02-07"},     // seen on the Saturday: today
      {{1, 3}, "2026-02-04", "2026-02-04"},  // Wednesday listed
      {{1, 3}, "2026-02-05", "2026-02-09"},  // Thursday: next Monday
      {{0}, "2026-02-04", "2026-02-08"},     // Sunday seen mid-week
      {{0}, "2026-02-01", "2026-02-01"},     // Sunday seen on a Sunday
      {{9}, "2026-02-02", "2026-02-07"},     // out of range: clamped to Saturday
  };
  for (const Case& c : cases) {
    const auto w = WeeklySpeechWindow(days(c.list), QDate::fromString(c.today, "yyyy-MM-dd"));
    ASSERT_TRUE(w) << c.today;
    EXPECT_EQ(startDate(w), QDate::fromString(c.start, "yyyy-MM-dd")) << c.today;
    EXPECT_EQ(w->end - w->start, 86400);
  }
  // An empty day list gives no window at all.
  EXPECT_FALSE(WeeklySpeechWindow(days({}), QDate(2026, 2, 4)));
}

// The nearest listed day on or after today wins, whatever the list order: {20,10} on 01-15 gives
// 01-20. A day past the month's length, or -1, falls on the last day. Day 0 is treated as day 1,
// which on 01-15 has passed, so the window is 02-01.
TEST(ActiveSpeechWindows, MonthlyPicksTheNextListedDay) {
  struct Case {
    std::vector<int> list;
    const char* today;
    const char* start;
  } cases[] = {
      {{31}, "2026-01-31", "2026-01-31"},     // today's number on the last day runs today
      {{5, 31}, "2026-01-31", "2026-01-31"},  // whatever its place in the list
      {{30}, "2026-04-30", "2026-04-30"},
      {{31}, "2026-02-28", "2026-02-28"},     // beyond the month's end falls on its last day
      {{31}, "2026-01-30", "2026-01-31"},
      {{31}, "2026-02-27", "2026-02-28"},
      {{5}, "2026-01-31", "2026-02-05"},
      {{30}, "2026-01-31", "2026-02-28"},     // next month too short: its last day
      {{-1}, "2026-01-15", "2026-01-31"},
      {{-1}, "2026-01-31", "2026-01-31"},
      {{10}, "2026-01-15", "2026-02-10"},
      {{20, 10}, "2026-01-15", "2026-01-20"},
      {{10, 20}, "2026-01-10", "2026-01-10"},
      {{0}, "2026-01-15", "2026-02-01"},      // clamped to day 1
  };
  for (const Case& c : cases) {
    const auto w = MonthlySpeechWindow(days(c.list), QDate::fromString(c.today, "yyyy-MM-dd"));
    ASSERT_TRUE(w) << c.today;
    // Logs the first listed day to tell apart cases that share a date.
    EXPECT_EQ(startDate(w), QDate::fromString(c.start, "yyyy-MM-dd")) << c.today << " " << c.list.front();
  }
  EXPECT_FALSE(MonthlySpeechWindow(days({}), QDate(2026, 1, 15)));
}

// A flash sale with ahead open 2, ahead days 1, ahead minutes 60: one call per whole hour
// counted from a day before the start, held back within the same minute.
TEST(ActiveSpeechSchedule, FlashSaleAheadCallsOnTheHour) {
  // The ahead window opens a day before the countdown, at 2026-03-09 20:30. A call falls when the
  // whole minutes since then are a multiple of 60: 21:30:20 is minute 60, while 03-10 20:29:10 is
  // minute 1439 and stays silent.
  TVoice_ActiveSpeechInfo info = silentInfo();
  info.SECKILL_AHEAD_OPEN = 2;
  info.SECKILL_AHEAD_DAY = 1;
  info.SECKILL_AHEAD_MINUTE = 60;
  Json::Value data;
  data["SECKILL_START"] = 1;
  data["SECKILL_COUNTDOWN"] = Json::Int64(web("2026-03-10 20:30:00"));
  data["SECKILL_IS_AUTO"] = 1;
  const std::string text = reply(data);

  struct Step {
    const char* now;
    bool announced;
  } steps[] = {
      {"2026-03-09 19:30:00", false},  // more than a day ahead
      {"2026-03-09 20:30:00", true},   // a day ahead: minute 0
      {"2026-03-09 20:30:30", false},  // same minute again: guard
      {"2026-03-09 20:31:10", false},  // minute 1
      {"2026-03-09 21:30:20", true},
      {"2026-03-10 20:29:10", false},
      {"2026-03-10 20:30:00", false},  // started: no ahead call
  };
  // One schedule serves every step, so what it noted at 20:30:00 is what silences the 20:30:30
  // pass in the same minute.
  TActiveSpeechSchedule schedule;
  for (const Step& s : steps) {
    const auto out = schedule.Pass(at(s.now), false, info, text);
    ASSERT_EQ(out.size(), s.announced ? 1u : 0u) << s.now;
    if (s.announced) {
      EXPECT_EQ(out[0].activity, TSpeechActivity::Seckill);
      EXPECT_EQ(out[0].call, TSpeechCall::Ahead);
      EXPECT_EQ(out[0].value, 1);
      EXPECT_EQ(out[0].windowStart, at("2026-03-10 20:30:00"));
    }
  }
}

TEST(ActiveSpeechSchedule, StartingCallComesBeforeTheAheadCall) {
  // Begin time 1 and minute 15 put starting calls at quarter hours in the last hour before 20:00,
  // at 19:00, 19:15 and 19:45:59. 19:00 is also minute 1380 of the ahead window, yet only the
  // Starting call comes out. 18:00 gets only an Ahead call.
  TVoice_ActiveSpeechInfo info = silentInfo();
  info.DRAW_AHEAD_OPEN = 2;
  info.DRAW_AHEAD_DAY = 1;
  info.DRAW_AHEAD_MINUTE = 60;
  info.DRAW_BEGIN_OPEN = 2;
  info.DRAW_BEGIN_TIME = 1;
  info.DRAW_BEGIN_MINUTE = 15;
  Json::Value data;
  // Every field here is sent as text; prize money "88.75" comes back as 88.
  data["DRAW_START"] = "2";  // texts read as numbers
  data["DRAW_COUNTDOWN"] = std::to_string(web("2026-03-10 20:00:00"));
  data["DRAW_USER_TYPE"] = 2;
  data["DRAW_PRIZE_MONEY"] = "88.75";
  struct Step {
    const char* now;
    int call;  // -1 none
  } steps[] = {
      {"2026-03-10 18:00:00", static_cast<int>(TSpeechCall::Ahead)},
      {"2026-03-10 19:00:00", static_cast<int>(TSpeechCall::Starting)},  // also an ahead hour
      {"2026-03-10 19:15:00", static_cast<int>(TSpeechCall::Starting)},
      {"2026-03-10 19:20:00", -1},
      {"2026-03-10 19:45:59", static_cast<int>(TSpeechCall::Starting)},
  };
  TActiveSpeechSchedule schedule;
  for (const Step& s : steps) {
    // The reply text is rebuilt for each step from the same data.
    const auto out = schedule.Pass(at(s.now), false, info, reply(data));
    if (s.call < 0) {
      EXPECT_TRUE(out.empty()) << s.now;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << s.now;
    EXPECT_EQ(static_cast<int>(out[0].call), s.call) << s.now;
    EXPECT_EQ(out[0].value, 2);
    EXPECT_EQ(out[0].prizeMoney, 88);
  }
}

TEST(ActiveSpeechSchedule, WeeklyLuckyWheelRunsOnItsDayEveryInterval) {
  // LW_CHOOSE_TYPE 2 with the week list "[6]" gives a Saturday window opening at 02-07 00:00.
  // Ahead calls every 180 minutes from a day before fall at 02-06 00:00 and 03:00, but not 02:00.
  // Running calls every 120 minutes from the window start fall at minute 600 (10:00) and minute
  // 720 (12:00:30), but not at minute 660.
  TVoice_ActiveSpeechInfo info = silentInfo();
  info.LW_ING_OPEN = 2;
  info.LW_ING_MINUTE = 120;
  info.LW_AHEAD_OPEN = 2;
  info.LW_AHEAD_DAY = 1;
  info.LW_AHEAD_MINUTE = 180;
  Json::Value data;
  data["LW_ENABLED"] = 1;
  data["LW_CHOOSE_TYPE"] = 2;
  data["LW_WEEK_VALUE"] = "[6]";  // a list sent as text
  data["LW_MODEL"] = 3;
  struct Step {
    const char* now;
    int call;
  } steps[] = {
      {"2026-02-06 00:00:00", static_cast<int>(TSpeechCall::Ahead)},    // Friday: a day ahead
      {"2026-02-06 02:00:00", -1},
      {"2026-02-06 03:00:00", static_cast<int>(TSpeechCall::Ahead)},
      {"2026-02-07 10:00:00", static_cast<int>(TSpeechCall::Running)},  // Saturday 10:00 = minute 600
      {"2026-02-07 11:00:00", -1},
      {"2026-02-07 12:00:30", static_cast<int>(TSpeechCall::Running)},
  };
  TActiveSpeechSchedule schedule;
  for (const Step& s : steps) {
    const auto out = schedule.Pass(at(s.now), false, info, reply(data));
    if (s.call < 0) {
      EXPECT_TRUE(out.empty()) << s.now;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << s.now;
    EXPECT_EQ(out[0].activity, TSpeechActivity::LuckyWheel);
    EXPECT_EQ(static_cast<int>(out[0].call), s.call) << s.now;
    EXPECT_EQ(out[0].windowStart, at("2026-02-07 00:00:00"));
    // The announced value equals the LW_MODEL sent in the data.
    EXPECT_EQ(out[0].value, 3);
  }
}

TEST(ActiveSpeechSchedule, SwitchesIntervalsAndGates) {
  // The quiz is started and its begin/end range covers noon, but its interval of 0 keeps it out.
  // So every announcement in this test is the Pass one, due every minute.
  TVoice_ActiveSpeechInfo info = silentInfo();
  info.PASS_ING_OPEN = 2;
  info.PASS_ING_MINUTE = 1;
  info.QUIZZES_ING_OPEN = 2;
  info.QUIZZES_ING_MINUTE = 0;  // interval 0 never announces
  Json::Value data;
  data["QUIZZES_START"] = 1;
  data["QUIZZES_BEGIN_TIME"] = Json::Int64(web("2026-03-01 00:00:00"));
  data["QUIZZES_END_TIME"] = Json::Int64(web("2026-04-01 00:00:00"));
  const QDateTime noon = at("2026-03-10 12:00:00");

  // A fresh schedule for each PASS_START value, so no guard carries over: 0 to 3 stay silent and
  // only 4 announces.
  for (int pass : {0, 1, 2, 3}) {
    data["PASS_START"] = pass;
    TActiveSpeechSchedule schedule;
    EXPECT_TRUE(schedule.Pass(noon, false, info, reply(data)).empty()) << pass;
  }
  data["PASS_START"] = 4;
  {
    TActiveSpeechSchedule schedule;
    const auto out = schedule.Pass(noon, false, info, reply(data));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].activity, TSpeechActivity::Pass);
  }
  {
    TActiveSpeechSchedule schedule;  // busy: silent
    EXPECT_TRUE(schedule.Pass(noon, true, info, reply(data)).empty());
  }
  {
    TActiveSpeechSchedule schedule;  // outside the daily hours
    TVoice_ActiveSpeechInfo hours = info;
    // With hours 08:00-00:00, 03:00 is silent while 08:00 and 23:59 announce, so an end of 00:00
    // reaches up to midnight.
    hours.IN_TIME = "08:00-00:00";
    EXPECT_TRUE(schedule.Pass(at("2026-03-10 03:00:00"), false, hours, reply(data)).empty());
    EXPECT_EQ(schedule.Pass(at("2026-03-10 08:00:00"), false, hours, reply(data)).size(), 1u);
    EXPECT_EQ(schedule.Pass(at("2026-03-10 23:59:00"), false, hours, reply(data)).size(), 1u);
  }
  {
    TActiveSpeechSchedule schedule;  // passes closer than ~4.15 s are skipped whole
    // Noon announces and noon+61 s is a new minute and announces. Noon+64 s is only 3 s after the
    // previous pass and is skipped.
    EXPECT_EQ(schedule.Pass(noon, false, info, reply(data)).size(), 1u);
    EXPECT_TRUE(schedule.Pass(noon.addSecs(61), false, info, reply(data)).size() == 1u);
    EXPECT_TRUE(schedule.Pass(noon.addSecs(64), false, info, reply(data)).empty());
  }
  {
    TActiveSpeechSchedule schedule;  // unsuccessful, broken or missing replies
    // Status 0, data that is an array, text that is not JSON, and an empty reply all give nothing.
    // Passes are spaced 10 s apart, so the short-gap skip is not what silences them.
    EXPECT_TRUE(schedule.Pass(noon, false, info, reply(data, 0)).empty());
    EXPECT_TRUE(schedule.Pass(noon.addSecs(10), false, info, "{\"status\":1,\"data\":[1]}").empty());
    EXPECT_TRUE(schedule.Pass(noon.addSecs(20), false, info, "not json").empty());
    EXPECT_TRUE(schedule.Pass(noon.addSecs(30), false, info, "").empty());
  }
}

}  // namespace
}  // namespace quorvan::core
