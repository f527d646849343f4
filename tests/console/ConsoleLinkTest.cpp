// The console's link against a scripted core on a loopback socket: packets cut and dispatched,
// garbage and wrong lengths logged and dropped, a core that stops mid-packet, the heartbeat; and
// the program itself as a child process for the single-instance rule.

#include "ConsoleFixture.h"
#include "support/DesktopWindowManager.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TCallInfoRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/UPublic.h"
#include "common/ui/QtTranslations.h"
#include "common/ui/TFrm_IpInput.h"
#include "console/calls/TCallPage.h"
#include "console/notices/TCafeNews.h"
#include "console/notices/TFrm_Notice.h"
#include "console/notices/TFrm_Web.h"
#include "console/seats/TSeatPage.h"
#include "console/songs/TAuditList.h"
#include "console/songs/TSongList.h"
#include "console/songs/TSongPage.h"
#include "console/voice/TBroadcastPage.h"
#include "support/ChildProgram.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/PacketRecorder.h"
#include "support/ScopedEnv.h"
#include "support/TcpPeerListener.h"
#include "support/WaitFor.h"
#include "platform/GlobalHotKey.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "seatclient/XvfbDisplay.h"

#include "common/CipherEnvelope.h"

#include <QDateTime>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QApplication>
#include <QTimer>
#include <QToolTip>
#include <QPixmap>
#include <QTreeWidget>

#include <tuple>
#include <QRect>
#include <QMap>
#include <QStandardPaths>
#include <QProcess>
#include <QWebEngineView>

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace quorvan::console {
namespace {

using common::TPacketBuilder;
using test::waitFor;

// The notice page's command scheme must be known before the test main builds the application.
const bool kSchemeRegistered = [] {
  TFrm_Notice::RegisterScheme();
  return true;
}();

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

// The core's broadcast list packets: subject, background name and background item of each row,
// spoken by "女声".
std::string broadcastRows(std::initializer_list<std::tuple<const char*, const char*, const char*>> rows) {
  std::string packets;
  for (auto [subject, bgName, bgItem] : rows) {
    common::TBroadcastRowRec rec;
    rec.name = subject;
    rec.voiceFile = std::string("v1/") + subject + ".wav";
    rec.voiceName = "女声";
    rec.bgMusicId = bgItem;
    rec.bgMusicName = bgName;
    packets += TPacketBuilder::MakeRec(common::MSG_CON_BROADCAST_LIST, rec);
  }
  return packets;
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
  // Packets dropped as read with the link's close, as logged.
  int lateDrops() const {
    int n = 0;
    for (const auto& line : test::readLogLines(dir.path()))
      if (line.find("read with the link's close: dropped") != std::string::npos) ++n;
    return n;
  }

  test::PacketRecorder received{common::TProgramKind::CoreService};
  test::TcpPeerListener core{received, nullptr};
};

// A console port where nobody listens: the log-in went through HTTP, but the link never comes up.
// The bottom bar shows the lost link from the first failed attempt, and the attempts are logged a
// few at first, then as a count.
class ConsoleWithoutALink : public test::ConsoleFixture {};

TEST_F(ConsoleWithoutALink, AWrongPortShowsTheLostLinkAtOnceAndLogsTheAttempts) {
  constexpr int kRetryMs = 20;
  adjustOptions = [](TConsoleOptions& options) { options.reconnectMs = kRetryMs; };
  const int port = test::freePort();
  writeConsoleIni("127.0.0.1", port, test::freePort(), test::freePort());
  makeWindow();
  ASSERT_TRUE(window->FormCreate());
  EXPECT_EQ(window->LinkLabel()->text().toStdString(), "");
  window->FormShow();
  const std::string failed = "连接服务器失败：127.0.0.1," + std::to_string(port);
  ASSERT_TRUE(waitFor([&] { return window->LinkLabel()->text() == QString::fromUtf8(" 连接服务端异常"); }));
  EXPECT_FALSE(window->LinkAllWell());
  EXPECT_EQ(window->LinkHint().toStdString(),
            "服务端IP: 127.0.0.1\r\n服务端:   连接异常\r\n语音端:   未知\r\n计费接口: 未知");
  // The hint is drawn in the hint colours, not in the label's fault colour.
  QToolTip::showText(window->LinkLabel()->mapToGlobal(QPoint(2, 2)), window->LinkHint(), window->LinkLabel());
  QLabel* tip = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "qtooltip_label" && w->isVisible()) tip = qobject_cast<QLabel*>(w);
    return tip != nullptr;
  }));
  tip->ensurePolished();
  EXPECT_NE(tip->palette().color(QPalette::WindowText), QColor(191, 191, 255));
  QToolTip::hideText();
  const auto failures = [&] {
    std::vector<std::string> lines;
    for (const auto& line : test::readLogLines(dir.path()))
      if (line.find(failed) != std::string::npos) lines.push_back(line);
    return lines;
  };
  // Past a hundred attempts: the count shows, and the log stays short.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& line : failures())
      if (line.find("failed attempts") != std::string::npos) return true;
    return false;
  }, 30000)) << testing::PrintToString(failures());
  EXPECT_LE(failures().size(), 10u) << testing::PrintToString(failures());
  EXPECT_FALSE(window->Connected());
}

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

// The core's last link status (all well) comes with its close, both read at once: the status is
// handed over after the close was shown, and the bar goes on showing the lost link.
TEST_F(ConsoleWithScriptedCore, ALinkStatusThatCameWithTheCloseLeavesTheLostLinkShown) {
  common::TJsonTextRec status;
  status.text = R"({"web":1,"voice":1,"db":0,"dbdb":0})";
  // Written and closed while the window serves no events (the core stops, so no reconnect
  // follows); the notice behind the status shows that the status was handed over (dropped with
  // it, or shown).
  ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(common::MSG_CON_LINK_STATUS, status) +
                        TPacketBuilder::HeaderOnly(common::MSG_CON_TIME_CHANGED, 0)));
  core.Stop();
  ASSERT_TRUE(waitFor([&] { return !window->Connected() && (lateDrops() == 2 || !notices.empty()); }));
  EXPECT_EQ(window->LinkLabel()->text().toStdString(), " 连接服务端异常");
  EXPECT_FALSE(window->LinkAllWell());
}

