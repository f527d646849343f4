// The member side of the seat's main window: the log-in window's checks and suggestions, the
// log-in through it against the real stand-in web service with the return to the page the member
// came from, QQ log-in and sign-up, the on-line reports reaching the real QuorvanServer, the
// member photo and the local-music tab. The start-up answer comes from a scripted core; the
// datagrams go to the real core.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/Base64.h"
#include "platform/TextCodec.h"
#include "seatclient/SeatPublic.h"
#include "seatclient/member/TFrm_Login.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "seatclient/member/TLuckFile.h"
#include "seatclient/pages/TSeatPages.h"
#include "standins/webservice/StandInWebService.h"
#include "support/CoreServicePorts.h"
#include "support/LogReader.h"
#include "support/WaitFor.h"
#include "SeatFakeCore.h"
#include "SeatWindowFixture.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>

#include <algorithm>
#include <fstream>

namespace quorvan::seat {
namespace {

using test::waitFor;

TEST(MemberLoginWindow, InputChecksInTheirOrder) {
  struct Case {
    const char* name;
    const char* password;
    bool loggedIn;
    const char* error;
    int focus;
  };
  const Case cases[] = {
      {"  ", "pw", false, "× 请输入用户名！", 0},
      {"member", "pw", false, "× 用户名格式不正确！", 0},
      {"@test.cn", "pw", false, "× 用户名格式不正确！", 0},
      {"a@test", "pw", false, "× 用户名格式不正确！", 0},
      {"a.b@test.cn", "pw", false, "× 用户名格式不正确！", 0},
      {"a@.cn", "pw", false, "× 用户名格式不正确！", 0},
      {" a@b.cn ", " ", false, "× 请输入密码！", 1},
      {"a@b.cn", "pw", true, "× 您已经登录，请关闭登录窗体！", -1},
      {"a@b.cn", "pw", false, "", -1},
  };
  for (const Case& c : cases) {
    int focus = 9;
    EXPECT_EQ(TFrm_Login::CheckInput(QString::fromUtf8(c.name), QString::fromUtf8(c.password), c.loggedIn, focus).toStdString(),
              c.error)
        << c.name;
    EXPECT_EQ(focus, c.focus) << c.name;
  }
}

TEST(MemberLoginWindow, SuggestionsFollowWhatIsTyped) {
  const QStringList all = TFrm_Login::Suggestions("tom");
  ASSERT_EQ(all.size(), 11);
  for (int i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], "tom" + QString::fromLatin1(TFrm_Login::kDomains[i]));
  EXPECT_EQ(TFrm_Login::Suggestions("  tom@1"), QStringList({"tom@163.com", "tom@126.com", "tom@139.com"}));
  EXPECT_EQ(TFrm_Login::Suggestions("tom@").size(), 11);
  EXPECT_EQ(TFrm_Login::Suggestions("tom@qq.com"), QStringList({"tom@qq.com"}));
  EXPECT_TRUE(TFrm_Login::Suggestions("tom@x").isEmpty());
}

TEST(LuckFile, GivenOnlyOnTheSameDayAndRun) {
  // Seconds of the local wall clock, as the core's time arrives: noon of 2025-12-06.
  const std::int64_t noon = 1765022400;
  struct Case {
    std::int64_t stored;
    std::uint32_t storedTick, configTick;
    bool given;
  };
  const Case cases[] = {
      {noon, 1'000'000, 1'000'000, true},
      {noon - 300, 1'000'000, 1'300'000, true},   // written 300 s before, tick 300 s on
      {noon - 300, 1'000'000, 1'359'000, true},   // 59 s off
      {noon - 300, 1'000'000, 1'360'000, false},  // a minute off: another run
      {noon - 300, 0xFFFF0000u, 0xFFFF0000u + 300'000u, true},  // the tick wrapped
      {noon - 86400, 1'000'000, 1'000'000, false},                 // another day
  };
  for (const Case& c : cases) EXPECT_EQ(TLuckFile::AlreadyGiven(c.stored, c.storedTick, noon, c.configTick), c.given);
  // Same boot (the tick moved on as the clock did): the calendar day of the core's time decides.
  const std::int64_t hour = 3600;
  const struct {
    std::int64_t stored, server;
    bool given;
  } days[] = {
      {noon + 3 * hour, noon + 5 * hour, true},         // 15:00, then 17:00 the same day
      {noon + 11 * hour, noon + 21 * hour, false},      // 23:00, then 09:00 the next morning
      {noon - 11 * hour, noon - 9 * hour, true},        // 01:00, then 03:00
  };
  for (const auto& d : days) {
    const auto tick = static_cast<std::uint32_t>((d.server - d.stored) * 1000);
    EXPECT_EQ(TLuckFile::AlreadyGiven(d.stored, 1'000'000, d.server, 1'000'000 + tick), d.given) << d.stored;
  }
  EXPECT_EQ(TLuckFile::UnixSecondsOfDayCount(25569.5), 43200);

  test::TempDir dir;
  TLuckFile file(dir / TLuckFile::kFileName);
  file.Check(25569.0 + noon / 86400.0, 5000);
  EXPECT_FALSE(file.Given());
  file.Write();
  TLuckFile again(dir / TLuckFile::kFileName);
  again.Check(25569.0 + (noon + 10) / 86400.0, 15000);
  EXPECT_TRUE(again.Given());
  again.Check(25569.0 + (noon + 10) / 86400.0, 500000);
  EXPECT_FALSE(again.Given());
}

void press(QWidget* widget, int key) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

TEST(MemberLoginWindow, KeysWalkTheSuggestionsAndForgottenPasswordOpensTheSite) {
  TFrm_Login login;
  std::vector<std::pair<std::string, std::string>> tried;
  login.MemberLogin = [&](const std::string& name, const std::string& password) {
    tried.emplace_back(name, password);
    return 0;
  };
  login.OpenLogin(3);
  auto* name = login.findChild<QLineEdit*>("Edt_UserName");
  auto* password = login.findChild<QLineEdit*>("Edt_PassWord");
  auto* list = login.findChild<QListWidget*>("Lst_Mail");
  password->setText("pw");
  EXPECT_EQ(password->displayText(), "**");
  name->setText("tom@1");
  ASSERT_TRUE(list->isVisible());
  EXPECT_EQ(list->height(), std::min(3 * (list->fontMetrics().height() + 1) + 2 * list->frameWidth(), 117));
  // Only a left or right press in the window outside the list hides the list.
  const struct {
    QWidget* target;
    Qt::MouseButton button;
    bool stays;
  } presses[] = {{&login, Qt::MiddleButton, true},
                 {&login, Qt::RightButton, false},
                 {&login, Qt::LeftButton, false},
                 {password, Qt::LeftButton, false},
                 {list->viewport(), Qt::LeftButton, true}};
  for (const auto& p : presses) {
    name->setText("tom@");
    name->setText("tom@1");
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(2, 2), p.target->mapToGlobal(QPointF(2, 2)), p.button, p.button,
                     Qt::NoModifier);
    QApplication::sendEvent(p.target, &down);
    EXPECT_EQ(list->isVisible(), p.stays) << p.target->objectName().toStdString() << " " << p.button;
  }
  // All eleven are taller than the list may grow.
  name->setText("tom");
  EXPECT_EQ(list->height(), TFrm_Login::kMaxListHeight);
  name->setText("tom@1");
  list->setCurrentRow(0);
  press(name, Qt::Key_Down);
  press(name, Qt::Key_Down);
  press(name, Qt::Key_Down);  // never past the last
  EXPECT_EQ(list->currentRow(), 2);
  press(name, Qt::Key_Up);
  press(name, Qt::Key_Tab);
  EXPECT_EQ(name->text(), "tom@126.com");
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(name->cursorPosition(), name->text().size());
  // Enter in the password field logs in; a failure keeps the window with its text.
  password->setText("pw");
  EXPECT_EQ(password->displayText(), "**");
  press(password, Qt::Key_Return);
  ASSERT_EQ(tried.size(), 1u);
  EXPECT_EQ(tried[0], std::make_pair(std::string("tom@126.com"), std::string("pw")));
  EXPECT_EQ(login.findChild<QLabel*>("Lbl_Info")->text(), QString::fromUtf8("× 登录失败，请重试！"));
  EXPECT_NE(login.findChild<QLabel*>("Lbl_Info")->styleSheet().indexOf("#FF6600"), -1);
  EXPECT_TRUE(login.isVisible());
  // Reopening resets the fields and the outcome.
  login.OpenLogin(5);
  EXPECT_TRUE(name->text().isEmpty());
  EXPECT_EQ(login.Outcome(), 0);
  EXPECT_EQ(login.ReturnCode(), 5);
  EXPECT_NE(login.findChild<QLabel*>("Lbl_Info")->styleSheet().indexOf("#BCBCBC"), -1);

  std::string opened;
  login.OpenInBrowser = [&](const std::string& url) { opened = url; };
  login.SetMemberSite("http://site.test/");
  name->setText(" a/b@c.cn ");
  auto* forgot = login.findChild<QLabel*>("Lbl_GetPassword");
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(forgot, &release);
  EXPECT_EQ(opened, "http://site.test/User/getPassword/user_name/a%2Fb@c.cn");
  EXPECT_FALSE(login.isVisible());
}

QImage solid(QColor colour) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

class MemberPanel : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(web.start());
    site = web.base() + "site/";
    ports.voice = test::freePort();
    ports.writeIni(coreDir.path(), {{"Settings", "VoiceIp", "127.0.0.1"}, {"AutoMusic", "IsAutoMusic", "0"}});
    ASSERT_TRUE(daemon.start({"--home", coreDir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
    // The start-up answer from the scripted core; the datagrams to the real one.
    writeSettings(fakeCore.port(), ports.serverUdp, ports.clientUdp);
    fakeCore.set("runstart", platform::Utf8ToGbk(
                                 "1,{\"netbarid\":\"12\",\"netbarname\":\"星空网吧\",\"netbardbname\":\"db12\","
                                 "\"clienturl\":\"" + site + "\",\"clientshowmodel\":\"goods,music,call,activity\","
                                 "\"showlocalmusic\":2,\"showmusictype\":2,\"showgoodluckhelp\":1,"
                                 "\"ip\":\"127.0.0.1\"}"));
    std::filesystem::create_directories(dir / "Data");
    ASSERT_TRUE(solid(Qt::blue).save(QString::fromStdString((dir / "Data" / "face_b.png").string())));
    startWindow();
    ASSERT_TRUE(waitFor([&] { return window->Configured() && window->HandshakesSent() == 1; }));
    window->CallWindow()->ShowMessage = [this](const QString& text, const QString&, int, int, int, QWidget* owner) {
      shown.push_back(text.toStdString());
      owners.push_back(owner);
    };
    window->Ask = [this](const QString& text, const QString&) {
      asked.push_back(text.toStdString());
      return true;
    };
  }
  void TearDown() override {
    test::SeatWindowFixture::TearDown();
    EXPECT_TRUE(daemon.terminate());
  }

  void logInThroughTheWindow(const char* name, const char* password) {
    TFrm_Login* login = window->Members().LoginWindow();
    login->findChild<QLineEdit*>("Edt_UserName")->setText(QString::fromUtf8(name));
    login->findChild<QLineEdit*>("Edt_PassWord")->setText(QString::fromUtf8(password));
    login->DoLogin();
  }
  bool coreLogHas(const std::string& text) const { return test::logContains(coreDir.path(), text); }
  QRgb photoPixel() const {
    return window->findChild<QLabel*>("Img_Photo")->pixmap().toImage().pixel(1, 1);
  }
  std::string info() const {
    return window->Members().LoginWindow()->findChild<QLabel*>("Lbl_Info")->text().toStdString();
  }

  test::StandInWebService web;
  std::string site;
  test::SeatFakeCore fakeCore;
  test::TempDir coreDir;
  test::CoreServicePorts ports;
  test::ChildProgram daemon{"QuorvanServer"};
  std::vector<std::string> shown;
  std::vector<QWidget*> owners;  // the window each box belongs to
  std::vector<std::string> asked;
};

TEST_F(MemberPanel, LogInThroughTheWindowReturnsToThePageAndTheCoreSeesTheMember) {
  TFrm_Login* login = window->Members().LoginWindow();
  // The letters are a member's: before a log-in and after the log-out their picture and count
  // are hidden, and a click on the picture opens no letter window.
  auto* letterPicture = window->findChild<QLabel*>("Img_Letter");
  auto* letterCount = window->findChild<QLabel*>("Lbl_Letter");
  auto clickLetters = [&] {
    const auto calls = window->PageCalls().size();
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(letterPicture, &release);
    const auto& after = window->PageCalls();
    return std::find(after.begin() + static_cast<std::ptrdiff_t>(calls), after.end(), "openletters()") != after.end();
  };
  EXPECT_TRUE(letterPicture->isHidden());
  EXPECT_TRUE(letterCount->isHidden());
  EXPECT_FALSE(clickLetters());
  // From the quiz page's gotologin (return code 7).
  window->OpenLoginWindow(7);
  ASSERT_TRUE(login->isVisible());
  EXPECT_EQ(info(), "请输入登录信息:");
  login->findChild<QLineEdit*>("Edt_UserName")->setText("member@1");
  auto* list = login->findChild<QListWidget*>("Lst_Mail");
  ASSERT_TRUE(list->isVisible());
  EXPECT_EQ(list->count(), 3);
  EXPECT_EQ(list->currentItem()->text(), "member@163.com");

  web.setAnswer("User.login", R"({"status":-2})");
  logInThroughTheWindow("member@test.cn", "bad");
  EXPECT_TRUE(login->isVisible());
  EXPECT_EQ(info(), "× 用户名或密码错误，请重新输入！");
  web.setAnswer("User.login", "");
  logInThroughTheWindow(" member@test.cn ", "pw ");
  EXPECT_FALSE(login->isVisible());
  ASSERT_TRUE(waitFor([&] { return window->LastPageAddress().find("Quiz/index") != std::string::npos; }));
  EXPECT_EQ(window->LastPageAddress(), site + "Quiz/index/db_name/db12/netbarid/12/PHPSESSID/standinsession0001");
  const auto logins = web.records("User.login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1]["text"].asString(),
            "netbarid=12,username=member@test.cn,password=pw,db_name=db12,client_pcname=PC07");
  EXPECT_TRUE(window->Members().User().loggedIn);
  EXPECT_TRUE(window->Members().LuckOnlineRunning());
  EXPECT_TRUE(window->findChild<QWidget*>("Img_Login")->isHidden());
  EXPECT_FALSE(window->findChild<QWidget*>("Img_Out")->isHidden());
  EXPECT_FALSE(window->findChild<QWidget*>("Img_GoodLuckHelp")->isHidden());
  // The on-line report reached the real core.
  ASSERT_TRUE(waitFor([&] { return coreLogHas("member 7 on line at 127.0.0.1 (PC07)"); })) << daemon.output();
  // The luck file now says the points of this run were given.
  EXPECT_TRUE(window->Members().LuckGiven());
  EXPECT_TRUE(std::filesystem::exists(dir / "zandorlog"));

  // The member's unread letters from the site blink until the log-out.
  EXPECT_EQ(window->LetterCount(), 2);
  EXPECT_EQ(window->TrayState(), 2);
  EXPECT_FALSE(letterPicture->isHidden());
  EXPECT_FALSE(letterCount->isHidden());

  // Log-out: the core sees the member leave; the timer stops; the letters go with the member.
  window->Members().LogoutClicked();
  ASSERT_EQ(asked.back(), "您确定要注销吗？");
  EXPECT_FALSE(window->Members().User().loggedIn);
  EXPECT_EQ(window->LetterCount(), 0);
  EXPECT_TRUE(window->findChild<QLabel*>("Lbl_Letter")->text().isEmpty());
  EXPECT_EQ(window->TrayState(), 0);
  EXPECT_TRUE(letterPicture->isHidden());
  EXPECT_TRUE(letterCount->isHidden());
  EXPECT_FALSE(clickLetters());
  EXPECT_FALSE(window->Members().LuckOnlineRunning());
  EXPECT_EQ(web.count("User.loginOut"), 1u);
  ASSERT_TRUE(waitFor([&] { return coreLogHas("member 7 off line at 127.0.0.1 (PC07)"); })) << daemon.output();

  // Started while the music button is down: the user page follows; the second log-in of the
  // run no longer asks for the luck points.
  window->OpenPage(TPage::Music);
  window->Members().LoginImageClicked();
  ASSERT_TRUE(login->isVisible());
  EXPECT_EQ(login->ReturnCode(), 0);
  logInThroughTheWindow("member@test.cn", "pw");
  ASSERT_TRUE(waitFor([&] { return window->LastPageAddress().find("User/index") != std::string::npos; }));
  EXPECT_EQ(web.records("User.login").back()["params"]["is_giveluck"].asString(), "0");

  // Already logged in: the window refuses (opening it ended the member, so log in again first).
  window->OpenLoginWindow(0);
  EXPECT_FALSE(window->Members().User().loggedIn);
  logInThroughTheWindow("member@test.cn", "pw");
  ASSERT_TRUE(window->Members().User().loggedIn);
  login->OpenLogin(0);
  logInThroughTheWindow("member@test.cn", "pw");
  EXPECT_EQ(info(), "× 您已经登录，请关闭登录窗体！");
  // A press into the main window closes the log-in window.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 200), QPointF(5, 200), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &press);
  EXPECT_FALSE(login->isVisible());
}

TEST_F(MemberPanel, QqLogInSignUpAndTheirPages) {
  // The sign-up pages carry the cafe and the luck field.
  window->OpenRegisterPage(false);
  EXPECT_EQ(window->LastPageAddress(), site + "index.php?m=User&a=toRegister&db_name=db12&netbarid=12&p_v=&is_giveluck=1");
  window->OpenRegisterPage(true);
  EXPECT_EQ(window->LastPageAddress().rfind(site + "index.php?m=QqLogin&a=regQqIndex&db_name=db12", 0), 0u);

  // QQ: session id, "/", the enciphered reply; a refusal posts nothing.
  const std::string refused = EncodeMemberRequest(common::Base64Encode(R"({"status":-2})"));
  window->Members().QqLoginOver("QQSESSION/" + refused);
  EXPECT_FALSE(window->Members().User().loggedIn);
  const std::string reply = EncodeMemberRequest(common::Base64Encode(
      R"({"status":-1,"data":{"user_id":"9","email":"qq@test.cn","info":{"realname":"小Q","id_card":"","image":"null"},"good_luck":"1","letter":"0"}})"));
  window->Members().QqLoginOver("QQSESSION/" + reply);
  EXPECT_TRUE(window->Members().User().loggedIn);
  EXPECT_EQ(window->SessionId(), "QQSESSION");
  ASSERT_TRUE(waitFor([&] { return window->LastPageAddress() == site + "User/index/PHPSESSID/QQSESSION"; }));
  ASSERT_TRUE(waitFor([&] { return coreLogHas("member 9 on line at 127.0.0.1 (PC07)"); })) << daemon.output();
  window->Members().MemberLogout();

  // Sign-up failures show their texts; success logs the new member in and opens the user centre.
  const std::pair<int, const char*> failures[] = {{-5, "验证码不正确"}, {-3, "用户名已使用"}, {-2, "密码格式错误"},
                                                  {-1, "用户名不是邮箱"}, {7, "注册失败"}};
  for (const auto& [status, text] : failures) {
    web.setAnswer("User.register", "{\"status\":" + std::to_string(status) + "}");
    shown.clear();
    window->Members().SignUp("email=n%40b.cn&pwd=x");
    ASSERT_TRUE(waitFor([&] { return !shown.empty(); }));
    EXPECT_EQ(shown[0], text);
    // The member's boxes belong to the main window: the call window must not come up with them.
    EXPECT_EQ(owners.back(), window.get());
  }
  web.setStatus("User.register", 500);
  shown.clear();
  window->Members().SignUp("email=n%40b.cn&pwd=x");
  ASSERT_TRUE(waitFor([&] { return !shown.empty(); }));
  EXPECT_EQ(shown[0], "注册失败");
  web.clearControls("User.register");
  web.setAnswer("User.register", "");
  window->Members().SignUp("email=n%40b.cn&pwd=x");
  ASSERT_TRUE(waitFor([&] { return window->Members().User().loggedIn; }));
  EXPECT_EQ(window->Members().User().userId, "8");
  ASSERT_TRUE(waitFor([&] { return window->LastPageAddress() == site + "User/index/PHPSESSID/standinsession0001"; }));
  EXPECT_EQ(web.count("User.clientGetGoodsLuck"), 1u);
  ASSERT_TRUE(waitFor([&] { return coreLogHas("member 8 on line at 127.0.0.1 (PC07)"); })) << daemon.output();
}

TEST_F(MemberPanel, PhotoFromTheSiteOrTheDefaultAndTheLocalMusicTab) {
  // Not logged in: the default photo; a click on it opens the log-in window.
  EXPECT_TRUE(window->Members().PhotoIsDefault());
  EXPECT_EQ(photoPixel(), QColor(Qt::blue).rgb());
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(window->findChild<QLabel*>("Img_Photo"), &release);
  EXPECT_TRUE(window->Members().LoginWindow()->isVisible());
  window->Members().LoginWindow()->close();

  std::filesystem::create_directories(web.root() / "files");
  ASSERT_TRUE(solid(Qt::red).save(QString::fromStdString((web.root() / "files" / "face.png").string())));
  std::ofstream(web.root() / "files" / "broken.png") << "not a picture";
  const auto answerWithImage = [&](const std::string& url) {
    web.setAnswer("User.login", R"({"status":1,"data":{"user_id":"7","email":"member@test.cn","info":{"realname":"张三","image":")" +
                                    url + R"("},"account":{"card_number":"C1","istempcard":"0","score":"1","consume_score":"0"}}})");
  };
  answerWithImage(web.base() + "files/face.png");
  ASSERT_EQ(window->Members().MemberLogin("member@test.cn", "pw", 0), 1);
  ASSERT_TRUE(waitFor([&] { return !window->Members().PhotoLoading() && !window->Members().PhotoIsDefault(); }));
  EXPECT_EQ(photoPixel(), QColor(Qt::red).rgb());
  window->Members().MemberLogout();
  EXPECT_TRUE(window->Members().PhotoIsDefault());

  answerWithImage(web.base() + "files/broken.png");
  ASSERT_EQ(window->Members().MemberLogin("member@test.cn", "pw", 0), 1);
  ASSERT_TRUE(waitFor([&] { return web.count("files") >= 2 && !window->Members().PhotoLoading(); }));
  EXPECT_TRUE(window->Members().PhotoIsDefault());
  EXPECT_EQ(photoPixel(), QColor(Qt::blue).rgb());

  // The local-music tab: shown, local first, a click switches the music page's address.
  auto* tab = window->findChild<QWidget*>("Pnl_Local");
  EXPECT_FALSE(tab->isHidden());
  EXPECT_EQ(tab->size(), QSize(47, 157));
  EXPECT_EQ(tab->x(), (window->width() - 760) / 2 + 775);
  EXPECT_EQ(tab->property("tag").toInt(), 1);
  window->OpenPage(TPage::Music);
  const std::string core = window->LocalInfo().baseUrl;
  EXPECT_EQ(window->LastPageAddress(), core + "/Client/Image/Html/localmusic.html");
  window->ToggleLocalMusic();
  EXPECT_EQ(tab->property("tag").toInt(), 0);
  EXPECT_EQ(window->LastPageAddress(), site + "Music/index");
  window->ToggleLocalMusic();
  EXPECT_EQ(window->LastPageAddress(), core + "/Client/Image/Html/localmusic.html");
}

TEST_F(MemberPanel, ScreenshotForTheDocs) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
  window->show();
  window->OpenLoginWindow(0);
  TFrm_Login* login = window->Members().LoginWindow();
  login->findChild<QLineEdit*>("Edt_UserName")->setText("member@1");
  login->findChild<QLabel*>("Lbl_Info")->setText(QString::fromUtf8("× 用户名格式不正确！"));
  login->findChild<QLabel*>("Lbl_Info")->setStyleSheet("color: #FF6600;");
  test::serveEventsFor(500);
  ASSERT_TRUE(login->grab().save(QString::fromUtf8(folder) + "/QuorvanClt-login.png"));
}

}  // namespace
}  // namespace quorvan::seat
