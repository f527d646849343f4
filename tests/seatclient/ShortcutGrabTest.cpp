// The lock screen's shortcut block through X11 under a test's own Xvfb: passive grabs on the root
// window for the switching shortcuts, a shortcut another client (the window manager) holds is
// reported and left to it, presses are swallowed, and every grab goes with the lock screen.

#include "platform/ShortcutGrab.h"
#include "seatclient/control/TFrm_Lock.h"
#include "seatclient/control/TFrm_LockLogin.h"
#include "support/WaitFor.h"
#include "XKeyProbe.h"
#include "XvfbDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>

namespace quorvan::seat {
namespace {

using platform::ShortcutGrab;
using test::XKeyProbe;

TEST(ShortcutGrabTest, GrabsWhatIsFreeReportsWhatIsHeldSwallowsPressesAndLetsGo) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  // The "window manager" holds Alt+Tab first.
  XKeyProbe windowManager;
  ASSERT_TRUE(windowManager.hold(XKeyProbe::kTab, XKeyProbe::kAlt));

  ShortcutGrab grab;
  ASSERT_TRUE(grab.Install());
  std::map<std::string, ShortcutGrab::Result> results;
  for (const auto& s : grab.shortcuts()) results[s.name] = s.result;
  const std::map<std::string, ShortcutGrab::Result> expected{
      {"Alt+Tab", ShortcutGrab::Result::HeldElsewhere}, {"Alt+Esc", ShortcutGrab::Result::Grabbed},
      {"Ctrl+Esc", ShortcutGrab::Result::Grabbed},      {"Ctrl+Alt+Delete", ShortcutGrab::Result::Grabbed},
      {"Alt+F4", ShortcutGrab::Result::Grabbed},        {"Super_L", ShortcutGrab::Result::Grabbed},
      {"Super_R", ShortcutGrab::Result::Grabbed}};
  EXPECT_EQ(results, expected);
  EXPECT_TRUE(grab.Install());  // a second install keeps the first

  XKeyProbe probe;
  EXPECT_FALSE(probe.isFree(XKeyProbe::kEscape, XKeyProbe::kCtrl));
  EXPECT_FALSE(probe.isFree(XKeyProbe::kEscape, XKeyProbe::kCtrl | XCB_MOD_MASK_LOCK));  // with Caps Lock
  EXPECT_FALSE(probe.isFree(XKeyProbe::kSuperL, 0));
  EXPECT_TRUE(probe.isFree(XKeyProbe::kEscape, 0));  // plain Esc stays the user's

  ASSERT_TRUE(display.press("ctrl+Escape"));
  ASSERT_TRUE(display.press("super"));
  ASSERT_TRUE(test::waitFor([&] { return grab.swallowed() == 2; })) << grab.swallowed();

  grab.Release();
  EXPECT_TRUE(probe.isFree(XKeyProbe::kEscape, XKeyProbe::kCtrl));
  EXPECT_TRUE(probe.isFree(XKeyProbe::kSuperL, 0));
}

// The block comes with the first lock and outlives the unlock; the lock screen's end ends it.
TEST(ShortcutGrabTest, TheLockScreenKeepsTheBlockAfterTheUnlockUntilItGoes) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  XKeyProbe probe;
  auto lock = std::make_unique<TFrm_Lock>();
  std::vector<std::string> lines;
  lock->OnLog = [&](int, const std::string& text) { lines.push_back(text); };
  lock->LoginWindow()->CheckPassword = [](const std::string& password) { return password == "k9"; };
  EXPECT_TRUE(probe.isFree(XKeyProbe::kEscape, XKeyProbe::kCtrl));

  ASSERT_TRUE(lock->ShowLockScreen());
  ASSERT_TRUE(test::waitFor([&] { return lock->LoginWindow()->isVisible(); }));
  EXPECT_FALSE(probe.isFree(XKeyProbe::kEscape, XKeyProbe::kCtrl));
  lock->LoginWindow()->PasswordField()->setText("k9");
  lock->LoginWindow()->DoUnlock();
  ASSERT_FALSE(lock->Showing());
  EXPECT_FALSE(probe.isFree(XKeyProbe::kEscape, XKeyProbe::kCtrl));
  EXPECT_FALSE(probe.isFree(XKeyProbe::kSuperL, 0));

  // Locked again: the same grabs, not a second set.
  ASSERT_TRUE(lock->ShowLockScreen());
  int summaries = 0;
  for (const auto& line : lines) summaries += line.rfind("shortcuts blocked until the program ends: ", 0) == 0;
  EXPECT_EQ(summaries, 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "shortcuts blocked until the program ends: Alt+Tab, Alt+Esc, Ctrl+Esc, Ctrl+Alt+Delete, Alt+F4, "
                      "Super_L, Super_R"),
            lines.end());

  lock.reset();
  EXPECT_TRUE(probe.isFree(XKeyProbe::kEscape, XKeyProbe::kCtrl));
  EXPECT_TRUE(probe.isFree(XKeyProbe::kSuperL, 0));
}

// (The window manager's Alt+F4 on a locked seat is refused: SeatProgramRoad tries it.)
TEST(ShortcutGrabTest, ALockedScreenLetsTheProgramQuit) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  auto lock = std::make_unique<TFrm_Lock>();
  lock->LoginWindow()->CheckPassword = [](const std::string&) { return false; };
  ASSERT_TRUE(lock->ShowLockScreen());
  ASSERT_TRUE(test::waitFor([&] { return lock->LoginWindow()->isVisible(); }));
  // The program's quit (its answer to SIGTERM) closes every window, the lock screen too.
  constexpr int kGuardMs = 20000;  // a quit the lock refused would never end the loop
  QTimer::singleShot(0, qApp, [] { QApplication::quit(); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, qApp, [] { QApplication::exit(1); });
  guard.start(kGuardMs);
  EXPECT_EQ(QApplication::exec(), 0) << "the locked screen kept the program from quitting";
  EXPECT_FALSE(lock->Showing());
}

}  // namespace
}  // namespace quorvan::seat
