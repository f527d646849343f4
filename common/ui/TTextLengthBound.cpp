#include "common/ui/TTextLengthBound.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

namespace quorvan::ui {

TTextLengthBound::TTextLengthBound(QTextEdit* field, int maxChars)
    : QObject(field), m_field(field), m_maxChars(std::max(maxChars, 0)) {
  connect(field->document(), &QTextDocument::contentsChange, this,
          [this](int position, int, int added) { m_changeEnd = position + added; });
  // Cut once the edit is complete: the document is not changed from inside its own change.
  connect(field, &QTextEdit::textChanged, this, &TTextLengthBound::enforce);
}

void TTextLengthBound::enforce() {
  if (m_cutting) return;
  // A plain-text document's positions are the plain text's indices (a paragraph end is one '\n').
  const QString text = m_field->toPlainText();
  const int excess = static_cast<int>(text.size()) - m_maxChars;
  const int changeEnd = m_changeEnd;
  m_changeEnd = -1;
  if (excess <= 0) return;
  int end = changeEnd < 0 ? static_cast<int>(text.size()) : std::min(changeEnd, static_cast<int>(text.size()));
  // A change shorter than the excess (a bound met by a text set before it) cuts the tail.
  if (end < excess) end = static_cast<int>(text.size());
  int start = end - excess;
  // Never half a character: a pair of UTF-16 units goes whole.
  if (start > 0 && text.at(start - 1).isHighSurrogate()) --start;
  m_cutting = true;
  QTextCursor cut(m_field->document());
  // One step with the insertion it cuts, so an undo takes back both.
  cut.joinPreviousEditBlock();
  cut.setPosition(start);
  cut.setPosition(end, QTextCursor::KeepAnchor);
  cut.removeSelectedText();
  cut.endEditBlock();
  m_cutting = false;
}

}  // namespace quorvan::ui
