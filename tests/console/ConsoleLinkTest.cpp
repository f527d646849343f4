// The console's link against a scripted core on a loopback socket: packets cut and dispatched,
// garbage and wrong lengths logged and dropped, a core that stops mid-packet, the heartbeat; and
// the program itself as a child process for the single-instance rule.

#include "ConsoleFixture.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TCallInfoRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/UPublic.h"
#include "common/ui/QtTranslations.h"
#include "console/calls/TCallPage.h"
#include "support/ChildProgram.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/PacketRecorder.h"
#include "support/TcpPeerListener.h"
#include "support/WaitFor.h"
#include "platform/GlobalHotKey.h"
#include "platform/IniFile.h"
#include "seatclient/XvfbDisplay.h"

#include "common/CipherEnvelope.h"

#include <QDateTime>
#include <QMessageBox>
#include <QTextBrowser>
#include <QElapsedTimer>
#include <QLabel>
#include <QTreeWidget>

#include <tuple>
#include <QRect>
#include <QMap>
#include <QStandardPaths>
#include <QProcess>

namespace quorvan::console {
namespace {

using common::TPacketBuilder;
using test::waitFor;

std::string call(const std::string& key, int kind, std::int32_t time) {
  common::TCallInfoRec rec;
  rec.callId = "ID-" + key;
  rec.cardNumber = key;
  rec.callType = static_cast<std::uint8_t>(kind);
  rec.count = 1;
  rec.computerName = "PC-" + key;
  rec.seatAddress = "10.0.0.9";
  rec.callTime = time;
  return TPacketBuilder::MakeRec(common::MSG_CON_CALL_NEW, rec);
}

class ConsoleWithScriptedCore : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core.Listen());
    // Nobody answers HTTP: the update check fails at once and the log-in is the test's.
    writeConsoleIni("127.0.0.1", core.port(), test::freePort(), test::freePort());
    makeWindow();
    ASSERT_TRUE(window->FormCreate());
    window->FormShow();
    ASSERT_TRUE(waitFor([&] { return core.connected() && window->Connected(); }));
  }
  void TearDown() override {
    test::ConsoleFixture::TearDown();
    core.Stop();
  }
  int rows() const { return window->CallList()->topLevelItemCount(); }

  test::PacketRecorder received{common::TProgramKind::CoreService};
  test::TcpPeerListener core{received, nullptr};
};

TEST_F(ConsoleWithScriptedCore, DispatchesWholePacketsAndLogsWhatCannotBeCut) {
  EXPECT_EQ(window->LinkLabel()->text().toStdString(), " 连接服务端正常");
  // Two calls and the link status in one write.
  common::TJsonTextRec status;
  status.text = R"({"web":1,"voice":0,"db":0,"dbdb":0})";
  ASSERT_TRUE(core.send(call("A", 1, 100) + call("B", 4, 101) +
                        TPacketBuilder::MakeRec(common::MSG_CON_LINK_STATUS, status)));
  ASSERT_TRUE(waitFor([&] { return rows() == 2 && !window->LinkAllWell(); }));
  EXPECT_TRUE(window->LinkHint().contains(QString::fromUtf8("语音端:   连接断开")));

  // A code the console does not know: the rest of the chunk is logged and dropped.
  const std::string unknown = TPacketBuilder::HeaderOnly(common::MSG_CON_HEARTBEAT, 0) + "garbage";
  ASSERT_TRUE(core.send(unknown + call("C", 2, 102)));
  ASSERT_TRUE(waitFor([&] {
    return test::logContains(dir.path(), "解析语音台信息失败：" + common::BytesToHex(unknown));
  }));
  // The call behind the garbage went with it; the link stays up and a later call arrives.
  ASSERT_TRUE(core.send(call("D", 3, 103)));
  ASSERT_TRUE(waitFor([&] { return window->CallPage()->FindRow("D", TCallPage::KindText(3)) != nullptr; }));
  EXPECT_EQ(window->CallPage()->FindRow("C", TCallPage::KindText(2)), nullptr);
  EXPECT_TRUE(window->Connected());

  // The time-changed notice goes to the notice pop-up.
  ASSERT_TRUE(core.send(TPacketBuilder::HeaderOnly(common::MSG_CON_TIME_CHANGED, 0)));
  ASSERT_TRUE(waitFor([&] { return !notices.empty() && notices.back().html == "服务端时间已被修改，请核对服务端时间！"; }));

  // The heartbeat reaches the core.
  window->SendHeartbeat();
  ASSERT_TRUE(received.waitForCount(common::MSG_CON_HEARTBEAT, 1));
}

