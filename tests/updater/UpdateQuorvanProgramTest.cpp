#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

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
#include "seatclient/XvfbDisplay.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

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
  int runUpdater(const std::vector<std::string>& args, QProcessEnvironment env = QProcessEnvironment::systemEnvironment(),
                 std::string* errors = nullptr) {
    QProcess updater;
    env.insert("QUORVAN_UPDATER_PASS_MS", "20");
    updater.setProcessEnvironment(env);
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    updater.start(QString::fromStdString((m_update / "Update_Quorvan").string()), list);
    EXPECT_TRUE(updater.waitForStarted(quorvan::test::kChildWaitMs));
    // However long its passes take on this machine: it ends by itself.
    EXPECT_TRUE(updater.waitForFinished(quorvan::test::kProgramEndMs)) << "the updater did not end";
    if (errors != nullptr) *errors = updater.readAllStandardError().toStdString();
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

// The arguments after the six are the ones the program was started with: its new version, or the
// old one after a failed update, is started with them, each as it was (no shell splits them).
TEST_F(UpdateFixture, TheRestartedProgramGetsTheArgumentsAfterTheSix) {
  serveArchive("App_2.rar");
  const std::vector<std::string> own{"--home", m_app.string(), "--pcname", "PC04", "/音乐点播", "min", "two words; $HOME"};
  std::string recorded = "\n";
  for (const auto& arg : own) recorded += arg + "\n";
  for (const auto& [archive, code] : {std::pair<std::string, int>{"App_2.rar", 0}, {"Missing.rar", 1}}) {
    SCOPED_TRACE(archive);
    std::vector<std::string> args{"1", m_server.base() + "/update/", archive, m_program.string(), m_program.string(), "0"};
    args.insert(args.end(), own.begin(), own.end());
    EXPECT_EQ(runUpdater(args), code);
    EXPECT_TRUE(waitFor([&] { return fs::exists(m_app / "started.txt"); }));
    EXPECT_EQ(readFile(m_app / "started.txt"), recorded);
    qp::SignalProcessesOfExecutable(m_program, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !qp::IsProcessRunning(m_program); }));
    fs::remove(m_app / "started.txt");
  }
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
  // Fewer than six: the usage, exit 2, and not even the log folder is made (more are the
  // restarted program's own).
  const std::string url = m_server.base() + "/update/";
  const std::vector<std::vector<std::string>> wrongCounts = {{}, {"1", url, "App_2.rar"}, {"1", url, "App_2.rar", "x", "y"}};
  for (const auto& args : wrongCounts) {
    std::string errors;
    EXPECT_EQ(runUpdater(args, QProcessEnvironment::systemEnvironment(), &errors), 2) << args.size();
    EXPECT_NE(errors.find("Usage: Update_Quorvan MODE BASEURL ARCHIVE WAITEXE RESTART BUFFERSIZE"), std::string::npos)
        << errors;
    EXPECT_FALSE(fs::exists(m_update / "Log")) << args.size();
  }
  // Six with an empty one: nothing to do.
  EXPECT_EQ(runUpdater({"1", url, "App_2.rar", m_program.string(), "  ", "102400"}), 2);
  EXPECT_TRUE(m_server.requests().empty());
  EXPECT_TRUE(qp::IsProcessRunning(m_program));
  EXPECT_EQ(readFile(m_app / "data.txt"), "v1");
}

// One data byte flipped and the CRC32 left as it was: libarchive hands a stored RAR entry out
// unchecked, so the updater checks it; the zip reader refuses the same damage by itself.
TEST_F(UpdateFixture, AnEntryWhoseDataDoesNotMatchItsCrcFailsTheUpdate) {
  const std::string data = "v2, with one byte that will not survive the transfer";
  const auto damage = [&](const fs::path& file) {
    std::string bytes = readFile(file);
    const auto at = bytes.find(data);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 10] ^= 0x20;
    writeFile(file, bytes);
  };
  {
    StoredRarWriter rar(m_root.path() / "damaged.rar");
    rar.setWindowsHost(true);
    rar.addFile("FixtureProgram", readFile(QUORVAN_TARGET_FIXTURE) + "NEWBUILD");
    rar.addFile("data.txt", data);
    ASSERT_TRUE(rar.finish());
  }
  {
    ZipWriter zip(m_root.path() / "damaged.zip");
    zip.addFile("data.txt", data);
    ASSERT_TRUE(zip.finish());
  }
  for (const char* name : {"damaged.rar", "damaged.zip"}) {
    damage(m_root.path() / name);
    m_server.setBody(std::string("/update/") + name, readFile(m_root.path() / name));
    fs::remove(m_update / "Update.ini");
    EXPECT_EQ(runUpdater({"1", m_server.base() + "/update/", name, m_program.string(), m_program.string(), "0"}), 1)
        << name;
    expectOldProgramBack(name);
  }
}