// An operator who logged in on the spot while the web service was away. The core answers the
// log-in that way and takes the local one; it sends nothing else unasked, so what the bar shows
// at each opening of the link stays until the test sends the core's link status.
class ConsoleLoggedInOffline : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core.Listen());
    http.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      if (req.path.rfind("/Iapplication/checkLogin/", 0) == 0) res.set_content("-1", "text/plain");
      else if (req.path.rfind("/Console/LocalLogin/", 0) == 0)
        res.set_content(R"({"status":1,"Ip":"10.0.0.5"})", "text/plain");
      else res.status = 404;
    });
    const int httpPort = http.bind_to_any_port("127.0.0.1");
    ASSERT_GT(httpPort, 0);
    serving = std::thread([this] { http.listen_after_bind(); });
    writeConsoleIni("127.0.0.1", core.port(), httpPort, test::freePort());
    adjustOptions = [](TConsoleOptions& options) { options.reconnectMs = 100; };
    user = "夜班";
    password = "pw1";
  }
  void TearDown() override {
    test::ConsoleFixture::TearDown();
    core.Stop();
    http.stop();
    if (serving.joinable()) serving.join();
  }

  test::PacketRecorder received{common::TProgramKind::CoreService};
  test::TcpPeerListener core{received, nullptr};
  httplib::Server http;
  std::thread serving;
};

TEST_F(ConsoleLoggedInOffline, TheBarSaysOfflineModeEachTimeTheLinkOpensAndTheCoresStatusTakesOver) {
  makeWindow();
  ASSERT_TRUE(window->FormCreate());
  window->FormShow();
  ASSERT_TRUE(waitFor([&] { return core.connected() && window->Connected(); }));
  EXPECT_EQ(questions, std::vector<std::string>{"连接云服务器失败，是否本地登陆？"});
  ASSERT_TRUE(window->OfflineMode());
  EXPECT_EQ(window->LinkLabel()->text().toStdString(), " 离线模式");
  EXPECT_TRUE(window->LinkAllWell());

  // The core's link status replaces it, whatever the log-in was.
  common::TJsonTextRec status;
  status.text = R"({"web":0,"voice":1,"db":0,"dbdb":0})";
  ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(common::MSG_CON_LINK_STATUS, status)));
  ASSERT_TRUE(waitFor([&] { return window->LinkLabel()->text() == QString::fromUtf8(" 连接服务端异常"); }));

  // Lost and back: the offline log-in shows again as the link reopens.
  // (The core takes a second link only once the console has closed the first.)
  core.drop();
  ASSERT_TRUE(waitFor([&] { return core.connections() == 2 && window->Connected(); }));
  EXPECT_EQ(window->LinkLabel()->text().toStdString(), " 离线模式");
  EXPECT_TRUE(window->OfflineMode());
}

// The core's last seat row and call come with its close, read at once: they are handed over after
// the close emptied the lists, and leave them empty while the core is away.
TEST_F(ConsoleWithScriptedCore, ASeatRowAndACallThatCameWithTheCloseFillNoList) {
  const auto seatRow = [](const char* name) {
    return TPacketBuilder::MakeRec(common::MSG_CON_PC_ADD,
                                   common::TJsonTextRec{std::string(R"({"openspace":"1","pcname":")") + name +
                                                        R"(","ip":"10.0.0.8","mac":"AA","logintime":0,)"
                                                        R"("onlinestatus":1,"protectstatus":0})"});
  };
  QTreeWidget* seats = window->SeatPage()->ClientList();
  ASSERT_TRUE(core.send(seatRow("PC08") + call("A", 1, 100)));
  ASSERT_TRUE(waitFor([&] { return seats->topLevelItemCount() == 1 && rows() == 1; }));

  // Written and closed while the window serves no events; the core stops, so no reconnect follows.
  ASSERT_TRUE(core.send(seatRow("PC09") + call("B", 1, 101)));
  core.Stop();
  // Until the call, the last of them, was handed over: dropped, or shown.
  ASSERT_TRUE(waitFor([&] { return !window->Connected() && (lateDrops() == 2 || rows() > 0); }));
  EXPECT_EQ(seats->topLevelItemCount(), 0);
  EXPECT_EQ(rows(), 0);
}

