#pragma once

#include "seatclient/TLocalInfo.h"

#include <string>
#include <string_view>

namespace quorvan::seat {

// The main window's pages: their addresses, the page numbers of the command line and of a second
// start, and the return codes that bring a member back to his page after a log-in. Pure.

enum class TPage {
  Notice,
  Goods,
  Movie,
  Activity,
  Draw,
  Navigation,
  MessageBoard,
  UserCentre,
  UserPage,
  SecKill,
  Score,
  Task,
  Quiz,
  Passthrough,
  Games,
  Music,
  // Not pages of the page area: windows a page number or a return code opens.
  LuckyWheel,
  Letters,
};

struct TPageTarget {
  TPage page = TPage::Notice;
  int wParam = 0;
};

// The session id pages carry before any log-in.
inline constexpr std::string_view kPreLoginSession = "8301746295kqmzrtfhpveo";

// "/PHPSESSID/" + the member's session id, or the pre-log-in value when there is none.
std::string SessionSuffix(const std::string& sessionId);

// The address of a page (Music: the local page when localMusic, else the member site's).
std::string PageAddress(TPage page, int wParam, const TLocalInfo& info, const std::string& sessionId,
                        bool localMusic = false);

// The page of a page number; a number outside the table or whose button is hidden: Notice.
// Number 12 gives Activity with wParam 1 (the lucky-wheel window follows).
TPageTarget PageOfNumber(int number, const TLocalInfo& info);

// The return code of the page shown when the log-in image is clicked.
int ReturnCodeOfPage(const std::string& currentPage, bool musicDown, const std::string& baseUrl);
// The page a return code opens after a log-in.
TPageTarget PageOfReturnCode(int code);

// The page button group index of a page (0 notice ... 7 activities; -1 none pressed).
int ButtonOfPage(TPage page);

}  // namespace quorvan::seat
