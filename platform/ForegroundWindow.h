#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::platform {

// The window the user works in, as the desktop of the X display sees it.
struct ForegroundWindow {
  bool found = false;            // a display answered and a window holds the foreground
  bool fullScreenState = false;  // the window manager marks it full-screen (_NET_WM_STATE_FULLSCREEN)
  bool ownProcess = false;       // its _NET_WM_PID is this process
  bool displayOpen = false;      // a display answered (found may still be false: no foreground)
  std::uint32_t pid = 0;         // its _NET_WM_PID; 0 when it names none
  std::uint32_t window = 0;      // its X window id (a window manager may name a window of a program gone)
  int left = 0;                  // its rectangle in screen coordinates
  int top = 0;
  int width = 0;
  int height = 0;
  int screenWidth = 0;
  int screenHeight = 0;
};

// Stands in for GetForegroundWindow with GetWindowRect and GetWindowThreadProcessId: reads the
// display named by $DISPLAY through a connection of its own; the foreground is the root window's
// _NET_ACTIVE_WINDOW, or the window holding the input focus where no window manager sets it (or
// where it names a window no longer viewable). found is false without a display or a viewable
// foreground window.
ForegroundWindow QueryForegroundWindow();

// A top-level window of the display, as FindWindow with GetWindowRect and IsWindowVisible see it.
struct TopWindow {
  bool viewable = false;  // mapped, and every ancestor mapped
  int left = 0;           // its rectangle in screen coordinates
  int top = 0;
  int width = 0;
  int height = 0;
};

struct TopWindowSearch {
  bool displayOpen = false;
  int screenWidth = 0;
  int screenHeight = 0;
  std::vector<TopWindow> windows;  // in the server's stacking order, bottom first
};

// The top-level windows (a window manager's frames looked through) whose title (_NET_WM_NAME,
// else WM_NAME) equals title and whose class (either text of WM_CLASS) equals windowClass; an
// empty title or class matches any.
TopWindowSearch FindTopWindows(const std::string& title, const std::string& windowClass);

}  // namespace quorvan::platform
