/*
 * Builds the main window's page addresses and translates between pages and the numbers other code
 * passes around: command-line page numbers, log-in return codes and button indexes. PageAddress
 * joins either the local HTML folder under baseUrl or the member site clientUrl with the cafe's
 * path and the session suffix. PageOfNumber filters numbers by the buttons TLocalInfo shows.
 * ReturnCodeOfPage reads the shown page from its address before a log-in, and PageOfReturnCode
 * turns that code back into a page to open afterwards. Every function reads only its arguments.
 */
#include "seatclient/pages/TSeatPages.h"

#include "seatclient/THttp.h"

#include <algorithm>
#include <cctype>

namespace quorvan::seat {
namespace {

// Each character passes through unsigned char, because std::tolower on a negative char value is
// undefined. This lowering makes the address matching below ignore case.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string cafePath(const TLocalInfo& info) {
  return "/db_name/" + info.netbarDbName + "/netbarid/" + std::to_string(info.netbarId);
}

}  // namespace

// Path-style session segment: an empty id gives "/PHPSESSID/" followed by kPreLoginSession, and
// any other id is used as given.
std::string SessionSuffix(const std::string& sessionId) {
  return "/PHPSESSID/" + (sessionId.empty() ? std::string(kPreLoginSession) : sessionId);
}

// Local pages sit under baseUrl + "/Client/Image/Html/", and the rest are clientUrl followed
// directly by their path. wParam changes only MessageBoard, UserPage, Task and Quiz, and
// localMusic changes only Music.
std::string PageAddress(TPage page, int wParam, const TLocalInfo& info, const std::string& sessionId, bool localMusic) {
  const std::string html = info.baseUrl + "/Client/Image/Html/";
  const std::string& site = info.clientUrl;
  const std::string session = SessionSuffix(sessionId);
  switch (page) {
    case TPage::Notice:
      return html + "notice.html";
    case TPage::Goods:
      return html + "goods.html";
    case TPage::Movie:
      return html + "movie.html";
    case TPage::Activity:
      return html + "activity.html";
    case TPage::Draw:
      return html + "draw.html";
    case TPage::Navigation:
      return site + "Hkcu";
    case TPage::MessageBoard:
      // The cafe name is form-encoded because it is free text. wParam 1 adds "/v/1" after the
      // session.
      return site + "Message/index" + cafePath(info) + "/computer_num/" + info.pcName + "/netbar_name/" +
             THttp::FormEncoded(info.netbarName) + session + (wParam == 1 ? "/v/1" : "");
    case TPage::UserCentre:
      return site + "User/index" + session;
    case TPage::UserPage: {
      // wParam 1, wParam 2, and wParam 3 or 4 each pick their own path. Any other value, 0
      // included, gives User/index.
      const char* path = wParam == 1   ? "User/seachLuck"
                         : wParam == 2 ? "User/seachDraw/order_field/child_type/order_type/DESC/seach_type/1"
                         : wParam == 3 || wParam == 4 ? "User/toEditUser"
                                                      : "User/index";
      return site + path + session;
    }
    case TPage::SecKill:
      return site + "SecKill/index" + cafePath(info) + session;
    case TPage::Score:
      return site + "Score/index" + cafePath(info) + session;
    case TPage::Task:
      // Unlike MessageBoard, the "/v/2" of wParam 1 sits before the session. Example: netbar
      // "abc", id 7 and wParam 1 give clientUrl +
      // "Task/index/db_name/abc/netbarid/7/v/2/PHPSESSID/" + the session id.
      return site + "Task/index" + cafePath(info) + (wParam == 1 ? "/v/2" : "") + session;
    case TPage::Quiz:
      return site + "Quiz/index" + cafePath(info) + (wParam == 1 ? "/v/2" : "") + session;
    case TPage::Passthrough:
      return site + "Passthrough/index" + cafePath(info) + session;
    case TPage::Games:
      return site + "Games/index" + cafePath(info) + session;
    case TPage::Music:
      return localMusic ? html + "localmusic.html" : site + "Music/index";
    // LuckyWheel and Letters are windows, not pages of the page area, so they get an empty
    // address.
    case TPage::LuckyWheel:
    case TPage::Letters:
      break;
  }
  return {};
}

