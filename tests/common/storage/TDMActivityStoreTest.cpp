/*
 * Exercises TDMActivityStore on a fresh cashier database from StoreTestDb, covering flash-sale
 * task ids, luck points with their scan time, quest time per user and ordered-goods counts. Each
 * test calls the store and then reads the tables directly. It checks the stored encodings (GBK for
 * texts, text type for the scan time), the JSON the store builds, and that a failing statement
 * inside an operation's transaction changes nothing.
 */
#include "common/storage/TDMActivityStore.h"

#include "platform/TextCodec.h"
#include "StoreTestDb.h"

#include <gtest/gtest.h>

using quorvan::storage::TDMActivityStore;
using quorvan::storage::TQuestRecord;

namespace {

class ActivityStoreTest : public ::testing::Test {
 protected:
  // Returns count(*) as text taken from the first row, so the checks compare against strings such
  // as "0".
  std::string count(const std::string& table) {
    return db.rows(db.cashier, "select count(*) from " + table)[0][0];
  }

  quorvan::test::StoreTestDb db;
  // Declared after db, so the store is built on a cashier connection that already has the latest
  // schema.
  TDMActivityStore store{db.cashier};
};

TEST_F(ActivityStoreTest, FlashSalesPendingByTask) {
  std::vector<std::string> list{"kept"};
  // An empty table still returns true and appends nothing, so the prefilled "kept" stays the only
  // entry.
  EXPECT_TRUE(store.GetSeckillList(list));
  EXPECT_EQ(list.size(), 1u);
  ASSERT_TRUE(store.AddSeckill(31, 0, 0, 0, ""));
  ASSERT_TRUE(store.AddSeckill(32, 1700000000, 3, 1, "{'a':'秒杀'}"));
  // Deleting task 31 leaves only task 32, which the list returns as its id in text.
  ASSERT_TRUE(store.DeleteSeckill(31));
  list.clear();
  ASSERT_TRUE(store.GetSeckillList(list));
  EXPECT_EQ(list, (std::vector<std::string>{"32"}));
  // The JSON text is stored converted to GBK, not as the UTF-8 that was passed in.
  EXPECT_EQ(db.rows(db.cashier, "select Josn_Info from Tb_Seckill")[0][0], quorvan::platform::Utf8ToGbk("{'a':'秒杀'}"));
}

TEST_F(ActivityStoreTest, LuckPointsAndTheScanTime) {
  std::int64_t scanTime = -1;
  ASSERT_TRUE(store.GetGoodLuckAmountTime(scanTime));
  // With no scan time stored yet, the read yields 0.
  EXPECT_EQ(scanTime, 0);

  // A top-up without points stores no row but moves the scan time.
  ASSERT_TRUE(store.AddGoodLuckGetAmount("M1", "C1", 0, 5, 1700000000000));
  EXPECT_EQ(count("Tb_GoodLuck_GetAmount"), "0");
  ASSERT_TRUE(store.GetGoodLuckAmountTime(scanTime));
  EXPECT_EQ(scanTime, 1700000000000);
  // The scan time is kept as a text value in Tb_GoodLuck_Amount.
  EXPECT_EQ(db.rows(db.cashier, "select typeof(UpdateTime) from Tb_GoodLuck_Amount")[0][0], "text");

  ASSERT_TRUE(store.AddGoodLuckGetAmount("M1", "C1", 3, 10, 1700000001000));
  ASSERT_TRUE(store.AddGoodLuckGetAmount("M1", "C-other", 5, 12.5, 1700000003000));
  ASSERT_TRUE(store.AddGoodLuckGetAmount("M2", "C2", 7, 0.1 + 0.2, 1700000002000));
  // Recharges handled out of order never move the scan time back.
  ASSERT_TRUE(store.GetGoodLuckAmountTime(scanTime));
  // The scan time is the largest of 1700000001000, 1700000003000 and 1700000002000, not the last
  // one handled, and Tb_GoodLuck_Amount stays a single row.
  EXPECT_EQ(scanTime, 1700000003000);
  EXPECT_EQ(count("Tb_GoodLuck_Amount"), "1");
  // 0.1 + 0.2 is not exactly 0.3 as a double, yet the stored money reads back as "0.3".
  EXPECT_EQ(db.rows(db.cashier, "select GoodLuckMoney from Tb_GoodLuck_GetAmount where UniqueId='M2'")[0][0], "0.3");

  std::int32_t total = -1;
  std::string json;
  std::int64_t latest = 0;
  // From 1700000000500 on, M1 has the rows at ...1000 with 3 points and ...3000 with 5, so total
  // is 3 + 5 = 8. The JSON carries the certificate id passed in, with its quote escaped, not the
  // stored C1 or C-other.
  ASSERT_TRUE(store.GetGoodLuckGetAmountJson("M1", "卡\"1", 1700000000500, total, json, &latest));
  EXPECT_EQ(total, 8);
  EXPECT_EQ(latest, 1700000003000);
  EXPECT_EQ(json,
            R"([{"UniqueId":"M1","CertificateID":"卡\"1","GoodLuckNumber":3,"money":10,"GoodLuckTime":1700000001000},)"
            R"({"UniqueId":"M1","CertificateID":"卡\"1","GoodLuckNumber":5,"money":12.5,"GoodLuckTime":1700000003000}])");

  // Past the newest row there is nothing to read: total is 0, json is "[]" and latest still reads
  // 1700000003000.
  ASSERT_TRUE(store.GetGoodLuckGetAmountJson("M1", "C1", 1700000003001, total, json, &latest));
  EXPECT_EQ(total, 0);
  EXPECT_EQ(json, "[]");
  EXPECT_EQ(latest, 1700000003000);

  // A row that arrived after the answer was read is not deleted with the posted ones.
  ASSERT_TRUE(store.AddGoodLuckGetAmount("M1", "C1", 2, 1, 1700000004000));
  // The window 1700000000500 to 1700000003000 removes M1's two rows that were read; the row at
  // 1700000004000 stays.
  ASSERT_TRUE(store.DeleteGoodLuckGetAmount("M1", 1700000000500, 1700000003000));
  EXPECT_EQ(db.rows(db.cashier, "select GoodLuckTime from Tb_GoodLuck_GetAmount where UniqueId='M1'"),
            (std::vector<quorvan::storage::SqlRow>{{"1700000004000"}}));
  // Without a window, every remaining M1 row is deleted.
  ASSERT_TRUE(store.DeleteGoodLuckGetAmount("M1"));
  EXPECT_EQ(count("Tb_GoodLuck_GetAmount"), "1");  // M2's row

  // A failure inside the transaction changes nothing.
  db.failInserts(db.cashier, "Tb_GoodLuck_Amount");
  // The trigger aborts the write to Tb_GoodLuck_Amount. Afterwards the points table still has one
  // row, the scan time stays 1700000004000 and no transaction is left open.
  EXPECT_FALSE(store.AddGoodLuckGetAmount("M3", "C3", 4, 1, 1700000009000));
  EXPECT_FALSE(db.cashier.InTransaction());
  EXPECT_EQ(count("Tb_GoodLuck_GetAmount"), "1");
  ASSERT_TRUE(store.GetGoodLuckAmountTime(scanTime));
  EXPECT_EQ(scanTime, 1700000004000);
}

