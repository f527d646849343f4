// The console's main window on a desktop (an X display with openbox, this process on it as an X
// client) with real pointer events: only a left press on the top panel moves it; a volume bar's
// groove, a bottom-bar label and a page leave it where it was (the volumes still reach the core),
// and only the top panel's double-click maximises. Every console window that moves or sizes
// itself ends where a drag left it, however late the drag is read. Run by CTest under xvfb-run
// (ConsoleWindowDragDesktop, and at QT_SCALE_FACTOR=1.25 ConsoleWindowDragDesktop.Scaled);
// elsewhere it skips.

#include "ConsoleFixture.h"
#include "common/protocol/MessageCodes.h"
#include "console/THttp.h"
#include "console/calls/TFrm_CallInfo.h"
#include "console/notices/TFrm_Web.h"
#include "console/voice/TVolumePanel.h"
#include "support/DesktopWindowManager.h"
#include "support/FreePort.h"
#include "support/PacketRecorder.h"
#include "support/PointerEvents.h"
#include "support/TcpPeerListener.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/Xdotool.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

namespace quorvan::console {
namespace {

using test::waitFor;

// How far a held drag's last nudges may leave the window from the drag's end.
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
  // Where the X server has a window now, in the screen's pixels (Qt's idea may differ from it
  // on a scaled desktop, and lags it); an empty rectangle when it is not known.
  static QRect onDisplay(const QWidget* of) {
    const auto shell = test::xdotool({"getwindowgeometry", "--shell", QString::number(of->winId())});
    if (!shell) return {};
    QRect at;
    for (const QString& line : shell->split('\n')) {
      const int value = line.section('=', 1).toInt();
      if (line.startsWith("X=")) at.moveLeft(value);
      if (line.startsWith("Y=")) at.moveTop(value);
      if (line.startsWith("WIDTH=")) at.setWidth(value);
      if (line.startsWith("HEIGHT=")) at.setHeight(value);
    }
    return at;
  }
  QPoint onDisplay() const { return onDisplay(window.get()).topLeft(); }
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

// Each console window that moves or sizes itself ends where a drag left it however the drag came:
// held with each step served, or sent whole (press, moves, release in one xdotool run) while this
// process serves no events, as a flick or a drag the program reads late is; and it never moves
// once the button is up. ConsoleWindowDragDesktop.Scaled runs it at QT_SCALE_FACTOR=1.25, where a
// window goes by the drag in the screen's pixels, within one.
TEST_F(ConsoleWindowDragOnDesktop, EveryWindowEndsWhereAnyDragLeftItAndStaysThere) {
  const qreal scale = window->devicePixelRatio();
  const int slack = scale == 1.0 ? 0 : 1;
  test::TempDir phrases;
  THttp http("http://127.0.0.1:1");
  TFrm_CallInfo call(1, http, (phrases.path() / "phrases.txt").string());
  TFrm_Web web;
  TLoginInputs inputs;
  inputs.http = &http;
  inputs.programFolder = phrases.path();
  TFrm_Login login(inputs);

  enum class Way { Held, Flick, Unread };
  struct Row {
    const char* what;
    QWidget* window;
    // Where the press goes: a spot of a title area (in the window, logical), or else the window's edges.
    std::function<std::optional<QPoint>()> spot;
    Qt::Edges edges;
  };
  const auto spotOn = [](QWidget* area, int fromY, int toY) {
    return [=]() -> std::optional<QPoint> {
      for (int y = fromY; y < std::min(toY, area->height()); ++y)
        if (const auto at = test::spotOnRow(area, y)) return area->mapTo(area->window(), *at);
      return std::nullopt;
    };
  };
  QWidget* webTitle = web.findChild<QWidget*>("Img_Title");
  QWidget* callTitle = call.findChild<QWidget*>("Pnl_Title");
  QWidget* loginPanel = login.findChild<QWidget*>("Pnl_Left");
  ASSERT_TRUE(webTitle && callTitle && loginPanel);
  const Row rows[] = {
      {"the main window's top panel", window.get(), spotOn(top, top->height() / 2, top->height()), {}},
      {"the main window's right border", window.get(), {}, Qt::RightEdge},
      {"the main window's bottom border", window.get(), {}, Qt::BottomEdge},
      {"the log-in's left panel", &login, spotOn(loginPanel, 10, loginPanel->height()), {}},
      {"the call dialog's title bar", &call, spotOn(callTitle, callTitle->height() / 2, callTitle->height()), {}},
      {"the back-office window's right border", &web, {}, Qt::RightEdge},
      {"the back-office window's bottom border", &web, {}, Qt::BottomEdge},
  };
  const auto onDisplayOf = [](const QWidget* w) { return onDisplay(w); };
  QWidget* shown = window.get();
  for (const Row& row : rows) {
    if (row.window != shown) {
      shown->hide();
      shown = row.window;
      shown->show();
      // The back-office window's smallest size nearly fills the screen.
      shown->move(shown == &web ? QPoint(20, 5) : QPoint(100, 80));
      ASSERT_TRUE(waitFor([&] { return shown->isVisible() && onDisplayOf(shown).isValid(); })) << row.what;
      ASSERT_TRUE(test::xdotool({"windowactivate", "--sync", QString::number(shown->winId())})) << row.what;
      // A page view makes the window anew once shown: its first press waits for that.
      test::serveEventsFor(500);
    }
    for (const Way way : {Way::Held, Way::Flick, Way::Unread}) {
      const char* how = way == Way::Held ? "held" : way == Way::Flick ? "flicked" : "sent whole";
      const QRect start = onDisplayOf(row.window);
      QPoint from;
      if (row.spot) {
        const auto at = row.spot();
        ASSERT_TRUE(at) << row.what;
        // From where the X server has the window: Qt learns of a new place late.
        from = start.topLeft() + (QPointF(*at) * scale).toPoint();
      } else {
        from = row.edges == Qt::RightEdge ? QPoint(start.right() - 1, start.center().y())
                                          : QPoint(start.center().x(), start.bottom() - 1);
      }
      // To and fro, so the window stays on the screen. The back-office window starts at its
      // smallest size, near the screen's bottom: its border grows first, then goes back.
      const QPoint stride = row.edges == Qt::RightEdge    ? QPoint(60, 0)
                            : row.edges == Qt::BottomEdge ? QPoint(0, row.window == &web ? 24 : -60)
                                                          : QPoint(60, 40);
      const QPoint by = way == Way::Held ? stride : way == Way::Flick ? -stride : stride / 2;
      const QRect expected = row.edges ? start.adjusted(0, 0, by.x(), by.y()) : start.translated(by);
      const auto near = [&](const QRect& r) {
        return std::abs(r.x() - expected.x()) <= slack && std::abs(r.y() - expected.y()) <= slack &&
               std::abs(r.width() - expected.width()) <= slack && std::abs(r.height() - expected.height()) <= slack;
      };
      const QString x0 = QString::number(from.x()), y0 = QString::number(from.y());
      const QPoint to = from + by;
      const QString x1 = QString::number(to.x()), y1 = QString::number(to.y());
      if (way == Way::Held) {
        EXPECT_TRUE(test::dragPointer(from, to, [&] { return near(onDisplayOf(row.window)); })) << row.what << ", " << how;
      } else if (way == Way::Flick) {
        ASSERT_TRUE(test::xdotool({"mousemove", "--sync", x0, y0, "mousedown", "1", "mousemove", x1, y1, "mouseup", "1"}));
      } else {
        const QPoint half = from + by / 2;
        ASSERT_TRUE(test::xdotool({"mousemove", "--sync", x0, y0, "mousedown", "1", "sleep", "0.1", "mousemove",
                                   QString::number(half.x()), QString::number(half.y()), "sleep", "0.1", "mousemove", x1, y1,
                                   "sleep", "0.1", "mouseup", "1"}));
      }
      QRect ended;
      EXPECT_TRUE(waitFor([&] { return near(ended = onDisplayOf(row.window)); }))
          << row.what << ", " << how << ": " << ended.x() << "," << ended.y() << " " << ended.width() << "x" << ended.height()
          << " for " << expected.x() << "," << expected.y() << " " << expected.width() << "x" << expected.height();
      // The pointer goes on with no button held: the window stays.
      ASSERT_TRUE(test::walkPointer(to, {to.x() < 400 ? 150 : -150, to.y() < 300 ? 100 : -100}));
      test::serveEventsFor(700);
      const QRect after = onDisplayOf(row.window);
      EXPECT_EQ(after, ended) << row.what << ", " << how << ": followed the pointer to " << after.x() << "," << after.y();
      if (after != ended) {
        // A window manager's move that never saw its release: Escape and a click end it.
        test::xdotool({"key", "Escape"});
        test::xdotool({"click", "1"});
      }
    }
  }
  shown->hide();
}

}  // namespace
}  // namespace quorvan::console
