#include "common/ui/THeldMove.h"

#include "platform/WindowManagerMove.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWindow>

namespace quorvan::ui {

namespace {

// The window manager's direction of a move (no edges) or of a resize by the edges.
int direction(Qt::Edges edges) {
  const bool top = edges & Qt::TopEdge, bottom = edges & Qt::BottomEdge;
  const bool left = edges & Qt::LeftEdge, right = edges & Qt::RightEdge;
  if (top) return left ? platform::kMoveResizeTopLeft : right ? platform::kMoveResizeTopRight : platform::kMoveResizeTop;
  if (bottom)
    return left ? platform::kMoveResizeBottomLeft : right ? platform::kMoveResizeBottomRight : platform::kMoveResizeBottom;
  if (left) return platform::kMoveResizeLeft;
  if (right) return platform::kMoveResizeRight;
  return platform::kMoveResizeMove;
}

}  // namespace

THeldMove::THeldMove(QWidget* window) : QObject(window), m_window(window) {}

void THeldMove::Press(const QPoint& global, Qt::Edges edges) {
  if (m_window->isMaximized() || m_window->isFullScreen()) return;
  if (m_state == State::Idle) qApp->installEventFilter(this);
  m_state = State::Pending;
  m_edges = edges;
  m_press = global;
  m_offset = global - m_window->pos();
}

bool THeldMove::PressIfHeld(Qt::Edges edges) {
  if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) return false;
  Press(QCursor::pos(), edges);
  return true;
}

void THeldMove::Cancel() {
  if (m_state == State::Idle) return;
  m_state = State::Idle;
  qApp->removeEventFilter(this);
}

bool THeldMove::eventFilter(QObject*, QEvent* event) {
  // Each event comes twice (to the window and then to its widget): the screen points agree.
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonRelease) {
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) Cancel();
  } else if (type == QEvent::MouseMove) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint global = mouse->globalPosition().toPoint();
    if (!(mouse->buttons() & Qt::LeftButton)) Cancel();
    else if (m_state == State::Following) follow(global);
    else if ((global - m_press).manhattanLength() >= QGuiApplication::styleHints()->startDragDistance()) start(global);
  }
  return false;
}

void THeldMove::start(const QPoint& global) {
  if (m_window->isMaximized() || m_window->isFullScreen()) {
    Cancel();
    return;
  }
  if (handOver()) {
    Cancel();
    return;
  }
  m_state = State::Following;
  follow(global);
}

bool THeldMove::handOver() const {
  QWindow* handle = m_window->windowHandle();
  if (!handle) return false;
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    return m_edges ? handle->startSystemResize(m_edges) : handle->startSystemMove();
  // On X the window manager is told where the press was: Qt's own request names where the pointer
  // is by now, and the window would trail the pointer by the drag distance.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 && platform::StartWindowManagerMoveResize(x11->connection(), static_cast<std::uint32_t>(handle->winId()),
                                                       m_press.x(), m_press.y(), direction(m_edges));
}

void THeldMove::follow(const QPoint& global) {
  if (!m_edges) m_window->move(global - m_offset);
  else if (ResizeByHand) ResizeByHand(global);
}

}  // namespace quorvan::ui
