#include "platform/GlobalHotKey.h"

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

// The first key code whose mapping holds the key symbol; 0 when none does.
std::uint8_t keycodeOf(xcb_connection_t* c, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const std::uint8_t first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* reply =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(count)), nullptr);
  if (!reply) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int perCode = reply->keysyms_per_keycode;
  std::uint8_t found = 0;
  for (int i = 0; i < count && !found; ++i) {
    for (int j = 0; j < perCode; ++j) {
      if (syms[i * perCode + j] == keysym) {
        found = static_cast<std::uint8_t>(first + i);
        break;
      }
    }
  }
  std::free(reply);
  return found;
}

}  // namespace

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {}

GlobalHotKey::~GlobalHotKey() { Unregister(); }

bool GlobalHotKey::Register(Modifier modifier, int functionKey) {
  Unregister();
  if (functionKey < 1 || functionKey > 12) functionKey = 12;
  m_connection = xcb_connect(nullptr, nullptr);
  if (!m_connection || xcb_connection_has_error(m_connection)) {
    m_lastError = "no X display can be reached";
    disconnectDisplay();
    return false;
  }
  m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
  const std::uint8_t keycode = keycodeOf(m_connection, kKeysymF1 + static_cast<std::uint32_t>(functionKey - 1));
  if (!keycode) {
    m_lastError = "the keyboard has no key F" + std::to_string(functionKey);
    disconnectDisplay();
    return false;
  }
  const std::uint16_t mask = maskOf(modifier);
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
  while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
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
  if (hit) emit pressed();
}

void GlobalHotKey::disconnectDisplay() {
  delete m_notifier;
  m_notifier = nullptr;
  if (m_connection) xcb_disconnect(m_connection);
  m_connection = nullptr;
}

}  // namespace quorvan::platform
