#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace quorvan::platform {
class ShortcutGrab;
}

namespace quorvan::seat {

class TFrm_LockLogin;

// The lock screen: a borderless window over the whole screen, always on top, that takes the
// keyboard and the pointer (an X grab: the window manager's shortcuts such as Alt+Tab, Alt+F4
// and the Super key do not reach it) and hands typing to the unlock window over it. Its opacity
// is 1 of 255; without a compositor the window is opaque and shows plain black, which covers the
// desktop the same way.
//
// X refuses a grab while the window manager has not mapped the window yet or another client holds
// the keyboard or the pointer (a slow or busy desktop): the lock tries again until it holds both.
//
// From the first showing on, the switching shortcuts stay blocked by passive grabs until the
// program ends (also after an unlock); a shortcut the window manager holds already cannot be
// taken and is logged.
//
// Main thread.
class TFrm_Lock : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kLoginDelayMs = 100;
  // A refused grab is tried again after this long, as long as the lock shows.
  static constexpr int kGrabRetryMs = 200;
  static constexpr double kOpacity = 1.0 / 255.0;
  // At most this many modal windows are closed when the lock shows (a close could open another).
  static constexpr int kMaxModalWindows = 16;

  explicit TFrm_Lock(QWidget* parent = nullptr);
  ~TFrm_Lock() override;

  // Shows the lock screen unless it is showing; false when it already was.
  bool ShowLockScreen();
  bool Showing() const { return m_showing; }
  TFrm_LockLogin* LoginWindow() const { return m_login; }
  // Whether the lock holds the keyboard and the pointer (X granted both grabs).
  bool KeyboardGrabbed() const { return m_held; }
  // The passive shortcut grabs; null before the first showing.
  const platform::ShortcutGrab* Shortcuts() const { return m_shortcuts.get(); }

  std::function<void(int level, const std::string& text)> OnLog;
  std::function<void()> OnUnlocked;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void timerLogin();
  void takeGrabs();
  void unlocked();
  // Lets go of the keyboard and the pointer and stops the lock's timers.
  void endLock();
  void forwardKey(QKeyEvent* event);
  void log(int level, const std::string& text) const;
  void closeModalWindows();
  void blockShortcuts();

  TFrm_LockLogin* m_login = nullptr;
  QTimer m_loginTimer;
  QTimer m_grabTimer;
  std::unique_ptr<platform::ShortcutGrab> m_shortcuts;
  bool m_showing = false;
  bool m_grabbed = false;  // Qt routes keys and clicks to this window
  bool m_held = false;     // X granted the keyboard and pointer grabs
  int m_grabRefusals = 0;  // on this showing
  bool m_quitting = false;  // the application's quit is closing the windows
};

}  // namespace quorvan::seat
