#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QStringList>

#include "common/UExeUpdate.h"
#include "platform/IniFile.h"
#include "platform/Processes.h"
#include "platform/ServiceControl.h"
#include "support/ChildProgram.h"
#include "support/StoredRarWriter.h"
#include "support/TempDir.h"
#include "support/TestFileServer.h"
#include "support/WaitFor.h"
#include "support/ZipWriter.h"

namespace fs = std::filesystem;
namespace qp = quorvan::platform;
using quorvan::test::readFile;
using quorvan::test::StoredRarWriter;
using quorvan::test::TempDir;
using quorvan::test::TestFileServer;
using quorvan::test::waitFor;
using quorvan::test::writeFile;
using quorvan::test::ZipWriter;

namespace {

// A program folder App with a running program (a stand-in that records its start in
// started.txt and runs until it is ended), data.txt "v1", and the real updater in App/Update.
class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_update);
    fs::copy_file(QUORVAN_TARGET_FIXTURE, m_program);
    writeFile(m_app / "data.txt", "v1");
    fs::copy_file(quorvan::test::ChildProgram::BinaryPath("Update_Quorvan"), m_update / "Update_Quorvan");
  }
  void TearDown() override {
    qp::SignalProcessesOfExecutable(m_program, SIGKILL);
    waitFor([&] { return !qp::IsProcessRunning(m_program); });
  }

  void startProgram() {
    qp::SpawnOptions options;
    options.workingDirectory = m_app;
    options.quiet = true;
    ASSERT_GT(qp::SpawnDetached(m_program, {}, options), 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(m_app / "started.txt"); }));
    fs::remove(m_app / "started.txt");
  }

  // The new build: the program with a marker appended (still the same executable) and data v2,
  // packed on Windows: no entry carries execute bits.
  void serveArchive(const std::string& name) {
    const auto source = m_root.path() / "build.rar";
    {
      StoredRarWriter rar(source);
      rar.setWindowsHost(true);
      rar.addFile("FixtureProgram", readFile(QUORVAN_TARGET_FIXTURE) + "NEWBUILD");
      rar.addFile("data.txt", "v2");
      ASSERT_TRUE(rar.finish());
    }
    m_server.setBody("/update/" + name, readFile(source));
  }

  // The old program is back: its file unchanged, running, and the failure noted for its next start.
  void expectOldProgramBack(const std::string& what) {
    EXPECT_EQ(readFile(m_app / "data.txt"), "v1") << what;
    EXPECT_EQ(readFile(m_program), readFile(QUORVAN_TARGET_FIXTURE)) << what;
    EXPECT_EQ(updateFlag(), "0") << what;
    EXPECT_TRUE(waitFor([&] { return fs::exists(m_app / "started.txt"); })) << what;
    qp::SignalProcessesOfExecutable(m_program, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !qp::IsProcessRunning(m_program); }));
    fs::remove(m_app / "started.txt");
    // Nothing left in the updater's folder but the updater, its log and Update.ini.
    for (const auto& e : fs::directory_iterator(m_update)) {
      const auto name = e.path().filename().string();
      EXPECT_TRUE(name == "Update_Quorvan" || name == "Log" || name == "Update.ini") << what << ": " << name;
    }
  }

  // Runs the updater to its end with the six arguments; its exit code.
  int runUpdater(const std::vector<std::string>& args, QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
    QProcess updater;
    env.insert("QUORVAN_UPDATER_PASS_MS", "20");
    updater.setProcessEnvironment(env);
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    updater.start(QString::fromStdString((m_update / "Update_Quorvan").string()), list);
    EXPECT_TRUE(updater.waitForStarted(5000));
    EXPECT_TRUE(updater.waitForFinished(quorvan::test::kChildWaitMs));
    return updater.exitCode();
  }

  std::string updateFlag() const {
    return qp::IniFile(m_update / "Update.ini").readString("Update", "IsUpdate", "absent");
  }

  TempDir m_root;
  fs::path m_app = m_root.path() / "App";
  fs::path m_update = m_app / "Update";
  fs::path m_program = m_app / "FixtureProgram";
  TestFileServer m_server;
};

}  // namespace

