// The page bridge's pure parts: the zelt:// command format, the command words, the goods-order
// receipt, the draw state and the scripts spliced into pages.

#include "platform/Json.h"
#include "seatclient/TPageCommand.h"

#include <gtest/gtest.h>

namespace quorvan::seat {
namespace {

TEST(ZeltUrl, ParsesTheWordAndArgument) {
  struct Case {
    const char* url;
    TZeltParse result;
    const char* word;
    const char* argument;
  };
  const Case cases[] = {
      {"zelt://goodsloadover/", TZeltParse::Command, "goodsloadover", ""},
      {"zelt://goodsloadover", TZeltParse::Ignored, "", ""},
      {"zelt://jump/3|/usr/bin/true", TZeltParse::Command, "jump", "3|/usr/bin/true"},
      {"zelt://localjump/0|a/b.html", TZeltParse::Command, "localjump", "0|a/b.html"},
      {"ZELT://goodsloadover/", TZeltParse::NotCommand, "", ""},
      {" zelt://goodsloadover/", TZeltParse::NotCommand, "", ""},
      {"http://127.0.0.1/zelt://x/", TZeltParse::NotCommand, "", ""},
      {"zelt:///x", TZeltParse::Command, "", "x"},
  };
  for (const Case& c : cases) {
    TZeltCommand command;
    EXPECT_EQ(ParseZeltUrl(c.url, command), c.result) << c.url;
    if (c.result == TZeltParse::Command) {
      EXPECT_EQ(command.word, c.word) << c.url;
      EXPECT_EQ(command.argument, c.argument) << c.url;
    }
  }
}

TEST(ZeltUrl, WordsBelongToTheirBrowserAndCompareExactly) {
  EXPECT_TRUE(IsCommandWord(TPageBrowser::Client, "goodsorder"));
  EXPECT_TRUE(IsCommandWord(TPageBrowser::Client, "copytext"));
  EXPECT_FALSE(IsCommandWord(TPageBrowser::Client, "GoodsOrder"));
  EXPECT_FALSE(IsCommandWord(TPageBrowser::Client, "callmusic"));
  EXPECT_TRUE(IsCommandWord(TPageBrowser::Music, "callmusic"));
  EXPECT_TRUE(IsCommandWord(TPageBrowser::Music, "errorrefresh"));
  EXPECT_FALSE(IsCommandWord(TPageBrowser::Music, "goodsorder"));
  EXPECT_TRUE(IsCommandWord(TPageBrowser::Register, "register"));
  EXPECT_FALSE(IsCommandWord(TPageBrowser::Register, "jump"));
}

TEST(ZeltUrl, LoginNumbersMapToReturnCodes) {
  const std::pair<const char*, int> cases[] = {{"0", 0},  {"1", 3},  {"2", 4},  {"3", 5}, {"4", 6}, {"5", 1},
                                               {"6", 7},  {"7", 11}, {"8", 12}, {"9", -1}, {"", -1}, {"10", -1},
                                               {"x", -1}};
  for (const auto& [argument, code] : cases) EXPECT_EQ(LoginReturnCode(argument), code) << argument;
}

TEST(GoodsOrder, BuildsTheOrderLineAndAlignedReceipt) {
  // Names and units come URL-encoded UTF-8 from the page.
  const std::string json =
      R"({"list":[{"goodsId":"12","goods_num":"2","goods_name":"%E5%8F%AF%E4%B9%90","unit":"%E7%93%B6","goods_minor_total":"6"},)"
      R"({"goodsId":7,"goods_num":1,"goods_name":"Tea","unit":"cup","goods_minor_total":2.5}],)"
      R"("prepay":"10","price_all":"8.5","back":1.5})";
  TGoodsOrder order;
  std::string error;
  ASSERT_TRUE(BuildGoodsOrder(json, order, &error)) << error;
  EXPECT_EQ(order.orderLine, "12,2,7,1");
  // 可乐 takes four columns of nineteen; "2瓶" is right-aligned in eight, padded to eleven.
  EXPECT_EQ(order.receipt,
            "可乐" + std::string(15, ' ') + " " + "     2瓶   " + " " + "  6.00元" + "\r\n" +
                "Tea" + std::string(16, ' ') + " " + "    1cup   " + " " + "  2.50元" + "\r\n" +
                "预付：10.00元  合计：8.50元  找零：1.50元");
  EXPECT_EQ(order.Text(), "12,2,7,1\r\n" + order.receipt);
}

TEST(GoodsOrder, RefusesWhatIsNotAnOrder) {
  TGoodsOrder order;
  for (const char* json : {"", "not json", "[]", R"({"list":[]})", R"({"list":"x"})", R"({"list":[1]})"})
    EXPECT_FALSE(BuildGoodsOrder(json, order)) << json;
}

TEST(DrawState, TakesFieldsFourFiveAndTwo) {
  TDrawState state;
  ASSERT_TRUE(ParseDrawState("1|a|42|c|d|e", state));
  EXPECT_EQ(state.fourth, "d");
  EXPECT_EQ(state.fifth, "e");
  EXPECT_EQ(state.second, 42);
  // A sixth field stays in the fifth, "|" included; a second field that is no number is 0.
  ASSERT_TRUE(ParseDrawState("1|a|x|c|d|e|f", state));
  EXPECT_EQ(state.fifth, "e|f");
  EXPECT_EQ(state.second, 0);
  EXPECT_FALSE(ParseDrawState("1|a|b|c|d", state));
  EXPECT_FALSE(ParseDrawState("0|a|b|c|d|e", state));
  EXPECT_FALSE(ParseDrawState("", state));
}

TEST(PageScript, SplicesOnlyJsonLiterals) {
  EXPECT_EQ(ScriptCall("clearBuyCar", {}), "clearBuyCar()");
  EXPECT_EQ(ScriptCall("apply_status", {"-2"}), "apply_status(-2)");
  // A text that tries to end the string, the call or the script element stays one literal.
  const std::string hostile = "x');alert(1);//\"</script><script>";
  const std::string literal = TextArgument(hostile);
  EXPECT_EQ(literal.find("</"), std::string::npos);
  Json::Value back;
  ASSERT_TRUE(platform::JsonRead(literal, back));
  EXPECT_EQ(back.asString(), hostile);
  // JSON from the core is read and written again; what is not JSON is refused.
  std::string list;
  ASSERT_TRUE(JsonArgument(R"([{"name":"</script>'"}])", list));
  EXPECT_EQ(list.find("</"), std::string::npos);
  EXPECT_FALSE(JsonArgument("1);alert(2", list));
  EXPECT_EQ(ScriptCall("serverWrite", {list, TextArgument("http://h/Client/Image/")}),
            "serverWrite(" + list + ",\"http:\\/\\/h\\/Client\\/Image\\/\")");
}

TEST(PageScript, UrlDecodeKeepsBrokenEscapes) {
  EXPECT_EQ(UrlDecode("%E5%8F%AF+%2"), "可+%2");
  EXPECT_EQ(UrlDecode("100%"), "100%");
  EXPECT_EQ(UrlDecode("%zz%41"), "%zzA");
}

}  // namespace
}  // namespace quorvan::seat