// The calls a core pushes on connect (oldest first, each its own packet), with new calls and a
// read state arriving among them, all taken in together: the rows, their order, counts, times and
// states come out as taking the packets one by one makes them. The row per seat and kind is looked
// up through an index, which the close empties with the list: the next connect's push starts afresh.
TEST_F(ConsoleWithScriptedCore, TheConnectPushListsItsCallsAsOneByOneWithNewCallsAmongThem) {
  struct Row {
    std::string key;
    QString kind;
    int count;
    std::int32_t time;
    std::string callId;
    std::string state;
  };
  std::vector<Row> expected;
  const auto take = [&](const common::TCallInfoRec& rec) {
    const QString kind = TCallPage::KindText(rec.callType);
    auto at = std::find_if(expected.begin(), expected.end(),
                           [&](const Row& r) { return r.key == rec.cardNumber && r.kind == kind; });
    const Row fresh{rec.cardNumber, kind, 1, rec.callTime, rec.callId, rec.status == 1 ? "1" : "0"};
    if (at == expected.end()) {
      expected.insert(expected.begin(), fresh);
    } else if (at->time < rec.callTime) {
      Row moved = fresh;
      moved.count = at->count + 1;
      expected.erase(at);
      expected.insert(expected.begin(), moved);
    } else {
      ++at->count;
    }
  };
  const auto markRead = [&](const std::string& key) {
    for (Row& r : expected)
      if (r.key == key || r.callId == key) r.state = "1";
  };
  const auto makeCall = [](int i, int seats, std::int32_t time, std::uint8_t kind) {
    common::TCallInfoRec rec;
    rec.callId = "ID" + std::to_string(i);
    rec.cardNumber = "K" + std::to_string(i % seats);
    rec.callType = kind;
    rec.count = 1;
    rec.callText = kind == 5 ? "可乐        3.00  1\r\n找零：0.00元" : "text";
    rec.computerName = "PC" + std::to_string(i % seats);
    rec.seatAddress = "10.0.0.9";
    rec.callTime = time;
    rec.status = i % 4 == 0 ? 1 : 0;
    return rec;
  };
  // Kinds 6 and 7 are shown as waiter calls and share the waiter's row; some calls share a second,
  // and every so often one is older than the row it meets, which then only counts it.
  const auto push = [&](int calls, int seats, std::int32_t start) {
    std::string bytes;
    for (int i = 0; i < calls; ++i) {
      std::int32_t time = start + i / 3;
      if (i % 17 == 0) time -= 50;
      const common::TCallInfoRec rec = makeCall(i, seats, time, static_cast<std::uint8_t>(1 + (i / seats + i) % 7));
      take(rec);
      bytes += TPacketBuilder::MakeRec(common::MSG_CON_CALL_LIST, rec);
      if (i % 40 == 39) {
        // A seat calls now, a known one or one the push has not named yet.
        const common::TCallInfoRec now = makeCall(i * 7 + 3, seats + 5, start + 100000 + i, static_cast<std::uint8_t>(1 + i % 5));
        take(now);
        bytes += TPacketBuilder::MakeRec(common::MSG_CON_CALL_NEW, now);
      }
      if (i % 90 == 89) {
        const std::string key = "K" + std::to_string(i % seats);
        markRead(key);
        bytes += TPacketBuilder::MakeRec(common::MSG_CON_CALL_STATE, common::TCallStateRec{key});
      }
    }
    return bytes;
  };
  const auto listed = [&] {
    std::vector<std::string> got;
    QTreeWidget* list = window->CallList();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = list->topLevelItem(i);
      got.push_back(row->text(TCallPage::kKey).toStdString() + " " + row->text(TCallPage::kKind).toStdString() + " " +
                    row->text(TCallPage::kCount).toStdString() + " " + row->text(TCallPage::kUnixTime).toStdString() +
                    " " + row->text(TCallPage::kCallId).toStdString() + " " + row->text(TCallPage::kState).toStdString());
    }
    return got;
  };
  const auto wanted = [&] {
    std::vector<std::string> rows;
    for (const Row& r : expected)
      rows.push_back(r.key + " " + r.kind.toStdString() + " " + std::to_string(r.count) + " " + std::to_string(r.time) +
                     " " + r.callId + " " + r.state);
    return rows;
  };
  const auto total = [](const std::vector<std::string>& rows) {
    int sum = 0;
    for (const std::string& row : rows) {
      std::istringstream in(row);
      std::string key, kind;
      int count = 0;
      in >> key >> kind >> count;
      sum += count;
    }
    return sum;
  };

  // Sent in a few writes, as the core's sends come.
  const std::string first = push(1200, 60, 1700000000);
  for (std::size_t at = 0; at < first.size(); at += 200000) ASSERT_TRUE(core.send(first.substr(at, 200000)));
  ASSERT_TRUE(waitFor([&] { return total(listed()) == total(wanted()); }, 60000));
  EXPECT_EQ(listed(), wanted());

  core.drop();
  ASSERT_TRUE(waitFor([&] { return !window->Connected(); }));
  EXPECT_EQ(rows(), 0);
  ASSERT_TRUE(waitFor([&] { return core.connections() == 2 && window->Connected(); }));
  expected.clear();
  ASSERT_TRUE(core.send(push(300, 25, 1700050000)));
  ASSERT_TRUE(waitFor([&] { return total(listed()) == total(wanted()); }, 60000));
  EXPECT_EQ(listed(), wanted());
}

TEST_F(ConsoleWithScriptedCore, WithoutATrayHostClosingMinimisesANoticeRaisesTheWindowAndTheBarsOfferTheTrayMenu) {
  trayHost = 0;
  window->ShowNotice = [this](const QString& html, const QString&, int) { window->TrayNotice(html); };
  window->close();
  // Hidden it could only come back by a second start.
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMinimized());
  ASSERT_TRUE(core.send(call("A", 2, 100)));
  ASSERT_TRUE(waitFor([&] { return !window->isMinimized() && window->isVisible(); }));

  // The tray menu is the context menu of the window's bars: "退出" ends the console.
  QMenu* menu = window->TrayMenu();
  ASSERT_NE(menu, nullptr);
  auto* top = window->findChild<QWidget*>("Pnl_Top");
  auto* bottom = window->findChild<QWidget*>("Pnl_Bottom");
  const auto requestMenu = [&](QWidget* on) {
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(2, 2), on->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(on, &request);
  };
  // On a page button and on the link label, which leave the request to their bar.
  requestMenu(top->findChild<QPushButton*>("But_Voice"));
  ASSERT_TRUE(menu->isVisible());
  menu->hide();
  requestMenu(window->LinkLabel());
  ASSERT_TRUE(menu->isVisible());
  menu->hide();
  // With a tray host the window goes to the tray as before, and the bars offer no menu.
  trayHost = 1;
  requestMenu(bottom);
  EXPECT_FALSE(menu->isVisible());
  window->close();
  EXPECT_FALSE(window->isVisible());

  trayHost = 0;
  bool ended = false;
  window->EndProgram = [&] { ended = true; };
  QAction* quit = menu->findChild<QAction*>("N_Close");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->text(), QString::fromUtf8("退出"));
  quit->trigger();
  EXPECT_TRUE(ended);
}

// At the window's first size the bottom bar shows every label whole and none over another: the
// link, the shift with the operator's name, the message count, the links and the hot key's hint.
TEST_F(ConsoleWithScriptedCore, TheBottomBarShowsWhoIsLoggedInAtTheFirstSize) {
  ASSERT_EQ(window->size(), QSize(790, 591));
  auto* bar = window->findChild<QWidget*>("Pnl_Bottom");
  ASSERT_NE(bar, nullptr);
  const char* shifts[] = {"[班次：白班] [柜台：前台] [操作员：小王]",
                          "[班次：夜班] [柜台：二楼吧台] [操作员：欧阳晓明]"};
  for (const char* shift : shifts) {
    SCOPED_TRACE(shift);
    window->WorkInfo()->setText(QString::fromUtf8(shift));
    window->MessageLabel()->setText(QString::fromUtf8("网吧留言[12]"));
    // A new text asks for a new layout, which settles over a few turns of the event loop (a busy
    // machine gives it few turns in a fixed time): the labels are judged once they settle.
    const auto faults = [&] {
      std::vector<std::string> out;
      std::vector<std::pair<QString, QRect>> shown;
      for (QLabel* label : bar->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window.get()) || label->text().isEmpty()) continue;
        const QRect r(label->mapTo(bar, QPoint(0, 0)), label->size());
        const std::string name = (label->objectName().isEmpty() ? label->text() : label->objectName()).toStdString();
        if (!bar->rect().contains(r)) out.push_back(name + " outside the bar");
        if (r.width() < label->sizeHint().width())
          out.push_back(name + " cut: " + std::to_string(r.width()) + " of " + std::to_string(label->sizeHint().width()));
        for (const auto& [other, o] : shown)
          if (r.intersects(o)) out.push_back(name + " over " + other.toStdString());
        shown.emplace_back(QString::fromStdString(name), r);
      }
      if (shown.size() < 7u) out.push_back(std::to_string(shown.size()) + " labels shown");
      return out;
    };
    std::vector<std::string> found;
    waitFor([&] { return (found = faults()).empty(); });
    for (const auto& fault : found) ADD_FAILURE() << fault;
  }
  // Wide enough, the bar is one row again.
  const int oneRow = window->findChild<QWidget*>("Lbl_WorkInfo")->height() * 2;
  window->resize(1400, 591);
  EXPECT_TRUE(waitFor([&] { return bar->height() < oneRow; })) << bar->height() << " of less than " << oneRow;
}

