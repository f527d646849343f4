// The member web site against the real stand-in web service: the log-in envelope, the session
// cookie in page addresses and requests, the automatic log-in after 0x20213, sign-up and binding
// results, luck refresh and log-out, through a seat window configured by a scripted core.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/CipherEnvelope.h"
#include "platform/TextCodec.h"
#include "seatclient/member/TFrm_Login.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "seatclient/TfrmDlg.h"
#include "seatclient/member/TMemberSite.h"
#include "seatclient/pages/TSeatPages.h"
#include "standins/webservice/StandInWebService.h"
#include "support/WaitFor.h"
#include "SeatFakeCore.h"
#include "SeatWindowFixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <cstring>
#include <functional>

namespace quorvan::seat {
namespace {

using common::TPacketBuilder;
using test::waitFor;

// Each test starts from a seat window that the scripted core has configured. The window's message
// box and yes/no question are both swapped for recorders. SetUp starts the web service first
// because its base address becomes the site under which every page and request is resolved.
class MemberSite : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    // The site address comes from the web service's base, so the service must be running before
    // that address is built and handed to the core's reply.
    ASSERT_TRUE(web.start());
    site = web.base() + "site/";
    // The core's TCP and UDP ports and a free port for the seat go into the settings before the
    // window starts, so the window finds them when it starts.
    writeSettings(core.port(), coreUdp.port(), test::freePort());
    // The core's start reply is "1," followed by JSON, converted to GBK. Its clienturl is the
    // site, so every page address in these tests begins with the site. It is scripted before
    // startWindow so the reply is ready when the window configures itself.
    core.set("runstart", platform::Utf8ToGbk("1,{\"netbarid\":\"12\",\"netbarname\":\"星空网吧\",\"netbardbname\":\"db12\","
                                             "\"clienturl\":\"" + site + "\",\"clientshowmodel\":\"goods,music,call\","
                                             "\"ip\":\"127.0.0.1\"}"));
    startWindow();
    // Waiting for both the configuration and exactly one handshake means each test starts from a
    // settled window and not from one still starting up.
    ASSERT_TRUE(waitFor([&] { return window->Configured() && window->HandshakesSent() == 1; }));
    // Kept so that a test can put the real box back and see it placed on screen.
    realMessage = window->CallWindow()->ShowMessage;
    // Only the text is kept and no box opens, so a test never blocks in a modal loop.
    window->CallWindow()->ShowMessage = [this](const QString& text, const QString&, int, int, int, QWidget*) {
      shown.push_back(text.toStdString());
    };
    // Questions are recorded and answered with the fixture's answer. That answer is false until a
    // test sets it, so a binding question is declined by default.
    window->Ask = [this](const QString& text, const QString&) {
      asked.push_back(text.toStdString());
      return answer;
    };
  }

  test::StandInWebService web;
  std::string site;
  // The scripted core that answers the window's start request.
  test::SeatFakeCore core;
  // The core's UDP side, on loopback at a free port. Tests send datagrams from it to the seat's
  // UDP port, and luckBodies reads the datagrams it has received.
  test::FakeSeat coreUdp{"127.0.0.1", test::freePort()};
  // Texts given to the call window's message box, in the order shown.
  std::vector<std::string> shown;
  std::vector<std::string> asked;
  // The value the default question recorder returns.
  bool answer = false;
  // The call window's own message box (the tests record instead).
  TFrm_VexoClientCall::ShowMessageFn realMessage;
};

