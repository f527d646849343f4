// The real tools on a desktop without a system tray: Xvfb with openbox, the window closed as the
// window manager closes it (openbox's Alt+F4). Hidden to a tray that is not there, the tool could
// never come back; it ends instead. And where each opens: centred, frame and all.

#include "seatclient/XvfbDisplay.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/DesktopWindowManager.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <QProcess>
#include <QRect>
#include <QStandardPaths>

#include <cstdlib>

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

// What a tool-controlling program prints for a window: the text of the command's output.
QString output(const QString& program, const QStringList& args) {
  QProcess run;
  run.start(program, args);
  return run.waitForFinished(5000) && run.exitCode() == 0 ? QString::fromLatin1(run.readAllStandardOutput()) : QString();
}

// The numbers of a property as xprop prints it ("NAME(CARDINAL) = 1, 2, 3, 4").
QList<int> cardinals(const QStringList& args) {
  const QString text = output(QStringLiteral("xprop"), args);
  QList<int> numbers;
  const qsizetype equals = text.indexOf(QLatin1Char('='));
  if (equals < 0) return numbers;
  for (const QString& part : text.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int n = part.trimmed().toInt(&ok);
    if (!ok) return {};
    numbers.push_back(n);
  }
  return numbers;
}

// The window with the frame the window manager drew around it, on the root; empty before it is framed.
QRect framedGeometry(const QString& window) {
  const QList<int> extents = cardinals({QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")});
  if (extents.size() != 4) return {};
  int x = 0, y = 0, width = 0, height = 0;
  const QString info = output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
  for (const QString& line : info.split(QLatin1Char('\n'))) {
    const QString text = line.trimmed();
    const int value = text.section(QLatin1Char(':'), 1).trimmed().toInt();
    if (text.startsWith(QStringLiteral("Absolute upper-left X:"))) x = value;
    if (text.startsWith(QStringLiteral("Absolute upper-left Y:"))) y = value;
    if (text.startsWith(QStringLiteral("Width:"))) width = value;
    if (text.startsWith(QStringLiteral("Height:"))) height = value;
  }
  if (width == 0 || height == 0) return {};
  return QRect(x - extents[0], y - extents[2], width + extents[0] + extents[1], height + extents[2] + extents[3]);
}

struct ToolCase {
  const char* program;
  const char* iniFile;
  const char* title;
};

const ToolCase kTools[] = {
    {"Hostwright", "VexoServer.Ini", "核心服务"},
    {"Tallyset", "BillingDb.Ini", "计费接口配置"},
};

// One tool started in a folder of its own on the display of $DISPLAY, its window mapped.
class RunningTool {
 public:
  explicit RunningTool(const ToolCase& c) {
    quorvan::test::writeFile(m_dir / c.iniFile,
                             "[Settings]\nControlUdpPort=" + std::to_string(quorvan::test::freePort()) + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(m_runtime.str()));
    environment.insert(QStringLiteral("QUORVAN_SERVICE_CONTROL"), QStringLiteral("pidfile"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(quorvan::test::ChildProgram::BinaryPath(c.program).string()),
                  {QStringLiteral("--home"), QString::fromStdString(m_dir.str())});
    if (!process.waitForStarted()) return;
    quorvan::test::waitFor([&] {
      window = windowOf(QString::fromUtf8(c.title));
      return (!window.isEmpty() && isViewable(window)) || process.state() != QProcess::Running;
    }, kExitWaitMs);
  }
  ~RunningTool() {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(kExitWaitMs);
  }
  // The window is shown and the program runs.
  bool up() const { return process.state() == QProcess::Running && !window.isEmpty(); }

  QProcess process;
  QString window;

 private:
  quorvan::test::TempDir m_dir;
  quorvan::test::TempDir m_runtime;
};

}  // namespace

TEST(ToolDesktop, WithoutATrayClosingTheWindowEndsTheTool) {
  if (!quorvan::test::DesktopWindowManager::Available()) GTEST_SKIP() << "no openbox, xprop or xdotool";
  quorvan::test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  quorvan::test::DesktopWindowManager openbox;
  ASSERT_TRUE(openbox.Start());

  for (const ToolCase& c : kTools) {
    SCOPED_TRACE(c.program);
    RunningTool running(c);
    ASSERT_TRUE(running.up()) << running.process.readAll().toStdString();
    QProcess& tool = running.process;
    const QString& window = running.window;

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

// On a screen of another size than the tests' usual one, each tool's window, its frame included,
// opens in the middle of the desktop's work area rather than where the window manager would put it.
TEST(ToolDesktop, EachToolOpensCentredWithItsFrame) {
  if (!quorvan::test::DesktopWindowManager::Available()) GTEST_SKIP() << "no openbox, xprop or xdotool";
  quorvan::test::XvfbDisplay display(QStringLiteral("1440x900x24"));
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  quorvan::test::DesktopWindowManager openbox;
  ASSERT_TRUE(openbox.Start());
  // The work area, once the window manager has published it.
  QList<int> area;
  ASSERT_TRUE(quorvan::test::waitFor([&] {
    area = cardinals({QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
    return area.size() >= 4;
  }));
  const QRect desktop(area[0], area[1], area[2], area[3]);
  ASSERT_EQ(desktop.size(), QSize(1440, 900));
  // Another program's window in the upper left, as on a desktop in use: the window manager alone
  // would put the tool in the free room beside it, not in the middle.
  if (QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty()) GTEST_SKIP() << "no xmessage";
  QProcess other;
  other.start(QStringLiteral("xmessage"),
              {QStringLiteral("-geometry"), QStringLiteral("700x500+0+0"), QStringLiteral("-title"),
               QStringLiteral("other-program"), QStringLiteral("another program")});
  ASSERT_TRUE(other.waitForStarted());
  ASSERT_TRUE(quorvan::test::waitFor([&] {
    const QString window = windowOf(QStringLiteral("other-program"));
    return !window.isEmpty() && isViewable(window);
  }, kExitWaitMs));

  for (const ToolCase& c : kTools) {
    SCOPED_TRACE(c.program);
    RunningTool running(c);
    ASSERT_TRUE(running.up()) << running.process.readAll().toStdString();
    QRect framed;
    // Both halves differ by at most the pixel an odd size leaves over.
    const auto centred = [&] {
      framed = framedGeometry(running.window);
      return !framed.isEmpty() && std::abs(framed.left() - desktop.left() - (desktop.right() - framed.right())) <= 1 &&
             std::abs(framed.top() - desktop.top() - (desktop.bottom() - framed.bottom())) <= 1;
    };
    EXPECT_TRUE(quorvan::test::waitFor(centred, kExitWaitMs))
        << "framed at (" << framed.x() << ", " << framed.y() << ") " << framed.width() << " x " << framed.height()
        << "\n" << running.process.readAll().toStdString();
    // It stays there once the window manager is done with it.
    quorvan::test::serveEventsFor(500);
    EXPECT_TRUE(centred()) << "moved on to (" << framed.x() << ", " << framed.y() << ")";
  }
  other.kill();
  other.waitForFinished(kExitWaitMs);
  openbox.Stop();
}
