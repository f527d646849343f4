/*
 * Tests the sale store behind the fixture's db. AddSellOfJson writes a sale's header into
 * Tb_Sell_Main and its lines into Tb_Sell_Sub, and copies both into the _B history tables.
 * SelectSell returns one counter's lines as JSON, narrowed by optional filters, and GetSellTotal
 * sums the open rows of a counter. DeleteSell clears one counter's open rows and leaves the
 * history tables alone. The line and sale helpers build the request text, and SetUp pins the
 * fixture clock so every stored Sell_Time equals kSellTime.
 */
#include "StorageFixture.h"
#include "platform/Json.h"

#include <QDateTime>

#include <gtest/gtest.h>

using quorvan::storage::SqlRow;
using quorvan::test::StorageFixture;

namespace {

const std::string kZhang = "\xe5\xbc\xa0\xe4\xb8\x89";     // 张三
// Expected form of the operator id kZhang once it is stored in a line row (Sell_User_Id of
// Tb_Sell_Sub), while the name column keeps kZhang unchanged.
const std::string kZhangGbk = "\xd5\xc5\xc8\xfd";
const std::string kCola = "\xe5\x8f\xaf\xe4\xb9\x90";      // 可乐
const std::string kDrink = "\xe9\xa5\xae\xe6\x96\x99";     // 饮料

// Builds one ListInfo entry by plain concatenation with no escaping. Price and sum go in as raw
// JSON numbers, so pass number text. Name, code, pinyin and type go inside quotes, so any quote or
// backslash must already be escaped by the caller.
std::string line(int listId, int goodsId, const std::string& price, int count, const std::string& sum,
                 const std::string& name, const std::string& code, const std::string& py, const std::string& type) {
  return "{\"ListId\":" + std::to_string(listId) + ",\"GoodsId\":" + std::to_string(goodsId) + ",\"Price\":" + price +
         ",\"Count\":" + std::to_string(count) + ",\"Sum\":" + sum + ",\"GoodsName\":\"" + name +
         "\",\"GoodsCode\":\"" + code + "\",\"GoodsPY\":\"" + py + "\",\"GoodsType\":\"" + type + "\"}";
}

// Every sale built here has In 50 and Out 1.5, which is why stored rows show 50.0 and 1.5. The
// lines argument is the comma-joined text of line() calls.
std::string sale(int counter, const std::string& id, const std::string& sum, const std::string& userId,
                 const std::string& userName, const std::string& lines) {
  return "{\"CounterId\":" + std::to_string(counter) + ",\"ID\":\"" + id + "\",\"Sum\":" + sum +
         ",\"In\":50,\"Out\":1.5,\"UserId\":\"" + userId + "\",\"UserName\":\"" + userName + "\",\"ListInfo\":[" +
         lines + "]}";
}

class SellStoreTest : public StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    // Sale time is taken from this clock, so the expected Sell_Time of each sale added at 08:00 is
    // kSellTime.
    clock.setLocalNow(QDateTime(QDate(2024, 1, 2), QTime(8, 0, 0)));
  }
  static constexpr int kSellTime = 1704153600;  // 2024-01-02 08:00 local, counted as UTC+8
};

