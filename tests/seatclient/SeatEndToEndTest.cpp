// The seat client against the real QuorvanServer on loopback (fake voice program and console as
// the core's peers): start-up requests, handshake and its answer, calls for service spoken and
// pushed, a staff reply; and QuorvanClt itself as a child process for the single-instance rule.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/ui/TFrm_GetIp.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/FakeVoice.h"
#include "support/LogReader.h"
#include "support/WaitFor.h"
#include "SeatWindowFixture.h"

#include <QListWidget>
#include <QTextEdit>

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
  call->ShowMessage = [&](const QString& text, const QString&, int, int, int) { shown.push_back(text.toStdString()); };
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

  // A technician call from a second seat gets through once the first call has been spoken.
  ASSERT_TRUE(voice.reportDone(voice.plays()[0].id, 1));
  TLocalInfo other = window->LocalInfo();
  other.pcName = "PC08";
  other.clientKey = "PC08_20240101000000";
  TFrm_VexoClientCall second(*window->Http(), window->Msg(), other);
  std::vector<std::string> secondShown;
  second.ShowMessage = [&](const QString& text, const QString&, int, int, int) { secondShown.push_back(text.toStdString()); };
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

TEST_F(SeatWithCore, DiscoveryDialogFindsTheCore) {
  ui::TFrm_GetIp dialog(QString::fromUtf8("核心服务端"), ports.serverUdp, "127.0.0.1");
  ASSERT_TRUE(waitFor([&] { return dialog.List()->count() == 1; }));
  EXPECT_EQ(dialog.List()->item(0)->text(), "127.0.0.1");
  dialog.accept();
  EXPECT_EQ(dialog.ChosenIp(), "127.0.0.1");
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
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "seat PC09 started"); })) << first.output();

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
