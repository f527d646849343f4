/*
 * Gives each port the core service uses a free port, turns them into [Settings] ini entries, and
 * starts the core child on them. settings() builds the entries, and writeIni puts the caller's
 * extra entries after them. startCore rewrites the file before every start, so each attempt runs
 * on the current port values; it picks new ports only when a start ends on "Address already in
 * use".
 */
#include "support/CoreServicePorts.h"

#include "support/FreePort.h"
#include "support/LogReader.h"

#include <string>

namespace quorvan::test {

// Each port comes from its own freePort() call at construction time; startCore handles one being
// taken before the core binds it.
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
  // Extra entries go after the port entries, in the caller's order.
  entries.insert(entries.end(), extra.begin(), extra.end());
  test::writeIni(programFolder / "VexoServer.Ini", entries);
}

bool CoreServicePorts::startCore(ChildProgram& core, const std::filesystem::path& programFolder,
                                 const std::vector<IniEntry>& extra, const std::vector<std::string>& arguments) {
  // At most five starts; once the fifth start also clashes, the loop ends and false is returned.
  constexpr int kStarts = 5;
  for (int start = 0; start < kStarts; ++start) {
    // Only the core's own listening ports are picked again; voice, billing, clientUdp and
    // controlUdp keep the values a test may have pointed at its fake peers.
    if (start > 0) {
      console = freePort();
      http = freePort();
      serverUdp = freePort();
    }
    writeIni(programFolder, extra);
    // The output holds earlier starts too: only this start's clash counts.
    const std::size_t from = core.output().size();
    std::vector<std::string> args{"--home", programFolder.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    if (!core.start(args)) return false;
    const std::string listening = "seat datagram listener on port " + std::to_string(serverUdp);
    // Waits up to twice kChildWaitMs for the seat listener line in the log or for the process to
    // end.
    waitFor([&] { return logContains(programFolder, listening) || !core.isRunning(); }, 2 * kChildWaitMs);
    // A core still running counts as up only if the line appeared; a run that timed out without it
    // fails with no retry.
    if (core.isRunning()) return logContains(programFolder, listening);
    // An exit for any reason other than a port clash is final.
    if (core.output().find("Address already in use", from) == std::string::npos) return false;
  }
  return false;
}

}  // namespace quorvan::test
