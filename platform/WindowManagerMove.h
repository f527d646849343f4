#pragma once

#include <cstdint>

struct xcb_connection_t;

namespace quorvan::platform {

// The directions of the window manager's move or resize (_NET_WM_MOVERESIZE): a border's 0..7
// from the top-left corner clockwise to the left edge, a move 8.
constexpr int kMoveResizeTopLeft = 0;
constexpr int kMoveResizeTop = 1;
constexpr int kMoveResizeTopRight = 2;
constexpr int kMoveResizeRight = 3;
constexpr int kMoveResizeBottomRight = 4;
constexpr int kMoveResizeBottom = 5;
constexpr int kMoveResizeBottomLeft = 6;
constexpr int kMoveResizeLeft = 7;
constexpr int kMoveResizeMove = 8;

// Asks the window manager of the connection's first screen to move or size the client window
// by the held left button as from a press at (x, y) on the screen, so the window goes by the
// pointer's whole way since that press (QWindow::startSystemMove names where the pointer is now).
// This client's pointer grab ends first: the window manager grabs it then. False when the window
// manager does not say it does that (_NET_SUPPORTED) or the connection failed.
bool StartWindowManagerMoveResize(xcb_connection_t* c, std::uint32_t window, int x, int y, int direction);

}  // namespace quorvan::platform
