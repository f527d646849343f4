#pragma once

#include "platform/XcbKeys.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace quorvan::test {

// Whether a key with these modifiers is free on the display named by $DISPLAY: a client of its
// own tries the passive grab on the root window (X refuses it with BadAccess while another
// client holds it) and lets go at once. Holding a key keeps it held until release() or the end;
// the whole keyboard likewise until releaseKeyboard().
class XKeyProbe {
 public:
  static constexpr std::uint32_t kTab = 0xFF09;
  static constexpr std::uint32_t kEscape = 0xFF1B;
  static constexpr std::uint32_t kSuperL = 0xFFEB;
  static constexpr std::uint16_t kAlt = XCB_MOD_MASK_1;
  static constexpr std::uint16_t kCtrl = XCB_MOD_MASK_CONTROL;

  XKeyProbe() : m_connection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_connection)) return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
  }
  ~XKeyProbe() { xcb_disconnect(m_connection); }
  XKeyProbe(const XKeyProbe&) = delete;
  XKeyProbe& operator=(const XKeyProbe&) = delete;

  bool connected() const { return m_root != 0; }
  // Grabs it and keeps it; false when another client holds it.
  bool hold(std::uint32_t keysym, std::uint16_t modifiers) {
    if (!connected()) return false;
    const auto codes = platform::KeycodesOf(m_connection, keysym);
    if (codes.empty()) return false;
    for (std::uint8_t code : codes) {
      xcb_generic_error_t* error = xcb_request_check(
          m_connection, xcb_grab_key_checked(m_connection, 1, m_root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      if (error) {
        std::free(error);
        release();
        return false;
      }
    }
    return true;
  }
  bool isFree(std::uint32_t keysym, std::uint16_t modifiers) {
    const bool free = hold(keysym, modifiers);
    release();
    return free;
  }
  // An active grab of the whole keyboard, as a window manager takes during its menus; false when
  // another client holds it.
  bool holdKeyboard() {
    if (!connected()) return false;
    auto* reply = xcb_grab_keyboard_reply(
        m_connection,
        xcb_grab_keyboard(m_connection, 0, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool held = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return held;
  }
  void releaseKeyboard() {
    if (!connected()) return;
    xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
  }
  void release() {
    if (!connected()) return;
    xcb_ungrab_key(m_connection, XCB_GRAB_ANY, m_root, XCB_MOD_MASK_ANY);
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
  }

 private:
  xcb_connection_t* m_connection;
  xcb_window_t m_root = 0;
};

}  // namespace quorvan::test
