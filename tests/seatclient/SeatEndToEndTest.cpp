// The seat client against the real QuorvanServer on loopback (fake voice program and console as
// the core's peers): start-up requests, handshake and its answer, calls for service spoken and
// pushed, a staff reply; the core configured by the stand-in web service; and QuorvanClt itself
// as a child process for the single-instance rule.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/ui/TFrm_GetIp.h"
#include "platform/FileVersion.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "seatclient/THttp.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "standins/webservice/StandInWebService.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/FakeVoice.h"
#include "support/LogReader.h"
#include "support/WaitFor.h"
#include "SeatWindowFixture.h"

#include <QLabel>
#include <QListWidget>
#include <QTextEdit>
#include <QTime>

#include <cstdlib>

namespace quorvan::seat {
namespace {

using common::TPacketBuilder;
using test::waitFor;

class SeatWithCore : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(voice.listening());
    ports.voice = voice.port();
    ports.writeIni(coreDir.path(), {{"Settings", "VoiceIp", "127.0.0.1"}, {"AutoMusic", "IsAutoMusic", "0"}});
    ASSERT_TRUE(daemon.start({"--home", coreDir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
    ASSERT_TRUE(voice.waitForConnections(1));
    ASSERT_TRUE(voice.received().waitForCount(common::MSG_VOI_SET_VOLUMES, 1));
    ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
    // The seat listens where the core sends seats their datagrams.
    writeSettings(ports.http, ports.serverUdp, ports.clientUdp);
  }
  void TearDown() override {
    test::SeatWindowFixture::TearDown();
    EXPECT_TRUE(daemon.terminate());
  }

  test::TempDir coreDir;
  test::FakeVoice voice;
  test::FakeConsole console;
  test::CoreServicePorts ports;
  test::ChildProgram daemon{"QuorvanServer"};
};

TEST_F(SeatWithCore, StartsShakesHandsCallsAndGetsTheStaffReply) {
  startWindow();
  // The core has no cafe configuration yet: the seat keeps asking and stays unconfigured.
  ASSERT_TRUE(waitFor([&] { return window->StartupAnswers() >= 2; }));
  EXPECT_FALSE(window->Configured());

  // The handshake registers the seat; the core's 24-byte answer reaches the dispatcher whole
  // (its third header, the music list changed, is handed to the pages).
  window->SendHandshake();
  ASSERT_TRUE(waitFor([&] {
    const auto& calls = window->PageCalls();
    return std::find(calls.begin(), calls.end(), "musicchanged()") != calls.end();
  }));

  TFrm_VexoClientCall* call = window->CallWindow();
  std::vector<std::string> shown;
  call->ShowMessage = [&](const QString& text, const QString&, int, int, int, QWidget*) { shown.push_back(text.toStdString()); };
  call->Call(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], window->Msg().SendText_CallHelp_WinShow);
  ASSERT_TRUE(voice.waitForPlays(1));
  EXPECT_NE(voice.plays()[0].playInfo.find("需要服务员帮助.wav"), std::string::npos);
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_CALL_NEW, 1));
  common::TCallInfoRec rec;
  ASSERT_TRUE(TPacketBuilder::ReadRec(console.received().packetsOf(common::MSG_CON_CALL_NEW)[0].bytes, rec));
  EXPECT_EQ(rec.computerName, "PC07");
  EXPECT_EQ(rec.callType, 1);
  EXPECT_EQ(rec.cardNumber, window->LocalInfo().clientKey);

