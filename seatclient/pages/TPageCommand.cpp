#include "seatclient/pages/TPageCommand.h"

#include "common/Base64.h"
#include "common/UPublic.h"
#include "platform/Json.h"
#include "platform/JsonFields.h"
#include "platform/TextCodec.h"
#include "seatclient/TMsg.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorvan::seat {
namespace {

constexpr std::string_view kScheme = "zelt://";

// The load-error fragment's refresh picture: a blue circular arrow, 64 x 64.
constexpr std::string_view kRefreshPicture =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)"
    R"(<path d="M45.5 19.9A21 21 0 1 0 53 36" fill="none" stroke="#2E9BD6" stroke-width="8" stroke-linecap="round"/>)"
    R"(<path d="M51.3 13L39.7 26.8L54.7 27.6Z" fill="#2E9BD6"/></svg>)";

// Words accepted from Web_Client. Order does not matter because lookup is a linear search.
// "errorrefresh" is also in the music list, so either browser may send it.
constexpr std::array kClientWords{
    "binding",        "removebind",    "photochange",    "userinfochange", "goodsorder",    "goodsloadover",
    "movieloadover",  "rewardloadover", "seckillloadover", "guessloadover", "questloadover", "msgloadover",
    "activityloadover", "usesloadover", "scoreloadover",  "taskloadover",   "urlloadover",   "noticeloadover",
    "passthroughover", "jump",          "localjump",      "convertwin",     "setgoodluckpoint", "gotoscore",
    "gotodial",       "gototasksys",   "gotoguess",      "gotopassthrough", "gotoquest",    "gotoseckill",
    "rewardapply",    "gotologin",     "taskisget",      "taskiscancel",   "tasksetspace",  "gamestart",
    "gamesend",       "errorrefresh",  "copytext"};
constexpr std::array kMusicWords{"callmusic",        "musicloadover", "localmusicloadover", "localmusicclick",
                                 "musiclistloadover", "musicpost",    "getlocalmusicinfo",  "errorrefresh"};
// The register browser accepts only these two words.
constexpr std::array kRegisterWords{"register", "userqqloginover"};

template <typename Words>
bool contains(const Words& words, std::string_view word) {
  for (std::string_view w : words)
    if (w == word) return true;
  return false;
}

// Returns -1 for a non-hex character, so callers test both digits before decoding a "%xx". Upper
// and lower case digits are both accepted.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Width as the receipt's columns count it: a Chinese character takes two.
std::size_t columns(const std::string& utf8) { return platform::Utf8ToGbk(utf8).size(); }

// Pads by counted columns, not bytes: a Chinese character is three UTF-8 bytes but two columns, so
// padRight of one such character to width 4 appends two spaces. Text wider than the width is
// returned whole, pushing later columns right.
std::string padRight(std::string text, std::size_t width) {
  const std::size_t used = columns(text);
  if (used < width) text.append(width - used, ' ');
  return text;
}

// Same column rule with leading spaces: "2杯" counts three columns, so padLeft to 8 prepends five
// spaces.
std::string padLeft(const std::string& text, std::size_t width) {
  const std::size_t used = columns(text);
  return used < width ? std::string(width - used, ' ') + text : text;
}

// A member that is a number or a text holding one; 0 otherwise.
double amount(const Json::Value& v) {
  // strtod reads a leading number, so "12.5元" gives 12.5 and text that starts with no number gives
  // 0.
  if (v.isNumeric()) return v.asDouble();
  if (v.isString()) return std::strtod(v.asString().c_str(), nullptr);
  return 0;
}

// Two decimals with printf rounding: 3.456 gives "3.46".
std::string money(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string textOf(const Json::Value& v) { return platform::JsonText(v); }

}  // namespace

TZeltParse ParseZeltUrl(std::string_view url, TZeltCommand& out) {
  if (url.substr(0, kScheme.size()) != kScheme) return TZeltParse::NotCommand;
  const std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return TZeltParse::Ignored;
  out.word = std::string(rest.substr(0, slash));
  out.argument = std::string(rest.substr(slash + 1));
  return TZeltParse::Command;
}

// The final false covers an enum value outside the three cases.
bool IsCommandWord(TPageBrowser browser, std::string_view word) {
  switch (browser) {
    case TPageBrowser::Client:
      return contains(kClientWords, word);
    case TPageBrowser::Music:
      return contains(kMusicWords, word);
    case TPageBrowser::Register:
      return contains(kRegisterWords, word);
  }
  return false;
}

