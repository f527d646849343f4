/*
 * Paints a borderless picture button and keeps group exclusivity by broadcast: a button going down
 * calls groupPressed on every sibling under its parent, and each sibling of the same group that is
 * down releases itself. No shared registry exists; the group is whichever siblings hold the index.
 */
#include "common/ui/TGroupPNGButton.h"

#include <QEnterEvent>
#include <QPainter>

namespace quorvan::ui {

namespace {
constexpr int kCaptionGap = 4;
}

TGroupPNGButton::TGroupPNGButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void TGroupPNGButton::SetGroupIndex(int value) {
  if (value == m_groupIndex) return;
  m_groupIndex = value;
  notifyGroup();
}

void TGroupPNGButton::SetDown(bool value) {
  // Group 0 has no tabs, so it is never down.
  if (m_groupIndex == 0) value = false;
  if (value == m_down) return;
  m_down = value;
  update();
  // Only going down broadcasts; going up touches no sibling.
  if (m_down) notifyGroup();
}

void TGroupPNGButton::notifyGroup() {
  if (m_groupIndex == 0 || !parentWidget()) return;
  // The sender is among the children too; groupPressed skips it by pointer.
  for (QObject* child : parentWidget()->children()) {
    if (auto* button = qobject_cast<TGroupPNGButton*>(child)) button->groupPressed(m_groupIndex, this);
  }
}

void TGroupPNGButton::groupPressed(int groupIndex, TGroupPNGButton* sender) {
  if (groupIndex != m_groupIndex || sender == this || !m_down) return;
  m_down = false;
  update();
}

void TGroupPNGButton::SetImageNormal(const QPixmap& picture) { m_normal = picture; update(); }
void TGroupPNGButton::SetImageDown(const QPixmap& picture) { m_imageDown = picture; update(); }
void TGroupPNGButton::SetImageOver(const QPixmap& picture) { m_over = picture; update(); }
void TGroupPNGButton::SetImageDisabled(const QPixmap& picture) { m_disabled = picture; update(); }

QSize TGroupPNGButton::sizeHint() const {
  // No picture counts as 32x32; e.g. 32x32, a 50-wide caption and a 16-high font give 58 by 60.
  const QSize picture = m_normal.isNull() ? QSize(32, 32) : m_normal.size();
  const QFontMetrics metrics(font());
  return {std::max(picture.width(), metrics.horizontalAdvance(text())) + 8,
          picture.height() + kCaptionGap + metrics.height() + 8};
}

void TGroupPNGButton::enterEvent(QEnterEvent* event) {
  m_hover = true;
  update();
  QAbstractButton::enterEvent(event);
}

void TGroupPNGButton::leaveEvent(QEvent* event) {
  m_hover = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void TGroupPNGButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Drawn pressed while the mouse holds it or while group-down.
  const bool pressed = isDown() || m_down;
  QPixmap state;
  if (pressed && !m_imageDown.isNull()) {
    state = m_imageDown;
  } else if (m_hover && isEnabled() && !m_over.isNull()) {
    state = m_over;
  }
  // The state picture, if any, is stretched over the whole button as background.
  if (!state.isNull()) painter.drawPixmap(rect(), state);
  // The disabled picture replaces the normal one only when it is set.
  const QPixmap base = !isEnabled() && !m_disabled.isNull() ? m_disabled : m_normal;
  const QFontMetrics metrics(font());
  const int captionHeight = text().isEmpty() ? 0 : metrics.height();
  const int blockHeight = base.height() + (captionHeight ? kCaptionGap + captionHeight : 0);
  // Picture and caption are centred vertically as one block, each centred horizontally.
  const int top = (height() - blockHeight) / 2;
  if (!base.isNull()) painter.drawPixmap((width() - base.width()) / 2, top, base);
  if (captionHeight) {
    painter.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(QRect(0, top + base.height() + kCaptionGap, width(), captionHeight), Qt::AlignHCenter, text());
  }
}

}  // namespace quorvan::ui
