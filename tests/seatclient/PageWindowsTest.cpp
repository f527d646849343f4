// The page windows of the real seat main window (offscreen, real Chromium) against the stand-in
// web service's member site, whose pages issue each window's commands: the post-log-in pop-up
// after the configuration, its fade-in, place and closing for the run; the lucky wheel's points
// and its closing; the letters' refresh, luck points and page actions; the luck help loaded once;
// a load error's refresh picture; Timer_CheckUserLogin.

#include "platform/TextCodec.h"
#include "seatclient/member/TFrm_Login.h"
#include "seatclient/pages/TFrm_Flash.h"
#include "seatclient/pages/TFrm_GoodLuckHelp.h"
#include "seatclient/pages/TFrm_Letter.h"
#include "seatclient/pages/TFrm_LoginShow.h"
#include "seatclient/pages/TPageBridge.h"
#include "standins/webservice/StandInWebService.h"
#include "support/WaitFor.h"
#include "SeatFakeCore.h"
#include "SeatWindowFixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvan::seat {
namespace {

using test::waitFor;

class PageWindows : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TPageBridge::SchemeRegistered());
    if (!popupReport.empty()) std::ofstream(web.root() / "LoginFrom.report.json") << popupReport;
    ASSERT_TRUE(web.start());
    site = web.base() + "site/";
    writeSettings(fakeCore.port(), test::freePort(), test::freePort());
    fakeCore.set("runstart", platform::Utf8ToGbk("1,{\"netbarid\":\"12\",\"netbarname\":\"星空网吧\",\"netbardbname\":\"db12\","
                                                 "\"clienturl\":\"" + site + "\",\"clientshowmodel\":\"goods,activity\","
                                                 "\"showgoodluckhelp\":1,\"isweblink\":" + webLink + ",\"ip\":\"127.0.0.1\"}"));
    startWindow();
    window->SetCheckUserLoginMs(checkUserLoginMs);
    ASSERT_TRUE(waitFor([&] { return window->Configured() && window->HandshakesSent() == 1; }));
    ASSERT_NE(window->FlashWindow(), nullptr);
    for (TFrm_PageWindow* w : windows()) {
      w->OnCommand = [this, w](const std::string& word, const std::string& argument) {
        commands.push_back(w->objectName().toStdString() + ":" + word + "/" + argument);
      };
    }
  }

  std::vector<TFrm_PageWindow*> windows() const {
    return {window->FlashWindow(), window->LetterWindow(), window->LuckHelpWindow(), window->LoginShowWindow()};
  }
  // Pages of one module the member site served (LoginFrom: the pop-up's query form).
  std::size_t served(const std::string& module) const {
    std::size_t n = 0;
    for (const Json::Value& r : web.records()) {
      const std::string action = r["action"].asString();
      if ((action == "page" && r["text"].asString().rfind(module + "/", 0) == 0) || action == module + ".index") ++n;
    }
    return n;
  }
  void logIn() {
    ASSERT_EQ(window->Members().MemberLogin("tom@126.com", "pw", -1), 1);
    ASSERT_TRUE(window->Members().User().loggedIn);
  }
  // Navigates the window's page as its links do.
  void go(TFrm_PageWindow* w, const std::string& url) {
    w->Browser()->page()->runJavaScript(QString::fromStdString("go('" + url + "')"));
  }
  bool took(const std::string& entry) const { return std::find(commands.begin(), commands.end(), entry) != commands.end(); }
  // The commands one window took, in order: the pop-up reports its page whenever it loads.
  std::vector<std::string> commandsOf(const TFrm_PageWindow* w) const {
    const std::string prefix = w->objectName().toStdString() + ":";
    std::vector<std::string> out;
    for (const auto& c : commands)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  bool loadedOnce(TFrm_PageWindow* w) const { return w->Browser() && !w->WaitInFront() && !w->LoadPending(); }
  QString luckLabel() const { return window->findChild<QLabel*>("Lbl_GoodLuck")->text(); }

  static constexpr int kCheckUserLoginMs = 600;
  static constexpr int kHeldCheckUserLoginMs = 600000;
  int checkUserLoginMs = kCheckUserLoginMs;
  std::string popupReport;
  std::string webLink = "0";
  test::StandInWebService web;
  std::string site;
  test::SeatFakeCore fakeCore;
  std::vector<std::string> commands;
};

