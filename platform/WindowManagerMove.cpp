/*
 * Hands an interactive move or resize of a client window to an EWMH window manager over xcb. The
 * request is sent only after the root window's _NET_SUPPORTED list is found to name
 * _NET_WM_MOVERESIZE. It then goes to the root window as a 32-bit client message carrying the
 * press point, the direction, button 1 and the application source.
 */
#include "platform/WindowManagerMove.h"

#include "platform/XcbReply.h"

#include <xcb/xcb.h>

#include <cstring>

namespace quorvan::platform {

namespace {

// How many atoms of _NET_SUPPORTED are read: window managers name a few hundred at most.
constexpr std::uint32_t kMaxSupportedAtoms = 1024;
// _NET_WM_MOVERESIZE's source indication: a normal application.
constexpr std::uint32_t kSourceApplication = 1;

bool supported(xcb_connection_t* c, xcb_window_t root, xcb_atom_t wanted) {
  XcbReply<xcb_get_property_reply_t> list(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, XcbAtomOf(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, kMaxSupportedAtoms), nullptr));
  if (!list || list->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
  // The value length is counted in bytes, so dividing by the atom size gives the atom count; for
  // example, 40 bytes hold 10 atoms.
  const int count = xcb_get_property_value_length(list.get()) / static_cast<int>(sizeof(xcb_atom_t));
  for (int i = 0; i < count; ++i)
    if (atoms[i] == wanted) return true;
  return false;
}

}  // namespace

bool StartWindowManagerMoveResize(xcb_connection_t* c, std::uint32_t window, int x, int y, int direction) {
  if (!c || xcb_connection_has_error(c)) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t moveResize = XcbAtomOf(c, "_NET_WM_MOVERESIZE");
  if (moveResize == XCB_ATOM_NONE || !supported(c, root, moveResize)) return false;
  xcb_client_message_event_t message;
  std::memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = moveResize;
  message.data.data32[0] = static_cast<std::uint32_t>(x);
  message.data.data32[1] = static_cast<std::uint32_t>(y);
  message.data.data32[2] = static_cast<std::uint32_t>(direction);
  message.data.data32[3] = XCB_BUTTON_INDEX_1;
  message.data.data32[4] = kSourceApplication;
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  // Window managers take such client messages on the root under substructure redirect and notify.
  // The flush sends the message now rather than with the next request.
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
  return true;
}

}  // namespace quorvan::platform
