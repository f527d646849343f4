#pragma once

#include <QStyledItemDelegate>

class QTreeView;

namespace quorvan::console {

// Rows of the call list as high as the tallest of their shown cells, so that a goods order's
// lines show whole whatever row stands above it. Qt's tree asks only the cells that its viewport
// holds at the moment it lays a row out; a row laid out while the content column was out of view
// would keep one line. Owned by the list; main thread.
class TCallRowDelegate : public QStyledItemDelegate {
 public:
  explicit TCallRowDelegate(QTreeView* list);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QTreeView* m_list;
};

}  // namespace quorvan::console
