#pragma once

#include "common/SettingsFile.h"

#include <filesystem>
#include <vector>

namespace quorvan::console {

// Console.Ini as the console knows it: the link keys of section Settings (read by the main window
// and the log-in) and the scanner's section Com (read by the cashier). Stateless.
class ConsoleSettings {
 public:
  static constexpr const char* kIniFileName = "Console.Ini";
  static constexpr int kDefaultServerPort = 9998;
  static constexpr int kDefaultHttpPort = 10000;
  static constexpr int kDefaultServerUdpPort = 10002;

  // Every key with the text a new file holds. ComPort is left out of a new file: the scanner
  // port is opened only once that key exists.
  static std::vector<common::SettingsKey> Keys();
  // Run once at start: writes the file with every default when it is missing, otherwise names
  // each key or section of it (and of Update/Update.ini) that the console does not read. Returns
  // the lines to log.
  static std::vector<common::SettingsFile::Note> PrepareFile(const std::filesystem::path& programFolder);
};

}  // namespace quorvan::console
