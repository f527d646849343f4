#pragma once

#include <QObject>

class QAbstractButton;
class QMenu;

namespace quorvan::ui {

// A button that opens its pop-up menu when the pointer enters it, and on a click, at the
// button's lower left corner. Owned by the button; main thread.
class TMenuOnHover : public QObject {
  Q_OBJECT
 public:
  TMenuOnHover(QAbstractButton* button, QMenu* menu);

  void PopUp();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAbstractButton* m_button;
  QMenu* m_menu;
};

}  // namespace quorvan::ui
