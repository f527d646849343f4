#pragma once

#include <string>

namespace quorvan::platform {

// Types text into whatever window has the keyboard focus, as key presses and releases through
// the X test extension on the display named by $DISPLAY (stands in for keyboard input
// injection). Printable ASCII only; a character the keyboard map cannot produce is typed through
// a spare key code mapped for the moment. False with why when there is no display, no XTest or a
// character is not printable ASCII (nothing is typed then).
bool TypeIntoFocusedWindow(const std::string& text, std::string* why = nullptr);

}  // namespace quorvan::platform
