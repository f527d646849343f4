#pragma once

#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

namespace quorvan::platform {

// A system-wide hot key: one function key with at most one modifier.
//
// Stands in for a global atom plus RegisterHotKey: the key is grabbed on the X server's root
// window through an X connection of this object's own (the display named by $DISPLAY), so it
// works whatever platform Qt itself draws on. A key another client has grabbed already is a
// conflict, as a taken atom or hot key was. Main thread; the grab ends with Unregister or the
// object.
class GlobalHotKey : public QObject {
  Q_OBJECT
 public:
  enum class Modifier { None, Ctrl, Alt, Shift };

  explicit GlobalHotKey(QObject* parent = nullptr);
  ~GlobalHotKey() override;

  // RegisterHotKey: true when F<functionKey> (1 to 12) with the modifier is grabbed; false when
  // no X display can be reached or another client holds the key (lastError says which).
  bool Register(Modifier modifier, int functionKey);
  // UnregisterHotKey and the atom's deletion; nothing when not registered.
  void Unregister();
  bool registered() const { return m_keycode != 0; }
  const std::string& lastError() const { return m_lastError; }

 signals:
  void pressed();

 private:
  void readEvents();
  void disconnectDisplay();

  xcb_connection_t* m_connection = nullptr;
  std::uint32_t m_root = 0;
  std::uint8_t m_keycode = 0;
  std::uint16_t m_modifiers = 0;
  QSocketNotifier* m_notifier = nullptr;
  std::string m_lastError;
};

}  // namespace quorvan::platform
