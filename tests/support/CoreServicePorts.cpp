#include "support/CoreServicePorts.h"

#include "support/FreePort.h"

#include <string>

namespace quorvan::test {

CoreServicePorts::CoreServicePorts()
    : console(freePort()),
      voice(freePort()),
      billing(freePort()),
      serverUdp(freePort()),
      clientUdp(freePort()),
      controlUdp(freePort()),
      http(freePort()) {}

std::vector<IniEntry> CoreServicePorts::settings() const {
  return {{"Settings", "ServerPort_Console", std::to_string(console)},
          {"Settings", "VoicePort", std::to_string(voice)},
          {"Settings", "BillingPort", std::to_string(billing)},
          {"Settings", "ServerUdpPort", std::to_string(serverUdp)},
          {"Settings", "ClientUdpPort", std::to_string(clientUdp)},
          {"Settings", "ControlUdpPort", std::to_string(controlUdp)},
          {"Settings", "ServerHttpPort", std::to_string(http)},
          {"Settings", "LocalIp", "127.0.0.1"}};
}

void CoreServicePorts::writeIni(const std::filesystem::path& programFolder, const std::vector<IniEntry>& extra) const {
  auto entries = settings();
  entries.insert(entries.end(), extra.begin(), extra.end());
  test::writeIni(programFolder / "VexoServer.Ini", entries);
}

}  // namespace quorvan::test
