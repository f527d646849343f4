/*
 * Tests for the update start run TSelfUpdateStart::Run with StartUpdater or WriteUpdater replaced
 * by lambdas. These lambdas capture the updater path and arguments, or count starts, so the
 * results, the argument lists, the request file and the UpdatingTo record read back through
 * TakeUpdateNotTaken can be checked without running a real updater. The last test writes updater
 * status files on QTimer single shots while TInstalledUpdateWait::Wait polls, and checks which
 * outcome ends the wait.
 */
#include <gtest/gtest.h>

#include "common/TInstalledUpdateWait.h"
#include "common/TSelfUpdateStart.h"
#include "common/UExeUpdate.h"
#include "platform/UpdaterLaunch.h"
#include "support/TempDir.h"

#include <QTimer>

#include <unistd.h>

#include <map>

namespace qc = quorvan::common;
using quorvan::test::TempDir;

// Program and service offers, with and without the UpdatingTo record: the updater's arguments
// (the program's own after the six when it starts itself again), and whether a started (or
// failed) run leaves the record for the next start.
TEST(TSelfUpdateStart, ArgumentsFollowTheModeAndTheRecordIsWrittenOnlyWhenAskedAndStarted) {
  // An empty restartTarget means the program itself is restarted (see the restart value built
  // below); ownArguments says whether the program's own arguments follow the six fixed ones.
  struct Case {
    const char* mode;
    const char* restartTarget;
    bool records;
    bool starts;
    qc::TSelfUpdateStart::TResult result;
    bool recorded;
    bool ownArguments;
  };
  using R = qc::TSelfUpdateStart::TResult;
  // The last row shows that program mode with a restart target other than the program drops the
  // own arguments, just as service mode does.
  const Case cases[] = {
      {qc::kUpdaterModeProgram, "", true, true, R::Started, true, true},
      {qc::kUpdaterModeService, "Some_Service", true, true, R::Started, true, false},
      {qc::kUpdaterModeProgram, "", false, true, R::Started, false, true},
      {qc::kUpdaterModeProgram, "", true, false, R::NotStarted, false, true},
      {qc::kUpdaterModeProgram, "/opt/other/Other", true, true, R::Started, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " records=" + std::to_string(c.records) + " starts=" + std::to_string(c.starts));
    TempDir home;
    const auto program = home.path() / "Program";
    qc::TSelfUpdateStart start(home.path(), program);
    start.RecordsUpdatingTo = c.records;
    // The own arguments include a non-ASCII entry, which is expected back unchanged in the
    // updater's arguments.
    const std::vector<std::string> own{"--home", home.str(), "--pcname", "PC04", "/音乐点播", "min"};
    start.OwnArguments = own;
    std::filesystem::path updater;
    std::vector<std::string> args;
    // When the start fails, the stub sets error, which Run must wrap into why as "the updater
    // could not be started: " followed by that text.
    start.StartUpdater = [&](const std::filesystem::path& path, const std::vector<std::string>& a, std::string& error) {
      updater = path;
      args = a;
      if (!c.starts) error = "no such program";
      return c.starts;
    };
    qc::TUpdateOffer offer;
    offer.ownVersion = "1.0.0.0";
    offer.newVersion = "1.0.0.1";
    offer.updateUrl = "http://127.0.0.1:8080/getupdate/updateexe/";
    offer.archiveName = "Program_1.0.0.1.rar";
    offer.restartTarget = c.restartTarget;
    offer.mode = c.mode;
    std::string why;
    EXPECT_EQ(start.Run(offer, why), c.result);
    // The updater file exists under Update/ even in the failing case, so Run writes it before it
    // calls StartUpdater.
    EXPECT_EQ(updater, home.path() / "Update" / "Update_Quorvan");
    EXPECT_TRUE(std::filesystem::exists(updater));
    const std::string restart = *c.restartTarget ? c.restartTarget : program.string();
    // The six fixed arguments are the mode, URL, archive, program path, restart target and the
    // buffer size "1048576".
    std::vector<std::string> expected{c.mode, offer.updateUrl, offer.archiveName, program.string(), restart, "1048576"};
    if (c.ownArguments) expected.insert(expected.end(), own.begin(), own.end());
    EXPECT_EQ(args, expected);
    if (!c.starts) {
      EXPECT_EQ(why, "the updater could not be started: no such program");
    }
    // TakeUpdateNotTaken returns the offered new version only when RecordsUpdatingTo was set and
    // the start succeeded; otherwise it returns an empty string.
    EXPECT_EQ(qc::TakeUpdateNotTaken(home.path(), offer.ownVersion), c.recorded ? offer.newVersion : "");
  }
}

namespace {

// The group that is given ownership of Update/, so that the folder counts as shared with other
// users.
constexpr gid_t kOtherGroup = 65534;

// Only versions, URL and archive are set; mode and restartTarget keep their defaults, so the
// request below shows the default mode.
qc::TUpdateOffer OfferOfVersion(const std::string& newVersion) {
  qc::TUpdateOffer offer;
  offer.ownVersion = "1.0.0.0";
  offer.newVersion = newVersion;
  offer.updateUrl = "http://127.0.0.1:8080/getupdate/updateexe/";
  offer.archiveName = "Program_" + newVersion + ".rar";
  return offer;
}

}  // namespace

