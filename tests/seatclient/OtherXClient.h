#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quorvan::test {

// Top-level windows of another X client, and the root properties a window manager would set.
class OtherProgram {
 public:
  OtherProgram() : m_c(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_c)) return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
  }
  ~OtherProgram() { xcb_disconnect(m_c); }
  bool connected() const { return m_root != 0; }

  xcb_window_t window(int x, int y, int width, int height) {
    const xcb_window_t w = create(x, y, width, height);
    xcb_map_window(m_c, w);
    sync();
    return w;
  }
  // Full-screen from the start, as a game asks a window manager for it: the state is set before
  // the window is mapped.
  xcb_window_t fullScreenWindow(int width, int height) {
    const xcb_window_t w = create(0, 0, width, height);
    const xcb_atom_t state = atom("_NET_WM_STATE_FULLSCREEN");
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &state);
    xcb_map_window(m_c, w);
    sync();
    return w;
  }
  void markFullScreen(xcb_window_t w) {
    const xcb_atom_t state = atom("_NET_WM_STATE_FULLSCREEN");
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &state);
    sync();
  }
  void setPid(xcb_window_t w, std::uint32_t pid) {
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    sync();
  }
  // Taken off the screen; the root's properties are left as they are.
  void unmap(xcb_window_t w) {
    xcb_unmap_window(m_c, w);
    sync();
  }
  void activate(xcb_window_t w) {
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &w);
    sync();
  }
  // As without a window manager: no _NET_ACTIVE_WINDOW, the keyboard focus on the window.
  void focusOnly(xcb_window_t w) {
    xcb_delete_property(m_c, m_root, atom("_NET_ACTIVE_WINDOW"));
    xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    sync();
  }

 private:
  xcb_window_t create(int x, int y, int width, int height) {
    const xcb_window_t w = xcb_generate_id(m_c);
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, m_root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    return w;
  }
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  }
  void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

  xcb_connection_t* m_c;
  xcb_window_t m_root = 0;
};

}  // namespace quorvan::test
