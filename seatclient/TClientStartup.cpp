/*
 * Turns the seat client's start-up inputs into settings: command-line words, the ini file, and the
 * core service's first reply. The JSON readers accept a number that arrives as text and text that
 * arrives as a number, so a field's JSON type in the reply does not decide whether it is read.
 * ApplyStartupReply fills TLocalInfo and TUpdateInfo. It fills the start page and window mode only
 * where the command line left them unset, and writes the hardware profile file. Everything here is
 * static and works only on the objects passed in.
 */
#include "seatclient/TClientStartup.h"

#include "common/UPublic.h"
#include "platform/IniFile.h"
#include "platform/Json.h"
#include "seatclient/control/THardwareProfile.h"
#include "seatclient/control/TRemoteControl.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

namespace quorvan::seat {

namespace {

// Page names as the command line gives them, with their page numbers; no name maps to 9.
const std::pair<const char*, int> kPages[] = {
    {"用户中心", 1}, {"商品点购", 2}, {"热门影视", 3}, {"音乐点播", 4},  {"呼叫网管", 5},  {"网吧留言", 6},
    {"网址导航", 7}, {"网吧活动", 8}, {"网吧公告", 10}, {"积分兑换", 11}, {"幸运大转盘", 12}, {"商品秒杀", 13},
    {"收集图案", 14}, {"在线抽奖", 15}, {"有奖竞猜", 16}, {"闯关达人", 17}, {"游戏任务", 18}};

// An integer member that the core may send as a number or as a text.
int intOf(const Json::Value& value, int def = 0) {
  // A double is cut toward zero. A text is read with stoi, so "12ab" gives 12, while unreadable or
  // out-of-range text, null, objects and arrays give def.
  if (value.isIntegral()) return value.asInt();
  if (value.isDouble()) return static_cast<int>(value.asDouble());
  if (value.isString()) {
    try {
      return std::stoi(value.asString());
    } catch (...) {
    }
  }
  return def;
}

std::string textOf(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isNull() || value.isObject() || value.isArray()) return {};
  return value.asString();
}

double realOf(const Json::Value& value) {
  if (value.isNumeric()) return value.asDouble();
  try {
    return std::stod(textOf(value));
  } catch (...) {
    return 0;
  }
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

int TClientStartup::PageOfName(const QString& name) {
  for (const auto& [text, page] : kPages) {
    if (name == QString::fromUtf8(text)) return page;
  }
  return 0;
}

TCommandLine TClientStartup::ParseCommandLine(const QStringList& arguments) {
  TCommandLine result;
  for (QString arg : arguments) {
    // Slashes and dashes are removed wherever they stand, so "/min" and "--max" both match, and a
    // dash inside a word goes too.
    arg.remove('/').remove('-');
    const int page = PageOfName(arg);
    if (page && !result.pageGiven) {
      result.startPage = page;
      result.pageGiven = true;
    }
    const QString lower = arg.toLower();
    if (!result.modeGiven && (lower == "min" || lower == "max")) {
      result.windowMode = lower == "min" ? 1 : 2;
      result.modeGiven = true;
    }
  }
  return result;
}

void TClientStartup::ReadSettings(platform::IniFile& ini, TLocalInfo& info) {
  info.ServerIp = trimmed(ini.readString(kSection, "ServerIp", ""));
  info.StartDelayCount = ini.readInteger(kSection, "StartDelayCount", kDefaultStartDelayMs);
  info.ServerUdpPort = ini.readInteger(kSection, "ServerUdpPort", kDefaultServerUdpPort);
  info.ServerPort = ini.readInteger(kSection, "ServerPort", kDefaultServerPort);
  info.UdpPort = ini.readInteger(kSection, "UdpPort", kDefaultUdpPort);
  info.NetBarName = ini.readString(kSection, "NetBarName", "");
  // The four interval keys default to the values already in info, so TLocalInfo's defaults hold
  // unless the ini overrides them. max(1, ...) raises zero or negative settings to one second.
  info.taskIntervalSeconds = std::max(1, ini.readInteger(kSection, "TaskIntervalSeconds", info.taskIntervalSeconds));
  info.questCheckSeconds = std::max(1, ini.readInteger(kSection, "QuestCheckSeconds", info.questCheckSeconds));
  info.questAskSeconds = std::max(1, ini.readInteger(kSection, "QuestAskSeconds", info.questAskSeconds));
  info.questReportSeconds = std::max(1, ini.readInteger(kSection, "QuestReportSeconds", info.questReportSeconds));
  info.CallHotKey = ini.readString(kSection, "CallHotKey", kDefaultHotKey);
  info.powerLauncher = trimmed(ini.readString(kSection, "PowerLauncher", TRemoteControl::kDefaultLauncher));
  // A PowerLauncher that is blank after trimming falls back to the default rather than staying
  // empty.
  if (info.powerLauncher.empty()) info.powerLauncher = TRemoteControl::kDefaultLauncher;
  if (trimmed(info.CallHotKey).empty()) info.CallHotKey = kDefaultHotKey;
  ini.writeString(kSection, "CallHotKey", info.CallHotKey);
  info.netbarId = -1;
  info.billingProduct = -1;
  info.tempCard = 1;
}

std::vector<common::SettingsKey> TClientStartup::SettingsKeys() {
  // A default-built TLocalInfo supplies the interval defaults, so the listed defaults match what
  // ReadSettings falls back to.
  const TLocalInfo info{};
  const auto number = [](int value) { return std::to_string(value); };
  return {{kSection, "ServerIp", ""},
          {kSection, "ServerPort", number(kDefaultServerPort)},
          {kSection, "ServerUdpPort", number(kDefaultServerUdpPort)},
          {kSection, "UdpPort", number(kDefaultUdpPort)},
          {kSection, "StartDelayCount", number(kDefaultStartDelayMs)},
          {kSection, "NetBarName", ""},
          {kSection, "CallHotKey", kDefaultHotKey},
          {kSection, "JumpPrograms", ""},
          {kSection, "PowerLauncher", TRemoteControl::kDefaultLauncher},
          {kSection, "TaskIntervalSeconds", number(info.taskIntervalSeconds)},
          {kSection, "QuestCheckSeconds", number(info.questCheckSeconds)},
          {kSection, "QuestAskSeconds", number(info.questAskSeconds)},
          {kSection, "QuestReportSeconds", number(info.questReportSeconds)}};
}

std::vector<common::SettingsFile::Note> TClientStartup::PrepareSettingsFile(const std::filesystem::path& programFolder) {
  // The file is VexoClient.ini in the program folder, checked against SettingsKeys(); the notes it
  // returns are for the caller to log.
  return common::SettingsFile::PrepareAtStart(
      common::SettingsFile(programFolder / kIniFileName, "QuorvanClt", SettingsKeys()), programFolder);
}

bool TClientStartup::ReadIsUpdate(platform::IniFile& updateIni) {
  // A missing key reads as true, so false comes back only on the one read after something wrote
  // it.
  const bool isUpdate = updateIni.readBool("Update", "IsUpdate", true);
  if (!isUpdate) updateIni.writeBool("Update", "IsUpdate", true);
  return isUpdate;
}

int TClientStartup::StartPageOfIndex(int index) {
  // Maps the core's show index to a page number: 3 gives 6 and 6 gives 7, while 0, 1 and anything
  // above 7 give 10.
  switch (index) {
    case 2: return 2;
    case 3: return 6;
    case 4: return 3;
    case 5: return 4;
    case 6: return 7;
    case 7: return 8;
    default: return 10;
  }
}

bool TClientStartup::ApplyStartupReply(const std::string& reply, TLocalInfo& info, TUpdateInfo& update,
                                       TCommandLine& command, const std::filesystem::path& programFolder) {
  // Fewer than two characters are refused outright; the first two are skipped without being
  // checked.
  if (reply.size() < 2) return false;
  Json::Value json;
  if (!platform::JsonRead(std::string_view(reply).substr(2), json) || !json.isObject()) return false;
  const int netbarId = intOf(json["netbarid"], 0);
  // netbarid may arrive as a number or text. Zero, negatives and unreadable values all refuse the
  // reply before any field is written.
  if (netbarId <= 0) return false;
  info.netbarId = netbarId;
  info.netbarNumber = textOf(json["netbarnumber"]);
  info.netbarDbName = textOf(json["netbardbname"]);
  info.netbarName = textOf(json["netbarname"]);
  info.clientUrl = textOf(json["clienturl"]);
  info.callType = textOf(json["calltype"]);
  info.callClientList = textOf(json["callclientlist"]);
  info.showLocalMusic = intOf(json["showlocalmusic"]);
  info.showMusicType = intOf(json["showmusictype"]);
  info.serverTime = realOf(json["nowtime"]);
  info.seatIp = textOf(json["ip"]);
  info.taskStart = intOf(json["taskstart"]);
  info.hardwareOpen = intOf(json["hardwareopen"]);
  info.webLink = intOf(json["isweblink"]);
  info.luckHelp = intOf(json["showgoodluckhelp"]);
  info.hardwareConfig = textOf(json["hardwareconfig"]);
  // Skin numbers 2 to 4 pick a named skin; any other value, a missing one included, gives the
  // default skin.
  switch (intOf(json["client_skin"])) {
    case 2: info.skinName = "灰色经典"; break;
    case 3: info.skinName = "木质纹理"; break;
    case 4: info.skinName = "梦幻星空"; break;
    default: info.skinName = "默认皮肤"; break;
  }
  if (!command.modeGiven) {
    const int modal = intOf(json["client_modal"]);
    // client_modal 2 maps to minimised (1), 3 to maximised (2), and anything else to normal (0).
    command.windowMode = modal == 2 ? 1 : modal == 3 ? 2 : 0;
  }
  if (!command.pageGiven) command.startPage = StartPageOfIndex(intOf(json["client_show_index"]));
  update.newVersion = textOf(json["nowversions"]);
  update.updateUrl = "http://" + info.ServerIp + ":" + std::to_string(intOf(json["httpport"])) + "/" +
                     textOf(json["updatdir"]);
  update.archiveName = textOf(json["updateexe"]);
  const std::string runExe = textOf(json["runexe"]);
  update.runExe = runExe;
  // A name that is no plain file name is refused by the update itself.
  update.restartTarget = runExe.empty() || !common::IsPlainName(runExe) ? std::string() : (programFolder / runExe).string();
  const std::string model = textOf(json["clientshowmodel"]);
  // This is a plain substring test: "goods,movie" turns on goods and movie, and "messages" still
  // matches message.
  auto has = [&](const char* word) { return model.find(word) != std::string::npos; };
  info.showGoods = has("goods");
  info.showMovie = has("movie");
  info.showMusic = has("music");
  info.showCall = has("call");
  info.showBbs = has("message");
  info.showActivity = has("activity");
  // The hardware configuration is written on every accepted reply, whatever hardwareopen says.
  THardwareProfile::Write(programFolder, info.hardwareConfig);
  return true;
}

std::string TClientStartup::BootTimeText(const QDateTime& now, std::uint64_t sinceBootMs) {
  // With sinceBootMs at 90000 the text is the time 90 seconds before now, in local time from year
  // down to second.
  return now.addMSecs(-static_cast<qint64>(sinceBootMs)).toString("yyyyMMddHHmmss").toStdString();
}

}  // namespace quorvan::seat
