// The real tools on a desktop without a system tray: Xvfb with openbox, the window closed as the
// window manager closes it (openbox's Alt+F4). Hidden to a tray that is not there, the tool could
// never come back; it ends instead.

#include "seatclient/XvfbDisplay.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/DesktopWindowManager.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

constexpr int kExitWaitMs = 10000;

// The window's id found by its title, empty while there is none.
QString windowOf(const QString& title) {
  QProcess search;
  search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), title});
  if (!search.waitForFinished(5000)) return {};
  return QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
}

// The window is mapped and shown (a close before that would find no window to close).
bool isViewable(const QString& window) {
  QProcess info;
  info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
  return info.waitForFinished(5000) && info.readAllStandardOutput().contains("IsViewable");
}

bool runXdotool(const QStringList& args) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), args);
  return xdotool.waitForFinished(5000) && xdotool.exitCode() == 0;
}

struct ToolCase {
  const char* program;
  const char* iniFile;
  const char* title;
};

}  // namespace

TEST(ToolDesktop, WithoutATrayClosingTheWindowEndsTheTool) {
  if (!quorvan::test::DesktopWindowManager::Available()) GTEST_SKIP() << "no openbox, xprop or xdotool";
  quorvan::test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  quorvan::test::DesktopWindowManager openbox;
  ASSERT_TRUE(openbox.Start());

  const ToolCase cases[] = {
      {"Hostwright", "VexoServer.Ini", "核心服务"},
      {"Tallyset", "BillingDb.Ini", "计费接口配置"},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.program);
    quorvan::test::TempDir dir;
    quorvan::test::TempDir runtime;
    quorvan::test::writeFile(dir / c.iniFile,
                             "[Settings]\nControlUdpPort=" + std::to_string(quorvan::test::freePort()) + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.str()));
    environment.insert(QStringLiteral("QUORVAN_SERVICE_CONTROL"), QStringLiteral("pidfile"));
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QString::fromStdString(quorvan::test::ChildProgram::BinaryPath(c.program).string()),
               {QStringLiteral("--home"), QString::fromStdString(dir.str())});
    ASSERT_TRUE(tool.waitForStarted());
    QString window;
    ASSERT_TRUE(quorvan::test::waitFor([&] {
      window = windowOf(QString::fromUtf8(c.title));
      return (!window.isEmpty() && isViewable(window)) || tool.state() != QProcess::Running;
    }, kExitWaitMs));
    ASSERT_EQ(tool.state(), QProcess::Running) << tool.readAll().toStdString();

    // The operator's close: openbox's Alt+F4 on the focused window.
    ASSERT_TRUE(runXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));
    ASSERT_TRUE(runXdotool({QStringLiteral("key"), QStringLiteral("alt+F4")}));
    const bool ended = tool.waitForFinished(kExitWaitMs);
    if (!ended) {
      QProcess info;
      info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
      info.waitForFinished(5000);
      ADD_FAILURE() << info.readAllStandardOutput().toStdString();
    }
    ASSERT_TRUE(ended) << "the closed tool still runs";
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
  }
  openbox.Stop();
}
