#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace quorvan::ui {

// A modal message box whose text shows as given: the standard boxes guess rich text from the
// first line, so a name or a reply from the network with a tag in it would render as markup.
QMessageBox::StandardButton ShowPlainMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                             const QString& text,
                                             QMessageBox::StandardButtons buttons = QMessageBox::Ok);

}  // namespace quorvan::ui
