#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>

namespace quorvan::console {

// The drawing of the seat list, the alarm log and the health list: the selection in navy (with
// focus) or silver, the state pictures, the billing states in their colours and the times of day
// of the stored seconds as they are.
class TSeatListDelegate : public QStyledItemDelegate {
 public:
  enum class Kind { ClientList, ErrorLog, StatusInfo };
  static constexpr int kInset = 2;
  static constexpr int kPictureLeft = 18;
  static constexpr int kPictureSize = 16;

  // protectView: whether the billing states are shown (seat list only).
  TSeatListDelegate(Kind kind, std::function<bool()> protectView, QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Rows at least as high as the state picture with its insets.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // What a cell shows and in which colour (invalid: the default black) without a focused selection.
  static QString CellText(Kind kind, int column, const QString& text, bool protectView, QColor* colour);
  // The pictures of the on-line and off-line states.
  static QPixmap StatePicture(bool online);

 private:
  Kind m_kind;
  std::function<bool()> m_protectView;
  QPixmap m_online;
  QPixmap m_offline;
};

}  // namespace quorvan::console
