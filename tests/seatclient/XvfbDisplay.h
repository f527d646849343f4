#pragma once

#include <QProcess>
#include <QStandardPaths>

#include <filesystem>
#include <string>

#include "support/WaitFor.h"

namespace quorvan::test {

// An X server of the test's own (Xvfb on the first free display number from 90), named in
// $DISPLAY while it runs. Stopped by the destructor.
class XvfbDisplay {
 public:
  XvfbDisplay() {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) return;
    for (int n = 90; n < 190; ++n) {
      const std::filesystem::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::filesystem::path lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
      m_process.start("Xvfb", {QString(":%1").arg(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
      if (!m_process.waitForStarted()) return;
      if (!waitFor([&] { return std::filesystem::exists(socket) || m_process.state() != QProcess::Running; }) ||
          m_process.state() != QProcess::Running)
        continue;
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
  QProcess m_process;
  std::string m_name;
  QByteArray m_previous;
};

}  // namespace quorvan::test
