/*
 * Filters left presses and double-clicks on the registered areas. inArea checks the area, its
 * band, its own surface and the excluded children; an accepted press goes to THeldMove::Press, and
 * an accepted double-click cancels any pending press before running DoubleClicked. Accepted events
 * are consumed, so the area's widget never sees them.
 */
#include "common/ui/TWindowDrag.h"

#include <QMouseEvent>

namespace quorvan::ui {

TWindowDrag::TWindowDrag(QWidget* window) : QObject(window), m_move(new THeldMove(window)) {}

void TWindowDrag::AddArea(QWidget* area, const QRect& band, bool ownSurface) {
  m_areas.push_back({area, band, ownSurface});
  area->installEventFilter(this);
}

void TWindowDrag::Exclude(QWidget* child) { m_excluded.emplace_back(child); }

bool TWindowDrag::inArea(QObject* watched, const QPoint& local, const QPoint& global) const {
  for (const Area& area : m_areas) {
    if (area.widget != watched) continue;
    // An empty band means the whole area; only the first entry for watched is tested, so a band
    // miss refuses the press outright.
    if (!area.band.isEmpty() && !area.band.contains(local)) return false;
    // A press a child left to the area (a label ignores it) comes here in the area's coordinates.
    if (area.ownSurface && area.widget->childAt(local)) return false;
    for (const QPointer<QWidget>& child : m_excluded) {
      // Excluded children are tested by the screen point, since they may lie deeper than the
      // watched area.
      if (child && child->isVisible() && child->rect().contains(child->mapFromGlobal(global))) return false;
    }
    return true;
  }
  return false;
}

bool TWindowDrag::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const QPoint global = mouse->globalPosition().toPoint();
  if (!inArea(watched, mouse->position().toPoint(), global)) return false;
  if (type == QEvent::MouseButtonDblClick) {
    // With no handler set, the double-click is left to the widget.
    if (!DoubleClicked) return false;
    m_move->Cancel();
    DoubleClicked();
    return true;
  }
  m_move->Press(mouse->globalPosition());
  return true;
}

}  // namespace quorvan::ui
