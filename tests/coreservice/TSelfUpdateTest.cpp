// The core's self-update: the decision on a version event, the updater's command line, the stop
// notice to the configuration tool, and the chain through the real updater that it carries.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/UExeUpdate.h"
#include "common/webapi/UpdateFolder.h"
#include "coreservice/web/TSelfUpdate.h"
#include "platform/Processes.h"
#include "platform/ProgramFolder.h"
#include "support/FreePort.h"
#include "support/StoredRarWriter.h"
#include "support/TempDir.h"
#include "support/TestFileServer.h"
#include "support/WaitFor.h"

namespace fs = std::filesystem;
namespace qc = quorvan::common;
namespace qp = quorvan::platform;
using quorvan::core::TSelfUpdate;
using quorvan::core::TUpdateInfo;
using quorvan::test::readFile;
using quorvan::test::TempDir;
using quorvan::test::waitFor;
using quorvan::test::writeFile;

namespace {

// A UDP socket on 127.0.0.1 that collects what the core sends to the configuration tool.
class ToolListener {
 public:
  ToolListener() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~ToolListener() { ::close(m_fd); }
  int port() const { return m_port; }
  std::string next() {
    char buffer[512];
    std::string got;
    waitFor([&] {
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n > 0) got.assign(buffer, static_cast<std::size_t>(n));
      return n > 0;
    }, 3000);
    return got;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    info.ownVersion = "2.0.0.0";
    context.programFolder = home.path();
    context.programPath = home.path() / "QuorvanServer";
    context.controlUdpPort = tool.port();
    context.baseUrl = [] { return std::string("http://web.example:8080/index.php?"); };
    context.stop = [this] { ++stops; };
  }

  // An updater in Update/ that only records its arguments; it carries the version of the
  // carried updater, so the core leaves it in place.
  void placeRecorder(const std::string& interpreter = "/bin/sh") {
    fs::create_directories(home.path() / "Update");
    const auto file = home.path() / "Update" / "Update_Quorvan";
    writeFile(file, "#!" + interpreter + "\n# QuorvanVersion=" + qc::CarriedUpdaterVersion() +
                        "\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
    ::chmod(file.c_str(), 0755);
  }
  std::string recordedArgs() {
    const auto file = home.path() / "Update" / "args.txt";
    waitFor([&] { return fs::exists(file) && !readFile(file).empty(); }, 5000);
    return fs::exists(file) ? readFile(file) : "";
  }

  TempDir home;
  ToolListener tool;
  TUpdateInfo info;
  TSelfUpdate::Context context;
  int stops = 0;
};

}  // namespace

TEST(SelfUpdateUnits, UpdateFolderIsTheWebServicesHostFollowedByUpdate) {
  EXPECT_EQ(quorvan::webapi::UpdateFolderOf("http://web.example:8080/index.php?"), "http://web.example:8080/update/");
  EXPECT_EQ(quorvan::webapi::UpdateFolderOf("https://h/api/index.php?m=1"), "https://h/update/");
  EXPECT_EQ(quorvan::webapi::UpdateFolderOf("http://h?x"), "http://h/update/");
  EXPECT_EQ(quorvan::webapi::UpdateFolderOf("no address"), "");
}

TEST_F(SelfUpdate, NewerVersionStartsTheUpdaterAsProgramTellsTheToolAndStops) {
  placeRecorder();
  TSelfUpdate update(info, context);
  update.DoVersionUpdate("2.0.1.0", "QuorvanServer_2.0.1.0.rar", "unused", false);
  EXPECT_TRUE(update.timerActive());
  ASSERT_TRUE(waitFor([&] { return stops == 1; }, 5000));
  const std::string program = context.programPath.string();
  // Then the arguments this program was started with, for the new version.
  std::string own;
  for (const std::string& argument : quorvan::platform::OwnArguments()) own += argument + "\n";
  EXPECT_EQ(recordedArgs(),
            "1\nhttp://web.example:8080/update/\nQuorvanServer_2.0.1.0.rar\n" + program + "\n" + program + "\n102400\n" + own);
  EXPECT_EQ(tool.next(), R"({"status":2})");
}

TEST_F(SelfUpdate, AsTheServiceTheUpdaterRestartsTheService) {
  placeRecorder();
  context.serviceName = "Quorvan_Server";
  TSelfUpdate update(info, context);
  update.DoVersionUpdate("3.0.0.0", "Server.rar", "", true);
  ASSERT_TRUE(waitFor([&] { return stops == 1; }, 5000));
  EXPECT_EQ(recordedArgs(), "2\nhttp://web.example:8080/update/\nServer.rar\n" + context.programPath.string() +
                                "\nQuorvan_Server\n102400\n");
}

// Under its systemd unit the service cannot start a process that outlives it: it leaves the
// updater's command line for the unit's update unit, starts nothing, and stops; a request left by
// an earlier run that did not end cleanly is gone at the next start.
TEST_F(SelfUpdate, UnderItsUnitTheServiceLeavesTheRequestForTheUpdateUnitAndStops) {
  placeRecorder();
  const fs::path request = home.path() / "Update" / "Update_Quorvan.request";
  writeFile(request, "stale");
  context.serviceName = "Quorvan_Server";
  ::setenv("QUORVAN_UPDATE_BY_UNIT", "1", 1);
  TSelfUpdate update(info, context);
  EXPECT_FALSE(fs::exists(request));
  update.DoVersionUpdate("3.0.0.0", "Server.rar", "", true);
  const bool stopped = waitFor([&] { return stops == 1; }, 5000);
  ::unsetenv("QUORVAN_UPDATE_BY_UNIT");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(readFile(request), "QUORVAN_UPDATE_MODE=\"2\"\nQUORVAN_UPDATE_URL=\"http://web.example:8080/update/\"\n"
                               "QUORVAN_UPDATE_ARCHIVE=\"Server.rar\"\nQUORVAN_UPDATE_WAIT=\"" + context.programPath.string() +
                               "\"\nQUORVAN_UPDATE_RESTART=\"Quorvan_Server\"\nQUORVAN_UPDATE_BUFFER=\"102400\"\n");
  EXPECT_FALSE(fs::exists(home.path() / "Update" / "args.txt"));
  EXPECT_EQ(tool.next(), R"({"status":2})");
}

