// The notice pop-up of the real Console on a desktop (Xvfb with openbox) against the real core:
// a seat's goods order raises it at the bottom right while the window the operator types in keeps
// the focus; its title drags it, a click there does not; its "确定" confirms the order at the core,
// and another console connected to the same core learns of it as well. The console's main window
// moves and sizes only by a held drag of its top panel or border, and takes every double-click.
// At 100 % and 125 %, its log-in, main window and notice pop-up end where a drag left them,
// whether held, flicked or made while the console was stopped, and stay there.

#include "ConsoleFixture.h"
#include "support/DesktopWindowManager.h"
#include "NoticeScheme.h"
#include "common/protocol/MessageCodes.h"
#include "console/THttp.h"
#include "console/calls/TCallPage.h"
#include "console/notices/TFrm_Notice.h"
#include "seatclient/SeatProgramRig.h"
#include "seatclient/XvfbDisplay.h"
#include "support/ChildProgram.h"
#include "support/FakeSeat.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/ScopedEnv.h"
#include "support/WaitFor.h"
#include "support/Xdotool.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSizeF>
#include <QRect>
#include <QStandardPaths>
#include <QTreeWidget>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::console {
namespace {

using test::waitFor;

constexpr const char* kSeatIp = "127.0.0.2";
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr int kLogInWidth = 460;
constexpr int kLogInHeight = 260;
constexpr int kPopUpWaitMs = 10000;
constexpr int kPageWaitMs = 40000;
// Where the page draws them (alert.html): the title bar's middle, the first of two buttons.
constexpr int kTitleX = 120;
constexpr int kTitleY = 15;
constexpr int kFirstButtonX = 95;
constexpr int kFirstButtonY = 185;
constexpr int kDragX = -300;
constexpr int kDragY = -200;
// The pointer goes to and fro this far from the press until the move starts: past the desktop's
// drag distance (10), from wherever the page's report of the press found it.
constexpr int kStirPixels = 12;
// The main window, normal and maximised; where its top panel's title and its right border are.
constexpr int kMainWidth = 790;
constexpr int kMainHeight = 591;
constexpr QPoint kMainTitle(20, 15);
constexpr int kMainRightBorder = 2;
// How far a held drag's last nudges may leave the window from the drag's end.
constexpr int kMoveSlack = 2;

using test::activeWindow;
using test::windowsOf;
using test::windowSized;
using test::xdotool;

class ConsolePopUpOnDesktop : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    if (!display.running()) GTEST_SKIP() << "no Xvfb";
    if (!test::DesktopWindowManager::Available()) GTEST_SKIP() << "openbox or xdotool is not installed";
    ASSERT_TRUE(windowManager.Start());

    ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
    // No automatic opening of waiting calls: its dialog would take the focus by design.
    std::string config = test::SeatProgramRig::DefaultConfig(rig.siteUrl());
    const std::string library = R"("MUSIC_LIBRARY":2)";
    config.replace(config.find(library), library.size(), library + R"(,"ALL_ALERT_START":2)");
    rig.options().configDocument = config;
    rig.web().setAnswer("consoleLogin",
                        R"({"status":1,"info":"http://back","data":{"relief_name":"早班","market_name":"一号柜台",)"
                        R"("bill_usernickname":"小王","market_id":7,"bill_begindate_int":1700000000,"goods_list":[],)"
                        R"("class_list":[{"classe_name":"饮料"}]}})");
    std::filesystem::create_directories(rig.htmlFolder());
    std::filesystem::copy_file(QUORVAN_ALERT_PAGE, rig.htmlFolder() / "alert.html",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(rig.startServices()) << rig.diagnostics();

    // The second console: a window in this process, its log-in skipped.
    ASSERT_TRUE(openConnectedWindow(rig.ports().console, rig.ports().http, rig.ports().serverUdp));
  }

