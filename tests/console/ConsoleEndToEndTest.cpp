// The console against the real QuorvanServer on loopback, with the stand-in web service, a fake
// voice program and a fake seat: log-in (cloud and offline), calls and goods orders pushed and
// answered, and the link dropped and coming back.

#include "ConsoleFixture.h"
#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TCallReplyRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/ui/TFrm_GetIp.h"
#include "console/calls/TCallPage.h"
#include "console/calls/TFrm_CallInfo.h"
#include "console/cashier/TFrm_Cashier.h"
#include "console/cashier/TFrm_PosSelect.h"
#include "console/cashier/TFrm_Post.h"
#include "console/cashier/TSalesQuery.h"
#include "common/UPublic.h"
#include "console/cashier/TScannerPort.h"
#include "console/notices/TFrm_Notice.h"
#include "console/notices/TFrm_Web.h"
#include "console/voice/TVolumePanel.h"
#include "platform/Json.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "standins/webservice/StandInWebService.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeSeat.h"
#include "support/FakeVoice.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/PtyPair.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTreeWidget>
#include <QMenu>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace quorvan::console {
namespace {

using test::waitFor;

constexpr const char* kSeatIp = "127.0.0.2";
constexpr const char* kSilentSeatIp = "127.0.0.3";

// The notice page's command scheme must be known before the test main builds the application.
const bool kSchemeRegistered = [] {
  TFrm_Notice::RegisterScheme();
  return true;
}();

std::string enc(const std::string& text) { return THttp::Encoded(text); }

class ConsoleWithCore : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(voice.listening());
    ASSERT_TRUE(web.start());
    web.setAnswer("consoleLogin",
                  R"({"status":1,"info":"http://back","data":{"relief_name":"早班","market_name":"一号柜台",)"
                  R"("bill_usernickname":"小王","market_id":7,"bill_begindate_int":1700000000,"goods_list":[],)"
                  R"("class_list":[{"classe_name":"饮料"}]}})");
    // A port chosen free can be taken by someone's outgoing connection before the core binds it
    // (the machine is shared): then the core starts again on a fresh set.
    for (int attempt = 0; attempt < 3 && !coreUp; ++attempt) {
      ports = test::CoreServicePorts();
      ports.voice = voice.port();
      ports.writeIni(coreDir.path(), {{"Settings", "VoiceIp", "127.0.0.1"},
                                      {"Settings", "BaseUrl", web.apiUrl()},
                                      {"AutoMusic", "IsAutoMusic", "0"}});
      coreUp = tryStartCore();
    }
    ASSERT_TRUE(coreUp) << daemon.output() << coreLog();
    ASSERT_TRUE(waitForCoreWebLogIns(1)) << coreLog();
    writeConsoleIni("127.0.0.1", ports.console, ports.http, ports.serverUdp);
    user = "张三";
    password = "密码1";
  }

  bool tryStartCore() {
    if (!daemon.start({"--home", coreDir.str()})) return false;
    if (test::waitForTcpListen(static_cast<std::uint16_t>(ports.console)) &&
        test::waitForTcpListen(static_cast<std::uint16_t>(ports.http)))
      return true;
    daemon.terminate(test::kChildWaitMs);
    return false;
  }

  // The core's own log-ins at the web service so far. Once the first is made, the web service
  // refuses every other request of the core until the core has that log-in's answer (its
  // session cookie): a console's log-in or hand-over sent meanwhile fails. The line is written
  // once the answer is in.
  int coreWebLogIns() const {
    const auto lines = test::readLogLines(coreDir.path());
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("(TGetConfigUpdateTimeThread.Execute) logged in as cafe") != std::string::npos;
    }));
  }
  bool waitForCoreWebLogIns(int count) {
    return waitFor([&] { return coreWebLogIns() >= count; });
  }

  // The core again on the same ports (the console's settings name them).
  void restartCore() {
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) up = tryStartCore();
    ASSERT_TRUE(up) << daemon.output() << coreLog();
  }

  std::string consoleLog() const {
    std::string text = "\nconsole log:\n";
    for (const auto& line : test::readLogLines(dir.path())) text += line + "\n";
    return text;
  }

  std::string coreLog() const {
    std::string text = "\ncore log:\n";
    for (const auto& line : test::readLogLines(coreDir.path())) text += line + "\n";
    return text;
  }

  void TearDown() override {
    test::ConsoleFixture::TearDown();
    if (daemon.isRunning()) { EXPECT_TRUE(daemon.terminate(test::kChildWaitMs)); }
  }

  // A seat's call through the core's seat command, sent from the seat's address.
  std::string seatCall(const std::string& key, const std::string& pc, int kind, int count = 1,
                       const std::string& text = {}) {
    std::string target = "/Client/CallHelp/" + enc(key) + "/" + enc(pc) + "/" + std::to_string(kind);
    if (kind == 4 || kind == 5) target += "/" + std::to_string(count) + THttp::Quoted(text);
    return test::rawRequest(ports.http, target, "GET", kSeatIp).body;
  }

  // The core again with the cafe's setting that turns the consoles' automatic alert off, in its
  // file and at the web service (the core reads the one, then fetches the other). A test that
  // opens each call dialog itself needs it: otherwise the alert opens the dialog on the first
  // unread message whenever the test's next step comes more than one tick later.
  void restartCoreWithoutAutoAlert() {
    ASSERT_TRUE(daemon.terminate(test::kChildWaitMs));
    const std::string config =
        R"({"SPEECH":{"BROADCAST":{"CALL_TYPETEXT_LIST":{},"ALL_ALERT_START":2}},"SYSTEM":{"CLIENT_MODAL":1}})";
    web.setAnswer("getConfig", R"({"status":1,"data":)" + config + "}");
    test::writeFile(coreDir.path() / "Config.fg", config);
    const int logIns = coreWebLogIns();
    restartCore();
    ASSERT_TRUE(waitFor([&] { return test::logContains(coreDir.path(), "configuration read from Config.fg"); }))
        << coreLog();
    ASSERT_TRUE(waitForCoreWebLogIns(logIns + 1)) << coreLog();
  }

  bool startConsole() {
    makeWindow();
    if (!window->FormCreate()) return false;
    window->FormShow();
    // Connected, and greeted: the core's volumes (80 by default) come after the recent calls. A
    // call made before the core has taken the console in reaches it in that list, without alert.
    return waitFor([&] { return window->Connected() && window->VolumePanel()->Tag(TVolumePanel::kCall) > 0; });
  }

  // The console with the core's own pop-up page, its notices popped up as the program does;
  // the pop-up once its page is ready, nullptr when it never is.
  TFrm_Notice* startConsoleWithPopUp() {
    std::filesystem::create_directories(coreDir.path() / "Data" / "Html");
    std::filesystem::copy_file(QUORVAN_ALERT_PAGE, coreDir.path() / "Data" / "Html" / "alert.html",
                               std::filesystem::copy_options::overwrite_existing);
    if (!startConsole()) return nullptr;
    window->ShowNotice = [this](const QString& html, const QString& data, int type) {
      notices.push_back({html.toStdString(), data.toStdString(), type});
      window->PopNotice(html, data, type);
    };
    TFrm_Notice* popup = window->NoticeWindow();
    return waitFor([&] { return popup->Ready(); }) ? popup : nullptr;
  }

  // The value of a script run in the page.
  static QVariant evalIn(QWebEnginePage* page, const QString& script) {
    QVariant out;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& v) {
      out = v;
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return out;
  }

  QTreeWidgetItem* row(const QString& key, int kind) { return window->CallPage()->FindRow(key, TCallPage::KindText(kind)); }

  test::TempDir coreDir;
  test::FakeVoice voice;
  test::StandInWebService web;
  test::CoreServicePorts ports;
  test::ChildProgram daemon{"QuorvanServer"};
  bool coreUp = false;
};

