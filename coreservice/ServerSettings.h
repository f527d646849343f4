#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/SettingsFile.h"
#include "common/protocol/TUpdateNoticeRec.h"
#include "coreservice/web/TUpdateInfo.h"

namespace quorvan::core {

// The core service's settings from VexoServer.Ini and Update/Update.ini, read once at
// start-up and never re-read while running (only the Volume and AutoMusic sections are written
// back, by the console channel). A missing or unreadable key takes its default and is not
// written back. Plain data, owned by the window.
class ServerSettings {
 public:
  static constexpr const char* kIniFileName = "VexoServer.Ini";
  static constexpr const char* kUpdateFolder = "Update";
  static constexpr const char* kUpdateIniFileName = "Update.ini";
  // The peers' version text: of the seat client and console archives kept in the update folder,
  // offered in their update notices and the "nowversions" answers (one text for all).
  static constexpr const char* kPeerArchiveVersion = "2.4.1.0";
  static constexpr const char* kDefaultUpdateInfoName = "Update_Quorvan_2.txt";
  // The maker's web service is set by the configuration tool; until then nothing leaves the machine.
  static constexpr const char* kDefaultGetBaseUrlAddr = "http://127.0.0.1/getServerUrl.php";
  static constexpr const char* kDefaultBaseUrl = "http://127.0.0.1/index.php?";

  // Turns the stored password envelope into the plain password; an unusable envelope gives an
  // empty or unusable text (the web log-in then fails).
  using PasswordDecoder = std::function<std::string(const std::string& envelope, const std::string& phrase)>;

  // Section Settings.
  std::string localIp;
  int consolePort = 9998;
  std::string voiceIp = "127.0.0.1";
  int voicePort = 9997;
  std::string billingIp = "127.0.0.1";
  int billingPort = 9995;
  int httpPort = 10000;
  int clientUdpPort = 10001;
  int serverUdpPort = 10002;
  int controlUdpPort = 10003;
  std::filesystem::path musicDir;   // without a trailing separator
  bool isAutoUpdate = true;
  int logType = 1;
  std::string userName;
  std::string userPwd;              // plain, in memory only; never logged
  // The cipher envelope's phrase: a setting whose default is the built-in one; never logged.
  std::string envelopePhrase;
  std::string getBaseUrlAddr = kDefaultGetBaseUrlAddr;
  std::string baseUrl = kDefaultBaseUrl;
  std::string updateInfoName = kDefaultUpdateInfoName;

  // Section Volume, each the low 8 bits of the value read; background is derived.
  std::uint8_t callVolume = 80;
  std::uint8_t customVolume = 80;
  std::uint8_t backgroundVolume = 55;
  std::uint8_t musicVolume = 80;

  // Section AutoMusic.
  bool isAutoMusic = false;
  // How long an emptied queue stays silent before the first random song (at least 1 second).
  int randomWaitSeconds = 60;

  // How often the billing interface is asked for its on-line seats (protection); at least 1 second.
  static constexpr int kDefaultOnlineListSeconds = 60;
  int onlineListSeconds = kDefaultOnlineListSeconds;
  // How long a seat may go without a report before the consoles see it off line; at least 1 second.
  static constexpr int kDefaultSeatSilentSeconds = 119;
  int seatSilentSeconds = kDefaultSeatSilentSeconds;
  // The length of one minute of the web service's probe interval (billing protection: an unbilled
  // seat is probed every DETECTION_MIN minutes, at least 2); at least 1 second.
  static constexpr int kDefaultProbeMinuteSeconds = 60;
  int probeMinuteSeconds = kDefaultProbeMinuteSeconds;

  // Peer update archives present in the update folder.
  bool voiceArchive = false;
  bool consoleArchive = false;
  bool billingArchive = false;
  bool clientArchive = false;

  // One key of the settings files as an operator sees it: where it lives, its value in the given
  // settings (a default-constructed one gives the defaults) and what it does. Secrets show as
  // "(secret)". The one table the documentation and `QuorvanServer --settings` come from.
  struct KeyRow {
    const char* file;
    const char* section;
    const char* key;
    std::string value;
    const char* meaning;
  };
  static std::vector<KeyRow> Describe(const ServerSettings& settings);
  // Describe(ServerSettings{}) as a Markdown table.
  static std::string DefaultsTable();

  // Every key of VexoServer.Ini with the text a new file holds: its default; the secrets and the
  // music folder (beside the program, wherever that is) empty, which means their default.
  static std::vector<common::SettingsKey> Keys();
  // Run once at start, before read: writes VexoServer.Ini with every default when it is missing
  // (mode 0600, as it is to hold the cafe's password), otherwise names each key or section of it
  // that the service does not read, and of Update/Update.ini. Returns the lines to log.
  static std::vector<common::SettingsFile::Note> PrepareFile(const std::filesystem::path& programFolder);

  // Reads VexoServer.Ini beside the program, in the order of its keys, and tests the archives.
  // decodePassword may be empty (the password then stays empty).
  static ServerSettings read(const std::filesystem::path& programFolder, const PasswordDecoder& decodePassword);

  // Update.ini: a false IsUpdate is written back as true at once and kept false for this run,
  // so the one start after a failed update makes no update attempt. Returns the flag for this run.
  static bool applyUpdateFlag(const std::filesystem::path& programFolder);

  // The background volume: the broadcast volume times 0.7 as the original's extended arithmetic
  // gives it (0.7 there is just below 0.7, so a whole product comes out one lower).
  static std::uint8_t backgroundVolumeOf(std::uint8_t broadcast);

  // Base of every song URL: "http://" + address + ":" + HTTP port + "/client/music/", the
  // address being LocalIp or, when that is empty, the given address of the computer's own name.
  static std::string musicUrlPrefix(const std::string& localIp, int httpPort, const std::string& hostIp);

  // The address song URLs carry when LocalIp is empty, and how it was found (for the log): the
  // address of the computer's name, unless the name does not resolve (a host name over 15
  // characters is cut and then names nothing) or resolves to a loopback address (Debian maps the
  // host name to 127.0.1.1), which no other PC reaches; then the source address of the default
  // route, else the first interface's address, else 127.0.0.1. Empty texts: not found.
  // How long the start waits for the computer name's address, which a name server that stays
  // silent would hold for 10 s and more; then the name counts as not resolving.
  static constexpr int kComputerNameLookupMs = 500;
  struct AnnouncedAddress {
    std::string address;
    std::string how;
  };
  static AnnouncedAddress announcedAddress(const std::string& computerName, const std::string& nameIp,
                                           const std::string& routeIp, const std::string& interfaceIp);

  // Creates the music folder and its two upload subfolders when missing; failures are ignored.
  static void prepareMusicFolder(const std::filesystem::path& musicDir);

  // "<prefix>_<peer version>.rar" in the update folder, served under kPeerUpdatePath.
  static constexpr const char* kPeerUpdatePath = "getupdate/updateexe/";
  static std::string archiveName(const std::string& prefix);
  static std::filesystem::path archivePath(const std::filesystem::path& programFolder, const std::string& prefix);
  // The notice that tells a peer (console, voice program, billing interface) of its archive.
  static common::TUpdateNoticeRec peerUpdateNotice(const std::string& prefix, int httpPort);
};

}  // namespace quorvan::core
