#include "console/calls/TCallRowDelegate.h"

#include <QTreeView>

#include <algorithm>

namespace quorvan::console {

TCallRowDelegate::TCallRowDelegate(QTreeView* list) : QStyledItemDelegate(list), m_list(list) {}

QSize TCallRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  const int columns = index.model()->columnCount(index.parent());
  for (int column = 0; column < columns; ++column) {
    if (column == index.column() || m_list->isColumnHidden(column)) continue;
    const QSize cell = QStyledItemDelegate::sizeHint(option, index.siblingAtColumn(column));
    size.setHeight(std::max(size.height(), cell.height()));
  }
  return size;
}

}  // namespace quorvan::console
