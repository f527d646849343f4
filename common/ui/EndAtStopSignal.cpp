#include "common/ui/EndAtStopSignal.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace quorvan::ui {

void EndAtStopSignal(const std::function<void()>& end) {
  // Collected first: a rejected dialog may close or delete others.
  std::vector<QPointer<QDialog>> open;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) open.emplace_back(dialog);
  }
  for (const QPointer<QDialog>& dialog : open) {
    if (dialog && dialog->isVisible()) dialog->reject();
  }
  if (end) end();
  // quit() may be refused by a window that will not close, and does nothing before the main loop
  // runs; exit() leaves every loop now. The main loop resets that when it starts later, so the
  // queued exit ends it there.
  QCoreApplication::exit(0);
  QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

}  // namespace quorvan::ui
