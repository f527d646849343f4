#pragma once

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace quorvan::platform {

// A small picture that alternates between two frames in a child X window of its own, drawn by
// the X server from two pixmaps: switching frames repaints nothing of the program's window. Its
// X connection is the object's own (the display named by $DISPLAY); pointer events are not
// selected, so they reach the window below as if the picture were not there. Main thread.
class BlinkPicture {
 public:
  BlinkPicture() = default;
  ~BlinkPicture();
  BlinkPicture(const BlinkPicture&) = delete;
  BlinkPicture& operator=(const BlinkPicture&) = delete;

  // A child of the X window `parent` at (x, y) in its pixels; the frames are width × height
  // pixels of 32-bit RGB (the top byte ignored), first shown. False when no X display can be
  // reached or the parent's depth takes no such pixels; then nothing is shown.
  bool Create(std::uint32_t parent, int x, int y, int width, int height, const std::vector<std::uint32_t>& first,
              const std::vector<std::uint32_t>& second);
  // Shows the first or the second frame.
  void Show(bool first);
  // Removes the window; Create starts again.
  void Destroy();
  bool created() const { return m_window != 0; }
  std::uint32_t parent() const { return m_parent; }

 private:
  std::uint32_t pixmapOf(const std::vector<std::uint32_t>& pixels, std::uint8_t depth);

  xcb_connection_t* m_connection = nullptr;
  std::uint32_t m_parent = 0;
  std::uint32_t m_window = 0;
  std::uint32_t m_frames[2] = {0, 0};
  int m_width = 0;
  int m_height = 0;
};

}  // namespace quorvan::platform
