/*
 * Checks how the program folder is picked from argv. ResolveProgramFolder takes the folder after
 * --home, either as the next argument or after "=", normalizes it, and creates it with a note on
 * stderr when it is missing; with no usable --home it falls back to the executable's folder. Args
 * builds an argc/argv pair, stderrOf captures descriptor 2 around a call, and HasArgument is
 * checked for whole-argument matches.
 */
#include "platform/ProgramFolder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qp = quorvan::platform;

namespace {

// argv as a program receives it, built from texts.
class Args {
 public:
  // Each argv entry points into a string of m_args, so m_args must not change after this. The
  // closing nullptr keeps argv[argc] null, as it is in a real argv.
  explicit Args(std::vector<std::string> args) : m_args(std::move(args)) {
    for (std::string& a : m_args) m_argv.push_back(a.data());
    m_argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(m_args.size()); }
  char** argv() { return m_argv.data(); }

 private:
  std::vector<std::string> m_args;
  std::vector<char*> m_argv;
};

TEST(ProgramFolderTest, HomeArgumentOrExecutableFolder) {
  quorvan::test::TempDir dir;
  const auto nested = dir.path() / "a" / "b";

  Args home({"prog", "--foreground", "--home", nested.string()});
  EXPECT_EQ(qp::ResolveProgramFolder(home.argc(), home.argv()), nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));  // created when missing

  // The "=" form is normalized without touching the disk: dir/c/../d gives dir/d even though c
  // never exists.
  Args joined({"prog", "--home=" + dir.str() + "/c/../d"});
  EXPECT_EQ(qp::ResolveProgramFolder(joined.argc(), joined.argv()), dir.path() / "d");

  const std::filesystem::path exeDir = QCoreApplication::applicationDirPath().toStdString();
  Args plain({"prog", "--home"});  // a flag without its folder is ignored
  EXPECT_EQ(qp::ResolveProgramFolder(plain.argc(), plain.argv()), exeDir);
  EXPECT_EQ(qp::ExecutablePath(), std::filesystem::path(QCoreApplication::applicationFilePath().toStdString()));
}

// What the code under test writes to stderr, through a file in place of descriptor 2.
template <typename F>
std::string stderrOf(const quorvan::test::TempDir& dir, F run) {
  // stderr is flushed before the swap and again before restoring it, so only run's output lands in
  // the file. O_TRUNC empties the file on each call, which the later captures below rely on.
  const std::string file = dir.str() + "/stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  run();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return quorvan::test::readFile(file);
}

TEST(ProgramFolderTest, AMissingHomeFolderIsNamedAsItIsCreated) {
  quorvan::test::TempDir dir;
  const auto missing = dir.path() / "typo" / "cafe";
  // The expected message starts with the file name of argv[0], not its full path.
  Args home({"/opt/x/Voxhall", "--home", missing.string()});
  const std::string said = stderrOf(dir, [&] { qp::ResolveProgramFolder(home.argc(), home.argv()); });
  EXPECT_EQ(said, "Voxhall: --home " + missing.string() + " does not exist; creating it\n");
  EXPECT_TRUE(std::filesystem::is_directory(missing));
  // An existing folder, or none given, says nothing.
  EXPECT_EQ(stderrOf(dir, [&] { qp::ResolveProgramFolder(home.argc(), home.argv()); }), "");
  Args plain({"prog"});
  EXPECT_EQ(stderrOf(dir, [&] { qp::ResolveProgramFolder(plain.argc(), plain.argv()); }), "");
}

TEST(ProgramFolderTest, HasArgumentMatchesWholeArguments) {
  // argv[0] is skipped, so the only exact --foreground here does not count. --foreground-not
  // shares a prefix with --foreground but is a different argument.
  Args args({"--foreground", "prog", "--home", "--foreground-not", "x"});
  EXPECT_FALSE(qp::HasArgument(args.argc(), args.argv(), "--foreground"));  // argv[0] is the program
  EXPECT_FALSE(qp::HasArgument(args.argc(), args.argv(), "--fore"));
  EXPECT_TRUE(qp::HasArgument(args.argc(), args.argv(), "--home"));
  EXPECT_TRUE(qp::HasArgument(args.argc(), args.argv(), "x"));
  EXPECT_FALSE(qp::HasArgument(0, nullptr, "x"));
}

}  // namespace
