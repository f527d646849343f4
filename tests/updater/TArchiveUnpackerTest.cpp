#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/StoredRarWriter.h"
#include "support/TempDir.h"
#include "support/ZipWriter.h"
#include "updater/TArchiveUnpacker.h"

namespace fs = std::filesystem;
using quorvan::test::readFile;
using quorvan::test::StoredRarWriter;
using quorvan::test::TempDir;
using quorvan::test::writeFile;
using quorvan::test::ZipWriter;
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
  bool unpack(const fs::path& archive, std::string& error, std::uint64_t limit = TArchiveUnpacker::kDefaultMaxUnpackedBytes) {
    return TArchiveUnpacker::Unpack(archive, app, update, error, limit);
  }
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
      {"link inside", [](StoredRarWriter& r) { r.addSymlink("Data/latest.png", "pictures/a.png"); }},
      {"chained links", [](StoredRarWriter& r) {
         r.addSymlink("a", "b");
         r.addSymlink("b", "c/..");
         r.addSymlink("c", "..");
         r.addFile("a/x", "escape");
       }},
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
  // Cut between two entries: every block that is there is whole, the end block is missing.
  std::uint64_t between = 0;
  {
    StoredRarWriter rar(f.root.path() / "three.rar");
    rar.addFile("new.txt", "fine");
    rar.addFile("QuorvanServer", "new program");
    between = rar.position();
    rar.addFile("Data/more.txt", "third");
    ASSERT_TRUE(rar.finish());
  }
  writeFile(f.update / "between.rar", readFile(f.root.path() / "three.rar").substr(0, between));
  // A zip whose download stopped before its central directory.
  {
    ZipWriter zip(f.update / "nodirectory.zip");
    zip.addFile("new.txt", "fine");
    zip.addFile("QuorvanServer", "new program");
    ASSERT_TRUE(zip.finish(false));
  }
  for (const char* name : {"flipped.rar", "cut.rar", "junk.rar", "between.rar", "nodirectory.zip"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_FALSE(f.unpack(f.update / name, error)) << name;
    f.expectUnchanged();
  }
}

