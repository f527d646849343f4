#pragma once

#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

namespace quorvan::platform {

// Keeps the desktop's switching shortcuts (Alt+Tab, Alt+Esc, Ctrl+Esc, Ctrl+Alt+Delete, Alt+F4,
// the left and right Super keys; each also with Shift held) from doing anything, without holding
// the keyboard: passive key grabs on the X server's root window through an X connection of this
// object's own, whose presses are read and dropped. A shortcut that the window manager (or any
// other client) grabbed first cannot be taken over: X answers BadAccess, and the shortcut is
// reported as held elsewhere. Every grab ends with Release(), the object, or the program (the X
// server drops a client's grabs with its connection).
//
// Main thread.
class ShortcutGrab : public QObject {
  Q_OBJECT
 public:
  enum class Result { Grabbed, HeldElsewhere, NoKey, Failed };
  struct Shortcut {
    std::string name;  // "Alt+Tab", ...
    Result result = Result::Failed;
  };

  explicit ShortcutGrab(QObject* parent = nullptr);
  ~ShortcutGrab() override;

  // Grabs every shortcut it can on the display named by $DISPLAY; false when no display can be
  // reached. A second call while installed does nothing and returns true.
  bool Install();
  void Release();
  bool installed() const { return m_connection != nullptr; }
  // The outcome per shortcut of the last Install().
  const std::vector<Shortcut>& shortcuts() const { return m_shortcuts; }
  // Presses swallowed so far.
  int swallowed() const { return m_swallowed; }

 private:
  struct Grab {
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0;
  };
  void readEvents();
  void disconnectDisplay();

  xcb_connection_t* m_connection = nullptr;
  std::uint32_t m_root = 0;
  std::vector<Grab> m_grabs;
  std::vector<Shortcut> m_shortcuts;
  QSocketNotifier* m_notifier = nullptr;
  int m_swallowed = 0;
};

}  // namespace quorvan::platform
