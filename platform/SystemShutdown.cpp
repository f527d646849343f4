#include "platform/SystemShutdown.h"

#include <QProcess>

namespace quorvan::platform {

namespace {

class SystemdShutdownProbe final : public SystemShutdownProbe {
 public:
  explicit SystemdShutdownProbe(int waitMs) : m_waitMs(waitMs) {}

  bool ShuttingDown() override {
    QProcess process;
    process.setProgram(QStringLiteral("systemctl"));
    process.setArguments({QStringLiteral("is-system-running")});
    process.start();
    // Its exit code is not 0 for any state but "running": only the state it prints counts.
    if (!process.waitForFinished(m_waitMs) || process.exitStatus() != QProcess::NormalExit) {
      process.kill();
      process.waitForFinished(m_waitMs);
      return false;
    }
    return process.readAllStandardOutput().trimmed() == "stopping";
  }

 private:
  const int m_waitMs;
};

}  // namespace

std::unique_ptr<SystemShutdownProbe> MakeSystemShutdownProbe(int waitMs) {
  return std::make_unique<SystemdShutdownProbe>(waitMs);
}

}  // namespace quorvan::platform
