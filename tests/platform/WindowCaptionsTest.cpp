// The captions of the console's and the seat client's windows and message boxes as the window
// manager gets them (Xvfb with openbox, each program a child process): each window bears its own
// caption and nothing appended to it, which openbox would otherwise cut.

#include "seatclient/XvfbDisplay.h"
#include "support/ChildProgram.h"
#include "support/DesktopWindowManager.h"
#include "support/FreePort.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/Xdotool.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace quorvan::test {
namespace {

// The names of the program's shown windows.
QStringList shownNames(std::int64_t pid) {
  QStringList names;
  const auto ids = xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)});
  if (!ids) return names;
  for (const QString& id : ids->split('\n', Qt::SkipEmptyParts))
    if (const auto name = xdotool({"getwindowname", id})) names << *name;
  return names;
}

// The shown window of the program that bears exactly the caption, or empty.
QString windowCaptioned(std::int64_t pid, const QString& caption) {
  const auto ids = xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)});
  if (!ids) return {};
  for (const QString& id : ids->split('\n', Qt::SkipEmptyParts))
    if (xdotool({"getwindowname", id}) == caption) return id;
  return {};
}

struct Step {
  const char* caption;
  // What the user does in that window to bring up the next one.
  std::vector<QStringList> actions;
};

struct CaptionCase {
  const char* program;
  std::function<std::vector<std::string>(const TempDir& folder)> prepare;
  std::vector<Step> steps;
};

std::vector<CaptionCase> cases() {
  const Step address{"填写Velquist服务端IP", {{"key", "Return"}}};
  const Step hint{"提示", {}};
  return {
      {"Console",
       [](const TempDir& folder) {
         writeIni(folder / "Console.Ini", {{"Settings", "HttpServerPort", std::to_string(freePort())}});
         return std::vector<std::string>{"--home", folder.str(), "--no-hotkey"};
       },
       {address, hint}},
      {"QuorvanClt",
       [](const TempDir& folder) {
         writeIni(folder / "VexoClient.ini", {{"Settings", "StartDelayCount", "0"}});
         return std::vector<std::string>{"--home", folder.str(), "--pcname", "PC07"};
       },
       {address, hint}},
      // No core on the ports: the log-in's question to set the core's address again.
      {"Console",
       [](const TempDir& folder) {
         writeIni(folder / "Console.Ini", {{"Settings", "ServerIp", "127.0.0.1"},
                                           {"Settings", "ServerPort", std::to_string(freePort())},
                                           {"Settings", "HttpServerPort", std::to_string(freePort())},
                                           {"Settings", "ServerUdpPort", std::to_string(freePort())}});
         return std::vector<std::string>{"--home", folder.str(), "--no-hotkey"};
       },
       {{"网吧Velquist-控制台",
         {{"type", "--delay", "20", "zhang"}, {"key", "Return"}, {"type", "--delay", "20", "pw1"}, {"key", "Return"}}},
        {"控制台-提示", {}}}},
  };
}

TEST(WindowCaptions, EachWindowAndBoxBearsItsOwnCaptionAlone) {
  if (!DesktopWindowManager::Available()) GTEST_SKIP() << "openbox, xprop or xdotool is not installed";
  XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  DesktopWindowManager windowManager;
  ASSERT_TRUE(windowManager.Start());
  for (const CaptionCase& c : cases()) {
    TempDir folder;
    const ScopedEnv runtime("XDG_RUNTIME_DIR", folder.str());
    const ScopedEnv platformName("QT_QPA_PLATFORM", "xcb");
    ChildProgram program(c.program);
    ASSERT_TRUE(program.start(c.prepare(folder))) << c.program;
    for (const Step& step : c.steps) {
      const QString caption = QString::fromUtf8(step.caption);
      QString window;
      EXPECT_TRUE(waitFor([&] { return !(window = windowCaptioned(program.pid(), caption)).isEmpty(); }))
          << c.program << ": no window captioned " << step.caption << "; shown: "
          << shownNames(program.pid()).join(" | ").toStdString() << "\n" << program.output();
      if (window.isEmpty()) break;
      if (step.actions.empty()) continue;
      ASSERT_TRUE(xdotool({"windowactivate", "--sync", window}));
      for (const QStringList& action : step.actions) ASSERT_TRUE(xdotool(action)) << action.join(' ').toStdString();
    }
    EXPECT_TRUE(program.terminate()) << c.program;
  }
}

}  // namespace
}  // namespace quorvan::test
