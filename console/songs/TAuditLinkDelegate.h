#pragma once

#include <QStyledItemDelegate>

namespace quorvan::console {

// Draws the audit list: a selected row navy with white text while the list has the focus, silver
// with black text when not; the links column as three underlined links ("试听" blue, "审核"
// green, "删除" red) for a row waiting, or the state of the decision under way.
// Main thread.
class TAuditLinkDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace quorvan::console
