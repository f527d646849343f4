/*
 * Grabs a fixed list of system shortcuts on the X root window over a connection of its own, so
 * that their key presses come here rather than to other clients, and drops them. Install connects,
 * grabs each shortcut's keycodes under every lock and Shift combination, and records an outcome
 * per shortcut in m_shortcuts and each grab that took in m_grabs. It then watches the connection's
 * socket, where readEvents drains and counts key presses. Release ungrabs what m_grabs lists and
 * disconnects; the destructor calls it. Calling Install again while connected does nothing and
 * returns true.
 */
#include "platform/ShortcutGrab.h"

#include "platform/XcbKeys.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

namespace quorvan::platform {

namespace {

// The X error code received when another client already holds the same grab.
constexpr std::uint8_t kBadAccess = 10;
constexpr std::uint32_t kKeysymTab = 0xFF09;
constexpr std::uint32_t kKeysymEscape = 0xFF1B;
constexpr std::uint32_t kKeysymDelete = 0xFFFF;
constexpr std::uint32_t kKeysymF4 = 0xFFC1;
constexpr std::uint32_t kKeysymSuperL = 0xFFEB;
constexpr std::uint32_t kKeysymSuperR = 0xFFEC;
constexpr std::uint16_t kAlt = XCB_MOD_MASK_1;
constexpr std::uint16_t kCtrl = XCB_MOD_MASK_CONTROL;
// A grab is for one exact modifier state: Caps Lock and Num Lock (Mod2 on every common layout)
// must not let the shortcut through, nor Shift held with it.
constexpr std::uint16_t kLockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Together with kLockMasks, each keycode is grabbed under 2 × 4 = 8 modifier states; Alt+Tab on
// one keycode makes 8 requests.
constexpr std::uint16_t kExtraMasks[] = {0, XCB_MOD_MASK_SHIFT};

struct ShortcutKey {
  const char* name;
  std::uint32_t keysym;
  std::uint16_t modifiers;
};

constexpr ShortcutKey kShortcuts[] = {
    {"Alt+Tab", kKeysymTab, kAlt},
    {"Alt+Esc", kKeysymEscape, kAlt},
    {"Ctrl+Esc", kKeysymEscape, kCtrl},
    {"Ctrl+Alt+Delete", kKeysymDelete, kCtrl | kAlt},
    {"Alt+F4", kKeysymF4, kAlt},
    {"Super_L", kKeysymSuperL, 0},
    {"Super_R", kKeysymSuperR, 0},
};

}  // namespace

ShortcutGrab::ShortcutGrab(QObject* parent) : QObject(parent) {}

ShortcutGrab::~ShortcutGrab() { Release(); }

bool ShortcutGrab::Install() {
  if (m_connection) return true;
  m_shortcuts.clear();
  m_connection = xcb_connect(nullptr, nullptr);
  // A failed xcb_connect still returns a connection object, which disconnectDisplay frees.
  if (!m_connection || xcb_connection_has_error(m_connection)) {
    disconnectDisplay();
    return false;
  }
  // Only the first screen's root window is grabbed on.
  m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
  for (const ShortcutKey& key : kShortcuts) {
    Shortcut outcome{key.name, Result::Grabbed};
    const std::vector<std::uint8_t> codes = KeycodesOf(m_connection, key.keysym);
    // NoKey means the keysym has no keycode in the current keyboard map, so nothing is grabbed for
    // it.
    if (codes.empty()) outcome.result = Result::NoKey;
    for (std::uint8_t code : codes) {
      for (std::uint16_t extra : kExtraMasks) {
        for (std::uint16_t lock : kLockMasks) {
          const auto modifiers = static_cast<std::uint16_t>(key.modifiers | extra | lock);
          // Each grab is checked with its own round trip, so an error is tied to the shortcut it
          // belongs to.
          xcb_void_cookie_t cookie = xcb_grab_key_checked(m_connection, 1, m_root, modifiers, code,
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
          if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            // One held combination is enough to report; the others are still ours.
            if (outcome.result == Result::Grabbed)
              outcome.result = error->error_code == kBadAccess ? Result::HeldElsewhere : Result::Failed;
            std::free(error);
            continue;
          }
          // Only grabs that took are recorded, so Release ungrabs exactly those.
          m_grabs.push_back({code, modifiers});
        }
      }
    }
    m_shortcuts.push_back(outcome);
  }
  xcb_flush(m_connection);
  // Parented to this object and deleted by disconnectDisplay; its signal drains the connection
  // whenever events arrive.
  m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &ShortcutGrab::readEvents);
  return true;
}

void ShortcutGrab::Release() {
  // On a broken connection the grabs are not ungrabbed; the list is cleared either way.
  if (m_connection && !xcb_connection_has_error(m_connection)) {
    for (const Grab& grab : m_grabs) xcb_ungrab_key(m_connection, grab.keycode, m_root, grab.modifiers);
    // A round trip, so the server has dropped the grabs when this returns.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
  }
  m_grabs.clear();
  disconnectDisplay();
}

void ShortcutGrab::readEvents() {
  if (!m_connection) return;
  while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
    // The mask strips the high bit set on sent events, so synthetic presses count too. Releases
    // and all other events are freed uncounted.
    if ((event->response_type & 0x7F) == XCB_KEY_PRESS) ++m_swallowed;
    std::free(event);
  }
  if (xcb_connection_has_error(m_connection)) {
    // The X server went away, and our grabs with it.
    m_grabs.clear();
    disconnectDisplay();
  }
}

// Can be called repeatedly: both members are reset, so a second call does nothing.
void ShortcutGrab::disconnectDisplay() {
  delete m_notifier;
  m_notifier = nullptr;
  if (m_connection) xcb_disconnect(m_connection);
  m_connection = nullptr;
}

}  // namespace quorvan::platform
