#include "seatclient/control/TFrm_Lock.h"

#include "platform/ShortcutGrab.h"
#include "seatclient/control/TFrm_LockLogin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace quorvan::seat {

TFrm_Lock::TFrm_Lock(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("Frm_Lock");
  setWindowTitle(QString::fromUtf8("计算机锁定"));
  setWindowOpacity(kOpacity);
  setFocusPolicy(Qt::StrongFocus);
  if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->geometry());
  m_login = new TFrm_LockLogin(this);
  m_login->OnUnlocked = [this] { unlocked(); };
  m_login->ClosingAllowed = [this] { return m_quitting; };
  m_loginTimer.setSingleShot(true);
  m_loginTimer.setInterval(kLoginDelayMs);
  connect(&m_loginTimer, &QTimer::timeout, this, &TFrm_Lock::timerLogin);
  m_grabTimer.setSingleShot(true);
  m_grabTimer.setInterval(kGrabRetryMs);
  connect(&m_grabTimer, &QTimer::timeout, this, &TFrm_Lock::takeGrabs);
  // The program's quit reaches the application object before it closes the windows.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TFrm_Lock::~TFrm_Lock() {
  m_loginTimer.stop();
  m_grabTimer.stop();
  m_shortcuts.reset();
  if (m_grabbed) {
    releaseKeyboard();
    releaseMouse();
  }
}

bool TFrm_Lock::ShowLockScreen() {
  if (m_showing) return false;
  m_showing = true;
  closeModalWindows();
  blockShortcuts();
  if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->geometry());
  showFullScreen();
  raise();
  activateWindow();
  log(0, "lock screen shown");
  m_loginTimer.start();
  return true;
}

void TFrm_Lock::closeModalWindows() {
  // A modal window left open (a message, a question) would end up under the lock screen, out of
  // reach, and Qt gives the pointer to the modal window only: the unlock window's button would
  // never take a click. Closed as if cancelled; a window that refuses is hidden.
  for (int left = kMaxModalWindows; left > 0; --left) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    const std::string title = modal->windowTitle().toStdString();
    log(0, "a modal window left open is closed under the lock" + (title.empty() ? "" : ": " + title));
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    if (modal->isVisible()) modal->hide();
  }
}

void TFrm_Lock::blockShortcuts() {
  if (m_shortcuts && m_shortcuts->installed()) return;
  if (!m_shortcuts) m_shortcuts = std::make_unique<platform::ShortcutGrab>();
  if (!m_shortcuts->Install()) {
    log(1, "shortcuts not blocked: no X display can be reached");
    return;
  }
  std::string blocked;
  for (const auto& shortcut : m_shortcuts->shortcuts()) {
    switch (shortcut.result) {
      case platform::ShortcutGrab::Result::Grabbed:
        blocked += (blocked.empty() ? "" : ", ") + shortcut.name;
        break;
      case platform::ShortcutGrab::Result::HeldElsewhere:
        log(1, "shortcut " + shortcut.name + " is held by the window manager: not blocked");
        break;
      case platform::ShortcutGrab::Result::NoKey:
        log(1, "shortcut " + shortcut.name + " has no key on this keyboard");
        break;
      case platform::ShortcutGrab::Result::Failed:
        log(1, "shortcut " + shortcut.name + " could not be grabbed");
        break;
    }
  }
  log(0, "shortcuts blocked until the program ends: " + (blocked.empty() ? std::string("none") : blocked));
}

void TFrm_Lock::timerLogin() {
  if (!m_showing) return;
  m_login->OpenUnlock();
  // The grab waits for the window to be mapped: X refuses a grab on an unmapped window.
  grabKeyboard();
  grabMouse();
  m_grabbed = true;
  m_grabRefusals = 0;
  takeGrabs();
}

void TFrm_Lock::takeGrabs() {
  if (!m_showing || !m_grabbed) return;
  // Qt's own grab calls do not say whether X granted them; asked again here, they do (a grab
  // this client holds already is granted again).
  QWindow* window = windowHandle();
  m_held = window && window->setKeyboardGrabEnabled(true) && window->setMouseGrabEnabled(true);
  if (m_held) {
    if (m_grabRefusals > 0)
      log(0, "keyboard and pointer taken at try " + std::to_string(m_grabRefusals + 1));
    return;
  }
  // Only X grants grabs; elsewhere (a test's offscreen screen) asking again would change nothing.
  const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
  if (m_grabRefusals++ == 0)
    log(1, x11 ? "keyboard or pointer not granted yet (the window is not mapped or another program holds it): "
                 "tried again until it is"
               : "keyboard and pointer not grabbed: this display does not grant grabs");
  if (x11) m_grabTimer.start();
}

void TFrm_Lock::endLock() {
  m_loginTimer.stop();
  m_grabTimer.stop();
  releaseKeyboard();
  releaseMouse();
  m_grabbed = false;
  m_held = false;
  m_showing = false;
}

void TFrm_Lock::unlocked() {
  endLock();
  hide();
  log(0, "lock screen ended by the unlock password");
  if (OnUnlocked) OnUnlocked();
}

void TFrm_Lock::forwardKey(QKeyEvent* event) {
  if (!m_login->isVisible()) return;
  QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                 event->nativeVirtualKey(), event->nativeModifiers(), event->text(), event->isAutoRepeat(),
                 static_cast<quint16>(event->count()));
  QCoreApplication::sendEvent(m_login->PasswordField(), &copy);
}

void TFrm_Lock::keyPressEvent(QKeyEvent* event) {
  // Switching keys that reach us while the grab holds are swallowed; the rest is typing.
  const bool alt = event->modifiers() & Qt::AltModifier;
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const int key = event->key();
  if ((alt && (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape || key == Qt::Key_F4)) ||
      (ctrl && key == Qt::Key_Escape) || (ctrl && alt && key == Qt::Key_Delete) || key == Qt::Key_Super_L ||
      key == Qt::Key_Super_R || key == Qt::Key_Meta) {
    event->accept();
    return;
  }
  forwardKey(event);
}

void TFrm_Lock::keyReleaseEvent(QKeyEvent* event) { forwardKey(event); }

void TFrm_Lock::mousePressEvent(QMouseEvent* event) {
  // The pointer is ours while locked: a click on the unlock window's button still counts.
  QPushButton* ok = m_login->OkButton();
  if (m_login->isVisible() && event->button() == Qt::LeftButton &&
      QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size()).contains(event->globalPosition().toPoint())) {
    m_login->DoUnlock();
  }
  event->accept();
}

void TFrm_Lock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}

bool TFrm_Lock::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
    // The quit closes every window within this event; the flag is gone by the next loop turn.
    m_quitting = true;
    QTimer::singleShot(0, this, [this] { m_quitting = false; });
  }
  return false;
}

void TFrm_Lock::closeEvent(QCloseEvent* event) {
  // Alt+F4 or the window manager's close: the lock stays.
  if (!m_showing) return;
  if (!m_quitting) {
    event->ignore();
    return;
  }
  // The program's quit closes every window (SIGTERM at the session's end): a refusal here would
  // cancel the quit and keep the seat running.
  endLock();
  log(0, "lock screen closed as the program ends");
}

void TFrm_Lock::log(int level, const std::string& text) const {
  if (OnLog) OnLog(level, text);
}

}  // namespace quorvan::seat
