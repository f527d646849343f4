/*
 * Reads the X display through XCB to answer two questions: which window holds the foreground, and
 * which top-level windows match a title or class. Each public call opens its own Display and
 * closes it on return, so no state is shared between calls. QueryForegroundWindow takes the root's
 * _NET_ACTIVE_WINDOW, or else the input focus, and readWindow then climbs to the root's child to
 * fill in the pid, the full-screen state and the rectangle. FindTopWindows walks the root's
 * children, uses clientOf to look through frames to the window that carries a name or class,
 * filters it with matches, and records its rectangle and visibility.
 */
#include "platform/ForegroundWindow.h"

#include "platform/XcbReply.h"

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace quorvan::platform {

namespace {

// The 32-bit items of a window property; empty when it is missing.
XcbReply<xcb_get_property_reply_t> propertyOf(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type) {
  // An atom that could not be interned gives an empty reply without a round trip to the server.
  if (property == XCB_ATOM_NONE) return nullptr;
  // The length counts 4-byte units, so at most 64 items are read; hasItem sees only the first 64
  // atoms of a longer list.
  XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 64), nullptr));
  // A property of another type or item size counts as missing, so callers never read it in the
  // wrong layout.
  if (!reply || reply->format != 32 || reply->type != type) return nullptr;
  return reply;
}

std::uint32_t firstItemOf(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  const auto reply = propertyOf(c, window, property, type);
  // The value length is in bytes, so fewer than 4 bytes hold no whole item; 0 doubles as "none"
  // for both window ids and pids.
  if (!reply || xcb_get_property_value_length(reply.get()) < 4) return 0;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

bool hasItem(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t item) {
  const auto reply = propertyOf(c, window, property, XCB_ATOM_ATOM);
  if (!reply || item == XCB_ATOM_NONE) return false;
  const auto* items = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  // Bytes divided by 4 give the atom count; for example, 12 bytes hold 3 states.
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  for (int i = 0; i < count; ++i)
    if (items[i] == item) return true;
  return false;
}

// The child of the root that holds window: the top-level window, or the window manager's frame.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
  // The climb stops after 64 steps, so a tree that changes underneath cannot loop forever; hitting
  // the limit yields no window.
  for (int depth = 0; depth < 64 && window != XCB_WINDOW_NONE && window != root; ++depth) {
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return XCB_WINDOW_NONE;
    if (tree->parent == root) return window;
    window = tree->parent;
  }
  return XCB_WINDOW_NONE;
}

