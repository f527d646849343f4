#include "common/ui/PlainTextLines.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace quorvan::ui {

void AppendPlainLine(QTextEdit* view, const QString& text, const QTextCharFormat& format) {
  QTextDocument* document = view->document();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  // As append: the first paragraph of an empty view is the one already there.
  if (!document->isEmpty()) cursor.insertBlock();
  QString lines = text;
  lines.replace("\r\n", "\n").replace('\r', '\n');
  cursor.insertText(lines, format);
}

}  // namespace quorvan::ui
