#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::test {

// xdotool on the display of $DISPLAY, for tests that drive a desktop as a user would.

// Runs an X client program (xdotool, xwininfo, import) with the arguments; its standard output, or
// nothing when it failed. A run that met an X error (a window of the display went away while it
// looked at the windows, as any program's short-lived window can) is run again.
std::optional<QString> runOnDisplay(const QString& program, const QStringList& args);

// Runs xdotool with the arguments; its standard output (trimmed), or nothing when it failed.
std::optional<QString> xdotool(const QStringList& args);

// The window the X server names active (_NET_ACTIVE_WINDOW), as a decimal id; empty when none.
std::string activeWindow();

// Every visible window of a window class with its geometry.
std::vector<std::pair<QString, QRect>> windowsOf(const QString& windowClass);
// Every visible window whose title holds the text, with its geometry.
std::vector<std::pair<QString, QRect>> windowsNamed(const QString& title);

// A left-button drag with real pointer events between two screen points: the press, a one-pixel
// move, steps to `to`, then the release, with this process's events served in between (its own
// windows see them as a user's). A window manager may take a move over a moment after the press,
// from where the pointer is then: the pointer rests at the press first, and before the release it
// nudges at `to` until followed() holds (a window has caught up) or a generous while has passed.
// False when xdotool failed or followed() never held.
bool dragPointer(QPoint from, QPoint to, const std::function<bool()>& followed = {});

// A left double-click with real pointer events at a screen point, this process's events served.
bool doubleClickAt(QPoint at);

// Left clicks at a screen point, sent by one xdotool run that does not wait for any window (for
// programs of their own): `clicks` of them 30 ms apart, each press held holdMs, or with holdMs 0
// released at once (xdotool's click: a remote desktop's or a touchpad's tap).
bool clickAt(QPoint at, int clicks, int holdMs);

// The pointer, no button held, walked from `from` by `by` in steps a moment apart.
bool walkPointer(QPoint from, QPoint by);

// A left drag from a screen point by `by` in one xdotool run that waits for no window: the press,
// `steps` moves in equal parts and the release at once (a flick: one step), however late a
// program reads them; with release false the button stays held.
bool quickDrag(QPoint from, QPoint by, int steps, bool release = true);

// Where the X server has the window (by its id) on the screen, when it has it.
std::optional<QRect> windowGeometry(const QString& window);

// The visible window of that class and size, when there is one.
std::optional<std::pair<QString, QRect>> windowSized(const QString& windowClass, int width, int height);

}  // namespace quorvan::test