  void TearDown() override {
    if (desk.isRunning()) desk.terminate();
    if (typist.isRunning()) typist.terminate();
    test::ConsoleFixture::TearDown();
    rig.stop();
    windowManager.Stop();
  }

  // The desk's console on the display, logged in by typing as the operator does.
  void startDesk() {
    std::optional<std::pair<QString, QRect>> login;
    ASSERT_NO_FATAL_FAILURE(launchDesk(login));
    ASSERT_NO_FATAL_FAILURE(logIn(*login));
  }

  // The desk's console started, up to its log-in window (its id and place on the display).
  void launchDesk(std::optional<std::pair<QString, QRect>>& login) {
    test::writeIni(deskDir / "Console.Ini", {{"Settings", "ServerIp", "127.0.0.1"},
                                             {"Settings", "ServerPort", std::to_string(rig.ports().console)},
                                             {"Settings", "HttpServerPort", std::to_string(rig.ports().http)},
                                             {"Settings", "ServerUdpPort", std::to_string(rig.ports().serverUdp)}});
    {
      test::ScopedEnv runtime("XDG_RUNTIME_DIR", deskDir.str());
      test::ScopedEnv platformName("QT_QPA_PLATFORM", "xcb");
      test::ScopedEnv scaled("QT_SCALE_FACTOR", QString::number(scale).toStdString());
      ASSERT_TRUE(desk.start({"--home", deskDir.str(), "--no-hotkey"}));
    }
    const QSize size = onScreen(kLogInWidth, kLogInHeight);
    ASSERT_TRUE(waitFor([&] { return (login = windowSized("Console", size.width(), size.height())).has_value(); }, kPageWaitMs))
        << desk.output() << deskLog();
  }

  void logIn(const std::pair<QString, QRect>& login) {
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", login.first, "type", "--delay", "20", "zhang"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "pw1"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    const QSize size = onScreen(kLogInWidth, kLogInHeight);
    ASSERT_TRUE(waitFor([&] { return rig.web().count("consoleLogin") >= 1 && !windowSized("Console", size.width(), size.height()); },
                        kPageWaitMs))
        << desk.output() << deskLog();
  }

  // A size of the console's as the X server has it under the console's QT_SCALE_FACTOR.
  QSize onScreen(int width, int height) const { return (QSizeF(width, height) * scale).toSize(); }

  // Another program's window with a text field, made the active window as the operator's.
  void startTypist() {
    {
      test::ScopedEnv platformName("QT_QPA_PLATFORM", "xcb");
      ASSERT_TRUE(typist.start({}));
    }
    std::optional<std::pair<QString, QRect>> field;
    ASSERT_TRUE(waitFor([&] { return (field = windowSized("keyboard-target", 400, 80)).has_value(); })) << typist.output();
    ASSERT_TRUE(waitFor([&] {
      xdotool({"windowactivate", "--sync", field->first});
      return activeWindow() == field->first.toStdString();
    }));
    typistWindow = field->first;
  }

  // A goods order that raises the desk's notice pop-up (its id and place, and the order's key).
  // Orders before the desk's notice page is ready are dropped (and logged): the seat orders again.
  void raiseNotice(std::optional<std::pair<QString, QRect>>& popup, std::string& key) {
    const QSize size = onScreen(TFrm_Notice::kWidth, TFrm_Notice::kHeight);
    int orders = 0;
    ASSERT_TRUE(waitFor([&] {
      key = "K" + std::to_string(++orders);
      const std::size_t dropped = deskLogCount("dropped: the notice page is not ready");
      if (order(key, "PC 08 吧台") != "0") return false;
      waitFor([&] {
        return (popup = windowSized("Console", size.width(), size.height())).has_value() ||
               deskLogCount("dropped: the notice page is not ready") > dropped;
      }, kPopUpWaitMs);
      return popup.has_value();
    }, kPageWaitMs)) << desk.output() << deskLog();
  }