TEST_F(ConsoleWithScriptedCore, ACoreThatStopsMidPacketDoesNotHangTheWindow) {
  const std::string whole = call("A", 5, 100);
  ASSERT_TRUE(core.send(whole.substr(0, 600)));
  test::serveEventsFor(200);
  core.drop();
  // The window keeps serving its events while the link is down and reconnects by itself.
  ASSERT_TRUE(waitFor([&] { return !window->Connected(); }));
  EXPECT_EQ(window->LinkLabel()->text().toStdString(), " 连接服务端异常");
  EXPECT_EQ(rows(), 0);
  QElapsedTimer timer;
  timer.start();
  test::serveEventsFor(50);
  EXPECT_LT(timer.elapsed(), 5000);
  ASSERT_TRUE(waitFor([&] { return core.connections() == 2 && window->Connected(); }));
  ASSERT_TRUE(core.send(call("B", 1, 200)));
  ASSERT_TRUE(waitFor([&] { return rows() == 1; }));
  // Heartbeats while the link was down were logged as lost, not resent.
  core.drop();
  ASSERT_TRUE(waitFor([&] { return !window->Connected(); }));
  window->SendHeartbeat();
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "发送信息失败：0003020000000000"); }));
}

TEST_F(ConsoleWithScriptedCore, WithoutATrayHostClosingMinimisesAndANoticeRaisesTheWindow) {
  trayHost = 0;
  window->ShowNotice = [this](const QString& html, const QString&, int) { window->TrayNotice(html); };
  window->close();
  // Hidden it could only come back by a second start.
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMinimized());
  ASSERT_TRUE(core.send(call("A", 2, 100)));
  ASSERT_TRUE(waitFor([&] { return !window->isMinimized() && window->isVisible(); }));

  // With a tray host the window goes to the tray as before.
  trayHost = 1;
  window->close();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(ConsoleWithScriptedCore, AFloodOfJunkAndPacketsKeepsTheLogSmall) {
  constexpr std::size_t kChunkBytes = 64 * 1024;
  constexpr int kChunks = 32;
  const std::string junk(kChunkBytes, '\x5a');
  std::string states;
  common::TCallStateRec state;
  state.text = "K";
  while (states.size() < kChunkBytes) states += TPacketBuilder::MakeRec(common::MSG_CON_CALL_STATE, state);
  for (int i = 0; i < kChunks; ++i) {
    ASSERT_TRUE(core.send(i % 2 ? junk : states));
    test::serveEventsFor(10);
  }
  // A line after a quiet second carries the count of what was not logged.
  test::serveEventsFor(1100);
  // (Packets first: a packet sent behind junk in one read is dropped with it.)
  ASSERT_TRUE(core.send(states));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "packets received but not logged before"); }));
  ASSERT_TRUE(core.send(junk));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "unreadable chunks not logged before"); }));
  std::size_t bytes = 0;
  std::size_t longest = 0;
  for (const auto& line : test::readLogLines(dir.path())) {
    bytes += line.size();
    longest = std::max(longest, line.size());
  }
  EXPECT_LT(bytes, 64u * 1024u);
  EXPECT_LT(longest, 400u);
  EXPECT_TRUE(window->Connected());
}

