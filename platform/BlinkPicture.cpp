/*
 * Shows a two-frame picture in its own child X window over a private XCB connection. Create
 * validates the sizes, connects, and reads the parent's depth. It accepts only 32-bit
 * least-significant-byte-first pixels, uploads both frames as pixmaps, and maps a window whose
 * background is the first frame. Show swaps the background pixmap and clears the window so the
 * server repaints it. Create begins with Destroy, so calling it again replaces the earlier
 * picture.
 */
#include "platform/BlinkPicture.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace quorvan::platform {

namespace {

constexpr int kBitsPerPixel = 32;

}  // namespace

BlinkPicture::~BlinkPicture() { Destroy(); }

bool BlinkPicture::Create(std::uint32_t parent, int x, int y, int width, int height,
                          const std::vector<std::uint32_t>& first, const std::vector<std::uint32_t>& second) {
  Destroy();
  // The product is taken in size_t so that large sizes do not overflow int. A 40×30 picture needs
  // 1200 pixels in each frame.
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (parent == 0 || width <= 0 || height <= 0 || first.size() != pixels || second.size() != pixels) return false;
  m_connection = xcb_connect(nullptr, nullptr);
  // xcb_connect returns an object even on failure, and that object must still be disconnected,
  // which Destroy does.
  if (xcb_connection_has_error(m_connection)) {
    Destroy();
    return false;
  }
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, parent), nullptr);
  if (!geometry) {
    Destroy();
    return false;
  }
  const std::uint8_t depth = geometry->depth;
  // XCB replies are allocated with malloc and freed by the caller.
  std::free(geometry);
  // Only depths whose pixels are stored in 32 bits, least significant byte first, take the frames
  // as they are.
  bool fits = xcb_get_setup(m_connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && depth >= 24;
  // Only the format entry for the parent's depth is checked, and the loop ends as soon as fits
  // turns false.
  for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(m_connection)); fits && f.rem; xcb_format_next(&f)) {
    if (f.data->depth == depth) fits = f.data->bits_per_pixel == kBitsPerPixel;
  }
  if (!fits) {
    Destroy();
    return false;
  }
  m_parent = parent;
  m_width = width;
  m_height = height;
  // Both pixmaps exist before the window is created, so the window's initial background is valid.
  m_frames[0] = pixmapOf(first, depth);
  m_frames[1] = pixmapOf(second, depth);
  m_window = xcb_generate_id(m_connection);
  const std::uint32_t values[] = {m_frames[0]};
  // The window takes the parent's depth, which the background pixmap must match. No event mask is
  // given.
  xcb_create_window(m_connection, depth, m_window, parent, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP, values);
  xcb_map_window(m_connection, m_window);
  xcb_flush(m_connection);
  return true;
}

std::uint32_t BlinkPicture::pixmapOf(const std::vector<std::uint32_t>& pixels, std::uint8_t depth) {
  const std::uint32_t pixmap = xcb_generate_id(m_connection);
  xcb_create_pixmap(m_connection, depth, pixmap, m_parent, static_cast<std::uint16_t>(m_width),
                    static_cast<std::uint16_t>(m_height));
  const std::uint32_t gc = xcb_generate_id(m_connection);
  xcb_create_gc(m_connection, gc, pixmap, 0, nullptr);
  // The Z-pixmap data is width × height × 4 bytes with no left pad.
  xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(m_width),
                static_cast<std::uint16_t>(m_height), 0, 0, 0, depth,
                static_cast<std::uint32_t>(pixels.size() * sizeof(std::uint32_t)),
                reinterpret_cast<const std::uint8_t*>(pixels.data()));
  xcb_free_gc(m_connection, gc);
  return pixmap;
}

void BlinkPicture::Show(bool first) {
  if (!m_window) return;
  const std::uint32_t values[] = {m_frames[first ? 0 : 1]};
  xcb_change_window_attributes(m_connection, m_window, XCB_CW_BACK_PIXMAP, values);
  // A width and height of 0 clear the whole window, so the server redraws it from the new
  // background.
  xcb_clear_area(m_connection, 0, m_window, 0, 0, 0, 0);
  xcb_flush(m_connection);
}

void BlinkPicture::Destroy() {
  // Requests go only over a working connection, but a failed connection is still disconnected
  // below.
  if (m_connection && !xcb_connection_has_error(m_connection)) {
    if (m_window) xcb_destroy_window(m_connection, m_window);
    for (const std::uint32_t pixmap : m_frames)
      if (pixmap) xcb_free_pixmap(m_connection, pixmap);
    xcb_flush(m_connection);
  }
  if (m_connection) xcb_disconnect(m_connection);
  m_connection = nullptr;
  m_parent = 0;
  m_window = 0;
  m_frames[0] = m_frames[1] = 0;
}

}  // namespace quorvan::platform
