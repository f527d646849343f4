// The seat as `cmake --install` lays it out: the seat program with its hardware host and the
// hardware library in Hardware/. The installed seat starts the host from there, and the host's
// report reaches the real core's store under the seat's name.

#include "platform/Json.h"
#include "SeatHardwareReport.h"
#include "SeatProgramRig.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::test {
namespace {

constexpr int kInstallMs = 120000;
constexpr int kReportMs = 40000;

TEST(InstalledSeat, StartsItsHardwareHostFromHardwareAndTheReportReachesTheCore) {
  TempDir prefix;
  QProcess install;
  install.setProcessChannelMode(QProcess::MergedChannels);
  install.start(QUORVAN_CMAKE_COMMAND, {"--install", QUORVAN_BUILD_DIR, "--prefix", QString::fromStdString(prefix.str())});
  ASSERT_TRUE(install.waitForFinished(kInstallMs));
  ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
  const std::filesystem::path installed = prefix / "QuorvanClt";
  for (const char* name : {"QuorvanClt", "Hardware/QuorvanHardInfo", "Hardware/libRigscope.so"})
    ASSERT_TRUE(std::filesystem::is_regular_file(installed / name)) << name;

  SeatProgramRig rig;
  ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
  OpenHardwareHostAtStart(rig);
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  // The installed folder becomes the seat's folder, and the seat program is the installed one.
  std::filesystem::remove_all(rig.seatDir().path());
  std::filesystem::rename(installed, rig.seatDir().path());
  {
    ScopedEnv programs("QUORVAN_BIN_DIR", rig.seatDir().str());
    ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  }

  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("收到硬件信息："); }, kReportMs)) << rig.diagnostics();
  EXPECT_FALSE(rig.seatLogContains("cannot start")) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return rig.web().count("addHardWareData") > 0; })) << rig.diagnostics();
  // The core's store is read once the core has ended.
  ASSERT_TRUE(rig.core().terminate(kChildWaitMs)) << rig.diagnostics();
  const Json::Value stored = StoredHardwareReport(rig.coreDir().path(), rig.options().pcName);
  ASSERT_FALSE(stored.isNull()) << rig.diagnostics();
  EXPECT_FALSE(stored["cpu"].asString().empty());
}

}  // namespace
}  // namespace quorvan::test