TEST_F(UpdateFixture, ModeOneEndsTheProgramUnpacksAndRestartsIt) {
  startProgram();
  serveArchive("App_2.rar");
  // The program does not end by itself: the updater ends it after its wait.
  EXPECT_EQ(runUpdater({"1", m_server.base() + "/update/", "App_2.rar", m_program.string(), m_program.string(), "102400"}), 0);
  EXPECT_EQ(readFile(m_app / "data.txt"), "v2");
  EXPECT_NE(readFile(m_program).find("NEWBUILD"), std::string::npos);
  // Up again on the new build, though the archive gave it mode 0644.
  EXPECT_TRUE(waitFor([&] { return fs::exists(m_app / "started.txt"); }));
  EXPECT_TRUE(qp::IsProcessRunning(m_program));
  EXPECT_TRUE(fs::exists(m_update / "Update_Quorvan"));
  EXPECT_TRUE(fs::exists(m_update / "App_2.rar"));
  EXPECT_FALSE(fs::exists(m_update / "App_2.rar_Temp"));
  EXPECT_EQ(updateFlag(), "absent");
  EXPECT_EQ(m_server.count("GET /update/App_2.rar"), 1);
}

TEST_F(UpdateFixture, AFailedUpdateKeepsTheOldFilesAndRestartsTheOldProgram) {
  writeFile(m_root.path() / "damaged.rar", "Rar!\x1a\x07\x00 broken");
  m_server.setBody("/update/Damaged.rar", readFile(m_root.path() / "damaged.rar"));
  {
    StoredRarWriter rar(m_root.path() / "hostile.rar");
    rar.addFile("data.txt", "v2");
    rar.addFile("../outside.txt", "escape");
    ASSERT_TRUE(rar.finish());
  }
  m_server.setBody("/update/Hostile.rar", readFile(m_root.path() / "hostile.rar"));
  for (const char* name : {"Missing.rar", "Damaged.rar", "Hostile.rar"}) {
    fs::remove(m_update / "Update.ini");
    EXPECT_EQ(runUpdater({"1", m_server.base() + "/update/", name, m_program.string(), m_program.string(), "0"}), 1) << name;
    EXPECT_EQ(readFile(m_app / "data.txt"), "v1") << name;
    EXPECT_FALSE(fs::exists(m_update / name)) << name;
    EXPECT_FALSE(fs::exists(m_update / (std::string(name) + "_Temp"))) << name;
    EXPECT_FALSE(fs::exists(m_root.path() / "outside.txt")) << name;
    EXPECT_EQ(updateFlag(), "0") << name;
    // The old program runs again.
    EXPECT_TRUE(waitFor([&] { return fs::exists(m_app / "started.txt"); })) << name;
    qp::SignalProcessesOfExecutable(m_program, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !qp::IsProcessRunning(m_program); }));
    fs::remove(m_app / "started.txt");
  }
}

