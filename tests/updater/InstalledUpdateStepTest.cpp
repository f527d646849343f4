// The installed update step of a desktop program, through the real updater run as its update unit
// runs it (Updater/Update_Quorvan --request PROGRAM): it takes the request the still running
// program left in Update/, installs the archive the request names, starts nothing and leaves its
// outcome under the request's id; from the request, which the desktop's users can write, it takes
// nothing else.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <QProcess>
#include <QStringList>

#include "common/UExeUpdate.h"
#include "platform/Processes.h"
#include "platform/UpdaterLaunch.h"
#include "support/ChildProgram.h"
#include "support/StoredRarWriter.h"
#include "support/TempDir.h"
#include "support/TestFileServer.h"
#include "support/WaitFor.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace qp = quorvan::platform;
using quorvan::test::readFile;
using quorvan::test::StoredRarWriter;
using quorvan::test::TempDir;
using quorvan::test::TestFileServer;
using quorvan::test::waitFor;
using quorvan::test::writeFile;

namespace {

constexpr const char* kArchive = "App_2.4.1.0.rar";

// An installed program folder App: the program (a stand-in that records each start in started.txt
// and runs until it is ended) running, data.txt "v1", root's updater in App/Updater, the users'
// App/Update; the new build served as a Windows archive (no execute bits).
class InstalledStepFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_app / "Update");
    fs::create_directories(m_app / "Updater");
    fs::copy_file(QUORVAN_TARGET_FIXTURE, m_program);
    writeFile(m_app / "data.txt", "v1");
    fs::copy_file(quorvan::test::ChildProgram::BinaryPath("Update_Quorvan"), m_app / "Updater" / "Update_Quorvan");
    StoredRarWriter rar(m_root.path() / "build.rar");
    rar.setWindowsHost(true);
    rar.addFile("FixtureProgram", readFile(QUORVAN_TARGET_FIXTURE) + "NEWBUILD");
    rar.addFile("data.txt", "v2");
    ASSERT_TRUE(rar.finish());
    m_server.setBody(std::string("/update/") + kArchive, readFile(m_root.path() / "build.rar"));

    qp::SpawnOptions options;
    options.workingDirectory = m_app;
    options.quiet = true;
    m_pid = qp::SpawnDetached(m_program, {}, options);
    ASSERT_GT(m_pid, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(m_app / "started.txt"); }));
    fs::remove(m_app / "started.txt");
  }
  void TearDown() override {
    if (m_pid > 0) ::kill(m_pid, SIGKILL);
    waitFor([&] { return !qp::IsProcessAlive(m_pid); });
  }

  std::string url() const { return m_server.base() + "/update/"; }
  fs::path request() const { return m_app / "Update" / qp::kUpdaterRequestFileName; }
  fs::path statusFile() const { return m_app / "Updater" / qp::kUpdaterStatusFileName; }

  // The update unit's run: its exit code.
  int runStep(const fs::path& program) {
    QProcess updater;
    updater.start(QString::fromStdString((m_app / "Updater" / "Update_Quorvan").string()),
                  {"--request", QString::fromStdString(program.string())});
    EXPECT_TRUE(updater.waitForStarted(5000));
    EXPECT_TRUE(updater.waitForFinished(quorvan::test::kChildWaitMs)) << "the update step did not end";
    return updater.exitCode();
  }

  // The program's files as they were, nothing downloaded.
  void expectUntouched(const std::string& what) {
    EXPECT_EQ(readFile(m_program), readFile(QUORVAN_TARGET_FIXTURE)) << what;
    EXPECT_EQ(readFile(m_app / "data.txt"), "v1") << what;
    EXPECT_EQ(m_server.count(std::string("GET /update/") + kArchive), 0) << what;
  }

  TempDir m_root;
  fs::path m_app = m_root.path() / "App";
  fs::path m_program = m_app / "FixtureProgram";
  TestFileServer m_server;
  pid_t m_pid = -1;
};

