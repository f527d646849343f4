#include "coreservice/web/TGetNowTimeThread.h"

#include "coreservice/config/TConfigCSList.h"
#include "platform/Clock.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quorvan::core {
namespace {

const QDateTime kStart(QDate(2026, 12, 13), QTime(9, 0, 0));

struct KeptClock {
  platform::ManualClock clock{kStart};
  TConfigCSList config{clock};
  std::atomic<int> warnings{0};
  TGetNowTimeThread keeper{config, clock, [this] { ++warnings; }};

  // Ticks n times, the machine's clock moving one second before each tick.
  void tick(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advanceMs(1000);
      keeper.Tick();
    }
  }
};

TEST(TGetNowTimeThreadTest, FollowsTheMachineWithinFiveMinutes) {
  KeptClock k;
  k.tick(3);
  EXPECT_EQ(k.config.GetNowTime(), kStart.addSecs(3));
  // A step of four minutes is followed at once, without a warning.
  k.clock.advanceMs(4 * 60 * 1000);
  k.tick(1);
  EXPECT_EQ(k.config.GetNowTime(), k.clock.localNow());
  EXPECT_EQ(k.warnings, 0);
}

TEST(TGetNowTimeThreadTest, JumpUnderAnHourRunsOnAndWarnsEveryMinuteOfKeptClock) {
  KeptClock k;
  k.config.GetNowTime();  // the kept clock starts at the local time
  k.clock.advanceMs(10 * 60 * 1000);
  k.tick(1);
  EXPECT_EQ(k.config.GetNowTime(), kStart.addSecs(1));
  EXPECT_EQ(k.warnings, 1);
  k.tick(59);
  EXPECT_EQ(k.warnings, 1);
  k.tick(1);
  EXPECT_EQ(k.warnings, 2);
  EXPECT_EQ(k.config.GetNowTime(), kStart.addSecs(61));

  // The machine's clock set back near the kept clock: followed again.
  k.clock.setLocalNow(kStart.addSecs(70));
  k.keeper.Tick();
  EXPECT_EQ(k.config.GetNowTime(), kStart.addSecs(70));
}

TEST(TGetNowTimeThreadTest, JumpOfAnHourOrMoreRunsOnSilently) {
  KeptClock k;
  k.config.GetNowTime();
  k.clock.advanceMs(2 * 60 * 60 * 1000);
  k.tick(5);
  EXPECT_EQ(k.config.GetNowTime(), kStart.addSecs(5));
  EXPECT_EQ(k.warnings, 0);
}

TEST(TGetNowTimeThreadTest, ThreadTicksUntilStopped) {
  KeptClock k;
  k.config.GetNowTime();
  k.clock.advanceMs(10 * 60 * 1000);
  k.keeper.Start(5);
  ASSERT_TRUE(test::waitFor([&] { return k.config.GetNowTime() >= kStart.addSecs(3); }));
  k.keeper.Stop();
  const QDateTime stopped = k.config.GetNowTime();
  test::serveEventsFor(30);
  EXPECT_EQ(k.config.GetNowTime(), stopped);
  EXPECT_EQ(k.warnings, 1);
}

}  // namespace
}  // namespace quorvan::core