TEST_F(MemberSite, LogInCarriesTheEnvelopeAndTheSessionReachesPagesAndRequests) {
  const TLocalInfo& info = window->LocalInfo();
  // Before any member log-in, the window already has a session id of its own. The user-centre
  // address is the site, then "User/index/PHPSESSID/", then that id.
  EXPECT_EQ(PageAddress(TPage::UserCentre, 0, info, window->SessionId()), site + "User/index/PHPSESSID/8301746295kqmzrtfhpveo");
  // Before any 0x20213 no log-in text travels in the envelope.
  ASSERT_EQ(window->Members().MemberLogin("member@test.cn", "pw,1", 7), 1);
  // The log-in text is comma-joined key=value pairs. The password "pw,1" goes in as it is, with
  // its comma unescaped. No ",v=" field follows, since no billing log-in text exists yet.
  auto logins = web.records("User.login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["text"].asString(),
            "netbarid=12,username=member@test.cn,password=pw,1,db_name=" + info.netbarDbName + ",client_pcname=PC07");
  EXPECT_EQ(logins[0]["params"]["is_giveluck"].asString(), "1");
  EXPECT_TRUE(window->Members().User().loggedIn);
  EXPECT_EQ(window->Members().User().score, 120);
  // After log-in, the window's session id is the one the web service returned, replacing the id it
  // had before.
  EXPECT_EQ(window->SessionId(), "standinsession0001");
  EXPECT_EQ(window->findChild<QLabel*>("Lbl_UserInfo")->text(), QString::fromUtf8("张三"));
  EXPECT_EQ(window->LetterCount(), 2);
  // The message board carries the session; the navigation page none.
  EXPECT_NE(PageAddress(TPage::MessageBoard, 0, info, window->SessionId()).find("/PHPSESSID/standinsession0001"),
            std::string::npos);
  // The navigation page is the site plus "Hkcu" and carries no session.
  EXPECT_EQ(PageAddress(TPage::Navigation, 0, info, window->SessionId()), site + "Hkcu");

  // A second TMemberSite on the same site works on a copy of the member. GetGoodsLuck(3) writes
  // luck 6 and letters 3 into that copy only.
  TUserInfo user = window->Members().User();
  TMemberSite member(site);
  EXPECT_EQ(member.GetGoodsLuck(3, user), 1);
  EXPECT_EQ(user.luck, 6);
  EXPECT_EQ(user.letters, 3);
  // Here the session travels as a query parameter, "&PHPSESSID=", not as a cookie.
  EXPECT_NE(web.records("User.clientGetGoodsLuck").back()["path"].asString().find("&PHPSESSID=standinsession0001"),
            std::string::npos);

  // Log-out sends the session as a Cookie header, ends the member and puts the greeting back in
  // the user label.
  window->Members().MemberLogout();
  auto outs = web.records("User.loginOut");
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0]["cookie"].asString(), "PHPSESSID=standinsession0001");
  EXPECT_FALSE(window->Members().User().loggedIn);
  EXPECT_EQ(window->findChild<QLabel*>("Lbl_UserInfo")->text(), QString::fromUtf8("您好，请登录"));
}

TEST_F(MemberSite, AutomaticLogInAfterTheBillingRecordAndLogInTextInTheEnvelope) {
  common::TAutoLoginRec login;
  login.cardNumber = "C100";
  login.hkid = "HK1";
  login.tempCard = 0;
  login.loginText = "ENCIPHEREDTEXT";
  // The billing log-in datagram goes to the seat's UDP port. The seat then logs the member in
  // through User.autoLogin, sending the log-in text as "v" together with the PC name.
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::MakeRec(common::MSG_CLT_AUTO_LOGIN, login)));
  ASSERT_TRUE(waitFor([&] { return window->Members().User().loggedIn; }));
  // Once the member is logged in, no automatic log-in is left pending.
  EXPECT_FALSE(window->Members().AutoLoginPending());
  auto autos = web.records("User.autoLogin");
  ASSERT_EQ(autos.size(), 1u);
  EXPECT_EQ(autos[0]["params"]["v"].asString(), "ENCIPHEREDTEXT");
  EXPECT_EQ(autos[0]["params"]["client_pcname"].asString(), "PC07");
  EXPECT_EQ(window->Members().User().bindState, 1);

  window->Members().MemberLogout();
  ASSERT_EQ(window->Members().MemberLogin("member@test.cn", "pw", 0), 1);
  // A manual log-in after a billing log-in still begins with "netbarid=" but now ends with ",v="
  // plus the stored log-in text.
  EXPECT_EQ(web.records("User.login").back()["text"].asString().substr(0, 9), "netbarid=");
  EXPECT_TRUE(web.records("User.login").back()["text"].asString().ends_with(",v=ENCIPHEREDTEXT"));
}