  std::string deskLog() const {
    std::string text = "\ndesk console log:\n";
    for (const auto& line : test::readLogLines(deskDir.path())) text += line + "\n";
    return text;
  }
  std::size_t deskLogCount(const std::string& text) const {
    std::size_t count = 0;
    for (const auto& line : test::readLogLines(deskDir.path())) count += line.find(text) != std::string::npos;
    return count;
  }

  // A seat's goods order through the core's seat command, sent from the seat's address.
  std::string order(const std::string& key, const std::string& pc) {
    const std::string target = "/Client/CallHelp/" + THttp::Encoded(key) + "/" + THttp::Encoded(pc) + "/5/1" +
                               THttp::Quoted("可乐,3.00,1\n找零：0.00元");
    return test::rawRequest(rig.ports().http, target, "GET", kSeatIp).body;
  }

  // The desk console's QT_SCALE_FACTOR.
  qreal scale = 1.0;
  test::XvfbDisplay display;
  test::DesktopWindowManager windowManager;
  test::SeatProgramRig rig;
  test::TempDir deskDir;
  test::ChildProgram desk{"Console"};
  test::ChildProgram typist{"keyboard-target"};
  QString typistWindow;
};

TEST_F(ConsolePopUpOnDesktop, AnOrderPopsUpBottomRightWithoutTheFocusDragsByItsTitleAndConfirmsForEveryConsole) {
  startDesk();
  startTypist();
  test::FakeSeat seat(kSeatIp, static_cast<std::uint16_t>(rig.ports().clientUdp));
  ASSERT_TRUE(seat.bound());
  seat.AcknowledgeCodes({common::MSG_CLT_CALL_REPLY, common::MSG_CLT_GOODS_REPLY});
  ASSERT_TRUE(seat.Start());

  const std::string before = activeWindow();
  ASSERT_EQ(before, typistWindow.toStdString());
  std::optional<std::pair<QString, QRect>> popup;
  std::string key;
  ASSERT_NO_FATAL_FAILURE(raiseNotice(popup, key));

  // At the bottom right of the screen, and the operator's window keeps the focus: what is typed
  // goes on arriving there.
  EXPECT_NEAR(popup->second.right() + 1, kScreenWidth, 2) << popup->second.x() << "," << popup->second.y();
  EXPECT_NEAR(popup->second.bottom() + 1, kScreenHeight, 2) << popup->second.x() << "," << popup->second.y();
  test::serveEventsFor(300);
  EXPECT_EQ(activeWindow(), before);
  ASSERT_TRUE(xdotool({"type", "--delay", "20", "abc"}));
  EXPECT_TRUE(waitFor([&] { return typist.output().find("text:abc") != std::string::npos; })) << typist.output();

  // A click on the title, the pointer moved after it: the pop-up stays.
  const QRect start = popup->second;
  const QPoint titlePoint = start.topLeft() + QPoint(kTitleX, kTitleY);
  ASSERT_TRUE(test::clickAt(titlePoint, 1, 0));
  ASSERT_TRUE(test::walkPointer(titlePoint, {kDragX, kDragY}));
  test::serveEventsFor(500);
  ASSERT_TRUE(test::walkPointer(titlePoint + QPoint(kDragX, kDragY), {-kDragX / 2, -kDragY / 2}));
  EXPECT_EQ(windowSized("Console", TFrm_Notice::kWidth, TFrm_Notice::kHeight).value_or(popup.value()).second, start);

  // Dragging the title moves the pop-up with the pointer.
  ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(start.x() + kTitleX), QString::number(start.y() + kTitleY)}));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  // The page reports the press after it came, and the move starts once the held button has
  // moved past the drag distance from the press: stir the pointer until the window follows.
  const int pressX = start.x() + kTitleX;
  const int pressY = start.y() + kTitleY;
  QRect moved = start;
  int stir = 0;
  ASSERT_TRUE(waitFor([&] {
    stir = kStirPixels - stir;
    xdotool({"mousemove", QString::number(pressX - stir), QString::number(pressY - stir)});
    if (const auto now = windowSized("Console", TFrm_Notice::kWidth, TFrm_Notice::kHeight)) moved = now->second;
    return moved.topLeft() != start.topLeft();
  })) << "the pop-up never followed" << deskLog();
  // Then in steps, as a hand moves, and small moves at the end until the window has followed.
  for (int step = 1; step <= 4; ++step)
    xdotool({"mousemove", QString::number(pressX + kDragX * step / 4), QString::number(pressY + kDragY * step / 4)});
  int nudge = 0;
  const bool dragged = waitFor([&] {
    nudge = 1 - nudge;
    xdotool({"mousemove", QString::number(pressX + kDragX + nudge), QString::number(pressY + kDragY)});
    if (const auto now = windowSized("Console", TFrm_Notice::kWidth, TFrm_Notice::kHeight)) moved = now->second;
    return std::abs(moved.x() - (start.x() + kDragX)) <= kStirPixels + 2 &&
           std::abs(moved.y() - (start.y() + kDragY)) <= kStirPixels + 2;
  });
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  EXPECT_TRUE(dragged) << "from " << start.x() << "," << start.y() << " to " << moved.x() << "," << moved.y() << deskLog();

  // "确定": the core marks the order confirmed and tells every console (0x20304): the rig's
  // console and the console window here, whose row turns confirmed.
  const std::size_t statesBefore = rig.console().received().countOf(common::MSG_CON_CALL_STATE);
  ASSERT_TRUE(waitFor([&] { return window->CallPage()->FindRow(QString::fromStdString(key), TCallPage::KindText(5)) != nullptr; }));
  if (const auto now = windowSized("Console", TFrm_Notice::kWidth, TFrm_Notice::kHeight)) moved = now->second;
  ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(moved.x() + kFirstButtonX),
                       QString::number(moved.y() + kFirstButtonY), "click", "1"}));
  EXPECT_TRUE(waitFor([&] {
    const QTreeWidgetItem* row = window->CallPage()->FindRow(QString::fromStdString(key), TCallPage::KindText(5));
    return row && row->text(TCallPage::kState) == "1";
  })) << deskLog();
  EXPECT_TRUE(rig.console().received().waitForCount(common::MSG_CON_CALL_STATE, statesBefore + 1));
  // The alert closes after its button and the pop-up leaves the screen.
  EXPECT_TRUE(waitFor([&] { return !windowSized("Console", TFrm_Notice::kWidth, TFrm_Notice::kHeight); })) << deskLog();
  EXPECT_EQ(activeWindow(), before);
}