TEST_F(PageWindows, NoBrowserUntilAWindowFirstLoads) {
  // The pop-up loads after the configuration; the other three have no renderer yet.
  EXPECT_EQ(window->FlashWindow()->Browser(), nullptr);
  EXPECT_EQ(window->LetterWindow()->Browser(), nullptr);
  EXPECT_EQ(window->LuckHelpWindow()->Browser(), nullptr);
  ASSERT_TRUE(waitFor([&] { return window->LoginShowWindow()->Browser() != nullptr; }));
}

TEST_F(PageWindows, PopUpFadesInAtTheBottomRightWithoutTakingTheFocus) {
  TFrm_LoginShow* popup = window->LoginShowWindow();
  ASSERT_TRUE(waitFor([&] { return popup->FadeSteps().size() == 10; })) << popup->FadeSteps().size();
  EXPECT_EQ(popup->FadeSteps(), (std::vector<int>{0, 30, 60, 90, 120, 150, 180, 210, 240, 255}));
  EXPECT_EQ(popup->property("alphaBlendValue").toInt(), 255);
  EXPECT_FALSE(popup->Fading());
  EXPECT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->size(), QSize(250, 300));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(popup->pos(), QPoint(area.x() + area.width() - 250 - 2, area.y() + area.height() - 300 - 1));
  // The offscreen platform activates every window it shows; the focus is checked on a desktop
  // with a window manager (PageWindowRoad).
  if (QGuiApplication::platformName() != "offscreen") {
    EXPECT_NE(QApplication::activeWindow(), popup);
  }
  EXPECT_TRUE(popup->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(popup->windowFlags().testFlag(Qt::Tool));
  EXPECT_FALSE(popup->WaitInFront());
  EXPECT_EQ(window->QuestOpen(), 0);
  EXPECT_FALSE(window->QuestCheckRunning());
  // The page's address: the query form with the pre-log-in session.
  bool sawSession = false;
  for (const Json::Value& r : web.records())
    if (r["action"].asString() == "LoginFrom.index")
      sawSession = r["params"]["PHPSESSID"].asString() == std::string(kPreLoginSession) &&
                   r["params"]["load_url"].asString() == "http://127.0.0.1:" + std::to_string(fakeCore.port()) + "/Client/Image";
  EXPECT_TRUE(sawSession);

  // Shown again later: placed again 100 ms on, one pixel further into the corner; no second fade.
  go(popup, "zelt://loginshowloadover/{\"isshow\":1,\"height\":200,\"width\":220}");
  ASSERT_TRUE(waitFor([&] { return popup->pos() == QPoint(area.x() + area.width() - 220 - 1, area.y() + area.height() - 200); }));
  EXPECT_EQ(popup->FadeSteps().size(), 10u);

  // Page actions keep the pop-up; a number of no window's table does nothing.
  go(popup, "zelt://gotoother/14");
  go(popup, "zelt://gotoother/12");
  ASSERT_TRUE(waitFor([&] { return window->LastPageAddress().find("User/index") != std::string::npos; }));
  EXPECT_TRUE(popup->isVisible());
  // Closed by its page: never loaded again in this run, not after a log-in either.
  go(popup, "zelt://loginshowclose/");
  ASSERT_TRUE(waitFor([&] { return !popup->isVisible(); }));
  EXPECT_TRUE(popup->ClosedForRun());
  const std::size_t before = served("LoginFrom");
  logIn();
  window->ReloadLoginShow();
  EXPECT_FALSE(popup->LoadPending());
  test::serveEventsFor(300);
  EXPECT_EQ(served("LoginFrom"), before);
}

