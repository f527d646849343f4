// The page bridge's pure parts: the zelt:// command format, the command words, the goods-order
// receipt, the draw state and the scripts spliced into pages.

#include "platform/Json.h"
#include "seatclient/TMsg.h"
#include "seatclient/pages/TPageCommand.h"
#include "seatclient/pages/TSeatPages.h"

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
  // A fresh TZeltCommand for each row, so fields left by an earlier row cannot make a later one
  // pass; word and argument are checked only when the row expects a Command.
  for (const Case& c : cases) {
    TZeltCommand command;
    EXPECT_EQ(ParseZeltUrl(c.url, command), c.result) << c.url;
    if (c.result == TZeltParse::Command) {
      EXPECT_EQ(command.word, c.word) << c.url;
      EXPECT_EQ(command.argument, c.argument) << c.url;
    }
  }
}

// IsCommandWord is asked per browser kind: each kind takes only its own words, and the match is
// case-sensitive, so "GoodsOrder" fails where "goodsorder" passes.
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

// LoginReturnCode maps the single digits "0" to "8" onto return codes that are not in order ("1"
// gives 3, "5" gives 1, "7" gives 11). Anything else gives -1: "9", empty text, two digits or a
// letter.
TEST(ZeltUrl, LoginNumbersMapToReturnCodes) {
  const std::pair<const char*, int> cases[] = {{"0", 0},  {"1", 3},  {"2", 4},  {"3", 5}, {"4", 6}, {"5", 1},
                                               {"6", 7},  {"7", 11}, {"8", 12}, {"9", -1}, {"", -1}, {"10", -1},
                                               {"x", -1}};
  for (const auto& [argument, code] : cases) EXPECT_EQ(LoginReturnCode(argument), code) << argument;
}

// BuildGoodsOrder takes goodsId, goods_num and goods_minor_total either as JSON strings or as
// numbers: the second item gives them as numbers, and its 2.5 prints as "2.50".
TEST(GoodsOrder, BuildsTheOrderLineAndAlignedReceipt) {
  // Names and units come URL-encoded UTF-8 from the page.
  const std::string json =
      R"({"list":[{"goodsId":"12","goods_num":"2","goods_name":"%E5%8F%AF%E4%B9%90","unit":"%E7%93%B6","goods_minor_total":"6"},)"
      R"({"goodsId":7,"goods_num":1,"goods_name":"Tea","unit":"cup","goods_minor_total":2.5}],)"
      R"("prepay":"10","price_all":"8.5","back":1.5})";
  TGoodsOrder order;
  std::string error;
  // The error text is filled only on failure and is streamed, so a failing run shows why.
  ASSERT_TRUE(BuildGoodsOrder(json, order, &error)) << error;
  // The order line pairs each goodsId with its goods_num in list order: item 12 twice, item 7
  // once.
  EXPECT_EQ(order.orderLine, "12,2,7,1");
  // 可乐 takes four columns of nineteen; "2瓶" is right-aligned in eight, padded to eleven.
  EXPECT_EQ(order.receipt,
            "可乐" + std::string(15, ' ') + " " + "     2瓶   " + " " + "  6.00元" + "\r\n" +
                "Tea" + std::string(16, ' ') + " " + "    1cup   " + " " + "  2.50元" + "\r\n" +
                "预付：10.00元  合计：8.50元  找零：1.50元");
  // Text() puts the order line first, then CRLF, then the receipt. The receipt's rows end in CRLF,
  // but its last line does not: that line holds prepay, total and change, each with two decimals.
  EXPECT_EQ(order.Text(), "12,2,7,1\r\n" + order.receipt);
}

// Refused in turn: empty text, text that is not JSON, a top-level array, an empty list, a list
// that is not an array, and a list item that is not an object. The error text is not asked for
// here.
TEST(GoodsOrder, RefusesWhatIsNotAnOrder) {
  TGoodsOrder order;
  for (const char* json : {"", "not json", "[]", R"({"list":[]})", R"({"list":"x"})", R"({"list":[1]})"})
    EXPECT_FALSE(BuildGoodsOrder(json, order)) << json;
}

