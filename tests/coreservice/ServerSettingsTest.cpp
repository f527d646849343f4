/*
 * Tests for ServerSettings, which reads the settings file from a given folder and decodes the
 * password through a callback the caller passes in. Beyond plain reading, the tests pin the values
 * ServerSettings works out: defaults, the background volume taken from the custom volume, archive
 * flags from files in the Update folder, the one-run update flag, the address announced to other
 * PCs and the music URL. The last two tests tie the key table from Describe to the keys that are
 * really read, and to the table kept in the operator documentation.
 */
#include "common/CipherEnvelope.h"
#include "coreservice/ServerSettings.h"
#include "platform/IniFile.h"
#include "support/ChildProgram.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

using quorvan::core::ServerSettings;
using quorvan::test::TempDir;

namespace {

// Every test reads through DecodeParams, so a UserPwd written with EncodeParams comes back as
// plain text.
ServerSettings readWithCipher(const TempDir& dir) {
  return ServerSettings::read(dir.path(), [](const std::string& envelope, const std::string& phrase) {
    return quorvan::common::DecodeParams(envelope, phrase);
  });
}

}  // namespace

// With no settings file, each field takes its default; the music folder defaults to Music inside
// the folder that was read.
TEST(ServerSettings, EmptyFolderGivesDefaultsAndWritesNothing) {
  TempDir dir;
  const ServerSettings s = readWithCipher(dir);
  EXPECT_EQ(s.localIp, "");
  EXPECT_EQ(s.consolePort, 9998);
  EXPECT_EQ(s.voiceIp, "127.0.0.1");
  EXPECT_EQ(s.voicePort, 9997);
  EXPECT_EQ(s.billingIp, "127.0.0.1");
  EXPECT_EQ(s.billingPort, 9995);
  EXPECT_EQ(s.httpPort, 10000);
  EXPECT_EQ(s.clientUdpPort, 10001);
  EXPECT_EQ(s.serverUdpPort, 10002);
  EXPECT_EQ(s.controlUdpPort, 10003);
  EXPECT_EQ(s.musicDir, dir.path() / "Music");
  EXPECT_TRUE(s.isAutoUpdate);
  EXPECT_EQ(s.logType, 1);
  EXPECT_EQ(s.userPwd, "");
  EXPECT_EQ(s.updateInfoName, "Update_Quorvan_2.txt");
  EXPECT_EQ(s.callVolume, 80);
  EXPECT_EQ(s.customVolume, 80);
  EXPECT_EQ(s.backgroundVolume, 55);
  EXPECT_EQ(s.musicVolume, 80);
  EXPECT_FALSE(s.isAutoMusic);
  EXPECT_FALSE(s.voiceArchive || s.consoleArchive || s.billingArchive || s.clientArchive);
  // A missing key is not written back.
  EXPECT_FALSE(std::filesystem::exists(dir / "VexoServer.Ini"));
}

TEST(ServerSettings, ReadsEveryKeyDecodesThePasswordAndTestsArchives) {
  TempDir dir;
  // EncodeParams gets no phrase here; the read decodes it with the phrase ServerSettings passes,
  // and this only works if the two agree.
  const std::string envelope = quorvan::common::EncodeParams("pa55word");
  quorvan::test::writeIni(dir / "VexoServer.Ini",
                          {{"Settings", "LocalIp", "192.168.1.5"},
                           {"Settings", "ServerPort_Console", "7001"},
                           {"Settings", "VoiceIp", "10.0.0.2"},
                           {"Settings", "VoicePort", "7002"},
                           {"Settings", "BillingIp", "10.0.0.3"},
                           {"Settings", "BillingPort", "7003"},
                           {"Settings", "ServerHttpPort", "7004"},
                           {"Settings", "ClientUdpPort", "7005"},
                           {"Settings", "ServerUdpPort", "7006"},
                           {"Settings", "ControlUdpPort", "7007"},
                           {"Settings", "MusicDir", (dir / "songs").string() + "\\"},
                           {"Settings", "IsAutoUpdate", "0"},
                           {"Settings", "LogType", "0"},
                           {"Settings", "UserName", "cafe1"},
                           {"Settings", "UserPwd", envelope},
                           {"Settings", "BaseUrl", "http://127.0.0.1:1/index.php?"},
                           {"Settings", "UpdateInfoName", "v.txt"},
                           {"Volume", "CallVolume", "50"},
                           {"Volume", "CustomVolume", "356"},  // low byte 100
                           {"Volume", "MusicVolume", "60"},
                           {"AutoMusic", "IsAutoMusic", "1"}});
  // Only the presence of these files is tested, not their content, so one byte is enough; Voice
  // and Billing have no archive and stay false.
  quorvan::test::writeFile(dir / "Update" / "Console_2.4.1.0.rar", "x");
  quorvan::test::writeFile(dir / "Update" / "Client_2.4.1.0.rar", "x");

  const ServerSettings s = readWithCipher(dir);
  EXPECT_EQ(s.localIp, "192.168.1.5");
  EXPECT_EQ(s.consolePort, 7001);
  EXPECT_EQ(s.voiceIp, "10.0.0.2");
  EXPECT_EQ(s.voicePort, 7002);
  EXPECT_EQ(s.billingIp, "10.0.0.3");
  EXPECT_EQ(s.billingPort, 7003);
  EXPECT_EQ(s.httpPort, 7004);
  EXPECT_EQ(s.clientUdpPort, 7005);
  EXPECT_EQ(s.serverUdpPort, 7006);
  EXPECT_EQ(s.controlUdpPort, 7007);
  // The backslash written at the end of MusicDir is dropped, so the path compares equal to the
  // folder without a separator.
  EXPECT_EQ(s.musicDir, dir.path() / "songs");  // one trailing separator removed
  EXPECT_FALSE(s.isAutoUpdate);
  EXPECT_EQ(s.logType, 0);
  EXPECT_EQ(s.userName, "cafe1");
  EXPECT_EQ(s.userPwd, "pa55word");
  EXPECT_EQ(s.baseUrl, "http://127.0.0.1:1/index.php?");
  EXPECT_EQ(s.updateInfoName, "v.txt");
  EXPECT_EQ(s.callVolume, 50);
  EXPECT_EQ(s.customVolume, 100);
  // CustomVolume 356 is cut to the byte 100, and the background volume is worked out from that,
  // matching the row {100, 69} of the next test.
  EXPECT_EQ(s.backgroundVolume, 69);
  EXPECT_EQ(s.musicVolume, 60);
  EXPECT_TRUE(s.isAutoMusic);
  EXPECT_TRUE(s.consoleArchive);
  EXPECT_TRUE(s.clientArchive);
  EXPECT_FALSE(s.voiceArchive);
  EXPECT_FALSE(s.billingArchive);
}

