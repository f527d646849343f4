/*
 * Lists the keys of Console.Ini with their default texts and hands them to SettingsFile, which
 * writes or checks the file at start.
 */
#include "console/ConsoleSettings.h"

#include "common/CipherEnvelope.h"
#include "console/cashier/TScannerPort.h"

#include <string>

namespace quorvan::console {

std::vector<common::SettingsKey> ConsoleSettings::Keys() {
  const TComSettings com{};
  const auto number = [](int value) { return std::to_string(value); };
  // The Com defaults come from a default-built TComSettings, so changing its initialisers changes
  // what a new file holds. The three numeric Com values are written as decimal text.
  return {{"Settings", "ServerIp", ""},
          {"Settings", "ServerPort", number(kDefaultServerPort)},
          {"Settings", "HttpServerPort", number(kDefaultHttpPort)},
          {"Settings", "ServerUdpPort", number(kDefaultServerUdpPort)},
          {"Settings", common::kEnvelopePhraseKey, ""},
          {"Com", "ComPort", com.portName, false},
          {"Com", "BaudRate", number(com.baudIndex)},
          {"Com", "DataBits", number(com.dataIndex)},
          {"Com", "StopBits", number(com.stopIndex)}};
}

std::vector<common::SettingsFile::Note> ConsoleSettings::PrepareFile(const std::filesystem::path& programFolder) {
  return common::SettingsFile::PrepareAtStart(common::SettingsFile(programFolder / kIniFileName, "Console", Keys()),
                                              programFolder);
}

}  // namespace quorvan::console