  // The same seat calling again at once is told how long to wait.
  call->Call(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].rfind("距离下次发送还剩余", 0), 0u) << shown[1];

  // A typed message with blanks and quotes arrives intact and is pushed, not spoken.
  call->SetCompact(false);
  call->findChild<QTextEdit*>("Edt_Message")->setPlainText("网速 \"很慢\"");
  call->SendMessage();
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_CALL_NEW, 2));
  ASSERT_TRUE(TPacketBuilder::ReadRec(console.received().packetsOf(common::MSG_CON_CALL_NEW)[1].bytes, rec));
  EXPECT_EQ(rec.callType, 4);
  EXPECT_EQ(rec.callText, "网速 \"很慢\"");
  EXPECT_EQ(voice.plays().size(), 1u);

  // A technician call from a second seat while the first is being spoken: -2, a box that stays
  // until dismissed; it gets through once the first call has been spoken.
  TLocalInfo other = window->LocalInfo();
  other.pcName = "PC08";
  other.clientKey = "PC08_20240101000000";
  TFrm_VexoClientCall second(*window->Http(), window->Msg(), other);
  std::vector<std::string> secondShown;
  int secondCountdown = -1;
  second.ShowMessage = [&](const QString& text, const QString&, int, int, int countdown, QWidget*) {
    secondShown.push_back(text.toStdString());
    secondCountdown = countdown;
  };
  second.Call(3);
  ASSERT_EQ(secondShown.size(), 1u);
  EXPECT_EQ(secondShown[0], window->Msg().SendText_CallHelp_PlayIng);
  EXPECT_EQ(secondCountdown, 0);
  ASSERT_TRUE(voice.reportDone(voice.plays()[0].id, 1));
  ASSERT_TRUE(waitFor([&] {
    second.Call(3);
    return secondShown.back() == window->Msg().SendText_CallHelp_WinShow;
  }));
  ASSERT_TRUE(voice.waitForPlays(2));
  EXPECT_NE(voice.plays()[1].playInfo.find("需要技术员帮助.wav"), std::string::npos);

  // The staff's reply from the core's address shows in the open call window.
  call->ShowCentred();
  test::FakeSeat core("127.0.0.1", test::freePort());
  common::TCallReplyRec reply;
  reply.time = 0;
  reply.text = "网管马上到";
  ASSERT_TRUE(core.sendTo(static_cast<std::uint16_t>(ports.clientUdp), TPacketBuilder::MakeRec(common::MSG_CLT_CALL_REPLY, reply)));
  std::string ack;
  ASSERT_TRUE(core.receive(ack));
  EXPECT_EQ(ack.size(), 8u);
  ASSERT_TRUE(waitFor([&] {
    return call->findChild<QTextEdit*>("Edt_Conversation")->toPlainText().contains(QString::fromUtf8("网管马上到"));
  }));
}

// A seat's name and typed message reach the console through the core as the seat has them:
// blanks, "+", "/", quotes and Chinese.
TEST_F(SeatWithCore, SeatNamesAndMessagesArriveIntact) {
  // The core has taken the console in (it greets a new console with its state): calls reach it.
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_AUTO_MUSIC, 1));
  THttp http("http://127.0.0.1:" + std::to_string(ports.http));
  const std::vector<std::string> texts = {"PC 01", "a+b c", "x/y", "说\"好\" 吗", "上网卡 10 元"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    std::string message;
    ASSERT_EQ(http.CallHelp("K" + std::to_string(i) + " key", texts[i], 4, 1, texts[i], message), 0) << message;
    ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_CALL_NEW, i + 1));
    common::TCallInfoRec rec;
    ASSERT_TRUE(TPacketBuilder::ReadRec(console.received().packetsOf(common::MSG_CON_CALL_NEW)[i].bytes, rec));
    EXPECT_EQ(rec.computerName, texts[i]);
    EXPECT_EQ(rec.callText, texts[i]);
    EXPECT_EQ(rec.cardNumber, "K" + std::to_string(i) + " key");
  }
}

TEST_F(SeatWithCore, DiscoveryDialogFindsTheCore) {
  ui::TFrm_GetIp dialog(QString::fromUtf8("核心服务端"), ports.serverUdp, "127.0.0.1");
  dialog.show();
  ASSERT_TRUE(waitFor([&] { return dialog.List()->count() == 1; }));
  EXPECT_EQ(dialog.List()->item(0)->text(), "127.0.0.1");
  dialog.accept();
  EXPECT_EQ(dialog.ChosenIp(), "127.0.0.1");
}

