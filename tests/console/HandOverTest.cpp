// The shift hand-over's figures and keys, and the sales query's text and rows, without widgets.

#include "console/TGoodsTable.h"
#include "console/cashier/THandOver.h"
#include "console/cashier/TSalesQuery.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

using namespace quorvan::console;

namespace {

// Builds a goods row whose goods_rebate serves as the unit price in the hand-over's amounts and
// whose goods_number is the stock that the counted figure is set against.
TGoodsRow goods(int id, int order, const std::string& name, double price, int stock) {
  TGoodsRow row;
  row.goods_id = id;
  row.goods_order = order;
  row.goods_name = name;
  row.goods_rebate = price;
  row.goods_number = stock;
  return row;
}

class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Prices 3, 4.5 and 2 with stocks 10, 5 and 0 give a CountSum of 15 before anything is
    // counted; the zero stock of the last row lets later tests count above it.
    table.Rows() = {goods(11, 1, "可乐", 3, 10), goods(12, 2, "面包", 4.5, 5), goods(13, 3, "茶", 2, 0)};
    // relief_id 2 is the middle of three shifts, so the shift after it sits at index 2 of the
    // list.
    shift.relief_id = 2;
    shift.relief_list = "1,\"早班\";2,\"中班\";3,\"晚班\"";
    shift.market_id = 7;
    shift.bill_code = "B01";
    shift.bill_begindate = "2026-12-14 08:00:00";
  }
  void load(const std::string& sold, double upMoney = 0) {
    // The summary reads as "id,count,sum" entries joined by ";", then "|" and "id,count" call
    // entries; kLoadMs is the load time.
    ASSERT_TRUE(model.Load(table, upMoney, sold, shift, kLoadMs));
  }
  static constexpr std::int64_t kLoadMs = 1000;
  static constexpr std::int64_t kLater = 10000;
  TGoodsTable table;
  TWorkGroupInfo shift;
  THandOver model;
};

TEST_F(HandOverTest, AShiftWithoutSalesCountsEveryGoodsAsInStock) {
  load("|");
  ASSERT_EQ(model.Rows().size(), 3u);
  for (const THandOverRow& row : model.Rows()) {
    EXPECT_EQ(row.sold, 0);
    EXPECT_EQ(row.actual, std::to_string(row.stock));
    EXPECT_EQ(row.amount, 0);
  }
  EXPECT_EQ(THandOver::Text(model.Income()), "0.00");
  EXPECT_EQ(model.CountSum(), 15);
  EXPECT_EQ(model.CallInfo(), "");
}

TEST_F(HandOverTest, TheCoresSummaryFillsRowsIncomeAndCalls) {
  // A goods the table no longer holds still counts in the income; a broken entry is left out.
  load("11,2,6;12,1,4.5;99,1,10;x,y|1,3;2,1", 5);
  EXPECT_EQ(model.Rows()[0].sold, 2);
  EXPECT_EQ(model.Rows()[0].actual, "8");
  EXPECT_EQ(model.Rows()[1].actual, "4");
  EXPECT_DOUBLE_EQ(model.Rows()[1].amount, 4.5);
  EXPECT_EQ(THandOver::Text(model.Income()), "20.50");
  EXPECT_EQ(THandOver::Text(model.Surplus()), "25.50");
  // With nothing handed in, the reality money defaults to the whole surplus, so the error is zero.
  EXPECT_EQ(model.MoneyText(THandOver::kReality), "25.50");
  EXPECT_EQ(model.MoneyText(THandOver::kHandIn), "0");
  EXPECT_EQ(THandOver::Text(model.Error()), "0.00");
  EXPECT_EQ(model.CallInfo(), "1:3;2:1");
  ASSERT_EQ(model.NextShifts().size(), 3u);
  EXPECT_EQ(model.NextShifts()[2].name, "晚班");
  // Index 2 is the shift with id 3, the one following the current id 2.
  EXPECT_EQ(model.PreselectedShift(), 2);
}

