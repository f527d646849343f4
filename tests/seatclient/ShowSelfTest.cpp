// The foreground window under a test's own Xvfb and the main window's Timer_ShowSelf: the window
// waits while a full-screen window holds the foreground and shows itself once an ordinary one does.

#include "platform/ForegroundWindow.h"
#include "platform/TextCodec.h"
#include "seatclient/SeatPublic.h"
#include "support/WaitFor.h"
#include "OtherXClient.h"
#include "SeatFakeCore.h"
#include "SeatWindowFixture.h"
#include "XvfbDisplay.h"

#include <QCoreApplication>

namespace quorvan::seat {
namespace {

using test::OtherProgram;
using test::waitFor;

TEST(ForegroundWindowTest, ActiveWindowOrFocusWithItsRectangleStateAndOwner) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  OtherProgram other;
  ASSERT_TRUE(other.connected());
  // A fresh server: the focus follows the pointer, no window holds the foreground.
  EXPECT_FALSE(platform::QueryForegroundWindow().found);

  const xcb_window_t small = other.window(50, 60, 400, 300);
  other.activate(small);
  platform::ForegroundWindow front = platform::QueryForegroundWindow();
  ASSERT_TRUE(front.found);
  EXPECT_EQ(QRect(front.left, front.top, front.width, front.height), QRect(50, 60, 400, 300));
  EXPECT_EQ(QSize(front.screenWidth, front.screenHeight), QSize(1280, 800));
  EXPECT_FALSE(front.fullScreenState);
  EXPECT_FALSE(front.ownProcess);
  EXPECT_FALSE(IsForegroundFullScreen(front));

  // The window manager's mark alone makes it full-screen; the owner is read from its pid.
  other.markFullScreen(small);
  other.setPid(small, static_cast<std::uint32_t>(QCoreApplication::applicationPid()));
  front = platform::QueryForegroundWindow();
  EXPECT_TRUE(front.fullScreenState);
  EXPECT_TRUE(front.ownProcess);
  EXPECT_TRUE(IsForegroundFullScreen(front));

  // Unmapped while the root still names it (as a window manager may): no foreground at all.
  other.unmap(small);
  EXPECT_FALSE(platform::QueryForegroundWindow().found);

  // Without a window manager the focus names it; a window over the whole screen is full-screen.
  const xcb_window_t whole = other.window(0, 0, 1280, 800);
  other.focusOnly(whole);
  front = platform::QueryForegroundWindow();
  ASSERT_TRUE(front.found);
  EXPECT_FALSE(front.fullScreenState);
  EXPECT_TRUE(IsForegroundFullScreen(front));
  const xcb_window_t almost = other.window(0, 0, 1280, 790);
  other.focusOnly(almost);
  EXPECT_FALSE(IsForegroundFullScreen(platform::QueryForegroundWindow()));
}

TEST(ForegroundWindowTest, WithoutADisplayNothingIsFound) {
  const QByteArray previous = qgetenv("DISPLAY");
  qputenv("DISPLAY", ":189");
  EXPECT_FALSE(platform::QueryForegroundWindow().found);
  qputenv("DISPLAY", previous);
}

class ShowSelfTest : public test::SeatWindowFixture {
 protected:
  // Starts the seat against core with the call page (5) as its start page, which does not show
  // the main window by itself: only the show timer does.
  void startSeat(test::SeatFakeCore& core) {
    core.set("runstart", platform::Utf8ToGbk("1,{\"netbarid\":12,\"netbarname\":\"星空网吧\",\"client_show_index\":5}"));
    writeSettings(core.port(), test::freePort(), test::freePort());
    startWindow();
  }
};

TEST_F(ShowSelfTest, MainWindowWaitsBehindAFullScreenProgram) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  OtherProgram other;
  ASSERT_TRUE(other.connected());
  const xcb_window_t game = other.window(0, 0, 1280, 800);
  other.markFullScreen(game);
  other.activate(game);

  test::SeatFakeCore core;
  startSeat(core);
  ASSERT_TRUE(waitFor([&] { return window->Configured() && window->ShowSelfChecks() >= 3; }));
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->ShowSelfWaiting());

  // The player leaves the game for an ordinary window: the main window comes up.
  other.activate(other.window(100, 100, 640, 480));
  ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
  EXPECT_FALSE(window->ShowSelfWaiting());
}

// The full-screen lock window of the billing program is hidden at a member's log-in while the
// root still names it as active: the main window comes up.
TEST_F(ShowSelfTest, AHiddenFullScreenWindowStillNamedActiveNoLongerHoldsItBack) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  OtherProgram other;
  ASSERT_TRUE(other.connected());
  const xcb_window_t lock = other.window(0, 0, 1280, 800);
  other.activate(lock);

  test::SeatFakeCore core;
  startSeat(core);
  ASSERT_TRUE(waitFor([&] { return window->Configured() && window->ShowSelfChecks() >= 3; }));
  EXPECT_FALSE(window->isVisible());

  other.unmap(lock);
  ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
  EXPECT_FALSE(window->ShowSelfWaiting());
}

// The window manager still names a window of an earlier run as active, and its id now belongs to
// a window that is not one of this run's shown windows (here: another client's, marked with this
// process's pid): the main window shows itself all the same.
TEST_F(ShowSelfTest, AnActiveWindowThatIsNotOneOfThisRunsShownWindowsDoesNotKeepItHidden) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  OtherProgram other;
  ASSERT_TRUE(other.connected());
  const xcb_window_t stale = other.window(100, 100, 640, 480);
  other.setPid(stale, static_cast<std::uint32_t>(QCoreApplication::applicationPid()));
  other.activate(stale);
  ASSERT_TRUE(platform::QueryForegroundWindow().ownProcess);

  test::SeatFakeCore core;
  startSeat(core);
  ASSERT_TRUE(waitFor([&] { return window->Configured() && !window->ShowSelfWaiting() && window->ShowSelfChecks() > 0; }));
  EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace quorvan::seat
