/*
 * Tests the profile-style INI reader and writer. Files are GBK with CRLF line ends on disk, while
 * names and values pass in and out as UTF-8, and section and key names match regardless of case.
 * Every read and write goes to the file itself, so separate objects on one path see each other's
 * changes. Each fixture gets its own temporary folder holding Test.Ini, writes raw bytes with
 * writeFile and compares whole files with readFile.
 */
#include "platform/IniFile.h"

#include "platform/TextCodec.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace qp = quorvan::platform;
using quorvan::test::readFile;
using quorvan::test::TempDir;
using quorvan::test::writeFile;

namespace {

const std::string kCafeUtf8 = "\xE7\xBD\x91\xE5\x90\xA7";  // GBK CD F8 B0 C9
const std::string kCafeGbk = "\xCD\xF8\xB0\xC9";

// Returns only the permission bits; if stat fails, the zero-initialised struct gives 0.
mode_t fileMode(const std::filesystem::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_mode & 0777;
}

class IniFileTest : public ::testing::Test {
 protected:
  TempDir m_dir;
  std::filesystem::path m_path = m_dir / "Test.Ini";
};

TEST_F(IniFileTest, ReadsLikeAProfileFile) {
  // A GBK character whose trail byte is ']' must not end the section name.
  const std::string bracketGbk = "\xB0\x5D";
  // The round trip proves the two bytes form a real GBK character, so the section header below
  // truly has ']' as its trail byte.
  const std::string bracketUtf8 = qp::GbkToUtf8(bracketGbk);
  ASSERT_EQ(qp::Utf8ToGbk(bracketUtf8), bracketGbk);
  // The file mixes a comment, a key before any section, padded names and values, a duplicate key,
  // an LF-only line, a repeated section spelled with other case and spaces, a header holding the
  // GBK bracket, an unclosed header and a byte GBK cannot read.
  writeFile(m_path,
            "; comment = not a key\r\n"
            "orphan=outside any section\r\n"
            "[Server]\r\n"
            "  ServerIp =  192.168.1.2  \r\n"
            "Name=" + kCafeGbk + "\r\n"
            "Empty=\r\n"
            "Quoted=\" padded \"\r\n"
            "this line has no equals sign\r\n"
            "=no key\r\n"
            "Port=8080\n"
            "Port=9999\r\n"
            "[ server ]\r\n"
            "Extra=second block\r\n"
            "[" + bracketGbk + "]\r\n"
            "K=v\r\n"
            "[Broken\r\n"
            "Bad=\xFF\r\n");
  const qp::IniFile ini(m_path);
  struct Row {
    std::string section, key, def, expected;
  };
  // Surrounding spaces are trimmed from names and values, while quotes are removed and the spaces
  // inside them are kept. "[ server ]" joins Server, and the line after the unclosed header still
  // belongs to the bracket section.
  const Row rows[] = {
      {"SERVER", "serverip", "-", "192.168.1.2"},
      {"Server", "Name", "-", kCafeUtf8},
      {"Server", "Empty", "-", ""},             // present but empty is not the default
      {"Server", "Quoted", "-", " padded "},
      {"Server", "Port", "-", "8080"},          // first of two wins; LF-only line end read too
      {"Server", "Extra", "-", "second block"}, // a repeated section adds its keys
      {"Server", "Missing", "dflt", "dflt"},
      {"Nowhere", "ServerIp", "dflt", "dflt"},
      {"Server", "comment", "dflt", "dflt"},
      {"Server", "orphan", "dflt", "dflt"},
      {bracketUtf8, "k", "-", "v"},
      {bracketUtf8, "Bad", "-", "\xEF\xBF\xBD"},  // the unreadable header is skipped
      {"Broken", "Bad", "dflt", "dflt"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ini.readString(row.section, row.key, row.def), row.expected) << row.section << "/" << row.key;
  }
  // An empty value still makes its key exist, but a line without '=' is not a key.
  EXPECT_TRUE(ini.keyExists("server", "EMPTY"));
  EXPECT_FALSE(ini.keyExists("server", "this line has no equals sign"));
  EXPECT_TRUE(ini.sectionExists("SERVER"));
  // Each section is listed once, in its first spelling; the unclosed header adds none.
  EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"Server", bracketUtf8}));
  // Keys are listed in file order, each once in its first spelling, including Extra from the
  // repeated block; "=no key" is skipped.
  EXPECT_EQ(ini.keyNames("server"),
            (std::vector<std::string>{"ServerIp", "Name", "Empty", "Quoted", "Port", "Extra"}));

  const qp::IniFile missing(m_dir / "none.ini");
  EXPECT_EQ(missing.readString("A", "B", "dflt"), "dflt");
  EXPECT_TRUE(missing.sectionNames().empty());
}