TEST_F(MemberSite, NoAutomaticLogInUnderTheLogInWindowAndAPageBindingTimeOutEndsTheMember) {
  // While the log-in window is open, a billing log-in only stores its text and sends no automatic
  // log-in.
  window->OpenLoginWindow(0);
  ASSERT_TRUE(window->Members().LoginWindow()->isVisible());
  common::TAutoLoginRec login;
  login.cardNumber = "C100";
  login.loginText = "ENCIPHEREDTEXT";
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::MakeRec(common::MSG_CLT_AUTO_LOGIN, login)));
  // Both conditions are set while handling the one datagram, so waiting on both shows it was
  // handled before the absence of a request is checked.
  ASSERT_TRUE(waitFor([&] { return window->LocalInfo().loginText == "ENCIPHEREDTEXT" && !window->Members().AutoLoginPending(); }));
  EXPECT_FALSE(window->Members().User().loggedIn);
  EXPECT_EQ(web.count("User.autoLogin"), 0u);
  window->Members().LoginWindow()->close();

  ASSERT_EQ(window->Members().MemberLogin("member@test.cn", "pw", -1), 1);
  // The binding question is answered yes, so the request goes out. Its -3 reply ends the member
  // and shows the time-out text through the call window's box, which is recorded.
  answer = true;
  web.setAnswer("User.bindNumber", R"({"status":-3})");
  window->Members().BindFromPage();
  EXPECT_EQ(web.count("User.bindNumber"), 1u);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "用户超时，请重新登录！");
  EXPECT_FALSE(window->Members().User().loggedIn);
}

// A binding question is answered for the member and the billing card it showed. Its message box
// serves the event loop while it is open (here the answer does): when the seat's billing log-in
// changes (0x20213) or the member ends here meanwhile, the answer binds nothing.
TEST_F(MemberSite, ABindingAnswerGivenAfterTheMemberOrTheCardChangedBindsNothing) {
  // Sends a billing log-in with card "C-" plus the text, then waits until the window holds that
  // text. The wait only proves the datagram was handled if the text differs from the one before.
  const auto billingLogIn = [&](const std::string& text) {
    common::TAutoLoginRec login;
    login.cardNumber = "C-" + text;
    login.loginText = text;
    return coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::MakeRec(common::MSG_CLT_AUTO_LOGIN, login)) &&
           waitFor([&] { return window->LocalInfo().loginText == text; });
  };
  // Each billing log-in with a text of its own, so that every wait sees its datagram handled.
  int logIns = 0;
  // Produces "TEXT1", "TEXT2" and so on, one number per call.
  const auto nextBillingLogIn = [&] { return billingLogIn("TEXT" + std::to_string(++logIns)); };
  const auto cardChanges = [&] { EXPECT_TRUE(nextBillingLogIn()); };
  // Opening the log-in window ends the member; the window is closed again so the next case starts
  // without it.
  const auto memberEnds = [&] {
    // A page's "gotologin": the member ends here and the log-in window opens.
    window->OpenLoginWindow(0);
    EXPECT_FALSE(window->Members().User().loggedIn);
    window->Members().LoginWindow()->close();
  };
  // A bind-card reply of kind 0 makes the seat ask a question. The wait ends once the recorder has
  // grown past its size before the send.
  const auto lookupAnswersUnknownCard = [&] {
    common::TSeatNoticeRec answer;
    answer.kind = 0;
    const std::size_t before = asked.size();
    ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::MakeRec(common::MSG_CLT_BIND_CARD_REPLY, answer)));
    ASSERT_TRUE(waitFor([&] { return asked.size() > before; }));
  };
  struct Case {
    const char* name;
    std::function<void()> ask;     // raises the question
    std::function<void()> change;  // while it is open
  };
  const Case cases[] = {
      {"the page's binding, the card changes", [&] { window->Members().BindFromPage(); }, cardChanges},
      {"the page's binding, the member ends", [&] { window->Members().BindFromPage(); }, memberEnds},
      {"the card lookup's answer, the member ends", lookupAnswersUnknownCard, memberEnds},
      {"a log-in with an unbound card, the member ends",
       [&] {
         // A log-in reply with status -1 still logs the member in and leads to a binding question.
         web.setAnswer("User.login", R"({"status":-1,"data":{"user_id":"9","email":"m@test.cn","info":{},"good_luck":"1","letter":"0"}})");
         window->Members().MemberLogout();
         window->Members().MemberLogin("m@test.cn", "pw", 0);
         // An empty answer puts the service's default log-in reply back for the later log-ins.
         web.setAnswer("User.login", "");
       },
       memberEnds},
  };
  // Read by the recorder below. The loop sets it before each case raises its question.
  const Case* current = nullptr;
  // The case's change runs while the question is open, and the yes comes only after it, so the
  // answer meets a changed card or an ended member.
  window->Ask = [&](const QString& text, const QString&) {
    asked.push_back(text.toStdString());
    current->change();
    return true;
  };
  // Each case logs the member in again if the previous case ended it, then makes a fresh billing
  // log-in so that its question shows a new card.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    if (!window->Members().User().loggedIn) {
      ASSERT_EQ(window->Members().MemberLogin("member@test.cn", "pw", -1), 1);
    }
    ASSERT_TRUE(nextBillingLogIn());
    const std::size_t questions = asked.size();
    c.ask();
    // Exactly one question per case, and no binding request has reached the site after any of
    // them.
    EXPECT_EQ(asked.size(), questions + 1);
    EXPECT_EQ(web.count("User.bindNumber"), 0u);
  }

  // Unchanged, the answer binds the card it showed.
  window->Ask = [&](const QString& text, const QString&) {
    asked.push_back(text.toStdString());
    return true;
  };
  if (!window->Members().User().loggedIn) {
    ASSERT_EQ(window->Members().MemberLogin("member@test.cn", "pw", -1), 1);
  }
  window->Members().BindFromPage();
  ASSERT_EQ(web.count("User.bindNumber"), 1u);
  // Four cases each made one billing log-in and the first case's change made one more. That is
  // five in all, so "v" is "TEXT5", the current log-in text.
  EXPECT_EQ(web.records("User.bindNumber")[0]["params"]["v"].asString(), window->LocalInfo().loginText);
}

