#include "platform/TrayHost.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace quorvan::platform {

bool HasTrayHost() {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return false;
  }
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  bool owned = false;
  if (auto* atom = xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr)) {
    // With only_if_exists set, an atom nobody ever made comes back as NONE: no tray ever ran.
    if (atom->atom != XCB_ATOM_NONE) {
      if (auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr)) {
        owned = owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
      }
    }
    std::free(atom);
  }
  xcb_disconnect(c);
  return owned;
}

}  // namespace quorvan::platform
