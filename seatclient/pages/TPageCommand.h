#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

// A JSON argument as the page wrote it, from the command URL the browser handed over: the
// browser's escapes undone, the escapes the page put into texts (names URL-encoded by the page)
// kept for the one decoding the names get.
std::string PageJsonArgument(std::string_view text);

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
// startdraw(d, e, b): d and e as JSON values, or as strings when they are not JSON.
std::string StartDrawScript(const TDrawState& state);

// A script that calls a page function. Every argument is a JSON text: a text reaches the page
// only as a JSON literal (TextArgument) and JSON from the core or the web is read and written
// again (JsonArgument), so nothing in the data can end the script or the page's script element.
std::string ScriptCall(std::string_view function, std::initializer_list<std::string> jsonArguments);
std::string TextArgument(std::string_view text);
// false when the text is not JSON (nothing is then spliced).
bool JsonArgument(std::string_view json, std::string& out);

// jump, localjump and getlocalmusicinfo: a kind character, one separator character (also when the
// browser escaped it) and the target, not decoded; false when the argument, with its separator
// counted as one character, has two characters or fewer.
struct TJump {
  char kind = 0;
  std::string target;
};
bool ParseJump(std::string_view argument, TJump& out);
// A command line cut into the program and its arguments: blanks separate, double quotes group
// (the quotes are dropped); no shell ever reads it.
std::vector<std::string> SplitCommandLine(std::string_view line);
// Whether a web target may go to the desktop's opener: http and https addresses only.
bool IsWebAddress(std::string_view target);
// The address localjump loads: kind '0' the core's base URL + "/" + path, else the member site + path.
std::string LocalJumpUrl(const TJump& jump, const std::string& baseUrl, const std::string& memberSite);

// convertwin: the member's score, consumed score and luck points (numbers as texts).
struct TConvertWin {
  int score = 0;
  int consumed = 0;
  int luck = 0;
};
bool ParseConvertWin(std::string_view json, TConvertWin& out);
// A number text, or 0 (setgoodluckpoint).
int NumberOrZero(std::string_view text);
// apply_status's argument for the draw sign-up reply.
int RewardApplyStatus(std::string_view reply);
// getServerTime's argument: milliseconds from 1970-01-01 08:00 to a day count (days since
// 1899-12-30, the core's time).
long long PageTimeMs(double dayCount);

// callmusic: name and singer URL-decoded, url unchanged, time an integer.
struct TSongRequest {
  std::string name;
  std::string singer;
  std::string url;
  int seconds = 0;
};
bool ParseSongRequest(std::string_view json, TSongRequest& out);

// How a song request's answer is shown: the text and the countdown (0: none).
class TMsg;
struct TShownAnswer {
  std::string text;
  int countdownMs = 0;
};
TShownAnswer SongAnswer(const TMsg& msg, int result, const std::string& message, int position);
// How a goods order's answer is shown (message: the hours text of -3).
TShownAnswer GoodsAnswer(const TMsg& msg, int result, const std::string& message);

// The load-error fragment: a refresh picture, carried in the fragment itself, linking to target
// (HTML-escaped).
std::string LoadErrorFragment(const std::string& target);

}  // namespace quorvan::seat
