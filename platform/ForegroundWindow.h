#pragma once

namespace quorvan::platform {

// Whether the desktop's active window (_NET_ACTIVE_WINDOW on the X display named by $DISPLAY)
// covers the whole screen, the last row allowed to be missing. False when there is no X display,
// no active window, or it cannot be measured: then nothing is held back.
bool IsForegroundFullScreen();

}  // namespace quorvan::platform
