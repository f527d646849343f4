#pragma once

#include <QHash>
#include <QList>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QStyledItemDelegate>

class QTreeView;

namespace quorvan::console {

// Rows of the call list as high as the tallest of their shown cells, so that a goods order's
// lines show whole whatever row stands above it. Qt's tree asks only the cells that its viewport
// holds at the moment it lays a row out; a row laid out while the content column was out of view
// would keep one line.
//
// Each cell's size is measured once and kept until its text or font changes: the tree asks a row's
// height again for each of its cells at every layout, and a push of thousands of calls lays the
// list out again and again. The list's model must not be replaced. Owned by the list; main thread.
class TCallRowDelegate : public QStyledItemDelegate {
 public:
  explicit TCallRowDelegate(QTreeView* list);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  struct Cell {
    QSize size;  // invalid until measured
    QString text;
    QVariant font;
  };
  struct Row {
    QList<Cell> cells;
  };
  // The cell's size, measured again only when its text or font is not the one it was measured with.
  QSize cellSize(Row& row, const QStyleOptionViewItem& option, const QModelIndex& cell) const;

  QTreeView* m_list;
  // The measured rows, by the row's item.
  mutable QHash<const void*, Row> m_rows;
};

}  // namespace quorvan::console
