#include "coreservice/http/THttpFolderIndex.h"

#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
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
  // Enough other names that a small index holds places instead of names.
  for (int i = 0; i < 200; ++i) writeFile(dir.path() / ("other " + std::to_string(i) + ".mp3"), "x");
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
      {"OTHER 199.MP3", "other 199.mp3"},
      {"song.mp", ""},
      {"song.mp3 ", ""},
      {"\xFF.mp3", ""},
      {"nosuch.mp3", ""},
  };
  THttpFolderIndex byName;
  THttpFolderIndex byPlace(8 * 1024);
  for (const auto& row : rows) {
    const fs::path expected = *row.found ? dir.path() / row.found : fs::path();
    EXPECT_EQ(byName.Find(dir.path(), row.asked), expected) << row.asked;
    EXPECT_EQ(byPlace.Find(dir.path(), row.asked), expected) << row.asked;
    EXPECT_EQ(THttpFolderIndex::Scan(dir.path(), row.asked), expected) << row.asked;
  }
  EXPECT_LT(byPlace.Bytes(), 8 * 1024u);
  EXPECT_EQ(byName.Find(dir.path() / "Song.MP3", "x"), fs::path());
  EXPECT_EQ(byName.Find(dir.path() / "gone", "x"), fs::path());
}

TEST(HttpFolderIndexTest, AChangedFolderIsListedAgainAndAnUnchangedOneNever) {
  TempDir dir;
  for (int i = 0; i < 200; ++i) writeFile(dir.path() / ("Song " + std::to_string(i) + ".mp3"), "x");
  THttpFolderIndex index;
  // Right after a change the folder's stamp may not yet tell a further one: it is listed again
  // until its stamp lies back far enough; from then on looks cost no listing.
  ASSERT_TRUE(waitFor([&] {
    const std::uint64_t before = index.Listings();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(index.Find(dir.path(), "missing.mp3"), fs::path());
    return index.Waiting() == 0 && index.Listings() == before && before > 0;
  }));
  const std::uint64_t settled = index.Listings();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(index.Find(dir.path(), "SONG " + std::to_string(i % 200) + ".MP3"),
              dir.path() / ("Song " + std::to_string(i % 200) + ".mp3"));
    ASSERT_EQ(index.Find(dir.path(), "missing " + std::to_string(i) + ".mp3"), fs::path());
  }
  EXPECT_EQ(index.Listings(), settled);

  // Each change counts once the folder is listed again, however soon after the last listing.
  for (int i = 0; i < 10; ++i) {
    const std::string name = "Added " + std::to_string(i) + ".mp3";
    const std::string asked = "ADDED " + std::to_string(i) + ".MP3";
    writeFile(dir.path() / name, "x");
    EXPECT_TRUE(waitFor([&] { return index.Find(dir.path(), asked) == dir.path() / name; })) << i;
    fs::rename(dir.path() / name, dir.path() / ("Moved " + std::to_string(i) + ".mp3"));
    EXPECT_TRUE(waitFor([&] { return index.Find(dir.path(), asked).empty(); })) << i;
  }
  EXPECT_GT(index.Listings(), settled);
}