// Fields count from zero along the "|" separators. The first must be "1" and at least six are
// needed. Field 2 is read as a number; fields 4 and 5 are kept as text.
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
  // Five fields are one too few. A first field other than "1" is refused, and so is empty text.
  EXPECT_FALSE(ParseDrawState("1|a|b|c|d", state));
  EXPECT_FALSE(ParseDrawState("0|a|b|c|d|e", state));
  EXPECT_FALSE(ParseDrawState("", state));
  // d and e reach the page as JSON values; what is not JSON as a string.
  ASSERT_TRUE(ParseDrawState(R"(1|a|3|c|{"level":[1,2]}|[{"name":"张</script>"}])", state));
  // The argument order of startdraw is fourth, fifth, then second.
  EXPECT_EQ(StartDrawScript(state), R"(startdraw({"level":[1,2]},[{"name":"张<\/script>"}],3))");
  ASSERT_TRUE(ParseDrawState("1|a|3|c|{}|[1]|x", state));
  // "[1]|x" does not parse as JSON, so it goes in as one quoted string; the second field, 3, stays
  // a bare number.
  EXPECT_EQ(StartDrawScript(state), R"(startdraw({},"[1]|x",3))");
  // A bar in a text of the reward JSON stays in it (the core writes the texts as they are).
  ASSERT_TRUE(ParseDrawState(R"(1|a|3|c|{"data":{"Title":"周末|抽奖|"}}|{"data":null})", state));
  // The bars inside the fourth field's JSON strings do not end that field, and the fifth field
  // still comes out whole.
  EXPECT_EQ(state.fourth, R"({"data":{"Title":"周末|抽奖|"}})");
  EXPECT_EQ(state.fifth, R"({"data":null})");
}