// The core logs in as a cafe at the stand-in web service: refused at first, so the seat keeps
// asking; then let in, with a configuration (kept in Config.fg and served by the web service)
// that names the pages, the calls and call hours that exclude the present time.
class SeatWithConfiguredCore : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(voice.listening());
    ASSERT_TRUE(web.start());
    // One minute six hours from now: a call is outside the hours whenever the test runs.
    const QTime from = QTime::currentTime().addSecs(6 * 3600);
    hours = (from.toString("HH:mm") + "-" + from.addSecs(60).toString("HH:mm")).toStdString();
    const std::string document =
        R"({"SPEECH":{"CLIENT_URL_ADDR":"http://127.0.0.1/client/","CLIENT_SHOW_MODEL":"[\"goods\",\"music\",\"call\"]",)"
        R"("BROADCAST":{"CALL_TYPETEXT_LIST":{"call_custom":["来杯水","开空调"]},)"
        R"("CALL_TYPE":"[\"call_admin\",\"call_waiter\"]","CALL_DATE_START":2,"CALL_DATE_LIST":")" + hours + R"("},)"
        R"("BOYIN":{"BOYIN_MUSIC_LIST":[]},"TIMING":{"TIMING_MUSIC_LIST":[]}},)"
        R"("SYSTEM":{"CLIENT_MODAL":1,"CLIENT_SHOW_INDEX":5,"CLIENT_SKIN":2}})";
    web.setAnswer("getConfig", R"({"status":1,"data":)" + document + "}");
    web.setAnswer("netbarLogin", R"({"status":0})");
    test::writeFile(coreDir / "Config.fg", platform::Utf8ToGbk(document));
    ports.voice = voice.port();
    std::vector<test::IniEntry> settings = web.coreSettings("cafe1", "pw1");
    settings.insert(settings.end(), {{"Settings", "VoiceIp", "127.0.0.1"}, {"AutoMusic", "IsAutoMusic", "0"}});
    ports.writeIni(coreDir.path(), settings);
    ASSERT_TRUE(daemon.start({"--home", coreDir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
    writeSettings(ports.http, ports.serverUdp, ports.clientUdp, {{"Settings", "NetBarName", platform::Utf8ToGbk("二楼包间")}});
    platform::IniFile msg(dir / "msg.ini");
    msg.writeString("setting", "SendText_CallHelp_NotTimeBound", "本店呼叫时间[%S]，请到前台");
  }
  void TearDown() override {
    test::SeatWindowFixture::TearDown();
    EXPECT_TRUE(daemon.terminate());
  }

  std::string coreLog() const {
    std::string text = "core log:\n";
    for (const auto& line : test::readLogLines(coreDir.path())) text += line + "\n";
    for (const auto& r : web.records()) text += "web: " + r["action"].asString() + "(" + r["text"].asString() + ")\n";
    return text;
  }

  test::TempDir coreDir;
  test::FakeVoice voice;
  test::StandInWebService web;
  test::CoreServicePorts ports;
  test::ChildProgram daemon{"QuorvanServer"};
  std::string hours;
};

TEST_F(SeatWithConfiguredCore, AsksUntilTheCafeIsLoggedInThenTakesItsPagesTitleAndCallHours) {
  startWindow();
  // The cafe is not logged in: every start-up answer names no cafe and the seat asks again.
  ASSERT_TRUE(waitFor([&] { return web.count("netbarLogin") >= 1 && window->StartupAnswers() >= 2; }));
  EXPECT_FALSE(window->Configured());
  EXPECT_EQ(window->LocalInfo().netbarId, -1);

  web.setAnswer("netbarLogin", "");
  ASSERT_TRUE(waitFor([&] { return window->Configured(); }, 30000)) << coreLog();
  EXPECT_EQ(window->LocalInfo().netbarId, 1001);
  EXPECT_EQ(window->LocalInfo().netbarName, "测试网吧");
  EXPECT_EQ(window->LocalInfo().netbarNumber, "cafe1");
  EXPECT_EQ(window->LocalInfo().skinName, "灰色经典");
  EXPECT_EQ(window->Command().startPage, 4);
  ASSERT_TRUE(waitFor([&] { return window->HandshakesSent() == 1; }));
  // The ini's NetBarName stands over the cafe's name in the title bar.
  EXPECT_EQ(window->findChild<QLabel*>("Lbl_NetBar")->text(), QString::fromUtf8("二楼包间"));
  EXPECT_EQ(window->findChild<QLabel*>("Lbl_Version")->text(),
            QString::fromUtf8("当前版本：V") + QString::fromStdString(platform::OwnFileVersion()));
  const std::pair<const char*, bool> buttons[] = {
      {"But_CheckNotice", true}, {"But_CheckGoods", true}, {"But_CheckMusic", true},    {"But_CheckCall", true},
      {"But_CheckNavigation", true}, {"But_CheckMovie", false}, {"But_CheckBbs", false}, {"But_CheckActivity", false}};
  for (const auto& [name, visible] : buttons) EXPECT_EQ(!window->findChild<QWidget*>(name)->isHidden(), visible) << name;
  EXPECT_TRUE(waitFor([&] { return window->isVisible(); }));

  // Outside the call hours the core answers -3 with them; msg.ini's text shows them for 3 s.
  TFrm_VexoClientCall* call = window->CallWindow();
  EXPECT_FALSE(call->findChild<QWidget*>("But_CallAdmin")->isHidden());
  EXPECT_FALSE(call->findChild<QWidget*>("But_CallWaiter")->isHidden());
  EXPECT_TRUE(call->findChild<QWidget*>("But_CallTechnician")->isHidden());
  std::vector<std::pair<std::string, int>> shown;
  call->ShowMessage = [&](const QString& text, const QString&, int, int, int countdown, QWidget*) {
    shown.emplace_back(text.toStdString(), countdown);
  };
  call->Call(2);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "本店呼叫时间[" + hours + "]，请到前台");
  EXPECT_EQ(shown[0].second, 3000);
  EXPECT_EQ(voice.plays().size(), 0u);
}

