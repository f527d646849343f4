/*
 * Exercises the platform layer that spawns and signals detached processes, the pid-file and
 * systemd service managers that install, start, stop and query services by name, the request text
 * that the updater leaves for its unit, and the unit texts built from ServiceUnitFields. Each test
 * copies the fixture program into its own temporary folder, so matching processes by exact
 * executable path cannot pick up another test's process. The fixture writes started.txt (service
 * name, then arguments) in its working folder after setting up its SIGTERM handling. Starts and
 * stops are asynchronous, so states are polled with waitFor.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>

#include "platform/Processes.h"
#include "platform/ServiceControl.h"
#include "platform/UpdaterLaunch.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qp = quorvan::platform;
using quorvan::test::readFile;
using quorvan::test::TempDir;
using quorvan::test::waitFor;
using quorvan::test::writeFile;

namespace {

// A copy of the fixture program in folder, so each test has its own executable path.
std::filesystem::path placeFixture(const std::filesystem::path& folder) {
  const auto program = folder / "FixtureService";
  // The copy is taken from the fixture binary named by QUORVAN_SERVICE_FIXTURE, so every copy has
  // the same file name and only the folders differ.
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
  // The same options are reused with only the working directory changed, so each copy writes
  // started.txt into its own folder.
  const pid_t pidB = qp::SpawnDetached(programB, {}, options);
  ASSERT_GT(pidA, 0);
  ASSERT_GT(pidB, 0);
  EXPECT_TRUE(waitFor([&] { return qp::IsProcessRunning(programA) && qp::IsProcessRunning(programB); }));
  // Only pidA matches, even though a file of the same name is running from b.
  EXPECT_EQ(qp::ProcessesOfExecutable(programA), std::vector<pid_t>{pidA});

  // The same file name in another folder is not touched.
  EXPECT_EQ(qp::SignalProcessesOfExecutable(programA, SIGTERM), 1);
  EXPECT_TRUE(waitFor([&] { return !qp::IsProcessRunning(programA); }));
  EXPECT_TRUE(qp::IsProcessRunning(programB));
  ::kill(pidB, SIGKILL);
  // pidB is ended by pid with SIGKILL, which it cannot ignore, and is checked by pid because the
  // executable check would say nothing about a pid that is gone.
  EXPECT_TRUE(waitFor([&] { return !qp::IsProcessAlive(pidB); }));

  std::string error;
  EXPECT_EQ(qp::SpawnDetached(a.path() / "missing", {}, {}, &error), -1);
  EXPECT_FALSE(error.empty());
}

// A program that cannot start says why, every time (a child failing at once once garbled it
// into "Success").
TEST(ServiceControl, SpawnDetachedSaysWhyAProgramCannotStart) {
  TempDir folder;
  std::ofstream(folder / "not-executable") << "#!/bin/sh\n";
  struct Case {
    std::filesystem::path program;
    std::filesystem::path workingDirectory;
    std::string why;
  };
  // /bin/true exists, so the ENOENT expected in the third case can only come from the missing
  // working directory. The file written above has no execute bit, which gives EACCES.
  const std::vector<Case> cases = {
      {folder / "Hardware" / "QuorvanHardInfo", {}, std::strerror(ENOENT)},
      {folder / "not-executable", {}, std::strerror(EACCES)},
      {"/bin/true", folder / "no-such-folder", std::strerror(ENOENT)},
  };
  // Each case is tried 40 times and the message is compared with strerror's text each time, so an
  // error that only sometimes comes out wrong still fails the test.
  constexpr int kTries = 40;
  for (const Case& c : cases) {
    qp::SpawnOptions options;
    options.quiet = true;
    options.workingDirectory = c.workingDirectory;
    for (int i = 0; i < kTries; ++i) {
      std::string error;
      ASSERT_EQ(qp::SpawnDetached(c.program, {}, options, &error), -1) << c.program;
      ASSERT_EQ(error, c.why) << c.program << " try " << i;
    }
  }
}

TEST(ServiceControl, PidFileControllerInstallsStartsStopsAndQueries) {
  TempDir home;
  const auto program = placeFixture(home.path());
  // The manager keeps its records under home.path(); the EnvironmentChoosesThePidFileController
  // test shows a <name>.service file appearing there.
  auto manager = qp::MakePidFileServiceManager(home.path());

  EXPECT_EQ(manager->QueryWinServiceState("Quorvan_Server"), qp::kServiceNotInstalled);
  // Creation is refused for a program that does not exist and for a name containing "../".
  // Starting a service that was never installed fails.
  EXPECT_FALSE(manager->CreateWinService("Quorvan_Server", "服务", home.path() / "missing"));
  EXPECT_FALSE(manager->CreateWinService("../evil", "x", program));
  EXPECT_FALSE(manager->StartWinService("Quorvan_Server"));
  ASSERT_TRUE(manager->CreateWinService("Quorvan_Server", "网吧Velquist服务端", program));
  // A second install under a taken name fails, and the stored path is the program given at
  // install.
  EXPECT_FALSE(manager->CreateWinService("Quorvan_Server", "again", program));
  EXPECT_EQ(manager->GetWinServicePath("Quorvan_Server"), program.string());
  EXPECT_EQ(manager->QueryWinServiceState("Quorvan_Server"), qp::kServiceStopped);

  ASSERT_TRUE(manager->StartWinService("Quorvan_Server"));
  EXPECT_EQ(manager->QueryWinServiceState("Quorvan_Server"), qp::kServiceRunning);
  // Starting a running service fails. The started.txt content shows that the program received the
  // service name through QUORVAN_SERVICE_NAME and no arguments.
  EXPECT_FALSE(manager->StartWinService("Quorvan_Server"));
  ASSERT_TRUE(waitFor([&] { return readFile(home.path() / "started.txt") == "Quorvan_Server\n"; }));

  // Stop returns before the process is gone, hence the poll; a second stop on a stopped service
  // fails.
  ASSERT_TRUE(manager->StopWinService("Quorvan_Server"));
  EXPECT_TRUE(waitFor([&] { return manager->QueryWinServiceState("Quorvan_Server") == qp::kServiceStopped; }));
  EXPECT_FALSE(manager->StopWinService("Quorvan_Server"));
}

TEST(ServiceControl, AStopThatHangsStaysPendingUntilTheProcessEnds) {
  TempDir home;
  const auto program = placeFixture(home.path());
  // With ignore_term present the fixture ignores SIGTERM, playing a service whose stop hangs.
  writeFile(home.path() / "ignore_term", "");
  auto manager = qp::MakePidFileServiceManager(home.path());
  ASSERT_TRUE(manager->CreateWinService("Quorvan_DBInterface", "x", program));
  ASSERT_TRUE(manager->StartWinService("Quorvan_DBInterface"));
  // Waiting for started.txt ensures the fixture has already set SIGTERM to ignored before the stop
  // is sent.
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(home.path() / "started.txt"); }));
  ASSERT_TRUE(manager->StopWinService("Quorvan_DBInterface"));
  quorvan::test::serveEventsFor(200);
  // After 200 ms of events the process is still alive, so the state stays StopPending rather than
  // Stopped.
  EXPECT_EQ(manager->QueryWinServiceState("Quorvan_DBInterface"), qp::kServiceStopPending);
  // SIGKILL cannot be ignored; exactly one process runs this copy. Its exit alone moves the state
  // to Stopped.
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
  // The .service file inside home, rather than under the systemd folders, shows that the pid-file
  // controller was chosen.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "Quorvan_Server.service"));
}

// The systemd controller on a machine where systemd runs, as root, when asked for with
// QUORVAN_TEST_SYSTEMD=1 (it installs a unit into /etc/systemd/system and removes it again).
TEST(ServiceControl, SystemdControllerWhenAskedFor) {
  const char* wanted = std::getenv("QUORVAN_TEST_SYSTEMD");
  if (wanted == nullptr || std::string(wanted) != "1" || !qp::SystemdRuns() || ::geteuid() != 0)
    GTEST_SKIP() << "set QUORVAN_TEST_SYSTEMD=1 and run as root where systemd runs";
  TempDir home;
  const auto program = placeFixture(home.path());
  ::chmod(home.path().c_str(), 0755);
  // The pid in the unit name keeps concurrent runs on one machine apart.
  const std::string name = "quorvan-test-" + std::to_string(::getpid());
  auto manager = qp::MakeSystemdServiceManager();
  EXPECT_EQ(manager->QueryWinServiceState(name), qp::kServiceNotInstalled);
  ASSERT_TRUE(manager->CreateWinService(name, "test unit", program));
  EXPECT_EQ(manager->GetWinServicePath(name), program.string());
  EXPECT_EQ(manager->QueryWinServiceState(name), qp::kServiceStopped);
  ASSERT_TRUE(manager->StartWinService(name));
  EXPECT_TRUE(waitFor([&] { return manager->QueryWinServiceState(name) == qp::kServiceRunning; }));
  EXPECT_TRUE(waitFor([&] { return readFile(home.path() / "started.txt") == name + "\n"; }));
  ASSERT_TRUE(manager->StopWinService(name));
  EXPECT_TRUE(waitFor([&] { return manager->QueryWinServiceState(name) == qp::kServiceStopped; }));
  // Cleanup disables the unit, removes its file and reloads systemd so it forgets the unit.
  QProcess::execute("systemctl", {"disable", QString::fromStdString(name)});
  std::filesystem::remove(std::filesystem::path("/etc/systemd/system") / (name + ".service"));
  QProcess::execute("systemctl", {"daemon-reload"});
}

// The request that a service under its unit leaves for the update unit: one quoted value per
// argument, the characters the environment file reader unescapes escaped, control characters refused.
TEST(UpdaterLaunch, RequestTextQuotesEachArgumentAndRefusesControlCharacters) {
  std::string text;
  // The six arguments map in order to MODE, URL, ARCHIVE, WAIT, RESTART and BUFFER, each on its
  // own line in double quotes.
  ASSERT_TRUE(qp::UpdaterRequestText({"2", "http://h/update/", "a.rar", "/opt/q/S", "S", "102400"}, text));
  EXPECT_EQ(text, "QUORVAN_UPDATE_MODE=\"2\"\nQUORVAN_UPDATE_URL=\"http://h/update/\"\nQUORVAN_UPDATE_ARCHIVE=\"a.rar\"\n"
                  "QUORVAN_UPDATE_WAIT=\"/opt/q/S\"\nQUORVAN_UPDATE_RESTART=\"S\"\nQUORVAN_UPDATE_BUFFER=\"102400\"\n");
  ASSERT_TRUE(qp::UpdaterRequestText({"2", "http://h/u?a=\"$x`\\", "a", "b", "c", "d"}, text));
  EXPECT_NE(text.find("QUORVAN_UPDATE_URL=\"http://h/u?a=\\\"\\$x\\`\\\\\"\n"), std::string::npos) << text;
  // A newline inside a value is refused, and five arguments, one short of the six keys, are
  // refused too.
  EXPECT_FALSE(qp::UpdaterRequestText({"2", "http://h/\nX=1", "a", "b", "c", "d"}, text));
  EXPECT_FALSE(qp::UpdaterRequestText({"2", "u", "a", "b", "c"}, text));
}

TEST(UpdaterLaunch, UnderTheUnitARequestThatCannotBeWrittenIsAFailure) {
  TempDir home;
  // A folder stands where the request file would be written (the updater path plus ".request"), so
  // writing the request must fail.
  std::filesystem::create_directories(home.path() / "Update" / "Update_Quorvan.request");
  ::setenv("QUORVAN_UPDATE_BY_UNIT", "1", 1);
  std::string error;
  // With QUORVAN_UPDATE_BY_UNIT=1 the launch only writes that request, so a failed write has to
  // surface as false with an error.
  const bool launched = qp::LaunchUpdater(home.path() / "Update" / "Update_Quorvan", {"2", "u", "a", "b", "c", "1"}, &error);
  ::unsetenv("QUORVAN_UPDATE_BY_UNIT");
  EXPECT_FALSE(launched);
  EXPECT_FALSE(error.empty());
}

// The units that the tools write come from the templates of packaging/: the service unit and its
// update unit carry the program, its folder, the folder's owner and the core's capability; paths
// that a unit line cannot hold unquoted are refused.
TEST(ServiceUnits, UnitsFromTheTemplatesForTheProgramFolder) {
  TempDir home;
  const auto program = placeFixture(home.path());
  qp::ServiceUnitFields core;
  // The % in the description comes out doubled as %% in the unit, since systemd treats % as the
  // start of a specifier.
  ASSERT_TRUE(qp::MakeServiceUnitFields("Quorvan_Server", "网吧Velquist服务端 100%", program, core));
  const std::string folder = home.path().lexically_normal().string();
  EXPECT_EQ(core.folder, folder);
  // Quorvan_Server gets CAP_NET_RAW, while Quorvan_DBInterface below gets an empty
  // AmbientCapabilities line.
  EXPECT_EQ(core.capabilities, "CAP_NET_RAW");
  EXPECT_FALSE(core.user.empty());
  const std::string unit = qp::ServiceUnitText(core);
  for (const std::string& line : std::vector<std::string>
       {"Description=网吧Velquist服务端 100%%\n", "OnSuccess=Quorvan_Server_Update.service\n", "User=" + core.user + "\n",
        "WorkingDirectory=" + folder + "\n", "ExecStart=" + program.string() + " --foreground\n",
        "Environment=QUORVAN_SERVICE_NAME=Quorvan_Server QUORVAN_UPDATE_BY_UNIT=1\n", "ReadWritePaths=" + folder + "\n",
        "AmbientCapabilities=CAP_NET_RAW\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  EXPECT_EQ(unit.find("@"), std::string::npos) << unit;
  // The two units form a loop. The service's OnSuccess starts the update unit, which runs only
  // when the request file exists, reads it as its EnvironmentFile, and starts the service again on
  // success or failure.
  const std::string update = qp::UpdateUnitText(core);
  for (const std::string& line : std::vector<std::string>
       {"ConditionPathExists=" + folder + "/Update/Update_Quorvan.request\n", "OnSuccess=Quorvan_Server.service\n",
        "OnFailure=Quorvan_Server.service\n", "EnvironmentFile=" + folder + "/Update/Update_Quorvan.request\n",
        "ExecStart=" + folder + "/Update/Update_Quorvan ${QUORVAN_UPDATE_MODE} "})
    EXPECT_NE(update.find(line), std::string::npos) << line << update;

  qp::ServiceUnitFields billing;
  ASSERT_TRUE(qp::MakeServiceUnitFields("Quorvan_DBInterface", "计费", program, billing));
  EXPECT_NE(qp::ServiceUnitText(billing).find("\nAmbientCapabilities=\n"), std::string::npos);

  qp::ServiceUnitFields refused;
  // Folders with a blank, a percent sign, a quote or a backslash are refused, as are a two-line
  // description and a name with "../".
  for (const char* name : {"with blank", "per%cent", "quote\"d", "back\\slash"}) {
    std::filesystem::create_directories(home.path() / name);
    EXPECT_FALSE(qp::MakeServiceUnitFields("Quorvan_Server", "x", home.path() / name / "QuorvanServer", refused)) << name;
  }
  EXPECT_FALSE(qp::MakeServiceUnitFields("Quorvan_Server", "two\nlines", program, refused));
  EXPECT_FALSE(qp::MakeServiceUnitFields("../x", "x", program, refused));
}

// systemd's own reader accepts both units (where systemd-analyze is installed).
TEST(ServiceUnits, SystemdAcceptsTheUnits) {
  // execute returns nonzero when systemd-analyze cannot be run, so the test skips.
  if (QProcess::execute("systemd-analyze", {"--version"}) != 0) GTEST_SKIP() << "no systemd-analyze";
  TempDir home;
  const auto program = placeFixture(home.path());
  std::filesystem::create_directories(home.path() / "Update");
  // The updater copy is placed where the update unit's ExecStart points, so that path names a real
  // file when verify checks the unit.
  std::filesystem::copy_file(program, home.path() / "Update" / "Update_Quorvan");
  qp::ServiceUnitFields fields;
  ASSERT_TRUE(qp::MakeServiceUnitFields("Quorvan_Server", "网吧Velquist服务端", program, fields));
  TempDir units;
  writeFile(units.path() / "Quorvan_Server.service", qp::ServiceUnitText(fields));
  writeFile(units.path() / "Quorvan_Server_Update.service", qp::UpdateUnitText(fields));
  QProcess verify;
  // Merged channels put both output streams into the text shown when verify fails.
  verify.setProcessChannelMode(QProcess::MergedChannels);
  verify.start("systemd-analyze", {"verify", "--man=no", QString::fromStdString((units.path() / "Quorvan_Server.service").string()),
                                   QString::fromStdString((units.path() / "Quorvan_Server_Update.service").string())});
  ASSERT_TRUE(verify.waitForFinished(60000));
  const std::string out = verify.readAll().toStdString();
  EXPECT_EQ(verify.exitCode(), 0) << out;
}