TEST_F(ConsoleWithCore, LogsInShowsCallsAnswersThemAndConfirmsOrders) {
  restartCoreWithoutAutoAlert();
  ASSERT_TRUE(startConsole());
  ASSERT_FALSE(window->AutoAlertOn()) << coreLog();
  EXPECT_EQ(window->WorkInfo()->text().toStdString(), "[班次：早班] [柜台：一号柜台] [操作员：小王]");
  EXPECT_FALSE(window->OfflineMode());
  EXPECT_EQ(window->LinkLabel()->text().toStdString(), " 连接服务端正常");
  EXPECT_EQ(window->Login().reply.shift.market_id, 7);
  ASSERT_EQ(web.count("consoleLogin"), 1u);
  EXPECT_EQ(web.records("consoleLogin")[0]["params"]["username"].asString(), "张三");
  EXPECT_EQ(web.records("consoleLogin")[0]["params"]["password"].asString(), "密码1");

  // The remembered password lies under the envelope in an owner-only file.
  const auto listFile = dir.path() / "LoginList.Txt";
  std::ifstream in(listFile, std::ios::binary);
  std::string line;
  std::getline(in, line);
  ASSERT_EQ(line.rfind("张三=", 0), 0u) << line;
  std::string stored = line.substr(std::string("张三=").size());
  if (!stored.empty() && stored.back() == '\r') stored.pop_back();
  EXPECT_EQ(stored.find("密码1"), std::string::npos);
  EXPECT_EQ(common::DecodeParams(stored), "密码1");
  struct stat info {};
  ASSERT_EQ(::stat(listFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(test::logContains(dir.path(), "密码1"));

  test::FakeSeat seat(kSeatIp, static_cast<std::uint16_t>(ports.clientUdp));
  ASSERT_TRUE(seat.bound());
  seat.AcknowledgeCodes({common::MSG_CLT_CALL_REPLY, common::MSG_CLT_GOODS_REPLY});
  ASSERT_TRUE(seat.Start());

  // A waiter call: a row at once with its notice.
  ASSERT_EQ(seatCall("K1", "PC01", 1), "0");
  ASSERT_TRUE(waitFor([&] { return row("K1", 1) != nullptr; }));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].html.find("机号：PC01"), std::string::npos);
  EXPECT_NE(notices[0].html.find("类型：呼叫服务员"), std::string::npos);
  EXPECT_EQ(notices[0].type, 1);

  // Two free-text calls of one seat merge into one row with its count; the tray counts it once.
  ASSERT_EQ(seatCall("K2", "PC02", 4, 1, "来杯水"), "0");
  ASSERT_TRUE(waitFor([&] { return row("K2", 4) != nullptr; }));
  ASSERT_EQ(seatCall("K2", "PC02", 4, 2, "快点"), "0");
  ASSERT_TRUE(waitFor([&] { return row("K2", 4)->text(TCallPage::kCount) == "2"; }));
  EXPECT_TRUE(window->TrayBlinking());
  EXPECT_EQ(window->TrayHint().toStdString(), "您有1条新的消息");
  EXPECT_EQ(window->CallList()->topLevelItemCount(), 2);

  // Answering: the dialog shows the history, the answer reaches the seat, the row is read.
  window->CallList()->setCurrentItem(row("K2", 4));
  window->Lv_VoiceInfoDblClick();
  TFrm_CallInfo* dialog = window->CallDialog();
  EXPECT_TRUE(window->DialogOpen());
  EXPECT_TRUE(dialog->InView());
  EXPECT_TRUE(dialog->unanswered);
  EXPECT_NE(dialog->Transcript()->toPlainText().toStdString().find("快点"), std::string::npos)
      << dialog->Transcript()->toPlainText().toStdString();
  ASSERT_TRUE(waitFor([&] { return row("K2", 4)->text(TCallPage::kState) == "1"; }));
  EXPECT_EQ(row("K2", 4)->text(TCallPage::kContent).toStdString().rfind("(已回复)", 0), 0u);
  EXPECT_FALSE(window->TrayBlinking());
  std::vector<std::string> dialogMessages;
  dialog->ShowMessage = [&](const QString& text) { dialogMessages.push_back(text.toStdString()); };
  dialog->AnswerBox()->setPlainText("马上 \"来\" 好的");
  dialog->SendAnswer();
  EXPECT_TRUE(dialogMessages.empty()) << dialogMessages.front();
  EXPECT_FALSE(dialog->InView());
  EXPECT_FALSE(window->DialogOpen());
  test::TSeatPacket packet;
  ASSERT_TRUE(seat.WaitForPacket(common::MSG_CLT_CALL_REPLY, packet));
  common::TCallReplyRec reply;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(packet.packet, reply));
  EXPECT_EQ(reply.text, "马上 \"来\" 好的");

  // A goods order: notice of type 2 with its data, the row marked new until it is confirmed.
  ASSERT_EQ(seatCall("K9", "PC09", 5, 1, "可乐,3.00,1\n找零：0.00元"), "0");
  ASSERT_TRUE(waitFor([&] { return row("K9", 5) != nullptr; }));
  EXPECT_EQ(row("K9", 5)->text(TCallPage::kContent).toStdString().rfind("(新消息)", 0), 0u);
  ASSERT_EQ(notices.back().type, 2);
  EXPECT_NE(notices.back().html.find("<span class='s1'>可乐</span>"), std::string::npos) << notices.back().html;
  std::string by;
  EXPECT_EQ(window->ConfirmGoodsOrder(QString::fromStdString(notices.back().data), &by), 1);
  ASSERT_TRUE(waitFor([&] { return row("K9", 5)->text(TCallPage::kState) == "1"; }));
  EXPECT_EQ(row("K9", 5)->text(TCallPage::kContent).toStdString(), "可乐,3.00,1\n找零：0.00元");
  // A second confirmation names the first.
  EXPECT_EQ(window->ConfirmGoodsOrder(QString::fromStdString(notices.back().data), &by), 0);
  EXPECT_EQ(by, window->ComputerName());

  // An answer to the order through the goods dialog reaches the seat as a goods reply.
  window->CallList()->setCurrentItem(row("K9", 5));
  window->Lv_VoiceInfoDblClick();
  TFrm_CallInfo* goods = window->GoodsDialog();
  ASSERT_TRUE(goods->InView());
  goods->ShowMessage = [&](const QString& text) { dialogMessages.push_back(text.toStdString()); };
  goods->AnswerBox()->setPlainText("马上送到");
  goods->SendAnswer();
  EXPECT_TRUE(dialogMessages.empty());
  ASSERT_TRUE(seat.WaitForPacket(common::MSG_CLT_GOODS_REPLY, packet));
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(packet.packet, reply));
  EXPECT_EQ(reply.text, "马上送到");

  // A seat that does not acknowledge: the operator is told, and later answers go out as type 0.
  std::string target = "/Client/CallHelp/K5/PC05/4/1" + THttp::Quoted("在吗");
  ASSERT_EQ(test::rawRequest(ports.http, target, "GET", kSilentSeatIp).body, "0");
  ASSERT_TRUE(waitFor([&] { return row("K5", 4) != nullptr; }));
  window->CallList()->setCurrentItem(row("K5", 4));
  window->Lv_VoiceInfoDblClick();
  dialog->AnswerBox()->setPlainText("在");
  dialog->SendAnswer();
  EXPECT_EQ(dialogMessages, std::vector<std::string>{"客户端未收到该信息！"});
  EXPECT_FALSE(dialog->unanswered);
  EXPECT_TRUE(dialog->InView());
  EXPECT_TRUE(dialog->AnswerBox()->toPlainText().isEmpty());
  EXPECT_TRUE(seat.FramingErrors().empty());
}

TEST_F(ConsoleWithCore, AnAnswerDoesNotReopenTheDialogAndASeatsMarkupStaysText) {
  ASSERT_TRUE(startConsole());
  ASSERT_TRUE(window->AutoAlertOn());
  test::FakeSeat seat(kSeatIp, static_cast<std::uint16_t>(ports.clientUdp));
  ASSERT_TRUE(seat.bound());
  seat.AcknowledgeCodes({common::MSG_CLT_CALL_REPLY});
  ASSERT_TRUE(seat.Start());
  TFrm_CallInfo* dialog = window->CallDialog();
  std::vector<std::string> dialogMessages;
  dialog->ShowMessage = [&](const QString& text) { dialogMessages.push_back(text.toStdString()); };

  // Opening the dialog reads the seat's calls at once: from here on the automatic alert has
  // nothing to reopen, whenever the core's state packet comes in.
  const std::string typed = "<b>粗体</b> & 'x' \"y\"";
  ASSERT_EQ(seatCall("K7", "PC07", 4, 1, typed), "0");
  ASSERT_TRUE(waitFor([&] { return window->DialogOpen(); }));
  EXPECT_EQ(row("K7", 4)->text(TCallPage::kState).toStdString(), "1");
  EXPECT_FALSE(window->TrayBlinking());
  const std::string shown = dialog->Transcript()->toPlainText().toStdString();
  EXPECT_NE(shown.find(typed), std::string::npos) << shown;

  dialog->AnswerBox()->setPlainText("好的");
  dialog->SendAnswer();
  EXPECT_TRUE(dialogMessages.empty());
  EXPECT_FALSE(dialog->isVisible());
  // Several ticks of the automatic alert: the dialog stays closed.
  test::serveEventsFor(4 * TFrm_Console::kAutoAlertMs);
  EXPECT_FALSE(window->DialogOpen());
  EXPECT_FALSE(dialog->isVisible());

  // The seat's next message opens it again, below what it showed, each record once.
  ASSERT_EQ(seatCall("K7", "PC07", 4, 2, "还在吗"), "0");
  ASSERT_TRUE(waitFor([&] { return window->DialogOpen(); }));
  const QString again = dialog->Transcript()->toPlainText();
  EXPECT_EQ(again.count(QString::fromStdString(typed)), 1) << again.toStdString();
  EXPECT_EQ(again.count(QString::fromUtf8("还在吗")), 1) << again.toStdString();
  EXPECT_EQ(again.count(QString::fromUtf8("好的")), 1) << again.toStdString();
}

