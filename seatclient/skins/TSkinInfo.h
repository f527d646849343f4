#pragma once

#include <QColor>
#include <QPixmap>

#include <cstdint>
#include <string>

namespace quorvan::seat {

// One skin of the main window: its header picture (Skin/<Dir>/<Body> in the program folder) and
// the font colours of the window's labels and buttons. Colours are Windows colour values: blue,
// green, red bytes from high to low.
struct TSkinInfo {
  static constexpr std::int32_t kWhite = 0xFFFFFF;
  static constexpr const char* kDefaultName = "默认皮肤";

  std::string Name = kDefaultName;
  std::string Dir;
  std::string Body;
  std::int32_t FontColor_But = kWhite;
  std::int32_t FontColor_Title = kWhite;
  std::int32_t FontColor_Bar = 0;
  std::int32_t FontColor_Name = 0;
  std::int32_t FontColor_Score = 0;

  static QColor Color(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
  }
};

// A picture a skin is drawn into (the main window's header picture) and whether a skin has
// set it (tag 1) or it is still the window's own (0).
struct TSkinPicture {
  QPixmap picture;
  int tag = 0;
};

}  // namespace quorvan::seat