TEST_F(SellStoreTest, SaleIsStoredOpenAndInHistory) {
  ASSERT_TRUE(db->AddSellOfJson(sale(1, "S1", "48.5", kZhang, kZhang,
                                     line(1, 3, "12", 2, "24", kCola, "0120", "KL", kDrink) + "," +
                                         line(2, 7, "24.5", 1, "24.5", "water", "W1", "SS", kDrink))));
  // Whole numbers sent for real columns come back with ".0", e.g. In 50 is read as "50.0".
  EXPECT_EQ(query("select Sell_Counter_Id,Sell_Main_Id,Sell_Main_Sum,Sell_Main_In,Sell_Main_Out,Sell_User_Id,"
                  "Sell_User_Name,Sell_Time from Tb_Sell_Main"),
            (std::vector<SqlRow>{{"1", "S1", "48.5", "50.0", "1.5", kZhang, kZhang, std::to_string(kSellTime)}}));
  // The history copy of the header must match the open row column for column.
  EXPECT_EQ(query("select * from Tb_Sell_Main_B"), query("select * from Tb_Sell_Main"));
  // Line rows keep the operator id in GBK and the name in UTF-8.
  EXPECT_EQ(query("select Sell_Sub_Id,Sell_Sub_GoodsId,Sell_Sub_Count,Sell_Sub_Sum,Sell_Sub_Price,Sell_User_Id,"
                  "Sell_User_Name,Sell_Goods_Name,Sell_Goods_Code,Sell_Goods_PY,Sell_Sub_GoodsType from Tb_Sell_Sub "
                  "order by Sell_Sub_Id"),
            (std::vector<SqlRow>{{"1", "3", "2", "24.0", "12.0", kZhangGbk, kZhang, kCola, "0120", "KL", kDrink},
                                 {"2", "7", "1", "24.5", "24.5", kZhangGbk, kZhang, "water", "W1", "SS", kDrink}}));
  EXPECT_EQ(value("select count(*) from Tb_Sell_Sub_B"), "2");
}

TEST_F(SellStoreTest, ReceivedAmountAndSingleQuotesAsTheConsoleSends) {
  // Accepts single-quoted JSON, a lower-case 'in' key read as the received amount (stored 20.0),
  // and Sum sent as text ('10' becomes 10.0). UserId is absent and stored as an empty string. An
  // empty ListInfo is a valid sale with no line rows.
  ASSERT_TRUE(db->AddSellOfJson("{'CounterId':2,'ID':'S9','Sum':'10','in':20,'Out':0.30000000000000004,'ListInfo':[]}"));
  // The change is stored as the 15-digit text of the original statement would store it.
  EXPECT_EQ(query("select Sell_Main_Id,Sell_Main_Sum,Sell_Main_In,Sell_Main_Out,Sell_User_Id from Tb_Sell_Main"),
            (std::vector<SqlRow>{{"S9", "10.0", "20.0", "0.3", ""}}));
  EXPECT_EQ(value("select count(*) from Tb_Sell_Sub"), "0");
}

TEST_F(SellStoreTest, FailedSaleStoresNothing) {
  ASSERT_TRUE(db->AddSellOfJson(sale(1, "S1", "1", "u", "u", line(1, 1, "1", 1, "1", "a", "b", "c", "d"))));
  // The second entry is refused because two lines share ListId 1.
  const std::string rejected[] = {
      sale(1, "S1", "2", "u", "u", line(1, 1, "1", 1, "1", "a", "b", "c", "d")),  // held id, other content
      sale(1, "S2", "2", "u", "u",
           line(1, 1, "1", 1, "1", "a", "b", "c", "d") + "," + line(1, 2, "1", 1, "1", "a", "b", "c", "d")),
      "{\"CounterId\":1,\"ID\":\"S3\",\"Sum\":1}",  // no line list
      "not json",
  };
  for (const std::string& json : rejected) {
    EXPECT_FALSE(db->AddSellOfJson(json)) << json;
    // Each refusal must leave no transaction open on the cashier connection, or the next sale
    // would start inside it.
    EXPECT_FALSE(db->CashierConnection().InTransaction());
  }
  // Each table still holds only the first sale's single row, so nothing from a refused sale
  // reached any table.
  for (const char* table : {"Tb_Sell_Main", "Tb_Sell_Main_B", "Tb_Sell_Sub", "Tb_Sell_Sub_B"})
    EXPECT_EQ(value(std::string("select count(*) from ") + table), "1") << table;
}

