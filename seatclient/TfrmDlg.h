#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;

namespace quorvan::seat {

// The seat client's message box: borderless, 257 x 123, an icon, the text, OK (and cancel), and
// an optional countdown after which it closes itself with OK. Main thread; modal.
class TfrmDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kTickMs = 100;

  explicit TfrmDlg(QWidget* parent = nullptr);
  // icon 0 to 3 (other values 0); buttonMode 1: OK alone, otherwise OK and cancel; countdownMs
  // <= 0: no countdown.
  void Setup(const QString& text, const QString& caption, int icon, int buttonMode, int countdownMs);
  // One countdown tick (the timer's; tests call it directly).
  void Tick();
  QString TitleText() const;
  int RemainingMs() const { return m_remainingMs; }

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  QLabel* m_title;
  QPushButton* m_close;
  QLabel* m_icon;
  QLabel* m_text;
  QPushButton* m_ok;
  QPushButton* m_cancel;
  QTimer* m_timer;
  QString m_caption;
  int m_remainingMs = 0;
};

// The seat's main window, on which every message box is centred whatever its parent (a parent
// never shown sits at 0, 0).
void SetMessageBoxCentre(QWidget* mainWindow);
// Where a message box of that size goes: centred on the main window while it shows, on its
// screen's (or the primary screen's) work area otherwise, and kept inside that work area.
QPoint MessageBoxPlace(QSize size);

// Shows the message box modally, placed by MessageBoxPlace; true when it ended with OK (a button
// or the countdown).
bool ShowMsgDlg(const QString& text, const QString& caption, int icon, int buttonMode, int countdownMs,
                QWidget* parent = nullptr);

}  // namespace quorvan::seat