TEST_F(IniFileTest, IntegersAndBooleans) {
  // "12abc", the value too large for an int and the empty value all fall back to the default,
  // while "+3" and the padded " 5 " are read.
  writeFile(m_path, "[N]\r\na=42\r\nb=-7\r\nc=+3\r\nd=12abc\r\ne=99999999999\r\nf=\r\ng= 5 \r\n"
                    "t1=1\r\nt2=TRUE\r\nf1=0\r\nf2=false\r\nx=yes\r\n");
  const qp::IniFile ini(m_path);
  const std::pair<const char*, int> ints[] = {{"a", 42}, {"b", -7}, {"c", 3}, {"d", -1}, {"e", -1},
                                              {"f", -1}, {"g", 5},  {"zz", -1}};
  for (const auto& [key, expected] : ints) EXPECT_EQ(ini.readInteger("N", key, -1), expected) << key;
  const std::pair<const char*, bool> bools[] = {{"t1", true}, {"t2", true}, {"f1", false}, {"f2", false}};
  for (const auto& [key, expected] : bools) {
    EXPECT_EQ(ini.readBool("N", key, !expected), expected) << key;
  }
  // "yes" is neither form of a boolean, so the default is returned whichever it is.
  EXPECT_TRUE(ini.readBool("N", "x", true));
  EXPECT_FALSE(ini.readBool("N", "x", false));
}

std::vector<std::string> g_warnings;
// Collects only warnings, so other message types do not change the counts below.
void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) g_warnings.push_back(text.toStdString());
}

// A value that is not of its type is reported with its file, key, text and the value used; an
// absent or empty one is not.
TEST_F(IniFileTest, UnreadableValuesAreReported) {
  writeFile(m_path, "[Settings]\r\nServerPort=4730O\r\nIsAutoUpdate=yes\r\nEmpty=\r\nGood=12\r\n");
  const qp::IniFile ini(m_path);
  g_warnings.clear();
  // The handler is installed only around these reads and is put back afterwards.
  const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
  EXPECT_EQ(ini.readInteger("Settings", "ServerPort", 4730), 4730);
  EXPECT_TRUE(ini.readBool("Settings", "IsAutoUpdate", true));
  ini.readInteger("Settings", "Empty", 1);
  ini.readInteger("Settings", "Good", 1);
  ini.readInteger("Settings", "Missing", 1);
  qInstallMessageHandler(previous);
  // Only "4730O" and "yes" warn; the empty, valid and missing keys stay silent.
  ASSERT_EQ(g_warnings.size(), 2u);
  EXPECT_NE(g_warnings[0].find("[Settings] ServerPort = \"4730O\" is not a whole number; 4730 is used"),
            std::string::npos)
      << g_warnings[0];
  EXPECT_NE(g_warnings[0].find(m_path.filename().string()), std::string::npos) << g_warnings[0];
  EXPECT_NE(g_warnings[1].find("IsAutoUpdate = \"yes\" is not 1 or 0; 1 is used"), std::string::npos) << g_warnings[1];
}