// At the first size every row's time shows whole in the call list, an unread free-text call's
// bold one as a read call's.
TEST_F(ConsoleWithScriptedCore, EveryCallsTimeShowsWholeAtTheFirstSize) {
  ASSERT_EQ(window->size(), QSize(790, 591));
  // 2026-12-18 09:57:58 at UTC+8.
  const std::int32_t time = 1797559078;
  ASSERT_TRUE(core.send(call("A", 2, time) + call("B", 4, time)));
  QTreeWidget* list = window->CallList();
  ASSERT_TRUE(waitFor([&] { return list->topLevelItemCount() == 2; }));
  bool bold = false;
  for (int i = 0; i < list->topLevelItemCount(); ++i) bold = bold || list->topLevelItem(i)->font(TCallPage::kTime).bold();
  ASSERT_TRUE(bold);
  EXPECT_EQ(list->topLevelItem(0)->text(TCallPage::kTime).toStdString(), "2026-12-18 09:57:58");
  // The width the widest row's cell asks for (the tree's own, reached through its public base).
  const QAbstractItemView* view = list;
  EXPECT_LE(view->sizeHintForColumn(TCallPage::kTime), list->columnWidth(TCallPage::kTime));
}

// Cafe messages, the maker's console notices and the new-version link as the core sends them.
TEST_F(ConsoleWithScriptedCore, CafeMessagesConsoleNoticesAndTheFirstVersionLink) {
  auto json = [](std::uint32_t code, const std::string& text) {
    return TPacketBuilder::MakeRec(code, common::TJsonTextRec{text});
  };
  // Not new: the label only.
  ASSERT_TRUE(core.send(json(common::MSG_CON_MESSAGE_COUNT, R"({"count":3,"time":0,"pcname":"","isnew":0})")));
  ASSERT_TRUE(waitFor([&] { return window->MessageLabel()->text() == QString::fromUtf8("网吧留言[3]"); }));
  EXPECT_TRUE(notices.empty());
  // New: a notice naming the seat as text, the time in UTC+8.
  ASSERT_TRUE(core.send(json(common::MSG_CON_MESSAGE_COUNT,
                             R"({"count":4,"time":3600,"pcname":"<b>A01</b>","isnew":1})")));
  ASSERT_TRUE(waitFor([&] { return notices.size() == 1; }));
  EXPECT_EQ(window->MessageLabel()->text(), QString::fromUtf8("网吧留言[4]"));
  EXPECT_EQ(notices[0].type, 5);
  EXPECT_NE(notices[0].html.find("共有<span class='fs16 b ff30'>4</span>条未处理"), std::string::npos) << notices[0].html;
  EXPECT_NE(notices[0].html.find("&lt;b&gt;A01&lt;/b&gt; </span><span class='ml10'>09:00:00</span>"), std::string::npos)
      << notices[0].html;
  // A count of 0 that is "new" shows nothing.
  ASSERT_TRUE(core.send(json(common::MSG_CON_MESSAGE_COUNT, R"({"count":0,"time":0,"pcname":"x","isnew":1})")));
  ASSERT_TRUE(waitFor([&] { return window->MessageLabel()->text() == QString::fromUtf8("网吧留言[0]"); }));
  EXPECT_EQ(notices.size(), 1u);

  // Console notices: 2 the prize notice, any other a linked announcement; the maker's HTML stays.
  auto consoleNotice = [](const std::string& text) {
    return TPacketBuilder::MakeRec(common::MSG_CON_NOTICE, common::TFourPieceTextRec{text});
  };
  notices.clear();
  const std::string longContent(600, 'x');  // spans the four pieces
  ASSERT_TRUE(core.send(consoleNotice(R"({"type":2,"href":"","content":"<b>奖品</b>"})") +
                        consoleNotice(R"({"type":"5","href":"http://a.example/n?x=1%26y=2","content":")" +
                                      longContent + R"("})")));
  ASSERT_TRUE(waitFor([&] { return notices.size() == 2; }));
  EXPECT_EQ(notices[0].type, 8);
  EXPECT_EQ(notices[0].html, "<b>奖品</b>");
  EXPECT_EQ(notices[1].type, 4);
  EXPECT_EQ(notices[1].html, longContent);
  EXPECT_EQ(notices[1].data, "http://a.example/n?x=1%26y=2");

  // Type 1 starts the ticker.
  ASSERT_TRUE(core.send(consoleNotice(R"({"type":1,"href":"http://a.example/t","content":"欢迎光临"})")));
  ASSERT_TRUE(waitFor([&] { return window->TickerLabel()->isVisible(); }));
  EXPECT_EQ(window->News()->TickerLink().toStdString(), "http://a.example/t");
  EXPECT_EQ(notices.size(), 2u);

  // The new-version link: the first of the run only.
  common::TGotoUrlRec link;
  link.version = "3.1.0.2";
  link.releaseDate = 20261201;
  link.address = "http://a.example/new";
  ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(common::MSG_CON_GOTO_URL, link)));
  ASSERT_TRUE(waitFor([&] { return notices.size() == 3; }));
  EXPECT_EQ(notices[2].type, 4);
  EXPECT_EQ(notices[2].data, "http://a.example/new");
  EXPECT_EQ(notices[2].html, " 网吧Velquist发现新版本：<br /> 版本号：3.1.0.2<br /> 发布日期：20261201");
  link.version = "3.1.0.3";
  ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(common::MSG_CON_GOTO_URL, link)));
  // Bodies that are not JSON are logged and dropped; the link goes on.
  ASSERT_TRUE(core.send(json(common::MSG_CON_MESSAGE_COUNT, "not json") + consoleNotice("[1,2]")));
  ASSERT_TRUE(core.send(json(common::MSG_CON_MESSAGE_COUNT, R"({"count":9,"isnew":0})")));
  ASSERT_TRUE(waitFor([&] { return window->MessageLabel()->text() == QString::fromUtf8("网吧留言[9]"); }));
  EXPECT_EQ(notices.size(), 3u);
  ASSERT_TRUE(waitFor([&] {
    int dropped = 0;
    for (const auto& line : test::readLogLines(dir.path())) {
      if (line.find("not a message count") != std::string::npos || line.find("not a console notice") != std::string::npos) {
        ++dropped;
      }
    }
    return dropped == 2;
  }));
  EXPECT_TRUE(window->Connected());
}

