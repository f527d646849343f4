#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <Qt>

class QColor;
class QPainter;
class QPixmap;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvan::console {

// Small operations of the main window that several pages use.

// 0 equal, 1 a greater, -1 a smaller.
int CompareFloat(double a, double b);

// Every piece between separators, the piece after the last one included; an empty text gives none.
QStringList SplitText(const QString& text, QChar separator);

// The sort text of a column: the caption for column 0, sub-item n-1 for column n.
QString SortText(const QTreeWidgetItem* item, int column);

// List-view order: numbers (unparsable text counts 0) when numeric, else text without case;
// ascending when ascending is set. Negative: a before b.
int SortByColumn(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column, bool numeric, bool ascending);

// Seat-list order: column 1 by text ascending; column 5 by state ("-1", "2", "1", "0", others);
// the rest as SortByColumn but always descending.
int SortClientList(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column, bool numeric);

// Sorts the top-level rows of a list with one of the comparisons above.
void SortRows(QTreeWidget* list, int (*compare)(const QTreeWidgetItem*, const QTreeWidgetItem*, int, bool),
              int column, bool numeric);

// The border zone of a borderless window: the Windows hit-test codes 10..17, or -1 inside.
int BorderHitTest(int width, int height, int band, int x, int y);
// The sizing cursor of a border zone.
Qt::CursorShape BorderCursor(int zone);
// The window edges a border zone moves.
Qt::Edges BorderEdges(int zone);

// The frame of a borderless window of size: the top picture stretched over the top band and the
// bottom picture over the bottom band, then two one-pixel outlines with corners cut by 3 pixels
// (the outer one on the edge, the inner one a pixel inside) and a short diagonal stroke closing
// each corner between them.
void DrawRoundFrame(QPainter& painter, QSize size, int topHeight, int bottomHeight, const QPixmap& top,
                    const QPixmap& bottom, const QColor& outer, const QColor& inner);

}  // namespace quorvan::console
