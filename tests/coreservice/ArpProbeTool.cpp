// Probes each address given and prints "<ip> alive|silent <way>"; the prober test runs it inside
// a network namespace of its own. Options before an address apply to the probes after them:
// --no-packet (no packet socket), --arping=PATH (the only arping; empty: none).
#include "coreservice/monitoring/TArpPcProber.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  using quorvan::core::TArpPcProber;
  static const char* const kWays[] = {"loopback", "packet", "arping", "neighbour", "nointerface", "invalid"};
  TArpPcProber::Options options;
  options.timeoutMs = 500;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-packet") {
      options.usePacketSocket = false;
    } else if (arg.rfind("--arping=", 0) == 0) {
      options.arpingPaths = {arg.substr(9)};
    } else {
      TArpPcProber prober(options);
      TArpPcProber::Way way = TArpPcProber::Way::Invalid;
      const bool alive = prober.Probe(arg, way);
      std::printf("%s %s %s\n", arg.c_str(), alive ? "alive" : "silent", kWays[static_cast<int>(way)]);
    }
  }
  return 0;
}
