// The seat client's update from the core's start-up offer, in the window against a scripted core:
// when it is due, the updater is written and started with its six arguments and the client quits;
// otherwise, or when the updater cannot be written or started, the client goes on.

#include "common/UExeUpdate.h"
#include "platform/FileVersion.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "seatclient/control/TSeatSelfUpdate.h"
#include "support/LogReader.h"
#include "support/WaitFor.h"
#include "SeatFakeCore.h"
#include "SeatWindowFixture.h"

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace quorvan::seat {
namespace {

using test::waitFor;

TEST(SeatSelfUpdate, IsDueOnlyForAHigherOfferedVersionWithAnArchiveWhileUpdatesAreOn) {
  const struct {
    const char* own;
    const char* offered;
    const char* archive;
    bool isUpdate;
    bool due;
  } cases[] = {
      {"2.4.1.9", "2.4.1.10", "Client.rar", true, true},   // parts compare as numbers
      {"2.4.1.0", "2.4.1.0", "Client.rar", true, false},   // the same version
      {"2.4.1.0", "2.4.0.9", "Client.rar", true, false},
      {"2.4.1.0", "2.4.1.1", "", true, false},             // no archive offered
      {"2.4.1.0", "", "Client.rar", true, false},
      {"2.4.1.0", "2.4.1.1", "Client.rar", false, false},  // off for this run
      {"2.4.1.0", "new", "Client.rar", true, false},
  };
  for (const auto& c : cases) {
    TUpdateInfo update;
    update.ownVersion = c.own;
    update.newVersion = c.offered;
    update.archiveName = c.archive;
    update.IsUpdate = c.isUpdate;
    // Each case builds a TUpdateInfo from the row, and the streamed own, offered and archive
    // strings name the failing row; an empty or non-numeric offered version is never due, even
    // with an archive and updates on.
    EXPECT_EQ(TSeatSelfUpdate::IsDue(update), c.due) << c.own << " " << c.offered << " " << c.archive;
  }
}

// Swaps the program path, the updater writer and the updater starter for recording lambdas, so no
// real updater is written or started; writable and startable steer each into its failure path.
class SeatSelfUpdateWindow : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    // Points the window's settings at the scripted core's port and at the UDP fake standing in for
    // the core.
    writeSettings(core.port(), coreUdp.port(), test::freePort());
    adjustOptions = [this](TClientOptions& options) {
      options.programPath = "/opt/seat/QuorvanClt";
      // Counts every call and creates the update folder under the given folder, so a writes count
      // above zero shows the client tried to write the updater even when it reports failure.
      options.writeUpdater = [this](const std::filesystem::path& folder) {
        ++writes;
        std::filesystem::create_directories(folder / common::kUpdateFolderName);
        return writable;
      };
      // Records the path and arguments of each start; when startable is false it sets the error
      // text that the log line checked in the start-failure test must carry.
      options.startUpdater = [this](const std::filesystem::path& updater, const std::vector<std::string>& args,
                                    std::string& error) {
        started.push_back(updater.string());
        arguments = args;
        if (!startable) error = "no such program";
        return startable;
      };
    };
  }

  // The start-up reply offering version (with the core's HTTP port 10000 and its update folder).
  void offer(const std::string& version, const std::string& archive, const std::string& runExe = "") {
    platform::JsonObjectWriter json;
    json.add("netbarid", "12").add("ip", "127.0.0.1").add("nowversions", version).add("httpport", 10000);
    json.add("updatdir", "getupdate/updateexe/").add("updateexe", archive).add("runexe", runExe);
    // The start-up reply is "1," followed by the JSON, converted from UTF-8 to GBK before the core
    // sends it.
    core.set("runstart", platform::Utf8ToGbk("1," + json.str()));
  }

  // Starts the window and waits for its link step (the first handshake, or the quit).
  void run() {
    startWindow();
    window->Inform = [this](const QString& text, const QString& caption) {
      informed.push_back((caption + "|" + text).toStdString());
    };
    // Returns on whichever outcome comes first: a handshake, an updater start, a shown message or
    // a writer call; the 200 ms of served events then let any later effect settle.
    ASSERT_TRUE(waitFor([&] { return window->HandshakesSent() >= 1 || !started.empty() || !informed.empty() || writes > 0; }));
    test::serveEventsFor(200);
  }

  static std::string higher() {
    std::string version = platform::OwnFileVersion();
    version.back() = static_cast<char>(version.back() + 1);
    return version;
  }

  test::SeatFakeCore core;
  test::FakeSeat coreUdp{"127.0.0.1", test::freePort()};
  bool writable = true;
  bool startable = true;
  // Number of writer calls; the tests read it to tell "never tried" apart from "tried and failed".
  int writes = 0;
  std::vector<std::string> started;
  std::vector<std::string> arguments;
  std::vector<std::string> informed;
};