// A desktop program whose Update/ its desktop's users share (an installed one) never starts an
// updater from there: it asks the installed update step, when there is one, and says why not
// otherwise. A program that does not ask (the services) keeps its own road.
TEST(TSelfUpdateStart, AnInstalledProgramAsksTheUpdateStepInsteadOfStartingAnUpdater) {
  TempDir home;
  const auto program = home.path() / "Program";
  quorvan::test::writeFile(program, "program");
  // Update/ shared with a group of other users.
  std::filesystem::create_directories(home.path() / "Update");
  // The chown to owner 0 must succeed, so this test needs the rights to change a file's owner.
  ASSERT_EQ(::chown((home.path() / "Update").c_str(), 0, kOtherGroup), 0);
  // 02770 is setgid plus full access for owner and group and none for others.
  std::filesystem::permissions(home.path() / "Update", std::filesystem::perms(02770),
                               std::filesystem::perm_options::replace);
  qc::TSelfUpdateStart start(home.path(), program);
  int started = 0;
  start.StartUpdater = [&](const std::filesystem::path&, const std::vector<std::string>&, std::string&) {
    ++started;
    return true;
  };
  // WriteUpdater is stubbed so no updater file is written into the shared folder.
  start.WriteUpdater = [](const std::filesystem::path&) { return true; };
  start.MayAskInstalledStep = true;
  const auto request = home.path() / "Update" / quorvan::platform::kUpdaterRequestFileName;
  using R = qc::TSelfUpdateStart::TResult;

  std::string why;
  std::string id;
  // With no Updater/Update_Quorvan present, there is nothing to ask: Run reports NotStarted and
  // leaves no request.
  EXPECT_EQ(start.Run(OfferOfVersion("1.0.0.1"), why, &id), R::NotStarted);
  EXPECT_NE(why.find("no update step is installed"), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(request));

  // An installed update step is detected by this file in Updater/.
  quorvan::test::writeFile(home.path() / "Updater" / "Update_Quorvan", "root's updater");
  why.clear();
  EXPECT_EQ(start.Run(OfferOfVersion("1.0.0.2"), why, &id), R::Asked) << why;
  EXPECT_EQ(started, 0);
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(std::filesystem::status(request).permissions() & std::filesystem::perms::all, std::filesystem::perms(0644));
  std::map<std::string, std::string> asked;
  for (const auto& [key, value] : quorvan::platform::ParseUpdaterRequest(quorvan::test::readFile(request)))
    asked[key] = value;
  // WAIT and RESTART both name the program, and the ID matches the one Run handed back through id.
  EXPECT_EQ(asked, (std::map<std::string, std::string>{{"QUORVAN_UPDATE_MODE", "1"},
                                                       {"QUORVAN_UPDATE_URL", "http://127.0.0.1:8080/getupdate/updateexe/"},
                                                       {"QUORVAN_UPDATE_ARCHIVE", "Program_1.0.0.2.rar"},
                                                       {"QUORVAN_UPDATE_WAIT", program.string()},
                                                       {"QUORVAN_UPDATE_RESTART", program.string()},
                                                       {"QUORVAN_UPDATE_BUFFER", "1048576"},
                                                       {"QUORVAN_UPDATE_ID", id}}));
  // Asking the step records UpdatingTo just as a started updater does.
  EXPECT_EQ(qc::TakeUpdateNotTaken(home.path(), "1.0.0.0"), "1.0.0.2");

  // Without MayAskInstalledStep, the same shared folder goes back to starting the updater
  // directly.
  std::filesystem::remove(request);
  start.MayAskInstalledStep = false;
  EXPECT_EQ(start.Run(OfferOfVersion("1.0.0.3"), why, &id), R::Started);
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(std::filesystem::exists(request));
}

// The wait for the step's outcome: only the outcome of its own request counts; a request the
// step never takes, or a step that never answers, ends the wait as a failure.
TEST(TInstalledUpdateWait, EndsWithItsOwnRequestsOutcomeOrWhenTheStepDoesNotAnswer) {
  namespace qp = quorvan::platform;
  struct Case {
    std::string what;
    bool leaveRequest;
    // Statuses are written 300 ms apart; one whose id is not "mine" must be ignored.
    std::vector<qp::UpdaterStatus> statuses;  // written one after another while it waits
    bool installed;
    std::string said;
  };
  const std::vector<Case> cases{
      {"installed", false, {{"other", false, "an earlier request's"}, {"mine", true, "version 1.0.0.2 installed"}}, true,
       "version 1.0.0.2 installed"},
      {"failed", false, {{"mine", false, "下载失败"}}, false, "下载失败"},
      {"not taken", true, {}, false, "did not take the request"},
      {"no answer", false, {{"other", true, "an earlier request's"}}, false, "gave no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    std::filesystem::create_directories(home.path() / "Update");
    std::filesystem::create_directories(home.path() / "Updater");
    const auto request = home.path() / "Update" / qp::kUpdaterRequestFileName;
    // A request left in place, which nothing removes, models a step that never took it; Wait must
    // fail once takeMs passes.
    if (c.leaveRequest) quorvan::test::writeFile(request, "QUORVAN_UPDATE_ID=\"mine\"\n");
    int delay = 0;
    for (const auto& status : c.statuses) {
      delay += 300;
      QTimer::singleShot(delay, [&home, status] {
        qp::WriteUpdaterStatus(home.path() / "Updater" / qp::kUpdaterStatusFileName, status);
      });
    }
    qc::TInstalledUpdateWait::Limits limits;
    limits.takeMs = 1000;
    // The answer limit is 1500 ms beyond the last scheduled status, so every status lands in time;
    // with no statuses it is just 1500 ms.
    limits.answerMs = delay + 1500;
    limits.pollMs = 50;
    std::string what;
    EXPECT_EQ(qc::TInstalledUpdateWait::Wait(home.path(), "mine", what, limits), c.installed);
    EXPECT_NE(what.find(c.said), std::string::npos) << what;
    // The request is gone in every case, including the one the step never took, so Wait removes it
    // itself.
    EXPECT_FALSE(std::filesystem::exists(request));
  }
}