// Servers and archives that must fail the update, each with the old program started again, no
// file outside the folder and nothing left behind. Limits come from Update.ini beside the updater.
TEST_F(UpdateFixture, HostileServersAndArchivesFailTheUpdate) {
  m_server.setTrickling("/update/Trickle.rar", 100);
  m_server.setEndless("/update/Endless.rar");
  {
    ZipWriter zip(m_root.path() / "bomb.zip");
    zip.addFile("data.txt", "v2");
    for (int i = 0; i < 8; ++i) zip.addZeros("zeros" + std::to_string(i), 1ull << 30);  // 8 GiB in 8 MB
    ASSERT_TRUE(zip.finish());
  }
  m_server.setBody("/update/Bomb.zip", readFile(m_root.path() / "bomb.zip"));
  std::uint64_t between = 0;
  {
    StoredRarWriter rar(m_root.path() / "whole.rar");
    rar.addFile("data.txt", "v2");
    between = rar.position();
    rar.addFile("FixtureProgram", "second entry never arrives");
    ASSERT_TRUE(rar.finish());
  }
  m_server.setBody("/update/Between.rar", readFile(m_root.path() / "whole.rar").substr(0, between));
  {
    ZipWriter zip(m_root.path() / "nodirectory.zip");
    zip.addFile("data.txt", "v2");
    zip.addFile("other.txt", "x");
    ASSERT_TRUE(zip.finish(false));
  }
  m_server.setBody("/update/NoDirectory.zip", readFile(m_root.path() / "nodirectory.zip"));
  {
    StoredRarWriter rar(m_root.path() / "chained.rar");
    rar.addFile("data.txt", "v2");
    rar.addSymlink("a", "b");
    rar.addSymlink("b", "c/..");
    rar.addSymlink("c", "..");
    rar.addFile("a/outside.txt", "escape");
    ASSERT_TRUE(rar.finish());
  }
  m_server.setBody("/update/Chained.rar", readFile(m_root.path() / "chained.rar"));

  struct Case {
    const char* name;
    const char* limitKey;  // written into Update.ini before the run, with limitValue
    const char* limitValue;
  };
  const Case cases[] = {
      {"Trickle.rar", "DownloadTimeLimitSeconds", "2"},
      {"Endless.rar", "MaxArchiveMB", "1"},
      {"Bomb.zip", nullptr, nullptr},  // the default limits
      {"Between.rar", nullptr, nullptr},
      {"NoDirectory.zip", nullptr, nullptr},
      {"Chained.rar", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    fs::remove(m_update / "Update.ini");
    if (c.limitKey != nullptr) {
      ASSERT_TRUE(qp::IniFile(m_update / "Update.ini").writeString("Update", c.limitKey, c.limitValue));
    }
    EXPECT_EQ(runUpdater({"1", m_server.base() + "/update/", c.name, m_program.string(), m_program.string(), "0"}), 1)
        << c.name;
    EXPECT_FALSE(fs::exists(m_root.path() / "outside.txt")) << c.name;
    EXPECT_FALSE(fs::exists(m_app / "other.txt")) << c.name;
    expectOldProgramBack(c.name);
  }
}

// An archive name is a plain name: one that climbs out of the folder fails the update and
// deletes nothing, there or anywhere.
TEST_F(UpdateFixture, AnArchiveNameOutsideTheFolderDeletesNothing) {
  writeFile(m_app / "victim.txt", "keep");
  writeFile(m_root.path() / "victim.txt", "keep");
  writeFile(m_app / "victim.txt_Temp", "keep");
  const std::string absolute = (m_root.path() / "victim.txt").string();
  for (const std::string& name : {std::string("../victim.txt"), std::string("../../victim.txt"), absolute}) {
    EXPECT_EQ(runUpdater({"1", m_server.base() + "/update/", name, m_program.string(), m_program.string(), "0"}), 1) << name;
    EXPECT_EQ(readFile(m_app / "victim.txt"), "keep") << name;
    EXPECT_EQ(readFile(m_root.path() / "victim.txt"), "keep") << name;
    EXPECT_EQ(readFile(m_app / "victim.txt_Temp"), "keep") << name;
    expectOldProgramBack(name);
  }
  EXPECT_TRUE(m_server.requests().empty());
}

// A new program that cannot start at all: its files are taken back and the old one starts.
TEST_F(UpdateFixture, ANewProgramThatCannotStartBringsTheOldFilesBack) {
  {
    StoredRarWriter rar(m_root.path() / "broken.rar");
    rar.addFile("FixtureProgram", "not a program of this machine");
    rar.addFile("data.txt", "v2");
    ASSERT_TRUE(rar.finish());
  }
  m_server.setBody("/update/Broken.rar", readFile(m_root.path() / "broken.rar"));
  EXPECT_EQ(runUpdater({"1", m_server.base() + "/update/", "Broken.rar", m_program.string(), m_program.string(), "0"}), 1);
  expectOldProgramBack("Broken.rar");
}

TEST_F(UpdateFixture, ModeTwoRestartsTheServiceThroughTheController) {
  auto services = qp::MakePidFileServiceManager(m_app);
  ASSERT_TRUE(services->CreateWinService("Quorvan_Server", "网吧Velquist服务端", m_program));
  ASSERT_TRUE(services->StartWinService("Quorvan_Server"));
  ASSERT_TRUE(waitFor([&] { return fs::exists(m_app / "started.txt"); }));
  fs::remove(m_app / "started.txt");
  serveArchive("Server_2.rar");
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QUORVAN_SERVICE_CONTROL", "pidfile");
  EXPECT_EQ(runUpdater({"2", m_server.base() + "/update/", "Server_2.rar", m_program.string(), "Quorvan_Server", "102400"}, env), 0);
  EXPECT_EQ(readFile(m_app / "data.txt"), "v2");
  EXPECT_TRUE(waitFor([&] { return readFile(m_app / "started.txt") == "Quorvan_Server\n"; }));
  EXPECT_EQ(services->QueryWinServiceState("Quorvan_Server"), qp::kServiceRunning);
}

TEST_F(UpdateFixture, MissingArgumentsDoNothing) {
  startProgram();
  serveArchive("App_2.rar");
  EXPECT_EQ(runUpdater({"1", m_server.base() + "/update/", "App_2.rar", m_program.string(), "  ", "102400"}), 2);
  EXPECT_EQ(runUpdater({"1", m_server.base() + "/update/", "App_2.rar"}), 2);
  EXPECT_TRUE(m_server.requests().empty());
  EXPECT_TRUE(qp::IsProcessRunning(m_program));
  EXPECT_EQ(readFile(m_app / "data.txt"), "v1");
}
