/*
 * Paints every cell of the broadcast list itself, without the default item look. The background
 * and the text colour depend on selection and on the list's focus. The background column gets a
 * drop-down arrow drawn near its right edge. The play column gets a round play picture, whose
 * colour follows the list's "playLock" property.
 */
#include "console/voice/TBroadcastDelegate.h"

#include "console/voice/TBroadcastPage.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvan::console {

namespace {

const QColor kNavy(0, 0, 128);
const QColor kSilver(192, 192, 192);
constexpr int kTextIndent = 2;
constexpr int kIconSize = 14;

}  // namespace

void TBroadcastDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const bool selected = option.state & QStyle::State_Selected;
  // A selected row counts as focused only while the list widget has the focus. Otherwise it is
  // drawn silver.
  const bool focused = option.widget && option.widget->hasFocus();
  const QRect cell = option.rect;
  painter->fillRect(cell, selected ? (focused ? kNavy : kSilver) : option.palette.base().color());
  painter->setPen(selected && focused ? Qt::white : Qt::black);
  painter->drawText(cell.adjusted(kTextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
  if (index.column() == TBroadcastPage::kBackground) {
    // Img_DrawDown
    const int left = cell.right() - TBroadcastPage::kArrowFromRight;
    const int top = cell.top() + (cell.height() - kIconSize / 2) / 2;
    QPainterPath arrow;
    arrow.moveTo(left, top);
    arrow.lineTo(left + kIconSize - 4, top);
    arrow.lineTo(left + (kIconSize - 4) / 2.0, top + kIconSize / 2 - 1);
    arrow.closeSubpath();
    painter->fillPath(arrow, selected && focused ? QColor(Qt::white) : QColor(80, 80, 80));
  } else if (index.column() == TBroadcastPage::kPlay) {
    // Img_Play, or Img_Play_Dis while a play request is fresh.
    const bool locked = option.widget && option.widget->property("playLock").toBool();
    // The circle is a kIconSize square, indented kPlayIconIndent from the cell's left and centred
    // vertically. The white triangle is inset inside it.
    const QRect icon(cell.left() + TBroadcastPage::kPlayIconIndent, cell.top() + (cell.height() - kIconSize) / 2,
                     kIconSize, kIconSize);
    painter->setPen(Qt::NoPen);
    painter->setBrush(locked ? QColor(170, 170, 170) : QColor(40, 150, 60));
    painter->drawEllipse(icon);
    QPainterPath triangle;
    triangle.moveTo(icon.left() + 5, icon.top() + 3);
    triangle.lineTo(icon.right() - 2, icon.center().y());
    triangle.lineTo(icon.left() + 5, icon.bottom() - 3);
    triangle.closeSubpath();
    painter->fillPath(triangle, Qt::white);
  }
  // Restores the pen, brush and render hints changed above, so they do not carry into the next
  // cell's paint.
  painter->restore();
}

}  // namespace quorvan::console
