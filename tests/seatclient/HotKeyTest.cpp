// The call hot key through X11 under a test's own Xvfb: a key grabbed once per display, a second
// grab is a conflict, a press calls the administrator; the call window's label says which.

#include "platform/GlobalHotKey.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "seatclient/THttp.h"
#include "seatclient/TLocalInfo.h"
#include "seatclient/TMsg.h"
#include "support/WaitFor.h"
#include "SeatFakeCore.h"
#include "XvfbDisplay.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace quorvan::seat {
namespace {

using platform::GlobalHotKey;

// A grab is keyed by modifier and key together: the same ctrl pair fails for a second object,
// while the same code under alt succeeds.
TEST(GlobalHotKeyTest, GrabbedOnceAndPressed) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  GlobalHotKey first;
  ASSERT_TRUE(first.Register(GlobalHotKey::Modifier::Ctrl, 12)) << first.lastError();
  GlobalHotKey second;
  EXPECT_FALSE(second.Register(GlobalHotKey::Modifier::Ctrl, 12));
  EXPECT_EQ(second.lastError(), "another program holds the key");
  // Another modifier is another key.
  EXPECT_TRUE(second.Register(GlobalHotKey::Modifier::Alt, 12)) << second.lastError();
  int presses = 0;
  // Only first is connected, so a press counted here shows the signal went to the object holding
  // the ctrl grab.
  QObject::connect(&first, &GlobalHotKey::pressed, [&] { ++presses; });
  ASSERT_TRUE(display.press("ctrl+F12"));
  // The key event arrives through the event loop, so the count is polled until it reaches exactly
  // one.
  ASSERT_TRUE(test::waitFor([&] { return presses == 1; }));
  // Unregister frees the ctrl pair, which third's successful grab then shows.
  first.Unregister();
  GlobalHotKey third;
  EXPECT_TRUE(third.Register(GlobalHotKey::Modifier::Ctrl, 12)) << third.lastError();
}

TEST(GlobalHotKeyTest, WithoutADisplayItFailsCleanly) {
  const QByteArray previous = qgetenv("DISPLAY");
  // With DISPLAY pointed at a display number that no server is expected to serve, Register must
  // return false and leave registered() false rather than abort the test.
  qputenv("DISPLAY", ":189");
  GlobalHotKey key;
  EXPECT_FALSE(key.Register(GlobalHotKey::Modifier::Ctrl, 12));
  EXPECT_FALSE(key.registered());
  // Restoring DISPLAY keeps later tests in this process on the display they expect.
  qputenv("DISPLAY", previous);
}

TEST(CallWindowHotKeyTest, LabelTellsRegisteredOrConflictAndThePressCalls) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  test::SeatFakeCore core;
  core.set("callhelp", "0");
  THttp http("http://127.0.0.1:" + std::to_string(core.port()));
  TMsg msg;
  TLocalInfo info;
  info.pcName = "PC07";
  info.clientKey = "PC07_20240101000000";
  info.CallHotKey = "alt+f5";
  {
    TFrm_VexoClientCall call(http, msg, info);
    call.SetupCallWindow();
    EXPECT_EQ(call.findChild<QLabel*>("Lbl_HotKey")->text(), QString::fromUtf8("[alt+f5]热键呼叫"));
    ASSERT_TRUE(display.press("alt+F5"));
    // One press must give exactly one CallHelp request at the core, whose target ends with the
    // seat name and 2.
    ASSERT_TRUE(test::waitFor([&] { return core.countOf("/Client/CallHelp/") == 1; }));
    EXPECT_TRUE(core.targets().back().ends_with("/PC07/2"));
    EXPECT_FALSE(call.isVisible());
  }
  // Holder grabs ctrl+F12 before the window does, so the window's upper-case "CTRL+F12" must
  // collide with it, giving the conflict label and HotKeyRegistered false.
  GlobalHotKey holder;
  ASSERT_TRUE(holder.Register(GlobalHotKey::Modifier::Ctrl, 12)) << holder.lastError() << " on " << display.name();
  info.CallHotKey = "CTRL+F12";
  TFrm_VexoClientCall call(http, msg, info);
  call.SetupCallWindow();
  EXPECT_EQ(call.findChild<QLabel*>("Lbl_HotKey")->text(), QString::fromUtf8("[CTRL+F12]热键冲突"));
  EXPECT_FALSE(call.HotKeyRegistered());
}

}  // namespace
}  // namespace quorvan::seat