// Pictures for the docs, only when asked for (scripts/console-screenshots.sh runs it under Xvfb
// with a window manager and a CJK font): the log-in window and the call page.
TEST_F(ConsoleWithScriptedCore, ScreenshotsForTheDocs) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
  const std::int32_t now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
  common::TCallInfoRec rec;
  auto push = [&](const std::string& key, const std::string& pc, int kind, const std::string& text, int ago) {
    rec.callId = "ID-" + key + std::to_string(kind);
    rec.cardNumber = key;
    rec.callType = static_cast<std::uint8_t>(kind);
    rec.count = 1;
    rec.callText = text;
    rec.computerName = pc;
    rec.seatAddress = "192.168.1." + key;
    rec.callTime = now - ago - 28800;
    return TPacketBuilder::MakeRec(common::MSG_CON_CALL_LIST, rec);
  };
  ASSERT_TRUE(core.send(push("21", "A021", 2, "", 600) + push("35", "B035", 1, "", 420) +
                        push("12", "A012", 4, "电脑有点卡，请帮忙看一下", 300) + push("12", "A012", 4, "快点", 240) +
                        push("48", "C048", 5, "可乐,3.00,2\n方便面,5.00,1\n找零：0.00元", 120) +
                        push("7", "A007", 3, "", 30)));
  ASSERT_TRUE(waitFor([&] { return rows() == 5; }));
  window->WorkInfo()->setText(QString::fromUtf8("[班次：早班] [柜台：一号柜台] [操作员：小王]"));
  window->CallList()->setColumnWidth(TCallPage::kContent, 260);
  test::serveEventsFor(500);
  ASSERT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/Console-calls.png"));

  TLoginList list(dir.path() / "LoginList.Txt", std::string(common::kDefaultEnvelopePhrase));
  ASSERT_TRUE(list.Save({}, "张三", "密码", true));
  THttp http("http://127.0.0.1:1");
  TLoginInputs inputs;
  inputs.http = &http;
  inputs.programFolder = dir.path();
  inputs.envelopePhrase = std::string(common::kDefaultEnvelopePhrase);
  inputs.version = "2.0.0.0";
  TFrm_Login login(inputs);
  login.show();
  test::serveEventsFor(500);
  ASSERT_TRUE(login.grab().save(QString::fromUtf8(folder) + "/Console-login.png"));
  login.hide();

  // A goods alert as the console builds it from a seat's receipt (shown here in a rich-text
  // view until the notice pop-up exists).
  const QString receipt = QString::fromUtf8(
      "可乐                 2瓶          6.00元\r\n"
      "方便面               1包          5.50元\r\n"
      "预付：20.00元  合计：11.50元  找零：8.50元");
  QTextBrowser alert;
  alert.setWindowTitle(QString::fromUtf8("购买商品"));
  alert.document()->setDefaultStyleSheet(".b { font-weight: bold; } .fs14 { font-size: 14px; } "
                                         ".s1 { padding-right: 12px; } .s2 { color: #336699; } .s3 { color: #cc3300; }");
  alert.setHtml(TCallPage::BuildGoodsOrderHtml("A012", receipt, now));
  alert.resize(320, 200);
  alert.show();
  test::serveEventsFor(500);
  ASSERT_TRUE(alert.grab().save(QString::fromUtf8(folder) + "/Console-goods-alert.png"));
  alert.hide();

  // A question of the log-in, with Qt's buttons in Chinese.
  ASSERT_TRUE(ui::LoadQtTranslations(*QCoreApplication::instance()));
  QMessageBox question(QMessageBox::Question, QString::fromUtf8("提示"),
                       QString::fromUtf8("连接云服务器失败，是否本地登陆？"), QMessageBox::Ok | QMessageBox::Cancel);
  question.show();
  test::serveEventsFor(500);
  ASSERT_TRUE(question.grab().save(QString::fromUtf8(folder) + "/Console-question.png"));
}

