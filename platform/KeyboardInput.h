#pragma once

#include <string>

namespace quorvan::platform {

// Types text into whatever window has the keyboard focus, as key presses and releases through
// the X test extension on the display named by $DISPLAY (stands in for keyboard input
// injection). Printable ASCII only, with the shift key where the keyboard map needs it. False with
// why when there is no display, no XTest, or a character is not printable ASCII or has no key in
// the map (nothing is typed then).
bool TypeIntoFocusedWindow(const std::string& text, std::string* why = nullptr);

}  // namespace quorvan::platform