// Maps the single digits 0 to 8 through the table, so "5" gives 1. An empty text, "9" or "10"
// gives -1.
int LoginReturnCode(std::string_view argument) {
  static constexpr std::array<int, 9> kCodes{0, 3, 4, 5, 6, 1, 7, 11, 12};
  if (argument.size() != 1 || argument[0] < '0' || argument[0] > '8') return -1;
  return kCodes[static_cast<std::size_t>(argument[0] - '0')];
}

// Malformed escapes such as "%4" or "%zz" are kept literally, and "+" is not turned into a blank.
std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string PageJsonArgument(std::string_view text) {
  // The browser escapes blanks, quotes, braces and the like, and bytes outside ASCII; a "%"
  // the page wrote stays. Outside texts every escape is the browser's. Inside a text an escape
  // of another character is the page's own and stays for the one decoding of the name; a quote
  // there closes the text only before what may follow a text in JSON, else it is the page's and
  // is kept JSON-escaped; an escaped backslash is a JSON escape only before a character JSON
  // escapes. A name the page encoded that ends in a quote before a "}" or holds a backslash
  // before such a character cannot be told apart and is read the JSON way.
  auto engineEscapes = [](unsigned char c) {
    // The characters the browser percent-encodes. A decoded "%xx" of one of these is taken as the
    // browser's and decoded even inside a text.
    return c < 0x20 || c >= 0x7F || std::string_view(" \"<>`{}|^").find(static_cast<char>(c)) != std::string_view::npos;
  };
  // A quote ends a text at the end of input or before ",", ":", "]" or "}". It also ends one
  // before "%7D" or "%7d", the browser's escaped brace.
  auto closesText = [&](std::size_t next) {
    if (next >= text.size()) return true;
    const char c = text[next];
    if (c == ',' || c == ':' || c == ']' || c == '}') return true;
    return c == '%' && next + 2 < text.size() && text[next + 1] == '7' && (text[next + 2] == 'D' || text[next + 2] == 'd');
  };
  std::string out;
  out.reserve(text.size());
  bool inText = false;
  bool escaping = false;  // the last character inside a text was a JSON escape's backslash
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    std::size_t next = i + 1;
    const bool encoded = c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0;
    if (encoded) {
      c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      next = i + 3;
      // An escaped backslash is the browser's JSON escape only before a character JSON escapes.
      const bool jsonEscape = c == '\\' && !escaping && next < text.size() &&
                              (std::string_view("/bfnrtu").find(text[next]) != std::string_view::npos ||
                               text.substr(next, 3) == "%22" || text.substr(next, 3) == "%5C" ||
                               text.substr(next, 3) == "%5c");
      // Inside a text, a page's own escape such as "%26" is copied as its three characters. The
      // later UrlDecode of the name then decodes it exactly once.
      if (inText && !engineEscapes(static_cast<unsigned char>(c)) && !jsonEscape && !(c == '\\' && escaping)) {
        out.append(text.substr(i, 3));
        escaping = false;
        i = next - 1;
        continue;
      }
    }
    // Outside texts every character is copied, and a quote opens a text.
    if (!inText) {
      out.push_back(c);
      inText = c == '"';
    } else if (escaping) {
      out.push_back(c);
      escaping = false;
    } else if (c == '\\') {
      out.push_back(c);
      escaping = true;
    } else if (c == '"') {
      if (closesText(next)) {
        out.push_back(c);
        inText = false;
      } else {
        // A quote that cannot close the text is written escaped so the JSON stays well formed:
        // "a"b" becomes "a\"b".
        out += "\\\"";
      }
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out.push_back(c);
    }
    // Skips the two hex digits of a decoded escape, since the loop adds one.
    i = next - 1;
  }
  return out;
}

// Each failure returns false and sets error when given. out is reset only after the list check, so
// an early failure leaves it unchanged, while a bad item midway leaves it partly filled.
bool BuildGoodsOrder(std::string_view json, TGoodsOrder& out, std::string* error) {
  Json::Value order;
  std::string reason;
  if (!platform::JsonRead(json, order, &reason) || !order.isObject()) {
    if (error) *error = "the order is not a JSON object " + reason;
    return false;
  }
  const Json::Value& list = order["list"];
  if (!list.isArray() || list.empty()) {
    if (error) *error = "the order has no items";
    return false;
  }
  out = TGoodsOrder{};
  for (const Json::Value& item : list) {
    if (!item.isObject()) {
      if (error) *error = "an order item is not an object";
      return false;
    }
    // orderLine joins "goodsId,goods_num" pairs with commas: items 7 × 2 and 9 × 1 give "7,2,9,1".
    if (!out.orderLine.empty()) out.orderLine += ",";
    out.orderLine += textOf(item["goodsId"]) + "," + textOf(item["goods_num"]);
    const std::string name = UrlDecode(textOf(item["goods_name"]));
    const std::string count = textOf(item["goods_num"]) + UrlDecode(textOf(item["unit"]));
    // Each receipt line has the name padded to 19 columns, the count right-aligned in 8 and then
    // padded to 11, and the item total right-aligned in 8, ending in CRLF. A total of "6" becomes
    // "6.00元", six columns, so two spaces go before it.
    out.receipt += padRight(name, 19) + " " + padRight(padLeft(count, 8), 11) + " " +
                   padLeft(money(amount(item["goods_minor_total"])) + "元", 8) + "\r\n";
  }
  // The totals line ends the receipt without a CRLF.
  out.receipt += "预付：" + money(amount(order["prepay"])) + "元" + "  合计：" + money(amount(order["price_all"])) + "元" +
                 "  找零：" + money(amount(order["back"])) + "元";
  return true;
}

