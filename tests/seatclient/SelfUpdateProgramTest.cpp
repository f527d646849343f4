// The seat client's whole self-update through the real programs: the real core offers a newer
// version because its update folder holds the seat's archive; the real QuorvanClt, run from its
// own program folder, writes out the updater it carries, starts it and quits; the real updater
// waits for it to end, downloads the archive from the core, unpacks it over the program folder
// and starts the new seat program, which reports the new version and takes the same offer as its
// own.

#include "common/UExeUpdate.h"
#include "platform/Processes.h"
#include "SeatProgramRig.h"
#include "support/ChildProgram.h"
#include "support/LogReader.h"
#include "support/ProgramUpdate.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvan::test {
namespace {

namespace fs = std::filesystem;

// The version the core offers for the seat's archive (Client_<version>.rar).
constexpr const char* kOfferedVersion = "2.4.1.0";

TEST(SeatSelfUpdateRoad, TheCoresNewerArchiveReplacesTheSeatThroughTheRealUpdater) {
  TempDir work;
  const fs::path built = work / "QuorvanClt.built";
  ASSERT_TRUE(stripDebugCopy("QuorvanClt", built));
  const std::string version = common::GetFileVersion(built);
  ASSERT_TRUE(common::IsNewVersion(version, kOfferedVersion)) << version;
  ASSERT_EQ(version.size(), std::string(kOfferedVersion).size());

  SeatProgramRig rig;
  // The core offers the archive that lies in its update folder when it starts.
  fs::create_directories(rig.coreDir() / "Update");
  ASSERT_TRUE(packUpdateArchive(rig.coreDir() / "Update" / (std::string("Client_") + kOfferedVersion + ".rar"),
                                "QuorvanClt", withVersion(readFile(built), version, kOfferedVersion)));
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();

  const fs::path program = rig.seatDir() / "QuorvanClt";
  fs::copy_file(built, program);
  ScopedEnv pass("QUORVAN_UPDATER_PASS_MS", "50");
  {
    // The seat is started from its own folder, where the updater replaces it.
    ScopedEnv bin("QUORVAN_BIN_DIR", rig.seatDir().str());
    rig.startSeat();  // the seat may already have quit for its update when this looks
  }
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("updater started for version " + std::string(kOfferedVersion)); },
                      40000))
      << rig.diagnostics();
  EXPECT_TRUE(rig.seat().waitForExit(kChildWaitMs)) << rig.diagnostics();
  EXPECT_TRUE(fs::is_regular_file(rig.seatDir() / "Update" / common::kUpdaterFileName));

  // The new program, started by the updater, reports its version, is configured by the core and
  // takes the same offer as its own: it keeps running.
  const auto lines = [&](const std::string& text) {
    std::size_t count = 0;
    for (const auto& line : readLogLines(rig.seatDir().path())) count += line.find(text) != std::string::npos;
    return count;
  };
  const bool replaced = waitFor([&] { return lines(std::string(" version ") + kOfferedVersion + " started") == 1; }, 60000);
  const bool configured = replaced && waitFor([&] { return lines("configured by the core service") == 2; }, 40000);
  serveEventsFor(1000);
  const bool stillRunning = platform::IsProcessRunning(program);
  const std::string diagnostics = rig.diagnostics();
  endProgram(program, kChildWaitMs);
  ASSERT_TRUE(replaced) << diagnostics;
  EXPECT_TRUE(configured) << diagnostics;
  EXPECT_TRUE(stillRunning) << diagnostics;
  EXPECT_EQ(lines("updater started for version"), 1u) << diagnostics;
  EXPECT_EQ(common::GetFileVersion(program), kOfferedVersion);
}

}  // namespace
}  // namespace quorvan::test