TEST(ServerSettings, BackgroundVolumeFollowsTheOriginalArithmetic) {
  const struct {
    int broadcast;
    int background;
  } rows[] = {{80, 55}, {100, 69}, {85, 59}, {75, 52}, {0, 0}, {10, 6}, {1, 0}, {255, 178}};
  for (const auto& row : rows)
    EXPECT_EQ(ServerSettings::backgroundVolumeOf(static_cast<std::uint8_t>(row.broadcast)), row.background)
        << "broadcast " << row.broadcast;
}

// A missing Update.ini means update allowed, and the file is not created. IsUpdate=0 blocks one
// call only: that call writes back 1, so the next call returns true.
TEST(ServerSettings, UpdateFlagFalseIsKeptForOneRunAndWrittenBackTrue) {
  TempDir dir;
  EXPECT_TRUE(ServerSettings::applyUpdateFlag(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir / "Update" / "Update.ini"));

  quorvan::test::writeIni(dir / "Update" / "Update.ini", {{"Update", "IsUpdate", "0"}});
  EXPECT_FALSE(ServerSettings::applyUpdateFlag(dir.path()));
  quorvan::platform::IniFile ini(dir / "Update" / "Update.ini");
  EXPECT_EQ(ini.readString("Update", "IsUpdate", ""), "1");
  EXPECT_TRUE(ServerSettings::applyUpdateFlag(dir.path()));
}

TEST(ServerSettings, PeerUpdateNoticeNamesTheArchiveThatIsTested) {
  const auto notice = ServerSettings::peerUpdateNotice("Voice", 8080);
  EXPECT_EQ(notice, (quorvan::common::TUpdateNoticeRec{"2.4.1.0", 8080, "getupdate/updateexe/", "Voice_2.4.1.0.rar"}));
  // The name sent to a peer is the file whose presence was tested.
  EXPECT_EQ(ServerSettings::archivePath("/p", "Voice").filename().string(), notice.fileName);
  EXPECT_EQ(ServerSettings::archiveName("DbInterface"), "DbInterface_2.4.1.0.rar");
}