// The real pop-up with the core's alert.html: a seat's hostile call text shows as text, a goods
// order from a seat named with a blank and Chinese text is confirmed from the pop-up's button;
// the back-office menu opens the web window on the address the web service gives.
TEST_F(ConsoleWithCore, ThePopUpShowsSeatTextsAsTextConfirmsOrdersAndTheBackOfficeOpens) {
  TFrm_Notice* popup = startConsoleWithPopUp();
  ASSERT_NE(popup, nullptr) << testing::PrintToString(test::readLogLines(dir.path()));
  std::vector<std::string> opened;
  window->OpenUrl = [&](const QString& address) {
    opened.push_back(address.toStdString());
    return true;
  };
  QWebEnginePage* page = popup->Browser()->page();
  test::FakeSeat seat(kSeatIp, static_cast<std::uint16_t>(ports.clientUdp));
  ASSERT_TRUE(seat.bound());
  seat.AcknowledgeCodes({common::MSG_CLT_CALL_REPLY, common::MSG_CLT_GOODS_REPLY});
  ASSERT_TRUE(seat.Start());

  // A goods order whose goods name holds quotes, a closing script tag, a backslash and a tag.
  // (A quote that opens the field would be taken as the comma text's quoting.)
  const std::string hostile = "可乐'\"引号\" </script> \\ <img src=x onerror=\"window.pwned=1\">";
  ASSERT_EQ(seatCall("K8", "PC 08 吧台", 5, 1, hostile + ",3.00,1\n找零：0.00元"), "0");
  ASSERT_TRUE(waitFor([&] { return row("K8", 5) != nullptr; })) << [&] {
    std::string rows;
    for (int i = 0; i < window->CallList()->topLevelItemCount(); ++i) {
      for (int c = 0; c < TCallPage::kColumnCount; ++c) rows += window->CallList()->topLevelItem(i)->text(c).toStdString() + "|";
      rows += "\n";
    }
    return rows;
  }();
  ASSERT_TRUE(waitFor([&] {
    return popup->isVisible() &&
           evalIn(page, "document.getElementById('content').textContent").toString().contains(QString::fromStdString(hostile));
  })) << evalIn(page, "document.getElementById('content').innerHTML").toString().toStdString() << "|"
       << (notices.empty() ? std::string() : notices.back().html);
  EXPECT_EQ(evalIn(page, "document.querySelectorAll('#content img').length").toInt(), 0);
  EXPECT_FALSE(evalIn(page, "window.pwned === 1").toBool());
  // (The offscreen platform activates every window it shows.)
  if (QGuiApplication::platformName() != "offscreen") {
    EXPECT_NE(QApplication::activeWindow(), popup);
  }

  // "确定": the core marks the order confirmed and tells the consoles.
  ASSERT_TRUE(waitFor([&] {
    return evalIn(page, "document.querySelectorAll('#buttons a').length").toInt() == 2 &&
           evalIn(page, "document.querySelectorAll('#buttons a')[0].getAttribute('href')").toString().startsWith("zelt://goodsok/");
  }));
  evalIn(page, "document.querySelectorAll('#buttons a')[0].click()");
  ASSERT_TRUE(waitFor([&] { return row("K8", 5)->text(TCallPage::kState) == "1"; }))
      << testing::PrintToString(test::readLogLines(dir.path()));
  // Closing the alert moves the pop-up out of sight.
  ASSERT_TRUE(waitFor([&] { return !popup->isVisible(); }));

  // The back office: page 1 from the menu, page 6 from a prize notice's button.
  const std::string backPage = web.base() + "site/Back/index/key1";
  web.setAnswer("buildLoginKey", R"({"status":1,"data":")" + backPage + R"("})");
  QAction* n1 = window->BackLoginMenu()->findChild<QAction*>("N1");
  ASSERT_NE(n1, nullptr);
  n1->trigger();
  ASSERT_NE(window->WebWindow(), nullptr);
  TFrm_Web* webWindow = window->WebWindow();
  EXPECT_TRUE(webWindow->isVisible());
  EXPECT_GE(webWindow->width(), TFrm_Web::kMinWidth);
  EXPECT_GE(webWindow->height(), TFrm_Web::kMinHeight);
  ASSERT_TRUE(waitFor([&] { return webWindow->Browser()->url().toString().toStdString() == backPage && !webWindow->Loading(); }));
  ASSERT_TRUE(waitFor([&] { return evalIn(webWindow->Browser()->page(), "document.getElementById('path') ? document.getElementById('path').textContent : ''").toString() == "Back/index/key1"; }));
  ASSERT_EQ(web.count("buildLoginKey"), 1u);
  EXPECT_EQ(web.records("buildLoginKey")[0]["params"]["to_type"].asString(), "1");
  window->NoticeCommand({"wininfo", ""});
  ASSERT_EQ(web.count("buildLoginKey"), 2u);
  EXPECT_EQ(web.records("buildLoginKey")[1]["params"]["to_type"].asString(), "6");
  // Closing only hides it; the next page comes into the same window.
  webWindow->close();
  EXPECT_FALSE(webWindow->isVisible());

  // A refusal of the web service, and an address that does not answer: the error page.
  messages.clear();
  web.setAnswer("buildLoginKey", R"({"status":0})");
  window->SelectBackPage(3);
  EXPECT_EQ(messages, std::vector<std::string>{"连接云服务器失败，请稍候再试！"});
  EXPECT_FALSE(webWindow->isVisible());
  web.setAnswer("buildLoginKey", R"({"status":1,"data":"http://127.0.0.1:1/"})");
  window->SelectBackPage(2);
  EXPECT_EQ(window->WebWindow(), webWindow);
  ASSERT_TRUE(waitFor([&] { return webWindow->ShowsErrorPage(); }));
  ASSERT_TRUE(waitFor([&] {
    return evalIn(webWindow->Browser()->page(), "document.body ? document.body.innerText : ''").toString() ==
           QString::fromUtf8("无法显示该页面");
  }));
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(opened.empty());
}

// "回复" on the real pop-up's goods notice opens the goods dialog of that order, not of the row
// that happens to be selected.
TEST_F(ConsoleWithCore, ThePopUpsReplyOpensTheGoodsDialogOfThatOrder) {
  TFrm_Notice* popup = startConsoleWithPopUp();
  ASSERT_NE(popup, nullptr) << testing::PrintToString(test::readLogLines(dir.path()));
  QWebEnginePage* page = popup->Browser()->page();
  const auto eval = [page](const QString& script) { return evalIn(page, script); };

  ASSERT_EQ(seatCall("K4", "PC04", 5, 1, "可乐,3.00,1\n找零：0.00元"), "0");
  ASSERT_TRUE(waitFor([&] { return row("K4", 5) != nullptr; }));
  ASSERT_EQ(seatCall("K6", "PC06吧台", 5, 1, "面包,4.50,2\n找零：1.00元"), "0");
  ASSERT_TRUE(waitFor([&] { return row("K6", 5) != nullptr; }));
  ASSERT_TRUE(waitFor([&] {
    return popup->isVisible() && eval("document.getElementById('content').textContent").toString().contains("PC06");
  })) << popup->isVisible() << eval("document.getElementById('content').textContent").toString().toStdString() << "|"
       << (notices.empty() ? std::string() : notices.back().html + "|" + notices.back().data);
  ASSERT_TRUE(waitFor([&] { return eval("document.querySelectorAll('#buttons a').length").toInt() == 2; }));
  EXPECT_EQ(eval("document.querySelectorAll('#buttons a')[1].textContent").toString().toStdString(), "回复");
  // The other order's row is the selected one: the reply must not open it.
  window->CallList()->setCurrentItem(row("K4", 5));

  eval("document.querySelectorAll('#buttons a')[1].click()");
  TFrm_CallInfo* goods = window->GoodsDialog();
  ASSERT_TRUE(waitFor([&] { return goods->InView(); }))
      << eval("document.querySelectorAll('#buttons a')[1].getAttribute('href')").toString().toStdString();
  EXPECT_TRUE(window->DialogOpen());
  EXPECT_EQ(goods->clientKey, "K6");
  EXPECT_EQ(goods->callId, row("K6", 5)->text(TCallPage::kCallId).toStdString());
  EXPECT_EQ(goods->seatIp, kSeatIp);
  EXPECT_TRUE(goods->unanswered);
  EXPECT_NE(goods->Transcript()->toPlainText().indexOf(QString::fromUtf8("面包")), -1)
      << goods->Transcript()->toPlainText().toStdString();
  // The pop-up closed its alert.
  ASSERT_TRUE(waitFor([&] { return !popup->isVisible(); }));
}

TEST_F(ConsoleWithCore, OfflineLogInWhileTheWebServiceIsDownThenTheLinkComesBack) {
  // A cloud log-in first, so that the core remembers the operator.
  ASSERT_TRUE(startConsole());
  window.reset();
  web.stop();

  // The remembered user comes back with the stand-in text only; the offline log-in is asked for.
  keepRemembered = true;
  ASSERT_TRUE(startConsole());
  EXPECT_EQ(shownPassword, "00000");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], "连接云服务器失败，是否本地登陆？");
  EXPECT_TRUE(window->OfflineMode());
  // The bar says so from the link's opening until the core's link status (every 10 s) takes over;
  // that status still reports the web service linked until the core's own next call fails.
  if (window->LinkHint().contains(QString::fromUtf8("语音端:   未知"))) {
    EXPECT_EQ(window->LinkLabel()->text().toStdString(), " 离线模式");
  }
  EXPECT_EQ(window->Login().reply.info, TFrm_Login::kCloudAddress);

  // A call is on the page; the core goes away: the page empties and the label says so.
  ASSERT_EQ(seatCall("K3", "PC03", 2), "0");
  ASSERT_TRUE(waitFor([&] { return row("K3", 2) != nullptr; }));
  ASSERT_TRUE(daemon.terminate(test::kChildWaitMs));
  ASSERT_TRUE(waitFor([&] { return !window->Connected(); }));
  EXPECT_EQ(window->CallList()->topLevelItemCount(), 0);
  EXPECT_EQ(window->LinkLabel()->text().toStdString(), " 连接服务端异常");
  EXPECT_FALSE(window->LinkAllWell());

  // The core comes back: the link reopens by itself and the recent calls come back without alert.
  const std::size_t noticesBefore = notices.size();
  restartCore();
  ASSERT_TRUE(waitFor([&] { return window->Connected(); }));
  ASSERT_TRUE(waitFor([&] { return row("K3", 2) != nullptr; }));
  EXPECT_EQ(notices.size(), noticesBefore);
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "连接服务器成功：127.0.0.1"); }));
}

