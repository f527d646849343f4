// The notice pop-up of the real Console on a desktop (Xvfb with openbox) against the real core:
// a seat's goods order raises it at the bottom right while the window the operator types in keeps
// the focus; its title drags it, a click there does not; its "确定" confirms the order at the core,
// and another console connected to the same core learns of it as well. The console's main window
// moves and sizes only by a held drag of its top panel or border, and takes every double-click.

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
#include <QRect>
#include <QStandardPaths>
#include <QTreeWidget>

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
// Where openbox may leave a moved window off the drag: the press's pixel.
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
    test::writeIni(deskDir / "Console.Ini", {{"Settings", "ServerIp", "127.0.0.1"},
                                             {"Settings", "ServerPort", std::to_string(rig.ports().console)},
                                             {"Settings", "HttpServerPort", std::to_string(rig.ports().http)},
                                             {"Settings", "ServerUdpPort", std::to_string(rig.ports().serverUdp)}});
    {
      test::ScopedEnv runtime("XDG_RUNTIME_DIR", deskDir.str());
      test::ScopedEnv platformName("QT_QPA_PLATFORM", "xcb");
      ASSERT_TRUE(desk.start({"--home", deskDir.str(), "--no-hotkey"}));
    }
    std::optional<std::pair<QString, QRect>> login;
    ASSERT_TRUE(waitFor([&] { return (login = windowSized("Console", kLogInWidth, kLogInHeight)).has_value(); }, kPageWaitMs))
        << desk.output() << deskLog();
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", login->first, "type", "--delay", "20", "zhang"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "pw1"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitFor([&] { return rig.web().count("consoleLogin") >= 1 && !windowSized("Console", kLogInWidth, kLogInHeight); },
                        kPageWaitMs))
        << desk.output() << deskLog();
  }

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

  // Orders before the desk's notice page is ready are dropped (and logged): the seat orders again.
  const std::string before = activeWindow();
  ASSERT_EQ(before, typistWindow.toStdString());
  std::optional<std::pair<QString, QRect>> popup;
  std::string key;
  int orders = 0;
  ASSERT_TRUE(waitFor([&] {
    key = "K" + std::to_string(++orders);
    const std::size_t dropped = deskLogCount("dropped: the notice page is not ready");
    if (order(key, "PC 08 吧台") != "0") return false;
    waitFor([&] {
      return (popup = windowSized("Console", TFrm_Notice::kWidth, TFrm_Notice::kHeight)).has_value() ||
             deskLogCount("dropped: the notice page is not ready") > dropped;
    }, kPopUpWaitMs);
    return popup.has_value();
  }, kPageWaitMs)) << desk.output() << deskLog();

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
  // The page reports the press after it came, and the move starts once the held button moves
  // from where the pointer was then: stir the pointer until the window follows.
  const int pressX = start.x() + kTitleX;
  const int pressY = start.y() + kTitleY;
  QRect moved = start;
  int stir = 0;
  ASSERT_TRUE(waitFor([&] {
    stir = kStirPixels - stir;
    xdotool({"mousemove", QString::number(pressX - stir), QString::number(pressY - stir)});
    if (const auto now = windowSized("Console", TFrm_Notice::kWidth, TFrm_Notice::kHeight)) moved = now->second;
    return moved.topLeft() != start.topLeft();
  })) << "the window manager never took the move over" << deskLog();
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

}  // namespace
}  // namespace quorvan::console
