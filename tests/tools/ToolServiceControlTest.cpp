// The tools' service control at its edges: a stop that hangs, a restart, a tool started from
// another folder than its service's program, and a second start of a tool.

#include "tools/hostwright/TFrm_Hostwright.h"

#include "common/CipherEnvelope.h"
#include "platform/Processes.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <fstream>

using quorvan::tools::TFrm_Hostwright;
namespace fs = std::filesystem;

namespace {

fs::path testProgram(const char* name) {
  return fs::path(QCoreApplication::applicationDirPath().toStdString()) / name;
}

// A Hostwright folder with valid settings and the given program as the core service.
void prepareFolder(const fs::path& folder, const fs::path& program) {
  fs::copy_file(program, folder / "QuorvanServer");
  quorvan::test::writeFile(folder / "VexoServer.Ini",
                           "[Settings]\nControlUdpPort=" + std::to_string(quorvan::test::freePort()) +
                               "\nUserName=123456\nVoiceIp=10.0.0.2\nUserPwd=" + quorvan::common::EncodeParams("pw") +
                               "\n");
}

pid_t recordedPid(const fs::path& folder) {
  std::ifstream in(folder / "Quorvan_Server.pid");
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

}  // namespace

// A service that ignores SIGTERM: a stop another program sent is left alone; a restart this
// tool sent kills it by its program file after the wait and starts it again, while a process
// of the same name in another folder lives on.
TEST(ToolServiceControl, HungStopIsKilledOnlyWhenThisToolStoppedIt) {
  quorvan::test::TempDir dir;
  quorvan::test::TempDir elsewhere;
  prepareFolder(dir.path(), testProgram("StubbornService"));
  fs::copy_file(testProgram("StubbornService"), elsewhere / "QuorvanServer");
  QProcess sameName;
  sameName.start(QString::fromStdString((elsewhere / "QuorvanServer").string()), {});
  ASSERT_TRUE(sameName.waitForStarted());

  TFrm_Hostwright window(dir.path(), quorvan::platform::MakePidFileServiceManager(dir.path()));
  window.SetUnattended(true, true);
  auto& controller = window.Controller();
  const auto status = [&] { return controller.StatusLabel()->text(); };
  const auto button = [&](const char* name) { return window.findChild<QPushButton*>(QString::fromLatin1(name)); };
  controller.Install();
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("停止"); }));
  controller.StartClicked();
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("运行"); }));
  const pid_t first = recordedPid(dir.path());

  // Stopped by another program: pending past the wait, never killed by the tool.
  ASSERT_TRUE(quorvan::platform::MakePidFileServiceManager(dir.path())->StopWinService("Quorvan_Server"));
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("停止中..."); }));
  EXPECT_FALSE(quorvan::test::waitFor([&] { return !quorvan::platform::IsProcessAlive(first); },
                                      quorvan::tools::TServiceController::kKillAfterMs + 1500));
  ::kill(first, SIGKILL);
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("停止"); }));

  controller.StartClicked();
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("运行"); }));
  const pid_t second = recordedPid(dir.path());
  ASSERT_NE(second, first);

  // Restart: the buttons go grey at once; stop, kill after the wait, start.
  button("But_ReSet")->click();
  EXPECT_FALSE(button("But_Start")->isEnabled());
  EXPECT_FALSE(button("But_Stop")->isEnabled());
  EXPECT_FALSE(button("But_ReSet")->isEnabled());
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("停止中..."); }));
  ASSERT_TRUE(quorvan::test::waitFor([&] { return !quorvan::platform::IsProcessAlive(second); }, 15000));
  ASSERT_TRUE(quorvan::test::waitFor(
      [&] { return status() == QStringLiteral("运行") && recordedPid(dir.path()) != second; }, 15000));
  EXPECT_FALSE(controller.RestartRequested());
  EXPECT_EQ(sameName.state(), QProcess::Running);

  controller.StopClicked();
  ::kill(recordedPid(dir.path()), SIGKILL);
  sameName.kill();
  sameName.waitForFinished();
}