// The ticker types its text in, appends blanks until they are as wide as the label, then starts
// over; a click hides it and opens only a web link.
TEST_F(ConsoleWithScriptedCore, TheTickerTypesInScrollsOutAndItsLinkOpensOnlyWhenItIsAWebAddress) {
  std::vector<std::string> opened;
  window->OpenUrl = [&](const QString& address) {
    opened.push_back(address.toStdString());
    return true;
  };
  TCafeNews* news = window->News();
  QLabel* ticker = window->TickerLabel();
  EXPECT_FALSE(ticker->isVisible());
  const QString text = QString::fromUtf8("今日充值满一百送十元");
  ASSERT_EQ(text.size(), 10);
  window->resize(1280, 600);
  news->ShowTicker(text, "http://a.example/vip?a=1%26b=2");
  EXPECT_TRUE(ticker->isVisible());
  test::serveEventsFor(100);
  EXPECT_EQ(ticker->width(), TCafeNews::kTickerWidth);
  // From the start again, whatever the timer did meanwhile; no events are served from here on.
  news->ShowTicker(text, "http://a.example/vip?a=1%26b=2");
  for (int n = 0; n <= 10; ++n) {
    news->Timer_VipMsgTimer();
    EXPECT_EQ(ticker->text(), text.left(n)) << n;
  }
  // Blanks while their width stays below the label's.
  const int blankWidth = ticker->fontMetrics().horizontalAdvance(QString(1, QChar(0x3000)));
  ASSERT_GT(blankWidth, 0);
  int blanks = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    news->Timer_VipMsgTimer();
    if (news->TickerPosition() == 0) break;
    blanks = static_cast<int>(ticker->text().size() - text.size());
  }
  EXPECT_EQ(news->TickerPosition(), 0);
  EXPECT_GE(ticker->fontMetrics().horizontalAdvance(QString(blanks + 1, QChar(0x3000))), TCafeNews::kTickerWidth)
      << blanks;
  EXPECT_LT(ticker->fontMetrics().horizontalAdvance(QString(blanks, QChar(0x3000))), TCafeNews::kTickerWidth) << blanks;
  news->Timer_VipMsgTimer();
  EXPECT_EQ(ticker->text(), QString());

  news->Lbl_VipMsgMouseDown();
  EXPECT_FALSE(ticker->isVisible());
  EXPECT_FALSE(news->TickerRunning());
  for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", ""}) {
    news->ShowTicker("x", link);
    news->Lbl_VipMsgMouseDown();
  }
  // Help and feedback go to the maker's pages.
  window->Pnl_HelpClick();
  window->Pnl_IdeaClick();
  EXPECT_EQ(opened, (std::vector<std::string>{"http://a.example/vip?a=1%26b=2",
                                              std::string(TFrm_Console::kMakerSite) + "/Home/Index/t/t/help.html",
                                              std::string(TFrm_Console::kMakerSite) + "/Home/Index/t/t/feedback.html"}));
}

// At the console's first size the broadcast page's rows under its list show every control
// whole: each button, label and box at least as wide as it asks for, each button's caption clear
// of its edges ("发送自定义呼叫" looked cut), on the page and over no other. The cafe's broadcasts fill the background choices, and the texts
// broadcast before, a long one among them, the custom text's list.
TEST_F(ConsoleWithScriptedCore, TheBroadcastPagesControlsShowWholeAtTheFirstSize) {
  if (QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) GTEST_SKIP() << "no CJK font installed";
  ASSERT_TRUE(core.send(broadcastRows({{"欢迎光临", "轻音乐", "bg_light.wav"}, {"注意保管财物", "钢琴曲", "bg_piano.wav"}})));
  TBroadcastPage* broadcasts = window->BroadcastPage();
  ASSERT_TRUE(waitFor([&] { return broadcasts->List()->topLevelItemCount() == 2; }));
  test::writeFile(dir.path() / "CustomCallList.Txt",
                  platform::Utf8ToGbk("今晚八点起会员充值送上网时长，详情请到吧台咨询，欢迎各位顾客踊跃参加\r\n请保持安静\r\n"));
  broadcasts->SetProgramFolder(dir.path());
  ASSERT_EQ(broadcasts->CustomCall()->count(), 2);
  window->resize(790, 591);
  window->findChild<QPushButton*>("But_HandCall")->click();
  test::serveEventsFor(200);
  ASSERT_EQ(window->size(), QSize(790, 591));
  QWidget* page = window->findChild<QWidget*>("Ts_HandCall");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->isVisible());
  std::vector<std::string> faults;
  std::vector<std::pair<std::string, QRect>> shown;
  for (QWidget* w : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!w->isVisible() || w == window->BroadcastPage()->List()) continue;
    if (!qobject_cast<QPushButton*>(w) && !qobject_cast<QLabel*>(w) && !qobject_cast<QComboBox*>(w) &&
        !qobject_cast<QLineEdit*>(w))
      continue;
    auto* label = qobject_cast<QLabel*>(w);
    const std::string name = (w->objectName().isEmpty() && label ? label->text() : w->objectName()).toStdString();
    const QRect r = w->geometry();
    const int wanted = qobject_cast<QPushButton*>(w) || label ? w->sizeHint().width() : w->minimumSizeHint().width();
    if (r.width() < wanted) faults.push_back(name + " cut: " + std::to_string(r.width()) + " of " + std::to_string(wanted));
    // A caption clear of its button's edges.
    if (auto* button = qobject_cast<QPushButton*>(w);
        button && r.width() - button->fontMetrics().horizontalAdvance(button->text()) < 2 * TBroadcastPage::kButtonTextMargin)
      faults.push_back(name + " caption at its edges: " + std::to_string(r.width()) + " for a caption of " +
                       std::to_string(button->fontMetrics().horizontalAdvance(button->text())));
    if (!page->rect().contains(r)) faults.push_back(name + " outside the page");
    for (const auto& [other, o] : shown)
      if (r.intersects(o)) faults.push_back(name + " over " + other);
    shown.emplace_back(name, r);
  }
  EXPECT_GE(shown.size(), 14u);
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    return all;
  }();
}

