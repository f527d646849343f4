// A desktop program installed for its desktop's users: its folder belongs to root and takes no
// new file from them; only the files it writes were made (empty) and writable for them. Run as
// such a user, the program fills its empty settings file with the defaults and writes its files
// in place.

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/SettingsFile.h"
#include "platform/IniFile.h"
#include "platform/NewFile.h"
#include "support/TempDir.h"

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using quorvan::test::readFile;
using quorvan::test::TempDir;
using quorvan::test::writeFile;

namespace {

constexpr uid_t kOtherUser = 65534;

// Runs step in a child process as another user than root; true when it returned true.
bool RunAsOtherUser(const std::function<bool()>& step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const gid_t group = kOtherUser;
    const bool dropped = ::setgroups(1, &group) == 0 && ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0;
    ::_exit(dropped && step() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(InstalledFolder, TheProgramsUserFillsItsEmptySettingsFileAndWritesItsFilesInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir root;
  fs::permissions(root.path(), fs::perms(0755), fs::perm_options::replace);
  const fs::path folder = root.path() / "App";
  fs::create_directories(folder);
  const fs::path settings = folder / "App.ini";
  const fs::path queue = folder / "Queue.bin";
  for (const auto& [file, bytes] : {std::pair{settings, std::string()}, std::pair{queue, std::string("old")}}) {
    writeFile(file, bytes);
    fs::permissions(file, fs::perms(0666), fs::perm_options::replace);
  }
  const quorvan::common::SettingsFile table(settings, "App", {{"Settings", "ServerIp", ""}, {"Settings", "Port", "10000"}});

  EXPECT_TRUE(RunAsOtherUser([&] {
    const auto notes = table.Prepare();
    return notes.size() == 1 && notes[0].text.find("empty; written with the default of every setting") != std::string::npos;
  })) << "the empty settings file gets the defaults";
  EXPECT_NE(readFile(settings).find("Port=10000"), std::string::npos) << readFile(settings);
  EXPECT_TRUE(RunAsOtherUser([&] {
    return quorvan::platform::IniFile(settings).writeString("Settings", "ServerIp", "10.0.0.5") &&
           quorvan::platform::ReplaceFile(queue, "new");
  })) << "an ini key and a whole file are written in place";
  EXPECT_EQ(quorvan::platform::IniFile(settings).readString("Settings", "ServerIp", ""), "10.0.0.5");
  EXPECT_EQ(quorvan::platform::IniFile(settings).readString("Settings", "Port", ""), "10000");
  EXPECT_EQ(readFile(queue), "new");
  // The files stay the installer's: owner and mode as they were; nothing else was made.
  for (const fs::path& file : {settings, queue}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << file;
    EXPECT_EQ(st.st_mode & 07777, 0666u) << file;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
  // A file the installer did not make cannot be made.
  EXPECT_FALSE(RunAsOtherUser([&] { return quorvan::platform::IniFile(folder / "Other.ini").writeString("S", "K", "v"); }));
}
