#pragma once

#include <cstdint>

namespace quorvan::platform {

// The window the user works in, as the desktop of the X display sees it.
struct ForegroundWindow {
  bool found = false;            // a display answered and a window holds the foreground
  bool fullScreenState = false;  // the window manager marks it full-screen (_NET_WM_STATE_FULLSCREEN)
  bool ownProcess = false;       // its _NET_WM_PID is this process
  int left = 0;                  // its rectangle in screen coordinates
  int top = 0;
  int width = 0;
  int height = 0;
  int screenWidth = 0;
  int screenHeight = 0;
};

// Stands in for GetForegroundWindow with GetWindowRect and GetWindowThreadProcessId: reads the
// display named by $DISPLAY through a connection of its own; the foreground is the root window's
// _NET_ACTIVE_WINDOW, or the window holding the input focus where no window manager sets it.
// found is false without a display or a foreground window.
ForegroundWindow QueryForegroundWindow();

}  // namespace quorvan::platform
