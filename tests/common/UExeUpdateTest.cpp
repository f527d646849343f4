/*
 * Tests the updater helpers. These compare four-part version strings and write the updater carried
 * in the program to home/Update/Update_Quorvan. They also read and write an update flag in
 * Update/Update.ini.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/UExeUpdate.h"
#include "platform/IniFile.h"
#include "support/TempDir.h"

namespace qc = quorvan::common;
using quorvan::test::readFile;
using quorvan::test::TempDir;
using quorvan::test::writeFile;

TEST(UExeUpdate, IsNewVersionComparesFourNumbers) {
  struct Case {
    const char* current;
    const char* candidate;
    bool newer;
  };
  // A candidate counts as newer only when both strings have exactly four numeric parts and the
  // candidate is larger. Parts compare as numbers, so 10 beats 4, and a quoted part is still read.
  // Three or five parts, an empty part, a letter or an empty current string all give false.
  const Case cases[] = {
      {"2.4.1.0", "2.4.1.1", true},   {"2.4.1.0", "2.4.1.0", false}, {"2.4.1.0", "2.4.0.9", false},
      {"2.4.1.0", "3.0.0.0", true},   {"2.4.1.0", "2.10.0.0", true}, {"2.4.1", "2.4.1.1", false},
      {"2.4.1.0", "2.4.2", false},    {"2.4.1.0", "2.4.x.1", false}, {"", "2.4.1.0", false},
      {"2.4.1.0", "\"2\".4.1.1", true}, {"2.4.1.0", "2.4.1.0.1", false}, {"2.4.1.0", "2..1.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qc::IsNewVersion(c.current, c.candidate), c.newer) << c.current << " vs " << c.candidate;
}

TEST(UExeUpdate, ExtractWritesTheCarriedUpdaterWhenMissingOrOfAnotherVersion) {
  ASSERT_TRUE(qc::HasCarriedUpdater());
  ASSERT_FALSE(qc::CarriedUpdaterVersion().empty());
  TempDir home;
  const auto file = home.path() / "Update" / "Update_Quorvan";

  // Missing folder: created, updater written executable and carrying its version.
  ASSERT_TRUE(qc::ExtractUpdateExe(home.path()));
  // The written updater must have mode 0755, so the owner can write it and everyone can run it.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The version is read from the file's content; a "QuorvanVersion=" marker in plain text is
  // enough, as the later rewrites show.
  EXPECT_EQ(qc::GetFileVersion(file), qc::CarriedUpdaterVersion());
  const std::string carried = readFile(file);

  // Another version: replaced.
  writeFile(file, "old QuorvanVersion=1.1.0.0 updater");
  ASSERT_TRUE(qc::ExtractUpdateExe(home.path()));
  EXPECT_EQ(readFile(file), carried);

  // A file without a version: replaced.
  writeFile(file, "no version");
  ASSERT_TRUE(qc::ExtractUpdateExe(home.path()));
  EXPECT_EQ(readFile(file), carried);

  // Equal version: left alone.
  const std::string same = "kept QuorvanVersion=" + qc::CarriedUpdaterVersion() + " file";
  writeFile(file, same);
  ::chmod(file.c_str(), 0755);
  ASSERT_TRUE(qc::ExtractUpdateExe(home.path()));
  EXPECT_EQ(readFile(file), same);
}

TEST(UExeUpdate, ExtractFailsWhenTheFolderCannotBeMade) {
  TempDir home;
  // A plain file at the Update path blocks creating the folder, so extraction reports failure.
  writeFile(home.path() / "Update", "a file where the folder should be");
  EXPECT_FALSE(qc::ExtractUpdateExe(home.path()));
}

TEST(UExeUpdate, AFalseUpdateFlagIsTakenOnce) {
  TempDir home;
  // With no ini file, the flag defaults to true.
  EXPECT_TRUE(qc::TakeUpdateFlag(home.path()));  // no file: default true
  std::filesystem::create_directory(home.path() / "Update");
  ASSERT_TRUE(qc::WriteUpdateFailed(home.path() / "Update"));
  // Taking a false flag returns false once and writes IsUpdate back as "1", so the next take
  // returns true.
  EXPECT_FALSE(qc::TakeUpdateFlag(home.path()));
  EXPECT_EQ(quorvan::platform::IniFile(home.path() / "Update" / "Update.ini").readString("Update", "IsUpdate", ""), "1");
  EXPECT_TRUE(qc::TakeUpdateFlag(home.path()));
}
