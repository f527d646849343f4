// The seat's own small windows (the call window, a widened message box, the member log-in, the
// song upload) on a desktop (openbox on the Xvfb display of xvfb-run, this process an X client of
// it) with real pointer events: a left drag of a title bar moves the window by the drag in screen
// pixels, whether held, flicked, or made while this process serves no events, and the window
// stays there once the button is up. CTest runs it at 100 % and at QT_SCALE_FACTOR=1.25 (within a
// screen pixel there); elsewhere it skips.

#include "seatclient/THttp.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "seatclient/TLocalInfo.h"
#include "seatclient/TMsg.h"
#include "seatclient/TfrmDlg.h"
#include "seatclient/member/TFrm_Login.h"
#include "seatclient/songs/TFrm_PostMusic.h"
#include "support/DesktopWindowManager.h"
#include "support/PointerEvents.h"
#include "support/WaitFor.h"
#include "support/Xdotool.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

namespace quorvan::seat {
namespace {

using test::waitFor;

// Where each window is put before a drag, on the screen.
const QPoint kPlace(300, 200);

class SeatDialogOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (!test::DesktopWindowManager::Available()) GTEST_SKIP() << "openbox or xdotool is not installed";
    ASSERT_TRUE(windowManager.Start());
  }

  // Title drags of window from grip (in its own pixels), each followed by the pointer walked off
  // with no button held: the window ends by the drag from where it was, to the screen pixel
  // (within one on a scaled desktop), and stays there.
  void expectDragsEndWhereThePointerLeft(const char* name, QWidget* window, std::optional<QPoint> grip) {
    ASSERT_TRUE(grip) << name;
    const double scale = window->devicePixelRatio();
    const int slack = scale == std::floor(scale) ? 0 : 1;
    const QString id = QString::number(window->winId());
    const auto geometry = [&] { return test::windowGeometry(id).value_or(QRect()); };
    const auto near = [&](QPoint a, QPoint b) { return std::abs(a.x() - b.x()) <= slack && std::abs(a.y() - b.y()) <= slack; };
    struct Way {
      const char* what;
      QPoint by;
      std::function<bool(QPoint from, QPoint by)> drag;
    };
    // The quick ones go as one xdotool run, during which this process serves no events: it reads
    // the press, the moves and the release only after the release.
    const Way ways[] = {
        {"a flick", {30, 0}, [](QPoint from, QPoint by) { return test::quickDrag(from, by, 1); }},
        {"a drag read after its release", {-60, 45}, [](QPoint from, QPoint by) { return test::quickDrag(from, by, 4); }},
        {"a held drag", {40, 30},
         [&](QPoint from, QPoint by) { return test::dragPointer(from, from + by, [&] { return near(geometry().topLeft(), kPlace + by); }); }},
    };
    window->show();
    for (const Way& way : ways) {
      ASSERT_TRUE(test::xdotool({"windowmove", "--sync", id, QString::number(kPlace.x()), QString::number(kPlace.y())}));
      ASSERT_TRUE(test::xdotool({"windowactivate", "--sync", id}));
      // This process knows where the window is before the press.
      ASSERT_TRUE(waitFor([&] { return geometry().topLeft() == kPlace && near(window->pos() * scale, kPlace); }))
          << name << ", " << way.what << ": at " << geometry().x() << "," << geometry().y() << ", Qt's "
          << window->pos().x() << "," << window->pos().y();
      const QSize size = geometry().size();
      const QPoint from = kPlace + (QPointF(*grip) * scale).toPoint();
      ASSERT_TRUE(way.drag(from, way.by)) << name << ", " << way.what;
      QPoint at;
      EXPECT_TRUE(waitFor([&] { return near(at = geometry().topLeft(), kPlace + way.by); }))
          << name << ", " << way.what << ": at " << at.x() << "," << at.y();
      // openbox's move with the button up shows only once the pointer moves.
      ASSERT_TRUE(test::walkPointer(from + way.by, {-200, 150}));
      test::serveEventsFor(1000);
      const QRect after = geometry();
      EXPECT_EQ(after.topLeft(), at) << name << ", " << way.what << ": went on to " << after.x() << "," << after.y();
      EXPECT_EQ(after.size(), size) << name << ", " << way.what;
      // Ends a window manager's move left running (it holds the keyboard), for the next drag.
      if (after.topLeft() != at) test::xdotool({"key", "Escape"});
    }
    window->close();
  }

  test::DesktopWindowManager windowManager;
};

TEST_F(SeatDialogOnDesktop, EachTitleDragEndsWhereThePointerLeftIt) {
  THttp http("http://127.0.0.1:1");
  TMsg msg;
  TLocalInfo info;
  TFrm_VexoClientCall call(http, msg, info);
  expectDragsEndWhereThePointerLeft("the call window", &call, QPoint(200, 8));

  TfrmDlg wide;
  wide.Setup(QString(60, 'x'), QString::fromUtf8("提示"), 0, 1, 0);
  expectDragsEndWhereThePointerLeft("a widened message box", &wide, QPoint(wide.width() - 60, 3));

  TFrm_Login login;
  expectDragsEndWhereThePointerLeft("the member log-in", &login, test::spotOnRow(&login, 3));

  TFrm_PostMusic upload("http://127.0.0.1:1");
  expectDragsEndWhereThePointerLeft("the song upload", &upload, test::spotOnRow(&upload, 3));
}

}  // namespace
}  // namespace quorvan::seat
