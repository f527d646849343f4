#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace quorvan::seat {

// What the tray's icon and balloon tell where no tray shows them: a small notice at the bottom-
// right corner of the work area, above other windows, that never takes the focus. It says that
// the seat is connecting to the core service at its address and waits for it. A click puts it
// away until it is shown again. Main thread; owned by the main window.
class TFrm_LinkWait : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 300;
  static constexpr int kHeight = 96;
  static constexpr int kTitleHeight = 28;

  explicit TFrm_LinkWait(QWidget* parent = nullptr);

  // Shows the notice naming the core's address ("192.168.1.5:10000"), or raises it when shown.
  void ShowWaiting(const QString& address);
  // The lines it shows, title first.
  QStringList Lines() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLabel* m_title = nullptr;
  QLabel* m_text = nullptr;
  QLabel* m_address = nullptr;
};

}  // namespace quorvan::seat