// On a desktop without a tray host (openbox alone) the window manager's close (Alt+F4)
// minimises the console, and the tray menu is the context menu of its bars: "退出" there ends it.
TEST_F(ConsolePopUpOnDesktop, WithoutATrayClosingMinimisesAndTheBarsMenuQuits) {
  startDesk();
  std::optional<std::pair<QString, QRect>> main;
  ASSERT_TRUE(waitFor([&] { return (main = windowSized("Console", 790, 591)).has_value(); })) << desk.output() << deskLog();
  const QString id = main->first;
  const auto state = [&] { return xdotool({"search", "--onlyvisible", "--class", "Console"}).value_or(QString()); };
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "alt+F4"}));
  ASSERT_TRUE(waitFor([&] { return !state().contains(id); })) << "not minimised";
  test::serveEventsFor(300);
  ASSERT_TRUE(desk.isRunning()) << desk.output() << deskLog();

  // Back, and a right click on the bottom bar: the menu, whose last item is "退出".
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  ASSERT_TRUE(waitFor([&] { return (main = windowSized("Console", 790, 591)).has_value(); }));
  const QPoint bar(main->second.left() + 200, main->second.bottom() - 6);
  ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(bar.x()), QString::number(bar.y())}));
  ASSERT_TRUE(xdotool({"click", "3"}));
  ASSERT_TRUE(waitFor([&] { return windowsOf("Console").size() >= 2; })) << "no menu came up";
  ASSERT_TRUE(xdotool({"key", "Up", "Return"}));
  ASSERT_TRUE(desk.waitForExit(test::kChildWaitMs)) << desk.output() << deskLog();
  EXPECT_EQ(desk.exitCode(), 0);
}

