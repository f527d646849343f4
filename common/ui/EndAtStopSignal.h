#pragma once

#include <functional>

namespace quorvan::ui {

// The stop signal (SIGTERM at the session's end, Ctrl+C) ends a widget program at any stage:
// before its main event loop (a start-up dialog runs a loop of its own, which QApplication::quit
// does not leave), inside it, and at a modal question. Every open dialog is rejected, as its
// Cancel would, then end runs (the program's own way out), then every running event loop is left
// and a main loop entered later ends at once. Main thread, when the signal has been handed over.
void EndAtStopSignal(const std::function<void()>& end);

}  // namespace quorvan::ui
