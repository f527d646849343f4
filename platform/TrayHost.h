#pragma once

namespace quorvan::platform {

// Stands in for the always-present notification area of Windows: tells whether a system tray host
// (a panel owning the _NET_SYSTEM_TRAY_S<screen> selection) runs on the display named by $DISPLAY.
// Desktops such as a bare openbox have none; there a window hidden to the tray could never come
// back. Returns false without a display or without an owner. Asks the display anew on each call,
// since a panel can start or quit while a program runs.
bool HasTrayHost();

}  // namespace quorvan::platform