TEST_F(ConsoleWithCore, GoodsRefreshHandOverAndTheNextOperatorsLogIn) {
  web.setAnswer("consoleLogin",
                R"({"status":1,"data":{"relief_name":"早班","bill_usernickname":"小王","bill_upMoney":5,)"
                R"("goods_list":[{"goods_id":1,"goods_name":"可乐","rebate":3},{"goods_id":2,"goods_name":"面"}],)"
                R"("class_list":[{"classe_name":"饮料"}]}})");
  // The envelope's phrase is a setting of the console's own file.
  platform::IniFile(dir.path() / "Console.Ini").writeString("Settings", "EnvelopePhrase", "本店的短语");
  ASSERT_TRUE(startConsole());
  ASSERT_EQ(window->Goods().Rows().size(), 2u);
  EXPECT_EQ(window->Goods().Rows()[0].goods_name, "可乐");
  EXPECT_EQ(window->GoodsClasses(), (std::vector<std::string>{"全部", "饮料"}));
  std::ifstream in(dir.path() / "LoginList.Txt", std::ios::binary);
  std::string line;
  std::getline(in, line);
  const std::string stored = line.substr(line.find('=') + 1);
  EXPECT_EQ(common::DecodeParams(stored, "本店的短语"), "密码1");
  EXPECT_NE(common::DecodeParams(stored), "密码1");

  // The stock refresh goes through the core to the web service and replaces the table.
  web.setAnswer("consoleLogin",
                R"({"status":1,"data":{"bill_upMoney":"7.5","goods_list":[{"goods_id":3,"goods_name":"茶"}]}})");
  const TLoginReply& login = window->Login().reply;
  double handedOver = 0;
  ASSERT_TRUE(window->Http()->RefreshGoods(login.netBar, login.ip, "张三", "密码1", window->Goods(), handedOver));
  ASSERT_EQ(window->Goods().Rows().size(), 1u);
  EXPECT_EQ(window->Goods().Rows()[0].goods_name, "茶");
  EXPECT_DOUBLE_EQ(handedOver, 7.5);
  ASSERT_EQ(web.count("consoleLogin"), 2u);
  EXPECT_EQ(web.records("consoleLogin")[1]["params"]["username"].asString(), "张三");

  // The hand-over reaches the web service with its texts whole and brings the print address.
  web.setAnswer("consoleLogin", R"({"status":1,"data":{"print_url":"http://127.0.0.1/print/9","print_type":1}})");
  THandOverValues v;
  v.user = "张三";
  v.password = "密码1";
  v.ip = login.ip;
  v.netBar = login.netBar;
  v.goodsList = "1,2;3,1";
  v.nextRelief = 2;
  v.memo = "交班 \"备注\"/完";
  v.money = 12.5;
  v.counterId = 7;
  v.billCode = "B01";
  v.billBeginDate = "2026-12-13 08:00:00";
  v.callInfo = "呼叫网管:3";
  std::string printUrl;
  int printType = 0;
  ASSERT_TRUE(window->Http()->GetApplicationData(v, printUrl, printType)) << consoleLog() << coreLog();
  EXPECT_EQ(printUrl, "http://127.0.0.1/print/9");
  EXPECT_EQ(printType, 1);
  ASSERT_EQ(web.count("consoleLogin"), 3u);
  const Json::Value handOver = web.records("consoleLogin")[2]["params"];
  EXPECT_EQ(handOver["type"].asString(), "2");
  EXPECT_EQ(handOver["bill_memo"].asString(), "交班 \"备注\"/完");
  EXPECT_EQ(handOver["callinfo"].asString(), "呼叫网管:3");
  EXPECT_EQ(handOver["bill_begindate"].asString(), "2026-12-13 08:00:00");
  EXPECT_EQ(handOver["goods_list"].asString(), "1,2;3,1");
  EXPECT_EQ(handOver["bill_code"].asString(), "B01");
  EXPECT_EQ(handOver["bill_nextRelief"].asString(), "2");
  EXPECT_EQ(handOver["bill_money"].asString(), "12.50");

  // The next operator logs in: the console hides meanwhile and comes back with the new shift.
  web.setAnswer("consoleLogin",
                R"({"status":1,"data":{"relief_name":"晚班","bill_usernickname":"小李"}})");
  user = "李四";
  password = "密码2";
  const int before = logins;
  window->StartRenewedLogin();
  ASSERT_TRUE(waitFor([&] { return logins == before + 1 && window->isVisible(); }))
      << logins - before << " " << window->isVisible() << " " << (messages.empty() ? "" : messages.back())
      << testing::PrintToString(questions) << consoleLog() << coreLog();
  EXPECT_EQ(window->WorkInfo()->text().toStdString(), "[班次：晚班] [操作员：小李]");
  EXPECT_EQ(window->Login().user, "李四");
  EXPECT_EQ(window->AutoAlertOn(), window->Login().reply.autoAlert);
  EXPECT_TRUE(window->Goods().Rows().empty());

  // A cancelled renewed log-in ends the program.
  bool ended = false;
  window->EndProgram = [&] { ended = true; };
  cancelLogin = true;
  window->StartRenewedLogin();
  ASSERT_TRUE(waitFor([&] { return ended; }));
  EXPECT_FALSE(window->isVisible());
}

// A goods order's row shows every line of its text, after the hand-over's renewed log-in as
// before it, and below a one-line call as well.
TEST_F(ConsoleWithCore, AnOrdersRowShowsItsWholeTextAfterARenewedLogIn) {
  ASSERT_TRUE(startConsole());
  ASSERT_EQ(seatCall("K9", "PC09", 5, 1, "可乐,3.00,1\n雪碧,3.00,1\n找零：0.00元"), "0");
  ASSERT_TRUE(waitFor([&] { return row("K9", 5) != nullptr; }));
  QTreeWidget* list = window->CallList();
  const int lineHeight = QFontMetrics(row("K9", 5)->font(TCallPage::kContent)).lineSpacing();
  const auto orderHeight = [&] { return list->visualItemRect(row("K9", 5)).height(); };
  EXPECT_TRUE(waitFor([&] { return orderHeight() >= 3 * lineHeight; })) << orderHeight() << " < 3 x " << lineHeight;

  // The hand-over starts from the cashier's page.
  window->findChild<QPushButton*>("But_GoodsPos")->click();
  const int before = logins;
  window->StartRenewedLogin();
  ASSERT_TRUE(waitFor([&] { return logins == before + 1 && window->isVisible(); })) << consoleLog();
  EXPECT_TRUE(waitFor([&] { return orderHeight() >= 3 * lineHeight; })) << orderHeight() << " < 3 x " << lineHeight;

  // A newer one-line call above it: one line for that call, the order's row stays whole.
  ASSERT_EQ(seatCall("K1", "PC01", 2), "0");
  ASSERT_TRUE(waitFor([&] { return row("K1", 2) != nullptr; }));
  EXPECT_TRUE(waitFor([&] { return orderHeight() >= 3 * lineHeight; })) << orderHeight() << " < 3 x " << lineHeight;
  EXPECT_LT(list->visualItemRect(row("K1", 2)).height(), 2 * lineHeight);
}

TEST_F(ConsoleWithCore, AWrongOfflinePasswordIsRefusedAndNothingIsRemembered) {
  web.stop();
  remember = false;
  makeWindow();
  EXPECT_FALSE(window->FormCreate());
  ASSERT_EQ(questions.size(), 1u);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "本地登陆失败,请重试！");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "LoginList.Txt"));
}

TEST_F(ConsoleWithCore, DiscoveryFindsTheCoreAndListsItOnce) {
  ui::TFrm_GetIp dialog(QString::fromUtf8("核心服务端"), ports.serverUdp, "127.0.0.1");
  dialog.show();
  ASSERT_TRUE(waitFor([&] { return dialog.List()->count() == 1; }));
  EXPECT_EQ(dialog.Message()->text().toStdString(), "已获取到核心服务端IP:");
  // Past the answer wait: still one entry and no no-answer text.
  test::serveEventsFor(ui::TFrm_GetIp::kAnswerWaitMs + 200);
  EXPECT_EQ(dialog.List()->count(), 1);
  EXPECT_EQ(dialog.Message()->text().toStdString(), "已获取到核心服务端IP:");
  dialog.accept();
  EXPECT_EQ(dialog.ChosenIp(), "127.0.0.1");
}

// The cashier desk on the goods page, driven by key releases and a scanner on a pty pair, against
// the real core: sales stored once, the stock lowered, a repeat after a lost reply stored once.
// A sale as the cashier sends it: one line per goods name, one of each at 1.50.
std::string saleJson(const std::string& order, const std::string& user, const std::vector<std::string>& names,
                     const std::string& goodsType) {
  platform::JsonArrayWriter lines;
  for (std::size_t i = 0; i < names.size(); ++i) {
    platform::JsonObjectWriter line;
    line.add("ListId", static_cast<int>(i + 1))
        .add("GoodsId", static_cast<int>(i + 1))
        .addRaw("Price", "1.50")
        .add("Count", 1)
        .addRaw("Sum", "1.50")
        .add("GoodsName", names[i])
        .add("GoodsCode", "69" + std::to_string(10000000000 + i))
        .add("GoodsPY", "KSF")
        .add("GoodsType", goodsType);
    lines.addRaw(line.str());
  }
  const std::string due = THttp::Money(1.5 * static_cast<double>(names.size()));
  platform::JsonObjectWriter sale;
  sale.add("CounterId", 7)
      .add("ID", order)
      .addRaw("Sum", due)
      .addRaw("in", due)
      .addRaw("Out", "0.00")
      .add("UserId", user)
      .add("UserName", user)
      .addRaw("ListInfo", lines.str());
  return sale.str();
}

// The sales of counter 7 found by the console's sales query for a goods name and a user.
std::vector<TSalesRow> salesFound(THttp& http, const std::string& goodsName, const std::string& user) {
  TSalesFilter filter;
  filter.counterId = 7;
  filter.goodsName = goodsName;
  filter.user = user;
  filter.goodsType = "全部";
  filter.begin = QDateTime::currentDateTime().addDays(-1);
  filter.end = QDateTime::currentDateTime().addDays(1);
  std::string reply;
  std::vector<TSalesRow> rows;
  long long count = 0;
  double sum = 0;
  if (http.SelectSell(TSalesQuery::QueryJson(filter), reply)) TSalesQuery::ReadReply(reply, rows, count, sum);
  return rows;
}

