/*
 * Checks the manual clock's wall time and tick, and that the system clock's tick is positive and
 * never decreasing while its local time matches Qt's.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace qp = quorvan::platform;

namespace {

TEST(ClockTest, ManualClockMovesWallAndTickTogether) {
  const QDateTime start(QDate(2024, 2, 28), QTime(23, 59, 30));
  qp::ManualClock clock(start, 5000);
  // From 23:59:30 on 28 February 2024, a leap year, 90 s reaches 00:01:00 on 29 February, and the
  // tick goes from 5000 to 5000 + 90000 = 95000.
  clock.advanceMs(90'000);
  EXPECT_EQ(clock.localNow(), QDateTime(QDate(2024, 2, 29), QTime(0, 1, 0)));
  EXPECT_EQ(clock.tickMs(), 95'000u);

  // Setting the wall clock back leaves the monotonic tick alone.
  clock.advanceMs(-60'000);
  EXPECT_EQ(clock.localNow(), QDateTime(QDate(2024, 2, 29), QTime(0, 0, 0)));
  EXPECT_EQ(clock.tickMs(), 95'000u);
  clock.setLocalNow(start);
  EXPECT_EQ(clock.localNow(), start);
}

TEST(ClockTest, SystemClockTickNeverGoesBack) {
  qp::SystemClock clock;
  const std::uint64_t first = clock.tickMs();
  EXPECT_GT(first, 0u);
  EXPECT_GE(clock.tickMs(), first);
  EXPECT_LE(qAbs(clock.localNow().secsTo(QDateTime::currentDateTime())), 1);
}

}  // namespace
