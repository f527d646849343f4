// The stop signals (SIGTERM at the session's end, SIGINT from Ctrl+C) end each desktop program
// while it waits in the dialog of its first start: the seat client's and the console's address
// dialog, and the configuration tools' save question. Those dialogs run before the program's main
// event loop or inside a close, where a plain quit does not reach. Each program runs as a child
// process; the time from the signal to its exit is printed as a table.

#include "seatclient/XvfbDisplay.h"
#include "support/ChildProgram.h"
#include "support/DesktopWindowManager.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::test {
namespace {

// xdotool's output, or nothing when it failed.
std::optional<QString> runX(const QStringList& args) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), args);
  if (!xdotool.waitForFinished(kChildWaitMs) || xdotool.exitStatus() != QProcess::NormalExit ||
      xdotool.exitCode() != 0)
    return std::nullopt;
  return QString::fromLatin1(xdotool.readAllStandardOutput());
}

// The shown windows of that title.
QStringList shownWindows(const std::string& title) {
  return runX({"search", "--onlyvisible", "--name", QString::fromStdString(title)})
      .value_or(QString())
      .split('\n', Qt::SkipEmptyParts);
}

// A second start of the program in the same folder: it hands over to the first and ends; the
// first logs what it got, which it can only do while its dialog's loop serves events.
// The folder is the runtime folder as well, where the first start's lock appears.
bool secondStartAnswered(const std::string& program, const TempDir& folder, const std::vector<std::string>& args,
                         const std::string& lock, const std::string& logged) {
  if (!waitFor([&] { return std::filesystem::exists(folder / lock); })) return false;
  ChildProgram second(program);
  return second.start(args) && second.waitForExit(kChildWaitMs) && waitFor([&] { return logContains(folder.path(), logged); });
}

struct DialogCase {
  const char* program;
  const char* dialog;
  // Runs on an X display with a window manager (the save question comes up on a close).
  bool desktop;
  // Writes the program's folder; gives the arguments.
  std::function<std::vector<std::string>(const TempDir& folder)> prepare;
  // Brings the started program to its dialog; false when it did not get there.
  std::function<bool(const TempDir& folder, const std::vector<std::string>& args)> reach;
};

// The tool's window, changed settings, closed: the save question stands over the window (a second
// shown window of the same title).
constexpr int kFieldsToType = 8;

bool toolAtItsSaveQuestion(const std::string& title) {
  QString window;
  if (!waitFor([&] {
        const QStringList shown = shownWindows(title);
        if (shown.size() == 1) window = shown.front();
        return !window.isEmpty();
      }))
    return false;
  // A digit typed into the fields on the way through the settings page changes the settings
  // (buttons and boxes take no digits).
  if (!runX({"windowactivate", "--sync", window})) return false;
  for (int field = 0; field < kFieldsToType; ++field)
    if (!runX({"key", "Tab", "End", "7"})) return false;
  if (!runX({"key", "alt+F4"})) return false;
  return waitFor([&] { return shownWindows(title).size() == 2; });
}

const DialogCase kCases[] = {
    {"QuorvanClt", "address dialog", false,
     [](const TempDir& folder) {
       // No ServerIp: the first start asks for the core's address.
       writeIni(folder / "VexoClient.ini", {{"Settings", "StartDelayCount", "0"}});
       return std::vector<std::string>{"--home", folder.str(), "--pcname", "PC07"};
     },
     [](const TempDir& folder, const std::vector<std::string>& args) {
       return secondStartAnswered("QuorvanClt", folder, args, "mxVexoClient.sock", "a second start asks for page");
     }},
    {"Console", "address dialog", false,
     [](const TempDir& folder) {
       writeIni(folder / "Console.Ini", {{"Settings", "HttpServerPort", std::to_string(freePort())}});
       return std::vector<std::string>{"--home", folder.str(), "--no-hotkey"};
     },
     [](const TempDir& folder, const std::vector<std::string>& args) {
       return secondStartAnswered("Console", folder, args, "mxConsole.sock", "activated by a second start");
     }},
    {"Hostwright", "save question", true,
     [](const TempDir& folder) {
       writeIni(folder / "VexoServer.Ini", {{"Settings", "ControlUdpPort", std::to_string(freePort())}});
       return std::vector<std::string>{"--home", folder.str()};
     },
     [](const TempDir&, const std::vector<std::string>&) { return toolAtItsSaveQuestion("核心服务"); }},
    {"Tallyset", "save question", true,
     [](const TempDir& folder) {
       writeIni(folder / "BillingDb.Ini", {{"Settings", "ControlUdpPort", std::to_string(freePort())}});
       return std::vector<std::string>{"--home", folder.str()};
     },
     [](const TempDir&, const std::vector<std::string>&) { return toolAtItsSaveQuestion("计费接口配置"); }},
};

TEST(StopAtFirstStart, EachProgramEndsAtItsFirstStartDialog) {
  std::unique_ptr<XvfbDisplay> display;
  std::unique_ptr<DesktopWindowManager> windowManager;
  struct Timing {
    std::string row;
    std::string result;
  };
  std::vector<Timing> table;
  for (const DialogCase& c : kCases) {
    if (c.desktop && !display) {
      if (!DesktopWindowManager::Available()) {
        table.push_back({std::string(c.program) + " " + c.dialog, "skipped (no openbox, xprop or xdotool)"});
        continue;
      }
      display = std::make_unique<XvfbDisplay>();
      if (!display->running()) GTEST_SKIP() << "no Xvfb";
      windowManager = std::make_unique<DesktopWindowManager>();
      ASSERT_TRUE(windowManager->Start());
    }
    for (const int signalNumber : {SIGTERM, SIGINT}) {
      const std::string row =
          std::string(c.program) + " " + c.dialog + ", " + (signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
      SCOPED_TRACE(row);
      TempDir folder;
      const ScopedEnv runtime("XDG_RUNTIME_DIR", folder.str());
      const ScopedEnv platform("QT_QPA_PLATFORM", c.desktop ? "xcb" : "offscreen");
      // As root the seat turns the browser engine's sandbox off itself.
      std::optional<ScopedEnv> sandbox;
      if (::geteuid() != 0) sandbox.emplace("QTWEBENGINE_DISABLE_SANDBOX", "1");
      const ScopedEnv serviceControl("QUORVAN_SERVICE_CONTROL", "pidfile");
      const std::vector<std::string> args = c.prepare(folder);
      ChildProgram program(c.program);
      ASSERT_TRUE(program.start(args));
      ASSERT_TRUE(c.reach(folder, args)) << program.output();
      ASSERT_TRUE(program.isRunning()) << program.output();
      QElapsedTimer clock;
      clock.start();
      const bool ended = program.terminate(kChildWaitMs, signalNumber);
      const qint64 ms = clock.elapsed();
      EXPECT_TRUE(ended) << "still running " << ms << " ms after the signal";
      EXPECT_TRUE(program.exitedNormally()) << "ended by the signal itself, without its shutdown";
      EXPECT_EQ(program.exitCode(), 0) << program.output();
      table.push_back({row, ended ? std::to_string(ms) + " ms" : "still running after " + std::to_string(ms) + " ms"});
    }
  }
  std::printf("%-40s %s\n", "program, dialog, signal", "time to exit");
  for (const Timing& t : table) std::printf("%-40s %s\n", t.row.c_str(), t.result.c_str());
}

}  // namespace
}  // namespace quorvan::test
