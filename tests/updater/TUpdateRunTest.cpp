/*
 * Checks how TUpdateRun reads its six arguments, and that an update whose target program outlives
 * the attempt to end it stops before anything is fetched or written. The second test starts a copy
 * of the fixture program from a temporary home with an Update folder, swaps in a stub for ending
 * it, and then inspects the server log, the folder and the process list.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/Processes.h"
#include "support/TempDir.h"
#include "support/TestFileServer.h"
#include "support/WaitFor.h"
#include "updater/UUpdateFunc.h"

namespace fs = std::filesystem;
namespace qp = quorvan::platform;
using quorvan::updater::TUpdateArguments;
using quorvan::updater::TUpdateOutcome;
using quorvan::updater::TUpdateRun;

TEST(TUpdateRun, ArgumentsAreReadAsTheCallersWriteThem) {
  // The URL loses its surrounding spaces, and the non-numeric buffer size "x" reads as 0.
  const auto a = TUpdateArguments::Parse({"2", " http://h/u/ ", "A.rar", "/p/Prog", "Quorvan_Server", "x"});
  EXPECT_EQ(a.updateMode, 2);
  EXPECT_EQ(a.updateUrl, "http://h/u/");
  EXPECT_EQ(a.bufferSize, 0);
  EXPECT_TRUE(a.complete());
  EXPECT_EQ(TUpdateArguments::Parse({"two", "u", "f", "w", "r", "1048576"}).updateMode, 0);
  // A fifth argument of only a space counts as missing.
  EXPECT_FALSE(TUpdateArguments::Parse({"1", "u", "f", "w", " "}).complete());
}

TEST(TUpdateRun, AProgramThatCannotBeEndedStopsTheUpdateBeforeTheDownload) {
  quorvan::test::TempDir home;
  quorvan::test::TestFileServer server;
  fs::create_directories(home.path() / "Update");
  const auto program = home.path() / "FixtureProgram";
  fs::copy_file(QUORVAN_TARGET_FIXTURE, program);
  qp::SpawnOptions options;
  options.workingDirectory = home.path();
  options.quiet = true;
  const pid_t pid = qp::SpawnDetached(program, {}, options);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(quorvan::test::waitFor([&] { return qp::IsProcessRunning(program); }));

  TUpdateRun run(TUpdateArguments::Parse({"1", server.base() + "/", "A.rar", program.string(), program.string(), "0"}),
                 home.path() / "Update", {5, 100, 1, 1});
  int attempts = 0;
  // Returning 0 means the program was not ended, so it keeps running.
  run.endProgram = [&](const fs::path&) { return ++attempts, 0; };  // a process we may not end
  EXPECT_EQ(run.RunUpdate(), TUpdateOutcome::ProgramSurvived);
  EXPECT_EQ(attempts, 1);
  // No request at all: the update gave up before the download and wrote no Update.ini.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(home.path() / "Update" / "Update.ini"));
  EXPECT_EQ(qp::ProcessesOfExecutable(program), std::vector<pid_t>{pid});  // not restarted either
  ::kill(pid, SIGKILL);
}
