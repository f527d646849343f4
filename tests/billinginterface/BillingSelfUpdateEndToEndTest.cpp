// The billing interface's whole self-update as its service: the real program, run from its own
// program folder under the pid-file service controller, gets an update notice from the core,
// writes out its updater, starts it and stops; the real updater downloads the archive from the
// core's update folder, unpacks it over the program and starts the service again. The new build
// must take the next notice of the same version as its own, and an archive that leaves the old
// version must not be installed again at every notice.

#include "CoreClient.h"

#include "common/UExeUpdate.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TUpdateNoticeRec.h"
#include "platform/IniFile.h"
#include "platform/Processes.h"
#include "platform/ServiceControl.h"
#include "support/ChildProgram.h"
#include "support/FakeSeat.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/ProgramUpdate.h"
#include "support/TempDir.h"
#include "support/TestFileServer.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace quorvan::billing {
namespace {

namespace fs = std::filesystem;
namespace qp = quorvan::platform;

constexpr const char* kService = "Quorvan_DBInterface";
constexpr const char* kUpdatePath = "getupdate/updateexe/";
// Long enough for a notice to reach the timer that would start the updater (300 ms) and for
// that updater's stop notice to come.
constexpr int kNoticeSettleMs = 1500;

class BillingSelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The updater restarts the service through the same controller as the tools.
    ::setenv("QUORVAN_SERVICE_CONTROL", "pidfile", 1);
    ::setenv("QUORVAN_UPDATER_PASS_MS", "50", 1);
    ::unsetenv("QUORVAN_UPDATE_BY_UNIT");
    built = root.path() / "QuorvanDBInterface.built";
    ASSERT_TRUE(test::stripDebugCopy("QuorvanDBInterface", built));
    version = common::GetFileVersion(built);
    ASSERT_EQ(version.size(), 7u) << version;  // "a.b.c.d", raised in its last digit
    ASSERT_LT(version.back(), '9');
    next = version;
    next.back() = static_cast<char>(next.back() + 1);

    fs::create_directories(app);
    fs::copy_file(built, program);
    ASSERT_TRUE(control.Start());
    services = qp::MakeServiceManager(app);
    ASSERT_TRUE(services->CreateWinService(kService, "billing", program));
    // A port free a moment ago may be taken by a parallel test meanwhile: then another one.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) port = test::freePort();
      test::writeIni(app / "BillingDb.Ini", {{"Settings", "ServerPort", std::to_string(port)},
                                             {"Settings", "ControlUdpPort", std::to_string(controlPort)},
                                             {"Settings", "ServerIp", "127.0.0.1"}});
      ASSERT_TRUE(services->StartWinService(kService));
      // Up once it logged its listener; a port it cannot bind ends it.
      if (test::waitFor([&] {
            return test::logContains(app, "监听启动成功") || services->QueryWinServiceState(kService) != qp::kServiceRunning;
          }) &&
          services->QueryWinServiceState(kService) == qp::kServiceRunning)
        return;
    }
    FAIL() << logs();
  }

  void TearDown() override {
    services->StopWinService(kService);
    if (!test::waitFor([&] { return !qp::IsProcessRunning(program); }, 5000))
      qp::SignalProcessesOfExecutable(program, SIGKILL);
    ::unsetenv("QUORVAN_SERVICE_CONTROL");
    ::unsetenv("QUORVAN_UPDATER_PASS_MS");
  }

  // The core's update folder with the archive that the notice names.
  void offer(const std::string& programBytes) {
    const fs::path archive = root.path() / archiveName();
    ASSERT_TRUE(test::packUpdateArchive(archive, "QuorvanDBInterface", programBytes));
    web.setBody("/" + std::string(kUpdatePath) + archiveName(), test::readFile(archive));
  }
  std::string archiveName() const { return "DbInterface_" + next + ".rar"; }

  // A core connects and tells of the version next.
  void notice() {
    auto core = std::make_unique<test::CoreClient>();
    ASSERT_TRUE(core->Connect(port));
    common::TUpdateNoticeRec rec;
    rec.version = next;
    rec.httpPort = web.port();
    rec.urlPath = kUpdatePath;
    rec.fileName = archiveName();
    ASSERT_TRUE(core->Send(common::TPacketBuilder::MakeRec(common::MSG_BIL_UPDATE_INFO, rec)));
    cores.push_back(std::move(core));
  }

  // The stop notice to the configuration tool came: the updater was started.
  bool stopNoticed(int timeoutMs = test::kChildWaitMs) {
    return test::waitFor([&] {
      const auto all = control.Datagrams();
      for (std::size_t i = seenDatagrams; i < all.size(); ++i) {
        if (all[i] == R"({"status":2})") {
          seenDatagrams = i + 1;
          return true;
        }
      }
      return false;
    }, timeoutMs);
  }

  // The service runs again in a process other than before.
  bool runsAgainAfter(pid_t before) {
    return test::waitFor([&] {
      const auto running = qp::ProcessesOfExecutable(program);
      return running.size() == 1 && running[0] != before &&
             services->QueryWinServiceState(kService) == qp::kServiceRunning && test::waitForTcpListen(port, 100);
    });
  }

  // Log lines of received update notices.
  int noticesLogged() const {
    int count = 0;
    for (const auto& line : test::readLogLines(app)) {
      if (line.find("DoReadOneInfo") != std::string::npos && line.find(",07060200") != std::string::npos) ++count;
    }
    return count;
  }

  pid_t running() const {
    const auto all = qp::ProcessesOfExecutable(program);
    return all.size() == 1 ? all[0] : 0;
  }

  std::string logs() const { return test::programAndUpdaterLogs(app); }

  test::TempDir root;
  fs::path built;
  const fs::path app = root.path() / "QuorvanDBInterface";
  const fs::path program = app / "QuorvanDBInterface";
  std::string version;
  std::string next;
  std::uint16_t port = test::freePort();
  std::uint16_t controlPort = test::freePort();
  test::FakeSeat control{"127.0.0.1", controlPort};
  std::size_t seenDatagrams = 0;
  std::unique_ptr<qp::ServiceManager> services;
  test::TestFileServer web;
  std::vector<std::unique_ptr<test::CoreClient>> cores;
};