TEST_F(SeatSelfUpdateWindow, ANewerVersionStartsTheUpdaterWithItsSixArgumentsAndTheClientQuits) {
  offer(higher(), "Client_x.rar");
  run();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (dir / "Update" / "Update_Quorvan").string());
  // Then the arguments this program was started with, for the new version.
  std::vector<std::string> expected{"1", "http://127.0.0.1:10000/getupdate/updateexe/", "Client_x.rar",
                                    "/opt/seat/QuorvanClt", "/opt/seat/QuorvanClt", "1048576"};
  // The six fixed arguments are the update flag, the URL built from ip, httpport and updatdir, the
  // archive, the program path twice and 1048576; the client's own start arguments follow so the
  // new version restarts with them.
  const std::vector<std::string> own = platform::OwnArguments();
  expected.insert(expected.end(), own.begin(), own.end());
  EXPECT_EQ(arguments, expected);
  // The client quits before linking, so no handshake goes out and the window stays hidden.
  EXPECT_EQ(window->HandshakesSent(), 0);
  EXPECT_TRUE(window->isHidden());
  EXPECT_TRUE(informed.empty());
}

TEST_F(SeatSelfUpdateWindow, ANamedRestartProgramIsStartedFromTheProgramFolder) {
  offer(higher(), "Client_x.rar", "QuorvanLoader");
  run();
  // With runexe named, only the fifth argument changes: it becomes the program folder joined with
  // that name, while the fourth stays the program path.
  ASSERT_EQ(arguments.size(), 6u);
  EXPECT_EQ(arguments[3], "/opt/seat/QuorvanClt");
  EXPECT_EQ(arguments[4], (dir / "QuorvanLoader").string());
}

TEST_F(SeatSelfUpdateWindow, NothingStartsForTheSameVersionAnEmptyArchiveOrNamesThatAreNoPlainFileNames) {
  for (const auto& [version, archive, runExe] :
       {std::tuple{platform::OwnFileVersion(), std::string("Client_x.rar"), std::string()},
        std::tuple{higher(), std::string(), std::string()},
        std::tuple{higher(), std::string("../../bin/x.rar"), std::string()},
        std::tuple{higher(), std::string("Client_x.rar"), std::string("../../usr/bin/evil")}}) {
    // Each case runs in a fresh window, which is reset at the end of the loop so the next case
    // starts clean.
    offer(version, archive, runExe);
    run();
    EXPECT_TRUE(started.empty()) << version << " " << archive << " " << runExe;
    EXPECT_EQ(writes, 0);
    // Archive or runexe names carrying path parts are refused just like an equal version or an
    // empty archive: the writer is never called and the client links once.
    EXPECT_EQ(window->HandshakesSent(), 1);
    window.reset();
  }
}

TEST_F(SeatSelfUpdateWindow, UpdatesAreOffForOneRunAfterTheUpdaterSaidSo) {
  std::filesystem::create_directories(dir / "Update");
  // IsUpdate false in Update.ini turns updating off for this start only.
  platform::IniFile(dir / "Update" / "Update.ini").writeBool("Update", "IsUpdate", false);
  offer(higher(), "Client_x.rar");
  run();
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(window->HandshakesSent(), 1);
  // The default is false, so reading true shows the client wrote IsUpdate back to true, leaving
  // the next start free to update.
  EXPECT_TRUE(platform::IniFile(dir / "Update" / "Update.ini").readBool("Update", "IsUpdate", false));
}

TEST_F(SeatSelfUpdateWindow, AnUpdaterThatCannotBeWrittenIsToldAndTheClientGoesOn) {
  writable = false;
  offer(higher(), "Client_x.rar");
  run();
  EXPECT_TRUE(started.empty());
  // Inform records caption and text joined by "|", so this is one message with its caption.
  EXPECT_EQ(informed, std::vector<std::string>{"失败|创建更新执行程序失败！"});
  EXPECT_TRUE(waitFor([&] { return window->HandshakesSent() == 1; }));
}

TEST_F(SeatSelfUpdateWindow, AnUpdaterThatCannotStartKeepsTheClientRunning) {
  startable = false;
  offer(higher(), "Client_x.rar");
  run();
  EXPECT_EQ(started.size(), 1u);
  EXPECT_TRUE(informed.empty());
  EXPECT_TRUE(waitFor([&] { return window->HandshakesSent() == 1; }));
  // A start failure shows no message; the client logs the starter's error text and goes on to its
  // handshake.
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "the updater could not be started: no such program"); }));
}

TEST_F(SeatSelfUpdateWindow, AnUpdateThatLeftTheOldVersionIsNotTriedAgainAtTheNextStart) {
  std::filesystem::create_directories(dir / "Update");
  // Recording that an update to this version was already begun makes the same offer be ignored at
  // this start.
  ASSERT_TRUE(common::RecordUpdatingTo(dir.path(), higher()));
  offer(higher(), "Client_x.rar");
  run();
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(window->HandshakesSent(), 1);
}

}  // namespace
}  // namespace quorvan::seat
