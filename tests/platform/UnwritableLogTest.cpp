// Every program that writes a log, started with a Log folder it cannot write (a file stands where
// the folder should be, which stops root as well): it says so once on stderr, naming the folder,
// whether or not it copies its log lines there, and goes on running.

#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FreePort.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::test {
namespace {

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct ProgramCase {
  const char* program;
  // Writes the program's settings into the folder; gives the arguments.
  std::function<std::vector<std::string>(const TempDir& folder)> prepare;
  // The runtime-folder socket of a desktop program, which logs nothing by itself while it waits in
  // its dialog: a second start there makes it log a line. Empty for the others.
  const char* instanceSocket = "";
};

const ProgramCase kCases[] = {
    {"QuorvanServer",
     [](const TempDir& folder) {
       CoreServicePorts().writeIni(folder.path());
       return std::vector<std::string>{"--home", folder.str()};
     }},
    {"QuorvanServer",
     [](const TempDir& folder) {
       CoreServicePorts().writeIni(folder.path());
       return std::vector<std::string>{"--home", folder.str(), "--foreground"};
     }},
    {"QuorvanDBInterface",
     [](const TempDir& folder) {
       writeIni(folder / "BillingDb.Ini", {{"Settings", "ServerPort", std::to_string(freePort())},
                                           {"Settings", "ControlUdpPort", std::to_string(freePort())}});
       return std::vector<std::string>{"--home", folder.str()};
     }},
    {"Voxhall",
     [](const TempDir& folder) {
       writeIni(folder / "Voice.Ini", {{"Settings", "ServerPort", std::to_string(freePort())}});
       return std::vector<std::string>{"--home", folder.str()};
     }},
    // The desktop programs wait in their first start's address dialog.
    {"Console",
     [](const TempDir& folder) {
       writeIni(folder / "Console.Ini", {{"Settings", "HttpServerPort", std::to_string(freePort())}});
       return std::vector<std::string>{"--home", folder.str(), "--no-hotkey"};
     },
     "mxConsole.sock"},
    {"QuorvanClt",
     [](const TempDir& folder) {
       writeIni(folder / "VexoClient.ini", {{"Settings", "StartDelayCount", "0"}});
       return std::vector<std::string>{"--home", folder.str(), "--pcname", "PC07"};
     },
     "mxVexoClient.sock"},
};

TEST(UnwritableLog, EveryProgramSaysSoOnceAndGoesOn) {
  for (const ProgramCase& c : kCases) {
    TempDir folder;
    const std::vector<std::string> args = c.prepare(folder);
    std::string row = c.program;
    for (const auto& arg : args)
      if (arg.rfind("--", 0) == 0 && arg != "--home") row += " " + arg;
    SCOPED_TRACE(row);
    writeFile(folder / "Log", "a file where the folder should be");
    const ScopedEnv runtime("XDG_RUNTIME_DIR", folder.str());
    const ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    std::optional<ScopedEnv> sandbox;
    if (::geteuid() != 0) sandbox.emplace("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const ScopedEnv serviceControl("QUORVAN_SERVICE_CONTROL", "pidfile");
    const std::string said = "cannot write its log in " + (folder / "Log").string();

    ChildProgram program(c.program);
    ASSERT_TRUE(program.start(args));
    if (*c.instanceSocket != '\0') {
      ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(folder / c.instanceSocket); })) << program.output();
      ChildProgram second(c.program);
      ASSERT_TRUE(second.start(args));
      EXPECT_TRUE(second.waitForExit(kChildWaitMs)) << second.output();
    }
    EXPECT_TRUE(waitFor([&] { return program.output().find(said) != std::string::npos || !program.isRunning(); }));
    EXPECT_TRUE(program.isRunning()) << program.output();
    // Its stop logs more lines, which are lost as well, without another word.
    EXPECT_TRUE(program.terminate()) << program.output();
    const std::string output = program.output();
    EXPECT_EQ(countOf(output, said), 1u) << output;
    EXPECT_EQ(countOf(output, "Cannot Create Dir"), 1u) << output;
  }
}

}  // namespace
}  // namespace quorvan::test
