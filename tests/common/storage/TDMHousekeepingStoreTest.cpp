/*
 * Tests TDMHousekeepingStore on the cashier connection of StoreTestDb with its settable clock. It
 * covers daily billing statistics and their upload flag, the single row of console notice times,
 * offline operator login checked against a stored MD5, and the purge of old rows across seven
 * tables. Results are checked both through the store and by reading the tables directly.
 */
#include "common/storage/TDMHousekeepingStore.h"

#include "common/MD5_ID.h"
#include "platform/TextCodec.h"
#include "StoreTestDb.h"

#include <gtest/gtest.h>

using quorvan::storage::TDMHousekeepingStore;

namespace {

class HousekeepingStoreTest : public ::testing::Test {
 protected:
  quorvan::test::StoreTestDb db;
  // Built after db, on its cashier connection and clock; the clock supplies the save time of
  // operator rows.
  TDMHousekeepingStore store{db.cashier, db.clock};
};

TEST_F(HousekeepingStoreTest, StatisticsByDay) {
  std::int32_t day = -1;
  std::string info = "unchanged";
  bool uploaded = true;
  // With no row the result is 0 and every output is left untouched.
  EXPECT_EQ(store.GetLastBillingStatistics(day, info, uploaded), 0);
  EXPECT_EQ(day, -1);
  EXPECT_EQ(info, "unchanged");

  ASSERT_TRUE(store.AddBillingStatistics(1714924800, R"({"day":1})"));
  ASSERT_TRUE(store.AddBillingStatistics(1715011200, R"({"网吧":"收入 '100'"})"));
  // A second row for the same day is refused.
  EXPECT_FALSE(store.AddBillingStatistics(1715011200, "again"));  // one row per day
  // Returns 1 with the later day, 1715011200 (86400 after the first). The info comes back in UTF-8
  // and is not yet uploaded.
  EXPECT_EQ(store.GetLastBillingStatistics(day, info, uploaded), 1);
  EXPECT_EQ(day, 1715011200);
  EXPECT_EQ(info, R"({"网吧":"收入 '100'"})");
  EXPECT_FALSE(uploaded);
  // The stored text is the GBK form of the info.
  EXPECT_EQ(db.rows(db.cashier, "select Statistics_Info from Tb_Billing_Statistics where Statistics_Date=1715011200")[0][0],
            quorvan::platform::Utf8ToGbk(R"({"网吧":"收入 '100'"})"));

  ASSERT_TRUE(store.SetStatisticsSubmitted(1715011200));
  EXPECT_EQ(store.GetLastBillingStatistics(day, info, uploaded), 1);
  EXPECT_TRUE(uploaded);

  ASSERT_TRUE(db.cashier.Exec("drop table Tb_Billing_Statistics"));
  // A failing query is reported as -1, distinct from 0 for no row.
  EXPECT_EQ(store.GetLastBillingStatistics(day, info, uploaded), -1);
}

TEST_F(HousekeepingStoreTest, ConsoleNewsStamps) {
  std::int32_t t1 = -1, t2 = -1, t3 = -1;
  ASSERT_TRUE(store.GetConsoleNoticeTimes(t1, t2, t3));
  // With no row yet, all three times read 0 and the call returns true.
  EXPECT_EQ(std::tie(t1, t2, t3), std::make_tuple(0, 0, 0));

  ASSERT_TRUE(store.SetConsoleNoticeTime3(1700000003));
  // Setting one time creates the single row, with the other two columns left null.
  EXPECT_EQ(db.rows(db.cashier, "select count(*), Time1 is null, Time2 is null from Tb_ConsoleNoticeInfo")[0],
            (quorvan::storage::SqlRow{"1", "1", "1"}));
  ASSERT_TRUE(store.GetConsoleNoticeTimes(t1, t2, t3));
  EXPECT_EQ(std::tie(t1, t2, t3), std::make_tuple(0, 0, 1700000003));

  ASSERT_TRUE(store.SetConsoleNoticeTime1(1700000001));
  ASSERT_TRUE(store.SetConsoleNoticeTime2(-2));  // written as the unsigned 4294967294
  EXPECT_EQ(db.rows(db.cashier, "select Time2 from Tb_ConsoleNoticeInfo")[0][0], "4294967294");
  ASSERT_TRUE(store.GetConsoleNoticeTimes(t1, t2, t3));
  // Time2 reads back as the signed -2, and the table still holds one row.
  EXPECT_EQ(std::tie(t1, t2, t3), std::make_tuple(1700000001, -2, 1700000003));
  EXPECT_EQ(db.rows(db.cashier, "select count(*) from Tb_ConsoleNoticeInfo")[0][0], "1");
}

TEST_F(HousekeepingStoreTest, OperatorsLogInOffline) {
  struct Row {
    std::string name, password;
  };
  // Names and passwords include non-ASCII text, a quote and an SQL tail.
  const std::vector<Row> rows = {{"admin", "secret"}, {"收银员", "密码'1"}, {"o'neil; drop table Tb_UserInfo", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // -1 means the name is unknown, 1 means the password matches and 0 means a wrong password.
    EXPECT_EQ(store.CheckUserInfo(row.name, row.password), -1);
    ASSERT_TRUE(store.SaveUserInfo(row.name, "old"));
    // Saving again replaces the "old" password for the same name.
    ASSERT_TRUE(store.SaveUserInfo(row.name, row.password));
    EXPECT_EQ(store.CheckUserInfo(row.name, row.password), 1);
    EXPECT_EQ(store.CheckUserInfo(row.name, "old"), 0);
    EXPECT_EQ(store.CheckUserInfo(row.name, row.password + "x"), 0);
  }
  // One row per name, holding the name in UTF-8, the password's MD5 and the save time
  // (2024-05-06 07:08:09 local, counted as UTC, minus 28,800).
  const auto stored = db.rows(db.cashier, "select User_Name,User_Pwd,UpdateTime from Tb_UserInfo");
  ASSERT_EQ(stored.size(), rows.size());
  EXPECT_EQ(stored[1], (quorvan::storage::SqlRow{"收银员", quorvan::common::MD5String("密码'1"), "1714950489"}));
}

TEST_F(HousekeepingStoreTest, PurgeDeletesUpToTheLimitInItsSevenTables) {
  const std::int32_t limit = 1700000000;
  // Each insert takes the time as ?1 and a text made from it as ?2.
  const std::vector<std::pair<std::string, std::string>> tables = {
      {"Tb_Client_Call", "insert into Tb_Client_Call (Call_Id,Call_CardNumber,Call_Type,Call_ComputerId,Call_Ip,"
                         "Call_Time,Call_Status) values(?2, 'c', 1, 'PC', 'ip', ?1, 0)"},
      {"Tb_Return_Call", "insert into Tb_Return_Call (Call_Type,Call_CardNumber,ComputerId,CallOrReturn_Time,"
                         "CallOrReturn,CallOrReturn_Text) values(1, 'c', 'PC', ?1, 0, ?2)"},
      {"Tb_Reward", "insert into Tb_Reward (Task_Id,Bill_Date,Toff,Min_Peoplecount,BroadCast_Open,Prize_Count,"
                    "Prize_Money,Draw_Type,Status,Title) values(?1, ?1, 0, 0, 0, 0, 0, 0, 1, ?2)"},
      {"Tb_Reward_Detail", "insert into Tb_Reward_Detail (Task_Id,Bill_Date,Awardsseleted_Name,Winning_Number,"
                           "Goods_Price,Goods_Image,Over_Number,Prizeseleted_Name) values(1, ?1, 1, 1, 0, '', 0, ?2)"},
      {"Tb_Reward_Win", "insert into Tb_Reward_Win (Task_Id,Bill_Date,Awardsseleted_Name,PcName,IsGet,CardId) "
                        "values(1, ?1, 1, 'PC', 0, ?2)"},
      {"Tb_Sell_Main_B", "insert into Tb_Sell_Main_B (Sell_Time,Sell_Main_Id) values(?1, ?2)"},
      {"Tb_Sell_Sub_B", "insert into Tb_Sell_Sub_B (Sell_Time,Sell_Main_Id) values(?1, ?2)"},
  };
  // Gives every table rows at limit - 1, limit and limit + 1.
  auto fill = [&] {
    for (const auto& [table, sql] : tables)
      for (std::int64_t t : {limit - 1, limit, limit + 1})
        ASSERT_TRUE(db.cashier.Exec(sql, {t, std::to_string(t)})) << table << ": " << db.cashier.LastError();
  };
  fill();
  ASSERT_TRUE(store.AddBillingStatistics(1, "{}"));  // other tables are not purged
  // Rows at or below the limit are deleted, so only the row at limit + 1 remains in each table.
  ASSERT_TRUE(store.DeleteOldRecords(limit));
  for (const auto& [table, sql] : tables)
    EXPECT_EQ(db.rows(db.cashier, "select count(*) from " + table)[0][0], "1") << table;
  // The statistics row for day 1 is outside the purge and stays.
  EXPECT_EQ(db.rows(db.cashier, "select count(*) from Tb_Billing_Statistics")[0][0], "1");

  // A failing statement ends the purge; the deletions before it stay.
  for (const auto& [table, sql] : tables) ASSERT_TRUE(db.cashier.Exec("delete from " + table));
  fill();
  ASSERT_TRUE(db.cashier.Exec("drop table Tb_Reward_Detail"));
  // With Tb_Reward_Detail dropped, its delete fails and the purge returns false.
  EXPECT_FALSE(store.DeleteOldRecords(limit));
  // Tb_Reward was purged before the failure, while Tb_Reward_Win was not reached and keeps all
  // three rows.
  EXPECT_EQ(db.rows(db.cashier, "select count(*) from Tb_Reward")[0][0], "1");
  EXPECT_EQ(db.rows(db.cashier, "select count(*) from Tb_Reward_Win")[0][0], "3");
}

}  // namespace
