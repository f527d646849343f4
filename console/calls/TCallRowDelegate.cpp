/*
 * Gives each row of the call tree the height of its tallest visible cell, keeping each measured
 * cell size per row item (the index's internal pointer) so that a row is measured again only when
 * a cell's text or font changes.
 */
#include "console/calls/TCallRowDelegate.h"

#include <QTreeView>

#include <algorithm>

namespace quorvan::console {

TCallRowDelegate::TCallRowDelegate(QTreeView* list) : QStyledItemDelegate(list), m_list(list) {
  // The kept sizes check themselves against their cell's text and font; these only let go of
  // the rows that are gone.
  QAbstractItemModel* model = list->model();
  // Entries are keyed by the column-0 index's internal pointer and dropped before the rows go,
  // while their indexes can still be built.
  connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex& parent, int first, int last) {
            for (int row = first; row <= last; ++row)
              m_rows.remove(m_list->model()->index(row, 0, parent).internalPointer());
          });
  // A reset leaves no row to match, so every kept size goes.
  connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_rows.clear(); });
}

QSize TCallRowDelegate::cellSize(Row& row, const QStyleOptionViewItem& option, const QModelIndex& cell) const {
  Cell& kept = row.cells[cell.column()];
  const QString text = cell.data(Qt::DisplayRole).toString();
  const QVariant font = cell.data(Qt::FontRole);
  // A cell is measured again when it was never measured or when its text or font differs from the
  // ones its kept size came from.
  if (!kept.size.isValid() || kept.text != text || kept.font != font) {
    kept.size = QStyledItemDelegate::sizeHint(option, cell);
    kept.text = text;
    kept.font = font;
  }
  return kept.size;
}

QSize TCallRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const void* item = index.internalPointer();
  // Items without an internal pointer would all share the null key, so they are measured each time
  // and never kept.
  if (item == nullptr) return QStyledItemDelegate::sizeHint(option, index);
  const int columns = index.model()->columnCount(index.parent());
  Row& row = m_rows[item];
  // A change in the column count throws away every kept size of the row.
  if (row.cells.size() != columns) row.cells = QList<Cell>(columns);
  QSize size = cellSize(row, option, index);
  for (int column = 0; column < columns; ++column) {
    // Hidden columns do not count: with cell heights 20 (asked), 48 (shown) and 60 (hidden), the
    // row is 48 high.
    if (column == index.column() || m_list->isColumnHidden(column)) continue;
    size.setHeight(std::max(size.height(), cellSize(row, option, index.siblingAtColumn(column)).height()));
  }
  return size;
}

}  // namespace quorvan::console
