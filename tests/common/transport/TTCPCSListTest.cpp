/*
 * Checks the pool that hands out connection numbers: Open takes a factory, passes it the number it
 * picks and stores the connection it returns. The tests cover the pool growing once its numbers
 * run out, and a number being released or found only together with the handle that holds it.
 */
#include "common/transport/TTCPCSList.h"

#include "common/transport/TTcpConnection.h"

#include <gtest/gtest.h>

namespace quorvan::common {
namespace {

std::shared_ptr<TTcpConnection> openOne(TTCPCSList& lists) {
  // A descriptor of -1 lets connections be built without any real socket.
  return lists.Open([](int number) { return std::make_shared<TTcpConnection>(-1, number, "127.0.0.1", 1); });
}

TEST(TTCPCSList, PoolGrowsByFiftyWhenTheFirstFiveHundredAreTaken) {
  TTCPCSList lists;
  std::vector<std::shared_ptr<TTcpConnection>> open;
  for (int i = 0; i < 500; ++i) open.push_back(openOne(lists));
  EXPECT_EQ(open.back()->number(), 500);
  EXPECT_EQ(lists.TopNumber(), 500);
  // All 500 numbers are taken, so this open grows the top from 500 to 550 and hands out 501.
  const auto next = openOne(lists);
  EXPECT_EQ(next->number(), 501);
  EXPECT_EQ(lists.TopNumber(), 550);
  EXPECT_EQ(lists.ConnectionCount(), 501);
}

TEST(TTCPCSList, ReleaseOnlyByTheHandleThatHoldsTheNumber) {
  TTCPCSList lists;
  const auto a = openOne(lists);
  const auto b = openOne(lists);
  // b's handle does not hold a's number, so the release is refused and a stays findable.
  EXPECT_FALSE(lists.Release(a->number(), b->handle()));
  EXPECT_EQ(lists.Find(a->number(), a->handle()), a);
  EXPECT_EQ(lists.Find(a->number(), b->handle()), nullptr);
  EXPECT_TRUE(lists.Release(a->number(), a->handle()));
  EXPECT_FALSE(lists.Release(a->number(), a->handle()));  // never released twice
  EXPECT_EQ(lists.FindNumber(a->number()), nullptr);
  EXPECT_EQ(lists.ConnectionCount(), 1);
  // A released number goes to the back of the pool.
  EXPECT_EQ(openOne(lists)->number(), 3);
}

}  // namespace
}  // namespace quorvan::common