// Numbers 5, 9, 10, anything above 18 and any number whose button is hidden all give the default
// target, Notice with wParam 0. Numbers 8 and 11 to 18 all depend on showActivity alone.
TPageTarget PageOfNumber(int number, const TLocalInfo& info) {
  const bool activity = info.showActivity;
  switch (number) {
    case 1: return {TPage::UserCentre, 0};
    case 2: return info.showGoods ? TPageTarget{TPage::Goods, 0} : TPageTarget{};
    case 3: return info.showMovie ? TPageTarget{TPage::Movie, 0} : TPageTarget{};
    case 4: return info.showMusic ? TPageTarget{TPage::Music, 0} : TPageTarget{};
    case 6: return info.showBbs ? TPageTarget{TPage::MessageBoard, 0} : TPageTarget{};
    case 7: return {TPage::Navigation, 0};
    case 8: return activity ? TPageTarget{TPage::Activity, 0} : TPageTarget{};
    case 11: return activity ? TPageTarget{TPage::Score, 0} : TPageTarget{};
    case 12: return activity ? TPageTarget{TPage::Activity, 1} : TPageTarget{};
    case 13: return activity ? TPageTarget{TPage::SecKill, 0} : TPageTarget{};
    case 14: return activity ? TPageTarget{TPage::Task, 0} : TPageTarget{};
    case 15: return activity ? TPageTarget{TPage::Draw, 0} : TPageTarget{};
    case 16: return activity ? TPageTarget{TPage::Quiz, 0} : TPageTarget{};
    case 17: return activity ? TPageTarget{TPage::Passthrough, 0} : TPageTarget{};
    case 18: return activity ? TPageTarget{TPage::Games, 0} : TPageTarget{};
    default: return {};
  }
}

// While music is down the code is 0, whatever page shows. Matching ignores case. The two local
// pages must match their full address, while a site page only needs its path somewhere in the
// address. The first match in this order wins. Example: ".../quiz/INDEX/db_name/abc" gives 7.
// Codes 2 and 6 are never produced here.
int ReturnCodeOfPage(const std::string& currentPage, bool musicDown, const std::string& baseUrl) {
  if (musicDown) return 0;
  const std::string page = lower(currentPage);
  const std::string html = lower(baseUrl + "/Client/Image/Html/");
  auto has = [&](const char* path) { return page.find(lower(path)) != std::string::npos; };
  if (page == html + "activity.html") return 9;
  if (has("Message/index")) return 1;
  if (has("SecKill/index")) return 3;
  if (has("Score/index")) return 4;
  if (has("Task/index")) return 5;
  if (has("Quiz/index")) return 7;
  if (has("Letter/index")) return 8;
  if (page == html + "draw.html") return 10;
  if (has("Passthrough/index")) return 11;
  if (has("Games/index")) return 12;
  return 0;
}

// Code 0, and every code outside the table, leads to UserPage with wParam 0. Code 6 reopens Task
// with wParam 1.
TPageTarget PageOfReturnCode(int code) {
  switch (code) {
    case 1: return {TPage::MessageBoard, 0};
    case 2: return {TPage::LuckyWheel, 0};
    case 3: return {TPage::SecKill, 0};
    case 4: return {TPage::Score, 0};
    case 5: return {TPage::Task, 0};
    case 6: return {TPage::Task, 1};
    case 7: return {TPage::Quiz, 0};
    case 8: return {TPage::Letters, 0};
    case 9: return {TPage::Activity, 0};
    case 10: return {TPage::Draw, 0};
    case 11: return {TPage::Passthrough, 0};
    case 12: return {TPage::Games, 0};
    default: return {TPage::UserPage, 0};
  }
}

// Every activity-type page lights the same button, 7. UserCentre, UserPage, LuckyWheel and Letters
// light none.
int ButtonOfPage(TPage page) {
  switch (page) {
    case TPage::Notice: return 0;
    case TPage::Goods: return 1;
    case TPage::Movie: return 2;
    case TPage::Music: return 3;
    case TPage::MessageBoard: return 5;
    case TPage::Navigation: return 6;
    case TPage::Activity:
    case TPage::Draw:
    case TPage::SecKill:
    case TPage::Score:
    case TPage::Task:
    case TPage::Quiz:
    case TPage::Passthrough:
    case TPage::Games:
      return 7;
    default:
      return -1;
  }
}

}  // namespace quorvan::seat