// The member side's short boxes take the call window as their parent, which was never shown and
// sits at 0, 0: "绑定失败！" stands centred on the main window, and on the screen's work area while
// the main window is hidden or minimised.
TEST_F(MemberSite, AFailedBindingsBoxStandsCentredOnTheMainWindowWhateverItsParent) {
  // The real box is put back so it actually opens and can be measured.
  window->CallWindow()->ShowMessage = realMessage;
  window->Ask = [](const QString&, const QString&) { return true; };
  // A binding reply with status 0 gives the failure box "绑定失败！".
  web.setAnswer("User.bindNumber", R"({"status":0})");
  ASSERT_EQ(window->Members().MemberLogin("member@test.cn", "pw", -1), 1);
  common::TAutoLoginRec login;
  login.cardNumber = "C200";
  login.loginText = "BILLINGTEXT";
  // A log-in text is needed; without one BindNumber returns -99 and sends nothing.
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::MakeRec(common::MSG_CLT_AUTO_LOGIN, login)));
  ASSERT_TRUE(waitFor([&] { return window->LocalInfo().loginText == "BILLINGTEXT"; }));
  ASSERT_FALSE(window->CallWindow()->isVisible());
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Integer halving: a rectangle at x 40 and 301 wide has its centre x at 190.
  auto centreOf = [](const QRect& r) { return QPoint(r.x() + r.width() / 2, r.y() + r.height() / 2); };

  struct Case {
    const char* name;
    std::function<void()> place;  // the main window's state
    std::function<QPoint()> centre;
  };
  const Case cases[] = {
      {"main window shown",
       [&] {
         // A shown, unminimised main window at a known place, so the box should centre on its
         // frame.
         window->showNormal();
         window->move(40, 20);
       },
       [&] { return centreOf(window->frameGeometry()); }},
      {"main window hidden", [&] { window->hide(); }, [&] { return centreOf(area); }},
      {"main window minimised", [&] { window->showMinimized(); }, [&] { return centreOf(area); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.place();
    QString text;
    QRect at;
    // The box, once up, is read and closed.
    QTimer poll;
    // BindFromPage blocks while the box is open, so this timer fires inside the box's modal loop.
    // It reads the box once, stops polling and accepts the box, which lets BindFromPage return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<TfrmDlg*>(QApplication::activeModalWidget());
      // Ticks before the box is up, or before it becomes visible, are skipped.
      if (!box || !box->isVisible()) return;
      text = box->findChild<QLabel*>("Pnl_Text")->text();
      at = box->frameGeometry();
      poll.stop();
      box->accept();
    });
    poll.start(10);
    window->Members().BindFromPage();
    // Stops the timer also when no box ever appeared.
    poll.stop();
    EXPECT_EQ(text.toStdString(), "绑定失败！");
    const QPoint centre = c.centre();
    // Allows two pixels in all for rounding in both halvings.
    EXPECT_LE((centreOf(at) - centre).manhattanLength(), 2)
        << "box at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height() << ", centre wanted "
        << centre.x() << "," << centre.y();
  }
}

