// The foreground window under a test's own Xvfb and the main window's Timer_ShowSelf: the window
// waits while a full-screen window holds the foreground and shows itself once an ordinary one does.

#include "platform/ForegroundWindow.h"
#include "platform/TextCodec.h"
#include "seatclient/SeatPublic.h"
#include "support/WaitFor.h"
#include "SeatFakeCore.h"
#include "SeatWindowFixture.h"
#include "XvfbDisplay.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace quorvan::seat {
namespace {

using test::waitFor;

// Top-level windows of another X client, and the root properties a window manager would set.
class OtherProgram {
 public:
  OtherProgram() : m_c(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_c)) return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
  }
  ~OtherProgram() { xcb_disconnect(m_c); }
  bool connected() const { return m_root != 0; }

  xcb_window_t window(int x, int y, int width, int height) {
    const xcb_window_t w = xcb_generate_id(m_c);
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, m_root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(m_c, w);
    sync();
    return w;
  }
  void markFullScreen(xcb_window_t w) {
    const xcb_atom_t state = atom("_NET_WM_STATE_FULLSCREEN");
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &state);
    sync();
  }
  void setPid(xcb_window_t w, std::uint32_t pid) {
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    sync();
  }
  void activate(xcb_window_t w) {
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &w);
    sync();
  }
  // As without a window manager: no _NET_ACTIVE_WINDOW, the keyboard focus on the window.
  void focusOnly(xcb_window_t w) {
    xcb_delete_property(m_c, m_root, atom("_NET_ACTIVE_WINDOW"));
    xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    sync();
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  }
  void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

  xcb_connection_t* m_c;
  xcb_window_t m_root = 0;
};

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

class ShowSelfTest : public test::SeatWindowFixture {};

TEST_F(ShowSelfTest, MainWindowWaitsBehindAFullScreenProgram) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  OtherProgram other;
  ASSERT_TRUE(other.connected());
  const xcb_window_t game = other.window(0, 0, 1280, 800);
  other.markFullScreen(game);
  other.activate(game);

  test::SeatFakeCore core;
  core.set("runstart", platform::Utf8ToGbk("1,{\"netbarid\":12,\"netbarname\":\"星空网吧\",\"client_show_index\":5}"));
  writeSettings(core.port(), test::freePort(), test::freePort());
  startWindow();
  ASSERT_TRUE(waitFor([&] { return window->Configured() && window->ShowSelfChecks() >= 3; }));
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->ShowSelfWaiting());

  // The player leaves the game for an ordinary window: the main window comes up.
  other.activate(other.window(100, 100, 640, 480));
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
  core.set("runstart", platform::Utf8ToGbk("1,{\"netbarid\":12,\"netbarname\":\"星空网吧\",\"client_show_index\":5}"));
  writeSettings(core.port(), test::freePort(), test::freePort());
  startWindow();
  ASSERT_TRUE(waitFor([&] { return window->Configured() && !window->ShowSelfWaiting() && window->ShowSelfChecks() > 0; }));
  EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace quorvan::seat
