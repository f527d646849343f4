/*
 * Reads the server's ini file into a ServerSettings value, key by key, keeping the struct's own
 * default where a key is missing. Describe lists every key once, with its section, current value
 * and meaning. Keys builds the prepared file's expected keys from that list on a
 * default-constructed value, and DefaultsTable renders the same list as a Markdown table. The
 * remaining helpers work out values the core announces or derives: the background volume, the
 * music URL prefix, the address chosen for LocalIp, the music folders, and the names, paths and
 * notices of the peers' update archives.
 */
#include "coreservice/ServerSettings.h"

#include "common/CipherEnvelope.h"
#include "common/UExeUpdate.h"
#include "common/UPublic.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <system_error>

namespace quorvan::core {

namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kVolume = "Volume";
constexpr const char* kAutoMusic = "AutoMusic";
// Used for each of the three volume keys when the key is missing.
constexpr int kDefaultVolume = 80;

// Keeps only the low eight bits, with no clamp to 100: 300 becomes 44 and -1 becomes 255.
std::uint8_t lowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// One trailing "/" or "\" goes; a Windows-style value keeps working on this side.
std::string withoutTrailingSeparator(std::string dir) {
  // Only one separator is removed: "/srv/music//" becomes "/srv/music/".
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

}  // namespace

ServerSettings ServerSettings::read(const std::filesystem::path& programFolder, const PasswordDecoder& decodePassword) {
  ServerSettings s;
  const platform::IniFile ini(programFolder / kIniFileName);

  // LocalIp and UserName default to empty rather than to the struct's value.
  s.localIp = ini.readString(kSettings, "LocalIp", "");
  s.consolePort = ini.readInteger(kSettings, "ServerPort_Console", s.consolePort);
  s.voiceIp = ini.readString(kSettings, "VoiceIp", s.voiceIp);
  s.voicePort = ini.readInteger(kSettings, "VoicePort", s.voicePort);
  s.billingIp = ini.readString(kSettings, "BillingIp", s.billingIp);
  s.billingPort = ini.readInteger(kSettings, "BillingPort", s.billingPort);
  s.httpPort = ini.readInteger(kSettings, "ServerHttpPort", s.httpPort);
  s.clientUdpPort = ini.readInteger(kSettings, "ClientUdpPort", s.clientUdpPort);
  s.serverUdpPort = ini.readInteger(kSettings, "ServerUdpPort", s.serverUdpPort);
  s.controlUdpPort = ini.readInteger(kSettings, "ControlUdpPort", s.controlUdpPort);
  const std::string defaultMusicDir = (programFolder / "Music").string();
  std::string musicDir = withoutTrailingSeparator(ini.readString(kSettings, "MusicDir", defaultMusicDir));
  // A value of just "/" or "\" is empty after trimming and falls back to the Music folder under
  // the program folder.
  if (musicDir.empty()) musicDir = defaultMusicDir;
  s.musicDir = std::filesystem::path(musicDir);
  s.isAutoUpdate = ini.readBool(kSettings, "IsAutoUpdate", s.isAutoUpdate);
  s.logType = ini.readInteger(kSettings, "LogType", s.logType);
  s.userName = ini.readString(kSettings, "UserName", "");
  s.envelopePhrase = common::ReadEnvelopePhrase(ini, kSettings);
  const std::string envelope = ini.readString(kSettings, "UserPwd", "");
  // Without an envelope or a decoder, userPwd keeps its default.
  if (!envelope.empty() && decodePassword) s.userPwd = decodePassword(envelope, s.envelopePhrase);
  // The file holds the cafe's password: readable by its owner only.
  if (!envelope.empty()) platform::IniFile(programFolder / kIniFileName).setPrivate(true);
  s.getBaseUrlAddr = ini.readString(kSettings, "GetBaseUrl_Addr", s.getBaseUrlAddr);
  s.baseUrl = ini.readString(kSettings, "BaseUrl", s.baseUrl);
  s.updateInfoName = ini.readString(kSettings, "UpdateInfoName", s.updateInfoName);
  // These three intervals are at least 1 second: 0 or -5 is read as 1.
  s.onlineListSeconds = std::max(1, ini.readInteger(kSettings, "OnlineListSeconds", s.onlineListSeconds));
  s.seatSilentSeconds = std::max(1, ini.readInteger(kSettings, "SeatSilentSeconds", s.seatSilentSeconds));
  s.probeMinuteSeconds = std::max(1, ini.readInteger(kSettings, "ProbeMinuteSeconds", s.probeMinuteSeconds));

  s.callVolume = lowByte(ini.readInteger(kVolume, "CallVolume", kDefaultVolume));
  s.customVolume = lowByte(ini.readInteger(kVolume, "CustomVolume", kDefaultVolume));
  s.musicVolume = lowByte(ini.readInteger(kVolume, "MusicVolume", kDefaultVolume));
  // Not read from the file; always derived from the broadcast volume.
  s.backgroundVolume = backgroundVolumeOf(s.customVolume);

  s.isAutoMusic = ini.readBool(kAutoMusic, "IsAutoMusic", false);
  s.randomWaitSeconds = std::max(1, ini.readInteger(kAutoMusic, "RandomWaitSeconds", s.randomWaitSeconds));

  // One error_code serves all four checks, so a failing check gives false instead of throwing.
  std::error_code ec;
  s.voiceArchive = std::filesystem::is_regular_file(archivePath(programFolder, "Voice"), ec);
  s.consoleArchive = std::filesystem::is_regular_file(archivePath(programFolder, "Console"), ec);
  s.billingArchive = std::filesystem::is_regular_file(archivePath(programFolder, "DbInterface"), ec);
  s.clientArchive = std::filesystem::is_regular_file(archivePath(programFolder, "Client"), ec);
  return s;
}

std::vector<ServerSettings::KeyRow> ServerSettings::Describe(const ServerSettings& s) {
  // Every value is turned into text. UserPwd and EnvelopePhrase show "(secret)" and never their
  // values.
  const auto number = [](int value) { return std::to_string(value); };
  const auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
  const char* ini = kIniFileName;
  // A read value is never empty here, so the placeholder only shows for a default-constructed
  // value whose musicDir is empty.
  const std::string music = s.musicDir.empty() ? std::string("Music (in the program folder)") : s.musicDir.string();
  return {
      {ini, kSettings, "LocalIp", s.localIp, "address in song URLs given to seats and the voice program; empty: the address of the host name, or this machine's LAN address where that name does not resolve or names a loopback address (the start log says which)"},
      {ini, kSettings, "ServerPort_Console", number(s.consolePort), "TCP port of the staff consoles"},
      {ini, kSettings, "VoiceIp", s.voiceIp, "address of the voice program"},
      {ini, kSettings, "VoicePort", number(s.voicePort), "TCP port of the voice program (the core connects)"},
      {ini, kSettings, "BillingIp", s.billingIp, "address of the billing-database interface"},
      {ini, kSettings, "BillingPort", number(s.billingPort), "TCP port of the billing interface (the core connects)"},
      {ini, kSettings, "ServerHttpPort", number(s.httpPort), "HTTP port of seats, consoles and tools"},
      {ini, kSettings, "ClientUdpPort", number(s.clientUdpPort), "UDP port of the seats (the core sends to it)"},
      {ini, kSettings, "ServerUdpPort", number(s.serverUdpPort), "UDP port the seats send to"},
      {ini, kSettings, "ControlUdpPort", number(s.controlUdpPort), "local UDP port of the configuration tool (Hostwright): the core sends its link status there every 5 s, to 127.0.0.1 only"},
      {ini, kSettings, "MusicDir", music, "music folder (uploads wait in its subfolder 未审核歌曲)"},
      {ini, kSettings, "IsAutoUpdate", flag(s.isAutoUpdate), "1: update itself when the web service offers a new version"},
      {ini, kSettings, "LogType", number(s.logType), "1: one log file a day (Log/yyyy-MM-dd.txt); other: one a hour (Log/yyyy-MM-dd/yyyy-MM-dd hh.txt)"},
      {ini, kSettings, "UserName", s.userName, "the cafe's log-in at the web service"},
      {ini, kSettings, "UserPwd", "(secret)", "the cafe's password, enciphered by the configuration tool"},
      {ini, kSettings, "EnvelopePhrase", "(secret)", "key of the password envelope; the built-in one unless set"},
      {ini, kSettings, "GetBaseUrl_Addr", s.getBaseUrlAddr, "where the web service's address is asked"},
      {ini, kSettings, "BaseUrl", s.baseUrl, "the web service's address until one is given"},
      {ini, kSettings, "UpdateInfoName", s.updateInfoName, "name of the update description file"},
      {ini, kSettings, "OnlineListSeconds", number(s.onlineListSeconds),
       "seconds between the billing interface's on-line seat lists (billing protection); more than 3 unanswered in a row switch the consoles' protection view off"},
      {ini, kSettings, "SeatSilentSeconds", number(s.seatSilentSeconds),
       "a seat without a report for more than these seconds is shown off line (seats report every 20 s)"},
      {ini, kSettings, "ProbeMinuteSeconds", number(s.probeMinuteSeconds),
       "seconds in one minute of billing protection's probe interval (an unbilled seat is probed every DETECTION_MIN such minutes, at least 2); tests shorten it"},
      {ini, kVolume, "CallVolume", number(s.callVolume), "volume of calls (0-100)"},
      {ini, kVolume, "CustomVolume", number(s.customVolume), "volume of broadcasts (0-100); background is 70 % of it"},
      {ini, kVolume, "MusicVolume", number(s.musicVolume), "volume of songs (0-100)"},
      {ini, kAutoMusic, "IsAutoMusic", flag(s.isAutoMusic), "1: play songs by themselves when the queue is empty"},
      {ini, kAutoMusic, "RandomWaitSeconds", number(s.randomWaitSeconds),
       "seconds an emptied queue stays silent before the first random song; after a random song that "
       "could not be played (reported done within 8 s), the pause before the next, doubled while songs "
       "keep failing, up to 15 minutes"},
  };
}

std::vector<common::SettingsKey> ServerSettings::Keys() {
  std::vector<common::SettingsKey> keys;
  for (const KeyRow& row : Describe(ServerSettings{})) {
    const std::string key = row.key;
    // These keys are written empty in the prepared file. The two secrets would otherwise get the
    // "(secret)" placeholder, and an empty MusicDir falls back to the program's own Music folder
    // on reading.
    const bool emptyMeansDefault = key == "UserPwd" || key == "EnvelopePhrase" || key == "MusicDir";
    keys.push_back({row.section, key, emptyMeansDefault ? std::string() : row.value});
  }
  return keys;
}

std::vector<common::SettingsFile::Note> ServerSettings::PrepareFile(const std::filesystem::path& programFolder) {
  common::SettingsFile file(programFolder / kIniFileName, "QuorvanServer", Keys());
  file.setHoldsPassword(true);
  return common::SettingsFile::PrepareAtStart(file, programFolder);
}

std::string ServerSettings::DefaultsTable() {
  std::string table = "| file | section | key | default | meaning |\n|---|---|---|---|---|\n";
  for (const KeyRow& row : Describe(ServerSettings{})) {
    // Empty values are written as "(empty)", others in backticks.
    table += std::string("| ") + row.file + " | " + row.section + " | `" + row.key + "` | " +
             (row.value.empty() ? std::string("(empty)") : "`" + row.value + "`") + " | " + row.meaning + " |\n";
  }
  // The update ini's flag is not in Describe, so it is added here and never becomes one of Keys.
  table += std::string("| ") + kUpdateFolder + "/" + kUpdateIniFileName +
           " | Update | `IsUpdate` | `1` | 0: skip the self-update in the next run only (written back as 1) |\n";
  return table;
}

bool ServerSettings::applyUpdateFlag(const std::filesystem::path& programFolder) {
  return common::TakeUpdateFlag(programFolder);
}

std::uint8_t ServerSettings::backgroundVolumeOf(std::uint8_t broadcast) {
  const int b = broadcast;
  // 70 % rounded down, one less for a positive multiple of 10: 80 gives 55, 85 gives 59, 100 gives
  // 69, and 0 gives 0.
  if (b > 0 && b % 10 == 0) return static_cast<std::uint8_t>(7 * b / 10 - 1);
  return static_cast<std::uint8_t>(7 * b / 10);
}

std::string ServerSettings::musicUrlPrefix(const std::string& localIp, int httpPort, const std::string& hostIp) {
  const std::string& address = localIp.empty() ? hostIp : localIp;
  return "http://" + address + ":" + std::to_string(httpPort) + "/client/music/";
}

ServerSettings::AnnouncedAddress ServerSettings::announcedAddress(const std::string& computerName,
                                                                  const std::string& nameIp,
                                                                  const std::string& routeIp,
                                                                  const std::string& interfaceIp) {
  // Tries the name's address, then the default route's source address, then the first interface's
  // address, and finally 127.0.0.1. An empty or loopback candidate is skipped, and the returned
  // text says which one was taken and why the earlier ones failed.
  const std::string name = "the computer name " + computerName;
  if (!nameIp.empty() && !common::IsLoopbackIp(nameIp)) return {nameIp, "the address of " + name};
  const std::string unusable = nameIp.empty() ? name + " does not resolve" : name + " resolves to " + nameIp;
  if (!routeIp.empty() && !common::IsLoopbackIp(routeIp))
    return {routeIp, unusable + ": the source address of the default route"};
  if (!interfaceIp.empty() && !common::IsLoopbackIp(interfaceIp))
    return {interfaceIp, unusable + " and there is no default route: the first interface's address"};
  return {"127.0.0.1", unusable + " and no interface has an address: this machine only"};
}

void ServerSettings::prepareMusicFolder(const std::filesystem::path& musicDir) {
  std::error_code ec;
  // Errors are collected in ec and ignored, and folders that already exist are left as they are.
  std::filesystem::create_directories(musicDir, ec);
  std::filesystem::create_directory(musicDir / "未审核歌曲", ec);
  std::filesystem::create_directory(musicDir / "网友上传", ec);
}

std::string ServerSettings::archiveName(const std::string& prefix) {
  // The prefix "Voice" gives "Voice_" followed by kPeerArchiveVersion and ".rar", the file read
  // checks under the update folder.
  return prefix + "_" + kPeerArchiveVersion + ".rar";
}

std::filesystem::path ServerSettings::archivePath(const std::filesystem::path& programFolder, const std::string& prefix) {
  return programFolder / kUpdateFolder / archiveName(prefix);
}

common::TUpdateNoticeRec ServerSettings::peerUpdateNotice(const std::string& prefix, int httpPort) {
  common::TUpdateNoticeRec notice;
  // The notice carries the same version as the archive name, so a peer can compare it before
  // fetching kPeerUpdatePath on the given HTTP port.
  notice.version = kPeerArchiveVersion;
  notice.httpPort = httpPort;
  notice.urlPath = kPeerUpdatePath;
  notice.fileName = archiveName(prefix);
  return notice;
}

}  // namespace quorvan::core
