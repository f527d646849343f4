#include "console/TConsoleHelpers.h"

#include <QTreeWidget>

#include <algorithm>

namespace quorvan::console {

int CompareFloat(double a, double b) {
  if (a == b) return 0;
  return a > b ? 1 : -1;
}

QStringList SplitText(const QString& text, QChar separator) {
  if (text.isEmpty()) return {};
  return text.split(separator);
}

QString SortText(const QTreeWidgetItem* item, int column) { return item->text(column); }

int SortByColumn(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column, bool numeric, bool ascending) {
  const QString x = SortText(a, column);
  const QString y = SortText(b, column);
  const int result = numeric ? CompareFloat(x.toDouble(), y.toDouble()) : x.compare(y, Qt::CaseInsensitive);
  const int sign = result < 0 ? -1 : (result > 0 ? 1 : 0);
  return ascending ? sign : -sign;
}

namespace {
int stateRank(const QString& state) {
  if (state == "-1") return 0;
  if (state == "2") return 1;
  if (state == "1") return 2;
  if (state == "0") return 3;
  return 4;
}
}  // namespace

int SortClientList(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column, bool numeric) {
  if (column == 1) return SortByColumn(a, b, 1, false, true);
  if (column == 5) {
    const QString x = SortText(a, 5);
    const QString y = SortText(b, 5);
    if (x == y) return 0;
    return CompareFloat(stateRank(x), stateRank(y));
  }
  return SortByColumn(a, b, column, numeric, false);
}

void SortRows(QTreeWidget* list, int (*compare)(const QTreeWidgetItem*, const QTreeWidgetItem*, int, bool), int column,
              bool numeric) {
  QList<QTreeWidgetItem*> rows;
  while (list->topLevelItemCount() > 0) rows << list->takeTopLevelItem(0);
  std::stable_sort(rows.begin(), rows.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    return compare(a, b, column, numeric) < 0;
  });
  list->addTopLevelItems(rows);
}

int BorderHitTest(int width, int height, int band, int x, int y) {
  const bool left = x < band;
  const bool right = x >= width - band;
  const bool top = y < band;
  const bool bottom = y >= height - band;
  if (left && top) return 13;
  if (right && bottom) return 17;
  if (right && top) return 14;
  if (left && bottom) return 16;
  if (top) return 12;
  if (left) return 10;
  if (right) return 11;
  if (bottom) return 15;
  return -1;
}

Qt::CursorShape BorderCursor(int zone) {
  switch (zone) {
    case 10:
    case 11: return Qt::SizeHorCursor;
    case 12:
    case 15: return Qt::SizeVerCursor;
    case 13:
    case 17: return Qt::SizeFDiagCursor;
    case 14:
    case 16: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
  }
}

Qt::Edges BorderEdges(int zone) {
  switch (zone) {
    case 10: return Qt::LeftEdge;
    case 11: return Qt::RightEdge;
    case 12: return Qt::TopEdge;
    case 15: return Qt::BottomEdge;
    case 13: return Qt::TopEdge | Qt::LeftEdge;
    case 14: return Qt::TopEdge | Qt::RightEdge;
    case 16: return Qt::BottomEdge | Qt::LeftEdge;
    case 17: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
  }
}

QRect ResizedGeometry(const QRect& start, int zone, QPoint delta, QSize minimum) {
  const Qt::Edges edges = BorderEdges(zone);
  QRect r = start;
  if (edges & Qt::LeftEdge) r.setLeft(std::min(start.left() + delta.x(), start.right() + 1 - minimum.width()));
  if (edges & Qt::RightEdge) r.setRight(std::max(start.right() + delta.x(), start.left() + minimum.width() - 1));
  if (edges & Qt::TopEdge) r.setTop(std::min(start.top() + delta.y(), start.bottom() + 1 - minimum.height()));
  if (edges & Qt::BottomEdge) r.setBottom(std::max(start.bottom() + delta.y(), start.top() + minimum.height() - 1));
  return r;
}

}  // namespace quorvan::console