TEST_F(SellStoreTest, RepeatOfAHeldSaleIsAcceptedOnceAndAnyOtherContentRefused) {
  const std::string lines = line(1, 3, "12", 2, "24", kCola, "0120", "KL", kDrink) + "," +
                            line(2, 7, "0.5", 1, "0.5", "w", "W1", "SS", "food");
  const std::string original = sale(1, "S1", "24.5", kZhang, kZhang, lines);
  ASSERT_TRUE(db->AddSellOfJson(original));
  clock.setLocalNow(QDateTime(QDate(2024, 1, 2), QTime(8, 0, 30)));  // the time of sale is not compared
  EXPECT_TRUE(db->AddSellOfJson(original));
  // Whitespace and member order differ, the content does not.
  EXPECT_TRUE(db->AddSellOfJson(
      "{\"ListInfo\":[" + lines + "], \"Out\":1.5, \"In\":50.0, \"ID\":\"S1\",\"Sum\":24.5,\"CounterId\":1,"
      "\"UserId\":\"" + kZhang + "\",\"UserName\":\"" + kZhang + "\"}"));
  // The two accepted repeats added nothing: the counts are those of the first sale alone.
  const std::pair<const char*, const char*> stored[] = {
      {"Tb_Sell_Main", "1"}, {"Tb_Sell_Main_B", "1"}, {"Tb_Sell_Sub", "2"}, {"Tb_Sell_Sub_B", "2"}};
  for (const auto& [table, rows] : stored)
    EXPECT_EQ(value(std::string("select count(*) from ") + table), rows) << table;

  const std::string line2 = line(2, 7, "0.5", 1, "0.5", "w", "W1", "SS", "food");
  // Each entry changes one thing against the held S1: header sum, user id, user name, one line
  // missing, one line extra, one ListId repeated, then goods id, price, count, line sum, name,
  // code, pinyin and type of the first line.
  const std::string refused[] = {
      sale(1, "S1", "24.4", kZhang, kZhang, lines),
      sale(1, "S1", "24.5", "other", kZhang, lines),
      sale(1, "S1", "24.5", kZhang, "other", lines),
      sale(1, "S1", "24.5", kZhang, kZhang, line(1, 3, "12", 2, "24", kCola, "0120", "KL", kDrink)),
      sale(1, "S1", "24.5", kZhang, kZhang, lines + "," + line(3, 7, "0.5", 1, "0.5", "w", "W1", "SS", "food")),
      sale(1, "S1", "24.5", kZhang, kZhang, line2 + "," + line2),
      sale(1, "S1", "24.5", kZhang, kZhang, line(1, 4, "12", 2, "24", kCola, "0120", "KL", kDrink) + "," + line2),
      sale(1, "S1", "24.5", kZhang, kZhang, line(1, 3, "11", 2, "24", kCola, "0120", "KL", kDrink) + "," + line2),
      sale(1, "S1", "24.5", kZhang, kZhang, line(1, 3, "12", 3, "24", kCola, "0120", "KL", kDrink) + "," + line2),
      sale(1, "S1", "24.5", kZhang, kZhang, line(1, 3, "12", 2, "25", kCola, "0120", "KL", kDrink) + "," + line2),
      sale(1, "S1", "24.5", kZhang, kZhang, line(1, 3, "12", 2, "24", "x", "0120", "KL", kDrink) + "," + line2),
      sale(1, "S1", "24.5", kZhang, kZhang, line(1, 3, "12", 2, "24", kCola, "0121", "KL", kDrink) + "," + line2),
      sale(1, "S1", "24.5", kZhang, kZhang, line(1, 3, "12", 2, "24", kCola, "0120", "KX", kDrink) + "," + line2),
      sale(1, "S1", "24.5", kZhang, kZhang, line(1, 3, "12", 2, "24", kCola, "0120", "KL", "x") + "," + line2),
  };
  for (const std::string& json : refused) EXPECT_FALSE(db->AddSellOfJson(json)) << json;
  // Refusals write no history either; the history still holds only the two lines of the first S1.
  EXPECT_EQ(value("select count(*) from Tb_Sell_Sub_B"), "2");
  // Another counter's sale under the same id is a sale of its own.
  EXPECT_TRUE(db->AddSellOfJson(sale(2, "S1", "24.5", kZhang, kZhang, lines)));
  // After the hand-over the id is no longer held.
  ASSERT_TRUE(db->DeleteSell(1));
  EXPECT_TRUE(db->AddSellOfJson(sale(1, "S1", "1", "u", "u", line2)));
}

