#include "platform/KeyboardInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>

namespace quorvan::platform {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// A key code that carries no symbol, used for characters the map lacks.
KeyCode spareKeyCode(Display* display) {
  int low = 0, high = 0, perCode = 0;
  XDisplayKeycodes(display, &low, &high);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perCode);
  if (!map) return 0;
  KeyCode spare = 0;
  for (int code = high; code >= low && spare == 0; --code) {
    bool empty = true;
    for (int i = 0; i < perCode; ++i) empty = empty && map[(code - low) * perCode + i] == NoSymbol;
    if (empty) spare = static_cast<KeyCode>(code);
  }
  XFree(map);
  return spare;
}

}  // namespace

bool TypeIntoFocusedWindow(const std::string& text, std::string* why) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7e) return fail(why, "not printable ASCII");
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return fail(why, "no X display");
  Display* d = display.get();
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) return fail(why, "the X server has no XTEST");
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  KeyCode spare = 0;
  for (const char c : text) {
    // Printable ASCII characters have key symbols of the same value.
    const KeySym sym = static_cast<unsigned char>(c);
    KeyCode code = XKeysymToKeycode(d, sym);
    bool shifted = false;
    if (code != 0) {
      shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym && XkbKeycodeToKeysym(d, code, 0, 1) == sym;
    } else {
      if (spare == 0) spare = spareKeyCode(d);
      if (spare == 0) return fail(why, "no key code free for a character the keyboard lacks");
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(d, spare, 2, both, 1);
      XSync(d, False);
      code = spare;
    }
    if (shifted && shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted && shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
  }
  // A borrowed key code keeps its symbol: taking it away at once could reach the focused client
  // before it has read the key.
  XSync(d, False);
  return true;
}

}  // namespace quorvan::platform