TEST_F(ActivityStoreTest, QuestTimeAddsUpAndIsListedUntilPosted) {
  ASSERT_TRUE(store.AddQuestTime("会员1", "Q1", "10.0.0.1", 60, 1000));
  ASSERT_TRUE(store.AddQuestTime("会员1", "Q1", "10.0.0.2", 90, 2000));
  ASSERT_TRUE(store.AddQuestTime("U2", "Q1", "10.0.0.3", 30, 3000));
  std::vector<TQuestRecord> list(3);
  ASSERT_TRUE(store.GetQuestList(list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].userId, "会员1");
  EXPECT_EQ(list[0].questId, "Q1");
  EXPECT_EQ(list[0].ip, "10.0.0.2");
  // 60 + 90 seconds for the same user and quest add up to 150, while ip and time come from the
  // later call. The three default entries in list were replaced, not appended to.
  EXPECT_EQ(list[0].questTime, 150);
  EXPECT_EQ(list[0].time, 2000);

  // Subtracting the whole 150 leaves nothing, and that empty row is removed.
  ASSERT_TRUE(store.SubQuestTime("会员1", "Q1", 150));
  ASSERT_TRUE(store.DeleteQuest("U2", "Q1"));
  ASSERT_TRUE(store.GetQuestList(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(count("Tb_Quest"), "0");  // the row with nothing left was deleted

  // While shutting down, AddQuestTime still returns true, but the quest is not listed afterwards.
  store.SetShuttingDown(true);
  ASSERT_TRUE(store.AddQuestTime("U3", "Q2", "", 10, 1));
  ASSERT_TRUE(store.GetQuestList(list));
  EXPECT_TRUE(list.empty());
}

TEST_F(ActivityStoreTest, GoodsOrdersSummedByGoods) {
  std::string json = "unchanged";
  // With no rows, GetGoodsDngJson returns false and leaves json as it was.
  EXPECT_FALSE(store.GetGoodsDngJson(json));
  EXPECT_EQ(json, "unchanged");
  for (auto [goods, n] : {std::pair{7, 1}, {7, 2}, {9, 5}, {7, 1}}) ASSERT_TRUE(store.AddGoodsDng(goods, n));
  ASSERT_TRUE(store.GetGoodsDngJson(json));
  // Goods 7 sums 1 + 2 + 1 = 4 and goods 9 has 5, listed in goods id order.
  EXPECT_EQ(json, R"([{"goods_id":7,"dng_count":4},{"goods_id":9,"dng_count":5}])");
  ASSERT_TRUE(store.ClearGoodsDng());
  EXPECT_FALSE(store.GetGoodsDngJson(json));
}

// One row per goods, so that the rows are bounded by the goods: a stored goods adds its count
// (to one row where a table from before holds several); with a bound, a goods not yet stored in
// a full table is refused and nothing changes.
TEST_F(ActivityStoreTest, OrderedGoodsAreOneRowPerGoodsWithinTheBound) {
  // Two rows for goods 5 stand for a table written before the one-row-per-goods rule.
  ASSERT_TRUE(db.cashier.Exec("insert into Tb_GoodsDng (GoodsId,Count) values(5,1),(5,1)"));
  const struct {
    int goods, count;
    bool refused;
    const char* rows;  // goods:count in row order
  } steps[] = {
      {7, 1, false, "5:1 5:1 7:1"},
      {5, 3, false, "5:4 5:1 7:1"},
      {9, 2, true, "5:4 5:1 7:1"},
      {7, 2, false, "5:4 5:1 7:3"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.goods);
    // Starting refused at the opposite of the expected value proves AddGoodsDng wrote it.
    bool refused = !step.refused;
    // The bound is 3. Goods 5 adds only to its first row (1 + 3 = 4). Goods 9 is refused once
    // three rows exist, yet the call still returns true.
    ASSERT_TRUE(store.AddGoodsDng(step.goods, step.count, nullptr, 3, &refused));
    EXPECT_EQ(refused, step.refused);
    std::string rows;
    for (const auto& row : db.rows(db.cashier, "select GoodsId,Count from Tb_GoodsDng order by rowid"))
      rows += (rows.empty() ? "" : " ") + row[0] + ":" + row[1];
    EXPECT_EQ(rows, step.rows);
  }
}

}  // namespace
