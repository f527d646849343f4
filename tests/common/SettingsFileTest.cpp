// The shared settings-file check: a missing file is written once with every default (GBK, CR LF,
// 0600 where it is to hold a password), an existing one is never rewritten, and keys or sections
// nobody reads are named with the name meant.
#include "common/SettingsFile.h"

#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvan::common {
namespace {

using test::readFile;
using test::writeFile;

std::vector<SettingsKey> sampleKeys() {
  return {{"Settings", "ServerIp", ""},
          {"Settings", "ServerHttpPort", "10000"},
          {"Settings", "DbFileName", "Access文件位置"},
          {"Settings", "BuiltInPwd", "", false},
          {"Volume", "CallVolume", "80"},
          {"Com", "ComPort", "COM1", false}};
}

// Keeps only the permission bits, so the type bits of st_mode do not upset a comparison with 0600.
// A failing stat is reported as a test failure and yields 0 from the zeroed struct.
unsigned modeOf(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// The umask can only be read by setting it, so it is set to 0 and the old mask is put back at
// once, leaving the process unchanged.
mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Each note gets a newline, so counting newlines counts notes, and an expected text ending in a
// newline matches only at the end of a note.
std::string joined(const std::vector<SettingsFile::Note>& notes) {
  std::string text;
  for (const auto& note : notes) text += note.text + "\n";
  return text;
}

TEST(SettingsFile, EditDistanceAndTheNameMeant) {
  struct Row {
    const char* typed;
    const char* known;
    int distance;
  };
  // "serverip" at 0 shows that case is ignored. "ServerPotr" at 1 shows that swapping two
  // neighbouring letters counts as one edit. "" to "Ip" is 2, one insert per letter.
  for (const Row& row : {Row{"SeverHttpPort", "ServerHttpPort", 1}, Row{"ServerPrt", "ServerPort", 1},
                         Row{"VoiceIpp", "VoiceIp", 1}, Row{"SeverIp", "ServerIp", 1}, Row{"serverip", "ServerIp", 0},
                         Row{"ServerPotr", "ServerPort", 1}, Row{"SrvrPort", "ServerPort", 2},
                         Row{"LogTyp", "LogType", 1}, Row{"Music", "MusicDir", 3}, Row{"", "Ip", 2}}) {
    EXPECT_EQ(SettingsFile::EditDistance(row.typed, row.known), row.distance) << row.typed;
  }
  const std::vector<std::string> known = {"ServerIp", "ServerPort", "ServerUdpPort", "UdpPort", "LogType", "Ip"};
  struct Meant {
    const char* typed;
    const char* meant;
  };
  for (const Meant& row : {Meant{"SeverIp", "ServerIp"}, Meant{"ServerPrt", "ServerPort"},
                           Meant{"ServerUdpPrt", "ServerUdpPort"}, Meant{"UDPPORT", "UdpPort"},
                           Meant{"LogTypes", "LogType"}, Meant{"Colour", ""}, Meant{"Up", "Ip"}, Meant{"ab", ""}}) {
    // An empty result means no known name is near enough: "Up" is one edit from "Ip" and matches,
    // while "ab", two edits from it, gets none.
    EXPECT_EQ(SettingsFile::ClosestName(row.typed, known), row.meant) << row.typed;
  }
}

TEST(SettingsFile, FirstStartWritesEveryDefaultOnceAndNeverRewrites) {
  // Each mode runs in its own fresh temp folder, so the first Prepare always finds no file.
  for (const bool password : {false, true}) {
    SCOPED_TRACE(password);
    test::TempDir dir;
    const auto file = dir / "Some.Ini";
    SettingsFile settings(file, "Prog", sampleKeys());
    settings.setHoldsPassword(password);

    const auto first = settings.Prepare();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].level, SettingsFile::Level::Info);
    EXPECT_NE(first[0].text.find(file.string()), std::string::npos) << first[0].text;
    // With a password the mode is exactly 0600 whatever the umask; otherwise it is 0666 less the
    // umask, for example 0644 under 022.
    EXPECT_EQ(modeOf(file), password ? 0600u : 0666u & ~currentUmask());

    const std::string bytes = readFile(file);
    // Lines end in CR LF, and keys follow the order of sampleKeys within their section.
    EXPECT_NE(bytes.find("[Settings]\r\nServerIp=\r\nServerHttpPort=10000\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find(platform::Utf8ToGbk("DbFileName=Access文件位置\r\n")), std::string::npos);
    EXPECT_NE(bytes.find("[Volume]\r\nCallVolume=80\r\n"), std::string::npos);
    // Keys whose absence means something are known but not written.
    EXPECT_EQ(bytes.find("BuiltInPwd"), std::string::npos);
    EXPECT_EQ(bytes.find("ComPort"), std::string::npos);
    const platform::IniFile ini(file);
    // The stored GBK bytes read back through IniFile as the UTF-8 text that was given.
    EXPECT_EQ(ini.readString("Settings", "DbFileName", ""), "Access文件位置");
    EXPECT_FALSE(ini.sectionExists("Com"));

    // A second start leaves the file as it is and has nothing to say.
    EXPECT_TRUE(settings.Prepare().empty());
    // Byte-for-byte unchanged after the second Prepare.
    EXPECT_EQ(readFile(file), bytes);
  }
}

TEST(SettingsFile, AnExistingFileIsCheckedNeverRewritten) {
  struct Row {
    const char* content;
    std::vector<const char*> expected;  // one note each, holding this text
  };
  // In the first row "serverhttpport" and "[volume]" raise no note, so names match regardless of
  // case. [Com] is known and is passed over, while [Hardware] is not.
  const std::vector<Row> rows = {
      {"[Settings]\r\nServerIp=1.2.3.4\r\nserverhttpport=1\r\n[volume]\r\nCallVolume=5\r\n", {}},
      {"[Settings]\r\nSeverHttpPort=10001\r\n", {"key \"SeverHttpPort\" in [Settings]", "did you mean \"ServerHttpPort\"?"}},
      {"[Settings]\r\nSeverIp=10.0.0.1\r\nColour=red\r\n",
       {"did you mean \"ServerIp\"?", "key \"Colour\" in [Settings] is not a setting of Prog and has no effect\n"}},
      {"[Settings]\r\nCallVolume=10\r\n", {"it belongs in [Volume]"}},
      {"[Settings]\r\nCallVolum=10\r\n", {"did you mean \"CallVolume\" in [Volume]?"}},
      {"[Setings]\r\nServerIp=1.2.3.4\r\n", {"section [Setings] is not read by Prog", "did you mean [Settings]?"}},
      {"[Hardware]\r\nX=1\r\n[Com]\r\nComPort=ttyS0\r\n", {"section [Hardware] is not read by Prog; its keys have no effect\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    test::TempDir dir;
    const auto file = dir / "Some.Ini";
    writeFile(file, row.content);
    const auto notes = SettingsFile(file, "Prog", sampleKeys()).Prepare();
    EXPECT_EQ(readFile(file), row.content);
    const std::string text = joined(notes);
    const std::size_t lines = std::count(text.begin(), text.end(), '\n');
    // Two expected texts on one row may describe one key or two.
    EXPECT_LE(lines, row.expected.size()) << text;
    EXPECT_EQ(lines == 0, row.expected.empty()) << text;
    for (const char* part : row.expected) EXPECT_NE(text.find(part), std::string::npos) << text;
    for (const auto& note : notes) {
      EXPECT_EQ(note.level, SettingsFile::Level::Warning);
      // Every note starts with the file path and ": ".
      EXPECT_EQ(note.text.rfind(file.string() + ": ", 0), 0u) << note.text;
    }
  }
}

TEST(SettingsFile, UpdateIniIsCheckedButNeverCreated) {
  test::TempDir dir;
  // With no Update folder the check finds nothing and makes nothing.
  EXPECT_TRUE(SettingsFile::UpdateIni(dir.path()).UnknownEntries().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "Update"));

  const auto file = dir.path() / "Update" / "Update.ini";
  std::filesystem::create_directories(file.parent_path());
  // "maxunpackedmb" and "MaxArchiveMb" differ from known keys only in case and raise no note, so
  // only "MaxArchivMB" is named.
  const std::string content =
      "[Update]\r\nIsUpdate=0\r\nUpdatingTo=2.4.1.1\r\nMaxArchiveMB=9\r\nmaxunpackedmb=9\r\n"
      "DownloadTimeLimitSeconds=9\r\nMaxArchiveMb=1\r\nMaxArchivMB=1\r\n";
  writeFile(file, content);
  const std::string text = joined(SettingsFile::UpdateIni(dir.path()).UnknownEntries());
  EXPECT_EQ(text, file.string() + ": key \"MaxArchivMB\" in [Update] is not a setting of the self-update and has no "
                                  "effect; did you mean \"MaxArchiveMB\"?\n");
  EXPECT_EQ(readFile(file), content);
}

TEST(SettingsFile, AFileThatCannotBeWrittenIsSaidAndLeftToTheDefaults) {
  test::TempDir dir;
  // A plain file stands where a parent folder is needed, so creating the settings file must fail.
  writeFile(dir / "plain", "not a folder");
  const auto notes = SettingsFile(dir / "plain" / "Some.Ini", "Prog", sampleKeys()).Prepare();
  ASSERT_EQ(notes.size(), 1u);
  // The failure comes back as a single Error note rather than an exception, and the program is
  // left to its defaults.
  EXPECT_EQ(notes[0].level, SettingsFile::Level::Error);
  EXPECT_NE(notes[0].text.find("cannot be written"), std::string::npos);
}

}  // namespace
}  // namespace quorvan::common