TEST(HttpFolderIndexTest, NoLookReadsAFolderOnTheLookingThread) {
  // A small folder, whose names the index holds, and one whose names pass the index's share
  // for names, held by their places: looks answer from the listing, made on another thread,
  // and once it is in, neither misses nor names in another case read the folder again.
  TempDir dir;
  for (int i = 0; i < 20; ++i) writeFile(dir.path() / "small" / ("Song " + std::to_string(i) + ".mp3"), "x");
  for (int i = 0; i < 2000; ++i)
    writeFile(dir.path() / "large" / ("A rather long song name " + std::to_string(i) + ".mp3"), "x");
  constexpr std::size_t kBound = 64 * 1024;  // the large folder's names take about 70 KB
  std::mutex lock;
  std::vector<std::thread::id> readers;
  THttpFolderIndex index(kBound);  // ends its listing thread before the hook's data goes
  index.SetListingHook([&](const fs::path&) {
    std::lock_guard guard(lock);
    readers.push_back(std::this_thread::get_id());
  });
  const auto reads = [&] {
    std::lock_guard guard(lock);
    return readers.size();
  };
  for (const std::string folder : {"small", "large"}) {
    const fs::path at = dir.path() / folder;
    const std::string prefix = folder == "small" ? "Song " : "A rather long song name ";
    const auto upper = [](std::string text) {
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return text;
    };
    // Listed again until its stamp lies back far enough (see above).
    ASSERT_TRUE(waitFor([&] {
      const std::size_t before = reads();
      EXPECT_EQ(index.Find(at, "missing.mp3"), fs::path()) << folder;
      return index.Waiting() == 0 && reads() == before && before > 0;
    })) << folder;
    const std::size_t listed = reads();
    for (int i = 0; i < 500; ++i) {
      const std::string name = prefix + std::to_string(i * 7 % 20) + ".mp3";
      ASSERT_EQ(index.Find(at, upper(name)), at / name) << folder;
      ASSERT_EQ(index.Find(at, "missing " + std::to_string(i) + ".mp3"), fs::path()) << folder;
    }
    EXPECT_EQ(reads(), listed) << folder;
    writeFile(at / "New.mp3", "x");
    EXPECT_TRUE(waitFor([&] { return index.Find(at, "NEW.MP3") == at / "New.mp3"; })) << folder;
    std::lock_guard guard(lock);
    EXPECT_EQ(std::count(readers.begin(), readers.end(), std::this_thread::get_id()), 0)
        << folder << ": of " << readers.size() << " folder reads";
  }
  EXPECT_LE(index.Bytes(), kBound);
}

TEST(HttpFolderIndexTest, APlaceIsReadBackAndComparedWhileTheFolderIsListedAgain) {
  // Names held by their places; the folder changes and its new listing is held: the last
  // listing answers, and a place whose name is gone finds nothing.
  TempDir dir;
  for (int i = 0; i < 500; ++i) writeFile(dir.path() / ("Song number " + std::to_string(i) + ".mp3"), "x");
  std::mutex lock;
  std::condition_variable wake;
  bool hold = false;
  THttpFolderIndex index(16 * 1024);  // the names take about 9 KB: held by place
  index.SetListingHook([&](const fs::path&) {
    std::unique_lock guard(lock);
    wake.wait_for(guard, std::chrono::seconds(20), [&] { return !hold; });
  });
  ASSERT_TRUE(waitFor([&] {
    const std::uint64_t before = index.Listings();
    EXPECT_EQ(index.Find(dir.path(), "SONG NUMBER 7.MP3"), dir.path() / "Song number 7.mp3");
    return index.Waiting() == 0 && index.Listings() == before;
  }));
  {
    std::lock_guard guard(lock);
    hold = true;
  }
  fs::rename(dir.path() / "Song number 7.mp3", dir.path() / "Renamed.mp3");
  EXPECT_EQ(index.Find(dir.path(), "SONG NUMBER 7.MP3"), fs::path());
  EXPECT_EQ(index.Find(dir.path(), "RENAMED.MP3"), fs::path());  // not listed yet
  EXPECT_EQ(index.Find(dir.path(), "SONG NUMBER 8.MP3"), dir.path() / "Song number 8.mp3");
  EXPECT_EQ(index.Waiting(), 1u);
  {
    std::lock_guard guard(lock);
    hold = false;
  }
  wake.notify_all();
  EXPECT_TRUE(waitFor([&] { return index.Find(dir.path(), "RENAMED.MP3") == dir.path() / "Renamed.mp3"; }));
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
    // A folder with more names than the bound holds is not indexed: its names are found as
    // written only (by the caller's exact look), never by reading it at a look.
    EXPECT_EQ(index.Find(dir.path() / "big", "SONG NUMBER 1999.MP3"), fs::path());
  }

  // Names held by their places take 12 bytes each, whatever their length.
  constexpr int kLongNames = 5000;
  for (int i = 0; i < kLongNames; ++i)
    writeFile(dir.path() / "long" / (std::string(60, 'x') + std::to_string(i) + ".mp3"), "x");
  THttpFolderIndex large(1024 * 1024);
  EXPECT_EQ(large.Find(dir.path() / "long", std::string(60, 'X') + "4999.MP3"),
            dir.path() / "long" / (std::string(60, 'x') + "4999.mp3"));
  EXPECT_LE(large.Bytes(), kLongNames * 12u + 1024u);
}

}  // namespace
