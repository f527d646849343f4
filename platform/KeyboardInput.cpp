#include "platform/KeyboardInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <vector>

namespace quorvan::platform {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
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
  struct Stroke {
    KeyCode code;
    bool shifted;
  };
  std::vector<Stroke> strokes;
  for (const char c : text) {
    // Printable ASCII characters have key symbols of the same value.
    const KeySym sym = static_cast<unsigned char>(c);
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) return fail(why, std::string("the keyboard map has no key for '") + c + "'");
    strokes.push_back({code, XkbKeycodeToKeysym(d, code, 0, 0) != sym && XkbKeycodeToKeysym(d, code, 0, 1) == sym});
  }
  for (const auto& [code, shifted] : strokes) {
    if (shifted && shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted && shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
  }
  return true;
}

}  // namespace quorvan::platform