// What the operator types reaches the web service, the core's storage and the seat as typed, and
// is found so again: a blank, "+", "/", quotes and Chinese in every console request with a text.
TEST_F(ConsoleWithCore, TypedTextsArriveStoredAndFoundIntact) {
  ASSERT_TRUE(startConsole());
  test::FakeSeat seat(kSeatIp, static_cast<std::uint16_t>(ports.clientUdp));
  ASSERT_TRUE(seat.bound());
  seat.AcknowledgeCodes({common::MSG_CLT_CALL_REPLY});
  ASSERT_TRUE(seat.Start());
  THttp& http = *window->Http();
  const std::vector<std::string> texts = {"ad min", "a+b c", "x/y", "说\"好\" 吗", "上网卡 10 元"};
  int number = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ++number;
    const std::string password = "p w+" + text;

    // The cloud log-in, then the offline one against the operator the core stored.
    TLoginReply login;
    ASSERT_EQ(http.CheckLogin(text, password, login), 1) << coreLog();
    Json::Value asked = web.records("consoleLogin").back()["params"];
    EXPECT_EQ(asked["username"].asString(), text);
    EXPECT_EQ(asked["password"].asString(), password);
    std::string ip;
    EXPECT_EQ(http.LocalLogin(text, password, ip), 1);
    EXPECT_EQ(http.LocalLogin(text, password + " ", ip), 0);

    // The goods refresh and the hand-over.
    double handedOver = 0;
    ASSERT_TRUE(http.RefreshGoods(text, ip, text, password, window->Goods(), handedOver));
    EXPECT_EQ(web.records("consoleLogin").back()["params"]["password"].asString(), password);
    THandOverValues v;
    v.user = text;
    v.password = password;
    v.ip = ip;
    v.netBar = text;
    v.goodsList = text;
    v.memo = text;
    v.counterId = 8;
    v.billCode = text;
    v.billBeginDate = text;
    v.callInfo = text;
    std::string printUrl;
    int printType = 0;
    ASSERT_TRUE(http.GetApplicationData(v, printUrl, printType)) << coreLog();
    asked = web.records("consoleLogin").back()["params"];
    EXPECT_EQ(asked["username"].asString(), text);
    EXPECT_EQ(asked["password"].asString(), password);
    for (const char* key : {"goods_list", "bill_memo", "bill_code", "bill_begindate", "callinfo"})
      EXPECT_EQ(asked[key].asString(), text) << key;

    // A sale with the text as goods name, class and operator, found by the sales search.
    const std::string order = "0300720261215000000" + std::to_string(number);
    ASSERT_TRUE(http.SetOneSellOfJson(saleJson(order, text, {text}, text))) << coreLog();
    const std::vector<TSalesRow> found = salesFound(http, text, text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].goodsName, text);
    EXPECT_EQ(found[0].userName, text);
    EXPECT_EQ(found[0].id, order);

    // An answer to a seat's call, with the text as answer and as the console's name.
    const std::string key = "K" + std::to_string(number);
    ASSERT_EQ(seatCall(key, "PC01", 4, 1, "在吗"), "0");
    seat.Clear();
    std::string name = text;
    EXPECT_EQ(http.ReturnCallInfo(0, key, name, text, kSeatIp, key), 1);
    test::TSeatPacket packet;
    ASSERT_TRUE(seat.WaitForPacket(common::MSG_CLT_CALL_REPLY, packet));
    common::TCallReplyRec reply;
    ASSERT_TRUE(common::TPacketBuilder::ReadRec(packet.packet, reply));
    EXPECT_EQ(reply.text, text);
  }
  // Older consoles wrote a blank in a quoted item as "+": still a blank there.
  const std::string older = test::rawRequest(ports.http, "/Console/LocalLogin/%22ad+min%22/%22p+w%2Bad+min%22").body;
  EXPECT_NE(older.find("\"status\":1"), std::string::npos) << older;
}

// A cashier's sale of 300 lines with long Chinese names travels whole in the path, is stored once
// and found again by the sales search.
TEST_F(ConsoleWithCore, ALongSaleIsStoredOnceAndFoundAgain) {
  ASSERT_TRUE(startConsole());
  THttp& http = *window->Http();
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i)
    names.push_back("康师傅红烧牛肉面经典加量装一百二十克袋装第" + std::to_string(i) + "号");
  const std::string json = saleJson("03007261215100000001", "张三", names, "方便食品与休闲零食");
  ASSERT_GT(THttp::Encoded(json).size(), 150000u);
  ASSERT_TRUE(http.SetOneSellOfJson(json)) << coreLog();
  std::vector<TSalesRow> found = salesFound(http, "康师傅红烧牛肉面经典加量装", "张三");
  ASSERT_EQ(found.size(), 300u);
  std::vector<std::string> foundNames;
  for (const TSalesRow& row : found) foundNames.push_back(row.goodsName);
  std::sort(foundNames.begin(), foundNames.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(foundNames, names);
  // The same sale again (its reply lost) is answered "1" and stored once.
  ASSERT_TRUE(http.SetOneSellOfJson(json));
  EXPECT_EQ(salesFound(http, "康师傅红烧牛肉面经典加量装", "张三").size(), 300u);
}

// A request over its connection's limit is answered and logged by its command word and size
// only (log-in paths carry passwords): from the console's address, from a seat's, and past the
// engine's memory; the console's next request goes through. A refused control command's line
// names its word, not its path, too.
TEST_F(ConsoleWithCore, ARequestOverTheLimitIsAnsweredAndLoggedByWordAndSize) {
  // The consoles' engine's memory a connection (1 MiB).
  constexpr std::size_t kEngineMemoryBytes = 1024u * 1024u;
  ASSERT_TRUE(startConsole());
  const std::string secret = "secretpw";
  const struct {
    std::size_t userBytes;
    const char* from;
    const char* logged;
  } rows[] = {
      {800u * 1024u, nullptr, "bytes from 127.0.0.1 refused (command word checklogin)"},
      {13000, kSeatIp, "bytes from 127.0.0.2 refused (command word checklogin)"},
      {1200u * 1024u, nullptr, "refused by the HTTP engine"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.userBytes);
    const std::string target =
        "/Iapplication/checkLogin/username/" + std::string(row.userBytes, 'u') + "/userpass/" + secret;
    int status = 0;
    try {
      status = test::rawRequest(ports.http, target, "GET", row.from).status;
    } catch (const std::exception&) {
      // The engine answers a request past its memory before the rest has come, then closes: the
      // unread rest may reset the connection before its answer is read.
    }
    if (row.userBytes < kEngineMemoryBytes) EXPECT_EQ(status, 414);
    else EXPECT_TRUE(status == 414 || status == 0) << status;
    EXPECT_TRUE(waitFor([&] { return test::logContains(coreDir.path(), row.logged); })) << coreLog();
  }
  // A command refused for its caller is logged by its word too.
  EXPECT_EQ(test::rawRequest(ports.http, "/contorl/checkLogin/username/u/userpass/" + secret, "GET", kSeatIp).body, "-1");
  EXPECT_TRUE(waitFor([&] {
    return test::logContains(coreDir.path(), "control command from 127.0.0.2 refused (command word checklogin)");
  }));
  const std::size_t seatBytes =
      std::string("/Iapplication/checkLogin/username//userpass/").size() + 13000 + secret.size();
  EXPECT_TRUE(test::logContains(coreDir.path(), "request of " + std::to_string(seatBytes) + " bytes"));
  EXPECT_FALSE(test::logContains(coreDir.path(), secret));
  EXPECT_FALSE(test::logContains(coreDir.path(), "uuuuuuuu"));
  EXPECT_TRUE(window->Http()->SetOneSellOfJson(saleJson("03007261215100000002", "张三", {"可乐"}, "饮料")));
}

class CashierWithCore : public ConsoleWithCore {
 protected:
  void SetUp() override {
    ConsoleWithCore::SetUp();
    web.setAnswer("consoleLogin",
                  R"({"status":1,"data":{"relief_name":"早班","relief_id":3,"market_id":7,"bill_usernickname":"小王",)"
                  R"("goods_list":[{"goods_id":11,"goods_name":"可乐","codebar":"6901234567892","letter":"KL",)"
                  R"("codenumber":"A1","rebate":3,"goods_number":5,"goods_classe":"饮料"},)"
                  R"({"goods_id":12,"goods_name":"面包","codebar":"6901234500001","letter":"MB","rebate":4.5,)"
                  R"("goods_number":1,"goods_classe":"食品"}]}})");
  }

  bool startCashier() {
    if (!startConsole()) return false;
    cashier = window->Cashier();
    cashier->ShowBox = [this](const QString& text, const QString& caption) {
      boxes.push_back(caption.toStdString() + ":" + text.toStdString());
    };
    cashier->SendSale = [this](const std::string& json) {
      sent.push_back(json);
      const bool stored = window->Http()->SetOneSellOfJson(json);
      if (dropReplies > 0) {
        --dropReplies;
        return false;
      }
      return stored;
    };
    return true;
  }

  // A key release as the keyboard delivers it to the desk.
  void release(int qtKey, bool keypad = false) {
    QKeyEvent event(QEvent::KeyRelease, qtKey, keypad ? Qt::KeypadModifier : Qt::NoModifier);
    QApplication::sendEvent(cashier, &event);
  }
  void type(const std::string& keys) {
    for (char c : keys) release(c);
  }

  std::string sold() {
    std::string text;
    window->Http()->GetSell(7, 0, 0, text);
    return text;
  }
  int stock(int id) { return window->Goods().FindById(id)->goods_number; }

  TFrm_Cashier* cashier = nullptr;
  std::vector<std::string> boxes;
  std::vector<std::string> sent;
  int dropReplies = 0;
};