// The same zip with its central directory unpacks: the refusal above is about the missing part.
TEST(TArchiveUnpacker, ZipWithWindowsModesKeepsTheExecuteBitsOfWhatItReplaces) {
  ProgramFolder f;
  ::chmod((f.app / "QuorvanServer").c_str(), 0750);
  {
    ZipWriter zip(f.update / "next.zip");
    zip.addFile("new.txt", "fine");
    zip.addFile("QuorvanServer", "new program");
    ASSERT_TRUE(zip.finish());
  }
  {
    StoredRarWriter rar(f.update / "next.rar");
    rar.setWindowsHost(true);
    rar.addFile("QuorvanServer", "newer program");
    rar.addFile("Data/b.txt", "b");
    ASSERT_TRUE(rar.finish());
  }
  std::string error;
  for (const char* name : {"next.zip", "next.rar"}) {
    ASSERT_TRUE(f.unpack(f.update / name, error)) << name << ": " << error;
    struct stat st {};
    ASSERT_EQ(::stat((f.app / "QuorvanServer").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0110u) << name;  // the old file's execute bits, nothing more
  }
  EXPECT_EQ(readFile(f.app / "QuorvanServer"), "newer program");
  struct stat st {};
  ASSERT_EQ(::stat((f.app / "Data" / "b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);  // a new file gets none
}

// What unpacks beyond the limit is refused, whether the headers say so (nothing is written) or
// lie about it (writing stops at the declared size).
TEST(TArchiveUnpacker, UnpackedSizeIsLimited) {
  ProgramFolder f;
  {
    ZipWriter zip(f.update / "bomb.zip");
    for (int i = 0; i < 8; ++i) zip.addZeros("zeros" + std::to_string(i), 1ull << 30);
    ASSERT_TRUE(zip.finish());
  }
  EXPECT_LT(fs::file_size(f.update / "bomb.zip"), 9u << 20);
  {
    ZipWriter zip(f.update / "liar.zip");
    zip.addFile("new.txt", "fine");
    zip.addZeros("QuorvanServer", 64u << 20, 1000);
    ASSERT_TRUE(zip.finish());
  }
  for (const char* name : {"bomb.zip", "liar.zip"}) {
    std::string error;
    EXPECT_FALSE(f.unpack(f.update / name, error, 4u << 20)) << name;
    f.expectUnchanged();
  }
  std::string error;
  EXPECT_FALSE(f.unpack(f.update / "bomb.zip", error));  // the default limit too
  EXPECT_NE(error.find("more than"), std::string::npos) << error;
  f.expectUnchanged();
}

// A new program that cannot start: the replaced files go back, the new ones go away.
TEST(TArchiveUnpacker, RollbackPutsTheReplacedFilesBack) {
  ProgramFolder f;
  {
    StoredRarWriter rar(f.update / "next.rar");
    rar.addFile("QuorvanServer", "new program");
    rar.addFile("Data/sub/new.txt", "new");
    rar.addFile("new.txt", "new");
    ASSERT_TRUE(rar.finish());
  }
  TArchiveUnpacker unpacker(f.update / "next.rar", f.app, f.update);
  std::string error;
  ASSERT_TRUE(unpacker.Unpack(error)) << error;
  EXPECT_EQ(readFile(f.app / "QuorvanServer"), "new program");
  ASSERT_TRUE(unpacker.Rollback(error)) << error;
  f.expectUnchanged();
  EXPECT_FALSE(fs::exists(f.app / "Data"));
}

// RAR 5 chains its blocks by variable-length sizes; the archive is whole only up to its end block.
TEST(TArchiveUnpacker, Rar5EndBlockIsRequired) {
  auto block = [](std::uint8_t type, std::uint8_t flags, const std::string& data) {
    std::string fields;
    fields += static_cast<char>(type);
    fields += static_cast<char>(flags);
    if (flags & 2) fields += static_cast<char>(data.size());
    fields += std::string(3, 'h');  // the rest of the header
    return std::string(4, 'c') + static_cast<char>(fields.size()) + fields + data;
  };
  const std::string signature("Rar!\x1a\x07\x01\x00", 8);
  const std::string body = signature + block(1, 0, "") + block(2, 2, "12345") + block(2, 2, std::string(100, 'd'));
  const std::string end = block(5, 0, "");
  TempDir dir;
  const std::pair<std::string, bool> rows[] = {
      {body + end, true}, {body, false}, {body.substr(0, body.size() - 10), false}, {body + end.substr(0, 5), false}};
  for (const auto& [bytes, whole] : rows) {
    writeFile(dir.path() / "a.rar", bytes);
    std::string error;
    EXPECT_EQ(TArchiveUnpacker::ReachesEndBlock(dir.path() / "a.rar", error), whole) << bytes.size();
  }
}

// A program that carries this updater holds both signatures in its bytes; inside a RAR 4 archive
// they are data, not the start of another archive.
TEST(TArchiveUnpacker, SignaturesInsideAStoredEntryAreData) {
  ProgramFolder f;
  const std::string program = "code " + std::string("Rar!\x1a\x07\x01\x00", 8) + " more " +
                              std::string("Rar!\x1a\x07\x00", 7) + " end";
  const auto archive = f.update / "Carrier.rar";
  {
    StoredRarWriter rar(archive);
    rar.addFile("QuorvanServer", program, 0755);
    ASSERT_TRUE(rar.finish());
  }
  std::string error;
  EXPECT_TRUE(TArchiveUnpacker::ReachesEndBlock(archive, error)) << error;
  ASSERT_TRUE(f.unpack(archive, error)) << error;
  EXPECT_EQ(readFile(f.app / "QuorvanServer"), program);
}

// Execute bits by content only for entries that carry no Unix mode (made on Windows); a Unix
// entry keeps the mode it was given, whatever it holds.
TEST(TArchiveUnpacker, OnlyProgramsWithoutAUnixModeGetExecuteBits) {
  struct Case {
    const char* name;
    bool windows;
    std::string data;
    std::uint32_t mode;
    unsigned expected;  // permission bits after unpacking under umask 022
  };
  const std::string elf = std::string("\x7f" "ELF", 4) + std::string(60, '\0');
  const Case cases[] = {
      {"win-elf", true, elf, 0644, 0755},
      {"win-script", true, "#!/bin/sh\nexit 0\n", 0644, 0755},
      {"win-text", true, "#not a script\n", 0644, 0644},
      {"unix-elf-0644", false, elf, 0644, 0644},
      {"unix-script-0600", false, "#!/bin/sh\n", 0600, 0600},
      {"unix-setuid", false, elf, 04755, 0755},
  };
  const mode_t previous = ::umask(022);
  for (const Case& c : cases) {
    ProgramFolder f;
    {
      StoredRarWriter rar(f.update / "next.rar");
      rar.setWindowsHost(c.windows);
      rar.addFile(c.name, c.data, c.mode);
      ASSERT_TRUE(rar.finish());
    }
    std::string error;
    ASSERT_TRUE(f.unpack(f.update / "next.rar", error)) << c.name << ": " << error;
    struct stat st {};
    ASSERT_EQ(::stat((f.app / c.name).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
  }
  ::umask(previous);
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