// Start-up settings: an empty ServerIp asks for the address (cancelled: nothing written, the start
// ends); missing ports take their defaults without being written; IsUpdate false is written true;
// the media-player check.
TEST(ConsoleStartUp, AsksForAMissingAddressAndWritesBackOnlyWhatItShould) {
  test::PacketRecorder received{common::TProgramKind::CoreService};
  test::TcpPeerListener core{received, nullptr};
  ASSERT_TRUE(core.Listen());
  struct Window : test::ConsoleFixture {
    void TestBody() override {}
  };
  {
    Window cancelled;
    platform::IniFile(cancelled.dir.path() / "Console.Ini").writeInteger("Settings", "ServerUdpPort", 10002);
    cancelled.makeWindow();
    int asked = 0;
    cancelled.window->AskAddress = [&] {
      ++asked;
      return std::string();
    };
    EXPECT_FALSE(cancelled.window->FormCreate());
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(platform::IniFile(cancelled.dir.path() / "Console.Ini").keyExists("Settings", "ServerIp"));
    cancelled.TearDown();
  }
  Window given;
  platform::IniFile ini(given.dir.path() / "Console.Ini");
  ini.writeInteger("Settings", "ServerUdpPort", 10002);
  std::filesystem::create_directories(given.dir.path() / "Update");
  platform::IniFile update(given.dir.path() / "Update" / "Update.ini");
  ASSERT_TRUE(update.writeBool("Update", "IsUpdate", false));
  given.makeWindow();
  given.window->AskAddress = [] { return std::string("127.0.0.1"); };
  ASSERT_TRUE(given.window->FormCreate());
  EXPECT_EQ(ini.readString("Settings", "ServerIp", ""), "127.0.0.1");
  EXPECT_FALSE(ini.keyExists("Settings", "ServerPort"));
  EXPECT_FALSE(ini.keyExists("Settings", "HttpServerPort"));
  EXPECT_EQ(given.window->Http()->BaseUrl(), "http://127.0.0.1:10000");
  EXPECT_TRUE(update.readBool("Update", "IsUpdate", false));
  // The media player that the voice program uses is here, so the song preview gets one.
  EXPECT_TRUE(given.window->WmpError()->isHidden());
  EXPECT_NE(given.window->MediaPlayer(), nullptr);
  given.TearDown();

  // Without a usable player the warning stays and the reason is logged.
  Window noPlayer;
  platform::IniFile(noPlayer.dir.path() / "Console.Ini").writeString("Settings", "ServerIp", "127.0.0.1");
  noPlayer.mediaPlayer = 0;
  noPlayer.makeWindow();
  ASSERT_TRUE(noPlayer.window->FormCreate());
  EXPECT_FALSE(noPlayer.window->WmpError()->isHidden());
  EXPECT_EQ(noPlayer.window->WmpError()->text().toStdString(),
            "Windows Media Play版本太低,或文件被破坏,请升级至10.0以后的版本!");
  EXPECT_EQ(noPlayer.window->MediaPlayer(), nullptr);
  EXPECT_TRUE(waitFor([&] { return test::logContains(noPlayer.dir.path(), "no usable media player: taken away by the test"); }));
  noPlayer.TearDown();
}

// F9 through X11 under the test's own Xvfb: a key held by another client is reported once and
// the console runs on; otherwise F9 brings the hidden console back.
TEST(ConsoleHotKey, TakenKeyIsReportedAndF9BringsTheConsoleBack) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  struct Window : test::ConsoleFixture {
    void TestBody() override {}
  };
  test::PacketRecorder received{common::TProgramKind::CoreService};
  test::TcpPeerListener core{received, nullptr};
  ASSERT_TRUE(core.Listen());
  {
    platform::GlobalHotKey other;
    ASSERT_TRUE(other.Register(platform::GlobalHotKey::Modifier::None, 9)) << other.lastError();
    Window taken;
    taken.writeConsoleIni("127.0.0.1", core.port(), test::freePort(), test::freePort());
    taken.hotKey = true;
    taken.makeWindow();
    ASSERT_TRUE(taken.window->FormCreate());
    EXPECT_EQ(taken.messages, std::vector<std::string>{"注册热键F9失败！"});
    taken.TearDown();
  }
  Window free;
  free.writeConsoleIni("127.0.0.1", core.port(), test::freePort(), test::freePort());
  free.hotKey = true;
  free.trayHost = 1;
  free.makeWindow();
  ASSERT_TRUE(free.window->FormCreate());
  EXPECT_TRUE(free.messages.empty());
  free.window->FormShow();
  free.window->close();  // to the tray
  EXPECT_FALSE(free.window->isVisible());
  ASSERT_TRUE(display.press("F9"));
  EXPECT_TRUE(waitFor([&] { return free.window->isVisible(); }));
  free.TearDown();
  core.Stop();
}