TEST_F(CashierWithCore, KeysSellTheCoreStoresOnceAndTheStockGoesDown) {
  ASSERT_TRUE(startCashier());
  TCashierSale& sale = cashier->Sale();
  ASSERT_EQ(sale.Mode(), TCashierMode::Sales);
  EXPECT_EQ(sale.Status(), "空闲");
  // Each caption heads its own column of the sale list.
  auto* saleList = cashier->findChild<QTreeWidget*>("Lv_List");
  ASSERT_FALSE(saleList->isHeaderHidden());
  EXPECT_EQ(saleList->headerItem()->text(1).toStdString(), "名称");
  EXPECT_EQ(saleList->headerItem()->text(3).toStdString(), "数量");
  EXPECT_EQ(saleList->headerItem()->text(6).toStdString(), "条码");

  // A letter that finds one goods adds it at once; Enter asks for the money, a digit pays, Enter
  // sells.
  type("K");
  ASSERT_EQ(sale.Rows().size(), 1u);
  EXPECT_EQ(sale.Rows()[0].name, "可乐");
  release(Qt::Key_Return);
  ASSERT_EQ(sale.State(), TSaleState::AwaitingPayment);
  const std::string order = sale.OrderNumber();
  ASSERT_EQ(order.size(), 20u);
  EXPECT_EQ(order.substr(0, 5), "03007");
  release(Qt::Key_5, true);
  EXPECT_EQ(cashier->findChild<QLabel*>("Pnl_In")->text().toStdString(), "5.00");
  EXPECT_EQ(cashier->findChild<QLabel*>("Pnl_Out")->text().toStdString(), "2.00");
  release(Qt::Key_Enter, true);
  EXPECT_EQ(sale.State(), TSaleState::Idle);
  EXPECT_EQ(cashier->findChild<QLabel*>("Pnl_Status")->text().toStdString(), "结账成功");
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  ASSERT_EQ(sent.size(), 1u);
  Json::Value json;
  ASSERT_TRUE(platform::JsonRead(sent[0], json));
  EXPECT_EQ(json["CounterId"].asInt(), 7);
  EXPECT_EQ(json["ID"].asString(), order);
  EXPECT_EQ(json["UserId"].asString(), "张三");
  EXPECT_EQ(json["UserName"].asString(), "小王");
  EXPECT_EQ(json["ListInfo"][0]["GoodsCode"].asString(), "6901234567892");
  EXPECT_EQ(json["ListInfo"][0]["GoodsType"].asString(), "饮料");
  EXPECT_EQ(sold(), "11,1,3|");
  EXPECT_EQ(stock(11), 4);

  // The reply to the next sale is lost after the core stored it: the box, the sale stays; Enter
  // again sends the same order and ends the sale, stored once.
  dropReplies = 1;
  type("M");
  release(Qt::Key_Return);
  release(Qt::Key_Return);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "失败:提交信息失败，请重试或与软件供应商联系！");
  EXPECT_EQ(sale.State(), TSaleState::AwaitingPayment);
  EXPECT_EQ(stock(12), 1);
  release(Qt::Key_Return);
  EXPECT_EQ(sale.State(), TSaleState::Idle);
  EXPECT_EQ(sale.Status(), "结账成功");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], sent[2]);
  EXPECT_EQ(sold(), "11,1,3;12,1,4.5|");
  EXPECT_EQ(stock(12), 0);
  // Other content under that order number stays refused.
  std::string other = sent[2];
  const std::size_t sum = other.find("\"Sum\":4.50");
  ASSERT_NE(sum, std::string::npos) << other;
  other.replace(sum, 11, "\"Sum\":9.00");
  EXPECT_FALSE(window->Http()->SetOneSellOfJson(other));

  // More than the stock: one box naming it, nothing sent. The count timer ends the count.
  type("K");
  release(Qt::Key_Asterisk, true);
  release(Qt::Key_9, true);
  ASSERT_TRUE(waitFor([&] { return sale.State() == TSaleState::AddingGoods; }));
  EXPECT_EQ(sale.Rows()[0].count, 9);
  // Enter within 200 ms of a digit typed while adding goods does nothing.
  release(Qt::Key_6);
  release(Qt::Key_Return);
  EXPECT_EQ(sale.State(), TSaleState::AddingGoods);
  EXPECT_EQ(sale.Typed(), "6");
  release(Qt::Key_Escape);
  test::serveEventsFor(TCashierSale::kEnterAfterDigitMs + 50);
  release(Qt::Key_Return);
  ASSERT_EQ(sale.State(), TSaleState::AwaitingPayment);
  release(Qt::Key_Return);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1], "失败:商品[可乐]销售数量[9]大于库存数量[4]\r\n");
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(sale.State(), TSaleState::AwaitingPayment);
}


