#pragma once

#include <QString>
#include <QTextCharFormat>

class QTextEdit;

namespace quorvan::ui {

// Appends text as a new paragraph of a rich-text view, always as text: QTextEdit::append guesses
// rich text by the first tag, so a typed "<b>" would render and an escaped "&amp;" would show
// its entity. Line breaks in the text stay line breaks.
void AppendPlainLine(QTextEdit* view, const QString& text, const QTextCharFormat& format = QTextCharFormat());

}  // namespace quorvan::ui