TEST_F(PageWindows, PopUpLogInNumbersOpenTheirWindows) {
  TFrm_LoginShow* popup = window->LoginShowWindow();
  ASSERT_TRUE(waitFor([&] { return popup->FadeSteps().size() == 10; }));
  go(popup, "zelt://gotologin/3");
  ASSERT_TRUE(waitFor([&] { return window->LastPageAddress().find("toRegister") != std::string::npos; }));
  go(popup, "zelt://gotologin/abc");
  ASSERT_TRUE(waitFor([&] { return window->Members().LoginWindow()->isVisible(); }));
  EXPECT_EQ(window->Members().LoginWindow()->ReturnCode(), 0);
  EXPECT_TRUE(popup->isVisible());
}

class PopUpNotShown : public PageWindows {
 protected:
  void SetUp() override {
    popupReport = R"({"isshow":0,"questopen":1,"height":300,"width":250})";
    PageWindows::SetUp();
  }
};

TEST_F(PopUpNotShown, IsShowZeroClosesItForTheRunAndQuestOpenStartsTheQuestCheck) {
  TFrm_LoginShow* popup = window->LoginShowWindow();
  ASSERT_TRUE(waitFor([&] { return popup->ClosedForRun(); }));
  EXPECT_FALSE(popup->isVisible());
  EXPECT_TRUE(popup->FadeSteps().empty());
  EXPECT_EQ(window->QuestOpen(), 1);
  EXPECT_TRUE(window->QuestCheckRunning());
  window->ReloadLoginShow();
  EXPECT_FALSE(popup->LoadPending());
}