TEST(PageScript, SplicesOnlyJsonLiterals) {
  // ScriptCall joins its arguments with commas inside name(...) as they are given. It adds no
  // quoting, so "-2" goes in bare, and text must first pass through TextArgument or JsonArgument.
  EXPECT_EQ(ScriptCall("clearBuyCar", {}), "clearBuyCar()");
  EXPECT_EQ(ScriptCall("apply_status", {"-2"}), "apply_status(-2)");
  // A text that tries to end the string, the call or the script element stays one literal.
  const std::string hostile = "x');alert(1);//\"</script><script>";
  // TextArgument gives a JSON string literal. JsonRead turns it back into the exact hostile text,
  // and the literal holds no "</".
  const std::string literal = TextArgument(hostile);
  EXPECT_EQ(literal.find("</"), std::string::npos);
  Json::Value back;
  ASSERT_TRUE(platform::JsonRead(literal, back));
  EXPECT_EQ(back.asString(), hostile);
  // JSON from the core is read and written again; what is not JSON is refused.
  std::string list;
  // JsonArgument parses and writes the JSON again, so "</" comes back escaped; text that does not
  // parse gives false, as the next line shows.
  ASSERT_TRUE(JsonArgument(R"([{"name":"</script>'"}])", list));
  EXPECT_EQ(list.find("</"), std::string::npos);
  EXPECT_FALSE(JsonArgument("1);alert(2", list));
  // TextArgument escapes every "/" as "\/", not only one after "<", as the expected image address
  // shows.
  EXPECT_EQ(ScriptCall("serverWrite", {list, TextArgument("http://h/Client/Image/")}),
            "serverWrite(" + list + ",\"http:\\/\\/h\\/Client\\/Image\\/\")");
}

// UrlDecode turns valid %XX escapes into bytes and leaves "+" as it is. A "%" with fewer than two
// hex digits after it, or with non-hex digits, stays in the text, and decoding goes on after it:
// "%zz%41" gives "%zzA".
TEST(PageScript, UrlDecodeKeepsBrokenEscapes) {
  EXPECT_EQ(UrlDecode("%E5%8F%AF+%2"), "可+%2");
  EXPECT_EQ(UrlDecode("100%"), "100%");
  EXPECT_EQ(UrlDecode("%zz%41"), "%zzA");
}

// ParseJump needs a kind character, a "|" and a non-empty target. The target is kept as written,
// quotes and blanks included.
TEST(PageJump, ArgumentsTargetsAndCommandLines) {
  TJump jump;
  EXPECT_FALSE(ParseJump("3", jump));
  EXPECT_FALSE(ParseJump("3|", jump));
  ASSERT_TRUE(ParseJump("3|/usr/bin/x --a \"b c\"", jump));
  EXPECT_EQ(jump.kind, '3');
  EXPECT_EQ(jump.target, "/usr/bin/x --a \"b c\"");
  // The separator as the browser escapes it counts as one character; the target is not decoded.
  struct Case {
    const char* argument;
    bool taken;
    char kind;
    const char* target;
  };
  // After the kind, "%7C" counts as the separator. A "%" not followed by "7C" also counts as one,
  // so "1%7" gives target "7" and "3%zzab" gives "zzab". "33" has no separator and is refused.
  const Case cases[] = {{"3%7C/usr/bin/x", true, '3', "/usr/bin/x"}, {"3%7C", false, 0, ""},
                        {"3%7Ca", true, '3', "a"},                    {"2%7C%E6%99%B4", true, '2', "%E6%99%B4"},
                        {"1%7", true, '1', "7"},                      {"3%zzab", true, '3', "zzab"},
                        {"33", false, 0, ""},                         {"", false, 0, ""}};
  for (const Case& c : cases) {
    TJump got;
    ASSERT_EQ(ParseJump(c.argument, got), c.taken) << c.argument;
    if (!c.taken) continue;
    EXPECT_EQ(got.kind, c.kind) << c.argument;
    EXPECT_EQ(got.target, c.target) << c.argument;
  }
  // No shell: separators and substitutions stay inside the arguments.
  EXPECT_EQ(SplitCommandLine("/usr/bin/x --a \"b c\" ;rm $(id) ''"),
            (std::vector<std::string>{"/usr/bin/x", "--a", "b c", ";rm", "$(id)", "''"}));
  // Runs of blanks separate words and are dropped at both ends. Double quotes group blanks into
  // one word, and "\"\"" yields an empty word. Single quotes, ";" and "$(...)" stay as ordinary
  // characters.
  EXPECT_EQ(SplitCommandLine("  \"\"  a  "), (std::vector<std::string>{"", "a"}));
  // The http and https schemes count as web addresses in any letter case; "file:" addresses and
  // plain paths do not.
  EXPECT_TRUE(IsWebAddress("HTTP://example.test/"));
  EXPECT_TRUE(IsWebAddress("https://example.test/"));
  EXPECT_FALSE(IsWebAddress("file:///etc/passwd"));
  EXPECT_FALSE(IsWebAddress("/usr/bin/xterm"));
  // Kind '0' joins the target to the base URL with one "/". Kind '1' appends it to the client URL,
  // which already ends in "/".
  ASSERT_TRUE(ParseJump("0|Client/Image/Html/x.html", jump));
  EXPECT_EQ(LocalJumpUrl(jump, "http://h:1", "http://m/index.php/"), "http://h:1/Client/Image/Html/x.html");
  ASSERT_TRUE(ParseJump("1|User/index", jump));
  EXPECT_EQ(LocalJumpUrl(jump, "http://h:1", "http://m/index.php/"), "http://m/index.php/User/index");
}

// ParseConvertWin reads score, consume_score and luck from string values. A value that is not a
// number gives 0, and JSON that is not an object is refused.
TEST(PageValues, ConvertWinRewardApplyTimeAndSongs) {
  TConvertWin win;
  ASSERT_TRUE(ParseConvertWin(R"({"score":"120","consume_score":"20","luck":"x"})", win));
  EXPECT_EQ(win.score, 120);
  EXPECT_EQ(win.consumed, 20);
  EXPECT_EQ(win.luck, 0);
  EXPECT_FALSE(ParseConvertWin("[1]", win));
  // RewardApplyStatus passes through only exactly "1", "-1", "-2" and "-3". Anything else gives 0,
  // including "-4", a trailing blank and empty text.
  const std::pair<const char*, int> replies[] = {{"1", 1}, {"-1", -1}, {"-2", -2}, {"-3", -3}, {"-4", 0}, {"1 ", 0}, {"", 0}};
  for (const auto& [reply, status] : replies) EXPECT_EQ(RewardApplyStatus(reply), status) << reply;
  // 1970-01-01 08:00 is 25569 days and one third.
  EXPECT_EQ(PageTimeMs(25569.0 + 8.0 / 24.0), 0);
  // The page's time is in days. Day 25570 minus the zero point, 25569 and 8/24, is 16/24 of a day,
  // which is 16 hours in milliseconds.
  EXPECT_EQ(PageTimeMs(25570.0), 16LL * 3600 * 1000);
  TSongRequest song;
  // name and singer are URL-decoded, url is kept as given, and time becomes whole seconds.
  ASSERT_TRUE(ParseSongRequest(R"({"name":"%E6%99%B4%E5%A4%A9","singer":"A%20B","url":"x%20y","time":"245"})", song));
  EXPECT_EQ(song.name, "晴天");
  EXPECT_EQ(song.singer, "A B");
  EXPECT_EQ(song.url, "x%20y");
  EXPECT_EQ(song.seconds, 245);
  // An object without the fields is refused.
  EXPECT_FALSE(ParseSongRequest("{}", song));
  // A song whose name the page URL-encoded, as the browser hands it over: decoded once.
  ASSERT_TRUE(ParseSongRequest(
      PageJsonArgument("%7B%22name%22:%22a%22b%5Cc%2541%22,%22singer%22:%22%E6%99%B4%22,%22url%22:%22u%22,%22time%22:%221%22%7D"),
      song));
  // "%2541" ends as "%41", not "A": the percent is decoded only once across PageJsonArgument and
  // ParseSongRequest.
  EXPECT_EQ(song.name, "a\"b\\c%41");
  EXPECT_EQ(song.singer, "晴");
}

TEST(PageValues, SongAnswersFollowTheReplyTable) {
  TMsg msg;
  struct Case {
    int result;
    const char* contains;
    int countdown;
  };
  const Case cases[] = {{0, "还有3首", 1500},          {-7, "点播队列已满", 0},    {-6, "其他网友已点播", 1500},
                        {-5, "您已经点播", 1500},      {-4, "语音端未开启", 0},    {-3, "[9:00-18:00]", 0},
                        {-1, "服务端无响应", 0},       {4, "已经点了[4]首", 0}};
  for (const Case& c : cases) {
    // The hours text and the count 3 are spliced into the answers. Only results 0, -5 and -6 set a
    // 1500 ms countdown; the others stay up until closed. A positive result shows that number in
    // brackets.
    const TShownAnswer shown = SongAnswer(msg, c.result, "9:00-18:00", 3);
    EXPECT_NE(shown.text.find(c.contains), std::string::npos) << c.result << " " << shown.text;
    EXPECT_EQ(shown.countdownMs, c.countdown) << c.result;
  }
}

TEST(PageScript, PageJsonArgumentUndoesOnlyTheBrowsersEscapes) {
  struct Case {
    const char* url;   // the argument as the browser hands it over
    const char* name;  // the order's first name after its one decoding
  };
  const Case cases[] = {
      // JSON.stringify of raw names: quotes JSON-escaped, the browser escaped blanks, quotes and UTF-8.
      {R"(%7B%22list%22:[%7B%22goodsId%22:%2212%22,%22goods_num%22:%221%22,%22goods_name%22:%22%E5%8F%AF%20\%22x\%22%20'%22%7D]%7D)",
       "可 \"x\" '"},
      // The same with the browser's escaped backslashes.
      {R"(%7B%22list%22:[%7B%22goodsId%22:%2212%22,%22goods_num%22:%221%22,%22goods_name%22:%22%5C%22x%5C%22%5C%5C%22%7D]%7D)",
       "\"x\"\\"},
      // Names the page URL-encoded: a quote, a backslash, a percent and a brace stay in the name.
      {R"(%7B%22list%22:[%7B%22goodsId%22:%2212%22,%22goods_num%22:%221%22,%22goods_name%22:%22a%22b%5Cc%25d%7Be%2C%22%7D]%7D)",
       "a\"b\\c%d{e,"},
      {R"(%7B%22list%22:[%7B%22goodsId%22:%2212%22,%22goods_num%22:%221%22,%22goods_name%22:%22%2541%22%7D]%7D)", "%41"},
      // Plain JSON handed over as it stands.
      {R"({"list":[{"goodsId":"12","goods_num":"1","goods_name":"%E5%8F%AF\"\\"}]})", "可\"\\"},
  };
  // All five arguments must give the same order line, "12,1". The receipt must start with the
  // decoded name, as rfind(name, 0) == 0 checks.
  for (const Case& c : cases) {
    TGoodsOrder order;
    std::string error;
    ASSERT_TRUE(BuildGoodsOrder(PageJsonArgument(c.url), order, &error)) << c.url << " " << PageJsonArgument(c.url) << error;
    EXPECT_EQ(order.receipt.rfind(c.name, 0), 0u) << c.url << " " << order.receipt;
    EXPECT_EQ(order.orderLine, "12,1") << c.url;
  }
}