// The reply must start with '1' and FindRewardInfoBars must succeed. Otherwise out is not touched.
bool ParseDrawState(std::string_view reply, TDrawState& out) {
  if (reply.empty() || reply[0] != '1') return false;
  std::array<std::size_t, common::kRewardInfoBars> bars{};
  if (!common::FindRewardInfoBars(reply, bars)) return false;
  // Field i is the text after bar i up to the next bar, or to the end for the last. An empty or
  // reversed span gives "".
  auto field = [&](std::size_t i) {
    const std::size_t begin = bars[i] + 1;
    const std::size_t end = i + 1 < bars.size() ? bars[i + 1] : reply.size();
    return std::string(reply.substr(begin, end > begin ? end - begin : 0));
  };
  out.fourth = field(3);
  out.fifth = field(4);
  char* end = nullptr;
  const std::string second = field(1);
  const long value = std::strtol(second.c_str(), &end, 10);
  // The second field must be a whole decimal number: "12x" or "" gives 0.
  out.second = (!second.empty() && end && *end == '\0') ? static_cast<int>(value) : 0;
  return true;
}

std::string StartDrawScript(const TDrawState& state) {
  // d and e are the reward JSON, read and written again; a text that is not JSON (a sixth field
  // runs into e) reaches the page as a string.
  auto argument = [](const std::string& text) {
    std::string json;
    return JsonArgument(text, json) ? json : TextArgument(text);
  };
  // For example startdraw({...},{...},3), the third argument being the plain number from the
  // second field.
  return ScriptCall("startdraw", {argument(state.fourth), argument(state.fifth), std::to_string(state.second)});
}

// Arguments are inserted verbatim, so each must already be a JSON literal. ScriptCall("f", {"1",
// "\"a\""}) gives f(1,"a"), and no arguments give "f()".
std::string ScriptCall(std::string_view function, std::initializer_list<std::string> jsonArguments) {
  std::string script(function);
  script += "(";
  bool first = true;
  for (const std::string& argument : jsonArguments) {
    if (!first) script += ",";
    script += argument;
    first = false;
  }
  script += ")";
  return script;
}

std::string TextArgument(std::string_view text) { return platform::JsonQuote(text); }

// The output is the JSON writer's rendering of the parsed value, not the page's text. On failure
// out is unchanged.
bool JsonArgument(std::string_view json, std::string& out) {
  Json::Value value;
  if (!platform::JsonRead(json, value)) return false;
  out = platform::JsonWrite(value);
  return true;
}

// argument[0] is the kind. The separator at index 1, or the escape at indexes 1 to 3, is skipped
// without being checked.
bool ParseJump(std::string_view argument, TJump& out) {
  // The browser hands a separator such as "|" escaped ("%7C"): still one character, and the
  // length rule counts it as one.
  const bool escaped = argument.size() >= 4 && argument[1] == '%' && hexValue(argument[2]) >= 0 && hexValue(argument[3]) >= 0;
  const std::size_t start = escaped ? 4 : 2;
  // At least one target character is needed: "1|" fails, "1|a.exe" gives kind '1' and target
  // "a.exe", and "1%7Ca" gives target "a".
  if (argument.size() <= start) return false;
  out.kind = argument[0];
  out.target = std::string(argument.substr(start));
  return true;
}

// Quotes toggle quoting and are dropped, and there is no backslash escaping. Runs of blanks add no
// empty parts, but an empty pair of quotes does: "" gives one empty part. a "b c"d gives "a" and
// "b cd".
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false;
  bool any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) parts.push_back(current);
      current.clear();
      any = false;
    } else {
      current.push_back(c);
      any = true;
    }
  }
  if (any) parts.push_back(current);
  return parts;
}

