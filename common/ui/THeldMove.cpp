#include "common/ui/THeldMove.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWindow>

#include <algorithm>

namespace quorvan::ui {

QRect ResizedByEdges(const QRect& start, Qt::Edges edges, QPoint delta, QSize minimum) {
  QRect r = start;
  if (edges & Qt::LeftEdge) r.setLeft(std::min(start.left() + delta.x(), start.right() + 1 - minimum.width()));
  if (edges & Qt::RightEdge) r.setRight(std::max(start.right() + delta.x(), start.left() + minimum.width() - 1));
  if (edges & Qt::TopEdge) r.setTop(std::min(start.top() + delta.y(), start.bottom() + 1 - minimum.height()));
  if (edges & Qt::BottomEdge) r.setBottom(std::max(start.bottom() + delta.y(), start.top() + minimum.height() - 1));
  return r;
}

THeldMove::THeldMove(QWidget* window) : QObject(window), m_window(window) {}

void THeldMove::watch(bool on) {
  if (on == m_filtering) return;
  m_filtering = on;
  if (on) qApp->installEventFilter(this);
  else qApp->removeEventFilter(this);
}

void THeldMove::Press(const QPointF& global, Qt::Edges edges) {
  if (m_window->isMaximized() || m_window->isFullScreen()) return;
  m_state = State::Pending;
  m_edges = edges;
  m_press = global;
  m_startPos = m_window->pos();
  m_startGeometry = m_window->geometry();
  watch(true);
}

bool THeldMove::PressIfHeld(Qt::Edges edges) {
  if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) return false;
  if (!m_held) {
    Press(QCursor::pos(), edges);
    return true;
  }
  // The pointer may have gone on before the page's report came: the move goes by all of that.
  const QPointF pointer = m_heldPointer;
  Press(m_heldPress, edges);
  if (m_state == State::Pending &&
      (pointer - m_press).manhattanLength() >= QGuiApplication::styleHints()->startDragDistance())
    start(pointer);
  return true;
}

void THeldMove::KeepPresses() {
  m_keepPresses = true;
  watch(true);
}

void THeldMove::Cancel() {
  m_state = State::Idle;
  watch(m_keepPresses);
}

void THeldMove::keep(QObject* watched, const QEvent* event) {
  const auto* mouse = static_cast<const QMouseEvent*>(event);
  const QPointF global = mouse->globalPosition();
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      // The top-level window takes each press before the widget under it: counted once.
      if (mouse->button() == Qt::LeftButton && watched == m_window->windowHandle()) {
        m_held = true;
        m_heldPress = m_heldPointer = global;
      }
      break;
    case QEvent::MouseMove:
      if (!(mouse->buttons() & Qt::LeftButton)) m_held = false;
      else if (m_held) m_heldPointer = global;
      break;
    case QEvent::MouseButtonRelease:
      if (mouse->button() == Qt::LeftButton) m_held = false;
      break;
    default:
      break;
  }
}

bool THeldMove::eventFilter(QObject* watched, QEvent* event) {
  // Each event comes twice (to the window and then to its widget): the screen points agree.
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove) return false;
  if (m_keepPresses) keep(watched, event);
  if (m_state == State::Idle) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPointF global = mouse->globalPosition();
  if (type == QEvent::MouseButtonRelease) {
    if (mouse->button() == Qt::LeftButton) Cancel();
  } else if (type == QEvent::MouseMove) {
    if (!(mouse->buttons() & Qt::LeftButton)) Cancel();
    else if (m_state == State::Following) follow(global);
    else if ((global - m_press).manhattanLength() >= QGuiApplication::styleHints()->startDragDistance()) start(global);
  }
  return false;
}

void THeldMove::start(const QPointF& global) {
  if (m_window->isMaximized() || m_window->isFullScreen()) {
    Cancel();
    return;
  }
  // A Wayland client cannot place its own window: the compositor moves it from here.
  QWindow* handle = m_window->windowHandle();
  if (handle && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    if (m_edges) handle->startSystemResize(m_edges);
    else handle->startSystemMove();
    Cancel();
    return;
  }
  m_state = State::Following;
  follow(global);
}

void THeldMove::follow(const QPointF& global) {
  // From the press's own point and the window's place then, rounded once: on a scaled desktop
  // the window stays within a screen pixel of the pointer's way.
  const QPoint delta = (global - m_press).toPoint();
  if (!m_edges) m_window->move(m_startPos + delta);
  else m_window->setGeometry(ResizedByEdges(m_startGeometry, m_edges, delta, m_window->minimumSize()));
}

}  // namespace quorvan::ui
