#include "platform/ForegroundWindow.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvan::platform {
namespace {

struct Freed {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Freed>;

}  // namespace

bool IsForegroundFullScreen() {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return false;
  }
  bool full = false;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (screens.rem) {
    const xcb_screen_t* screen = screens.data;
    const char kName[] = "_NET_ACTIVE_WINDOW";
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(kName), kName), nullptr));
    Reply<xcb_get_property_reply_t> property;
    if (atom && atom->atom != XCB_ATOM_NONE) {
      property.reset(xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
    }
    if (property && xcb_get_property_value_length(property.get()) >= static_cast<int>(sizeof(xcb_window_t))) {
      const xcb_window_t active = *static_cast<xcb_window_t*>(xcb_get_property_value(property.get()));
      Reply<xcb_get_geometry_reply_t> geometry(
          active ? xcb_get_geometry_reply(connection, xcb_get_geometry(connection, active), nullptr) : nullptr);
      Reply<xcb_translate_coordinates_reply_t> at(
          geometry ? xcb_translate_coordinates_reply(
                         connection, xcb_translate_coordinates(connection, active, screen->root, 0, 0), nullptr)
                   : nullptr);
      if (geometry && at) {
        full = at->dst_x <= 0 && at->dst_y <= 0 && at->dst_x + geometry->width >= screen->width_in_pixels &&
               at->dst_y + geometry->height >= screen->height_in_pixels - 1;
      }
    }
  }
  xcb_disconnect(connection);
  return full;
}

}  // namespace quorvan::platform
