#include "common/ui/TMenuOnHover.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMenu>

namespace quorvan::ui {

TMenuOnHover::TMenuOnHover(QAbstractButton* button, QMenu* menu) : QObject(button), m_button(button), m_menu(menu) {
  button->installEventFilter(this);
  connect(button, &QAbstractButton::clicked, this, &TMenuOnHover::PopUp);
}

void TMenuOnHover::PopUp() {
  // Leaving the menu back over the button enters it again: an open menu is left where it is.
  if (m_menu->isVisible()) return;
  m_menu->popup(m_button->mapToGlobal(QPoint(0, m_button->height())));
}

bool TMenuOnHover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_button && event->type() == QEvent::Enter && m_button->isEnabled()) PopUp();
  return QObject::eventFilter(watched, event);
}

}  // namespace quorvan::ui