// The main window's top panel and border start nothing at a press: a click there, the pointer
// moved after it, leaves the window as it was (the click of a remote desktop or a touchpad's tap,
// whose release comes at once); a double-click there, quick or held, toggles maximised and normal;
// a held drag of the top panel moves the window by the drag.
TEST_F(ConsolePopUpOnDesktop, TheMainWindowMovesByAHeldDragOfItsTopPanelAndTakesEveryDoubleClick) {
  startDesk();
  std::optional<std::pair<QString, QRect>> main;
  ASSERT_TRUE(waitFor([&] { return (main = windowSized("Console", kMainWidth, kMainHeight)).has_value(); }))
      << desk.output() << deskLog();
  const QRect start = main->second;
  const auto now = [&] {
    for (const auto& [id, at] : windowsOf("Console"))
      if (id == main->first) return at;
    return QRect();
  };
  const QPoint title = start.topLeft() + kMainTitle;
  const QPoint border(start.right() - kMainRightBorder, start.center().y());
  for (const QPoint at : {title, border}) {
    ASSERT_TRUE(test::clickAt(at, 1, 0));
    ASSERT_TRUE(test::walkPointer(at, {-200, 150}));
    test::serveEventsFor(500);
    ASSERT_TRUE(test::walkPointer(at + QPoint(-200, 150), {100, -80}));
    EXPECT_EQ(now(), start) << (at == title ? "the top panel" : "the border") << deskLog();
  }

  const QRect screen(0, 0, kScreenWidth, kScreenHeight);
  for (const int holdMs : {0, 60}) {
    ASSERT_TRUE(test::clickAt(title, 2, holdMs));
    EXPECT_TRUE(waitFor([&] { return now() == screen; })) << "held " << holdMs << " ms: " << now().x() << "," << now().width();
    ASSERT_TRUE(test::clickAt(screen.topLeft() + kMainTitle, 2, holdMs));
    EXPECT_TRUE(waitFor([&] { return now() == start; })) << "held " << holdMs << " ms: " << now().x() << "," << now().width();
  }

  const QPoint by(-200, -60);
  const auto near = [&](QPoint a, QPoint b) { return std::abs(a.x() - b.x()) <= kMoveSlack && std::abs(a.y() - b.y()) <= kMoveSlack; };
  EXPECT_TRUE(test::dragPointer(title, title + by, [&] { return near(now().topLeft(), start.topLeft() + by); }))
      << "from " << start.x() << "," << start.y() << " to " << now().x() << "," << now().y();
  EXPECT_EQ(now().size(), start.size());
}

// The real console's windows at a desktop scale (QT_SCALE_FACTOR), however the console reads the
// pointer: each drag ends where the pointer left the window, in the screen's pixels (within one on
// a scaled desktop), and the window stays there once the button is up.
class ConsoleDragsOnDesktop : public ConsolePopUpOnDesktop, public ::testing::WithParamInterface<qreal> {
 protected:
  enum class Way { Held, Flick, Stopped };
  struct Row {
    const char* what;
    Way way;
    // The press: an offset from the window's top left, or with edges a point on them.
    QPoint at;
    QPoint by;
    Qt::Edges edges;
  };

  void SetUp() override {
    scale = GetParam();
    ConsolePopUpOnDesktop::SetUp();
  }

  QRect geometryOf(const QString& id) const {
    for (const auto& [window, at] : windowsOf("Console"))
      if (window == id) return at;
    return {};
  }