// With LocalIp empty: the address of the computer's name only when another PC can reach it.
TEST(ServerSettings, AnnouncedAddressIsOneOtherPcsReach) {
  // nameIp is what the computer's name resolves to, routeIp the source address of the default
  // route, interfaceIp the first interface's address; an empty string means none was found.
  struct Row {
    const char* nameIp;
    const char* routeIp;
    const char* interfaceIp;
    const char* address;
    const char* how;
  };
  const Row rows[] = {
      {"192.168.1.5", "192.168.1.9", "10.0.0.2", "192.168.1.5", "the address of the computer name CAFE"},
      // Debian's /etc/hosts names the host 127.0.1.1.
      {"127.0.1.1", "192.168.1.9", "10.0.0.2", "192.168.1.9", "CAFE resolves to 127.0.1.1: the source address"},
      // A host name over 15 characters is cut and then names nothing.
      {"", "192.168.1.9", "10.0.0.2", "192.168.1.9", "CAFE does not resolve: the source address"},
      {"127.0.0.1", "", "10.0.0.2", "10.0.0.2", "no default route: the first interface's address"},
      {"", "", "", "127.0.0.1", "no interface has an address"},
      {"0.0.0.0", "127.0.0.1", "", "127.0.0.1", "CAFE resolves to 0.0.0.0"},
  };
  for (const Row& row : rows) {
    const auto announced = ServerSettings::announcedAddress("CAFE", row.nameIp, row.routeIp, row.interfaceIp);
    EXPECT_EQ(announced.address, row.address) << row.nameIp;
    // Each row checks only a piece of the reason text, so the wording around it can change.
    EXPECT_NE(announced.how.find(row.how), std::string::npos) << announced.how;
  }
}

TEST(ServerSettings, MusicUrlPrefixAndFolder) {
  // A set LocalIp goes into the URL; an empty one is replaced by the fallback address passed as
  // the third argument.
  EXPECT_EQ(ServerSettings::musicUrlPrefix("192.168.1.5", 10000, "10.9.9.9"), "http://192.168.1.5:10000/client/music/");
  EXPECT_EQ(ServerSettings::musicUrlPrefix("", 8080, "10.9.9.9"), "http://10.9.9.9:8080/client/music/");

  TempDir dir;
  ServerSettings::prepareMusicFolder(dir / "a" / "Music");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "Music" / "未审核歌曲"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "Music" / "网友上传"));
  // A folder that cannot be made is ignored.
  quorvan::test::writeFile(dir / "file", "x");
  // This call has no expectation: the test passes as long as the call returns without throwing,
  // though Music cannot be made under a plain file.
  ServerSettings::prepareMusicFolder(dir / "file" / "Music");
}

namespace {

// The table the documentation is made from names exactly the keys read: each key set to a
// value of its own shows up as that key's value.
TEST(ServerSettings, TheKeyTableNamesTheKeysThatAreRead) {
  const std::map<std::string, std::string> samples = {
      {"LocalIp", "10.1.2.3"},        {"ServerPort_Console", "1998"}, {"VoiceIp", "10.1.2.4"},
      {"VoicePort", "1997"},          {"BillingIp", "10.1.2.5"},      {"BillingPort", "1995"},
      {"ServerHttpPort", "1000"},     {"ClientUdpPort", "1001"},      {"ServerUdpPort", "1002"},
      {"ControlUdpPort", "1003"},     {"MusicDir", "/srv/songs"},     {"IsAutoUpdate", "0"},
      {"LogType", "0"},               {"UserName", "cafe"},           {"GetBaseUrl_Addr", "http://10.9.9.9/a"},
      {"BaseUrl", "http://10.9.9.9/b"}, {"UpdateInfoName", "u.txt"},  {"CallVolume", "11"},
      {"CustomVolume", "12"},         {"MusicVolume", "13"},          {"IsAutoMusic", "1"},
      {"RandomWaitSeconds", "30"},    {"OnlineListSeconds", "5"},     {"SeatSilentSeconds", "25"},
      {"ProbeMinuteSeconds", "2"},
  };
  // A default-constructed ServerSettings gives the list of rows; only their section and key are
  // used here, and the values come from each fresh read.
  const auto rows = ServerSettings::Describe(ServerSettings{});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    const auto sample = samples.find(row.key);
    if (sample == samples.end()) {
      EXPECT_EQ(row.value, "(secret)");  // the two secrets are never shown
      continue;
    }
    TempDir dir;
    // Each key is written alone into a fresh folder, so a key read from the wrong section or name
    // would show its default instead of the sample.
    quorvan::platform::IniFile(dir.path() / ServerSettings::kIniFileName).writeString(row.section, row.key, sample->second);
    for (const auto& read : ServerSettings::Describe(readWithCipher(dir))) {
      if (std::string(read.key) == row.key) { EXPECT_EQ(read.value, sample->second); }
    }
  }
  // 25 sample keys plus the two secret rows: a key added to Describe without a sample, or a sample
  // with no row, changes this count.
  EXPECT_EQ(rows.size(), samples.size() + 2);
}

TEST(ServerSettings, OperatorDocumentationHoldsTheGeneratedTable) {
  std::ifstream in(std::filesystem::path(QUORVAN_SOURCE_DIR) / "docs" / "operating.md");
  ASSERT_TRUE(in) << "docs/operating.md";
  const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The generated table must appear byte for byte between the two markers, so any change to a
  // default or key needs the document regenerated.
  EXPECT_NE(doc.find("<!-- settings table: begin -->\n" + ServerSettings::DefaultsTable() + "<!-- settings table: end -->"),
            std::string::npos)
      << "regenerate the table in docs/operating.md with QuorvanServer --settings";
}

}  // namespace
