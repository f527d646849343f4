// The page windows' pure parts: their addresses, their command words, the "gotoother" table of
// each window, the pop-up's log-in numbers, its report and its fade-in.

#include "seatclient/pages/TPageWindowCommand.h"

#include <gtest/gtest.h>

namespace quorvan::seat {
namespace {

// The cafe every address test uses. clientUrl ends in "/" and baseUrl does not, and the expected
// addresses rely on that.
TLocalInfo cafe() {
  TLocalInfo info;
  info.clientUrl = "http://127.0.0.1:8080/site/";
  info.baseUrl = "http://127.0.0.1:9000";
  info.netbarDbName = "cafe_db";
  info.netbarId = 42;
  info.pcName = "PC07";
  return info;
}

// Flash and Letter add the session, or kPreLoginSession when it is empty. LuckHelp carries none.
// LoginShow builds a query string whose load_url is baseUrl plus "/Client/Image".
TEST(PageWindowAddress, EachWindowItsAddressAndSession) {
  const TLocalInfo info = cafe();
  const std::string pre(kPreLoginSession);
  struct Case {
    TPageWindowKind kind;
    const char* session;
    std::string address;
  };
  const Case cases[] = {
      {TPageWindowKind::Flash, "", info.clientUrl + "LuckyWheel/index/db_name/cafe_db/netbarid/42/pcname/PC07/PHPSESSID/" + pre},
      {TPageWindowKind::Flash, "s1", info.clientUrl + "LuckyWheel/index/db_name/cafe_db/netbarid/42/pcname/PC07/PHPSESSID/s1"},
      {TPageWindowKind::Letter, "s1", info.clientUrl + "Letter/index/db_name/cafe_db/netbarid/42/PHPSESSID/s1"},
      {TPageWindowKind::LuckHelp, "s1", info.clientUrl + "LuckInfo/index/db_name/cafe_db/netbarid/42"},
      {TPageWindowKind::LoginShow, "",
       info.clientUrl + "index.php?m=LoginFrom&a=index&db_name=cafe_db&netbarid=42&load_url=http://127.0.0.1:9000/Client/Image&PHPSESSID=" + pre},
      {TPageWindowKind::LoginShow, "s1",
       info.clientUrl + "index.php?m=LoginFrom&a=index&db_name=cafe_db&netbarid=42&load_url=http://127.0.0.1:9000/Client/Image&PHPSESSID=s1"},
  };
  for (const Case& c : cases) EXPECT_EQ(PageWindowAddress(c.kind, info, c.session), c.address);
}

// Each row says which window kinds take the word. "errorrefresh" is the only word all four take,
// the main browsers' words are taken by none, and matching is case-sensitive.
TEST(PageWindowWords, EachWindowTakesOnlyItsOwn) {
  using K = TPageWindowKind;
  struct Case {
    const char* word;
    bool flash, letter, help, popup;
  };
  const Case cases[] = {
      {"errorrefresh", true, true, true, true},       {"gotologin", true, true, false, true},
      {"convertwin", true, false, false, false},      {"setgoodluckpoint", true, false, false, false},
      {"flashloadover", true, false, false, false},   {"letterloadover", false, true, false, false},
      {"gotoother", false, true, true, true},         {"goodluckhelpover", false, false, true, false},
      {"loginshowloadover", false, false, false, true}, {"loginshowmove", false, false, false, true},
      {"loginshowclose", false, false, false, true},  {"goodsorder", false, false, false, false},
      {"jump", false, false, false, false},           {"GOTOOTHER", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPageWindowWord(K::Flash, c.word), c.flash) << c.word;
    EXPECT_EQ(IsPageWindowWord(K::Letter, c.word), c.letter) << c.word;
    EXPECT_EQ(IsPageWindowWord(K::LuckHelp, c.word), c.help) << c.word;
    EXPECT_EQ(IsPageWindowWord(K::LoginShow, c.word), c.popup) << c.word;
  }
}

// The same table holds for Letter, LuckHelp and LoginShow. A row with message 0 never acts, and
// popupOnly rows act only in LoginShow.
TEST(GotoOther, NumbersOneToSeventeenPerWindow) {
  struct Row {
    int number;
    int message;  // 0: nothing; -1: the lucky-wheel window
    int wParam;
    bool popupOnly;
  };
  const Row rows[] = {
      {1, 2039, 1, false}, {2, 2040, 1, false}, {3, 2024, 0, false}, {4, 2030, 0, false}, {5, -1, 0, false},
      {6, 2036, 0, false}, {7, 2031, 0, false}, {8, 2033, 0, false}, {9, 2041, 0, true},  {10, 2033, 1, true},
      {11, 2036, 1, true}, {12, 2039, 0, true}, {13, 2039, 2, true}, {14, 0, 0, false},   {15, 2039, 3, true},
      {16, 2039, 4, true}, {17, 2042, 4, false},
  };
  for (TPageWindowKind kind : {TPageWindowKind::Letter, TPageWindowKind::LuckHelp, TPageWindowKind::LoginShow}) {
    const bool popup = kind == TPageWindowKind::LoginShow;
    for (const Row& r : rows) {
      TPageTarget target;
      const bool acts = GotoOtherTarget(kind, std::to_string(r.number), target);
      const bool expected = r.message != 0 && (popup || !r.popupOnly);
      ASSERT_EQ(acts, expected) << "window " << static_cast<int>(kind) << " number " << r.number;
      if (!acts) continue;
      // Number 5 targets the LuckyWheel page, where the other numbers map to a message and wParam.
      if (r.message == -1) {
        EXPECT_EQ(target.page, TPage::LuckyWheel) << r.number;
      } else {
        EXPECT_EQ(PageMessage(target), r.message) << r.number;
        EXPECT_EQ(target.wParam, r.wParam) << r.number;
      }
    }
    // Refused are numbers outside 1 to 17, empty text, letters, digits followed by text, and an
    // eleven-digit number.
    TPageTarget target;
    for (const char* odd : {"0", "18", "-1", "", "abc", "5x", "99999999999"})
      EXPECT_FALSE(GotoOtherTarget(kind, odd, target)) << odd;
  }
}

TEST(LoginShowAction, TwoQqThreeSignUpElseLogIn) {
  EXPECT_EQ(LoginShowAction("2"), TLoginShowAction::QqLogin);
  EXPECT_EQ(LoginShowAction("3"), TLoginShowAction::SignUp);
  // Only exactly "2" and "3" choose QQ log-in and sign-up; "2.0", "-2" and any other text give
  // LogIn.
  for (const char* other : {"0", "1", "4", "", "x", "2.0", "-2"}) EXPECT_EQ(LoginShowAction(other), TLoginShowAction::LogIn) << other;
}

// Values may be JSON numbers or numeric strings. isshow counts as shown only when 1, so 2 gives
// false, and an unreadable value gives 0. Anything but a JSON object is refused.
TEST(LoginShowReport, ReadsNumbersAndTextsAndRefusesWhatIsNotJson) {
  struct Case {
    const char* json;
    bool ok;
    int questOpen;
    bool show;
    int width, height;
  };
  const Case cases[] = {
      {R"({"questopen":1,"isshow":1,"height":300,"width":250})", true, 1, true, 250, 300},
      {R"({"questopen":"0","isshow":"1","height":"300","width":"250"})", true, 0, true, 250, 300},
      {R"({"isshow":0,"height":300,"width":250})", true, 0, false, 250, 300},
      {R"({"isshow":2})", true, 0, false, 0, 0},
      {R"({"isshow":"yes","height":"tall"})", true, 0, false, 0, 0},
      {R"([1,2])", false, 0, false, 0, 0},
      {"isshow=1", false, 0, false, 0, 0},
      {"", false, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    TLoginShowReport report;
    ASSERT_EQ(ParseLoginShowReport(c.json, report), c.ok) << c.json;
    if (!c.ok) continue;
    EXPECT_EQ(report.questOpen, c.questOpen) << c.json;
    EXPECT_EQ(report.show, c.show) << c.json;
    EXPECT_EQ(report.width, c.width) << c.json;
    EXPECT_EQ(report.height, c.height) << c.json;
  }
}

TEST(LoginShowFade, ZeroThenThirtyStepsThenOpaque) {
  std::vector<int> steps;
  // From -1 the first step gives 0. Each later step adds 30, and after 240 comes 255 rather than
  // 270. The loop ends at 255.
  for (int opacity = -1; opacity != 255;) {
    opacity = NextFadeOpacity(opacity);
    steps.push_back(opacity);
    // The size check stops a sequence that never reaches 255 from looping forever.
    ASSERT_LT(steps.size(), 20u);
  }
  EXPECT_EQ(steps, (std::vector<int>{0, 30, 60, 90, 120, 150, 180, 210, 240, 255}));
}

}  // namespace
}  // namespace quorvan::seat
