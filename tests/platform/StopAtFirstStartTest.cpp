// The stop signals (SIGTERM at the session's end, SIGINT from Ctrl+C) end each desktop program
// while it waits in the dialog of its first start: the seat client's and the console's address
// dialog, the configuration tools' save question, and the tools' box of a taken status port, which
// comes up while their window is still being made. Those dialogs run before the program's main
// event loop or inside a close, where a plain quit does not reach. Each program runs as a child
// process; the time from the signal to its exit is printed as a table.

#include "support/ChildProgram.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/RawSocket.h"
#include "support/ScopedEnv.h"
#include "support/StopSignalTable.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/Xdotool.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::test {
namespace {

// xdotool's output, or nothing when it failed.
std::optional<QString> runX(const QStringList& args) { return runOnDisplay(QStringLiteral("xdotool"), args); }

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
  // Writes the program's folder, with the status port a tool is to listen on; gives the arguments.
  std::function<std::vector<std::string>(const TempDir& folder, int statusPort)> prepare;
  // Brings the started program to its dialog; false when it did not get there.
  std::function<bool(const TempDir& folder, const std::vector<std::string>& args)> reach;
  // Another program holds the tool's status port: the tool's box says so while its window is
  // still being made.
  bool statusPortTaken = false;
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

std::vector<std::string> hostwrightIni(const TempDir& folder, int statusPort) {
  writeIni(folder / "VexoServer.Ini", {{"Settings", "ControlUdpPort", std::to_string(statusPort)}});
  return {"--home", folder.str()};
}

std::vector<std::string> tallysetIni(const TempDir& folder, int statusPort) {
  writeIni(folder / "BillingDb.Ini", {{"Settings", "ControlUdpPort", std::to_string(statusPort)}});
  return {"--home", folder.str()};
}

// The tool's box is up before its window: one shown window of the title.
bool toolBoxShown(const std::string& title) {
  return waitFor([&] { return shownWindows(title).size() == 1; });
}

const DialogCase kCases[] = {
    {"QuorvanClt", "address dialog", false,
     [](const TempDir& folder, int) {
       // No ServerIp: the first start asks for the core's address.
       writeIni(folder / "VexoClient.ini", {{"Settings", "StartDelayCount", "0"}});
       return std::vector<std::string>{"--home", folder.str(), "--pcname", "PC07"};
     },
     [](const TempDir& folder, const std::vector<std::string>& args) {
       return secondStartAnswered("QuorvanClt", folder, args, "mxVexoClient.sock", "a second start asks for page");
     }},
    {"Console", "address dialog", false,
     [](const TempDir& folder, int) {
       writeIni(folder / "Console.Ini", {{"Settings", "HttpServerPort", std::to_string(freePort())}});
       return std::vector<std::string>{"--home", folder.str(), "--no-hotkey"};
     },
     [](const TempDir& folder, const std::vector<std::string>& args) {
       return secondStartAnswered("Console", folder, args, "mxConsole.sock", "activated by a second start");
     }},
    {"Hostwright", "save question", true, hostwrightIni,
     [](const TempDir&, const std::vector<std::string>&) { return toolAtItsSaveQuestion("核心服务"); }},
    {"Tallyset", "save question", true, tallysetIni,
     [](const TempDir&, const std::vector<std::string>&) { return toolAtItsSaveQuestion("计费接口配置"); }},
    {"Hostwright", "box of its taken status port", true, hostwrightIni,
     [](const TempDir&, const std::vector<std::string>&) { return toolBoxShown("核心服务"); }, true},
    {"Tallyset", "box of its taken status port", true, tallysetIni,
     [](const TempDir&, const std::vector<std::string>&) { return toolBoxShown("计费接口配置"); }, true},
};

TEST(StopAtFirstStart, EachProgramEndsAtItsFirstStartDialog) {
  StopSignalTable table;
  for (const DialogCase& c : kCases) {
    table.Row(std::string(c.program) + " " + c.dialog, c.desktop, [&](int signalNumber) {
      TempDir folder;
      const ScopedEnv runtime("XDG_RUNTIME_DIR", folder.str());
      RawSocket holder;
      int statusPort = freePort();
      if (c.statusPortTaken) {
        holder = RawSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (::bind(holder.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(holder.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
          ADD_FAILURE() << "no status port to hold";
          return std::string("no status port to hold");
        }
        statusPort = ntohs(address.sin_port);
      }
      const std::vector<std::string> args = c.prepare(folder, statusPort);
      ChildProgram program(c.program);
      if (!program.start(args) || !c.reach(folder, args) || !program.isRunning()) {
        ADD_FAILURE() << "did not come to its dialog: " << program.output();
        return std::string("did not come to its dialog");
      }
      qint64 ms = 0;
      return StopSignalTable::Stop(program, signalNumber, ms);
    });
  }
  table.Print("program, dialog, signal");
}

}  // namespace
}  // namespace quorvan::test