TEST_F(SelfUpdate, NoUpdateWithoutANewerVersionPermissionOrUpdater) {
  struct Case {
    const char* what;
    std::string version;
    bool force;
    bool autoUpdate;
    bool isUpdate;
    bool armed;  // the timer runs (the event was taken)
  };
  const Case cases[] = {
      {"equal", "2.0.0.0", true, true, true, true},
      {"lower", "1.9.9.9", true, true, true, true},
      {"three parts", "2.1.0", true, true, true, true},
      {"automatic update off", "2.1.0.0", false, false, true, false},
      {"failed last time", "2.1.0.0", true, true, false, true},
  };
  placeRecorder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    info = TUpdateInfo{"2.0.0.0", "", "", "", c.isUpdate};
    context.isAutoUpdate = c.autoUpdate;
    TSelfUpdate update(info, context);
    update.DoVersionUpdate(c.version, "Server.rar", "", c.force);
    EXPECT_EQ(update.timerActive(), c.armed);
    EXPECT_FALSE(update.Timer_DoUpdate());
  }
  // Forced while automatic update is off: taken.
  info = TUpdateInfo{"2.0.0.0", "", "", "", true};
  context.isAutoUpdate = false;
  {
    TSelfUpdate update(info, context);
    update.DoVersionUpdate("2.1.0.0", "../Server.rar", "", true);
    EXPECT_TRUE(update.timerActive());
    EXPECT_FALSE(update.Timer_DoUpdate());  // but a name with a path is refused
  }
  quorvan::test::serveEventsFor(300);
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(fs::exists(home.path() / "Update" / "args.txt"));
}

TEST_F(SelfUpdate, AnUpdaterThatCannotBeWrittenOrStartedLeavesTheServiceRunning) {
  TSelfUpdate update(info, context);
  // Update is a file: the updater cannot be written out.
  writeFile(home.path() / "Update", "in the way");
  update.DoVersionUpdate("2.1.0.0", "Server.rar", "", true);
  EXPECT_FALSE(update.Timer_DoUpdate());
  fs::remove(home.path() / "Update");
  // An updater that cannot run.
  placeRecorder("/nonexistent/interpreter");
  update.DoVersionUpdate("2.1.0.0", "Server.rar", "", true);
  EXPECT_FALSE(update.Timer_DoUpdate());
  quorvan::test::serveEventsFor(300);
  EXPECT_EQ(stops, 0);
}

TEST_F(SelfUpdate, MissingUpdaterIsWrittenOutAndReplacesTheProgram) {
  // The "program": a stand-in that runs until it is ended; the archive holds its next build.
  const auto program = home.path() / "FixtureProgram";
  fs::copy_file(QUORVAN_TARGET_FIXTURE, program);
  writeFile(home.path() / "data.txt", "v1");
  qp::SpawnOptions options;
  options.workingDirectory = home.path();
  options.quiet = true;
  ASSERT_GT(qp::SpawnDetached(program, {}, options), 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(home.path() / "started.txt"); }));
  fs::remove(home.path() / "started.txt");

  quorvan::test::TestFileServer web;
  const auto archive = home.path() / "build.rar";
  {
    quorvan::test::StoredRarWriter rar(archive);
    rar.addFile("FixtureProgram", readFile(QUORVAN_TARGET_FIXTURE) + "NEWBUILD", 0755);
    rar.addFile("data.txt", "v2");
    ASSERT_TRUE(rar.finish());
  }
  web.setBody("/update/Server_2.1.rar", readFile(archive));
  fs::remove(archive);

  context.programPath = program;
  context.baseUrl = [&web] { return web.base() + "/index.php?"; };
  // The program ends as the core does when it is told to stop.
  context.stop = [&] {
    ++stops;
    qp::SignalProcessesOfExecutable(program, SIGTERM);
  };
  TSelfUpdate update(info, context);
  update.DoVersionUpdate("2.1.0.0", "Server_2.1.rar", "", false);
  ASSERT_TRUE(waitFor([&] { return stops == 1; }, 5000));
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / "Update" / "Update_Quorvan").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_TRUE(waitFor([&] { return fs::exists(home.path() / "started.txt"); }));
  EXPECT_EQ(readFile(home.path() / "data.txt"), "v2");
  EXPECT_NE(readFile(program).find("NEWBUILD"), std::string::npos);
  EXPECT_TRUE(qp::IsProcessRunning(program));
  qp::SignalProcessesOfExecutable(program, SIGKILL);
  waitFor([&] { return !qp::IsProcessRunning(program); });
}

TEST_F(SelfUpdate, AProgramRunningOutsideItsFolderDoesNotUpdate) {
  placeRecorder();
  context.programPath = "/usr/bin/QuorvanServer";  // started with --home elsewhere
  TSelfUpdate update(info, context);
  update.DoVersionUpdate("2.1.0.0", "Server.rar", "", true);
  EXPECT_FALSE(update.Timer_DoUpdate());
  EXPECT_EQ(stops, 0);
}