TEST_F(HandOverTest, TheNextShiftFollowsTheCurrentOne) {
  struct Case {
    int current;
    std::string list;
    int expected;
  };
  // The last shift wraps to index 0, id 1 is followed by index 1, an id not in the list falls back
  // to 0 and an empty list gives -1; names load quoted or bare.
  for (const Case& c : {Case{3, "1,\"早班\";2,\"中班\";3,\"晚班\"", 0}, Case{1, "1,早班;2,中班", 1},
                        Case{9, "1,早班;2,中班", 0}, Case{1, "", -1}}) {
    shift.relief_id = c.current;
    shift.relief_list = c.list;
    // Every case reloads the same model, so Load has to replace the shifts of the case before.
    load("|");
    EXPECT_EQ(model.PreselectedShift(), c.expected) << c.list;
  }
}

TEST_F(HandOverTest, MoneyTextsAreNormalisedOrRestored) {
  load("|");
  struct Case {
    std::string typed;
    std::string shown;
  };
  // Each case follows the one before: text that is no number brings back the last valid one.
  const Case cases[] = {{"12.345", "12.35"}, {"abc", "12.35"},  {"", "0"},       {"007", "7"},
                        {"12.", "12."},      {"1.5", "1.5"},    {"999.995", "1000.00"}, {"1e5", "1000.00"},
                        {"-5", "-5"},        {"0.004", "0.00"}, {"-0.004", "0.00"}, {"1.2.3", "0.00"},
                        {".5", "0.5"},       {"12a", "0.5"}};
  for (const Case& c : cases) EXPECT_EQ(model.EditMoney(THandOver::kOther, c.typed), c.shown) << c.typed;
}

TEST_F(HandOverTest, HandedInAndRealityMoveTheRemainderAndTheError) {
  // One goods sold 50 times for 150 with no money brought up makes the surplus 150.
  load("11,50,150|");
  EXPECT_EQ(THandOver::Text(model.Surplus()), "150.00");
  // Handing in 100 leaves a remainder of 150 - 100 = 50, which the untouched reality money
  // follows.
  model.EditMoney(THandOver::kHandIn, "100");
  EXPECT_EQ(THandOver::Text(model.DownRemain()), "50.00");
  EXPECT_EQ(model.MoneyText(THandOver::kReality), "50.00");
  EXPECT_EQ(THandOver::Text(model.Error()), "0.00");
  // The error is reality minus remainder: 45 - 50 = -5.
  model.EditMoney(THandOver::kReality, "45");
  EXPECT_EQ(THandOver::Text(model.Error()), "-5.00");
  // Once reality has been typed it stops following the remainder, so 90 handed in gives remainder
  // 60 and error 45 - 60 = -15.
  model.EditMoney(THandOver::kHandIn, "90");
  EXPECT_EQ(THandOver::Text(model.DownRemain()), "60.00");
  EXPECT_EQ(model.MoneyText(THandOver::kReality), "45");
  EXPECT_EQ(THandOver::Text(model.Error()), "-15.00");
  // Letters in the handed-in money change nothing.
  model.EditMoney(THandOver::kHandIn, "9x");
  EXPECT_EQ(model.MoneyText(THandOver::kHandIn), "90");
  EXPECT_EQ(THandOver::Text(model.DownRemain()), "60.00");
}