TEST(QuorvanCltProgram, SecondStartHandsItsPageToTheFirstAndEnds) {
  test::TempDir dir;
  test::writeIni(dir / "VexoClient.ini", {{"Settings", "ServerIp", "127.0.0.1"},
                                          {"Settings", "ServerPort", std::to_string(test::freePort())},
                                          {"Settings", "UdpPort", std::to_string(test::freePort())},
                                          {"Settings", "StartDelayCount", "0"}});
  // The instance lock and socket live in the session's runtime folder: this test's own.
  const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.str()));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  test::ChildProgram first("QuorvanClt");
  ASSERT_TRUE(first.start({"--home", dir.str(), "--pcname", "PC09"}));
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "mxVexoClient.sock"); })) << first.output();
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "seat PC09 version "); })) << first.output();

  test::ChildProgram second("QuorvanClt");
  ASSERT_TRUE(second.start({"--home", dir.str(), "/呼叫网管"}));
  ASSERT_TRUE(second.waitForExit(test::kChildWaitMs));
  EXPECT_EQ(second.exitCode(), 0) << second.output();
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "a second start asks for page 5"); }));
  EXPECT_TRUE(first.isRunning());
  EXPECT_TRUE(first.terminate());
  EXPECT_EQ(first.exitCode(), 0) << first.output();
  EXPECT_FALSE(std::filesystem::exists(dir / "mxVexoClient.sock"));
  if (previousRuntime.isEmpty()) {
    qunsetenv("XDG_RUNTIME_DIR");
  } else {
    qputenv("XDG_RUNTIME_DIR", previousRuntime);
  }
}

}  // namespace
}  // namespace quorvan::seat
