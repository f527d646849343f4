// The console's main window on a desktop (an X display with openbox, this process on it as an X
// client) with real pointer events: only a left press on the top panel moves it, through the
// window manager; a volume bar's groove, a bottom-bar label and a page leave it where it was
// (the volumes still reach the core), and only the top panel's double-click maximises. Run by
// CTest under xvfb-run (ConsoleWindowDragDesktop); elsewhere it skips.

#include "ConsoleFixture.h"
#include "common/protocol/MessageCodes.h"
#include "console/voice/TVolumePanel.h"
#include "support/DesktopWindowManager.h"
#include "support/FreePort.h"
#include "support/PacketRecorder.h"
#include "support/PointerEvents.h"
#include "support/TcpPeerListener.h"
#include "support/WaitFor.h"
#include "support/Xdotool.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cstdlib>

namespace quorvan::console {
namespace {

using test::waitFor;

// Where the window manager's move may leave the window off the drag: the press's pixel.
constexpr int kSlack = 2;
const QPoint kStart(245, 154);

class ConsoleWindowDragOnDesktop : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (!test::DesktopWindowManager::Available()) GTEST_SKIP() << "openbox or xdotool is not installed";
    ASSERT_TRUE(windowManager.Start());
    ASSERT_TRUE(core.Listen());
    trayHost = 0;
    ASSERT_TRUE(openConnectedWindow(core.port(), test::freePort(), test::freePort()));
    ASSERT_TRUE(waitFor([&] { return core.connected(); }));
    window->showNormal();
    window->move(kStart);
    ASSERT_TRUE(waitFor([&] { return window->isVisible() && window->pos() == kStart; })) << window->pos().x();
    ASSERT_TRUE(test::xdotool({"windowactivate", "--sync", QString::number(window->winId())}));
    top = window->findChild<QWidget*>("Pnl_Top");
  }

  void TearDown() override {
    test::ConsoleFixture::TearDown();
    core.Stop();
    windowManager.Stop();
  }

  QPoint onScreen(QWidget* widget, QPoint local) const { return widget->mapToGlobal(local); }
  // Where the X server has the window now: during a window manager's move Qt learns of it late.
  QPoint onDisplay() const {
    const auto shell = test::xdotool({"getwindowgeometry", "--shell", QString::number(window->winId())});
    QPoint at(-1, -1);
    for (const QString& line : shell.value_or(QString()).split('\n')) {
      if (line.startsWith("X=")) at.setX(line.mid(2).toInt());
      if (line.startsWith("Y=")) at.setY(line.mid(2).toInt());
    }
    return at;
  }
  bool near(QPoint a, QPoint b) const { return std::abs(a.x() - b.x()) <= kSlack && std::abs(a.y() - b.y()) <= kSlack; }

  test::DesktopWindowManager windowManager;
  test::PacketRecorder received{common::TProgramKind::CoreService};
  test::TcpPeerListener core{received, nullptr};
  QWidget* top = nullptr;
};

TEST_F(ConsoleWindowDragOnDesktop, PressesOffTheTopPanelLeaveTheWindowAndTheTopPanelDragsIt) {
  auto* bottomLabel = window->findChild<QLabel*>("Lbl_WorkInfo");
  QWidget* page = window->findChild<QWidget*>("Ts_Voice");
  ASSERT_TRUE(bottomLabel && page);
  struct Still {
    const char* what;
    QPoint from;
    QPoint by;
  };
  // A label's press first: the moves of a later press elsewhere went by its offset.
  for (const Still& c : {Still{"a bottom-bar label", onScreen(bottomLabel, bottomLabel->rect().center()), {60, 40}},
                         Still{"an empty spot of a page", onScreen(page, {2, 2}), {60, 40}}}) {
    ASSERT_TRUE(test::dragPointer(c.from, c.from + c.by)) << c.what;
    EXPECT_EQ(window->pos(), kStart) << c.what;
  }

  // The volume panel of the broadcast page; a press on a bar's groove beside its handle.
  window->findChild<QPushButton*>("But_HandCall")->click();
  TVolumePanel* volumes = window->VolumePanel();
  volumes->Toggle(window->findChild<QWidget*>("But_Volume"));
  ASSERT_TRUE(waitFor([&] { return volumes->isVisible(); }));
  struct Bar {
    const char* what;
    TVolumePanel::Bar bar;
    QPoint by;
  };
  std::size_t sent = received.countOf(common::MSG_CON_SET_VOLUMES);
  for (const Bar& c : {Bar{"呼叫音量, one pixel", TVolumePanel::kCall, {1, 0}},
                       Bar{"播音音量", TVolumePanel::kCustom, {-80, -300}}}) {
    QSlider* bar = volumes->Slider(c.bar);
    const QPoint from = onScreen(bar, {bar->width() - 6, bar->height() / 2});
    ASSERT_TRUE(test::dragPointer(from, from + c.by)) << c.what;
    EXPECT_EQ(window->pos(), kStart) << c.what;
    EXPECT_TRUE(received.waitForCount(common::MSG_CON_SET_VOLUMES, ++sent)) << c.what;
  }

  // The title label and an empty spot of the top panel move the window by the drag.
  auto* title = top->findChildren<QLabel*>().value(0);
  const auto spot = test::spotOnRow(top, top->height() / 2);
  ASSERT_TRUE(title && spot);
  QPoint expected = kStart;
  struct Drag {
    QWidget* on;
    QPoint at;
    QPoint by;
  };
  for (const Drag& d : {Drag{title, title->rect().center(), {60, 40}}, Drag{top, *spot, {-90, -30}}}) {
    const QPoint from = onScreen(d.on, d.at);
    const QPoint by = d.by;
    expected += by;
    EXPECT_TRUE(test::dragPointer(from, from + by, [&] { return near(onDisplay(), expected); }))
        << "at " << onDisplay().x() << "," << onDisplay().y() << " for " << expected.x() << "," << expected.y();
    // The next drag starts from where this one left it, once Qt knows.
    ASSERT_TRUE(waitFor([&] { return window->pos() == onDisplay(); }));
    expected = window->pos();
  }
}

TEST_F(ConsoleWindowDragOnDesktop, OnlyTheTopPanelsDoubleClickMaximises) {
  auto* shift = window->findChild<QLabel*>("Lbl_WorkInfo");
  const auto spot = test::spotOnRow(top, top->height() / 2);
  ASSERT_TRUE(shift && spot);
  ASSERT_TRUE(test::doubleClickAt(onScreen(shift, shift->rect().center())));
  test::serveEventsFor(300);
  EXPECT_FALSE(window->isMaximized());
  EXPECT_EQ(window->pos(), kStart);
  ASSERT_TRUE(test::doubleClickAt(onScreen(top, *spot)));
  ASSERT_TRUE(waitFor([&] { return window->isMaximized(); }));
  // Maximised, the top panel does not move it.
  ASSERT_TRUE(waitFor([&] { return window->pos() == QPoint(0, 0); })) << window->pos().x() << "," << window->pos().y();
  const QPoint from = onScreen(top, *spot);
  ASSERT_TRUE(test::dragPointer(from, from + QPoint(60, 40)));
  EXPECT_TRUE(window->isMaximized());
  EXPECT_EQ(window->pos(), QPoint(0, 0));
  ASSERT_TRUE(test::doubleClickAt(onScreen(top, *test::spotOnRow(top, top->height() / 2))));
  EXPECT_TRUE(waitFor([&] { return !window->isMaximized() && window->pos() == kStart; }))
      << window->pos().x() << "," << window->pos().y();
}

}  // namespace
}  // namespace quorvan::console