// A datagram that comes as the window closes is not handed to the member side it has deleted.
TEST_F(MemberSite, ADatagramComingAsTheWindowClosesReachesNothingDeleted) {
  common::TAutoLoginRec login;
  login.cardNumber = "C100";
  login.loginText = "ENCIPHEREDTEXT";
  // The window is destroyed right after the send, without waiting, so the datagram may arrive
  // while it closes. The test passes if nothing touches the deleted member side.
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::MakeRec(common::MSG_CLT_AUTO_LOGIN, login)));
  window.reset();
}

TEST_F(MemberSite, SignUpAndBindingResults) {
  TMemberSite member(site);
  TLocalInfo info = window->LocalInfo();
  TUserInfo user;
  web.setAnswer("User.register", R"({"status":-3})");
  // The site's status -3 is returned as it stands.
  EXPECT_EQ(member.Register(info, "email=a%40b.cn&pwd=x", user), -3);
  EXPECT_STREQ(TMemberSite::RegisterFailureText(-3), "用户名已使用");
  EXPECT_STREQ(TMemberSite::RegisterFailureText(-5), "验证码不正确");
  // Any status without its own text gets the general failure text.
  EXPECT_STREQ(TMemberSite::RegisterFailureText(0), "注册失败");
  // The sign-up form is appended to the request path as given and is followed by db_name.
  EXPECT_NE(web.records("User.register").back()["path"].asString().find("&email=a%40b.cn&pwd=x&db_name="), std::string::npos);
  web.setAnswer("User.register", "");
  // With the default reply again, sign-up logs the member in and stores the returned session.
  ASSERT_EQ(member.Register(info, "email=n%40b.cn", user), 1);
  EXPECT_TRUE(user.loggedIn);
  EXPECT_EQ(user.sessionId, "standinsession0001");

  // No log-in text: -99 without a request; a temporary card that may not be bound: -98.
  info.loginText.clear();
  EXPECT_EQ(member.BindNumber(info, user), -99);
  info.loginText = "T";
  info.tempCard = 1;
  info.tempCardBind = 0;
  EXPECT_EQ(member.BindNumber(info, user), -98);
  EXPECT_EQ(web.count("User.bindNumber"), 0u);
  info.tempCard = 0;
  // With a log-in text and a card that is not temporary, the request goes out and the returned
  // card number is stored.
  ASSERT_EQ(member.BindNumber(info, user), 1);
  EXPECT_EQ(user.cardNumber, "CARD01");
  EXPECT_EQ(web.records("User.bindNumber").back()["cookie"].asString(), "PHPSESSID=standinsession0001");
  web.setAnswer("User.bindNumber", R"({"status":-1})");
  // The site's failure status is passed through unchanged.
  EXPECT_EQ(member.BindNumber(info, user), -1);
  // An unreadable reply is a failure.
  web.setStatus("User.updateAcount", 500);
  EXPECT_EQ(member.UpdateAcount("X", user), 0);
}

