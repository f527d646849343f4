// The console's whole self-update through the real programs: the real core offers a newer console
// because its update folder holds the console's archive; the real Console, run from its own
// program folder, asks before its log-in, writes out the updater it carries, starts it and ends;
// the real updater waits for it to end, downloads the archive from the core, unpacks it over the
// program folder and starts the new console, which reports the new version and takes the same
// offer as its own (it keeps running at its log-in).

#include "common/UExeUpdate.h"
#include "platform/Processes.h"
#include "seatclient/SeatProgramRig.h"
#include "seatclient/XvfbDisplay.h"
#include "support/ChildProgram.h"
#include "support/LogReader.h"
#include "support/ProgramUpdate.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

namespace quorvan::test {
namespace {

namespace fs = std::filesystem;

// The version the core offers for the console's archive (Console_<version>.rar).
constexpr const char* kOfferedVersion = "2.4.1.0";
constexpr int kUpdateWaitMs = 60000;

// Ends every process still running the program file when the scope ends: a console the updater
// started outlives the test's own child otherwise.
class ProgramReaper {
 public:
  explicit ProgramReaper(fs::path program) : m_program(std::move(program)) {}
  ~ProgramReaper() { endProgram(m_program, kChildWaitMs); }
  ProgramReaper(const ProgramReaper&) = delete;
  ProgramReaper& operator=(const ProgramReaper&) = delete;

 private:
  fs::path m_program;
};

TEST(ConsoleSelfUpdateRoad, TheCoresNewerArchiveReplacesTheConsoleThroughTheRealUpdater) {
  // The restarted console takes its hot key as on a desk (the updater passes it no arguments):
  // an X server of the test's own holds it; the windows stay offscreen.
  XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  TempDir work;
  const fs::path built = work / "Console.built";
  ASSERT_TRUE(stripDebugCopy("Console", built));
  const std::string version = common::GetFileVersion(built);
  ASSERT_TRUE(common::IsNewVersion(version, kOfferedVersion)) << version;
  ASSERT_EQ(version.size(), std::string(kOfferedVersion).size());

  SeatProgramRig rig;
  fs::create_directories(rig.coreDir() / "Update");
  ASSERT_TRUE(packUpdateArchive(rig.coreDir() / "Update" / (std::string("Console_") + kOfferedVersion + ".rar"),
                                "Console", withVersion(readFile(built), version, kOfferedVersion)));
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();

  // The console's own folder: its program, its settings, its log (no --home: the restarted
  // console finds them beside itself as the first one does).
  TempDir home;
  const fs::path program = home / "Console";
  fs::copy_file(built, program);
  const ProgramReaper reaper(program);
  writeIni(home / "Console.Ini", {{"Settings", "ServerIp", "127.0.0.1"},
                                  {"Settings", "ServerPort", std::to_string(rig.ports().console)},
                                  {"Settings", "HttpServerPort", std::to_string(rig.ports().http)},
                                  {"Settings", "ServerUdpPort", std::to_string(rig.ports().serverUdp)}});
  const auto lines = [&](const std::string& text) {
    std::size_t count = 0;
    for (const auto& line : readLogLines(home.path())) count += line.find(text) != std::string::npos;
    return count;
  };
  const auto diagnostics = [&] {
    std::string text = rig.diagnostics() + "\nconsole log:\n";
    for (const auto& line : readLogLines(home.path())) text += line + "\n";
    return text;
  };

  ScopedEnv pass("QUORVAN_UPDATER_PASS_MS", "50");
  ScopedEnv runtime("XDG_RUNTIME_DIR", home.str());
  ScopedEnv platformName("QT_QPA_PLATFORM", "offscreen");
  ChildProgram console("Console");
  {
    ScopedEnv bin("QUORVAN_BIN_DIR", home.str());
    ASSERT_TRUE(console.start({}));
  }
  ASSERT_TRUE(waitFor([&] { return lines("updater started for version " + std::string(kOfferedVersion)) == 1; },
                      kUpdateWaitMs))
      << console.output() << diagnostics();
  EXPECT_TRUE(console.waitForExit(kChildWaitMs)) << diagnostics();
  EXPECT_EQ(console.exitCode(), 0);
  EXPECT_TRUE(fs::is_regular_file(home / "Update" / common::kUpdaterFileName));

  // The new console, started by the updater, names its version and takes the same offer as its
  // own: no second update, it waits at its log-in.
  const bool replaced = waitFor([&] { return lines(std::string("console version ") + kOfferedVersion + " started") == 1; },
                                kUpdateWaitMs);
  serveEventsFor(1000);
  const bool stillRunning = platform::IsProcessRunning(program);
  const std::string report = diagnostics();
  ASSERT_TRUE(replaced) << report;
  EXPECT_TRUE(stillRunning) << report;
  EXPECT_EQ(lines(std::string("console version ") + version + " started"), 1u) << report;
  EXPECT_EQ(lines("updater started for version"), 1u) << report;
  EXPECT_EQ(common::GetFileVersion(program), kOfferedVersion);
}

}  // namespace
}  // namespace quorvan::test
