// The command-line check every program runs first, and each program's answer to --help and to an
// argument it does not know.

#include "platform/CommandLine.h"
#include "support/ChildProgram.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::platform {
namespace {

// Builds a spec for a program named Prog with a usage line and two options: --home takes a value
// named DIR, while --flag, with an empty value name, takes none. The rows below switch its
// positional field to decide whether bare words such as PAGE are allowed.
CommandLineSpec seatLike() {
  return {"Prog", "[--home DIR] [--flag] [PAGE]", {{"--home", "DIR", "folder"}, {"--flag", "", "a flag"}}, true, true};
}

// Builds argv the way main receives it, with Prog in front and a null at the end; the pointers
// point into args, which lives until CheckCommandLine returns.
CommandLineVerdict check(CommandLineSpec spec, std::vector<std::string> args) {
  args.insert(args.begin(), "Prog");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return CheckCommandLine(static_cast<int>(args.size()), argv.data(), spec);
}

TEST(CommandLine, VerdictPerArguments) {
  struct Row {
    std::vector<std::string> args;
    bool positional;
    CommandLineVerdict verdict;
  };
  using V = CommandLineVerdict;
  // A value may follow its option or be joined to it with '=', but an empty value, or any value on
  // --flag, is refused; -platform is accepted only with its value, and a bare word is refused once
  // positional is off.
  const Row rows[] = {
      {{}, true, V::Run},
      {{"--home", "/x", "--flag", "3", "min"}, true, V::Run},
      {{"--home=/x"}, true, V::Run},
      {{"-platform", "offscreen", "--flag"}, true, V::Run},
      {{"--flag", "--help"}, true, V::ShowHelp},
      {{"--frobnicate", "-h"}, true, V::ShowHelp},  // help wins wherever it stands
      {{"--frobnicate"}, true, V::Refuse},
      {{"--home"}, true, V::Refuse},
      {{"--home="}, true, V::Refuse},
      {{"--home", ""}, true, V::Refuse},
      {{"--flag=1"}, true, V::Refuse},
      {{"-platform"}, true, V::Refuse},
      {{"page"}, false, V::Refuse},
  };
  for (const Row& row : rows) {
    CommandLineSpec spec = seatLike();
    spec.positional = row.positional;
    std::string joined;
    for (const auto& a : row.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(check(spec, row.args), row.verdict);
  }
  EXPECT_EQ(ExitCodeFor(V::ShowHelp), 0);
  EXPECT_EQ(ExitCodeFor(V::Refuse), 2);
}

TEST(CommandLine, UsageNamesEveryOption) {
  const std::string usage = UsageText(seatLike());
  // rfind at position 0 can only match at the start, so the usage must begin with this exact line.
  EXPECT_EQ(usage.rfind("Usage: Prog [--home DIR] [--flag] [PAGE]\n", 0), 0u) << usage;
  EXPECT_NE(usage.find("  --home DIR"), std::string::npos) << usage;
  EXPECT_NE(usage.find("  --flag"), std::string::npos) << usage;
}

// Each program, given --help, prints its usage and ends before it makes its folder, opens a port
// or a window; an unknown option ends with 2 the same way.
TEST(CommandLine, EveryProgramAnswersHelpAndRefusesUnknownOptions) {
  test::TempDir dir;
  // This path is passed to each program as its home; if it still does not exist at the end, none
  // of them got far enough to create its folder.
  const std::filesystem::path home = dir.path() / "never";
  for (const char* name : {"QuorvanServer", "QuorvanDBInterface", "Voxhall", "Console", "QuorvanClt", "Tallyset",
                           "Hostwright", "Update_Quorvan"}) {
    SCOPED_TRACE(name);
    // A program that is not built counts as a failure, and the remaining programs are still
    // checked.
    if (!std::filesystem::exists(test::ChildProgram::BinaryPath(name))) {
      ADD_FAILURE() << "not built: " << name;
      continue;
    }
    for (const auto& [arg, code] : std::vector<std::pair<std::string, int>>{{"--help", 0}, {"--frobnicate", 2}}) {
      test::ChildProgram program{name};
      // The tested argument comes first and is followed by a valid --home, so the verdict rests on
      // that argument alone.
      ASSERT_TRUE(program.start({arg, "--home", home.string()})) << program.output();
      ASSERT_TRUE(program.waitForExit(test::kChildWaitMs)) << "still running after " << arg;
      EXPECT_EQ(program.exitCode(), code) << program.output();
      EXPECT_NE(program.output().find(std::string("Usage: ") + name), std::string::npos) << program.output();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(home)) << "a program started instead of answering";
}

}  // namespace
}  // namespace quorvan::platform