// Replies a PHP site may write: members of the wrong type read as absent, numbers out of range
// as 0; an unreadable reply is status 0 and leaves the member as it was. Nothing throws.
TEST_F(MemberSite, HostileRepliesAreReadLenientlyAndNeverThrow) {
  TMemberSite member(site);
  const TLocalInfo info = window->LocalInfo();
  TUserInfo user;
  // user_id at the largest 64-bit value is kept as its decimal text. Email, info and account have
  // the wrong types and read as absent. A good_luck of 1e300 and a letter object both read as 0.
  web.setAnswer("User.login", R"({"status":-1,"data":{"user_id":18446744073709551615,"email":[],"info":"x",)"
                              R"("account":[],"good_luck":1e300,"letter":{"a":1}}})");
  ASSERT_EQ(member.Login(info, "member@test.cn", "pw", false, user), -1);
  // Status -1 still logs the member in, and bindState takes -1.
  EXPECT_TRUE(user.loggedIn);
  EXPECT_EQ(user.userId, "18446744073709551615");
  EXPECT_EQ(user.email, "");
  EXPECT_EQ(user.realName, "");
  EXPECT_EQ(user.luck, 0);
  EXPECT_EQ(user.letters, 0);
  EXPECT_EQ(user.bindState, -1);
  // A data field that is a string holds no member record, so the card stays empty and the score
  // stays 0.
  web.setAnswer("User.login", R"({"status":1,"data":"","info":[]})");
  ASSERT_EQ(member.Login(info, "member@test.cn", "pw", false, user), 1);
  EXPECT_EQ(user.cardNumber, "");
  EXPECT_EQ(user.score, 0);

  ASSERT_EQ(window->Members().MemberLogin("member@test.cn", "pw", 0), 1);
  TUserInfo kept = window->Members().User();
  const struct {
    const char* action;
    const char* reply;
  } unreadable[] = {{"User.login", R"({"status":18446744073709551615,"data":[]})"},
                    {"User.login", R"({"status":"x"})"},
                    {"User.login", "[1,2]"},
                    {"User.login", "not json"}};
  // A status outside the int range, a non-numeric status, a top-level array and text that is not
  // JSON each read as status 0 and leave the member copy as it was.
  for (const auto& c : unreadable) {
    web.setAnswer(c.action, c.reply);
    TUserInfo same = kept;
    EXPECT_EQ(member.Login(info, "member@test.cn", "pw", false, same), 0) << c.reply;
    EXPECT_EQ(same.userId, kept.userId) << c.reply;
    EXPECT_EQ(same.score, kept.score) << c.reply;
  }
  TUserInfo same = kept;
  // A QQ log-in that cannot be read returns 0 and keeps the old session.
  EXPECT_EQ(TMemberSite::QqLogin("sid/" + std::string("@@@"), same), 0);
  EXPECT_EQ(same.sessionId, kept.sessionId);

  TLocalInfo binding = info;
  binding.loginText = "T";
  binding.tempCard = 0;
  // A data array carries no account, so the card number is cleared to empty.
  web.setAnswer("User.bindNumber", R"({"status":1,"data":[]})");
  ASSERT_EQ(member.BindNumber(binding, kept), 1);
  EXPECT_EQ(kept.cardNumber, "");
  web.setAnswer("User.bindNumber", R"({"status":1,"data":{"account":"CARD"}})");
  ASSERT_EQ(member.BindNumber(binding, kept), 1);
  web.setAnswer("User.updateAcount", R"({"status":1,"data":"x"})");
  ASSERT_EQ(member.UpdateAcount("X", kept), 1);
  EXPECT_EQ(kept.score, 0);
  // A numeric user_id is stored as its text.
  web.setAnswer("User.register", R"({"status":1,"data":{"user_id":7,"info":[1]}})");
  TUserInfo fresh;
  ASSERT_EQ(member.Register(info, "email=n%40b.cn", fresh), 1);
  EXPECT_EQ(fresh.userId, "7");
  // A data1 of -1e40 is out of range and reads as 0.
  web.setAnswer("User.clientGetGoodsLuck", R"({"status":1,"data":[],"data1":-1e40})");
  ASSERT_EQ(member.GetGoodsLuck(3, kept), 1);
  EXPECT_EQ(kept.luck, 0);
  EXPECT_EQ(kept.letters, 0);
}

TEST_F(MemberSite, CardLookupAnswerUpdatesTheAccount) {
  ASSERT_EQ(window->Members().MemberLogin("member@test.cn", "pw", 0), 1);
  common::TSeatNoticeRec answer;
  // A bind-card reply of kind 1 sends its text as "v" to User.updateAcount. The reply sets the
  // score to 300, while the integral label reads 250.
  answer.kind = 1;
  answer.text = "PIECE1PIECE2";
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::MakeRec(common::MSG_CLT_BIND_CARD_REPLY, answer)));
  ASSERT_TRUE(waitFor([&] { return web.count("User.updateAcount") == 1; }));
  ASSERT_TRUE(waitFor([&] { return window->Members().User().score == 300; }));
  EXPECT_EQ(web.records("User.updateAcount")[0]["params"]["v"].asString(), "PIECE1PIECE2");
  EXPECT_EQ(window->findChild<QLabel*>("Lbl_Integral")->text(), "250");
}

