// The seat client's whole self-update through the real programs: the real core offers a newer
// version because its update folder holds the seat's archive; the real QuorvanClt, run from its
// own program folder, either writes out the updater it carries, starts it and quits (the real
// updater waits for it to end, downloads the archive from the core, unpacks it over the program
// folder and starts the new seat program), or, installed for the desktop's users, asks the
// installed update step (the real updater as its unit runs it), waits for it and starts itself.
// Either way the new version runs with the arguments the old one was started with, reports the
// new version and takes the same offer as its own.

#include "common/UExeUpdate.h"
#include "platform/Processes.h"
#include "platform/UpdaterLaunch.h"
#include "SeatProgramRig.h"
#include "support/ChildProgram.h"
#include "support/LogReader.h"
#include "support/ProgramUpdate.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvan::test {
namespace {

namespace fs = std::filesystem;

// The version the core offers for the seat's archive (Client_<version>.rar).
constexpr const char* kOfferedVersion = "2.4.1.0";

// The arguments of a running process, as it was started.
std::vector<std::string> argumentsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

enum class Way { CarriedUpdater, InstalledStep };

class SeatSelfUpdateRoad : public ::testing::TestWithParam<Way> {};

TEST_P(SeatSelfUpdateRoad, TheCoresNewerArchiveReplacesTheSeatWhichKeepsItsArguments) {
  const bool installed = GetParam() == Way::InstalledStep;
  TempDir work;
  const fs::path built = work / "QuorvanClt.built";
  ASSERT_TRUE(stripDebugCopy("QuorvanClt", built));
  const std::string version = common::GetFileVersion(built);
  ASSERT_TRUE(common::IsNewVersion(version, kOfferedVersion)) << version;
  ASSERT_EQ(version.size(), std::string(kOfferedVersion).size());

  // A seat started with a page name, an address to bind and "min", none of which its defaults give.
  SeatProgramOptions options = SeatProgramOptions::StartingAt("音乐点播");
  options.pcName = "PC04";
  options.seatArgs = {"--bind", "127.0.0.1", "min"};
  SeatProgramRig rig(options);
  // The core offers the archive that lies in its update folder when it starts.
  fs::create_directories(rig.coreDir() / "Update");
  ASSERT_TRUE(packUpdateArchive(rig.coreDir() / "Update" / (std::string("Client_") + kOfferedVersion + ".rar"),
                                "QuorvanClt", withVersion(readFile(built), version, kOfferedVersion)));
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();

  const fs::path program = rig.seatDir() / "QuorvanClt";
  fs::copy_file(built, program);
  const std::vector<std::string> arguments{"--home", rig.seatDir().str(), "--pcname", "PC04", "/音乐点播",
                                           "--bind", "127.0.0.1", "min"};
  if (installed) {
    // Installed: root's update step in Updater/, and an Update/ the desktop's users share.
    fs::create_directories(rig.seatDir() / "Updater");
    fs::copy_file(ChildProgram::BinaryPath("Update_Quorvan"), rig.seatDir() / "Updater" / common::kUpdaterFileName);
    fs::create_directories(rig.seatDir() / "Update");
    fs::permissions(rig.seatDir() / "Update", fs::perms(0777), fs::perm_options::replace);
  }
  ScopedEnv pass("QUORVAN_UPDATER_PASS_MS", "50");
  {
    // The seat is started from its own folder, where the update replaces it.
    ScopedEnv bin("QUORVAN_BIN_DIR", rig.seatDir().str());
    rig.startSeat();  // the seat may already have quit for its update when this looks
  }
  if (installed) {
    // The update unit's run, once the seat has left its request.
    const fs::path request = rig.seatDir() / "Update" / platform::kUpdaterRequestFileName;
    ASSERT_TRUE(waitFor([&] { return fs::exists(request); }, 40000)) << rig.diagnostics();
    QProcess step;
    step.start(QString::fromStdString((rig.seatDir() / "Updater" / common::kUpdaterFileName).string()),
               {"--request", QString::fromStdString(program.string())});
    ASSERT_TRUE(step.waitForStarted(kChildWaitMs));
    ASSERT_TRUE(step.waitForFinished(kProgramEndMs)) << "the update step did not end";
    EXPECT_EQ(step.exitCode(), 0) << rig.diagnostics();
  } else {
    ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("updater started for version " + std::string(kOfferedVersion)); },
                        40000))
        << rig.diagnostics();
    EXPECT_TRUE(fs::is_regular_file(rig.seatDir() / "Update" / common::kUpdaterFileName));
  }
  EXPECT_TRUE(rig.seat().waitForExit(kChildWaitMs)) << rig.diagnostics();

  // The new program reports its version, is configured by the core and takes the same offer as
  // its own: it keeps running, with the old one's arguments.
  const auto lines = [&](const std::string& text) {
    std::size_t count = 0;
    for (const auto& line : readLogLines(rig.seatDir().path())) count += line.find(text) != std::string::npos;
    return count;
  };
  const bool replaced = waitFor([&] { return lines(std::string(" version ") + kOfferedVersion + " started") == 1; }, 60000);
  const bool configured = replaced && waitFor([&] { return lines("configured by the core service") == 2; }, 40000);
  serveEventsFor(1000);
  const std::vector<pid_t> running = platform::ProcessesOfExecutable(program);
  const std::vector<std::string> restartedWith = running.size() == 1 ? argumentsOf(running[0]) : std::vector<std::string>{};
  const std::string diagnostics = rig.diagnostics();
  endProgram(program, kChildWaitMs);
  ASSERT_TRUE(replaced) << diagnostics;
  EXPECT_TRUE(configured) << diagnostics;
  EXPECT_EQ(running.size(), 1u) << diagnostics;
  EXPECT_EQ(restartedWith, arguments) << diagnostics;
  EXPECT_EQ(lines(std::string("seat PC04 version ") + kOfferedVersion + " started"), 1u) << diagnostics;
  EXPECT_EQ(lines("updater started for version") + lines("asked of the installed update step"), 1u) << diagnostics;
  EXPECT_EQ(common::GetFileVersion(program), kOfferedVersion);
}

INSTANTIATE_TEST_SUITE_P(BothWays, SeatSelfUpdateRoad, ::testing::Values(Way::CarriedUpdater, Way::InstalledStep),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           return info.param == Way::CarriedUpdater ? "CarriedUpdater" : "InstalledStep";
                         });

}  // namespace
}  // namespace quorvan::test
