/*
 * Runs one modal box on the stack and returns the button that closed it.
 */
#include "common/ui/PlainMessageBox.h"

namespace quorvan::ui {

QMessageBox::StandardButton ShowPlainMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                             const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, caption, text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  // exec returns the clicked StandardButton value, hence the cast.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace quorvan::ui
