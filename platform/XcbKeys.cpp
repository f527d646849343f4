/*
 * Finds the hardware key codes that produce a key symbol by reading the whole keyboard mapping in
 * one request and scanning each code's row of symbols.
 */
#include "platform/XcbKeys.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace quorvan::platform {

std::vector<std::uint8_t> KeycodesOf(xcb_connection_t* c, std::uint32_t keysym) {
  std::vector<std::uint8_t> found;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const std::uint8_t first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* reply =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(count)), nullptr);
  if (!reply) return found;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int perCode = reply->keysyms_per_keycode;
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < perCode; ++j) {
      // The reply is a flat table of count rows with perCode symbols each; with 4 per code, for
      // example, code first+2 occupies entries 8 to 11.
      if (syms[i * perCode + j] == keysym) {
        found.push_back(static_cast<std::uint8_t>(first + i));
        break;
      }
    }
  }
  std::free(reply);
  return found;
}

}  // namespace quorvan::platform