TEST_F(HandOverTest, DigitsWithinHalfASecondJoin) {
  load("|");
  // padThree is a key code that the model reads as the digit 3, next to plain character codes.
  const int one = '1', two = '2', padThree = 96 + 3;
  ASSERT_TRUE(model.CountKey(0, one, kLater));
  // A gap of exactly kJoinDigitsMs still joins, so the bound is inclusive.
  ASSERT_TRUE(model.CountKey(0, two, kLater + THandOver::kJoinDigitsMs));
  EXPECT_EQ(model.Rows()[0].actual, "12");
  // Above the stock: sold and amount go negative.
  EXPECT_EQ(model.Rows()[0].sold, -2);
  // The amount is sold times price: -2 × 3 = -6.
  EXPECT_DOUBLE_EQ(model.Rows()[0].amount, -6);
  EXPECT_EQ(THandOver::Text(model.Income()), "-6.00");
  // This key comes 2 × kJoinDigitsMs after the last one, so it starts a new count: 10 - 3 = 7
  // sold, 7 × 3 = 21 income.
  ASSERT_TRUE(model.CountKey(0, padThree, kLater + THandOver::kJoinDigitsMs * 3));
  EXPECT_EQ(model.Rows()[0].actual, "3");
  EXPECT_EQ(model.Rows()[0].sold, 7);
  EXPECT_EQ(THandOver::Text(model.Income()), "21.00");
  EXPECT_EQ(model.CountSum(), 3 + 5 + 0);
  // Leading zeros vanish; the count keeps eight digits.
  std::int64_t t = kLater * 2;
  model.CountKey(1, '0', t);
  // A '0' first, then ten 9s 100 ms apart: the leading zero is dropped and digits past the eighth
  // are ignored.
  for (int i = 0; i < 10; ++i) model.CountKey(1, '9', t += 100);
  EXPECT_EQ(model.Rows()[1].actual, "99999999");
  model.CountKey(1, 8, t += 100);  // Backspace
  EXPECT_EQ(model.Rows()[1].actual, "0");
  // Backspace also clears the join time, so the next digit starts a fresh count.
  EXPECT_EQ(model.Rows()[1].lastDigitMs, 0);
  // A key that is no digit and a row index past the three rows are both refused.
  EXPECT_FALSE(model.CountKey(1, 'A', t));
  EXPECT_FALSE(model.CountKey(5, '1', t));
}

TEST_F(HandOverTest, ThePostIsCheckedAndCarriesTheShiftsFigures) {
  std::string message;
  load("|");
  // Clearing the table after Load leaves the model's loaded rows in place; the -1 next shift alone
  // is reported.
  table.Rows().clear();
  EXPECT_EQ(model.CheckPost(-1, message), THandOver::Check::NoNextShift);
  EXPECT_EQ(message, "请选择下一班次！");
  // A summary that sold more than the stock leaves a negative count, which stops the post.
  table.Rows() = {goods(11, 4, "可乐", 3, 1)};
  load("11,3,9|");
  // The message names the goods by its goods_order, 4, not by its id 11.
  EXPECT_EQ(model.CheckPost(0, message), THandOver::Check::NegativeCount);
  EXPECT_EQ(message, "商品[4]实际数量为负数，不可以交班，请检查！");
  table.Rows().clear();
  load("|");
  EXPECT_EQ(model.CheckPost(0, message), THandOver::Check::EmptyList);
  EXPECT_EQ(message, "没有商品不可以交班，请与产品供应商联系！");

  // SetUp restores the three goods and the shift replaced by the checks above.
  SetUp();
  load("11,2,6|2,4", 4);
  // Counting 1 tea against a stock of 0 sells -1 for -2, so income is 6 - 2 = 4 and with 4 brought
  // up the balance is 8.
  model.CountKey(2, '1', kLater);
  model.EditMoney(THandOver::kHandIn, "5");
  model.EditMoney(THandOver::kCard, "2.5");
  model.EditMoney(THandOver::kNetPlay, "30");
  model.EditMoney(THandOver::kOther, "1");
  EXPECT_EQ(model.CheckPost(2, message), THandOver::Check::Ok);
  const THandOverValues v = model.Values(2, "  找零 \"差\" 一元 ");
  // Each id is paired with its counted figure: 10 - 2 = 8, the untouched 5 and the typed 1.
  EXPECT_EQ(v.goodsList, "11:8;12:5;13:1");
  // The index 2 passed to Values maps to the shift id 3.
  EXPECT_EQ(v.nextRelief, 3);
  EXPECT_EQ(v.memo, "找零 \"差\" 一元");
  EXPECT_DOUBLE_EQ(v.money, 4);  // the tea counted one above its stock of nothing
  EXPECT_DOUBLE_EQ(v.balanceMoney, 8);
  EXPECT_DOUBLE_EQ(v.turnMoney, 5);
  // The remainder is 8 - 5 = 3, and reality follows it, leaving the error at 0.
  EXPECT_DOUBLE_EQ(v.remainingMoney, 3);
  EXPECT_DOUBLE_EQ(v.realityMoney, 3);
  EXPECT_DOUBLE_EQ(v.errorMoney, 0);
  EXPECT_DOUBLE_EQ(v.cardMoney, 2.5);
  EXPECT_DOUBLE_EQ(v.swMoney, 30);
  EXPECT_DOUBLE_EQ(v.otherMoney, 1);
  // counterId is taken from the shift's market_id.
  EXPECT_EQ(v.counterId, 7);
  EXPECT_EQ(v.billCode, "B01");
  EXPECT_EQ(v.billBeginDate, "2026-12-14 08:00:00");
  EXPECT_EQ(v.callInfo, "2:4");
}