  // Runs the row on the window and checks where it ended and that it stayed there.
  void drag(const QString& id, const Row& row) {
    const char* how = row.way == Way::Held ? "held" : row.way == Way::Flick ? "flicked" : "made while the console was stopped";
    SCOPED_TRACE(testing::Message() << row.what << ", " << how << ", at " << scale);
    const int slack = scale == 1.0 ? 0 : 1;
    const QRect start = geometryOf(id);
    ASSERT_TRUE(start.isValid()) << row.what;
    const QPoint from = !row.edges ? start.topLeft() + row.at
                        : row.edges == Qt::RightEdge ? QPoint(start.right() - 1, start.top() + row.at.y())
                                                     : QPoint(start.left() + row.at.x(), start.bottom() - 1);
    const QPoint to = from + row.by;
    const QRect expected = row.edges ? start.adjusted(0, 0, row.by.x(), row.by.y()) : start.translated(row.by);
    const auto near = [&](const QRect& r) {
      return std::abs(r.x() - expected.x()) <= slack && std::abs(r.y() - expected.y()) <= slack &&
             std::abs(r.width() - expected.width()) <= slack && std::abs(r.height() - expected.height()) <= slack;
    };
    const auto arg = [](int v) { return QString::number(v); };
    if (row.way == Way::Held) {
      EXPECT_TRUE(test::dragPointer(from, to, [&] { return near(geometryOf(id)); })) << row.what << ", " << how;
    } else if (row.way == Way::Flick) {
      ASSERT_TRUE(xdotool({"mousemove", "--sync", arg(from.x()), arg(from.y()), "mousedown", "1", "mousemove", arg(to.x()),
                           arg(to.y()), "mouseup", "1"}));
    } else {
      const auto pid = static_cast<pid_t>(desk.pid());
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      const QPoint half = from + row.by / 2;
      const bool sent = xdotool({"mousemove", "--sync", arg(from.x()), arg(from.y()), "mousedown", "1", "sleep", "0.1",
                                 "mousemove", arg(half.x()), arg(half.y()), "sleep", "0.1", "mousemove", arg(to.x()),
                                 arg(to.y()), "sleep", "0.1", "mouseup", "1"})
                              .has_value();
      ::kill(pid, SIGCONT);
      ASSERT_TRUE(sent);
    }
    QRect ended;
    EXPECT_TRUE(waitFor([&] { return near(ended = geometryOf(id)); }))
        << row.what << ", " << how << ": " << ended.x() << "," << ended.y() << " " << ended.width() << "x" << ended.height()
        << " for " << expected.x() << "," << expected.y() << " " << expected.width() << "x" << expected.height();
    // The pointer goes on with no button held: the window stays where the drag left it.
    ASSERT_TRUE(test::walkPointer(to, {to.x() < 400 ? 150 : -150, to.y() < 300 ? 100 : -100}));
    test::serveEventsFor(700);
    const QRect after = geometryOf(id);
    EXPECT_EQ(after, ended) << row.what << ", " << how << ": followed the pointer to " << after.x() << "," << after.y();
    if (after != ended) {
      // A window manager's move that never saw its release: a click ends it.
      xdotool({"key", "Escape"});
      xdotool({"click", "1"});
    }
  }
};

