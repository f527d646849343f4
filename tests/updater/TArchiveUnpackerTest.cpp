#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/StoredRarWriter.h"
#include "support/TempDir.h"
#include "updater/TArchiveUnpacker.h"

namespace fs = std::filesystem;
using quorvan::test::readFile;
using quorvan::test::StoredRarWriter;
using quorvan::test::TempDir;
using quorvan::test::writeFile;
using quorvan::updater::TArchiveUnpacker;

namespace {

// A program folder holding one old file and the updater's folder Update.
struct ProgramFolder {
  TempDir root;
  fs::path app = root.path() / "App";
  fs::path update = app / "Update";
  ProgramFolder() {
    fs::create_directories(update);
    writeFile(app / "QuorvanServer", "old program");
    writeFile(app / "keep.txt", "untouched");
  }
  bool unpack(const fs::path& archive, std::string& error) { return TArchiveUnpacker::Unpack(archive, app, update, error); }
  void expectUnchanged() {
    EXPECT_EQ(readFile(app / "QuorvanServer"), "old program");
    EXPECT_EQ(readFile(app / "keep.txt"), "untouched");
    EXPECT_FALSE(fs::exists(app / "new.txt"));
    // No staging or set-aside folder is left behind.
    for (const auto& e : fs::directory_iterator(update)) EXPECT_EQ(e.path().filename().string().rfind(".", 0), std::string::npos) << e.path();
  }
};

}  // namespace

TEST(TArchiveUnpacker, UnpacksOverTheProgramFolder) {
  ProgramFolder f;
  const auto archive = f.update / "Server_2.rar";
  {
    StoredRarWriter rar(archive);
    rar.addFile("QuorvanServer", "new program", 0755);
    rar.addDirectory("Data");
    rar.addFile("Data/pictures/a.png", "png");
    rar.addSymlink("Data/latest.png", "pictures/a.png");
    rar.addFile("new.txt", "");
    ASSERT_TRUE(rar.finish());
  }
  std::string error;
  ASSERT_TRUE(f.unpack(archive, error)) << error;
  EXPECT_EQ(readFile(f.app / "QuorvanServer"), "new program");
  struct stat st {};
  ASSERT_EQ(::stat((f.app / "QuorvanServer").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(readFile(f.app / "Data" / "pictures" / "a.png"), "png");
  EXPECT_EQ(readFile(f.app / "Data" / "latest.png"), "png");
  EXPECT_TRUE(fs::exists(f.app / "new.txt"));
  EXPECT_EQ(readFile(f.app / "keep.txt"), "untouched");
  EXPECT_TRUE(fs::exists(archive));
}

TEST(TArchiveUnpacker, RefusesEntriesThatLeaveTheFolder) {
  struct Case {
    const char* what;
    void (*build)(StoredRarWriter&);
  };
  const Case cases[] = {
      {"climbing name", [](StoredRarWriter& r) { r.addFile("../x", "escape"); }},
      {"climbing inside", [](StoredRarWriter& r) { r.addFile("Data/../../x", "escape"); }},
      {"backslash climb", [](StoredRarWriter& r) { r.addFile("..\\x", "escape"); }},
      {"absolute", [](StoredRarWriter& r) { r.addFile("/tmp/quorvan_abs_x", "escape"); }},
      {"link out", [](StoredRarWriter& r) { r.addSymlink("lnk", "../../x"); }},
      {"absolute link", [](StoredRarWriter& r) { r.addSymlink("lnk", "/etc"); }},
      {"through a link", [](StoredRarWriter& r) {
         r.addSymlink("up", "Data/..");
         r.addFile("up/ok.txt", "fine");
         r.addSymlink("out", "..");
       }},
  };
  for (const auto& c : cases) {
    ProgramFolder f;
    const auto archive = f.update / "bad.rar";
    {
      StoredRarWriter rar(archive);
      rar.addFile("new.txt", "first entry is fine");
      rar.addFile("QuorvanServer", "replaced?");
      c.build(rar);
      ASSERT_TRUE(rar.finish());
    }
    std::string error;
    EXPECT_FALSE(f.unpack(archive, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    f.expectUnchanged();
    EXPECT_FALSE(fs::exists(f.root.path() / "x")) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/quorvan_abs_x")) << c.what;
  }
}

TEST(TArchiveUnpacker, ADamagedArchiveChangesNothing) {
  ProgramFolder f;
  const auto good = f.update / "good.rar";
  {
    StoredRarWriter rar(good);
    rar.addFile("new.txt", "fine");
    rar.addFile("QuorvanServer", std::string(5000, 'n'));
    ASSERT_TRUE(rar.finish());
  }
  const std::string bytes = readFile(good);
  std::string flipped = bytes;
  // Inside the second entry's header (marker 7 + main 13 + first entry 39 + 4, then 32 bytes
  // before the name). libarchive checks header checksums; it does not check the data checksum
  // of stored entries, so a damaged header is the damage a test can show for them.
  flipped[63 + 32 + 1] ^= 0x55;
  writeFile(f.update / "flipped.rar", flipped);
  writeFile(f.update / "cut.rar", bytes.substr(0, bytes.size() - 2000));
  writeFile(f.update / "junk.rar", "not an archive at all");
  for (const char* name : {"flipped.rar", "cut.rar", "junk.rar"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_FALSE(f.unpack(f.update / name, error)) << name;
    f.expectUnchanged();
  }
}

TEST(TArchiveUnpacker, RelativeEntryPath) {
  const std::pair<const char*, const char*> good[] = {
      {"a.txt", "a.txt"}, {"Data\\x.png", "Data/x.png"}, {"./a//b", "a/b"}, {"图/片.txt", "图/片.txt"}};
  for (const auto& [name, expected] : good) {
    fs::path p;
    EXPECT_TRUE(TArchiveUnpacker::RelativeEntryPath(name, p)) << name;
    EXPECT_EQ(p.string(), expected);
  }
  for (const char* name : {"", "/a", "\\a", "C:\\a", "a/../b", "..", ".", "a/\x01"}) {
    fs::path p;
    EXPECT_FALSE(TArchiveUnpacker::RelativeEntryPath(name, p)) << name;
  }
}
