// The console's borderless windows move only from their title areas, and only by a left press
// held there: offscreen, where no window manager takes the move and the window follows the
// pointer itself. The same on a desktop with a window manager: WindowDragDesktopTest.cpp.

#include "console/TFrm_Console.h"
#include "console/TFrm_Login.h"
#include "console/THttp.h"
#include "console/calls/TFrm_CallInfo.h"
#include "console/cashier/TFrm_Post.h"
#include "console/voice/TVolumePanel.h"
#include "platform/MainThread.h"
#include "support/PointerEvents.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QStyleHints>
#include <QTextEdit>

#include <optional>
#include <string>
#include <vector>

namespace quorvan::console {
namespace {

using test::doubleClickOn;
using test::dragOn;
using test::expectDrags;
using test::spotOnRow;

// A press on the groove of a horizontal bar, away from its handle at the left.
QPoint groove(QSlider* bar) { return {bar->width() - 6, bar->height() / 2}; }

class ConsoleWindowDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    options.programFolder = dir.path();
    options.hotKey = false;
    window = std::make_unique<TFrm_Console>(options, nullptr, main);
    window->setGeometry(245, 154, 790, 591);
    window->show();
    top = window->findChild<QWidget*>("Pnl_Top");
    bottomLabel = window->findChild<QLabel*>("Lbl_WorkInfo");
    page = window->findChild<QWidget*>("Ts_Voice");
  }

  test::TempDir dir;
  platform::MainThread main;
  TConsoleOptions options;
  std::unique_ptr<TFrm_Console> window;
  QWidget* top = nullptr;
  QLabel* bottomLabel = nullptr;
  QWidget* page = nullptr;
};

