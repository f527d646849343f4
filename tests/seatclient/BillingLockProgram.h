#pragma once

#include "support/ChildProgram.h"
#include "support/WaitFor.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>

#include <string>
#include <vector>

namespace quorvan::test {

// The stand-in billing seat program (standins/billinglock, "pubwinclient.exe") as a child
// process on the test's display, told to hide and show its lock window through its stdin. Each
// step returns once the program has reported the change done by the X server.
class BillingLockProgram {
 public:
  ~BillingLockProgram() { stop(); }

  bool start(const std::vector<std::string>& args = {}) {
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    m_process.setProgram(QString::fromStdString(ChildProgram::BinaryPath("pubwinclient.exe").string()));
    m_process.setArguments(list);
    m_process.start();
    if (!m_process.waitForStarted(kChildWaitMs)) return false;
    const bool hidden = std::find(args.begin(), args.end(), "--hidden") != args.end();
    return expect(hidden ? "hidden" : "shown");
  }
  bool hide() { return command("hide", "hidden"); }
  bool show() { return command("show", "shown"); }
  // SIGTERM, and the program gone.
  bool stop() {
    if (m_process.state() == QProcess::NotRunning) return true;
    m_process.terminate();
    if (m_process.waitForFinished(kChildWaitMs)) return true;
    m_process.kill();
    m_process.waitForFinished(kChildWaitMs);
    return false;
  }
  bool running() const { return m_process.state() == QProcess::Running; }
  qint64 pid() const { return m_process.processId(); }
  int exitCode() const { return m_process.exitCode(); }
  bool waitForExit() { return m_process.waitForFinished(kChildWaitMs); }
  void closeInput() { m_process.closeWriteChannel(); }

 private:
  bool command(const char* line, const char* reply) {
    m_process.write((std::string(line) + "\n").c_str());
    return expect(reply);
  }
  // Waits for the next line of its output, which must be reply.
  bool expect(const char* reply) {
    const bool got = waitFor([&] {
      m_output += m_process.readAllStandardOutput().toStdString();
      return m_output.find('\n') != std::string::npos || m_process.state() == QProcess::NotRunning;
    });
    const auto end = m_output.find('\n');
    if (!got || end == std::string::npos) return false;
    const std::string line = m_output.substr(0, end);
    m_output.erase(0, end + 1);
    return line == reply;
  }

  QProcess m_process;
  std::string m_output;
};

}  // namespace quorvan::test