TEST(PageValues, GoodsAnswersFollowTheReplyTable) {
  TMsg msg;
  // Only the accepted order closes by itself.
  const TShownAnswer accepted = GoodsAnswer(msg, 0, "");
  EXPECT_EQ(accepted.text, msg.SendText_CallGoods_WinShow);
  EXPECT_EQ(accepted.countdownMs, 1500);
  // Result -3 names the opening hours in brackets and, like every answer except acceptance, sets
  // no countdown.
  const TShownAnswer closed = GoodsAnswer(msg, -3, "9:00-18:00");
  EXPECT_NE(closed.text.find("[9:00-18:00]"), std::string::npos) << closed.text;
  EXPECT_EQ(closed.countdownMs, 0);
  // Any other result, negative or positive, shows the failure text.
  for (int result : {-1, -2, 1, 7}) {
    const TShownAnswer failed = GoodsAnswer(msg, result, "");
    EXPECT_EQ(failed.text, msg.SendText_CallGoods_LostShow) << result;
    EXPECT_EQ(failed.countdownMs, 0) << result;
  }
}

// LoadErrorFragment puts its target into an href with the quote, the ampersand and the less-than
// sign HTML-escaped.
TEST(PageValues, LoadErrorFragmentEscapesTheTarget) {
  const std::string html = LoadErrorFragment("zelt://errorrefresh/http://h/a?b=\"x\"&c=<");
  EXPECT_NE(html.find("href=\"zelt://errorrefresh/http://h/a?b=&quot;x&quot;&amp;c=&lt;\""), std::string::npos) << html;
  // The picture needs no fetch: the page failed, the core may be down.
  EXPECT_NE(html.find("src=\"data:image/svg+xml;base64,"), std::string::npos) << html;
  EXPECT_NE(html.find("margin-top:100px"), std::string::npos);
}

