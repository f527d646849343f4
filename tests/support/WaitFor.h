#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace quorvan::test {

// Polls a condition while serving the Qt event loop, until it holds or the deadline passes.
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 5000) {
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
