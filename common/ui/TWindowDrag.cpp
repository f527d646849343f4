#include "common/ui/TWindowDrag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

namespace quorvan::ui {

TWindowDrag::TWindowDrag(QWidget* window) : QObject(window), m_window(window) {}

void TWindowDrag::AddArea(QWidget* area, const QRect& band, bool ownSurface) {
  m_areas.push_back({area, band, ownSurface});
  area->installEventFilter(this);
}

void TWindowDrag::Exclude(QWidget* child) { m_excluded.emplace_back(child); }

bool TWindowDrag::inArea(QObject* watched, const QPoint& local, const QPoint& global) const {
  for (const Area& area : m_areas) {
    if (area.widget != watched) continue;
    if (!area.band.isEmpty() && !area.band.contains(local)) return false;
    // A press a child left to the area (a label ignores it) comes here in the area's coordinates.
    if (area.ownSurface && area.widget->childAt(local)) return false;
    for (const QPointer<QWidget>& child : m_excluded) {
      if (child && child->isVisible() && child->rect().contains(child->mapFromGlobal(global))) return false;
    }
    return true;
  }
  return false;
}

bool TWindowDrag::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (m_following && (type == QEvent::MouseMove || type == QEvent::MouseButtonRelease)) {
    // Seen by the application's filter while following the pointer by hand: every move of the
    // held press, wherever the pointer is, until the left button is let go.
    if (type == QEvent::MouseMove) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->buttons() & Qt::LeftButton) follow(mouse->globalPosition().toPoint());
      else stopFollowing();
    } else if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      stopFollowing();
    }
    return false;
  }
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const QPoint global = mouse->globalPosition().toPoint();
  if (!inArea(watched, mouse->position().toPoint(), global)) return false;
  if (type == QEvent::MouseButtonDblClick) {
    if (!DoubleClicked) return false;
    stopFollowing();
    DoubleClicked();
    return true;
  }
  if (m_window->isMaximized() || m_window->isFullScreen()) return true;
  QWindow* handle = m_window->windowHandle();
  if (handle && handle->startSystemMove()) return true;
  m_offset = global - m_window->pos();
  if (!m_following) qApp->installEventFilter(this);
  m_following = true;
  return true;
}

void TWindowDrag::follow(const QPoint& global) {
  if (m_following) m_window->move(global - m_offset);
}

void TWindowDrag::stopFollowing() {
  if (!m_following) return;
  m_following = false;
  qApp->removeEventFilter(this);
}

}  // namespace quorvan::ui
