/*
 * Tests the monitor-error and upload-queue parts of TDMOperate through StorageFixture, reading
 * results both through the store and by SQL on the cashier file. Open errors come back as
 * "id=seat" texts, the error list as JSON objects, and the queue as "id=text" items with their
 * type.
 */
#include "StorageFixture.h"

#include <gtest/gtest.h>

using quorvan::storage::SqlRow;
using quorvan::storage::TMonitorSubmitItem;
using quorvan::test::StorageFixture;

namespace {

using MonitorStoreTest = StorageFixture;

TEST_F(MonitorStoreTest, ErrorsOpenCloseAndList) {
  std::vector<std::string> list = {"keep"};
  // With no errors, both reads return false and leave the list untouched.
  EXPECT_FALSE(db->GetOpenMonitorErrors(list));
  EXPECT_FALSE(db->GetMonitorErrorList(0, list));
  EXPECT_EQ(list, (std::vector<std::string>{"keep"}));

  ASSERT_TRUE(db->AddMonitorError("E1", "PC01", "10.0.0.1", 100));
  ASSERT_TRUE(db->AddMonitorError("E2", "\xe7\x94\xb2", "10.0.0.2", 200));
  ASSERT_TRUE(db->AddMonitorError("E3", "PC\"3", "", 300));
  ASSERT_TRUE(db->SetMonitorErrorEnd("E1", 150));
  ASSERT_TRUE(db->SetMonitorErrorEnd("nope", 150));  // not stored: nothing changes, still true

  ASSERT_TRUE(db->GetOpenMonitorErrors(list));
  // Entries are appended after "keep". E1 is closed, so only E2 and E3 appear, with the quote
  // unescaped.
  EXPECT_EQ(list, (std::vector<std::string>{"keep", "E2=\xe7\x94\xb2", "E3=PC\"3"}));

  list.clear();
  ASSERT_TRUE(db->GetMonitorErrorList(100, list));
  // In the JSON the quote in PC"3 is escaped, and open errors show endtime 0.
  EXPECT_EQ(list, (std::vector<std::string>{
                      "{\"errorid\":\"E2\",\"pcname\":\"\xe7\x94\xb2\",\"ip\":\"10.0.0.2\",\"begintime\":200,\"endtime\":0}",
                      "{\"errorid\":\"E3\",\"pcname\":\"PC\\\"3\",\"ip\":\"\",\"begintime\":300,\"endtime\":0}"}));

  ASSERT_TRUE(db->CloseOpenMonitorErrors());
  // Closing sets EndTime to 1 on the open errors, while E1 keeps its 150.
  EXPECT_EQ(query("select ErrorId, EndTime from Tb_MonitorError order by ErrorId"),
            (std::vector<SqlRow>{{"E1", "150"}, {"E2", "1"}, {"E3", "1"}}));
  list.clear();
  EXPECT_FALSE(db->GetOpenMonitorErrors(list));
}

TEST_F(MonitorStoreTest, ErrorListHoldsTheFiftyOldest) {
  // Errors are added newest first, with begin times from 1060 down to 1001.
  for (int i = 60; i >= 1; --i) ASSERT_TRUE(db->AddMonitorError("E" + std::to_string(i), "PC", "ip", 1000 + i));
  std::vector<std::string> list;
  ASSERT_TRUE(db->GetMonitorErrorList(1000, list));
  ASSERT_EQ(list.size(), 50u);
  // The list is ordered by begin time and capped at 50, so it runs from 1001 to 1050.
  EXPECT_NE(list.front().find("\"begintime\":1001"), std::string::npos);
  EXPECT_NE(list.back().find("\"begintime\":1050"), std::string::npos);
}

TEST_F(MonitorStoreTest, UploadQueue) {
  std::vector<TMonitorSubmitItem> items;
  // An empty queue returns false.
  EXPECT_FALSE(db->GetMonitorInfoSubmitList(items));
  const std::string info = "[{\"errorid\":\"E1\",\"pcname\":\"\xe7\x94\xb2\"}]";
  ASSERT_TRUE(db->AddMonitorInfoSubmit("PWI1", info, 3));
  ASSERT_TRUE(db->AddMonitorInfoSubmit("PWI2", "x'; drop table Tb_MonitorError; --", 2));
  ASSERT_TRUE(db->AddMonitorInfoSubmit("PWI1", "again", 4));  // the same id may be queued twice
  EXPECT_EQ(value("select count(*) from Tb_MonitorInfo_Submit where IsSubmit = 0"), "3");

  ASSERT_TRUE(db->GetMonitorInfoSubmitList(items));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text, "PWI1=" + info);
  EXPECT_EQ(items[0].type, 3);
  EXPECT_EQ(items[1].text, "PWI2=x'; drop table Tb_MonitorError; --");
  EXPECT_EQ(items[2].type, 4);

  // Deleting by id removes both PWI1 entries.
  ASSERT_TRUE(db->DeleteMonitorInfoSubmit("PWI1"));
  items.clear();
  ASSERT_TRUE(db->GetMonitorInfoSubmitList(items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].type, 2);
  // The table named in the queued text still exists.
  EXPECT_TRUE(db->CashierConnection().Exec("select count(*) from Tb_MonitorError"));
}

}  // namespace