TEST_F(ConsoleWindowDrag, OnlyALeftPressOnTheTopPanelMovesTheWindowAndTheVolumeStillGoes) {
  int volumesSent = 0;
  TVolumePanel* volumes = window->VolumePanel();
  volumes->SendPacket = [&](const std::string&) { ++volumesSent; };
  volumes->Toggle(window->findChild<QWidget*>("But_Volume"));
  ASSERT_TRUE(volumes->isVisible());
  QSlider* callBar = volumes->Slider(TVolumePanel::kCall);
  QSlider* broadcastBar = volumes->Slider(TVolumePanel::kCustom);
  auto* title = top->findChildren<QLabel*>().value(0);
  const auto topSpot = spotOnRow(top, top->height() / 2, false);
  const auto pageSpot = spotOnRow(page, 2, false);
  ASSERT_TRUE(title && topSpot && pageSpot);
  // A label's press first: the moves after a later press elsewhere went by its offset.
  expectDrags(window.get(), {
      {"a label of the bottom bar", bottomLabel, bottomLabel->rect().center(), {60, 40}, false},
      {"an empty spot of a page", page, *pageSpot, {60, 40}, false},
      {"the call volume's groove, one pixel", callBar, groove(callBar), {1, 0}, false},
      {"the broadcast volume's groove", broadcastBar, groove(broadcastBar), {-80, -300}, false},
      {"the title on the top panel", title, title->rect().center(), {60, 40}, true},
      {"the top panel itself", top, *topSpot, {-30, 20}, true},
      {"the top panel with the right button", top, *topSpot, {60, 40}, false, Qt::RightButton},
  });
  test::serveEventsFor(50);
  EXPECT_EQ(volumesSent, 2);
  // The release ends the move: later moves with the button down from elsewhere do not follow.
  dragOn(title, title->rect().center(), {10, 10});
  const QPoint after = window->pos();
  test::sendMouse(page, QEvent::MouseMove, *pageSpot + QPoint(50, 50), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(window->pos(), after);
}

TEST_F(ConsoleWindowDrag, OnlyTheTopPanelsDoubleClickMaximisesAndAMaximisedWindowStays) {
  const auto topSpot = spotOnRow(top, top->height() / 2, false);
  ASSERT_TRUE(topSpot);
  doubleClickOn(bottomLabel, bottomLabel->rect().center());
  EXPECT_FALSE(window->isMaximized());
  doubleClickOn(top, *topSpot);
  ASSERT_TRUE(window->isMaximized());
  const QRect maximised = window->geometry();
  dragOn(top, *topSpot, {60, 40});
  EXPECT_EQ(window->geometry(), maximised);
  doubleClickOn(top, *topSpot);
  EXPECT_FALSE(window->isMaximized());
}

// A press on the top panel or the border starts nothing until the held button has moved past
// the desktop's drag distance; then the window goes by the whole way (offscreen there is no window
// manager: it follows the pointer, and the border sizes it by hand), and the release ends it.
TEST_F(ConsoleWindowDrag, APressMovesOrSizesOnlyOnceTheHeldButtonHasMovedPastTheDragDistance) {
  const int distance = QGuiApplication::styleHints()->startDragDistance();
  const auto topSpot = spotOnRow(top, top->height() / 2, false);
  ASSERT_TRUE(topSpot);
  const QRect start = window->geometry();
  struct Row {
    const char* what;
    QWidget* on;
    QPoint at;
    QRect after;  // after a move of (40, 0)
  } rows[] = {
      {"the top panel", top, *topSpot, start.translated(40, 0)},
      {"the right border", window.get(), {window->width() - 2, window->height() / 2}, start.adjusted(0, 0, 40, 0)},
  };
  for (const Row& row : rows) {
    const QPoint global = row.on->mapToGlobal(row.at);
    auto send = [&](QEvent::Type type, QPoint by, Qt::MouseButton button, Qt::MouseButtons held) {
      QMouseEvent event(type, QPointF(row.on->mapFromGlobal(global + by)), QPointF(global + by), button, held, Qt::NoModifier);
      QApplication::sendEvent(row.on, &event);
    };
    send(QEvent::MouseButtonPress, {}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, {distance - 1, 0}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window->geometry(), start) << row.what;
    send(QEvent::MouseMove, {40, 0}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window->geometry(), row.after) << row.what;
    send(QEvent::MouseButtonRelease, {40, 0}, Qt::LeftButton, Qt::NoButton);
    send(QEvent::MouseMove, {80, 0}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window->geometry(), row.after) << row.what;
    window->setGeometry(start);
  }
}

// The call and goods dialogs move by their title bar, the hand-over by its own surface within
// its top 30 pixels, the log-in by either of its panels.
TEST(ConsoleDialogDrag, EachMovesOnlyFromItsTitleArea) {
  test::TempDir dir;
  THttp http("http://127.0.0.1:1");
  TFrm_CallInfo call(1, http, (dir.path() / "phrases.txt").string());
  call.setGeometry(300, 200, 400, 300);
  call.show();
  QWidget* callTitle = call.findChild<QWidget*>("Pnl_Title");
  auto* hint = call.findChildren<QLabel*>().value(call.findChildren<QLabel*>().size() - 1);
  ASSERT_TRUE(callTitle && hint && !callTitle->isAncestorOf(hint));
  expectDrags(&call, {
      {"the call dialog's hint", hint, hint->rect().center(), {40, 30}, false},
      {"the call dialog's transcript", call.findChild<QTextEdit*>("Mem_Recv"), {5, 5}, {40, 30}, false},
      {"the call dialog's title bar", callTitle, {callTitle->width() / 3, callTitle->height() / 2}, {40, 30}, true},
  });

  TFrm_Post post;
  post.setGeometry(200, 100, 700, 500);
  // Laid out as shown, without the loading that showing starts.
  ASSERT_TRUE(post.layout());
  post.layout()->activate();
  // The first such spot on the rows from..to.
  auto spotOnRows = [&](int from, int to, bool label) {
    for (int y = from; y < to; ++y)
      if (const auto spot = spotOnRow(&post, y, label)) return spot;
    return std::optional<QPoint>();
  };
  const auto postTop = spotOnRows(0, TFrm_Post::kDragBand, false);
  const auto postLabel = spotOnRows(0, post.height(), true);
  const auto postLow = spotOnRows(TFrm_Post::kDragBand, post.height(), false);
  ASSERT_TRUE(postTop && postLabel && postLow);
  expectDrags(&post, {
      {"the hand-over's surface below its top", &post, *postLow, {40, 30}, false},
      {"a label of the hand-over", post.childAt(*postLabel), post.childAt(*postLabel)->mapFrom(&post, *postLabel), {40, 30}, false},
      {"the hand-over's top with the right button", &post, *postTop, {40, 30}, false, Qt::RightButton},
      {"the hand-over's top", &post, *postTop, {40, 30}, true},
  });
  // The release ended it: a move with the button down from the label does not follow.
  const QPoint at = post.pos();
  test::sendMouse(post.childAt(*postLabel), QEvent::MouseMove, {1, 1}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(post.pos(), at);

  TLoginInputs inputs;
  inputs.http = &http;
  inputs.programFolder = dir.path();
  TFrm_Login login(inputs);
  login.show();
  QWidget* left = login.findChild<QWidget*>("Pnl_Left");
  QWidget* right = login.findChild<QWidget*>("Pnl_Right");
  QLabel* version = login.findChild<QLabel*>("Lbl_Version");
  ASSERT_TRUE(left && right && version);
  expectDrags(&login, {
      {"the password box", login.PasswordBox(), {5, 5}, {40, 30}, false},
      {"the left panel", left, {2, 2}, {40, 30}, true},
      {"the version label on it", version, {2, 2}, {-40, 30}, true},
      {"the right panel", right, {2, 2}, {40, -30}, true},
  });
}

}  // namespace
}  // namespace quorvan::console