TEST_F(IniFileTest, WritesGbkWithCrlfAndKeepsTheRest) {
  writeFile(m_path, "; settings\r\n[Main]\r\nUserName = old\r\nOdd line\r\n\r\n[Other]\r\nX=1\r\n");
  qp::IniFile ini(m_path);
  // The key keeps its spelling from the file, loses the spaces around '=', and its value is stored
  // as GBK.
  EXPECT_TRUE(ini.writeString("MAIN", "username", kCafeUtf8));  // existing key keeps its spelling
  // The new key goes after the section's last non-blank line, "Odd line", and before the blank
  // line that precedes [Other].
  EXPECT_TRUE(ini.writeInteger("main", "Port", 8080));         // new key joins its section
  EXPECT_TRUE(ini.writeBool("New", "On", true));               // new section at the end
  // CR and LF in a value each become a space, so the text stays on one line and adds no Injected
  // key.
  EXPECT_TRUE(ini.writeString("Other", "Line", "a\r\nInjected=1"));
  EXPECT_EQ(readFile(m_path),
            "; settings\r\n[Main]\r\nUserName=" + kCafeGbk + "\r\nOdd line\r\nPort=8080\r\n\r\n"
            "[Other]\r\nX=1\r\nLine=a  Injected=1\r\n[New]\r\nOn=1\r\n");

  // No cache: a second object sees every write at once, and the reverse.
  qp::IniFile other(m_path);
  EXPECT_EQ(other.readString("main", "USERNAME", ""), kCafeUtf8);
  EXPECT_FALSE(other.keyExists("Other", "Injected"));
  EXPECT_TRUE(other.writeString("Main", "Port", "9090"));
  // The first object reads the 9090 written through the second, so nothing it read earlier is
  // reused.
  EXPECT_EQ(ini.readInteger("Main", "Port", 0), 9090);

  EXPECT_TRUE(ini.eraseKey("main", "PORT"));
  EXPECT_FALSE(ini.keyExists("Main", "Port"));
  EXPECT_TRUE(ini.eraseSection("other"));
  EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"Main", "New"}));
  // Erasing from a section that does not exist still reports success.
  EXPECT_TRUE(ini.eraseKey("Nowhere", "x"));

  // Names that would change the file's structure are refused.
  EXPECT_FALSE(ini.writeString("", "k", "v"));
  EXPECT_FALSE(ini.writeString("A]B", "k", "v"));
  EXPECT_FALSE(ini.writeString("A", "k=x", "v"));
  EXPECT_FALSE(ini.writeString("A", "k\nx", "v"));

  // Nothing but the file is left in the folder (no temporary files).
  std::vector<std::string> names;
  // Only Test.Ini may remain, so any temporary file used while writing must be gone.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Test.Ini"});
}

TEST_F(IniFileTest, PrivateFilesAreOwnerOnlyAndModesAreKept) {
  qp::IniFile open(m_path);
  ASSERT_TRUE(open.writeString("A", "k", "v"));
  ::chmod(m_path.c_str(), 0640);
  ASSERT_TRUE(open.writeString("A", "k", "w"));
  EXPECT_EQ(fileMode(m_path), 0640u);

  qp::IniFile secret(m_path);
  // setPrivate narrows the existing file to owner-only at once, and each later write restores 0600
  // even after the mode is widened.
  secret.setPrivate(true);
  EXPECT_EQ(fileMode(m_path), 0600u);  // narrowed at once
  ::chmod(m_path.c_str(), 0644);
  ASSERT_TRUE(secret.writeString("A", "UserPwd", "x"));
  EXPECT_EQ(fileMode(m_path), 0600u);

  // A private file that does not yet exist is created owner-only.
  qp::IniFile fresh(m_dir / "fresh.ini");
  fresh.setPrivate(true);
  ASSERT_TRUE(fresh.writeString("A", "k", "v"));
  EXPECT_EQ(fileMode(fresh.path()), 0600u);
}

TEST_F(IniFileTest, FailuresLoseNothing) {
  // A file that exists but cannot be read is not overwritten with an empty one.
  std::filesystem::create_directory(m_path);
  qp::IniFile unreadable(m_path);
  EXPECT_EQ(unreadable.readString("A", "k", "dflt"), "dflt");
  EXPECT_FALSE(unreadable.writeString("A", "k", "v"));
  EXPECT_TRUE(std::filesystem::is_directory(m_path));

  // The writer does not create a missing parent folder, so the write fails.
  qp::IniFile noFolder(m_dir / "missing" / "x.ini");
  EXPECT_FALSE(noFolder.writeString("A", "k", "v"));

  // Writes through a link update its target and keep the link.
  const auto target = m_dir / "target.ini";
  const auto link = m_dir / "link.ini";
  writeFile(target, "[A]\r\nk=1\r\n");
  // Writing through the link changes the target's contents and leaves the link itself in place.
  std::filesystem::create_symlink(target, link);
  qp::IniFile linked(link);
  ASSERT_TRUE(linked.writeString("A", "k", "2"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(target), "[A]\r\nk=2\r\n");
}

TEST_F(IniFileTest, ConcurrentWritersOnOneFileLoseNoKeys) {
  constexpr int kKeysPerWriter = 25;
  std::vector<std::thread> writers;
  // Three threads write 25 distinct keys each through their own objects, and all 75 must survive,
  // so no write may overwrite another's changes.
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([this, w] {
      qp::IniFile ini(m_path);  // each thread its own object on the same file
      for (int i = 0; i < kKeysPerWriter; ++i) ini.writeInteger("S", "k" + std::to_string(w) + "_" + std::to_string(i), i);
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(qp::IniFile(m_path).keyNames("S").size(), 3u * kKeysPerWriter);
}

}  // namespace
