#pragma once

#include "support/WaitFor.h"

#include <QProcess>
#include <QStandardPaths>

namespace quorvan::test {

// openbox on the X display of this process ($DISPLAY), for tests where a window manager's focus
// and stacking matter; xdotool drives the desktop. Stopped by Stop() or the destructor.
class DesktopWindowManager {
 public:
  DesktopWindowManager() = default;
  ~DesktopWindowManager() { Stop(); }
  DesktopWindowManager(const DesktopWindowManager&) = delete;
  DesktopWindowManager& operator=(const DesktopWindowManager&) = delete;

  // openbox, xprop (to see it up) and xdotool (to drive the desktop) are installed.
  static bool Available() {
    for (const char* tool : {"openbox", "xprop", "xdotool"})
      if (QStandardPaths::findExecutable(tool).isEmpty()) return false;
    return true;
  }

  // Starts openbox and waits until it manages the desktop (the root names its check window):
  // a window mapped before that is placed and focused by nobody.
  bool Start() {
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start("openbox", {});
    if (!m_process.waitForStarted(kChildWaitMs)) return false;
    return waitFor([] {
      QProcess probe;
      probe.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
      return probe.waitForFinished(kChildWaitMs) && probe.readAllStandardOutput().contains("window id");
    });
  }

  void Stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    m_process.waitForFinished(kChildWaitMs);
  }

 private:
  QProcess m_process;
};

}  // namespace quorvan::test
