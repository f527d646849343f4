#pragma once

// Mouse events as a pointer gives them, for widgets without a desktop (offscreen): each goes to
// the widget under the pointer, which passes what it ignores to its parents, and the moves and
// the release of a press go to the widget that took the press. Header-only (widgets).

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quorvan::test {

inline void sendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// A press with the button at local on target, a one-pixel move, a move by `by`, the release.
inline void dragOn(QWidget* target, QPoint local, QPoint by, Qt::MouseButton button = Qt::LeftButton) {
  // The press's own place on the screen: the window may move under the pointer.
  const QPoint global = target->mapToGlobal(local);
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton which, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(target->mapFromGlobal(at)), QPointF(at), which, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  };
  send(QEvent::MouseButtonPress, global, button, button);
  send(QEvent::MouseMove, global + QPoint(1, 0), Qt::NoButton, button);
  send(QEvent::MouseMove, global + by, Qt::NoButton, button);
  send(QEvent::MouseButtonRelease, global + by, button, Qt::NoButton);
}

// A left double-click at local on target: press, release, double-click, release.
inline void doubleClickOn(QWidget* target, QPoint local) {
  sendMouse(target, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton);
  sendMouse(target, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
  sendMouse(target, QEvent::MouseButtonDblClick, local, Qt::LeftButton, Qt::LeftButton);
  sendMouse(target, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
}

// The first point on row y of widget where no child lies, or (label) where a label lies.
inline std::optional<QPoint> spotOnRow(QWidget* widget, int y, bool label = false) {
  for (int x = 0; x < widget->width(); ++x) {
    QWidget* child = widget->childAt(x, y);
    if (label ? qobject_cast<QLabel*>(child) != nullptr : child == nullptr) return QPoint(x, y);
  }
  return std::nullopt;
}

// A drag on a window's widget, and whether it moves the window by the drag or leaves it.
struct DragCase {
  const char* what;
  QWidget* target;
  QPoint at;
  QPoint by;
  bool moves;
  Qt::MouseButton button = Qt::LeftButton;
};

// Each case drags from where the window is at first, which is put back after each.
inline void expectDrags(QWidget* window, const std::vector<DragCase>& cases) {
  const QPoint start = window->pos();
  for (const DragCase& c : cases) {
    ASSERT_TRUE(c.target) << c.what;
    dragOn(c.target, c.at, c.by, c.button);
    EXPECT_EQ(window->pos(), c.moves ? start + c.by : start) << c.what;
    window->move(start);
  }
}

}  // namespace quorvan::test