TEST_F(CashierWithCore, AScannerOnAPtyFeedsTheSaleAndTheProbeKeepsItsPort) {
  test::PtyPair scanner(dir.path(), "scan1");
  test::PtyPair other(dir.path(), "scan2");
  ASSERT_TRUE(scanner.start());
  ASSERT_TRUE(other.start());
  platform::IniFile(dir.path() / "Console.Ini").writeString("Com", "ComPort", scanner.devicePath().string());
  ASSERT_TRUE(startCashier());
  ASSERT_TRUE(cashier->ScannerOpen());
  TCashierSale& sale = cashier->Sale();

  // An exact barcode selects its row; Enter adds it, Enter asks for the money, Enter sells.
  ASSERT_TRUE(scanner.send("6901234567892\r\n"));
  ASSERT_TRUE(waitFor([&] { return sale.Typed() == "6901234567892"; }));
  EXPECT_EQ(sale.State(), TSaleState::AddingGoods);
  ASSERT_EQ(sale.Choices().size(), 1u);
  EXPECT_EQ(sale.CurrentChoice(), 0);
  release(Qt::Key_Return);
  ASSERT_EQ(sale.Rows().size(), 1u);
  release(Qt::Key_Return);
  release(Qt::Key_Return);
  EXPECT_EQ(sale.Status(), "结账成功");
  EXPECT_EQ(sold(), "11,1,3|");
  EXPECT_EQ(stock(11), 4);

  // Two codes in one write, each matching one goods in part: both added in order. A code whose
  // CR and LF come apart is one code.
  ASSERT_TRUE(scanner.send("kl\r\nmb\r\n"));
  ASSERT_TRUE(waitFor([&] { return sale.Rows().size() == 2; }));
  EXPECT_EQ(sale.Rows()[0].name, "可乐");
  EXPECT_EQ(sale.Rows()[1].name, "面包");
  EXPECT_EQ(sale.State(), TSaleState::AwaitingPayment);
  ASSERT_TRUE(scanner.send("69012345\r"));
  test::serveEventsFor(100);
  ASSERT_TRUE(scanner.send("\n"));
  ASSERT_TRUE(waitFor([&] { return sale.Typed() == "69012345"; }));
  EXPECT_EQ(sale.Choices().size(), 2u);

  // The probe: a line on the second port asks; cancel leaves the file, OK writes the port and the
  // scanner reopens there.
  cashier->ListPorts = [&] {
    return std::vector<std::string>{scanner.devicePath().string(), other.devicePath().string()};
  };
  std::vector<std::string> asked;
  bool answer = false;
  cashier->Ask = [&](const QString& text, const QString& caption) {
    asked.push_back(caption.toStdString() + ":" + text.toStdString());
    return answer;
  };
  const auto iniText = [&] {
    std::ifstream in(dir.path() / "Console.Ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = iniText();
  release(Qt::Key_Escape);
  release(Qt::Key_F2);
  ASSERT_EQ(sale.Mode(), TCashierMode::PortProbe);
  EXPECT_EQ(cashier->ModeText().toStdString(), "进入端口检测模式，请在POS机上刷一次条码...");
  EXPECT_EQ(cashier->ProbePortCount(), 2);
  ASSERT_TRUE(other.send("1\r\n"));
  ASSERT_TRUE(waitFor([&] { return sale.Mode() == TCashierMode::Sales; }));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "检测串口:检测到串口" + other.devicePath().string() + "有设备连接,是否设置为本系统使用串口？");
  EXPECT_EQ(iniText(), before);
  EXPECT_EQ(cashier->Scanner().PortName(), scanner.devicePath().string());
  answer = true;
  release(Qt::Key_F2);
  ASSERT_TRUE(other.send("1\r\n"));
  ASSERT_TRUE(waitFor([&] { return sale.Mode() == TCashierMode::Sales && asked.size() == 2; }));
  EXPECT_EQ(platform::IniFile(dir.path() / "Console.Ini").readString("Com", "ComPort", ""), other.devicePath().string());
  EXPECT_TRUE(cashier->ScannerOpen());
  EXPECT_EQ(cashier->Scanner().PortName(), other.devicePath().string());
}


// At the console's first size, its bottom bar in two rows once the shift and the operator are
// shown, every caption, panel and hint of the cashier lies whole on its page, clear of the top and
// the bottom bar. The desk stays centred on the page, at its own size where the page has room.
TEST_F(CashierWithCore, EveryCaptionPanelAndHintShowsWholeAtTheConsolesFirstSize) {
  if (QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) GTEST_SKIP() << "no CJK font installed";
  // A shift and an operator whose names take the bottom bar's first row.
  web.setAnswer("consoleLogin", R"({"status":1,"data":{"relief_name":"早班（八点至十六点）","relief_id":3,)"
                                R"("market_id":7,"bill_usernickname":"收银员王小明（吧台）","goods_list":[]}})");
  ASSERT_TRUE(startCashier());
  window->show();
  ASSERT_EQ(window->size(), QSize(790, 591));
  window->findChild<QPushButton*>("But_GoodsPos")->click();
  ASSERT_TRUE(waitFor([&] { return cashier->isVisible(); }));
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const auto below = [this](const char* name) {
    const QWidget* w = window->findChild<QWidget*>(name);
    return w->mapTo(window.get(), QPoint(0, 0)).y();
  };
  ASSERT_GT(below("Lbl_HotKeyHint"), below("Lbl_WorkInfo")) << "the bottom bar is in one row";
  test::serveEventsFor(300);
  window->grab().save("/tmp/cashier-shots/two-row-" + QString::fromLocal8Bit(qgetenv("LANG")) + ".png");
  QWidget* page = window->findChild<QWidget*>("Ts_GoodsPos");
  const QRect onPage(page->mapTo(window.get(), QPoint(0, 0)), page->size());
  const QRect top = window->findChild<QWidget*>("Pnl_Top")->geometry();
  const QRect bottom = window->findChild<QWidget*>("Pnl_Bottom")->geometry();
  auto* desk = cashier->findChild<QWidget*>("Pnl_Main");
  std::vector<QWidget*> shown{cashier->findChild<QWidget*>("Lv_List")};
  for (QLabel* label : desk->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) shown.push_back(label);
  ASSERT_EQ(shown.size(), 18u);  // 3 captions and 3 figures, 3 captions and 3 text panels, 5 hints, the list
  for (QWidget* w : shown) {
    auto* label = qobject_cast<QLabel*>(w);
    SCOPED_TRACE((label ? label->text() : w->objectName()).toStdString());
    ASSERT_TRUE(w->isVisible());
    const QRect at(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    EXPECT_TRUE(onPage.contains(at)) << "at (" << at.x() << ", " << at.y() << ") " << at.width() << " x "
                                     << at.height() << ", the page from y " << onPage.top() << " to "
                                     << onPage.bottom();
    EXPECT_FALSE(at.intersects(top));
    EXPECT_FALSE(at.intersects(bottom));
    // A label is drawn whole and at least as large as its text.
    if (label) {
      EXPECT_EQ(label->visibleRegion(), QRegion(label->rect()));
      EXPECT_GE(label->width(), label->minimumSizeHint().width());
      EXPECT_GE(label->height(), label->minimumSizeHint().height());
    }
  }

  // Centred: the desk and the mode panel; with room, the desk at its own size.
  const auto centred = [this](const QWidget* w) {
    return w->pos() == QPoint((cashier->width() - w->width()) / 2, (cashier->height() - w->height()) / 2);
  };
  EXPECT_TRUE(centred(desk));
  EXPECT_TRUE(centred(cashier->findChild<QWidget*>("Pnl_Mode")));
  window->resize(1100, 800);
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ASSERT_TRUE(waitFor([&] { return cashier->height() > 540; }));
  EXPECT_EQ(desk->size(), QSize(780, 540));
  EXPECT_TRUE(centred(desk));
  EXPECT_TRUE(centred(cashier->findChild<QWidget*>("Pnl_Mode")));
}

// The shift of CashierWithCore with a list of shifts, a shift code and money left by the last one.
constexpr const char* kShiftLogin =
    R"({"status":1,"data":{"relief_name":"早班","relief_id":3,"market_id":7,"bill_usernickname":"小王",)"
    R"("bill_code":"B07","bill_begindate":"2026-12-14 08:00:00","bill_upMoney":10,"market_name":"一号柜台",)"
    R"("relief_list":[{"relief_id":3,"relief_name":"早班"},{"relief_id":4,"relief_name":"晚班"}],)"
    R"("goods_list":[{"goods_id":11,"goods_name":"可乐","codebar":"6901234567892","letter":"KL",)"
    R"("codenumber":"A1","rebate":3,"goods_number":5,"goods_classe":"饮料","goods_order":1},)"
    R"({"goods_id":12,"goods_name":"面包","codebar":"6901234500001","letter":"MB","rebate":4.5,)"
    R"("goods_number":1,"goods_classe":"食品","goods_order":2}],"class_list":[{"classe_name":"饮料"},{"classe_name":"食品"}]}})";

class HandOverWithCore : public CashierWithCore {
 protected:
  void SetUp() override {
    CashierWithCore::SetUp();
    web.setAnswer("consoleLogin", kShiftLogin);
  }

  bool startHandOver() {
    if (!startCashier()) return false;
    post = window->PostWindow();
    post->ShowBox = [this](const QString& text, const QString& caption, bool) {
      boxes.push_back(caption.toStdString() + ":" + text.toStdString());
    };
    post->NowMs = [this] { return clockMs; };
    window->OpenUrl = [this](const QString& address) {
      opened.push_back(address.toStdString());
      return true;
    };
    return true;
  }

  // Two sales through the desk's keys: one cola (3.00) and one bread (4.50).
  void sellTwo() {
    type("K");
    release(Qt::Key_Return);
    release(Qt::Key_Return);
    type("M");
    release(Qt::Key_Return);
    release(Qt::Key_Return);
  }

  bool openHandOver() {
    window->findChild<QPushButton*>("But_HandOver")->click();
    return waitFor([&] { return (post->isVisible() && !post->Loading() && post->List()->isVisible()) || !boxes.empty(); });
  }

  // The sales query, opened with F5 after the two sales of sellTwo; null when it did not open.
  TFrm_PosSelect* openSalesQueryAfterTwoSales() {
    if (!startHandOver()) return nullptr;
    sellTwo();
    release(Qt::Key_F5);
    TFrm_PosSelect* query = window->SalesQueryWindow();
    return waitFor([&] { return query->isVisible(); }) ? query : nullptr;
  }

  QString cell(int row, int column) { return post->List()->topLevelItem(row)->text(column); }
  QString label(const char* name) { return post->findChild<QLabel*>(name)->text(); }
  void listKey(int qtKey) {
    QKeyEvent event(QEvent::KeyRelease, qtKey, Qt::NoModifier);
    QApplication::sendEvent(post->List(), &event);
  }

  TFrm_Post* post = nullptr;
  std::int64_t clockMs = 1000;
  std::vector<std::string> opened;
};

TEST_F(HandOverWithCore, TheShiftsSalesAreCountedHandedOverAndTheNextOperatorLogsIn) {
  ASSERT_TRUE(startHandOver());
  sellTwo();
  ASSERT_EQ(sold(), "11,1,3;12,1,4.5|");
  ASSERT_TRUE(boxes.empty()) << boxes.front();

  // The goods refresh fails: its message and the window closes.
  web.setAnswer("consoleLogin", R"({"status":0})");
  ASSERT_TRUE(openHandOver());
  ASSERT_EQ(boxes, std::vector<std::string>{"失败:获取商品信息失败，请检查网络或与产品供应商联系！"});
  EXPECT_FALSE(post->isVisible());
  boxes.clear();

  web.setAnswer("consoleLogin", kShiftLogin);
  ASSERT_TRUE(openHandOver());
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  ASSERT_EQ(post->List()->topLevelItemCount(), 2);
  EXPECT_EQ(cell(0, TFrm_Post::kName).toStdString(), "可乐");
  EXPECT_EQ(cell(0, TFrm_Post::kSold).toStdString(), "1");
  EXPECT_EQ(cell(0, TFrm_Post::kActual).toStdString(), "4");
  EXPECT_EQ(cell(0, TFrm_Post::kAmount).toStdString(), "3.00");
  EXPECT_EQ(cell(1, TFrm_Post::kActual).toStdString(), "0");
  EXPECT_EQ(cell(1, TFrm_Post::kPrice).toStdString(), "4.50");
  EXPECT_EQ(label("Lbl_UpRemain").toStdString(), "10.00");
  EXPECT_EQ(label("Lbl_Income").toStdString(), "7.50");
  EXPECT_EQ(label("Lbl_Surplus").toStdString(), "17.50");
  EXPECT_EQ(label("Lbl_Id").toStdString(), "B07");
  EXPECT_EQ(post->NextShifts()->currentText().toStdString(), "晚班");
  EXPECT_EQ(post->MoneyEdit(THandOver::kReality)->text().toStdString(), "17.50");

  // Two colas counted where four should be: sold 3, income 13.50.
  post->List()->setCurrentItem(post->List()->topLevelItem(0));
  clockMs += 2000;
  listKey(Qt::Key_2);
  EXPECT_EQ(cell(0, TFrm_Post::kActual).toStdString(), "2");
  EXPECT_EQ(cell(0, TFrm_Post::kSold).toStdString(), "3");
  EXPECT_EQ(label("Lbl_Income").toStdString(), "13.50");
  listKey(Qt::Key_Return);
  EXPECT_EQ(post->List()->currentItem(), post->List()->topLevelItem(1));

  // Money typed as the operator would, letters and too many decimals included.
  post->MoneyEdit(THandOver::kHandIn)->setText("15");
  post->MoneyEdit(THandOver::kHandIn)->setText("15x");
  EXPECT_EQ(post->MoneyEdit(THandOver::kHandIn)->text().toStdString(), "15");
  EXPECT_EQ(label("Lbl_DownRemain").toStdString(), "8.50");
  EXPECT_EQ(post->MoneyEdit(THandOver::kReality)->text().toStdString(), "8.50");
  post->MoneyEdit(THandOver::kReality)->setText("8");
  EXPECT_EQ(label("Lbl_Error").toStdString(), "-0.50");
  post->MoneyEdit(THandOver::kNetPlay)->setText("12.345");
  EXPECT_EQ(post->MoneyEdit(THandOver::kNetPlay)->text().toStdString(), "12.35");
  post->MoneyEdit(THandOver::kCard)->setText("999.995");
  EXPECT_EQ(post->MoneyEdit(THandOver::kCard)->text().toStdString(), "1000.00");
  const std::string remark = "差五毛 \"找零\"/明天补";
  post->Remark()->setText(QString::fromStdString(remark));

  // Refused by the web service: the window keeps its values.
  web.setAnswer("consoleLogin", R"({"status":0})");
  post->findChild<QPushButton*>("But_Post")->click();
  ASSERT_EQ(boxes, std::vector<std::string>{"提示:交班失败，请重试！"});
  EXPECT_TRUE(post->isVisible());
  EXPECT_EQ(cell(0, TFrm_Post::kActual).toStdString(), "2");
  boxes.clear();

  web.setAnswer("consoleLogin", R"({"status":1,"data":{"print_url":"http://127.0.0.1/print/9","print_type":2,)"
                                R"("relief_name":"晚班","bill_usernickname":"小李"}})");
  const int loginsBefore = logins;
  const std::size_t before = web.count("consoleLogin");
  post->findChild<QPushButton*>("But_Post")->click();
  ASSERT_EQ(boxes, std::vector<std::string>{"提示:交班成功！"});
  EXPECT_FALSE(post->isVisible());
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1/print/9"});
  ASSERT_GT(web.count("consoleLogin"), before);
  const Json::Value h = web.records("consoleLogin")[before]["params"];
  EXPECT_EQ(h["bill_memo"].asString(), remark);
  EXPECT_EQ(h["goods_list"].asString(), "11:2;12:0");
  EXPECT_EQ(h["bill_nextRelief"].asString(), "4");
  EXPECT_EQ(h["bill_code"].asString(), "B07");
  EXPECT_EQ(h["bill_begindate"].asString(), "2026-12-14 08:00:00");
  EXPECT_EQ(h["bill_money"].asString(), "13.50");
  EXPECT_EQ(h["bill_balanceMoney"].asString(), "23.50");
  EXPECT_EQ(h["bill_turnMoney"].asString(), "15.00");
  EXPECT_EQ(h["bill_remainingMoney"].asString(), "8.50");
  EXPECT_EQ(h["bill_realityMoney"].asString(), "8.00");
  EXPECT_EQ(h["bill_errorMoney"].asString(), "-0.50");
  EXPECT_EQ(h["sw_money"].asString(), "12.35");
  EXPECT_EQ(h["card_money"].asString(), "1000.00");
  EXPECT_EQ(h["other_money"].asString(), "0.00");

  // The next operator's log-in follows; the console comes back.
  ASSERT_TRUE(waitFor([&] { return logins == loginsBefore + 1 && window->isVisible(); }));
  EXPECT_EQ(window->WorkInfo()->text().toStdString(), "[班次：晚班] [操作员：小李]");
  // Only http and https addresses reach the opener.
  EXPECT_FALSE(post->OpenUrl("file:///etc/passwd"));
  EXPECT_EQ(opened.size(), 1u);
  // The operator's password stays out of the console's and the core's logs.
  for (const auto& folder : {dir.path(), coreDir.path()}) {
    for (const std::string& line : test::readLogLines(folder)) {
      EXPECT_EQ(line.find(password), std::string::npos) << line;
      EXPECT_EQ(line.find(enc(password)), std::string::npos) << line;
    }
  }
}

TEST_F(HandOverWithCore, TheSalesQueryListsTheDaysSalesWithTotals) {
  TFrm_PosSelect* query = openSalesQueryAfterTwoSales();
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->GoodsType()->currentText().toStdString(), "全部");
  // Today from midnight to 23:59:59, sent as the cafe's Unix seconds: under the cafe's own zone
  // these are the true instants.
  Json::Value sent;
  ASSERT_TRUE(platform::JsonRead(TSalesQuery::QueryJson(query->Filter()), sent));
  EXPECT_EQ(sent["GoodsType"].asString(), "");
  EXPECT_EQ(sent["EndTime"].asInt64() - sent["BeginTime"].asInt64(), 86399);
  if (QDateTime::currentDateTime().offsetFromUtc() == common::kCafeUtcOffsetSeconds) {
    EXPECT_EQ(sent["BeginTime"].asInt64(), QDateTime(QDate::currentDate(), QTime(0, 0)).toSecsSinceEpoch());
  }
  std::vector<std::string> failures;
  query->ShowFailure = [&](const QString& text, const QString&) { failures.push_back(text.toStdString()); };
  query->findChild<QPushButton*>("But_Select")->click();
  ASSERT_TRUE(failures.empty()) << failures.front();
  QTreeWidget* list = query->List();
  ASSERT_EQ(list->topLevelItemCount(), 4);
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  QStringList names;
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(list->topLevelItem(r)->text(0).size(), 20);
    EXPECT_EQ(list->topLevelItem(r)->text(1).toStdString(), "小王");
    EXPECT_TRUE(list->topLevelItem(r)->text(2).startsWith(today)) << list->topLevelItem(r)->text(2).toStdString();
    names << list->topLevelItem(r)->text(3);
  }
  names.sort();
  EXPECT_EQ(names.join(",").toStdString(), "可乐,面包");
  EXPECT_EQ(list->topLevelItem(2)->text(3), "");
  EXPECT_EQ(list->topLevelItem(3)->text(3).toStdString(), "数量合计：");
  EXPECT_EQ(list->topLevelItem(3)->text(4).toStdString(), "2");
  EXPECT_EQ(list->topLevelItem(3)->text(5).toStdString(), "金额合计：");
  EXPECT_EQ(list->topLevelItem(3)->text(6).toStdString(), "7.50");

  // A class filter narrows the list to the bread.
  query->GoodsType()->setCurrentText("食品");
  query->findChild<QPushButton*>("But_Select")->click();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(3).toStdString(), "面包");

  // The core gone: the failure message and the rows stay.
  ASSERT_TRUE(daemon.terminate(test::kChildWaitMs));
  query->findChild<QPushButton*>("But_Select")->click();
  EXPECT_EQ(failures, std::vector<std::string>{"查询信息失败，请重试或与软件供应商联系！"});
  EXPECT_EQ(list->topLevelItemCount(), 3);
}

