// The whole self-update: the real core, run from its own program folder, finds a newer version in
// the stand-in web service's update folder, writes out its updater, starts it, tells the
// configuration tool that it stops and ends; the updater downloads the archive (the next build
// of the core), unpacks it over the folder and starts the new core, which then stays. The archive
// is packed as on Windows: its entries carry mode 0644, and the new core must start all the same.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/CipherEnvelope.h"
#include "common/UExeUpdate.h"
#include "platform/Processes.h"
#include "platform/TextCodec.h"
#include "standins/webservice/StandInWebService.h"
#include "support/CoreServicePorts.h"
#include "support/LogReader.h"
#include "support/ProgramUpdate.h"
#include "support/RawSocket.h"
#include "support/StoredRarWriter.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace fs = std::filesystem;
namespace qp = quorvan::platform;
namespace qt = quorvan::test;

namespace {

// A core run from its own program folder, with the stand-in web service offering the version
// next, one build above this one, as the archive that the test packs.
class SelfUpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core without its debugging sections: a sixth of the size to copy, pack and download.
    ASSERT_TRUE(qt::stripDebugCopy("QuorvanServer", built));
    version = quorvan::common::GetFileVersion(built);
    ASSERT_EQ(version.size(), 7u) << version;  // "a.b.c.d", raised in its last digit
    ASSERT_LT(version.back(), '9');
    next = version;
    next.back() = static_cast<char>(next.back() + 1);
    archive = "QuorvanServer_" + next + ".rar";

    ASSERT_TRUE(service.start());
    qt::writeFile(service.root() / "update" / "Update_Quorvan_2.txt",
                  "Version=" + next + "\r\nFileName=" + archive + "\r\nMd5=\r\n");

    fs::create_directories(app);
    fs::copy_file(built, program);
    ports.writeIni(app, {{"Settings", "GetBaseUrl_Addr", service.lookupUrl()},
                         {"Settings", "BaseUrl", service.apiUrl()},
                         {"Settings", "UserName", "cafe1"},
                         {"Settings", "UserPwd", quorvan::common::EncodeParams(qp::Utf8ToGbk("密码,1"))}});
  }

  void TearDown() override { qt::endProgram(program, qt::kChildWaitMs); }

  fs::path archivePath() const { return service.root() / "update" / archive; }

  pid_t startCore() const {
    qp::SpawnOptions options;
    options.workingDirectory = app;
    options.quiet = true;
    options.environment = {"QUORVAN_UPDATER_PASS_MS=50"};
    return qp::SpawnDetached(program, {}, options);
  }

  std::string logs() const { return qt::programAndUpdaterLogs(app); }

  qt::TempDir root;
  const fs::path built = root.path() / "QuorvanServer.built";
  const fs::path app = root.path() / "QuorvanServer";
  const fs::path program = app / "QuorvanServer";
  std::string version;
  std::string next;
  std::string archive;
  qt::StandInWebService service;
  qt::CoreServicePorts ports;
};

}  // namespace

TEST_F(SelfUpdateEndToEnd, ANewerCoreFromTheWebServiceReplacesTheRunningOne) {
  ASSERT_TRUE(qt::packUpdateArchive(archivePath(), "QuorvanServer", qt::withVersion(qt::readFile(built), version, next)));
  qt::RawSocket control = qt::RawSocket::BindUdp(ports.controlUdp);
  ASSERT_TRUE(control.valid());
  const pid_t first = startCore();
  ASSERT_GT(first, 0);

  // The stop notice to the configuration tool, then the old core ends.
  EXPECT_TRUE(qt::waitFor([&] {
    std::string got;
    return control.readReady(got) && got == R"({"status":2})";
  })) << "no stop notice";
  EXPECT_TRUE(qt::waitFor([&] { return !qp::IsProcessAlive(first); }));
  struct stat st {};
  ASSERT_EQ(::stat((app / "Update" / "Update_Quorvan").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // The new build runs from the same file and listens again; it sees no newer version and stays.
  std::vector<pid_t> running;
  EXPECT_TRUE(qt::waitFor([&] {
    running = qp::ProcessesOfExecutable(program);
    return running.size() == 1 && running[0] != first;
  })) << "the new core did not start";
  EXPECT_EQ(quorvan::common::GetFileVersion(program), next) << logs();
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u);  // the execute bits of the file it replaced
  EXPECT_TRUE(qt::waitForTcpListen(static_cast<std::uint16_t>(ports.http)));
  EXPECT_TRUE(fs::exists(app / "Update" / archive));
  EXPECT_TRUE(qt::logContains(app, "newer version " + next));
  qt::serveEventsFor(1000);
  EXPECT_EQ(qp::ProcessesOfExecutable(program), running);
}

// An archive that leaves the old version (here: this very build, offered as the next) would
// otherwise be installed again at every start, and the core checks at every start: it is
// installed once, and the start after it takes no update.
TEST_F(SelfUpdateEndToEnd, AnArchiveThatLeavesTheOldVersionIsInstalledOnlyOnce) {
  {
    qt::StoredRarWriter rar(archivePath());
    rar.addFile("QuorvanServer", qt::readFile(built), 0755);
    ASSERT_TRUE(rar.finish());
  }
  const pid_t first = startCore();
  ASSERT_GT(first, 0);

  std::vector<pid_t> running;
  ASSERT_TRUE(qt::waitFor([&] {
    running = qp::ProcessesOfExecutable(program);
    return running.size() == 1 && running[0] != first;
  })) << logs();
  EXPECT_TRUE(qt::waitFor([&] { return qt::logContains(app, "the update to version " + next + " left version " + version); }))
      << logs();
  EXPECT_TRUE(qt::waitForTcpListen(static_cast<std::uint16_t>(ports.http)));
  // Long enough for a second round to have started: the version check runs at start.
  qt::serveEventsFor(3000);
  EXPECT_EQ(qp::ProcessesOfExecutable(program), running) << logs();
  std::size_t rounds = 0;
  for (const auto& line : qt::readLogLines(app / "Update")) rounds += line.find("update of ") != std::string::npos;
  EXPECT_EQ(rounds, 1u) << logs();
}
