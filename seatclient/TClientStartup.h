#pragma once

#include "common/SettingsFile.h"
#include "seatclient/TLocalInfo.h"

#include <QDateTime>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::platform {
class IniFile;
}

namespace quorvan::seat {

// What the command line asks for: a start page (0 none) and a window mode (0 normal,
// 1 minimised, 2 maximised), each with whether it was given.
struct TCommandLine {
  int startPage = 0;
  int windowMode = 0;
  bool pageGiven = false;
  bool modeGiven = false;
};

// The start-up rules of the seat client that need no window: the command line, VexoClient.ini,
// the client key and the start-up reply of the core service. Stateless.
class TClientStartup {
 public:
  static constexpr const char* kSection = "Settings";
  static constexpr const char* kDefaultHotKey = "CTRL+F12";
  static constexpr const char* kIniFileName = "VexoClient.ini";
  static constexpr int kDefaultStartDelayMs = 15000;
  static constexpr int kDefaultServerUdpPort = 10002;
  static constexpr int kDefaultServerPort = 10000;
  static constexpr int kDefaultUdpPort = 10001;

  // Every argument with "/" and "-" removed, compared with the page names; "min"/"max" in any case.
  static TCommandLine ParseCommandLine(const QStringList& arguments);
  // The page number of a page name, 0 when none.
  static int PageOfName(const QString& name);
  // Reads the keys of VexoClient.ini into info and writes CallHotKey back (a blank one becomes
  // the default); ServerIp may come back empty (the caller asks for it).
  static void ReadSettings(platform::IniFile& ini, TLocalInfo& info);
  // VexoClient.ini's keys with their defaults, and the start's check of the file: written with
  // every default when missing, otherwise each key it does not read named. The lines to log.
  static std::vector<common::SettingsKey> SettingsKeys();
  static std::vector<common::SettingsFile::Note> PrepareSettingsFile(const std::filesystem::path& programFolder);
  // Update.ini's IsUpdate; false is written back as true.
  static bool ReadIsUpdate(platform::IniFile& updateIni);
  // Applies "1," + JSON; false (info untouched) when it cannot be read or netbarid is not above 0.
  static bool ApplyStartupReply(const std::string& reply, TLocalInfo& info, TUpdateInfo& update, TCommandLine& command,
                                const std::filesystem::path& programFolder);
  // The start page of client_show_index.
  static int StartPageOfIndex(int index);
  // now minus the milliseconds since boot, "yyyymmddhhmmss".
  static std::string BootTimeText(const QDateTime& now, std::uint64_t sinceBootMs);
};

}  // namespace quorvan::seat
