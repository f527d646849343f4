#pragma once

#include "support/WaitFor.h"

#include <QProcess>
#include <QStandardPaths>

#include <signal.h>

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

  // Starts openbox and waits until it manages windows: a window mapped before that is placed and
  // focused by nobody. openbox names its check window on the root early in its start-up, and a
  // window mapped soon after can stay unmapped for good (seen on a busy machine), so a probe
  // window is mapped, started anew while openbox does not take it, until openbox lists it.
  bool Start() {
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start("openbox", {});
    if (!m_process.waitForStarted(kChildWaitMs)) return false;
    if (!waitFor([] { return rootProperty("_NET_SUPPORTING_WM_CHECK").contains("window id"); })) return false;
    return waitFor([] {
      QProcess probe;
      probe.setStandardErrorFile(QProcess::nullDevice());
      probe.start("xmessage", {"-name", "quorvan-wm-probe", "probe"});
      if (!probe.waitForStarted(kChildWaitMs)) return false;
      const bool managed = waitFor([] { return listsAClient(); }, kProbeWaitMs);
      probe.kill();
      probe.waitForFinished(kChildWaitMs);
      // Gone from the list again before a test looks at it.
      return managed && waitFor([] { return !listsAClient(); });
    });
  }

  // Stops openbox where it is, as a window manager too busy to answer; Resume() lets it go on.
  bool Pause() { return m_process.state() == QProcess::Running && ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP) == 0; }
  void Resume() {
    if (m_process.state() == QProcess::Running) ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
  }

  void Stop() {
    Resume();
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    m_process.waitForFinished(kChildWaitMs);
  }

 private:
  // How long a probe window may wait for openbox to take it before it is started anew.
  static constexpr int kProbeWaitMs = 3000;

  static QByteArray rootProperty(const char* name) {
    QProcess probe;
    probe.start("xprop", {"-root", name});
    return probe.waitForFinished(kChildWaitMs) ? probe.readAllStandardOutput() : QByteArray();
  }
  static bool listsAClient() { return rootProperty("_NET_CLIENT_LIST").contains("0x"); }

  QProcess m_process;
};

}  // namespace quorvan::test
