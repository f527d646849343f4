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
#include "support/StoredRarWriter.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvan::test {
namespace {

namespace fs = std::filesystem;

// The version the core offers for the seat's archive (Client_<version>.rar).
constexpr const char* kOfferedVersion = "2.4.1.0";

// The program's bytes with every version marker changed from version to next (same length).
std::string withVersion(std::string bytes, const std::string& version, const std::string& next) {
  const std::string from = "QuorvanVersion=" + version;
  const std::string to = "QuorvanVersion=" + next;
  for (auto pos = bytes.find(from); pos != std::string::npos; pos = bytes.find(from, pos + to.size()))
    bytes.replace(pos, from.size(), to);
  return bytes;
}

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    m_had = std::getenv(name) != nullptr;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_had) {
      ::setenv(m_name, m_old.c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::string m_old;
  bool m_had = false;
};

TEST(SeatSelfUpdateRoad, TheCoresNewerArchiveReplacesTheSeatThroughTheRealUpdater) {
  TempDir work;
  const fs::path built = work / "QuorvanClt.built";
  // Without its debugging sections: a fraction of the size to copy, pack and download.
  ASSERT_EQ(QProcess::execute("strip", {"--strip-debug", "-o", QString::fromStdString(built.string()),
                                        QString::fromStdString(ChildProgram::BinaryPath("QuorvanClt").string())}),
            0);
  const std::string version = common::GetFileVersion(built);
  ASSERT_TRUE(common::IsNewVersion(version, kOfferedVersion)) << version;
  ASSERT_EQ(version.size(), std::string(kOfferedVersion).size());

  SeatProgramRig rig;
  // The core offers the archive that lies in its update folder when it starts.
  fs::create_directories(rig.coreDir() / "Update");
  {
    StoredRarWriter rar(rig.coreDir() / "Update" / (std::string("Client_") + kOfferedVersion + ".rar"));
    rar.setWindowsHost(true);
    rar.addFile("QuorvanClt", withVersion(readFile(built), version, kOfferedVersion));
    ASSERT_TRUE(rar.finish());
  }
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
  platform::SignalProcessesOfExecutable(program, SIGTERM);
  if (!waitFor([&] { return !platform::IsProcessRunning(program); }, kChildWaitMs))
    platform::SignalProcessesOfExecutable(program, SIGKILL);
  ASSERT_TRUE(replaced) << diagnostics;
  EXPECT_TRUE(configured) << diagnostics;
  EXPECT_TRUE(stillRunning) << diagnostics;
  EXPECT_EQ(lines("updater started for version"), 1u) << diagnostics;
  EXPECT_EQ(common::GetFileVersion(program), kOfferedVersion);
}

}  // namespace
}  // namespace quorvan::test