// An archive made on Windows carries no Unix modes: a new program in it (not the restart
// target) becomes executable by its content, other files do not, and the umask holds.
TEST_F(UpdateFixture, ProgramsFromAWindowsArchiveRunAndTheUmaskHolds) {
  const std::string script = "#!/bin/sh\necho tool ran\n";
  {
    ZipWriter zip(m_root.path() / "windows.zip");
    zip.addFile("FixtureProgram", readFile(QUORVAN_TARGET_FIXTURE) + "NEWBUILD");
    zip.addFile("Helper", readFile("/bin/true"));
    zip.addFile("tools/tool.sh", script);
    zip.addFile("data.txt", "v2");
    ASSERT_TRUE(zip.finish());
  }
  m_server.setBody("/update/windows.zip", readFile(m_root.path() / "windows.zip"));
  const mode_t previous = ::umask(027);
  const int code =
      runUpdater({"1", m_server.base() + "/update/", "windows.zip", m_program.string(), m_program.string(), "0"});
  ::umask(previous);
  ASSERT_EQ(code, 0);
  const auto mode = [](const fs::path& file) { return static_cast<unsigned>(fs::status(file).permissions()) & 0777u; };
  EXPECT_EQ(mode(m_app / "Helper"), 0750u);
  EXPECT_EQ(mode(m_app / "tools" / "tool.sh"), 0750u);
  EXPECT_EQ(mode(m_app / "data.txt"), 0640u);
  EXPECT_EQ(mode(m_app / "tools"), 0750u);
  QProcess helper;
  helper.start(QString::fromStdString((m_app / "Helper").string()), {});
  ASSERT_TRUE(helper.waitForFinished(quorvan::test::kChildWaitMs));
  EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(helper.exitCode(), 0);
  QProcess tool;
  tool.start(QString::fromStdString((m_app / "tools" / "tool.sh").string()), {});
  ASSERT_TRUE(tool.waitForFinished(quorvan::test::kChildWaitMs));
  EXPECT_EQ(tool.readAllStandardOutput().toStdString(), "tool ran\n");
  EXPECT_TRUE(waitFor([&] { return fs::exists(m_app / "started.txt"); }));
}

namespace {

// A tray host on the test's display: owns _NET_SYSTEM_TRAY_S0, as a panel does, and records the
// icon windows that ask to be docked.
class DockRecorder {
 public:
  DockRecorder() {
    m_c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_c)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    const xcb_window_t window = xcb_generate_id(m_c);
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
    m_opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
    xcb_set_selection_owner(m_c, window, selection, XCB_CURRENT_TIME);
    m_ok = xcb_flush(m_c) > 0;
    m_thread = std::thread([this] { run(); });
  }
  ~DockRecorder() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    xcb_disconnect(m_c);
  }
  bool ok() const { return m_ok; }
  std::vector<xcb_window_t> docked() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_docked;
  }
  // Whether the window still exists on the display.
  static bool exists(xcb_window_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool there = reply != nullptr;
    std::free(reply);
    xcb_disconnect(c);
    return there;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }
  void run() {
    constexpr std::uint32_t kRequestDock = 0;
    while (!m_stop) {
      pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
      ::poll(&p, 1, 50);
      while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
        if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
          auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
          if (m->type == m_opcode && m->data.data32[1] == kRequestDock) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_docked.push_back(m->data.data32[2]);
          }
        }
        std::free(e);
      }
    }
  }
  xcb_connection_t* m_c = nullptr;
  xcb_atom_t m_opcode = XCB_ATOM_NONE;
  bool m_ok = false;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_lock;  // guards m_docked: the event thread writes, the test reads
  std::vector<xcb_window_t> m_docked;
};

}  // namespace

// Started from a desktop with a tray host, the updater shows its notice there while it works and
// takes it away when done; on a desktop without one (and without a display) it shows nothing.
TEST_F(UpdateFixture, TheTrayNoticeShowsOnlyWhereThereIsATray) {
  quorvan::test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "Xvfb is not installed";
  auto env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  env.insert("DISPLAY", QString::fromStdString(display.name()));
  // The program does not end by itself: the update lasts at least the updater's first wait.
  env.insert("QUORVAN_UPDATER_PASS_MS", "50");
  const auto logText = [&] {
    std::string text;
    for (const auto& e : fs::directory_iterator(m_update / "Log")) text += readFile(e.path());
    return text;
  };
  {
    DockRecorder tray;
    ASSERT_TRUE(tray.ok());
    startProgram();
    serveArchive("App_2.rar");
    EXPECT_EQ(runUpdater({"1", m_server.base() + "/update/", "App_2.rar", m_program.string(), m_program.string(), "0"}, env), 0);
    const auto docked = tray.docked();
    ASSERT_EQ(docked.size(), 1u) << logText();
    EXPECT_TRUE(waitFor([&] { return !DockRecorder::exists(docked[0]); })) << "the notice outlived the update";
    EXPECT_NE(logText().find("tray notice shown"), std::string::npos);
  }
  fs::remove_all(m_update / "Log");
  ASSERT_TRUE(waitFor([&] { return fs::exists(m_app / "started.txt"); }));
  fs::remove(m_app / "started.txt");
  serveArchive("App_3.rar");
  EXPECT_EQ(runUpdater({"1", m_server.base() + "/update/", "App_3.rar", m_program.string(), m_program.string(), "0"}, env), 0);
  EXPECT_NE(logText().find("no tray notice: no tray host"), std::string::npos) << logText();
}