TEST_P(ConsoleDragsOnDesktop, EveryDragOfTheLogInTheMainWindowAndTheNoticeEndsWhereThePointerLeftIt) {
  std::optional<std::pair<QString, QRect>> login;
  ASSERT_NO_FATAL_FAILURE(launchDesk(login));
  const QPoint panel = (QPointF(20, 20) * scale).toPoint();  // on its left panel
  for (const Row& row : {Row{"the log-in", Way::Held, panel, {40, 30}, {}}, Row{"the log-in", Way::Flick, panel, {-30, 0}, {}},
                         Row{"the log-in", Way::Stopped, panel, {-40, -30}, {}}})
    ASSERT_NO_FATAL_FAILURE(drag(login->first, row));
  ASSERT_NO_FATAL_FAILURE(logIn(*login));

  const QSize mainSize = onScreen(kMainWidth, kMainHeight);
  std::optional<std::pair<QString, QRect>> main;
  ASSERT_TRUE(waitFor([&] { return (main = windowSized("Console", mainSize.width(), mainSize.height())).has_value(); }))
      << desk.output() << deskLog();
  const QPoint title = (QPointF(kMainTitle) * scale).toPoint();
  const QPoint middle = (QPointF(kMainWidth / 2, kMainHeight / 2) * scale).toPoint();
  for (const Row& row : {Row{"the top panel", Way::Held, title, {60, 40}, {}}, Row{"the top panel", Way::Flick, title, {30, 0}, {}},
                         Row{"the top panel", Way::Stopped, title, {-60, -40}, {}},
                         Row{"the right border", Way::Held, middle, {60, 0}, Qt::RightEdge},
                         Row{"the right border", Way::Flick, middle, {-30, 0}, Qt::RightEdge},
                         Row{"the right border", Way::Stopped, middle, {-30, 0}, Qt::RightEdge},
                         Row{"the bottom border", Way::Held, middle, {0, -60}, Qt::BottomEdge},
                         Row{"the bottom border", Way::Stopped, middle, {0, 40}, Qt::BottomEdge}})
    ASSERT_NO_FATAL_FAILURE(drag(main->first, row));

  // The notice pop-up's title: the page reports the press after the pointer has passed the drag
  // distance, and the pop-up still goes by the whole drag.
  test::FakeSeat seat(kSeatIp, static_cast<std::uint16_t>(rig.ports().clientUdp));
  ASSERT_TRUE(seat.bound());
  seat.AcknowledgeCodes({common::MSG_CLT_CALL_REPLY, common::MSG_CLT_GOODS_REPLY});
  ASSERT_TRUE(seat.Start());
  std::optional<std::pair<QString, QRect>> popup;
  std::string key;
  ASSERT_NO_FATAL_FAILURE(raiseNotice(popup, key));
  const QRect start = popup->second;
  const QPoint press = start.topLeft() + (QPointF(kTitleX, kTitleY) * scale).toPoint();
  const QPoint by(-101, -50);
  const QPoint to = press + by;
  const auto arg = [](int v) { return QString::number(v); };
  ASSERT_TRUE(xdotool({"mousemove", "--sync", arg(press.x()), arg(press.y()), "mousedown", "1", "mousemove",
                       arg(press.x() - 60), arg(press.y())}));
  test::serveEventsFor(300);
  ASSERT_TRUE(xdotool({"mousemove", arg(press.x() - 80), arg(press.y() - 25), "mousemove", arg(to.x()), arg(to.y())}));
  const int slack = scale == 1.0 ? 0 : 1;
  const auto near = [&](const QRect& r) {
    return std::abs(r.x() - start.x() - by.x()) <= slack && std::abs(r.y() - start.y() - by.y()) <= slack;
  };
  QRect moved;
  int nudge = 0;
  const bool followed = waitFor([&] {
    nudge = 1 - nudge;
    xdotool({"mousemove", arg(to.x() + nudge), arg(to.y())});
    xdotool({"mousemove", arg(to.x()), arg(to.y())});
    test::serveEventsFor(50);
    return near(moved = geometryOf(popup->first));
  });
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  EXPECT_TRUE(followed) << "from " << start.x() << "," << start.y() << " to " << moved.x() << "," << moved.y() << deskLog();
  ASSERT_TRUE(test::walkPointer(to, {150, 100}));
  test::serveEventsFor(700);
  EXPECT_EQ(geometryOf(popup->first), moved);
}

INSTANTIATE_TEST_SUITE_P(Scales, ConsoleDragsOnDesktop, ::testing::Values(1.0, 1.25));

}  // namespace
}  // namespace quorvan::console
