#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace quorvan::test {

// Deadline for an awaited event that depends on our programs or peers running on other threads
// or as child processes: generous, since a loaded machine (a two-core CI run) can take seconds.
// Only a failing wait lasts this long; checks that nothing arrives pass a short time of their own.
inline constexpr int kChildWaitMs = 20000;
// Deadline for a child that ends by itself after work of its own whose length depends on the
// machine's pace (an updater run counts its waits in passes): it is waited for until it ends.
// Only a hung program reaches this bound, which stays inside CTest's timeout (scripts/test) so
// that the test fails with its own message and ends the program.
inline constexpr int kProgramEndMs = 240000;

// Polls a condition while serving the Qt event loop, until it holds or the deadline passes.
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = kChildWaitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// Serves the Qt event loop for ms: for checks that something does NOT happen within a window,
// and for letting socket reads on the main thread run.
inline void serveEventsFor(int ms) {
  waitFor([] { return false; }, ms);
}

}  // namespace quorvan::test
