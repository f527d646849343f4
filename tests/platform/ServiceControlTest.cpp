#include <gtest/gtest.h>
#include <signal.h>

#include "platform/Processes.h"
#include "platform/ServiceControl.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace qp = quorvan::platform;
using quorvan::test::readFile;
using quorvan::test::TempDir;
using quorvan::test::waitFor;
using quorvan::test::writeFile;

namespace {

// A copy of the fixture program in folder, so each test has its own executable path.
std::filesystem::path placeFixture(const std::filesystem::path& folder) {
  const auto program = folder / "FixtureService";
  std::filesystem::copy_file(QUORVAN_SERVICE_FIXTURE, program);
  return program;
}

}  // namespace

TEST(Processes, SpawnFindAndSignalByExactExecutable) {
  TempDir a;
  TempDir b;
  const auto programA = placeFixture(a.path());
  const auto programB = placeFixture(b.path());
  qp::SpawnOptions options;
  options.workingDirectory = a.path();
  options.quiet = true;
  const pid_t pidA = qp::SpawnDetached(programA, {}, options);
  options.workingDirectory = b.path();
  const pid_t pidB = qp::SpawnDetached(programB, {}, options);
  ASSERT_GT(pidA, 0);
  ASSERT_GT(pidB, 0);
  EXPECT_TRUE(waitFor([&] { return qp::IsProcessRunning(programA) && qp::IsProcessRunning(programB); }));
  EXPECT_EQ(qp::ProcessesOfExecutable(programA), std::vector<pid_t>{pidA});

  // The same file name in another folder is not touched.
  EXPECT_EQ(qp::SignalProcessesOfExecutable(programA, SIGTERM), 1);
  EXPECT_TRUE(waitFor([&] { return !qp::IsProcessRunning(programA); }));
  EXPECT_TRUE(qp::IsProcessRunning(programB));
  ::kill(pidB, SIGKILL);
  EXPECT_TRUE(waitFor([&] { return !qp::IsProcessAlive(pidB); }));

  std::string error;
  EXPECT_EQ(qp::SpawnDetached(a.path() / "missing", {}, {}, &error), -1);
  EXPECT_FALSE(error.empty());
}

TEST(ServiceControl, PidFileControllerInstallsStartsStopsAndQueries) {
  TempDir home;
  const auto program = placeFixture(home.path());
  auto manager = qp::MakePidFileServiceManager(home.path());

  EXPECT_EQ(manager->QueryWinServiceState("Quorvan_Server"), qp::kServiceNotInstalled);
  EXPECT_FALSE(manager->CreateWinService("Quorvan_Server", "服务", home.path() / "missing"));
  EXPECT_FALSE(manager->CreateWinService("../evil", "x", program));
  EXPECT_FALSE(manager->StartWinService("Quorvan_Server"));
  ASSERT_TRUE(manager->CreateWinService("Quorvan_Server", "网吧Velquist服务端", program));
  EXPECT_FALSE(manager->CreateWinService("Quorvan_Server", "again", program));
  EXPECT_EQ(manager->GetWinServicePath("Quorvan_Server"), program.string());
  EXPECT_EQ(manager->QueryWinServiceState("Quorvan_Server"), qp::kServiceStopped);

  ASSERT_TRUE(manager->StartWinService("Quorvan_Server"));
  EXPECT_EQ(manager->QueryWinServiceState("Quorvan_Server"), qp::kServiceRunning);
  EXPECT_FALSE(manager->StartWinService("Quorvan_Server"));
  ASSERT_TRUE(waitFor([&] { return readFile(home.path() / "started.txt") == "Quorvan_Server\n"; }));

  ASSERT_TRUE(manager->StopWinService("Quorvan_Server"));
  EXPECT_TRUE(waitFor([&] { return manager->QueryWinServiceState("Quorvan_Server") == qp::kServiceStopped; }));
  EXPECT_FALSE(manager->StopWinService("Quorvan_Server"));
}

TEST(ServiceControl, AStopThatHangsStaysPendingUntilTheProcessEnds) {
  TempDir home;
  const auto program = placeFixture(home.path());
  writeFile(home.path() / "ignore_term", "");
  auto manager = qp::MakePidFileServiceManager(home.path());
  ASSERT_TRUE(manager->CreateWinService("Quorvan_DBInterface", "x", program));
  ASSERT_TRUE(manager->StartWinService("Quorvan_DBInterface"));
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(home.path() / "started.txt"); }));
  ASSERT_TRUE(manager->StopWinService("Quorvan_DBInterface"));
  quorvan::test::serveEventsFor(200);
  EXPECT_EQ(manager->QueryWinServiceState("Quorvan_DBInterface"), qp::kServiceStopPending);
  EXPECT_EQ(qp::SignalProcessesOfExecutable(program, SIGKILL), 1);
  EXPECT_TRUE(waitFor([&] { return manager->QueryWinServiceState("Quorvan_DBInterface") == qp::kServiceStopped; }));
}

TEST(ServiceControl, EnvironmentChoosesThePidFileController) {
  TempDir home;
  ::setenv("QUORVAN_SERVICE_CONTROL", "pidfile", 1);
  auto manager = qp::MakeServiceManager(home.path());
  ::unsetenv("QUORVAN_SERVICE_CONTROL");
  const auto program = placeFixture(home.path());
  ASSERT_TRUE(manager->CreateWinService("Quorvan_Server", "x", program));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "Quorvan_Server.service"));
}
