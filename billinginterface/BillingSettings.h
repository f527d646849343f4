#pragma once

#include "billinginterface/TPubwinDB.h"
#include "common/SettingsFile.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::billing {

// BillingDb.Ini, section Settings: read once at start; the service never writes it.
struct BillingSettings {
  static constexpr const char* kFileName = "BillingDb.Ini";

  int controlUdpPort = 10004;
  int serverPort = 9995;
  int logType = 1;
  int dbType = 1;
  int dbFactory = 1;
  int dbLinkMode = 2;
  std::string dbIp = "127.0.0.1";
  std::string dbName;
  std::string dbFileName = "Access文件位置";
  std::string userName;
  std::string userPwd;  // opened from its envelope; a secret: never logged
  // The core service's address; empty admits the core only from this machine.
  std::string serverIp;
  // Connections one host may hold at once, far above the one link a core keeps.
  int maxConnectionsPerHost = 16;
  bool isOpenStatistics = true;
  TProductDefaults defaults;
  // The phrase of the password envelope (a secret).
  std::string envelopePhrase;

  // Every key of the file (also the one Tallyset alone reads) with the text a new file holds; the
  // products' built-in credentials are known but not written out.
  static std::vector<common::SettingsKey> Keys();
  // Run once at start, before Read: writes the file with every default when it is missing (mode
  // 0600: it is to hold the database password), otherwise names each key or section of it that
  // neither the service nor Tallyset reads, and of Update/Update.ini. Returns the lines to log.
  static std::vector<common::SettingsFile::Note> PrepareFile(const std::filesystem::path& programFolder);

  // Reads the file in programFolder; missing keys take their defaults.
  static BillingSettings Read(const std::filesystem::path& programFolder);
  TDbInfo DbInfo(const std::filesystem::path& programFolder) const;
};

}  // namespace quorvan::billing