// PageAddress builds the goods page and the local music page from baseUrl, and the other pages
// from clientUrl. Pages that carry a session use the fixed pre-login one when given none, while
// Navigation and Music take none. The cafe name is URL-encoded, with "+" for its blank. wParam
// changes the path, as the UserPage, MessageBoard and Task rows show.
TEST(SeatPages, AddressesCarryTheCafeAndTheSession) {
  TLocalInfo info;
  info.baseUrl = "http://10.0.0.1:10000";
  info.clientUrl = "http://m.test/index.php/";
  info.netbarDbName = "db7";
  info.netbarId = 42;
  info.pcName = "PC07";
  info.netbarName = "星空 网吧";
  const std::string pre = "/PHPSESSID/8301746295kqmzrtfhpveo";
  struct Case {
    TPage page;
    int wParam;
    const char* session;
    std::string address;
  };
  const Case cases[] = {
      {TPage::Goods, 0, "", "http://10.0.0.1:10000/Client/Image/Html/goods.html"},
      {TPage::Navigation, 0, "abc", "http://m.test/index.php/Hkcu"},
      {TPage::UserCentre, 0, "", "http://m.test/index.php/User/index" + pre},
      {TPage::UserCentre, 0, "abc", "http://m.test/index.php/User/index/PHPSESSID/abc"},
      {TPage::UserPage, 2, "abc",
       "http://m.test/index.php/User/seachDraw/order_field/child_type/order_type/DESC/seach_type/1/PHPSESSID/abc"},
      {TPage::MessageBoard, 1, "abc",
       "http://m.test/index.php/Message/index/db_name/db7/netbarid/42/computer_num/PC07/netbar_name/"
       "%E6%98%9F%E7%A9%BA+%E7%BD%91%E5%90%A7/PHPSESSID/abc/v/1"},
      {TPage::Task, 1, "", "http://m.test/index.php/Task/index/db_name/db7/netbarid/42/v/2" + pre},
      {TPage::SecKill, 0, "s", "http://m.test/index.php/SecKill/index/db_name/db7/netbarid/42/PHPSESSID/s"},
      {TPage::Music, 0, "", "http://m.test/index.php/Music/index"},
  };
  for (const Case& c : cases) EXPECT_EQ(PageAddress(c.page, c.wParam, info, c.session), c.address) << static_cast<int>(c.page);
  // The trailing true picks the local music page under baseUrl instead of the member site's.
  EXPECT_EQ(PageAddress(TPage::Music, 0, info, "", true), "http://10.0.0.1:10000/Client/Image/Html/localmusic.html");
}

