/*
 * Reports left-button releases and pointer entry and exit on one widget through callbacks,
 * filtering its events as the widget's child.
 */
#include "seatclient/TPointerFilter.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace quorvan::seat {

TPointerFilter::TPointerFilter(QWidget* watched, std::function<void()> click, std::function<void(bool)> hover)
    : QObject(watched), m_click(std::move(click)), m_hover(std::move(hover)) {
  watched->installEventFilter(this);
  watched->setCursor(Qt::PointingHandCursor);
}

bool TPointerFilter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_click) {
        m_click();
        // Consumed, so the widget never sees the release; other buttons, or no click callback,
        // fall through to the default handling.
        return true;
      }
      break;
    case QEvent::Enter:
      if (m_hover) m_hover(true);
      break;
    case QEvent::Leave:
      if (m_hover) m_hover(false);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quorvan::seat