// A notice with a line break is one line of the top bar. The ticker has its 420 px where the
// window is wide enough and, at the first size, the room the bar has: every other item keeps the
// width it asks for, none overlaps another, and nothing is left over between them.
TEST_F(ConsoleWithScriptedCore, TheTickerIsOneLineAndTakesTheRoomOfTheTopBar) {
  QWidget* top = window->findChild<QWidget*>("Pnl_Top");
  ASSERT_NE(top, nullptr);
  QLabel* ticker = window->TickerLabel();
  TCafeNews* news = window->News();
  window->resize(790, 591);
  test::serveEventsFor(200);
  ASSERT_EQ(window->size(), QSize(790, 591));
  const int barHeight = top->height();
  ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(
      common::MSG_CON_NOTICE,
      common::TFourPieceTextRec{R"({"type":1,"href":"http://a.example/vip","content":"今晚八点 会员充值送时长\r\n详情请咨询吧台"})"})));
  ASSERT_TRUE(waitFor([&] { return ticker->isVisible(); }));
  const QString line = QString::fromUtf8("今晚八点 会员充值送时长 详情请咨询吧台");
  // The whole text typed in (the timer may have run meanwhile: it starts over after the blanks).
  for (int guard = 0; guard < 1000 && ticker->text().size() != line.size(); ++guard) news->Timer_VipMsgTimer();
  EXPECT_EQ(ticker->text().toStdString(), line.toStdString());
  test::serveEventsFor(200);
  EXPECT_EQ(top->height(), barHeight);
  EXPECT_LT(ticker->height(), 2 * ticker->fontMetrics().lineSpacing());

  auto checkBar = [&](int expectedTicker, const char* when) {
    SCOPED_TRACE(when);
    std::vector<QWidget*> items;
    for (QWidget* w : top->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (w->isVisible()) items.push_back(w);
    }
    std::sort(items.begin(), items.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    ASSERT_GE(items.size(), 5u);
    int others = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      QWidget* w = items[i];
      EXPECT_TRUE(top->contentsRect().contains(w->geometry())) << w->objectName().toStdString();
      if (i > 0) {
        EXPECT_GT(w->x(), items[i - 1]->geometry().right()) << w->objectName().toStdString();
      }
      if (w == ticker) continue;
      EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString();
      others += w->width();
    }
    const int spacing = top->layout()->spacing();
    const QMargins margins = top->layout()->contentsMargins();
    const int room = top->width() - margins.left() - margins.right() - others - spacing * static_cast<int>(items.size() - 1);
    EXPECT_EQ(ticker->width(), std::min(expectedTicker, room)) << "room " << room;
  };
  checkBar(TCafeNews::kTickerWidth, "790 x 591");
  window->resize(1280, 600);
  test::serveEventsFor(200);
  checkBar(TCafeNews::kTickerWidth, "1280 x 600");
  EXPECT_EQ(ticker->width(), TCafeNews::kTickerWidth);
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
  // A line after a quiet second carries the count of what was not logged. A loaded machine may
  // still be reading the flood after a second, so the next line is sent until it shows.
  test::serveEventsFor(1100);
  const auto sendUntilLogged = [&](const std::string& bytes, const char* text) {
    return waitFor([&] {
      if (test::logContains(dir.path(), text)) return true;
      EXPECT_TRUE(core.send(bytes));
      test::serveEventsFor(300);
      return test::logContains(dir.path(), text);
    }, 20000);
  };
  // (Packets first: a packet sent behind junk in one read is dropped with it.)
  ASSERT_TRUE(sendUntilLogged(states, "packets received but not logged before"));
  ASSERT_TRUE(sendUntilLogged(junk, "unreadable chunks not logged before"));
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

TEST_F(ConsoleWithScriptedCore, BrokenBroadcastRowsAndVolumesAreLoggedAFewAtATimeWithTheirCount) {
  // The framer cuts these codes at their record's size, so a body of another size reaches the
  // dispatch only from a peer that framed it so; handed to the dispatch directly.
  const std::string row = TPacketBuilder::HeaderOnly(common::MSG_CON_BROADCAST_LIST) + std::string(7, 'r');
  const std::string volumes = TPacketBuilder::HeaderOnly(common::MSG_CON_VOLUMES) + std::string(3, 'v');
  const std::string rowCode = std::to_string(common::MSG_CON_BROADCAST_LIST);
  const std::string volumeCode = std::to_string(common::MSG_CON_VOLUMES);
  constexpr int kDroppedLinesPerSecond = TFrm_Console::kDroppedLinesPerSecond;
  constexpr int kEach = 1000;
  for (int i = 0; i < kEach; ++i) {
    window->DoReadOneInfo(rowCode, row);
    window->DoReadOneInfo(volumeCode, volumes);
  }
  const auto dropLines = [&] {
    std::vector<std::string> found;
    for (const auto& l : test::readLogLines(dir.path()))
      if (l.find("not a broadcast row: dropped") != std::string::npos ||
          l.find("not a volume record: dropped") != std::string::npos)
        found.push_back(l);
    return found;
  };
  // The first line after the window carries how many of the flood were left out.
  const auto countedLine = [&] {
    for (const auto& l : dropLines())
      if (l.find("more not logged]") != std::string::npos) return l;
    return std::string();
  };
  ASSERT_TRUE(waitFor([&] {
    window->DoReadOneInfo(rowCode, row);
    return !countedLine().empty();
  }, 10000));
  const std::string line = countedLine();
  EXPECT_GE(std::stoull(line.substr(line.rfind(" [") + 2)), static_cast<std::uint64_t>(2 * kEach - kDroppedLinesPerSecond));
  EXPECT_LT(dropLines().size(), 60u);
  EXPECT_EQ(window->BroadcastPage()->List()->topLevelItemCount(), 0);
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

  // A question of the log-in, with Qt's buttons in Chinese.
  ASSERT_TRUE(ui::LoadQtTranslations(*QCoreApplication::instance()));
  QMessageBox question(QMessageBox::Question, QString::fromUtf8("提示"),
                       QString::fromUtf8("连接云服务器失败，是否本地登陆？"), QMessageBox::Ok | QMessageBox::Cancel);
  question.show();
  test::serveEventsFor(500);
  ASSERT_TRUE(question.grab().save(QString::fromUtf8(folder) + "/Console-question.png"));
}

// The notice pop-up with the core's alert.html (a call, a goods order, an alarm), the ticker and
// the back-office window, for the docs.
TEST_F(ConsoleWithScriptedCore, ScreenshotsOfTheNoticesForTheDocs) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
  const QString out = QString::fromUtf8(folder);
  std::ifstream in(QUORVAN_ALERT_PAGE, std::ios::binary);
  std::stringstream alert;
  alert << in.rdbuf();
  httplib::Server pages;
  const std::string alertPage = alert.str();
  pages.Get(".*", [&alertPage](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/Client/Image/Html/alert.html") {
      res.set_content(alertPage, "text/html; charset=utf-8");
      return;
    }
    res.set_content("<!DOCTYPE html><html><head><meta charset='utf-8'><title>后台</title></head>"
                    "<body style='font-family:sans-serif;margin:0'><div style='background:#2d7fc1;color:#fff;padding:14px 20px;"
                    "font-size:18px'>网吧Velquist 云平台 · 网吧留言</div><table style='margin:20px;border-collapse:collapse;"
                    "font-size:14px' border='1' cellpadding='8'><tr><th>机号</th><th>留言</th><th>时间</th><th>状态</th></tr>"
                    "<tr><td>A012</td><td>空调太冷了，能调高一点吗</td><td>12:03:11</td><td>未处理</td></tr>"
                    "<tr><td>B035</td><td>耳机左声道没有声音</td><td>11:47:52</td><td>已处理</td></tr></table></body></html>",
                    "text/html; charset=utf-8");
  });
  const int port = pages.bind_to_any_port("127.0.0.1");
  std::thread serving([&pages] { pages.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  struct Stop {
    httplib::Server& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{pages, serving};

  TFrm_Notice* popup = window->NoticeWindow();
  // The console's own load of the page (from a core without HTTP here) goes first.
  test::serveEventsFor(1000);
  bool loaded = false;
  popup->OnLoaded = [&](bool) { loaded = true; };
  popup->LoadPage(QUrl(QString::fromStdString(base + "/Client/Image/Html/alert.html")));
  ASSERT_TRUE(waitFor([&] { return loaded; }));
  ASSERT_TRUE(popup->Ready());
  window->ShowNotice = [this](const QString& html, const QString& data, int type) { window->PopNotice(html, data, type); };
  const std::int32_t now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
  auto shoot = [&](const QString& name) {
    test::serveEventsFor(1500);
    ASSERT_TRUE(popup->grab().save(out + "/" + name));
  };
  ASSERT_TRUE(core.send(call("A012", 1, now - 28800)));
  shoot("Console-notice-call.png");
  const QString receipt = QString::fromUtf8("可乐,3.00,2\n方便面,5.50,1\n找零：8.50元");
  window->ShowNotice(TCallPage::BuildGoodsOrderHtml("A012", receipt, now), "K12,ID-12,A012,192.168.1.12", 2);
  shoot("Console-goods-alert.png");
  window->ShowNotice(QString::fromUtf8("机器 <span class='b'>C048</span> 未开卡上机，请尽快核查！"), QString(), 6);
  shoot("Console-notice-alarm.png");

  // The ticker, typed in halfway.
  const QString ticker = QString::fromUtf8("本周六晚八点会员抽奖，登录即可参加！");
  window->News()->ShowTicker(ticker, "http://a.example/");
  for (int n = 0; n <= ticker.size(); ++n) window->News()->Timer_VipMsgTimer();
  window->resize(1100, 560);
  test::serveEventsFor(300);
  ASSERT_TRUE(window->grab().save(out + "/Console-ticker.png"));
  // At the first size, a notice of two lines on one line in the room the bar has.
  const QString twoLines = QString::fromUtf8("今晚八点 会员充值送时长\r\n详情请咨询吧台");
  window->News()->ShowTicker(twoLines, "http://a.example/");
  for (int n = 0; n < twoLines.size(); ++n) window->News()->Timer_VipMsgTimer();
  window->resize(790, 591);
  test::serveEventsFor(300);
  ASSERT_TRUE(window->grab().save(out + "/Console-ticker-790x591.png"));

  window->OpenWebWindow(QString::fromStdString(base + "/back/index"), 0);
  TFrm_Web* web = window->WebWindow();
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(waitFor([&] { return web->Browser()->url().path() == "/back/index" && !web->Loading(); }));
  test::serveEventsFor(1500);
  ASSERT_TRUE(web->grab().save(out + "/Console-backoffice.png"));
  web->close();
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

// A first start (no ServerIp) up to its address dialog, which atDialog sees once shown, then
// cancels; the start-up ends there.
void atTheFirstStartsAddressDialog(const std::function<void(ui::TFrm_IpInput& dialog)>& atDialog) {
  struct Window : test::ConsoleFixture {
    void TestBody() override {}
  };
  Window first;
  platform::IniFile(first.dir.path() / "Console.Ini").writeInteger("Settings", "ServerUdpPort", 10002);
  first.makeWindow();
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<ui::TFrm_IpInput*>(QApplication::activeModalWidget());
    if (seen || !dialog || !dialog->isVisible()) return;
    seen = true;
    atDialog(*dialog);
    dialog->reject();
  });
  poll.start(20);
  EXPECT_FALSE(first.window->FormCreate());
  EXPECT_TRUE(seen);
  first.TearDown();
}

// The address dialog of a first start opens in the middle of the screen, not over the console's
// window, which is not shown yet and stands at (0, 0).
TEST(ConsoleStartUp, TheFirstStartsAddressDialogOpensInTheMiddleOfTheScreen) {
  atTheFirstStartsAddressDialog([](ui::TFrm_IpInput& dialog) {
    ASSERT_NE(dialog.screen(), nullptr);
    const QRect area = dialog.screen()->availableGeometry();
    EXPECT_EQ(dialog.geometry().center(), area.center())
        << "at (" << dialog.x() << ", " << dialog.y() << ") on " << area.width() << " x " << area.height();
  });
}

// Where it opens on a desktop (scripts/console-screenshots.sh), for the docs.
TEST(ConsoleStartUp, ScreenshotsOfTheFirstStartsAddressDialogForTheDocs) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
  atTheFirstStartsAddressDialog([&](ui::TFrm_IpInput& dialog) {
    test::serveEventsFor(1000);
    const QPixmap screen = dialog.screen()->grabWindow(0);
    EXPECT_TRUE(screen.save(QString::fromUtf8(folder) + "/Console-address.png"));
  });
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
  if (!test::DesktopWindowManager::Available()) GTEST_SKIP() << "openbox or xdotool is not installed";
  test::DesktopWindowManager windowManager;
  ASSERT_TRUE(windowManager.Start());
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
}

// The session's end (SIGTERM) ends a console still in its start-up, whatever it shows: its
// log-in window, or the message box of a hot key it could not take (started without an X
// display, it cannot take F9); the start-up must not go on to the log-in window once that box
// is gone.
TEST(ConsoleProgram, TheSessionsEndEndsItDuringTheStartUp) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    const char* logged;  // written just before the window or box comes up
  };
  const Case cases[] = {{"log-in window", {"--no-hotkey"}, "started; core service at"},
                        {"hot-key message box", {}, "hot key F9:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    platform::IniFile ini(dir / "Console.Ini");
    ini.writeString("Settings", "ServerIp", "127.0.0.1");
    ini.writeInteger("Settings", "ServerPort", test::freePort());
    ini.writeInteger("Settings", "HttpServerPort", test::freePort());
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.str()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    test::ChildProgram console("Console");
    std::vector<std::string> args{"--home", dir.str()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    {
      const test::ScopedEnv noDisplay("DISPLAY", "");
      ASSERT_TRUE(console.start(args));
    }
    ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), c.logged); })) << console.output();
    test::serveEventsFor(500);
    ASSERT_TRUE(console.isRunning()) << console.output();
    EXPECT_TRUE(console.terminate()) << "still running after SIGTERM";
    EXPECT_EQ(console.exitCode(), 0);
  }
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

