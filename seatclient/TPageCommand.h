#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvan::seat {

// The pages' side of the page bridge, free of any browser: the "zelt://word/argument" commands
// pages navigate to, the command words of each browser, the goods-order receipt, the draw state
// and the scripts the program runs in a page.

enum class TPageBrowser { Client, Music, Register };

enum class TZeltParse {
  NotCommand,  // an ordinary navigation
  Ignored,     // the scheme without a "/" after the word: cancelled, nothing runs
  Command,
};

struct TZeltCommand {
  std::string word;
  std::string argument;
};

// The scheme must open the URL exactly ("zelt://", lower case); the word runs up to the first
// "/" after it and the argument is the rest (may be empty, may hold further "/").
TZeltParse ParseZeltUrl(std::string_view url, TZeltCommand& out);

// Whether a word (compared exactly) is one of the browser's command words.
bool IsCommandWord(TPageBrowser browser, std::string_view word);

// The member log-in window's return code for gotologin's number; -1: nothing to do.
int LoginReturnCode(std::string_view argument);

// %XX decoded (a "+" stays as it is); an unfinished escape is kept as written.
std::string UrlDecode(std::string_view text);

// A goods order from the page: the line the console reads ("id,count,id,count...") and the
// receipt shown to the seat's user and sent after it.
struct TGoodsOrder {
  std::string orderLine;
  std::string receipt;
  // Order line + CR LF + receipt: the text of the call for service of kind 5.
  std::string Text() const { return orderLine + "\r\n" + receipt; }
};

// false (with the reason) when the argument is not an order with at least one item.
bool BuildGoodsOrder(std::string_view json, TGoodsOrder& out, std::string* error = nullptr);

// The reply of the draw state: "1" and five fields each after a "|"; startdraw gets the fourth,
// the fifth (to the end) and the second as a number. false: fewer than five fields.
struct TDrawState {
  std::string fourth;
  std::string fifth;
  int second = 0;
};
bool ParseDrawState(std::string_view reply, TDrawState& out);

// A script that calls a page function. Every argument is a JSON text: a text reaches the page
// only as a JSON literal (TextArgument) and JSON from the core or the web is read and written
// again (JsonArgument), so nothing in the data can end the script or the page's script element.
std::string ScriptCall(std::string_view function, std::initializer_list<std::string> jsonArguments);
std::string TextArgument(std::string_view text);
// false when the text is not JSON (nothing is then spliced).
bool JsonArgument(std::string_view json, std::string& out);

}  // namespace quorvan::seat