// PageOfNumber maps button numbers to pages from the display flags in info. A number whose button
// is hidden falls back to Notice.
TEST(SeatPages, NumbersFollowTheButtonsAndReturnCodesTheLastPage) {
  TLocalInfo info;
  info.showGoods = true;
  info.showActivity = false;
  EXPECT_EQ(PageOfNumber(2, info).page, TPage::Goods);
  EXPECT_EQ(PageOfNumber(3, info).page, TPage::Notice);  // films hidden
  EXPECT_EQ(PageOfNumber(13, info).page, TPage::Notice);  // activity button hidden
  EXPECT_EQ(PageOfNumber(5, info).page, TPage::Notice);
  EXPECT_EQ(PageOfNumber(1, info).page, TPage::UserCentre);
  EXPECT_EQ(PageOfNumber(7, info).page, TPage::Navigation);
  info.showActivity = true;
  EXPECT_EQ(PageOfNumber(13, info).page, TPage::SecKill);
  EXPECT_EQ(PageOfNumber(15, info).page, TPage::Draw);
  EXPECT_EQ(PageOfNumber(12, info).wParam, 1);

  const std::string base = "http://h:1";
  const std::pair<std::string, int> pages[] = {
      {"http://h:1/client/image/html/activity.html", 9}, {"http://m/index.php/message/index/x", 1},
      {"http://m/index.php/seckill/index", 3},           {"http://m/index.php/score/index", 4},
      {"http://m/index.php/task/index/v/2", 5},          {"http://m/index.php/quiz/index", 7},
      {"http://m/index.php/letter/index", 8},            {"http://h:1/client/image/html/draw.html", 10},
      {"http://m/index.php/passthrough/index", 11},      {"http://m/index.php/games/index", 12},
      {"http://h:1/client/image/html/goods.html", 0}};
  // ReturnCodeOfPage matches lowercase addresses by their path, with local pages read under base;
  // the goods page gives 0.
  for (const auto& [page, code] : pages) EXPECT_EQ(ReturnCodeOfPage(page, false, base), code) << page;
  // With the second argument true, the quiz page gives 0 instead of 7.
  EXPECT_EQ(ReturnCodeOfPage("http://m/index.php/quiz/index", true, base), 0);
  // PageOfReturnCode goes the other way: 7 gives Quiz, 8 Letters, 0 UserPage, and 6 a wParam of 1.
  EXPECT_EQ(PageOfReturnCode(7).page, TPage::Quiz);
  EXPECT_EQ(PageOfReturnCode(6).wParam, 1);
  EXPECT_EQ(PageOfReturnCode(0).page, TPage::UserPage);
  EXPECT_EQ(PageOfReturnCode(8).page, TPage::Letters);
}

}  // namespace
}  // namespace quorvan::seat
