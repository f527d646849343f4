#pragma once

#include <QObject>

class QTextEdit;

namespace quorvan::ui {

// Bounds a plain-text QTextEdit to a number of characters the way QLineEdit::setMaxLength bounds
// a line: what is typed past the bound is refused, a paste or drop is cut to fit, and the cursor
// stays where the text went in. Only the part just put in is cut, never what was there before.
// Main thread; a child of the field, so it ends with it.
class TTextLengthBound : public QObject {
  Q_OBJECT
 public:
  TTextLengthBound(QTextEdit* field, int maxChars);

  int MaxChars() const { return m_maxChars; }

 private:
  void enforce();

  QTextEdit* m_field;
  int m_maxChars;
  // Where the last change to the text ended (document position); -1 when unknown.
  int m_changeEnd = -1;
  bool m_cutting = false;
};

}  // namespace quorvan::ui
