#pragma once

#include "support/ChildProgram.h"

#include <filesystem>
#include <vector>

namespace quorvan::test {

// Every port the core service listens on or connects to, each free a moment ago, so that a test
// never runs it on a fixed port. A test whose fake peer listens on a port of its own sets that
// port here before writing the settings.
struct CoreServicePorts {
  CoreServicePorts();

  // The [Settings] entries naming these ports and the service's own address (LocalIp
  // 127.0.0.1). The peers' addresses are left out: their default is this machine, and a test
  // may check that a key the file lacks stays missing.
  std::vector<IniEntry> settings() const;
  // Writes <programFolder>/VexoServer.Ini: the settings above, then the extra entries.
  void writeIni(const std::filesystem::path& programFolder, const std::vector<IniEntry>& extra = {}) const;

  // Writes the settings and starts core (QuorvanServer --home programFolder), then waits until it
  // listens on all of its own ports (its start-up ends with the seat datagram listener): a test
  // that only waited for one port could meet another program there. A port picked free can be
  // taken by another program before the core binds it; the core then ends its start-up, and its
  // own ports (console, HTTP, seat datagrams) are picked again for another start. False when it
  // does not come up; core.output() tells why. arguments follow --home.
  bool startCore(ChildProgram& core, const std::filesystem::path& programFolder, const std::vector<IniEntry>& extra = {},
                 const std::vector<std::string>& arguments = {});

  int console = 0;
  int voice = 0;
  int billing = 0;
  int serverUdp = 0;
  int clientUdp = 0;
  int controlUdp = 0;
  int http = 0;
};

}  // namespace quorvan::test
