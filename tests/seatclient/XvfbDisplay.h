#pragma once

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/WaitFor.h"

namespace quorvan::test {

// An X server of the test's own (Xvfb on a free display number), named in
// $DISPLAY while it runs. Stopped by the destructor.
class XvfbDisplay {
 public:
  // screen: Xvfb's width x height x depth.
  explicit XvfbDisplay(const QString& screen = QStringLiteral("1280x800x24")) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) return;
    // Tests run side by side: start where this process's id points, and own the display only
    // when its lock file names our server.
    const int first = 100 + static_cast<int>(::getpid() % 300);
    for (int n = first; n < first + 100; ++n) {
      const std::filesystem::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::filesystem::path lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
      m_process.start("Xvfb", {QString(":%1").arg(n), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
      if (!m_process.waitForStarted()) return;
      const bool ours = waitFor([&] {
        return m_process.state() != QProcess::Running || (std::filesystem::exists(socket) && lockPid(lock) == m_process.processId());
      });
      if (!ours || m_process.state() != QProcess::Running) {
        m_process.kill();
        m_process.waitForFinished(kChildWaitMs);
        continue;
      }
      m_name = ":" + std::to_string(n);
      m_previous = qgetenv("DISPLAY");
      qputenv("DISPLAY", QByteArray::fromStdString(m_name));
      return;
    }
  }
  ~XvfbDisplay() {
    if (!m_name.empty()) qputenv("DISPLAY", m_previous);
    m_process.terminate();
    m_process.waitForFinished(kChildWaitMs);
  }
  bool running() const { return !m_name.empty(); }
  const std::string& name() const { return m_name; }
  // Presses keys as a user would (xdotool over XTest), for example "ctrl+F12".
  bool press(const std::string& keys) const {
    QProcess xdotool;
    xdotool.start("xdotool", {"key", QString::fromStdString(keys)});
    return xdotool.waitForFinished(kChildWaitMs) && xdotool.exitCode() == 0;
  }

 private:
  static qint64 lockPid(const std::filesystem::path& lock) {
    std::ifstream in(lock);
    qint64 pid = 0;
    in >> pid;
    return pid;
  }

  QProcess m_process;
  std::string m_name;
  QByteArray m_previous;
};

}  // namespace quorvan::test