// The JSON bodies of the datagrams of one code the core's side received.
std::vector<std::string> luckBodies(const test::FakeSeat& core, std::uint32_t code) {
  // Collects the bodies of received datagrams whose first four bytes, read in host byte order,
  // equal the code.
  std::vector<std::string> bodies;
  for (const std::string& datagram : core.Datagrams()) {
    common::TJsonTextRec rec;
    std::uint32_t head = 0;
    // A datagram shorter than four bytes leaves the head at 0.
    if (datagram.size() >= 4) std::memcpy(&head, datagram.data(), 4);
    // Bodies that fail to parse as a JSON-text record are skipped, even when the code matches.
    if (head == code && TPacketBuilder::ReadRec(datagram, rec))
      bodies.push_back(rec.text);
  }
  return bodies;
}

TEST_F(MemberSite, LuckReportsAfterTheAutomaticLogInAndTheCardMatch) {
  // Starts receiving, so the seat's datagrams to the core are recorded.
  ASSERT_TRUE(coreUdp.Start());
  // A 100 ms interval lets three online reports arrive within the wait.
  window->Members().SetLuckOnlineIntervalMs(100);
  common::TAutoLoginRec login;
  login.cardNumber = "C100";
  login.hkid = "HK1";
  login.tempCard = 0;
  login.loginText = "T";
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::MakeRec(common::MSG_CLT_AUTO_LOGIN, login)));
  // One card-match report follows the automatic log-in.
  ASSERT_TRUE(waitFor([&] { return luckBodies(coreUdp, common::MSG_CLT_LUCK_MATCH).size() == 1; }));
  // At once, then again on the timer while the member stays.
  ASSERT_TRUE(waitFor([&] { return luckBodies(coreUdp, common::MSG_CLT_LUCK_ONLINE).size() >= 3; }));
  const std::string on = R"({"id":"7","name":"member@test.cn","nick":"张三","ison":1,"pcname":"PC07"})";
  // Every online report is identical and carries ison 1.
  for (const std::string& body : luckBodies(coreUdp, common::MSG_CLT_LUCK_ONLINE)) EXPECT_EQ(body, on);
  EXPECT_EQ(luckBodies(coreUdp, common::MSG_CLT_LUCK_MATCH)[0],
            R"({"id":"7","name":"member@test.cn","nick":"张三","cardid":"C100","hkid":"HK1"})");

  // The core asks about a top-up: only the card of this seat's billing record is answered.
  common::TLuckUserRec other;
  other.kind = 3;
  other.rechargeId = "C999";
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::MakeRec(common::MSG_CLT_LUCK_USER, other)));
  common::TLuckUserRec ours = other;
  ours.rechargeId = "C100";
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::MakeRec(common::MSG_CLT_LUCK_USER, ours)));
  // Only the question about C100 adds a match report, bringing the count to two. The count is
  // checked again at the end.
  ASSERT_TRUE(waitFor([&] { return luckBodies(coreUdp, common::MSG_CLT_LUCK_MATCH).size() == 2; }));

  // Log-out stops the timer and sends one last online report carrying ison 0.
  window->Members().MemberLogout();
  EXPECT_FALSE(window->Members().LuckOnlineRunning());
  const std::string off = R"({"id":"7","name":"member@test.cn","nick":"张三","ison":0,"pcname":"PC07"})";
  ASSERT_TRUE(waitFor([&] { return luckBodies(coreUdp, common::MSG_CLT_LUCK_ONLINE).back() == off; }));
  // Not logged in: a top-up question changes nothing.
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::MakeRec(common::MSG_CLT_LUCK_USER, ours)));
  // A later datagram from the same sender shows the question was handled.
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::Make(common::MSG_CLT_DRAW_COUNT, "", 4)));
  ASSERT_TRUE(waitFor([&] {
    const auto& calls = window->PageCalls();
    return std::find(calls.begin(), calls.end(), "getlottry(4)") != calls.end();
  }));
  // The question sent after log-out added no match report.
  EXPECT_EQ(luckBodies(coreUdp, common::MSG_CLT_LUCK_MATCH).size(), 2u);
}

}  // namespace
}  // namespace quorvan::seat
