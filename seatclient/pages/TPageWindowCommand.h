#pragma once

#include "seatclient/TLocalInfo.h"
#include "seatclient/pages/TSeatPages.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorvan::seat {

// The page windows' side of the page bridge, free of any browser: their addresses, their command
// words, the page actions of "gotoother", the pop-up's report and its fade-in. Pure.

enum class TPageWindowKind { Flash, Letter, LuckHelp, LoginShow };

// The window's page address (session: the member's session id, "" before any log-in).
std::string PageWindowAddress(TPageWindowKind kind, const TLocalInfo& info, const std::string& sessionId);

// "&PHPSESSID=" + the session id, or the pre-log-in value.
std::string SessionQuery(const std::string& sessionId);

// Whether a word (compared exactly) is one of the window's command words.
bool IsPageWindowWord(TPageWindowKind kind, std::string_view word);

// The page a "gotoother" number opens from the window (the argument as a number, 0 when it is
// none); false: the number does nothing there. LuckyWheel: the main window opens the wheel.
bool GotoOtherTarget(TPageWindowKind kind, std::string_view argument, TPageTarget& out);

// The message a page of the main window opens with, for the log and the tests (2039 user page ...).
int PageMessage(const TPageTarget& target);

// What the pop-up's "gotologin" number does, 100 ms later.
enum class TLoginShowAction { QqLogin, SignUp, LogIn };
TLoginShowAction LoginShowAction(std::string_view argument);

// "loginshowloadover": the game-quest switch and whether and how large the pop-up shows.
struct TLoginShowReport {
  int questOpen = 0;
  bool show = false;
  int width = 0;
  int height = 0;
};
// false when the argument is not a JSON object (the pop-up then does nothing).
bool ParseLoginShowReport(std::string_view json, TLoginShowReport& out);

// The fade-in's next opacity after current (-1: before the first tick); 255 ends it.
int NextFadeOpacity(int current);

}  // namespace quorvan::seat