TEST_F(SellStoreTest, SelectSellFiltersAndWritesRowsAsRead) {
  ASSERT_TRUE(db->AddSellOfJson(sale(1, "S1", "24", kZhang, "Li", line(1, 3, "12", 2, "24", kCola, "0120", "KL", kDrink))));
  // The first goods name reaches the store as a quote and a backslash after JSON decoding; the
  // query for code 999 checks that they are escaped again on output.
  ASSERT_TRUE(db->AddSellOfJson(sale(1, "S2", "5", "u2", kZhang, line(1, 4, "5", 1, "5", "a\\\"b\\\\c", "999", "ABC", "food") + "," +
                                                                  line(2, 5, "5", 1, "5", "x%y", "55", "abd", "food"))));
  ASSERT_TRUE(db->AddSellOfJson(sale(1, "S3", "5", "u3", "n3", line(1, 6, "5", 1, "5", "z", "7", "xab", "Food"))));
  ASSERT_TRUE(db->AddSellOfJson(sale(2, "S4", "5", kZhang, kZhang, line(1, 6, "5", 1, "5", kCola, "0120", "KL", kDrink))));

  struct Case {
    std::string query;
    std::string ids;  // sale ids and line ids of the rows found, in storage order
  };
  // Reduces a SelectSell result to "ID:GoodsCode " pairs in row order. It returns "<bad json>"
  // when the text does not parse, so the comparison fails visibly.
  const auto ids = [](const std::string& json) {
    Json::Value v;
    std::string out;
    if (!quorvan::platform::JsonRead(json, v)) return std::string("<bad json>");
    for (const Json::Value& row : v) out += row["ID"].asString() + ":" + row["GoodsCode"].asString() + " ";
    return out;
  };
  // From the expected rows: User matches the GBK id or the UTF-8 name; GoodsPY "ab" finds "ABC"
  // and "abd" but not "xab"; GoodsCode "12" finds "0120"; GoodsType "food" finds "Food" too, while
  // "fo" finds nothing; EndTime equal to the sale time still includes it. Counter 2's S4 never
  // appears.
  const Case cases[] = {
      {"{\"CounterId\":1}", "S1:0120 S2:999 S2:55 S3:7 "},
      {"{\"CounterId\":1,\"User\":\"" + kZhang + "\"}", "S1:0120 S2:999 S2:55 "},  // id (GBK) or name (UTF-8)
      {"{\"CounterId\":1,\"GoodsPY\":\"ab\"}", "S2:999 S2:55 "},
      {"{\"CounterId\":1,\"GoodsCode\":\"12\"}", "S1:0120 "},
      {"{\"CounterId\":1,\"GoodsName\":\"" + kCola + "\"}", "S1:0120 "},
      {"{\"CounterId\":1,\"GoodsName\":\"%\"}", "S1:0120 S2:999 S2:55 S3:7 "},  // keeps its pattern meaning
      {"{\"CounterId\":1,\"GoodsType\":\"food\"}", "S2:999 S2:55 S3:7 "},
      {"{\"CounterId\":1,\"GoodsType\":\"fo\"}", ""},
      {"{\"CounterId\":1,\"EndTime\":" + std::to_string(kSellTime) + "}", "S1:0120 S2:999 S2:55 S3:7 "},
      {"{\"CounterId\":1,\"BeginTime\":" + std::to_string(kSellTime + 1) + "}", ""},  // end bound written as 0
      {"{\"CounterId\":3}", ""},
  };
  for (const Case& c : cases) {
    // Preset to a non-empty value, so an empty expected result proves SelectSell overwrote it
    // rather than leaving it.
    std::string result = "stale";
    ASSERT_TRUE(db->SelectSell(c.query, result)) << c.query;
    if (c.ids.empty()) {
      EXPECT_EQ(result, "") << c.query;
    } else {
      EXPECT_EQ(ids(result), c.ids) << c.query;
    }
  }

  std::string result;
  ASSERT_TRUE(db->SelectSell("{\"CounterId\":2}", result));
  // Fixes the exact member order and number format of each row: reals carry ".0", Count is an
  // integer, and UserName is the header's user name.
  EXPECT_EQ(result, "[{\"ID\":\"S4\",\"GoodsType\":\"" + kDrink + "\",\"Price\":5.0,\"Count\":1,\"Sum\":5.0,"
                    "\"UserName\":\"" + kZhang + "\",\"SellTime\":" + std::to_string(kSellTime) + ",\"GoodsName\":\"" +
                    kCola + "\",\"GoodsCode\":\"0120\",\"GoodsPY\":\"KL\"}]");
  ASSERT_TRUE(db->SelectSell("{\"CounterId\":1,\"GoodsCode\":\"999\"}", result));
  EXPECT_NE(result.find("\"GoodsName\":\"a\\\"b\\\\c\""), std::string::npos) << result;
  // A query that is not valid JSON fails instead of returning an empty result.
  EXPECT_FALSE(db->SelectSell("[", result));
}