// The songs and broadcast pages for the docs, only when asked for (as above): the request list
// with rows, the uploads with their links, the broadcasts with a background drop-down open and
// the volume panel. Drawn from the core's packets; the drop-down is a window of its own, so the
// screen is taken.
TEST_F(ConsoleWithScriptedCore, ScreenshotsOfTheSpeakersPagesForTheDocs) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
  const QString out = QString::fromUtf8(folder);
  window->WorkInfo()->setText(QString::fromUtf8("[班次：早班] [柜台：一号柜台] [操作员：小王]"));
  window->resize(1100, 560);
  window->show();
  const std::int32_t now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch()) - 28800;
  struct Song {
    const char* id;
    const char* previous;
    const char* pc;
    const char* song;
    const char* singer;
  };
  const Song songs[] = {{"11", "", "A012", "晴天", "周杰伦"},
                        {"12", "11", "B035", "后来", "刘若英"},
                        {"13", "12", "A007", "小幸运", "田馥甄"},
                        {"14", "13", "C048", "平凡之路", "朴树"}};
  std::string rows;
  int ago = 600;
  for (const Song& song : songs) {
    common::TSongRowRec rec;
    rec.requestId = song.id;
    rec.previousId = song.previous;
    rec.createTime = now - (ago -= 120);
    rec.computerName = song.pc;
    rec.songName = song.song;
    rec.singer = song.singer;
    rows += TPacketBuilder::MakeRec(common::MSG_CON_SONG_ADD, rec);
  }
  for (const char* json : {R"({"s":"网友小李","m":"夏天的风","t":1700000000})",
                           R"({"s":"网友阿强","m":"我的歌声里","t":1700000300})"})
    rows += TPacketBuilder::MakeRec(common::MSG_CON_SONG_AUDIT, common::TJsonTextRec{json});
  rows += broadcastRows({{"欢迎光临", "轻音乐", "bg1.wav"}, {"禁止吸烟", "", ""}, {"注意保管财物", "钢琴曲", "bg2.wav"}});
  common::TVolumeSetRec volumes;
  volumes.callVolume = 80;
  volumes.broadcastVolume = 65;
  volumes.musicVolume = 50;
  rows += TPacketBuilder::MakeRec(common::MSG_CON_VOLUMES, volumes);
  ASSERT_TRUE(core.send(rows));
  TSongPage* songPage = window->SongPage();
  TBroadcastPage* broadcasts = window->BroadcastPage();
  ASSERT_TRUE(waitFor([&] {
    return songPage->Songs().Count() == 4 && songPage->Audits().Count() == 2 &&
           broadcasts->List()->topLevelItemCount() == 3;
  })) << songPage->Songs().Count() << " " << songPage->Audits().Count() << " " << broadcasts->List()->topLevelItemCount();

  window->findChild<QPushButton*>("But_Music")->click();
  songPage->ShowRequests();
  test::serveEventsFor(500);
  ASSERT_TRUE(window->grab().save(out + "/Console-song-requests.png"));
  songPage->ShowSongUploads();
  test::serveEventsFor(500);
  ASSERT_TRUE(window->grab().save(out + "/Console-song-uploads.png"));

  window->findChild<QPushButton*>("But_HandCall")->click();
  test::serveEventsFor(300);
  QTreeWidgetItem* welcome = broadcasts->FindRow(QString::fromUtf8("欢迎光临"));
  ASSERT_TRUE(welcome);
  broadcasts->Lv_HandCallInfoMouseDown(broadcasts->CellRect(welcome, TBroadcastPage::kBackground).center());
  test::serveEventsFor(500);
  const QRect frame = window->frameGeometry();
  ASSERT_TRUE(window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                  .save(out + "/Console-broadcasts.png"));
  broadcasts->BgSelect()->hidePopup();
  window->findChild<QPushButton*>("But_Volume")->click();
  test::serveEventsFor(500);
  ASSERT_TRUE(window->grab().save(out + "/Console-volumes.png"));
}

}  // namespace
}  // namespace quorvan::console
