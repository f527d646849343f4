/*
 * Holds the sorting helpers for the main window's lists and the helpers for its borderless window.
 * The comparisons return a negative value, zero or a positive value, and SortRows applies one of
 * them with a stable sort. BorderHitTest maps a point to a zone code, which BorderCursor and
 * BorderEdges translate into a cursor and window edges. DrawRoundFrame paints the window frame.
 */
#include "console/TConsoleHelpers.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QTreeWidget>

#include <algorithm>

namespace quorvan::console {

// A NaN on either side is neither equal nor greater, so it gives -1 in both orders.
int CompareFloat(double a, double b) {
  if (a == b) return 0;
  return a > b ? 1 : -1;
}

// Without the empty check, QString::split would return one empty piece. Example: "a,,b" gives "a",
// "" and "b".
QStringList SplitText(const QString& text, QChar separator) {
  if (text.isEmpty()) return {};
  return text.split(separator);
}

QString SortText(const QTreeWidgetItem* item, int column) { return item->text(column); }

int SortByColumn(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column, bool numeric, bool ascending) {
  const QString x = SortText(a, column);
  const QString y = SortText(b, column);
  const int result = numeric ? CompareFloat(x.toDouble(), y.toDouble()) : x.compare(y, Qt::CaseInsensitive);
  // QString::compare may return any magnitude. Reducing it to -1, 0 or 1 keeps it in the same
  // range as CompareFloat before it is negated for descending order.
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
  // numeric is ignored for columns 1 and 5.
  if (column == 1) return SortByColumn(a, b, 1, false, true);
  if (column == 5) {
    const QString x = SortText(a, 5);
    const QString y = SortText(b, 5);
    if (x == y) return 0;
    // Unknown states all rank 4, so two of them compare equal and keep their order under
    // SortRows's stable sort.
    return CompareFloat(stateRank(x), stateRank(y));
  }
  return SortByColumn(a, b, column, numeric, false);
}

void SortRows(QTreeWidget* list, int (*compare)(const QTreeWidgetItem*, const QTreeWidgetItem*, int, bool), int column,
              bool numeric) {
  QList<QTreeWidgetItem*> rows;
  while (list->topLevelItemCount() > 0) rows << list->takeTopLevelItem(0);
  // stable_sort keeps rows that compare equal in their previous order.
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
  // Corners are tested before sides. With width 100, height 80 and band 5, the point (2, 2) gives
  // 13 and (97, 40) gives 11.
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

namespace {

// A rectangle's outline with each corner cut by cut pixels.
QPolygon cutOutline(const QRect& r, int cut) {
  return QPolygon({QPoint(r.left() + cut, r.top()), QPoint(r.right() - cut, r.top()), QPoint(r.right(), r.top() + cut),
                   QPoint(r.right(), r.bottom() - cut), QPoint(r.right() - cut, r.bottom()),
                   QPoint(r.left() + cut, r.bottom()), QPoint(r.left(), r.bottom() - cut), QPoint(r.left(), r.top() + cut)});
}

}  // namespace

void DrawRoundFrame(QPainter& painter, QSize size, int topHeight, int bottomHeight, const QPixmap& top,
                    const QPixmap& bottom, const QColor& outer, const QColor& inner) {
  constexpr int kCut = 3;
  const int w = size.width();
  const int h = size.height();
  // A frame no larger than its two cuts has no room for the outlines, so nothing is drawn.
  if (w <= 2 * kCut || h <= 2 * kCut) return;
  painter.save();
  // Antialiasing is turned off so the one-pixel lines land on whole pixels.
  painter.setRenderHint(QPainter::Antialiasing, false);
  if (!top.isNull() && topHeight > 0) painter.drawPixmap(QRect(0, 0, w, topHeight), top);
  if (!bottom.isNull() && bottomHeight > 0) painter.drawPixmap(QRect(0, h - bottomHeight, w, bottomHeight), bottom);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(outer, 1));
  painter.drawPolygon(cutOutline(QRect(0, 0, w, h), kCut));
  painter.setPen(QPen(inner, 1));
  painter.drawPolygon(cutOutline(QRect(1, 1, w - 2, h - 2), kCut));
  // The corners between the two cut lines, in the outer colour.
  painter.setPen(QPen(outer, 1));
  // The top-left stroke runs from (1, 3) to (3, 1); the other three strokes mirror it at the right
  // and bottom edges.
  painter.drawLine(1, kCut, kCut, 1);
  painter.drawLine(w - 1 - kCut, 1, w - 2, kCut);
  painter.drawLine(w - 2, h - 1 - kCut, w - 1 - kCut, h - 2);
  painter.drawLine(kCut, h - 2, 1, h - 1 - kCut);
  painter.restore();
}

}  // namespace quorvan::console
