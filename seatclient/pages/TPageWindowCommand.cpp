/*
 * Maps the four page windows to their addresses and command words, and turns the numbers and JSON
 * their pages send into actions, without touching any browser. PageWindowAddress builds each
 * address from TLocalInfo and the session: SessionSuffix gives the path form, SessionQuery the
 * query form used by the pop-up. IsPageWindowWord checks an incoming word against the window's
 * fixed list. GotoOtherTarget, LoginShowAction and ParseLoginShowReport read the page's arguments,
 * and any text that is not a number counts as 0. NextFadeOpacity steps the pop-up's fade-in.
 */
#include "seatclient/pages/TPageWindowCommand.h"

#include "platform/Json.h"
#include "platform/JsonFields.h"
#include "seatclient/pages/TPageCommand.h"

#include <array>

namespace quorvan::seat {
namespace {

// Opacity grows by this much each tick and is capped at kOpaque. From 0 it reaches 255 after nine
// more ticks: 30, 60, ... 240, 255.
constexpr int kFadeStep = 30;
constexpr int kOpaque = 255;

// Each window accepts only its own list, so a word another window knows, such as convertwin in the
// letter window, is no command here.
constexpr std::array kFlashWords{"errorrefresh", "gotologin", "convertwin", "setgoodluckpoint", "flashloadover"};
constexpr std::array kLetterWords{"errorrefresh", "gotologin", "letterloadover", "gotoother"};
constexpr std::array kLuckHelpWords{"errorrefresh", "goodluckhelpover", "gotoother"};
constexpr std::array kLoginShowWords{"errorrefresh", "gotologin",      "loginshowloadover",
                                     "loginshowmove", "loginshowclose", "gotoother"};

// A linear scan with exact, case-sensitive comparison.
template <typename Words>
bool contains(const Words& words, std::string_view word) {
  for (std::string_view w : words)
    if (w == word) return true;
  return false;
}

// The cafe's path segment: db_name "abc" and netbarId 7 give "/db_name/abc/netbarid/7".
std::string cafePath(const TLocalInfo& info) {
  return "/db_name/" + info.netbarDbName + "/netbarid/" + std::to_string(info.netbarId);
}

// Reads the field as text and passes it through NumberOrZero, so a field that is not a number text
// gives 0.
int jsonNumber(const Json::Value& value) { return NumberOrZero(platform::JsonText(value)); }

}  // namespace

// The query-string form of the session, for addresses built from ?-parameters; an empty id gives
// kPreLoginSession.
std::string SessionQuery(const std::string& sessionId) {
  return "&PHPSESSID=" + (sessionId.empty() ? std::string(kPreLoginSession) : sessionId);
}

std::string PageWindowAddress(TPageWindowKind kind, const TLocalInfo& info, const std::string& sessionId) {
  const std::string& site = info.clientUrl;
  // LuckHelp carries no session at all. Flash and Letter append the path-style suffix, and
  // LoginShow ends with the query form.
  switch (kind) {
    case TPageWindowKind::Flash:
      return site + "LuckyWheel/index" + cafePath(info) + "/pcname/" + info.pcName + SessionSuffix(sessionId);
    case TPageWindowKind::Letter:
      return site + "Letter/index" + cafePath(info) + SessionSuffix(sessionId);
    case TPageWindowKind::LuckHelp:
      return site + "LuckInfo/index" + cafePath(info);
    case TPageWindowKind::LoginShow:
      return site + "index.php?m=LoginFrom&a=index&db_name=" + info.netbarDbName +
             "&netbarid=" + std::to_string(info.netbarId) + "&load_url=" + info.baseUrl + "/Client/Image" +
             SessionQuery(sessionId);
  }
  return {};
}

bool IsPageWindowWord(TPageWindowKind kind, std::string_view word) {
  switch (kind) {
    case TPageWindowKind::Flash: return contains(kFlashWords, word);
    case TPageWindowKind::Letter: return contains(kLetterWords, word);
    case TPageWindowKind::LuckHelp: return contains(kLuckHelpWords, word);
    case TPageWindowKind::LoginShow: return contains(kLoginShowWords, word);
  }
  return false;
}

// Numbers 1 to 8 and 17 open the same page from every window. Numbers 9 to 16 work only from the
// log-in pop-up, where 14 returns false. A non-number argument is 0 and returns false. Example:
// "10" gives Task with wParam 1 from LoginShow, and false from Letter.
bool GotoOtherTarget(TPageWindowKind kind, std::string_view argument, TPageTarget& out) {
  const int number = NumberOrZero(argument);
  switch (number) {
    case 1: out = {TPage::UserPage, 1}; return true;
    case 2: out = {TPage::MessageBoard, 1}; return true;
    case 3: out = {TPage::Draw, 0}; return true;
    case 4: out = {TPage::SecKill, 0}; return true;
    case 5: out = {TPage::LuckyWheel, 0}; return true;
    case 6: out = {TPage::Quiz, 0}; return true;
    case 7: out = {TPage::Score, 0}; return true;
    case 8: out = {TPage::Task, 0}; return true;
    case 17: out = {TPage::Games, 4}; return true;
    default: break;
  }
  if (kind != TPageWindowKind::LoginShow) return false;
  switch (number) {
    case 9: out = {TPage::Passthrough, 0}; return true;
    case 10: out = {TPage::Task, 1}; return true;
    case 11: out = {TPage::Quiz, 1}; return true;
    case 12: out = {TPage::UserPage, 0}; return true;
    case 13: out = {TPage::UserPage, 2}; return true;
    case 15: out = {TPage::UserPage, 3}; return true;
    case 16: out = {TPage::UserPage, 4}; return true;
    default: return false;
  }
}

// Notice, Goods, Movie, Activity, Navigation, UserCentre, Music, LuckyWheel and Letters all fall
// to the default and give 0.
int PageMessage(const TPageTarget& target) {
  switch (target.page) {
    case TPage::UserPage: return 2039;
    case TPage::MessageBoard: return 2040;
    case TPage::Draw: return 2024;
    case TPage::SecKill: return 2030;
    case TPage::Quiz: return 2036;
    case TPage::Score: return 2031;
    case TPage::Task: return 2033;
    case TPage::Passthrough: return 2041;
    case TPage::Games: return 2042;
    default: return 0;
  }
}

// Only 2 and 3 choose another way; every other value, a non-number included, means the ordinary
// log-in.
TLoginShowAction LoginShowAction(std::string_view argument) {
  switch (NumberOrZero(argument)) {
    case 2: return TLoginShowAction::QqLogin;
    case 3: return TLoginShowAction::SignUp;
    default: return TLoginShowAction::LogIn;
  }
}

// Text that is not a JSON object fails, and out is left untouched. Inside an object, a missing or
// non-number field gives 0, and show is true only when isshow reads as 1.
bool ParseLoginShowReport(std::string_view json, TLoginShowReport& out) {
  Json::Value value;
  if (!platform::JsonRead(json, value) || !value.isObject()) return false;
  out.questOpen = jsonNumber(value["questopen"]);
  out.show = jsonNumber(value["isshow"]) == 1;
  out.height = jsonNumber(value["height"]);
  out.width = jsonNumber(value["width"]);
  return true;
}

// Any negative value restarts at 0. The sum is capped, so 240 gives 255 rather than 270.
int NextFadeOpacity(int current) {
  if (current < 0) return 0;
  return current + kFadeStep > kOpaque ? kOpaque : current + kFadeStep;
}

}  // namespace quorvan::seat