// The sales query against the core's replies as the core sends them, not all of them JSON: sales
// found, nothing found, the core's query failed, and a request the core refuses. A row may send a
// query text of its own in place of the window's.
TEST_F(HandOverWithCore, TheSalesQueryTakesTheCoresRepliesAsTheyAre) {
  TFrm_PosSelect* query = openSalesQueryAfterTwoSales();
  ASSERT_NE(query, nullptr);
  std::vector<std::string> failures;
  query->ShowFailure = [&](const QString& text, const QString&) { failures.push_back(text.toStdString()); };
  std::string ownQuery;
  std::string raw;
  query->SelectSell = [&](const std::string& json, std::string& reply) {
    const std::string sent = ownQuery.empty() ? json : ownQuery;
    raw = test::rawRequest(ports.http, "/Iapplication/selectsell/" + enc(sent)).body;
    return window->Http()->SelectSell(sent, reply);
  };
  const struct {
    const char* what;
    const char* goodsName;
    std::string ownQuery;
    std::string reply;  // the core's whole reply; with rows, how it begins
    bool failed;
    int rows;
  } cases[] = {
      {"sales found", "", "", R"({"status":1,"data":[)", false, 4},
      {"the core's query failed", "", "[1,", R"({"status":-1,"data":})", true, 4},
      {"a query the core refuses", "", "\xff", "-1", true, 4},
      {"nothing found", "无此商品", "", R"({"status":2,"data":})", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    failures.clear();
    ownQuery = c.ownQuery;
    query->GoodsName()->setText(QString::fromUtf8(c.goodsName));
    query->findChild<QPushButton*>("But_Select")->click();
    if (c.rows > 0 && !c.failed) {
      EXPECT_EQ(raw.rfind(c.reply, 0), 0u) << raw;
    } else {
      EXPECT_EQ(raw, c.reply);
    }
    EXPECT_EQ(failures, c.failed ? std::vector<std::string>{"查询信息失败，请重试或与软件供应商联系！"}
                                 : std::vector<std::string>{});
    EXPECT_EQ(query->List()->topLevelItemCount(), c.rows);
  }
}

// Pictures for the docs, only when asked for (see below): the hand-over window mid-count and the
// sales query with the day's rows.
TEST_F(HandOverWithCore, ScreenshotsForTheDocs) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
  ASSERT_TRUE(startHandOver());
  sellTwo();
  ASSERT_TRUE(openHandOver());
  post->List()->setCurrentItem(post->List()->topLevelItem(0));
  clockMs += 2000;
  listKey(Qt::Key_3);
  post->MoneyEdit(THandOver::kHandIn)->setText("10");
  post->MoneyEdit(THandOver::kNetPlay)->setText("120.5");
  post->Remark()->setText(QString::fromUtf8("零钱已点清"));
  test::serveEventsFor(500);
  ASSERT_TRUE(post->grab().save(QString::fromUtf8(folder) + "/Console-handover.png"));
  post->close();
  release(Qt::Key_F5);
  TFrm_PosSelect* query = window->SalesQueryWindow();
  query->findChild<QPushButton*>("But_Select")->click();
  test::serveEventsFor(500);
  ASSERT_TRUE(query->grab().save(QString::fromUtf8(folder) + "/Console-sales-query.png"));
}

// Pictures for the docs, only when asked for (scripts/console-screenshots.sh runs it under Xvfb
// with a window manager and a CJK font): the cashier mid-sale and its key help, at the console's
// first size.
TEST_F(CashierWithCore, ScreenshotsForTheDocs) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
  ASSERT_TRUE(startCashier());
  // The console's first size.
  window->show();
  window->findChild<QPushButton*>("But_GoodsPos")->click();
  type("K");
  type("M");
  release(Qt::Key_Return);
  release(Qt::Key_2);
  release(Qt::Key_0);
  release(Qt::Key_Escape);
  type("69012");
  test::serveEventsFor(500);
  ASSERT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/Console-cashier.png"));
  release(Qt::Key_F1);
  test::serveEventsFor(500);
  ASSERT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/Console-cashier-help.png"));
}

}  // namespace
}  // namespace quorvan::console
