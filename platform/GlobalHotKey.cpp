/*
 * Grabs one function key, with an optional modifier, on the X root window and emits pressed when
 * the server reports it. Register opens a connection the object owns, grabs the key once for each
 * lock-mask combination, and hands the connection's socket to a QSocketNotifier. When that socket
 * turns readable, readEvents drains the queued events. Unregister and the destructor ungrab the
 * same combinations and close the connection through disconnectDisplay, which releases both the
 * notifier and the connection.
 */
#include "platform/GlobalHotKey.h"

#include "platform/XcbKeys.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

namespace quorvan::platform {

namespace {

constexpr std::uint32_t kKeysymF1 = 0xFFBE;
constexpr std::uint8_t kBadAccess = 10;
// Caps Lock and Num Lock (Mod2 on every common layout) must not stop the key from firing.
constexpr std::uint16_t kLockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

std::uint16_t maskOf(GlobalHotKey::Modifier modifier) {
  switch (modifier) {
    case GlobalHotKey::Modifier::Ctrl: return XCB_MOD_MASK_CONTROL;
    case GlobalHotKey::Modifier::Alt: return XCB_MOD_MASK_1;
    case GlobalHotKey::Modifier::Shift: return XCB_MOD_MASK_SHIFT;
    case GlobalHotKey::Modifier::None: break;
  }
  return 0;
}

}  // namespace

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {}

GlobalHotKey::~GlobalHotKey() { Unregister(); }

bool GlobalHotKey::Register(Modifier modifier, int functionKey) {
  // Any earlier grab and connection are released first, so a second Register replaces the first.
  Unregister();
  // Out-of-range numbers fall back to F12: 0 or 13 both register F12. F1 to F12 are consecutive
  // keysyms, so F12 is kKeysymF1 plus 11.
  if (functionKey < 1 || functionKey > 12) functionKey = 12;
  m_connection = xcb_connect(nullptr, nullptr);
  if (!m_connection || xcb_connection_has_error(m_connection)) {
    m_lastError = "no X display can be reached";
    disconnectDisplay();
    return false;
  }
  m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
  const std::vector<std::uint8_t> codes =
      KeycodesOf(m_connection, kKeysymF1 + static_cast<std::uint32_t>(functionKey - 1));
  // Only the first keycode bound to the keysym is grabbed.
  const std::uint8_t keycode = codes.empty() ? 0 : codes.front();
  if (!keycode) {
    m_lastError = "the keyboard has no key F" + std::to_string(functionKey);
    disconnectDisplay();
    return false;
  }
  const std::uint16_t mask = maskOf(modifier);
  // Each of the four lock combinations is grabbed with a checked request, so a conflict is seen
  // before the next one is tried.
  for (std::uint16_t lock : kLockMasks) {
    xcb_void_cookie_t cookie = xcb_grab_key_checked(m_connection, 1, m_root, static_cast<std::uint16_t>(mask | lock),
                                                    keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
      m_lastError = error->error_code == kBadAccess ? "another program holds the key" : "the key cannot be grabbed";
      std::free(error);
      xcb_ungrab_key(m_connection, keycode, m_root, XCB_MOD_MASK_ANY);
      disconnectDisplay();
      return false;
    }
  }
  xcb_flush(m_connection);
  m_keycode = keycode;
  m_modifiers = mask;
  // The notifier puts the connection's descriptor into Qt's event loop, which then calls
  // readEvents.
  m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &GlobalHotKey::readEvents);
  return true;
}

void GlobalHotKey::Unregister() {
  if (m_connection && m_keycode) {
    for (std::uint16_t lock : kLockMasks) {
      xcb_ungrab_key(m_connection, m_keycode, m_root, static_cast<std::uint16_t>(m_modifiers | lock));
    }
    xcb_flush(m_connection);
  }
  m_keycode = 0;
  disconnectDisplay();
}

void GlobalHotKey::readEvents() {
  if (!m_connection) return;
  bool hit = false;
  // All queued events are drained, because XCB may have read several at once from the socket.
  while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
    // The mask clears the bit X sets on events sent by another client, so those presses count too.
    if ((event->response_type & 0x7F) == XCB_KEY_PRESS) {
      const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
      if (press->detail == m_keycode) hit = true;
    }
    std::free(event);
  }
  if (xcb_connection_has_error(m_connection)) {
    // The X server went away: nothing more can arrive.
    m_lastError = "the X connection was lost";
    m_keycode = 0;
    disconnectDisplay();
  }
  // Several presses drained together emit pressed only once.
  if (hit) emit pressed();
}

void GlobalHotKey::disconnectDisplay() {
  // The notifier is deleted before the connection closes, so it never watches a closed descriptor.
  delete m_notifier;
  m_notifier = nullptr;
  if (m_connection) xcb_disconnect(m_connection);
  m_connection = nullptr;
}

}  // namespace quorvan::platform
