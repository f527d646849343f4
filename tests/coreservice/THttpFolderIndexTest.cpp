#include "coreservice/http/THttpFolderIndex.h"

#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorvan::core::THttpFolderIndex;
using quorvan::test::TempDir;
using quorvan::test::waitFor;
using quorvan::test::writeFile;

namespace {

// Names as a music folder holds them: letters with and without case, a folder, a link.
const char* const kNames[] = {"Song.MP3", "\xC3\x84rger.mp3", "\xE7\xBD\x91\xE5\x8F\x8B\xE4\xB8\x8A\xE4\xBC\xA0",
                              "Singer", "link.mp3", "I.mp3"};

TEST(HttpFolderIndexTest, FindsWhatAScanOfTheFolderFinds) {
  TempDir dir;
  for (const char* name : kNames) writeFile(dir.path() / name, name);
  fs::remove(dir.path() / "Singer");
  fs::create_directory(dir.path() / "Singer");
  fs::remove(dir.path() / "link.mp3");
  fs::create_symlink("/nowhere", dir.path() / "link.mp3");
  const struct {
    const char* asked;
    const char* found;  // "" when none
  } rows[] = {
      {"song.mp3", "Song.MP3"},
      {"SONG.MP3", "Song.MP3"},
      {"Song.MP3", "Song.MP3"},
      {"\xC3\xA4RGER.MP3", "\xC3\x84rger.mp3"},
      {"\xE7\xBD\x91\xE5\x8F\x8B\xE4\xB8\x8A\xE4\xBC\xA0", "\xE7\xBD\x91\xE5\x8F\x8B\xE4\xB8\x8A\xE4\xBC\xA0"},
      {"SINGER", "Singer"},
      {"LINK.MP3", "link.mp3"},
      {"i.MP3", "I.mp3"},
      {"song.mp", ""},
      {"song.mp3 ", ""},
      {"\xFF.mp3", ""},
      {"nosuch.mp3", ""},
  };
  THttpFolderIndex index;
  for (const auto& row : rows) {
    const fs::path expected = *row.found ? dir.path() / row.found : fs::path();
    EXPECT_EQ(index.Find(dir.path(), row.asked), expected) << row.asked;
    EXPECT_EQ(THttpFolderIndex::Scan(dir.path(), row.asked), expected) << row.asked;
  }
  EXPECT_EQ(index.Find(dir.path() / "Song.MP3", "x"), fs::path());
  EXPECT_EQ(index.Find(dir.path() / "gone", "x"), fs::path());
}

TEST(HttpFolderIndexTest, AChangedFolderIsListedAgainAtOnceAndAnUnchangedOneNever) {
  TempDir dir;
  for (int i = 0; i < 200; ++i) writeFile(dir.path() / ("Song " + std::to_string(i) + ".mp3"), "x");
  THttpFolderIndex index;
  // Right after a change the folder's stamp may not yet tell a further one: it is listed again
  // until its stamp lies back far enough; from then on misses cost no listing.
  ASSERT_TRUE(waitFor([&] {
    const std::uint64_t before = index.Listings();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(index.Find(dir.path(), "missing.mp3"), fs::path());
    return index.Listings() == before && before > 0;
  }));
  const std::uint64_t settled = index.Listings();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(index.Find(dir.path(), "SONG " + std::to_string(i % 200) + ".MP3"),
              dir.path() / ("Song " + std::to_string(i % 200) + ".mp3"));
    ASSERT_EQ(index.Find(dir.path(), "missing " + std::to_string(i) + ".mp3"), fs::path());
  }
  EXPECT_EQ(index.Listings(), settled);

  // Each change counts for the very next look.
  for (int i = 0; i < 50; ++i) {
    const std::string name = "Added " + std::to_string(i) + ".mp3";
    writeFile(dir.path() / name, "x");
    EXPECT_EQ(index.Find(dir.path(), "ADDED " + std::to_string(i) + ".MP3"), dir.path() / name) << i;
    fs::rename(dir.path() / name, dir.path() / ("Moved " + std::to_string(i) + ".mp3"));
    EXPECT_EQ(index.Find(dir.path(), "ADDED " + std::to_string(i) + ".MP3"), fs::path()) << i;
  }
  EXPECT_GT(index.Listings(), settled);
}

TEST(HttpFolderIndexTest, MemoryStaysWithinItsBound) {
  TempDir dir;
  for (const char* folder : {"a", "b", "c"})
    for (int i = 0; i < 60; ++i)
      writeFile(dir.path() / folder / ("A rather long song name " + std::to_string(i) + ".mp3"), "x");
  for (int i = 0; i < 2000; ++i) writeFile(dir.path() / "big" / ("Song number " + std::to_string(i) + ".mp3"), "x");
  constexpr std::size_t kBound = 8 * 1024;  // two of the small folders' indexes fit
  THttpFolderIndex index(kBound);
  for (int round = 0; round < 3; ++round) {
    for (const char* folder : {"a", "b", "c", "big"}) {
      const fs::path found = index.Find(dir.path() / folder, "A RATHER LONG SONG NAME 7.MP3");
      EXPECT_EQ(found, std::string(folder) == "big" ? fs::path() : dir.path() / folder / "A rather long song name 7.mp3")
          << folder;
      EXPECT_LE(index.Bytes(), kBound) << folder;
    }
    // The folder too large for the bound is read as a whole, as without an index.
    EXPECT_EQ(index.Find(dir.path() / "big", "SONG NUMBER 1999.MP3"), dir.path() / "big" / "Song number 1999.mp3");
  }
}

}  // namespace