// Registered from another folder: the message names that folder, Hostwright opens it, and the
// tool exits.
TEST(ToolServiceControl, ToolInAnotherFolderThanTheServiceExits) {
  quorvan::test::TempDir dir;
  quorvan::test::TempDir other;
  prepareFolder(dir.path(), testProgram("StubbornService"));
  fs::copy_file(testProgram("StubbornService"), other / "QuorvanServer");
  ASSERT_TRUE(quorvan::platform::MakePidFileServiceManager(dir.path())
                  ->CreateWinService("Quorvan_Server", "网吧Velquist服务端", other / "QuorvanServer"));

  TFrm_Hostwright window(dir.path(), quorvan::platform::MakePidFileServiceManager(dir.path()));
  window.SetUnattended(true, true);
  QUrl opened;
  window.UrlOpener = [&opened](const QUrl& url) { opened = url; };
  bool exited = false;
  QObject::connect(&window, &quorvan::tools::TToolFrame::Exited, [&exited] { exited = true; });
  EXPECT_FALSE(window.CheckServicePath());
  const QString folder = QString::fromStdString(fs::canonical(other.path()).string());
  EXPECT_EQ(window.LastMessage(), QStringLiteral("服务程序的路径位于：") + folder +
                                      QStringLiteral("/\r\n请在服务程序所在的目录运行本程序！"));
  EXPECT_EQ(opened, QUrl::fromLocalFile(folder));
  EXPECT_TRUE(exited);
  EXPECT_FALSE(window.KeepRunning());
}

// The real program twice: the second hands "activate" to the first and ends; {"status":2} on
// the status port ends the first.
TEST(ToolServiceControl, SecondStartActivatesTheFirst) {
  quorvan::test::TempDir dir;
  quorvan::test::TempDir runtime;
  const std::uint16_t port = quorvan::test::freePort();
  quorvan::test::writeFile(dir / "VexoServer.Ini", "[Settings]\nControlUdpPort=" + std::to_string(port) + "\n");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.str()));
  environment.insert(QStringLiteral("QUORVAN_SERVICE_CONTROL"), QStringLiteral("pidfile"));
  const QString program = QString::fromStdString(quorvan::test::ChildProgram::BinaryPath("Hostwright").string());
  const QStringList args = {QStringLiteral("--home"), QString::fromStdString(dir.str())};

  QProcess first;
  first.setProcessEnvironment(environment);
  first.setProcessChannelMode(QProcess::MergedChannels);
  first.start(program, args);
  ASSERT_TRUE(first.waitForStarted());
  // Up once its status port is taken, as the kernel lists it: a probe binding the port itself
  // could hold it at the moment the tool binds, which then shows its box and never takes it.
  const bool up = quorvan::test::waitFor(
      [&] { return first.state() != QProcess::Running || quorvan::test::udpPortBound(port); });
  ASSERT_TRUE(up && first.state() == QProcess::Running)
      << (first.state() == QProcess::Running ? "still running without its status port" : "ended")
      << "; the tool said: " << first.readAll().toStdString();

  QProcess second;
  second.setProcessEnvironment(environment);
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(program, args);
  // A whole start of the tool: seconds on a loaded machine.
  ASSERT_TRUE(second.waitForFinished(quorvan::test::kChildWaitMs)) << second.readAll().toStdString();
  // 0: the first answered the activation.
  EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);

  QUdpSocket sender;
  sender.writeDatagram(QByteArray(R"({"status":2})"), QHostAddress::LocalHost, port);
  ASSERT_TRUE(first.waitForFinished(quorvan::test::kChildWaitMs)) << first.readAll().toStdString();
  EXPECT_EQ(first.exitCode(), 0) << first.readAll().toStdString();
}
