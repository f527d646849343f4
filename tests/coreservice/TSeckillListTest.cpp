/*
 * Checks TSeckillList in four areas: parsing a flash-sale reply into a TSeckillTaskInfo and its
 * seat notice, the countdown worked out from the tick at parse time, the stored state groups, and
 * the active-list file. ParseSale and NoticeJson are static and are called directly on JSON built
 * by dataWith. The state groups (current sale, submit id queue, task start, active list text) are
 * set and read through one TSeckillList. The file round trip runs in a temporary directory.
 */
#include "coreservice/activities/TSeckillList.h"

#include "common/UPublic.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace quorvan::core {
namespace {

// Wraps the given goods JSON as the SECKILL_GOODS value of an object. EXPECT_TRUE makes a
// malformed snippet fail the calling test instead of passing an empty value on.
Json::Value dataWith(const std::string& goodsJson) {
  Json::Value data;
  EXPECT_TRUE(platform::JsonRead(R"({"SECKILL_GOODS":)" + goodsJson + "}", data));
  return data;
}

TEST(SeckillList, ParsesTheFirstSaleAndItsNotice) {
  const std::int64_t begin = common::LocalToUnix(QDateTime(QDate(2026, 3, 10), QTime(20, 30)));
  const Json::Value data = dataWith(R"([{"seckill_id":"42","begin_date":)" + std::to_string(begin) +
                                    R"(,"goods_name":"可乐\"大\"","number":5,"price":"3.5","seckill_price":1,)"
                                    R"("distance_time":100,"is_auto":1,"image1":"a.png"},{"seckill_id":43}])");
  const auto sale = TSeckillList::ParseSale(data, 7000);
  ASSERT_TRUE(sale);
  EXPECT_EQ(sale->seckillId, 42);
  EXPECT_EQ(sale->number, 5);
  EXPECT_DOUBLE_EQ(sale->price, 3.5);
  EXPECT_EQ(sale->isAuto, 1);
  EXPECT_EQ(sale->state, 0);
  EXPECT_EQ(sale->tick, 7000u);
  Json::Value notice;
  ASSERT_TRUE(platform::JsonRead(sale->notice, notice)) << sale->notice;
  // The content text shows begin_date in local time as month-day hour:minute, matching the
  // LocalToUnix value above.
  EXPECT_EQ(notice["content"].asString(), "本网吧将于03-10 20:30举行秒杀活动");
  EXPECT_EQ(notice["url"].asString(), "ServerIpAndPort/Client/Image/smallImages/a.png");
  EXPECT_EQ(notice["skillname"].asString(), "可乐\"大\"");
  // Both the string price "3.5" and the integer 1 come out with two decimals and the same suffix.
  EXPECT_EQ(notice["costprice"].asString(), "3.50元");
  EXPECT_EQ(notice["skillprice"].asString(), "1.00元");
  EXPECT_EQ(notice["skillsum"].asString(), "5");
  // The key order is checked on the raw text, which parsing alone would not reveal.
  EXPECT_EQ(sale->notice.rfind(R"({"content":)", 0), 0u);

  for (const char* image : {"null", ""}) {
    TSeckillTaskInfo s = *sale;
    Json::Value n;
    ASSERT_TRUE(platform::JsonRead(TSeckillList::NoticeJson(s, image), n));
    EXPECT_EQ(n["url"].asString(), "");
  }
  // An empty array, an object, a non-object element and a plain string all give no sale.
  for (const char* none : {"[]", "{}", "[1]", "\"x\""})
    EXPECT_FALSE(TSeckillList::ParseSale(dataWith(none), 0)) << none;
  EXPECT_FALSE(TSeckillList::ParseSale(Json::Value(), 0));
}

// The result is distanceTime minus the whole seconds since tick, in ms. For example 1999 - 1000 =
// 999 ms is 0 s, giving 100, and 111000 - 1000 = 110 s gives -10. After the wrap, the unsigned
// difference is 4096 + 904 = 5000 ms, so 100 - 5 = 95.
TEST(SeckillList, SecondsToStartCountFromTheParseTickAcrossAWrap) {
  TSeckillTaskInfo s;
  s.distanceTime = 100;
  s.tick = 1000;
  EXPECT_EQ(s.SecondsToStart(1000), 100);
  EXPECT_EQ(s.SecondsToStart(1999), 100);
  EXPECT_EQ(s.SecondsToStart(41000), 60);
  EXPECT_EQ(s.SecondsToStart(111000), -10);
  s.tick = 0xFFFFF000u;  // 4096 ms before the wrap
  EXPECT_EQ(s.SecondsToStart(904), 95);
}

TEST(SeckillList, StateGroups) {
  TSeckillList list;
  TSeckillTaskInfo s;
  s.seckillId = 3;
  list.SetSeckillTaskInfo(s);
  list.SetSeckillState(4);
  TSeckillTaskInfo got;
  ASSERT_TRUE(list.GetSeckillTaskInfo(got));
  EXPECT_EQ(got.state, 4);
  list.ClearSeckillTaskInfo();
  list.GetSeckillTaskInfo(got);
  EXPECT_EQ(got, TSeckillTaskInfo{});

  std::int64_t id = 0;
  EXPECT_FALSE(list.TakeSubmitId(id));
  list.AddSubmitId(5);
  list.AddSubmitId(6);
  ASSERT_TRUE(list.TakeSubmitId(id));
  EXPECT_EQ(id, 5);
  // Re-adding 5 puts it behind 6, so the next take returns 6.
  list.AddSubmitId(5);  // a failed report goes to the back
  ASSERT_TRUE(list.TakeSubmitId(id));
  EXPECT_EQ(id, 6);

  std::int32_t start = -1, time = -1;
  list.GetTaskStart(start, time);
  EXPECT_EQ(start, 0);
  list.SetTaskStart(2, 99);
  list.GetTaskStart(start, time);
  EXPECT_EQ(start, 2);
  EXPECT_EQ(time, 99);
  list.SetActiveListJson("{\"status\":1}");
  EXPECT_EQ(list.GetActiveListJson(), "{\"status\":1}");
}

TEST(SeckillList, ActiveListFileIsOneGbkLineAndReadsBackWithItsBreak) {
  test::TempDir dir;
  const auto file = dir.path() / "activelist.js";
  // A missing file reads back as empty or false.
  EXPECT_FALSE(TSeckillList::ReadActiveListFile(file));
  const std::string text = R"({"status":1,"data":{"QUIZZES_TITLE":"竞猜"}})";
  ASSERT_TRUE(TSeckillList::WriteActiveListFile(file, text));
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The written bytes are the GBK form of "var json=", then the text, then a CRLF.
  EXPECT_EQ(bytes, platform::Utf8ToGbk("var json=" + text + "\r\n"));
  EXPECT_EQ(TSeckillList::ReadActiveListFile(file), text + "\r\n");
  // The write creates no missing folders.
  EXPECT_FALSE(TSeckillList::WriteActiveListFile(dir.path() / "missing" / "activelist.js", text));
}

}  // namespace
}  // namespace quorvan::core