// The geometry of every visible window of a program (its window class), with its id, as xdotool
// reports it.
std::vector<std::pair<QString, QRect>> windowsOf(const QString& windowClass) {
  QProcess search;
  search.start("xdotool", {"search", "--onlyvisible", "--class", windowClass});
  std::vector<std::pair<QString, QRect>> out;
  if (!search.waitForFinished(test::kChildWaitMs)) return out;
  for (const QString& id : QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    QProcess geometry;
    geometry.start("xdotool", {"getwindowgeometry", "--shell", id});
    if (!geometry.waitForFinished(test::kChildWaitMs)) continue;
    QMap<QString, int> v;
    for (const QString& line : QString::fromUtf8(geometry.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
      v[line.section('=', 0, 0)] = line.section('=', 1).toInt();
    out.emplace_back(id, QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]));
  }
  return out;
}

TEST(ConsoleProgram, UnderAWindowManagerTheLogInHintAppearsBesideItsField) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  if (QStandardPaths::findExecutable("openbox").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "openbox or xdotool is not installed";
  QProcess windowManager;
  windowManager.start("openbox", {});
  ASSERT_TRUE(windowManager.waitForStarted());
  test::TempDir dir;
  platform::IniFile ini(dir / "Console.Ini");
  ini.writeString("Settings", "ServerIp", "127.0.0.1");
  ini.writeInteger("Settings", "ServerPort", test::freePort());
  ini.writeInteger("Settings", "HttpServerPort", test::freePort());
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.str()));
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  qputenv("QT_QPA_PLATFORM", "xcb");
  test::ChildProgram console("Console");
  ASSERT_TRUE(console.start({"--home", dir.str(), "--no-hotkey"}));
  qputenv("QT_QPA_PLATFORM", platform);
  const QSize loginSize(460, 260);
  QRect login;
  QString loginId;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& [id, r] : windowsOf("Console"))
      if (r.size() == loginSize) std::tie(loginId, login) = std::pair(id, r);
    return login.isValid();
  })) << console.output();

  // The operator presses Enter with no user name: the balloon says so, at the password field.
  QRect hint;
  ASSERT_TRUE(waitFor([&] {
    QProcess press;
    press.start("xdotool", {"windowactivate", "--sync", loginId, "key", "Return"});
    press.waitForFinished(test::kChildWaitMs);
    test::serveEventsFor(200);
    for (const auto& [id, r] : windowsOf("Console"))
      if (r.size() != loginSize && r.width() > 20) hint = r;
    return hint.isValid();
  })) << console.output();
  EXPECT_TRUE(login.contains(hint.bottomLeft())) << "log-in at " << login.x() << "," << login.y() << ", hint at "
                                                 << hint.x() << "," << hint.y();
  EXPECT_TRUE(console.terminate());
  windowManager.terminate();
  windowManager.waitForFinished(test::kChildWaitMs);
}

TEST(ConsoleProgram, SecondStartActivatesTheFirstAndEnds) {
  test::TempDir dir;
  // No address yet: the first start waits in its address dialog.
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.str()));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  test::ChildProgram first("Console");
  ASSERT_TRUE(first.start({"--home", dir.str(), "--no-hotkey"}));
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "mxConsole.sock"); })) << first.output();

  test::ChildProgram second("Console");
  ASSERT_TRUE(second.start({"--home", dir.str(), "--no-hotkey"}));
  ASSERT_TRUE(second.waitForExit(test::kChildWaitMs)) << second.output();
  EXPECT_EQ(second.exitCode(), 0);
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "activated by a second start"); })) << first.output();
  EXPECT_TRUE(first.isRunning());
  EXPECT_TRUE(first.terminate());
}

}  // namespace
}  // namespace quorvan::console
