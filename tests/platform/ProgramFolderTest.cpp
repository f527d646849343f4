#include "platform/ProgramFolder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

namespace qp = quorvan::platform;

namespace {

// argv as a program receives it, built from texts.
class Args {
 public:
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

  Args joined({"prog", "--home=" + dir.str() + "/c/../d"});
  EXPECT_EQ(qp::ResolveProgramFolder(joined.argc(), joined.argv()), dir.path() / "d");

  const std::filesystem::path exeDir = QCoreApplication::applicationDirPath().toStdString();
  Args plain({"prog", "--home"});  // a flag without its folder is ignored
  EXPECT_EQ(qp::ResolveProgramFolder(plain.argc(), plain.argv()), exeDir);
  EXPECT_EQ(qp::ExecutablePath(), std::filesystem::path(QCoreApplication::applicationFilePath().toStdString()));
}

TEST(ProgramFolderTest, HasArgumentMatchesWholeArguments) {
  Args args({"--foreground", "prog", "--home", "--foreground-not", "x"});
  EXPECT_FALSE(qp::HasArgument(args.argc(), args.argv(), "--foreground"));  // argv[0] is the program
  EXPECT_FALSE(qp::HasArgument(args.argc(), args.argv(), "--fore"));
  EXPECT_TRUE(qp::HasArgument(args.argc(), args.argv(), "--home"));
  EXPECT_TRUE(qp::HasArgument(args.argc(), args.argv(), "x"));
  EXPECT_FALSE(qp::HasArgument(0, nullptr, "x"));
}

}  // namespace