// The seat looks for the game's client among every process of this machine, so the tests that
// start one take turns, also across the test processes CTest runs side by side.
class GameClientTurn {
 public:
  GameClientTurn() : m_fd(::open("/tmp/quorvan-test-game-client.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
    if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
  }
  ~GameClientTurn() {
    if (m_fd >= 0) ::close(m_fd);
  }
  GameClientTurn(const GameClientTurn&) = delete;
  GameClientTurn& operator=(const GameClientTurn&) = delete;

 private:
  int m_fd;
};

TEST_F(PopUpNotShown, QuestCheckNoticesTheGameClientOnce) {
  const GameClientTurn turn;
  ASSERT_TRUE(waitFor([&] { return window->QuestCheckRunning(); }));
  window->SetQuestCheckMs(100);
  test::serveEventsFor(400);
  EXPECT_EQ(window->ShownNoticeNumber(), 0);
  // The game's client as a program of that file name.
  const std::filesystem::path game = dir / "LOLClient.exe";
  std::filesystem::copy_file("/bin/sleep", game);
  QProcess client;
  client.start(QString::fromStdString(game.string()), {"30"});
  ASSERT_TRUE(client.waitForStarted());
  ASSERT_TRUE(waitFor([&] { return window->ShownNoticeNumber() == 9; }));
  // Once per run: closed, it does not come back while the client runs on.
  window->NoticeClosed(9);
  test::serveEventsFor(400);
  EXPECT_EQ(window->ShownNoticeNumber(), 0);
  client.kill();
  client.waitForFinished();
}

// The member site answered the member's quest request: the game-client notice stays away.
TEST_F(PopUpNotShown, QuestCheckStaysSilentOnceTheSiteAnsweredTheQuest) {
  const GameClientTurn turn;
  web.setAnswer("User.getMyGameTask", R"({"status":2,"data":"600"})");
  logIn();
  window->Members().SetActivityTickMs(20);
  clock.advanceMs(180 * 1000);
  ASSERT_TRUE(waitFor([&] { return window->Members().Activities().QuestNoticeDone(); }));
  ASSERT_TRUE(waitFor([&] { return window->QuestCheckRunning(); }));
  window->SetQuestCheckMs(100);
  const std::filesystem::path game = dir / "LOLClient.exe";
  std::filesystem::copy_file("/bin/sleep", game);
  QProcess client;
  client.start(QString::fromStdString(game.string()), {"30"});
  ASSERT_TRUE(client.waitForStarted());
  test::serveEventsFor(800);
  EXPECT_EQ(window->ShownNoticeNumber(), 0);
  const auto& queued = window->Notices().Entries();
  EXPECT_TRUE(std::none_of(queued.begin(), queued.end(), [](const TNoticeEntry& e) { return e.number == 9; }));
  client.kill();
  client.waitForFinished();
}

class PopUpByConfiguration : public PageWindows {
 protected:
  void SetUp() override {
    popupReport = R"({"isshow":0})";
    webLink = "1";
    checkUserLoginMs = kHeldCheckUserLoginMs;
    PageWindows::SetUp();
  }
};

TEST_F(PopUpByConfiguration, CheckUserLoginLoadsThePopUpOnceWhileNoMemberIsLoggedIn) {
  // Once after the configuration; Timer_CheckUserLogin's showing after the page's report loads
  // nothing more.
  ASSERT_TRUE(waitFor([&] { return served("LoginFrom") == 1; }));
  EXPECT_TRUE(window->CheckUserLoginRunning());
  // The timer (held long here: a busy machine may take longer than the short interval to load
  // the page) runs out once the page has reported.
  ASSERT_TRUE(waitFor([&] { return window->LoginShowWindow()->ClosedForRun(); }));
  window->SetCheckUserLoginMs(kCheckUserLoginMs);
  ASSERT_TRUE(waitFor([&] { return !window->CheckUserLoginRunning(); }));
  // The first report closed the pop-up for the run: the timer's showing loads nothing more.
  test::serveEventsFor(kCheckUserLoginMs * 2);
  EXPECT_EQ(served("LoginFrom"), 1u);
}

// Closing the main window hides it to the tray and closes the letter and luck-help windows; the
// title bar's close unloads the music page first.
TEST_F(PageWindows, ClosingTheMainWindowClosesItsMemberWindowsAndTheCloseButtonUnloadsTheMusic) {
  logIn();
  window->show();
  window->OpenLetters();
  window->OpenLuckHelp();
  ASSERT_TRUE(waitFor([&] { return window->LetterWindow()->isVisible() && window->LuckHelpWindow()->isVisible(); }));
  window->close();
  EXPECT_TRUE(waitFor([&] { return !window->LetterWindow()->isVisible() && !window->LuckHelpWindow()->isVisible(); }));

  // A music page of the member site that says it has loaded.
  std::filesystem::create_directories(web.root() / "site");
  std::ofstream(web.root() / "site" / "Music_loaded.html")
      << "<!DOCTYPE html><html><body><script>location.href = 'zelt://musicloadover/';</script></body></html>";
  window->showNormal();
  window->OpenPage(TPage::Music);
  window->Pages()->Browser(TPageBrowser::Music)->load(QUrl(QString::fromStdString(site + "Music/loaded")));
  ASSERT_TRUE(waitFor([&] { return window->Pages()->MusicLoaded(); }, 10000));
  window->findChild<QPushButton*>("But_Close")->click();
  EXPECT_FALSE(window->Pages()->MusicLoaded());
  EXPECT_TRUE(waitFor([&] { return window->Pages()->Browser(TPageBrowser::Music)->url() == QUrl("about:blank"); }))
      << window->Pages()->Browser(TPageBrowser::Music)->url().toString().toStdString();
}

// The draw sign-up carries the card of the billing program's automatic log-in, not the card the
// member site gave the member (none here: no automatic log-in came).
TEST_F(PageWindows, TheDrawSignUpCarriesTheAutomaticLogInsCard) {
  logIn();
  ASSERT_FALSE(window->Members().User().cardNumber.empty());
  EXPECT_EQ(window->Pages()->MemberCard(), window->LocalInfo().cardNumber);
}

TEST_F(PageWindows, CheckUserLoginDoesNothingWithoutTheWebLink) {
  ASSERT_TRUE(waitFor([&] { return served("LoginFrom") == 1; }));
  ASSERT_TRUE(waitFor([&] { return !window->CheckUserLoginRunning(); }));
  test::serveEventsFor(300);
  EXPECT_EQ(served("LoginFrom"), 1u);
}

TEST_F(PageWindows, LuckyWheelPointsLuckAndClosing) {
  logIn();
  TFrm_Flash* wheel = window->FlashWindow();
  // Page number 12: the activities, then the wheel.
  window->OpenPageNumber(12);
  ASSERT_TRUE(wheel->isVisible());
  EXPECT_EQ(wheel->size(), QSize(TFrm_Flash::kClientWidth, TFrm_Flash::kClientHeight));
  ASSERT_TRUE(waitFor([&] { return loadedOnce(wheel); }));
  EXPECT_TRUE(took("TFrm_Flash:flashloadover/"));
  EXPECT_EQ(served("LuckyWheel"), 1u);

  // Without its final slash the word is cancelled and does nothing. The reloaded page's own
  // report comes first (it may come after the wait panel went).
  commands.clear();
  wheel->StartLoad();
  ASSERT_TRUE(waitFor([&] { return wheel->WaitInFront(); }));
  ASSERT_TRUE(waitFor([&] { return served("LuckyWheel") == 2 && took("TFrm_Flash:flashloadover/") && !wheel->WaitInFront(); }));
  commands.clear();
  go(wheel, "zelt://flashloadover");
  go(wheel, "zelt://setgoodluckpoint/15");
  ASSERT_TRUE(waitFor([&] { return took("TFrm_Flash:setgoodluckpoint/15"); }));
  EXPECT_EQ(commandsOf(wheel), std::vector<std::string>{"TFrm_Flash:setgoodluckpoint/15"});
  EXPECT_EQ(luckLabel(), "15");
  go(wheel, "zelt://setgoodluckpoint/x7");
  ASSERT_TRUE(waitFor([&] { return luckLabel() == "0"; }));
  go(wheel, "zelt://convertwin/{\"score\":\"120\",\"consume_score\":\"20\",\"luck\":\"9\"}");
  ASSERT_TRUE(waitFor([&] { return luckLabel() == "9"; }));
  EXPECT_EQ(window->Members().User().score, 120);
  EXPECT_EQ(window->Members().User().consumed, 20);
  go(wheel, "zelt://convertwin/not json");
  go(wheel, "zelt://setgoodluckpoint/4");
  ASSERT_TRUE(waitFor([&] { return luckLabel() == "4"; }));
  EXPECT_EQ(window->Members().User().score, 120);

  // Closing stops the page and asks the member site for the luck points again (its answer: 6).
  const std::size_t asked = web.count("User.clientGetGoodsLuck");
  wheel->close();
  ASSERT_TRUE(waitFor([&] { return web.count("User.clientGetGoodsLuck") == asked + 1; }));
  EXPECT_EQ(luckLabel(), "6");
  ASSERT_TRUE(waitFor([&] { return wheel->Browser()->url() == QUrl("about:blank"); }));

  // 0x20244 reloads it only while it shows.
  window->ReloadFlash();
  EXPECT_FALSE(wheel->LoadPending());
  window->OpenFlash();
  ASSERT_TRUE(waitFor([&] { return served("LuckyWheel") == 3 && loadedOnce(wheel); }));
  window->ReloadFlash();
  EXPECT_TRUE(wheel->LoadPending());
  ASSERT_TRUE(waitFor([&] { return served("LuckyWheel") == 4 && loadedOnce(wheel); }));

  // "gotologin": the log-in window with return code 2, the wheel closed.
  go(wheel, "zelt://gotologin/");
  ASSERT_TRUE(waitFor([&] { return window->Members().LoginWindow()->isVisible(); }));
  EXPECT_EQ(window->Members().LoginWindow()->ReturnCode(), 2);
  EXPECT_FALSE(wheel->isVisible());
}

TEST_F(PageWindows, LettersRefreshLuckAndPageActions) {
  logIn();
  TFrm_Letter* letters = window->LetterWindow();
  window->SetLetterCount(3);
  EXPECT_EQ(window->LetterCount(), 3);
  // Message 2038: the window opens, the count goes.
  window->OpenLetters();
  EXPECT_TRUE(letters->isVisible());
  EXPECT_EQ(letters->size(), QSize(TFrm_Letter::kClientWidth + 2, TFrm_Letter::kClientHeight + 2));
  EXPECT_EQ(window->LetterCount(), 0);
  ASSERT_TRUE(waitFor([&] { return loadedOnce(letters); }));
  EXPECT_TRUE(took("TFrm_Letter:letterloadover/-1"));
  const QString luck = luckLabel();
  EXPECT_NE(luck, "-1");
  // New letters while it shows: no count, the page reloads.
  window->SetLetterCount(2);
  EXPECT_EQ(window->LetterCount(), 0);
  EXPECT_TRUE(window->findChild<QLabel*>("Lbl_Letter")->text().isEmpty());
  ASSERT_TRUE(waitFor([&] { return served("Letter") == 2 && loadedOnce(letters); }));
  EXPECT_EQ(luckLabel(), luck);
  go(letters, "zelt://letterloadover/6");
  ASSERT_TRUE(waitFor([&] { return luckLabel() == "6"; }));

  // A number of no window's table: the window still closes, nothing opens.
  const std::string page = window->LastPageAddress();
  go(letters, "zelt://gotoother/14");
  ASSERT_TRUE(waitFor([&] { return !letters->isVisible(); }));
  test::serveEventsFor(200);
  EXPECT_EQ(window->LastPageAddress(), page);
  // 9 is the pop-up's only; 7 opens the points page.
  window->OpenLetters();
  ASSERT_TRUE(waitFor([&] { return served("Letter") == 3 && loadedOnce(letters); }))
      << served("Letter") << " " << letters->WaitInFront() << " " << letters->LoadPending();
  go(letters, "zelt://gotoother/9");
  ASSERT_TRUE(waitFor([&] { return !letters->isVisible(); }));
  test::serveEventsFor(200);
  EXPECT_EQ(window->LastPageAddress(), page);
  window->OpenLetters();
  ASSERT_TRUE(waitFor([&] { return served("Letter") == 4 && loadedOnce(letters); }));
  go(letters, "zelt://gotoother/7");
  ASSERT_TRUE(waitFor([&] { return window->LastPageAddress().find("Score/index") != std::string::npos; }));
  EXPECT_FALSE(letters->isVisible());
  // "gotologin": the log-in window with return code 8; the member ends here, and the wheel
  // closes with the letters.
  window->OpenLetters();
  window->OpenFlash();
  ASSERT_TRUE(waitFor([&] { return served("Letter") == 5 && loadedOnce(letters); }));
  go(letters, "zelt://gotologin/");
  ASSERT_TRUE(waitFor([&] { return window->Members().LoginWindow()->isVisible(); }));
  EXPECT_EQ(window->Members().LoginWindow()->ReturnCode(), 8);
  EXPECT_FALSE(letters->isVisible());
  EXPECT_FALSE(window->FlashWindow()->isVisible());
  EXPECT_FALSE(window->Members().User().loggedIn);
}

TEST_F(PageWindows, LuckHelpLoadsOnceAndActsBeforeClosing) {
  logIn();
  TFrm_GoodLuckHelp* help = window->LuckHelpWindow();
  window->OpenLuckHelp();
  ASSERT_TRUE(waitFor([&] { return help->PageLoaded(); }));
  EXPECT_FALSE(help->WaitInFront());
  help->close();
  window->OpenLuckHelp();
  EXPECT_TRUE(help->isVisible());
  EXPECT_FALSE(help->LoadPending());
  // The help's address carries no session.
  for (const Json::Value& r : web.records()) {
    if (r["action"].asString() == "page" && r["text"].asString().rfind("LuckInfo/", 0) == 0) {
      EXPECT_EQ(r["text"].asString().find("PHPSESSID"), std::string::npos);
    }
  }
  go(help, "zelt://gotoother/5");
  ASSERT_TRUE(waitFor([&] { return window->FlashWindow()->isVisible(); }));
  EXPECT_FALSE(help->isVisible());
  EXPECT_EQ(served("LuckInfo"), 1u);
}

TEST_F(PageWindows, LoadErrorShowsTheRefreshPictureAndItsRefreshReloads) {
  web.stop();
  TFrm_Letter* letters = window->LetterWindow();
  window->OpenLetters();
  ASSERT_TRUE(waitFor([&] { return letters->Browser() && letters->Browser()->url().toString().startsWith(
                                                            QString::fromStdString("http://127.0.0.1:" + std::to_string(fakeCore.port()))); }))
      << letters->Browser()->url().toString().toStdString();
  EXPECT_FALSE(letters->WaitInFront());
  ASSERT_TRUE(web.start());
  // The refresh picture links to the failed address through "errorrefresh". A busy machine may
  // still be loading the fragment: its link is clicked once, when it is there, and the script's
  // answer may come after the test (the state it writes is shared).
  struct Click {
    bool asking = false;
    bool done = false;
  };
  const auto click = std::make_shared<Click>();
  ASSERT_TRUE(waitFor([&] {
    if (!click->asking && !click->done) {
      click->asking = true;
      letters->Browser()->page()->runJavaScript(
          "(function () { const a = document.querySelector('a'); if (!a) return false; a.click(); return true; })()",
          [click](const QVariant& clicked) {
            click->done = clicked.toBool();
            click->asking = false;
          });
    }
    return click->done;
  }));
  ASSERT_TRUE(waitFor([&] { return served("Letter") == 1 && loadedOnce(letters); }));
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.rfind("TFrm_Letter:errorrefresh/" , 0) == 0; }));
}

