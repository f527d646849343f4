/*
 * Paints the cells of the three seat lists (client list, error log and status info) in one style.
 * A selection is filled navy when the view has focus and silver otherwise. The client state column
 * gets an online or offline picture, and other cells get text converted by CellText with an
 * optional colour. CellText is static, so its per-column conversions can be used without painting.
 * paint asks the protectView callback on every call whether billing states may be shown.
 */
#include "console/seats/TSeatListDelegate.h"

#include "console/seats/TSeatPage.h"

#include <QAbstractItemView>
#include <QPainter>

#include <algorithm>

namespace quorvan::console {

namespace {

const QColor kFocusedSelection(0, 0, 128);      // navy
const QColor kUnfocusedSelection(192, 192, 192);  // silver
const QColor kAdminColour(0, 0, 255);           // blue
const QColor kNormalColour(0, 128, 0);          // green
const QColor kErrorColour(255, 0, 0);           // red
const QColor kUnknownColour(255, 255, 0);       // yellow

}  // namespace

// Both state pictures are drawn once here and reused by every paint.
TSeatListDelegate::TSeatListDelegate(Kind kind, std::function<bool()> protectView, QObject* parent)
    : QStyledItemDelegate(parent),
      m_kind(kind),
      m_protectView(std::move(protectView)),
      m_online(StatePicture(true)),
      m_offline(StatePicture(false)) {}

QPixmap TSeatListDelegate::StatePicture(bool online) {
  QPixmap picture(kPictureSize, kPictureSize);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // A screen on its foot: lit green on line, grey off line.
  painter.setPen(QColor(60, 60, 60));
  painter.setBrush(online ? QColor(40, 180, 70) : QColor(150, 150, 150));
  painter.drawRoundedRect(QRectF(1.5, 1.5, 13, 10), 1.5, 1.5);
  painter.setBrush(QColor(80, 80, 80));
  painter.drawRect(QRectF(6.5, 12, 3, 2));
  painter.drawRect(QRectF(4, 14, 8, 1));
  return picture;
}

QString TSeatListDelegate::CellText(Kind kind, int column, const QString& text, bool protectView, QColor* colour) {
  // The colour is reset first, so an invalid colour tells the caller to use its default.
  if (colour) *colour = QColor();
  switch (kind) {
    case Kind::ClientList:
      if (column == TSeatPage::kState) return QString();
      if (column == TSeatPage::kLoginTime) return TSeatPage::SecondsText(text);
      if (column == TSeatPage::kBilling) {
        // Billing states are blank unless the protect view is on.
        if (!protectView) return QString();
        QColor c;
        QString shown;
        if (text == "2") {
          shown = QString::fromUtf8("管理员登录");
          c = kAdminColour;
        } else if (text == "1") {
          shown = QString::fromUtf8("正常计费");
          c = kNormalColour;
        } else if (text == "0") {
          // State 0 shows nothing; any unlisted value falls to the unknown text in yellow.
          return QString();
        } else if (text == "-1") {
          shown = QString::fromUtf8("计费异常");
          c = kErrorColour;
        } else {
          shown = QString::fromUtf8("未知状态");
          c = kUnknownColour;
        }
        if (colour) *colour = c;
        return shown;
      }
      return text;
    case Kind::ErrorLog:
      if (column == TSeatPage::kAlarmBegin) return TSeatPage::SecondsText(text);
      if (column == TSeatPage::kAlarmEnd) {
        // An empty or 0 end means the alarm is still waiting, and 1 means handling timed out.
        // Anything else is a time in seconds.
        if (text.isEmpty() || text == "0") return QString::fromUtf8("等待处理");
        if (text == "1") return QString::fromUtf8("异常处理超时");
        return TSeatPage::SecondsText(text);
      }
      // Zero minutes shows blank.
      if (column == TSeatPage::kAlarmMinutes) return text == "0" ? QString() : text;
      return text;
    case Kind::StatusInfo:
      if (column == TSeatPage::kStatusTime) return TSeatPage::SecondsText(text);
      return text;
  }
  return text;
}

QSize TSeatListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QSize size = QStyledItemDelegate::sizeHint(option, index);
  // Rows grow to fit the picture plus the inset above and below it.
  return {size.width(), std::max(size.height(), kPictureSize + 2 * kInset)};
}

void TSeatListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const bool selected = option.state & QStyle::State_Selected;
  const bool focused = selected && view && view->hasFocus();
  painter->save();
  if (selected) painter->fillRect(option.rect, focused ? kFocusedSelection : kUnfocusedSelection);
  else painter->fillRect(option.rect, option.palette.base());
  const int column = index.column();
  const QString text = index.data(Qt::DisplayRole).toString();
  if (m_kind == Kind::ClientList && column == TSeatPage::kState) {
    // Any state but 0, an empty one included, shows the online picture.
    const QPixmap& picture = text != "0" ? m_online : m_offline;
    painter->drawPixmap(option.rect.left() + kPictureLeft, option.rect.top(), picture);
    painter->restore();
    return;
  }
  QColor colour;
  // An empty protectView callback counts as off.
  const QString shown = CellText(m_kind, column, text, m_protectView && m_protectView(), &colour);
  // White on the focused navy selection overrides any state colour; other cells keep their colour
  // or fall back to black.
  if (focused) colour = Qt::white;
  else if (!colour.isValid()) colour = Qt::black;
  painter->setPen(colour);
  painter->setFont(option.font);
  const QRect cell = option.rect.adjusted(kInset, kInset, -kInset, -kInset);
  painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    option.fontMetrics.elidedText(shown, Qt::ElideRight, cell.width()));
  painter->restore();
}

}  // namespace quorvan::console
