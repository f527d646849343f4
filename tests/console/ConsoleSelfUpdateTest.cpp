// The console's self-update in the window: the start-up offer from a scripted core's HTTP answer
// and the core's notice of a newer version over the link. A newer offer starts the updater with
// its six arguments and ends the console; anything else, or an updater that cannot be written or
// started, leaves it running.

#include "ConsoleFixture.h"
#include "ScriptedCore.h"
#include "common/UExeUpdate.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TUpdateNoticeRec.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/PacketRecorder.h"
#include "support/TcpPeerListener.h"
#include "support/WaitFor.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::console {
namespace {

using test::waitFor;

constexpr const char* kOwnVersion = "2.4.0.9";
constexpr const char* kProgram = "/opt/console/Console";

std::string offer(const std::string& version, int httpPort) {
  return R"({"status":1,"data":{"nowversions":")" + version + R"(","httpport":)" + std::to_string(httpPort) +
         R"(,"updatdir":"getupdate\/updateexe\/","updateexe":"Console_)" + version + R"(.rar"}})";
}

class ConsoleSelfUpdate : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(link.Listen());
    writeConsoleIni("127.0.0.1", link.port(), http.port, test::freePort());
    adjustOptions = [](TConsoleOptions& options) {
      options.ownVersion = kOwnVersion;
      options.programPath = kProgram;
    };
  }
  void TearDown() override {
    test::ConsoleFixture::TearDown();
    link.Stop();
  }

  // A window whose updater is written and started by the test (startResult: whether the start
  // works).
  void makeUpdatingWindow(bool startResult = true) {
    makeWindow();
    window->WriteUpdater = [this](const std::filesystem::path& folder) {
      ++writes;
      std::filesystem::create_directories(folder / common::kUpdateFolderName);
      return folder == dir.path();
    };
    window->StartUpdater = [this, startResult](const std::filesystem::path& updater,
                                               const std::vector<std::string>& args, std::string& error) {
      started.push_back(args);
      updaterPath = updater;
      if (!startResult) error = "no such program";
      return startResult;
    };
    window->EndProgram = [this] { ++ended; };
  }

  std::vector<std::string> expectedArgs(const std::string& version, int port) const {
    std::vector<std::string> args{"1", "http://127.0.0.1:" + std::to_string(port) + "/getupdate/updateexe/",
                                  "Console_" + version + ".rar", kProgram, kProgram, "1048576"};
    // Then the arguments this program was started with, for the new version.
    const std::vector<std::string> own = platform::OwnArguments();
    args.insert(args.end(), own.begin(), own.end());
    return args;
  }

  ScriptedCore http;
  test::PacketRecorder received{common::TProgramKind::CoreService};
  test::TcpPeerListener link{received, nullptr};
  int writes = 0;
  int ended = 0;
  std::vector<std::vector<std::string>> started;
  std::filesystem::path updaterPath;
};

TEST_F(ConsoleSelfUpdate, ANewerOfferStartsTheUpdaterWithItsSixArgumentsAndEndsTheStartBeforeTheLogIn) {
  http.answer = offer("2.4.1.0", 10000);
  makeUpdatingWindow();
  EXPECT_FALSE(window->FormCreate());
  EXPECT_EQ(logins, 0);
  EXPECT_EQ(http.last(), "/Console/GetUpdateInfo");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], expectedArgs("2.4.1.0", 10000));
  EXPECT_EQ(updaterPath, dir.path() / "Update" / common::kUpdaterFileName);
  // The version started for is recorded, so an update that changes nothing is not run again at
  // the next start.
  EXPECT_EQ(common::TakeUpdateNotTaken(dir.path(), kOwnVersion), "2.4.1.0");
}

TEST_F(ConsoleSelfUpdate, TheSameVersionOrAThreePartOfferDoesNothingAndTheLogInFollows) {
  for (const char* version : {"2.4.0.9", "2.4.1", "2.4.0.8"}) {
    SCOPED_TRACE(version);
    http.answer = offer(version, 10000);
    makeUpdatingWindow();
    EXPECT_TRUE(window->FormCreate());
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(started.empty());
    window.reset();
    logins = 0;
  }
}

TEST_F(ConsoleSelfUpdate, AnUpdaterThatCannotBeWrittenOrStartedLeavesTheConsoleRunning) {
  http.answer = offer("2.4.1.0", 10000);
  // Not written: this test program carries no updater, so the real writer fails.
  ASSERT_FALSE(common::HasCarriedUpdater());
  makeWindow();
  window->EndProgram = [this] { ++ended; };
  EXPECT_TRUE(window->FormCreate());
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(messages, std::vector<std::string>{"创建更新执行程序失败！"});
  window.reset();
  logins = 0;
  messages.clear();

  // Written but not started: logged with the reason, no message, the log-in follows.
  makeUpdatingWindow(false);
  EXPECT_TRUE(window->FormCreate());
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(started.size(), 1u);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "the updater could not be started: no such program"); }));
  EXPECT_EQ(common::TakeUpdateNotTaken(dir.path(), kOwnVersion), "");
  EXPECT_EQ(ended, 0);
}

TEST_F(ConsoleSelfUpdate, UpdatesOffAtStartStillLetALaterNoticeOfferTheUpdate) {
  std::filesystem::create_directories(dir.path() / "Update");
  ASSERT_TRUE(platform::IniFile(dir.path() / "Update" / "Update.ini").writeBool("Update", "IsUpdate", false));
  http.answer = offer("2.4.1.0", 10000);
  makeUpdatingWindow();
  ASSERT_TRUE(window->FormCreate());
  EXPECT_EQ(logins, 1);
  for (const std::string& path : http.all()) EXPECT_NE(path, "/Console/GetUpdateInfo");  // no check at this start
  EXPECT_TRUE(platform::IniFile(dir.path() / "Update" / "Update.ini").readBool("Update", "IsUpdate", false));
  window->FormShow();
  ASSERT_TRUE(waitFor([&] { return link.connected() && window->Connected(); }));

  auto notice = [](const std::string& version, int port) {
    common::TUpdateNoticeRec rec;
    rec.version = version;
    rec.httpPort = port;
    rec.urlPath = "getupdate/updateexe/";
    rec.fileName = "Console_" + version + ".rar";
    return common::TPacketBuilder::MakeRec(common::MSG_CON_UPDATE_INFO, rec);
  };
  // The same version: no notice. Then a newer one: the update notice of type 3.
  ASSERT_TRUE(link.send(notice(kOwnVersion, 10001) + notice("2.4.1.0", 10002)));
  ASSERT_TRUE(waitFor([&] { return !notices.empty(); }));
  ASSERT_TRUE(waitFor([&] { return window->UpdateInfo().newVersion == "2.4.1.0"; }));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].type, 3);
  EXPECT_EQ(notices[0].html, " 控制台发现新版本：<br /> 版本号：2.4.1.0<br /> 是否现在更新？");
  EXPECT_TRUE(started.empty());

  // The operator takes it: the updater starts with the notice's address and the console ends.
  window->NoticeCommand({QString("versionupdate"), QString()});
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], expectedArgs("2.4.1.0", 10002));
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace quorvan::console
