/*
 * Loads the billing interface's settings from its INI file, lists every key with the text a new
 * file gets, prepares that file at start-up and turns the settings into a database connection
 * description. Read starts from a default-built object and lets each present key override its
 * field, so Read and Keys share the field initialisers as defaults. PrepareFile is meant to run
 * before Read, so a missing file is first written out with those defaults. The database password
 * is kept as an envelope and opened with a phrase read from the same section.
 */
#include "billinginterface/BillingSettings.h"

#include "common/CipherEnvelope.h"
#include "platform/IniFile.h"

#include <QString>

#include <algorithm>

namespace quorvan::billing {

BillingSettings BillingSettings::Read(const std::filesystem::path& programFolder) {
  const platform::IniFile ini(programFolder / kFileName);
  const std::string s = "Settings";
  BillingSettings b;
  b.controlUdpPort = ini.readInteger(s, "ControlUdpPort", b.controlUdpPort);
  b.serverPort = ini.readInteger(s, "ServerPort", b.serverPort);
  b.logType = ini.readInteger(s, "LogType", b.logType);
  b.dbType = ini.readInteger(s, "DbType", b.dbType);
  b.dbFactory = ini.readInteger(s, "DbFactory", b.dbFactory);
  b.dbLinkMode = ini.readInteger(s, "DbLinkMode", b.dbLinkMode);
  b.dbIp = ini.readString(s, "DbIp", b.dbIp);
  b.dbName = ini.readString(s, "DbName", b.dbName);
  b.dbFileName = ini.readString(s, "DbFileName", b.dbFileName);
  b.userName = ini.readString(s, "UserName", b.userName);
  // The phrase is read before the password because the envelope is opened with it; an empty
  // UserPwd gives an empty password without decoding.
  b.envelopePhrase = common::ReadEnvelopePhrase(ini, s);
  const std::string envelope = ini.readString(s, "UserPwd", "");
  b.userPwd = envelope.empty() ? std::string() : common::DecodeParams(envelope, b.envelopePhrase);
  // Surrounding white space is trimmed, so a ServerIp of only spaces counts as empty.
  b.serverIp = QString::fromStdString(ini.readString(s, "ServerIp", "")).trimmed().toStdString();
  // Values below 1 are raised to 1: 0 or -5 both become 1.
  b.maxConnectionsPerHost = std::max(1, ini.readInteger(s, "MaxConnectionsPerHost", b.maxConnectionsPerHost));
  b.isOpenStatistics = ini.readBool(s, "IsOpenStatistics", true);
  // Factories 7, 8 and 9 always turn statistics off, whatever IsOpenStatistics says.
  if (b.dbFactory == 7 || b.dbFactory == 8 || b.dbFactory == 9) b.isOpenStatistics = false;
  // A blank value keeps the built-in name instead of clearing it.
  const std::string ws = QString::fromStdString(ini.readString(s, "WSDBName", "")).trimmed().toStdString();
  if (!ws.empty()) b.defaults.wsDbName = ws;
  const std::string lgj = QString::fromStdString(ini.readString(s, "LGJDBName", "")).trimmed().toStdString();
  if (!lgj.empty()) b.defaults.lgjDbName = lgj;
  bool portOk = false;
  // Replaces the default only when the trimmed text parses as an integer and stores it back as
  // text: " 4000 " becomes "4000", "abc" or an empty value is ignored.
  const int ddn = QString::fromStdString(ini.readString(s, "DDNDBPort", "")).trimmed().toInt(&portOk);
  if (portOk) b.defaults.ddnPort = std::to_string(ddn);
  // The products' built-in credentials, as settings with the same defaults.
  b.defaults.hengxinAccessPassword = ini.readString(s, "HengxinDbPwd", b.defaults.hengxinAccessPassword);
  b.defaults.aikebaAccessUser = ini.readString(s, "AikebaDbUser", b.defaults.aikebaAccessUser);
  return b;
}

// Defaults come from a default-built BillingSettings, so changing a field's initialiser changes
// what a new file holds. The three entries marked false are the built-in credential keys, which
// the header describes as known but not written out; the other empty texts are keys a new file
// holds blank.
std::vector<common::SettingsKey> BillingSettings::Keys() {
  const BillingSettings b{};
  const auto number = [](int value) { return std::to_string(value); };
  const std::string s = "Settings";
  return {
      {s, "ServerPort", number(b.serverPort)},
      {s, "ServerIp", ""},
      {s, "ControlUdpPort", number(b.controlUdpPort)},
      {s, "LogType", number(b.logType)},
      {s, "DbType", number(b.dbType)},
      {s, "DbFactory", number(b.dbFactory)},
      {s, "DbLinkMode", number(b.dbLinkMode)},
      {s, "DbIp", b.dbIp},
      {s, "DbName", ""},
      {s, "DbFileName", b.dbFileName},
      {s, "UserName", ""},
      {s, "UserPwd", ""},
      {s, common::kEnvelopePhraseKey, ""},
      {s, "MaxConnectionsPerHost", number(b.maxConnectionsPerHost)},
      {s, "IsOpenStatistics", b.isOpenStatistics ? "1" : "0"},
      {s, "WSDBName", b.defaults.wsDbName},
      {s, "LGJDBName", b.defaults.lgjDbName},
      {s, "DDNDBPort", b.defaults.ddnPort},
      {s, "HengxinDbPwd", "", false},
      {s, "AikebaDbUser", "", false},
      {s, "DuduniuDbPwd", "", false},  // read by Tallyset
  };
}

// Marks the file as holding a password, which the header ties to mode 0600 on creation;
// PrepareAtStart returns the notes for the caller to log.
std::vector<common::SettingsFile::Note> BillingSettings::PrepareFile(const std::filesystem::path& programFolder) {
  common::SettingsFile file(programFolder / kFileName, "QuorvanDBInterface", Keys());
  file.setHoldsPassword(true);
  return common::SettingsFile::PrepareAtStart(file, programFolder);
}

// Fills the connection description field by field; the password is the one Read already opened
// from its envelope.
TDbInfo BillingSettings::DbInfo(const std::filesystem::path& programFolder) const {
  TDbInfo info;
  info.address = dbIp;
  info.user = userName;
  info.password = userPwd;
  info.dbName = dbName;
  info.fileName = dbFileName;
  info.linkMode = dbLinkMode;
  info.programFolder = programFolder;
  info.defaults = defaults;
  return info;
}

}  // namespace quorvan::billing
