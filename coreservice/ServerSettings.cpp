#include "coreservice/ServerSettings.h"

#include "common/CipherEnvelope.h"
#include "common/UExeUpdate.h"
#include "platform/IniFile.h"

#include <system_error>

namespace quorvan::core {

namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kVolume = "Volume";
constexpr const char* kAutoMusic = "AutoMusic";
constexpr int kDefaultVolume = 80;

std::uint8_t lowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// One trailing "/" or "\" goes; a Windows-style value keeps working on this side.
std::string withoutTrailingSeparator(std::string dir) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

}  // namespace

ServerSettings ServerSettings::read(const std::filesystem::path& programFolder, const PasswordDecoder& decodePassword) {
  ServerSettings s;
  const platform::IniFile ini(programFolder / kIniFileName);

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
  if (musicDir.empty()) musicDir = defaultMusicDir;
  s.musicDir = std::filesystem::path(musicDir);
  s.isAutoUpdate = ini.readBool(kSettings, "IsAutoUpdate", s.isAutoUpdate);
  s.logType = ini.readInteger(kSettings, "LogType", s.logType);
  s.userName = ini.readString(kSettings, "UserName", "");
  s.envelopePhrase = ini.readString(kSettings, "EnvelopePhrase", std::string(common::kDefaultEnvelopePhrase));
  const std::string envelope = ini.readString(kSettings, "UserPwd", "");
  if (!envelope.empty() && decodePassword) s.userPwd = decodePassword(envelope, s.envelopePhrase);
  s.getBaseUrlAddr = ini.readString(kSettings, "GetBaseUrl_Addr", s.getBaseUrlAddr);
  s.baseUrl = ini.readString(kSettings, "BaseUrl", s.baseUrl);
  s.updateInfoName = ini.readString(kSettings, "UpdateInfoName", s.updateInfoName);

  s.callVolume = lowByte(ini.readInteger(kVolume, "CallVolume", kDefaultVolume));
  s.customVolume = lowByte(ini.readInteger(kVolume, "CustomVolume", kDefaultVolume));
  s.musicVolume = lowByte(ini.readInteger(kVolume, "MusicVolume", kDefaultVolume));
  s.backgroundVolume = backgroundVolumeOf(s.customVolume);

  s.isAutoMusic = ini.readBool(kAutoMusic, "IsAutoMusic", false);

  std::error_code ec;
  s.voiceArchive = std::filesystem::is_regular_file(archivePath(programFolder, "Voice"), ec);
  s.consoleArchive = std::filesystem::is_regular_file(archivePath(programFolder, "Console"), ec);
  s.billingArchive = std::filesystem::is_regular_file(archivePath(programFolder, "DbInterface"), ec);
  s.clientArchive = std::filesystem::is_regular_file(archivePath(programFolder, "Client"), ec);
  return s;
}

bool ServerSettings::applyUpdateFlag(const std::filesystem::path& programFolder) {
  return common::TakeUpdateFlag(programFolder);
}

std::uint8_t ServerSettings::backgroundVolumeOf(std::uint8_t broadcast) {
  const int b = broadcast;
  if (b > 0 && b % 10 == 0) return static_cast<std::uint8_t>(7 * b / 10 - 1);
  return static_cast<std::uint8_t>(7 * b / 10);
}

std::string ServerSettings::musicUrlPrefix(const std::string& localIp, int httpPort, const std::string& hostIp) {
  const std::string& address = localIp.empty() ? hostIp : localIp;
  return "http://" + address + ":" + std::to_string(httpPort) + "/client/music/";
}

void ServerSettings::prepareMusicFolder(const std::filesystem::path& musicDir) {
  std::error_code ec;
  std::filesystem::create_directories(musicDir, ec);
  std::filesystem::create_directory(musicDir / "未审核歌曲", ec);
  std::filesystem::create_directory(musicDir / "网友上传", ec);
}

std::string ServerSettings::archiveName(const std::string& prefix) {
  return prefix + "_" + kPeerArchiveVersion + ".rar";
}

std::filesystem::path ServerSettings::archivePath(const std::filesystem::path& programFolder, const std::string& prefix) {
  return programFolder / kUpdateFolder / archiveName(prefix);
}

common::TUpdateNoticeRec ServerSettings::peerUpdateNotice(const std::string& prefix, int httpPort) {
  common::TUpdateNoticeRec notice;
  notice.version = kPeerArchiveVersion;
  notice.httpPort = httpPort;
  notice.urlPath = kPeerUpdatePath;
  notice.fileName = archiveName(prefix);
  return notice;
}

}  // namespace quorvan::core