TEST_F(SellStoreTest, TotalOfOpenShiftAndAnsweredCalls) {
  ASSERT_TRUE(db->AddSellOfJson(sale(1, "S1", "14.5", "u", "u",
                                     line(1, 3, "5", 1, "5", "a", "", "", "") + "," + line(2, 7, "4.5", 1, "4.5", "b", "", "", ""))));
  ASSERT_TRUE(db->AddSellOfJson(sale(1, "S2", "5", "u", "u", line(1, 3, "5", 1, "5", "a", "", "", ""))));
  ASSERT_TRUE(db->AddSellOfJson(sale(2, "S3", "99", "u", "u", line(1, 3, "99", 1, "99", "a", "", "", ""))));
  ASSERT_TRUE(db->AddClientCall("c1", "k", 1, "", "pc", "ip", 100, 0, 1));
  ASSERT_TRUE(db->AddClientCall("c2", "k", 1, "", "pc", "ip", 150, 0, 1));
  ASSERT_TRUE(db->AddClientCall("c3", "k", 2, "", "pc", "ip", 200, 0, 1));
  ASSERT_TRUE(db->AddClientCall("c4", "k", 2, "", "pc", "ip", 200, 0, 2));   // count not 1
  ASSERT_TRUE(db->AddClientCall("c5", "k", 3, "", "pc", "ip", 500, 0, 1));   // outside the period

  double sum = -1;
  std::string text;
  // Counter 1 only, so 19.5 = 14.5 + 5 and counter 2's 99 is left out. Before the bar, each goods
  // id comes with its count and sum: goods 3 with 2 units for 10, goods 7 with 1 for 4.5. After
  // the bar, calls between 100 and 200 inclusive with a last argument of 1 are counted per third
  // argument: 1 has c1 and c2, 2 has only c3.
  ASSERT_TRUE(db->GetSellTotal(1, 100, 200, sum, text));
  EXPECT_DOUBLE_EQ(sum, 19.5);
  EXPECT_EQ(text, "3,2,10;7,1,4.5|1,2;2,1");

  // A counter with no rows still succeeds, with a zero sum and just the separator.
  ASSERT_TRUE(db->GetSellTotal(5, 0, 0, sum, text));
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(text, "|");

  ASSERT_TRUE(db->DeleteSell(1));
  ASSERT_TRUE(db->GetSellTotal(1, 0, 0, sum, text));
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(text, "|");
  EXPECT_EQ(value("select count(*) from Tb_Sell_Main"), "1");  // counter 2 untouched
  // Four history lines remain: two from S1, one from S2 and one from S3.
  EXPECT_EQ(value("select count(*) from Tb_Sell_Sub_B"), "4");  // history stays
}

}  // namespace