void readWindow(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, ForegroundWindow& out) {
  const xcb_atom_t pidAtom = XcbAtomOf(c, "_NET_WM_PID");
  const xcb_atom_t stateAtom = XcbAtomOf(c, "_NET_WM_STATE");
  const xcb_atom_t fullScreenAtom = XcbAtomOf(c, "_NET_WM_STATE_FULLSCREEN");
  const xcb_window_t top = topLevelOf(c, root, window);
  // A window that is not under the root, or whose tree query fails, leaves out untouched with
  // found false.
  if (top == XCB_WINDOW_NONE) return;
  // The client window carries the properties; a window manager's frame only the geometry.
  out.fullScreenState = hasItem(c, window, stateAtom, fullScreenAtom) || hasItem(c, top, stateAtom, fullScreenAtom);
  std::uint32_t pid = firstItemOf(c, window, pidAtom, XCB_ATOM_CARDINAL);
  // When the focused window carries no pid, the root's child (the frame or top-level window) is
  // asked instead.
  if (!pid) pid = firstItemOf(c, top, pidAtom, XCB_ATOM_CARDINAL);
  out.pid = pid;
  out.window = window;
  // A pid of 0 means unknown and never counts as this process.
  out.ownProcess = pid != 0 && static_cast<pid_t>(pid) == ::getpid();
  XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  // found is set last, so a failed geometry or translation leaves found false even though pid and
  // full-screen state are already filled.
  if (!geometry) return;
  // Geometry positions are relative to the parent (often a frame), so the window's origin is
  // translated into root coordinates instead.
  XcbReply<xcb_translate_coordinates_reply_t> at(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
  if (!at) return;
  out.left = at->dst_x;
  out.top = at->dst_y;
  out.width = geometry->width;
  out.height = geometry->height;
  out.found = true;
}

// A text property (any 8-bit type); empty when it is missing.
std::string textOf(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return {};
  XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
  // Only 8-bit data is text; a 16- or 32-bit property of the same name reads as empty.
  if (!reply || reply->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

bool matches(xcb_connection_t* c, xcb_window_t window, xcb_atom_t netName, const std::string& title,
             const std::string& windowClass) {
  if (!title.empty()) {
    std::string name = textOf(c, window, netName);
    if (name.empty()) name = textOf(c, window, XCB_ATOM_WM_NAME);
    // The comparison is exact and case-sensitive, and a window with no name fails any non-empty
    // title.
    if (name != title) return false;
  }
  if (!windowClass.empty()) {
    // WM_CLASS holds the instance and the class, each ended by a NUL.
    const std::string both = textOf(c, window, XCB_ATOM_WM_CLASS);
    const auto gap = both.find('\0');
    const std::string instance = both.substr(0, gap);
    // For "xterm\0XTerm\0", gap is 5, the instance is "xterm" and the class is "XTerm", read up to
    // the next NUL; with no NUL the whole text is the instance and the class is empty.
    const std::string klass = gap == std::string::npos ? std::string() : std::string(both.c_str() + gap + 1);
    if (instance != windowClass && klass != windowClass) return false;
  }
  return true;
}

// The client window at or below a child of the root: the window itself, or within a window
// manager's frame (at most two levels down) the first window that carries a name or a class.
xcb_window_t clientOf(xcb_connection_t* c, xcb_window_t window, xcb_atom_t netName, int depth) {
  // A window that carries any of the three properties is taken as the client, even if it is a
  // frame.
  for (const xcb_atom_t property : {netName, xcb_atom_t{XCB_ATOM_WM_NAME}, xcb_atom_t{XCB_ATOM_WM_CLASS}})
    if (!textOf(c, window, property).empty()) return window;
  // Depth 0 is the root's child, so the search goes down to its grandchildren and no further.
  if (depth >= 2) return XCB_WINDOW_NONE;
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  if (!tree) return XCB_WINDOW_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  // Children arrive bottom first in stacking order, so walking backwards returns the topmost
  // client inside the frame.
  for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
    const xcb_window_t found = clientOf(c, children[i], netName, depth + 1);
    if (found != XCB_WINDOW_NONE) return found;
  }
  return XCB_WINDOW_NONE;
}

bool viewable(xcb_connection_t* c, xcb_window_t window) {
  XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  // A failed query counts as not viewable.
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// One connection to the display of $DISPLAY and its default screen; null screen when none.
struct Display {
  Display() {
    int screenNumber = 0;
    // xcb_connect reads $DISPLAY and reports the screen number it names; the loop below steps the
    // roots iterator to that screen, and screen stays null if the setup lists fewer screens.
    c = xcb_connect(nullptr, &screenNumber);
    // A failed connection may still be non-null; screen then stays null, which callers test, and
    // the destructor still disconnects it.
    if (!c || xcb_connection_has_error(c)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (screens.rem) screen = screens.data;
  }
  ~Display() {
    if (c) xcb_disconnect(c);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  xcb_connection_t* c = nullptr;
  const xcb_screen_t* screen = nullptr;
};

}  // namespace

TopWindowSearch FindTopWindows(const std::string& title, const std::string& windowClass) {
  TopWindowSearch out;
  Display display;
  // Without a screen the result keeps all defaults, with displayOpen false.
  if (!display.screen) return out;
  xcb_connection_t* c = display.c;
  const xcb_window_t root = display.screen->root;
  out.displayOpen = true;
  out.screenWidth = display.screen->width_in_pixels;
  out.screenHeight = display.screen->height_in_pixels;
  const xcb_atom_t netName = XcbAtomOf(c, "_NET_WM_NAME");
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  // When the root's tree cannot be read, displayOpen stays true and the list is empty.
  if (!tree) return out;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    const xcb_window_t client = clientOf(c, children[i], netName, 0);
    if (client == XCB_WINDOW_NONE || !matches(c, client, netName, title, windowClass)) continue;
    TopWindow window;
    // Both the client and the root's child are checked, and either one unmapped marks the window
    // not viewable.
    window.viewable = viewable(c, client) && viewable(c, children[i]);
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, client), nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, client, root, 0, 0), nullptr));
    // A window whose geometry or position query fails is left out of the list instead of being
    // reported with zero size.
    if (!geometry || !at) continue;
    window.left = at->dst_x;
    window.top = at->dst_y;
    window.width = geometry->width;
    window.height = geometry->height;
    out.windows.push_back(window);
  }
  return out;
}

ForegroundWindow QueryForegroundWindow() {
  ForegroundWindow out;
  Display display;
  xcb_connection_t* c = display.c;
  if (display.screen) {
    out.displayOpen = true;
    const xcb_screen_t* screen = display.screen;
    out.screenWidth = screen->width_in_pixels;
    out.screenHeight = screen->height_in_pixels;
    // firstItemOf returns 0, which equals XCB_WINDOW_NONE, when the root carries no active-window
    // property.
    xcb_window_t window = firstItemOf(c, screen->root, XcbAtomOf(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    // A window manager may go on naming a window after it was unmapped (a billing lock window
    // hidden at a member's log-in): a window nobody can see holds no foreground.
    if (window != XCB_WINDOW_NONE && !viewable(c, window)) window = XCB_WINDOW_NONE;
    if (window == XCB_WINDOW_NONE) {
      XcbReply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      // PointerRoot (1) and None (0) name no window.
      if (focus && focus->focus > 1 && viewable(c, focus->focus)) window = focus->focus;
    }
    // The root itself counts as no foreground, so found stays false when the focus sits on it.
    if (window != XCB_WINDOW_NONE && window != screen->root) readWindow(c, screen->root, window, out);
  }
  return out;
}

}  // namespace quorvan::platform
