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
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "standins/webservice/StandInWebService.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeSeat.h"
#include "support/FakeVoice.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/WaitFor.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTreeWidget>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace quorvan::console {
namespace {

using test::waitFor;

constexpr const char* kSeatIp = "127.0.0.2";
constexpr const char* kSilentSeatIp = "127.0.0.3";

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

  // The core again on the same ports (the console's settings name them).
  void restartCore() {
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) up = tryStartCore();
    ASSERT_TRUE(up) << daemon.output() << coreLog();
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

  bool startConsole() {
    makeWindow();
    if (!window->FormCreate()) return false;
    window->FormShow();
    return waitFor([&] { return window->Connected(); });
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
  ASSERT_TRUE(startConsole());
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
  EXPECT_EQ(window->LinkLabel()->text().toStdString(), " 离线模式");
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
  ASSERT_TRUE(window->Http()->GetApplicationData(v, printUrl, printType));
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
      << logins - before << " " << window->isVisible() << " " << (messages.empty() ? "" : messages.back());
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
  ASSERT_TRUE(waitFor([&] { return dialog.List()->count() == 1; }));
  EXPECT_EQ(dialog.Message()->text().toStdString(), "已获取到核心服务端IP:");
  // Past the answer wait: still one entry and no no-answer text.
  test::serveEventsFor(ui::TFrm_GetIp::kAnswerWaitMs + 200);
  EXPECT_EQ(dialog.List()->count(), 1);
  EXPECT_EQ(dialog.Message()->text().toStdString(), "已获取到核心服务端IP:");
  dialog.accept();
  EXPECT_EQ(dialog.ChosenIp(), "127.0.0.1");
}

}  // namespace
}  // namespace quorvan::console
