#include <gtest/gtest.h>

#include "common/TSelfUpdateStart.h"
#include "common/UExeUpdate.h"
#include "support/TempDir.h"

namespace qc = quorvan::common;
using quorvan::test::TempDir;

// Program and service offers, with and without the UpdatingTo record: the updater's arguments,
// and whether a started (or failed) run leaves the record for the next start.
TEST(TSelfUpdateStart, ArgumentsFollowTheModeAndTheRecordIsWrittenOnlyWhenAskedAndStarted) {
  struct Case {
    const char* mode;
    const char* restartTarget;
    bool records;
    bool starts;
    qc::TSelfUpdateStart::TResult result;
    bool recorded;
  };
  using R = qc::TSelfUpdateStart::TResult;
  const Case cases[] = {
      {qc::kUpdaterModeProgram, "", true, true, R::Started, true},
      {qc::kUpdaterModeService, "Some_Service", true, true, R::Started, true},
      {qc::kUpdaterModeProgram, "", false, true, R::Started, false},
      {qc::kUpdaterModeProgram, "", true, false, R::NotStarted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " records=" + std::to_string(c.records) + " starts=" + std::to_string(c.starts));
    TempDir home;
    const auto program = home.path() / "Program";
    qc::TSelfUpdateStart start(home.path(), program);
    start.RecordsUpdatingTo = c.records;
    std::filesystem::path updater;
    std::vector<std::string> args;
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
    EXPECT_EQ(updater, home.path() / "Update" / "Update_Quorvan");
    EXPECT_TRUE(std::filesystem::exists(updater));
    const std::string restart = *c.restartTarget ? c.restartTarget : program.string();
    EXPECT_EQ(args, (std::vector<std::string>{c.mode, offer.updateUrl, offer.archiveName, program.string(), restart,
                                              "1048576"}));
    if (!c.starts) {
      EXPECT_EQ(why, "the updater could not be started: no such program");
    }
    EXPECT_EQ(qc::TakeUpdateNotTaken(home.path(), offer.ownVersion), c.recorded ? offer.newVersion : "");
  }
}
