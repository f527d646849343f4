// The tray-host check against an X server of the test's own: a bare display has no tray host;
// a client that takes the tray selection, as a panel does, makes one; it is gone with the client.

#include "platform/TrayHost.h"
#include "seatclient/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace quorvan::platform {
namespace {

// Owns _NET_SYSTEM_TRAY_S0 with a window of its own while it lives.
class FakeTrayHost {
 public:
  FakeTrayHost() {
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const xcb_window_t window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const char* name = "_NET_SYSTEM_TRAY_S0";
    auto* atom = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
    if (!atom) return;
    xcb_set_selection_owner(m_connection, window, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    m_ok = xcb_flush(m_connection) > 0;
  }
  ~FakeTrayHost() { xcb_disconnect(m_connection); }
  bool ok() const { return m_ok; }

 private:
  xcb_connection_t* m_connection = nullptr;
  bool m_ok = false;
};

TEST(TrayHost, OnlyAnOwnerOfTheTraySelectionCounts) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "Xvfb is not installed";
  EXPECT_FALSE(HasTrayHost());
  {
    FakeTrayHost tray;
    ASSERT_TRUE(tray.ok());
    EXPECT_TRUE(HasTrayHost());
  }
  // The selection goes with its owner's connection.
  EXPECT_FALSE(HasTrayHost());
}

TEST(TrayHost, NoDisplayMeansNoTray) {
  const char* previous = std::getenv("DISPLAY");
  const std::string kept = previous ? previous : "";
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(HasTrayHost());
  if (previous) ::setenv("DISPLAY", kept.c_str(), 1);
}

}  // namespace
}  // namespace quorvan::platform