TEST_F(BillingSelfUpdate, TheNewBuildRunsAsTheServiceAndTakesItsOwnVersionAsCurrent) {
  offer(test::withVersion(test::readFile(built), version, next));
  const pid_t first = running();
  ASSERT_GT(first, 0);
  notice();
  ASSERT_TRUE(stopNoticed()) << logs();
  ASSERT_TRUE(runsAgainAfter(first)) << logs();
  EXPECT_EQ(common::GetFileVersion(program), next) << logs();
  EXPECT_EQ(web.count("GET /" + std::string(kUpdatePath) + archiveName()), 1);

  // The same version offered again is the running one: nothing happens.
  const pid_t second = running();
  notice();
  EXPECT_FALSE(stopNoticed(kNoticeSettleMs)) << logs();
  EXPECT_EQ(running(), second);
  // It knows itself as the new version (the log is written in order: once the second notice's
  // line is there, so is any line of its start).
  ASSERT_TRUE(test::waitFor([&] { return noticesLogged() == 2; })) << logs();
  EXPECT_FALSE(test::logContains(app, "no self-update in this run")) << logs();
  EXPECT_EQ(web.count("GET /" + std::string(kUpdatePath) + archiveName()), 1);
  EXPECT_FALSE(qp::IniFile(app / "Update" / common::kUpdateIniFileName).keyExists("Update", "UpdatingTo"));
}

TEST_F(BillingSelfUpdate, AnArchiveThatLeavesTheOldVersionIsInstalledOncePerStartNotAtEveryNotice) {
  offer(test::readFile(built));  // offered as next, but holds this very build
  const pid_t first = running();
  notice();
  ASSERT_TRUE(stopNoticed()) << logs();
  ASSERT_TRUE(runsAgainAfter(first)) << logs();
  // Not a failed update. The updater's log is written by its own thread, so the line may reach
  // the file after the service has started again.
  ASSERT_TRUE(test::waitFor([&] { return test::logContains(app / "Update", "unpacked " + archiveName()); })) << logs();
  EXPECT_EQ(common::GetFileVersion(program), version);
  EXPECT_TRUE(test::waitFor([&] {
    return test::logContains(app, "the update to version " + next + " left version " + version);
  })) << logs();

  // Each reconnect of the core brings the notice again: no second round in this run.
  const pid_t second = running();
  notice();
  notice();
  EXPECT_FALSE(stopNoticed(kNoticeSettleMs)) << logs();
  EXPECT_EQ(running(), second);
  EXPECT_EQ(web.count("GET /" + std::string(kUpdatePath) + archiveName()), 1);

  // A later start of the service (the administrator's, a reboot) tries once more.
  ASSERT_TRUE(services->StopWinService(kService));
  ASSERT_TRUE(test::waitFor([&] { return services->QueryWinServiceState(kService) == qp::kServiceStopped; }));
  ASSERT_TRUE(services->StartWinService(kService));
  ASSERT_TRUE(test::waitForTcpListen(port)) << logs();
  const pid_t third = running();
  notice();
  ASSERT_TRUE(stopNoticed()) << logs();
  ASSERT_TRUE(runsAgainAfter(third)) << logs();
  EXPECT_EQ(web.count("GET /" + std::string(kUpdatePath) + archiveName()), 2);
}

}  // namespace
}  // namespace quorvan::billing
