#pragma once

#include <QStyledItemDelegate>

namespace quorvan::console {

// Draws the broadcast list: a selected row navy with white text while the list has the focus,
// silver with black text when not; the drop-down arrow in the background cell and the play
// picture (grey while the play lock is on, the list's "playLock" property) in the play cell.
// Main thread.
class TBroadcastDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace quorvan::console