TEST_F(PageWindows, MainPageDialCommandOpensTheWheel) {
  window->Pages()->Navigated(TPageBrowser::Client, QUrl(QString::fromStdString(web.base())), "zelt://gotodial/");
  ASSERT_TRUE(waitFor([&] { return window->FlashWindow()->isVisible(); }));
  ASSERT_TRUE(waitFor([&] { return loadedOnce(window->FlashWindow()); }));
}

TEST_F(PageWindows, CommandsFromAnotherOriginAreRefused) {
  TFrm_Flash* wheel = window->FlashWindow();
  window->OpenFlash();
  ASSERT_TRUE(waitFor([&] { return loadedOnce(wheel); }));
  logIn();
  wheel->Navigated(QUrl("http://127.0.0.2:1/"), "zelt://setgoodluckpoint/77");
  EXPECT_NE(luckLabel(), "77");
  wheel->Navigated(QUrl(QString::fromStdString(web.base())), "zelt://setgoodluckpoint/77");
  EXPECT_EQ(luckLabel(), "77");
}

// Under X with QUORVAN_SCREENSHOT_DIR: the four windows with their pages, for the docs.
TEST_F(PageWindows, ScreenshotsForTheDocs) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty() || QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs X and QUORVAN_SCREENSHOT_DIR";
  auto shoot = [&](QWidget* w, const char* name) {
    test::serveEventsFor(1500);
    const QString file = QString::fromUtf8(folder) + "/" + name;
    // The browsers draw through the GPU path: the X server's picture of the window holds them.
    QProcess::execute("import", {"-window", "0x" + QString::number(w->winId(), 16), file});
    EXPECT_TRUE(QFile::exists(file)) << name;
  };
  TFrm_LoginShow* popup = window->LoginShowWindow();
  ASSERT_TRUE(waitFor([&] { return popup->FadeSteps().size() == 10; }));
  shoot(popup, "QuorvanClt-loginshow.png");
  popup->close();
  logIn();
  window->OpenFlash();
  ASSERT_TRUE(waitFor([&] { return loadedOnce(window->FlashWindow()); }));
  shoot(window->FlashWindow(), "QuorvanClt-luckywheel.png");
  window->FlashWindow()->close();
  window->OpenLetters();
  ASSERT_TRUE(waitFor([&] { return loadedOnce(window->LetterWindow()); }));
  shoot(window->LetterWindow(), "QuorvanClt-letters.png");
  window->LetterWindow()->close();
  window->OpenLuckHelp();
  ASSERT_TRUE(waitFor([&] { return window->LuckHelpWindow()->PageLoaded(); }));
  shoot(window->LuckHelpWindow(), "QuorvanClt-luckhelp.png");
}

}  // namespace
}  // namespace quorvan::seat