TEST_F(InstalledStepFixture, InstallsTheArchiveWhileTheProgramRunsAndStartsNothing) {
  // The program's own arguments name what to wait for and what to start: the step takes neither.
  const std::vector<std::string> args{"1", url(), kArchive, "/bin/sh", (m_root.path() / "other").string(), "1048576"};
  std::string error;
  ASSERT_TRUE(qp::AskInstalledUpdater(m_app / "Update", args, "42-abc", &error)) << error;
  EXPECT_EQ(fs::status(request()).permissions() & fs::perms::all, fs::perms(0644));

  EXPECT_EQ(runStep(m_program), 0);

  EXPECT_EQ(readFile(m_program), readFile(QUORVAN_TARGET_FIXTURE) + "NEWBUILD");
  EXPECT_EQ(readFile(m_app / "data.txt"), "v2");
  struct stat st {};
  ASSERT_EQ(::stat(m_program.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXOTH, 0u) << "every desktop user runs the new program";
  EXPECT_FALSE(fs::exists(request()));
  qp::UpdaterStatus status;
  ASSERT_TRUE(qp::ReadUpdaterStatus(statusFile(), status));
  EXPECT_EQ(status.id, "42-abc");
  EXPECT_TRUE(status.installed) << status.detail;
  // The running program was neither ended nor started a second time: it starts itself.
  EXPECT_TRUE(qp::IsProcessAlive(m_pid));
  EXPECT_FALSE(fs::exists(m_app / "started.txt"));
  EXPECT_FALSE(fs::exists(m_root.path() / "other"));
  // The failure flag is the program's to write, in its own Update/.
  EXPECT_FALSE(fs::exists(m_app / "Update" / quorvan::common::kUpdateIniFileName));
}

TEST_F(InstalledStepFixture, RefusesWhatTheRequestMayNotNameAndInstallsNothing) {
  struct Case {
    std::string what;
    std::string url;
    std::string archive;
    std::string detail;  // in the status
  };
  const std::string base = "http://127.0.0.1:" + std::to_string(m_server.port());
  const std::vector<Case> cases{
      {"a local file", "file:///etc/", "passwd", "refused update address"},
      {"a step up in the address", base + "/update/../update/", kArchive, "refused update address"},
      {"a folder address without its closing /", base + "/update", kArchive, "refused update address"},
      {"a blank in the address", base + "/up date/", kArchive, "refused update address"},
      {"an archive in another folder", url(), std::string("../") + kArchive, "refused archive name"},
      {"an archive that is a path", url(), std::string("sub/") + kArchive, "refused archive name"},
  };
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(qp::AskInstalledUpdater(m_app / "Update", {"1", c.url, c.archive, "", "", ""}, "7", &error)) << error;
    EXPECT_EQ(runStep(m_program), 1) << c.what;
    qp::UpdaterStatus status;
    ASSERT_TRUE(qp::ReadUpdaterStatus(statusFile(), status)) << c.what;
    EXPECT_EQ(status.id, "7") << c.what;
    EXPECT_FALSE(status.installed) << c.what;
    EXPECT_NE(status.detail.find(c.detail), std::string::npos) << c.what << ": " << status.detail;
    EXPECT_FALSE(fs::exists(request())) << c.what;
    expectUntouched(c.what);
  }
}

TEST_F(InstalledStepFixture, ARequestThatIsNoPlainFileOrNamesNoIdIsRemovedUnread) {
  const fs::path elsewhere = m_root.path() / "request.txt";
  std::string error;
  ASSERT_TRUE(qp::AskInstalledUpdater(m_root.path(), {"1", url(), kArchive, "", "", ""}, "9", &error)) << error;
  fs::rename(m_root.path() / qp::kUpdaterRequestFileName, elsewhere);
  struct Case {
    std::string what;
    std::function<void()> make;
  };
  const std::vector<Case> cases{
      {"a link to a request", [&] { fs::create_symlink(elsewhere, request()); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(request().c_str(), 0644), 0); }},
      {"a request without an id", [&] { writeFile(request(), "QUORVAN_UPDATE_URL=\"" + url() + "\"\nQUORVAN_UPDATE_ARCHIVE=\"" + kArchive + "\"\n"); }},
      {"an oversized request", [&] { writeFile(request(), readFile(elsewhere) + std::string(qp::kUpdaterRequestMaxBytes, '#')); }},
  };
  for (const Case& c : cases) {
    c.make();
    EXPECT_EQ(runStep(m_program), 2) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(request()))) << c.what;
    EXPECT_FALSE(fs::exists(statusFile())) << c.what;
    expectUntouched(c.what);
  }
  // A unit whose program lies outside the updater's folder updates nothing.
  fs::copy_file(elsewhere, request());
  EXPECT_EQ(runStep("/bin/sh"), 2);
  expectUntouched("a program outside the folder");
}

TEST_F(InstalledStepFixture, AFailedDownloadLeavesTheProgramAsItWasAndSaysWhy) {
  std::string error;
  ASSERT_TRUE(qp::AskInstalledUpdater(m_app / "Update", {"1", url(), "Missing.rar", "", "", ""}, "5-x", &error)) << error;
  EXPECT_EQ(runStep(m_program), 1);
  qp::UpdaterStatus status;
  ASSERT_TRUE(qp::ReadUpdaterStatus(statusFile(), status));
  EXPECT_EQ(status.id, "5-x");
  EXPECT_FALSE(status.installed);
  EXPECT_NE(status.detail.find("下载失败"), std::string::npos) << status.detail;
  expectUntouched("a missing archive");
  EXPECT_TRUE(qp::IsProcessAlive(m_pid));
  EXPECT_FALSE(fs::exists(m_app / "started.txt"));
  for (const auto& e : fs::directory_iterator(m_app / "Updater")) {
    const auto name = e.path().filename().string();
    EXPECT_TRUE(name == "Update_Quorvan" || name == "Log" || name == qp::kUpdaterStatusFileName) << name;
  }
}

}  // namespace
