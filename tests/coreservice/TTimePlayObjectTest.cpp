// Timed announcements under a set clock: the check and rebuild cycles run directly, and once
// through the object's own threads.

#include "coreservice/config/TConfigCSList.h"
#include "coreservice/voice/TTimePlayObject.h"
#include "platform/Clock.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <mutex>
#include <string>
#include <vector>

namespace quorvan::core {
namespace {

// Each test starts at 9:00 on 2024-05-01.
class TTimePlayObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { at(9, 0, 0); }

  // dayOffset moves to a later day, which is how the tests check that an entry plays again.
  void at(int h, int m, int s, int dayOffset = 0) {
    clock.setLocalNow(QDateTime(QDate(2024, 5, 1).addDays(dayOffset), QTime(h, m, s)));
  }
  // One check cycle; the url when an entry is due, else empty.
  std::string check() {
    std::string url;
    std::string bg;
    return timePlay.CheckOnce(url, bg) ? url : std::string();
  }

  platform::ManualClock clock;
  TConfigCSList config{clock};
  TTimePlayObject timePlay{config, clock, nullptr};
};

TEST_F(TTimePlayObjectTest, PlaysOnceWithinFiveSecondsAndAgainTheNextDay) {
  ASSERT_TRUE(timePlay.Rebuild(R"([{"play_date":"10:00:00","voice_id":"v1","url":"a.mp3","bg_music_id":"bg"}])"));
  at(9, 59, 59);
  EXPECT_EQ(check(), "");
  // An entry plays at any second from its time up to five seconds after it, and only once per day.
  for (int late = 0; late <= 5; ++late) {
    // Every second of the window plays it, once.
    TTimePlayObject fresh{config, clock, nullptr};
    at(9, 0, 0);
    ASSERT_TRUE(fresh.Rebuild(R"([{"play_date":"10:00","url":"b.mp3"}])"));
    at(10, 0, late);
    std::string url, bg;
    EXPECT_TRUE(fresh.CheckOnce(url, bg)) << late;
    EXPECT_FALSE(fresh.CheckOnce(url, bg)) << late;
  }
  at(10, 0, 3);
  std::string url, bg;
  ASSERT_TRUE(timePlay.CheckOnce(url, bg));
  // When voice_id is given, the url is voice_id, a backslash, then url; without it, as at the
  // day-offset check below, url stands alone.
  EXPECT_EQ(url, "v1\\a.mp3");
  EXPECT_EQ(bg, "bg");
  at(10, 0, 4);
  EXPECT_EQ(check(), "");
  at(23, 0, 0);
  EXPECT_EQ(check(), "");
  // A new day makes it pending again.
  at(10, 0, 0, 1);
  EXPECT_EQ(check(), "v1\\a.mp3");
}

TEST_F(TTimePlayObjectTest, FirstSeenSixSecondsLateIsConsumedSilently) {
  ASSERT_TRUE(timePlay.Rebuild(R"([{"play_date":"10:00:00","url":"a.mp3"}])"));
  // Six seconds late is outside the window: the entry is marked as played today, with no sound,
  // and plays again the next day.
  at(10, 0, 6);
  EXPECT_EQ(check(), "");
  at(10, 0, 7);
  EXPECT_EQ(check(), "");
  ASSERT_EQ(timePlay.Rows().size(), 1u);
  EXPECT_EQ(timePlay.Rows().front().playDate, TTimePlayObject::DayNumber(clock));
  // The next day it plays at its time.
  at(10, 0, 1, 1);
  EXPECT_EQ(check(), "a.mp3");
}

TEST_F(TTimePlayObjectTest, RebuildCountsPastEntriesAsDone) {
  const char* list = R"([{"play_date":"10:00:00","url":"a.mp3"}])";
  at(9, 59, 59);
  ASSERT_TRUE(timePlay.Rebuild(list));
  at(10, 0, 0);
  EXPECT_EQ(check(), "a.mp3");

  TTimePlayObject later{config, clock, nullptr};
  // A rebuild one second after an entry's time counts it as already played, even though it is
  // still inside the window.
  at(10, 0, 1);
  ASSERT_TRUE(later.Rebuild(list));
  std::string url, bg;
  EXPECT_FALSE(later.CheckOnce(url, bg));
}

TEST_F(TTimePlayObjectTest, EntriesAtOneTimePlayOnConsecutiveChecksInTimeOrder) {
  // Entries are ordered by time; two due at the same second play on consecutive checks, one per
  // check.
  ASSERT_TRUE(timePlay.Rebuild(R"([{"play_date":"10:00:05","url":"c.mp3"},)"
                               R"({"play_date":"10:00:00","url":"a.mp3"},{"play_date":"10:00:00","url":"b.mp3"}])"));
  at(10, 0, 0);
  EXPECT_EQ(check(), "a.mp3");
  at(10, 0, 1);
  EXPECT_EQ(check(), "b.mp3");
  at(10, 0, 2);
  EXPECT_EQ(check(), "");  // c's time has not come
  at(10, 0, 5);
  EXPECT_EQ(check(), "c.mp3");
}

TEST_F(TTimePlayObjectTest, UnreadableElementsAreSkippedAndBadListsKeepTheSchedule) {
  ASSERT_TRUE(timePlay.Rebuild(R"([{"play_date":"00:00","url":"midnight"},{"play_date":"","url":"empty"},)"
                               R"({"play_date":"late","url":"text"},{"url":"none"},"not an object",)"
                               R"({"play_date":"12:30","url":"kept"}])"));
  // Only "12:30" survives; even "00:00" is skipped. The time is held in seconds after midnight:
  // 12*3600+30*60 = 45000.
  ASSERT_EQ(timePlay.Rows().size(), 1u);
  EXPECT_EQ(timePlay.Rows().front().time, 12 * 3600 + 30 * 60);
  EXPECT_EQ(timePlay.Rows().front().url, "kept");

  // Text that does not parse, or that is not an array, is rejected and the previous rows stay; an
  // empty array is accepted and clears them.
  for (const char* bad : {"", "{}", "[{", "\"text\""}) {
    EXPECT_FALSE(timePlay.Rebuild(bad)) << bad;
    EXPECT_EQ(timePlay.Rows().size(), 1u) << bad;
  }
  EXPECT_TRUE(timePlay.Rebuild("[]"));
  EXPECT_TRUE(timePlay.Rows().empty());
}

TEST_F(TTimePlayObjectTest, ThreadsTakeTheConfigurationsListAndRaiseTheEvent) {
  // A configuration whose timing list holds one entry two seconds from now.
  at(10, 0, 0);
  // The timing list is held as a JSON string inside the configuration, and the object's threads
  // read it from there.
  ASSERT_TRUE(config.ParseConfig(
      R"({"SPEECH":{"BROADCAST":{"CALL_TYPETEXT_LIST":{}},"TIMING":{"TIMING_MUSIC_LIST":)"
      R"("[{\"play_date\":\"10:00:02\",\"voice_id\":\"v\",\"url\":\"t.mp3\"}]"}},"SYSTEM":{"CLIENT_MODAL":1}})"));
  std::mutex lock;
  std::vector<std::string> played;
  timePlay.OnTimePlay = [&](const std::string& url, const std::string&) {
    std::lock_guard guard(lock);
    played.push_back(url);
  };
  timePlay.Start();
  // The clock is moved only after the thread has built its rows, so the entry at 10:00:02 is still
  // pending when it is checked.
  ASSERT_TRUE(test::waitFor([&] { return timePlay.Rows().size() == 1; }));
  at(10, 0, 3);
  ASSERT_TRUE(test::waitFor([&] {
    std::lock_guard guard(lock);
    return !played.empty();
  }));
  timePlay.Stop();
  // The callback runs on the object's thread, so played is read under the same lock after Stop.
  std::lock_guard guard(lock);
  EXPECT_EQ(played, std::vector<std::string>{"v\\t.mp3"});
}

}  // namespace
}  // namespace quorvan::core
