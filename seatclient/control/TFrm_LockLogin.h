#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace quorvan::seat {

// The unlock window over the lock screen: "计算机锁定", the cafe's unlock password and an OK
// button; no cancel and no close. The password field hides what is typed (staff type it in front
// of guests).
//
// Main thread.
class TFrm_LockLogin : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 380;
  static constexpr int kHeight = 200;

  explicit TFrm_LockLogin(QWidget* parent = nullptr);

  // Empties the field and shows the window centred on the screen.
  void OpenUnlock();
  // The OK button or Enter: the password as typed goes to CheckPassword; true ends the lock.
  void DoUnlock();
  QLineEdit* PasswordField() const { return m_password; }
  QPushButton* OkButton() const { return m_ok; }

  // The core's answer to the password (SetUnlockByPwd, at most 2,000 ms).
  std::function<bool(const std::string& password)> CheckPassword;
  // The right password was given.
  std::function<void()> OnUnlocked;
  // Whether a close other than the unlock may go through (the program is quitting).
  std::function<bool()> ClosingAllowed;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QLineEdit* m_password = nullptr;
  QPushButton* m_ok = nullptr;
};

}  // namespace quorvan::seat