TEST(SalesQueryTest, TheQueryTextCarriesTheFiltersAndTheWallClockSpan) {
  TSalesFilter f;
  f.counterId = 7;
  f.user = " 小王 ";
  f.goodsName = "可'乐\"";
  // The type 全部 is sent as an empty GoodsType, while 饮料 below goes as given; the user is trimmed
  // and the goods name keeps its quotes, the double one escaped.
  f.goodsType = "全部";
  f.begin = QDateTime(QDate(2026, 12, 14), QTime(0, 0, 0));
  f.end = QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59));
  // EndTime lies 86399 seconds after BeginTime: the end's last clock second of the day is counted
  // in.
  EXPECT_EQ(TSalesQuery::QueryJson(f),
            "{\"CounterId\":7,\"User\":\"小王\",\"GoodsName\":\"可'乐\\\"\",\"GoodsCode\":\"\",\"GoodsPY\":\"\","
            "\"GoodsType\":\"\",\"BeginTime\":1797177600,\"EndTime\":1797263999}");
  f.goodsType = "饮料";
  // An end before the begin goes as it is.
  f.end = QDateTime(QDate(2026, 12, 13), QTime(0, 0, 0));
  Json::Value q;
  ASSERT_TRUE(quorvan::platform::JsonRead(TSalesQuery::QueryJson(f), q));
  EXPECT_EQ(q["GoodsType"].asString(), "饮料");
  EXPECT_EQ(q["EndTime"].asInt64(), 1797177600 - 86400);
}

TEST(SalesQueryTest, TheReplyGivesRowsAndTotalsAndStopsAtABrokenElement) {
  std::vector<TSalesRow> rows;
  long long count = 0;
  double sum = 0;
  // The string "broken" in the data array ends reading, so the element after it, A3, is never
  // taken.
  ASSERT_TRUE(TSalesQuery::ReadReply(
      R"({"status":1,"data":[{"ID":"A1","UserName":"小王","SellTime":1797177600,"GoodsName":"可乐","Count":2,"Price":3,"Sum":6},)"
      R"({"ID":"A2","UserName":"小王","SellTime":1797181200,"GoodsName":"面包","Count":-1,"Price":4.5,"Sum":-4.5},)"
      R"("broken",{"ID":"A3","Count":1,"Sum":1,"SellTime":0}]})",
      rows, count, sum));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].sellTime, "2026-12-14 00:00:00");
  EXPECT_EQ(rows[1].sellTime, "2026-12-14 01:00:00");
  EXPECT_EQ(rows[1].count, "-1");
  EXPECT_EQ(rows[1].price, "4.50");
  // The totals add the rows read: 2 + -1 = 1 and 6 - 4.5 = 1.5.
  EXPECT_EQ(count, 1);
  EXPECT_DOUBLE_EQ(sum, 1.5);
  // Status 2 counts as success with no rows, and the two rows from before are cleared.
  ASSERT_TRUE(TSalesQuery::ReadReply(R"({"status":2})", rows, count, sum));
  EXPECT_TRUE(rows.empty());
  EXPECT_FALSE(TSalesQuery::ReadReply("not json", rows, count, sum));
}

}  // namespace