bool IsWebAddress(std::string_view target) {
  std::string head;
  for (char c : target.substr(0, 8)) head.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

std::string LocalJumpUrl(const TJump& jump, const std::string& baseUrl, const std::string& memberSite) {
  return jump.kind == '0' ? baseUrl + "/" + jump.target : memberSite + jump.target;
}

// The whole text must be a decimal number: "12" gives 12, while "12a" and "" give 0. strtol skips
// leading blanks, so " 5" gives 5.
int NumberOrZero(std::string_view text) {
  const std::string value(text);
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  return !value.empty() && end && *end == '\0' ? static_cast<int>(number) : 0;
}

// Fails only when the text is not a JSON object. Missing or non-numeric members become 0.
bool ParseConvertWin(std::string_view json, TConvertWin& out) {
  Json::Value value;
  if (!platform::JsonRead(json, value) || !value.isObject()) return false;
  out.score = NumberOrZero(textOf(value["score"]));
  out.consumed = NumberOrZero(textOf(value["consume_score"]));
  out.luck = NumberOrZero(textOf(value["luck"]));
  return true;
}

int RewardApplyStatus(std::string_view reply) {
  // Only the exact replies "1", "-1", "-2" and "-3" give their value. Anything else, "0" and "1\n"
  // included, gives 0.
  for (std::string_view known : {"1", "-1", "-2", "-3"})
    if (reply == known) return NumberOrZero(known);
  return 0;
}

long long PageTimeMs(double dayCount) {
  // 25569 days from 1899-12-30 to 1970-01-01; the pages count from 08:00 of that day.
  constexpr double kUnixDay = 25569.0;
  constexpr double kMsPerDay = 86400000.0;
  constexpr double kEightHoursMs = 8.0 * 3600.0 * 1000.0;
  // For example 25569.5 days is 43200000 ms, minus 28800000, giving 14400000. llround rounds
  // halves away from zero.
  return std::llround((dayCount - kUnixDay) * kMsPerDay - kEightHoursMs);
}

// Succeeds only when the decoded name is non-empty. The url is kept as sent, not decoded.
bool ParseSongRequest(std::string_view json, TSongRequest& out) {
  Json::Value value;
  if (!platform::JsonRead(json, value) || !value.isObject()) return false;
  out.name = UrlDecode(textOf(value["name"]));
  out.singer = UrlDecode(textOf(value["singer"]));
  out.url = textOf(value["url"]);
  out.seconds = NumberOrZero(textOf(value["time"]));
  return !out.name.empty();
}

// Results 0, -5 and -6 are shown for 1500 ms, the rest with 0. position is used only for 0 and
// message only for -3. Any positive result goes to NotMaxCount with the number, and the negatives
// not listed go to LostShow.
TShownAnswer SongAnswer(const TMsg& msg, int result, const std::string& message, int position) {
  constexpr int kShortMs = 1500;
  switch (result) {
    case 0: return {TMsg::Format(msg.SendText_CallMusic_WinShow, std::to_string(position)), kShortMs};
    case -7: return {"点播队列已满，请稍候再试!", 0};
    case -6: return {"该曲目其他网友已点播,已经添加至点播列表，请稍后与TA共同欣赏。", kShortMs};
    case -5: return {"该曲目您已经点播，并且在点播列表中，请稍后欣赏。", kShortMs};
    case -4: return {"语音端未开启，不可以点歌", 0};
    case -3: return {TMsg::Format(msg.SendText_CallMusic_NotTimeBound, message), 0};
    default:
      if (result > 0) return {TMsg::Format(msg.SendText_CallMusic_NotMaxCount, std::to_string(result)), 0};
      return {msg.SendText_CallMusic_LostShow, 0};
  }
}

// Only 0 gets 1500 ms. Results other than 0 and -3 give LostShow.
TShownAnswer GoodsAnswer(const TMsg& msg, int result, const std::string& message) {
  constexpr int kShortMs = 1500;
  if (result == 0) return {msg.SendText_CallGoods_WinShow, kShortMs};
  if (result == -3) return {TMsg::Format(msg.SendText_CallGoods_NotTimeBound, message), 0};
  return {msg.SendText_CallGoods_LostShow, 0};
}

std::string LoadErrorFragment(const std::string& target) {
  // The target is HTML-escaped so a quote or angle bracket in the address cannot end the href
  // attribute. Clicking the picture loads the target again.
  auto escaped = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
      }
    }
    return out;
  };
  // The refresh picture travels in the fragment: the page failed, often because the core is
  // down, and a picture the core served would fail with it.
  static const std::string picture = "data:image/svg+xml;base64," + common::Base64Encode(kRefreshPicture);
  return "<p align=\"center\" style=\"margin-top:100px\"><a href=\"" + escaped(target) + "\"><img src=\"" + picture +
         "\" width=\"64\" height=\"64\" alt=\"刷新\" title=\"刷新\" border=\"0\"></a></p>";
}

}  // namespace quorvan::seat
