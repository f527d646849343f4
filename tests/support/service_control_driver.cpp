// The configuration tools' service control without their windows, for
// scripts/installed-selfupdate-check: the same controller the tools make for their program folder.
//   service-control-driver FOLDER NAME start|stop|state
// start and stop end with 0 when the request was accepted; state prints the state number
// (0 not installed, 1 stopped, 2 starting, 3 stopping, 4 running) and ends with 0.

#include <cstdio>
#include <string>

#include "platform/ServiceControl.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FOLDER NAME start|stop|state\n", argv[0]);
    return 2;
  }
  const auto manager = quorvan::platform::MakeServiceManager(argv[1]);
  const std::string name = argv[2];
  const std::string action = argv[3];
  if (action == "state") {
    std::printf("%d\n", manager->QueryWinServiceState(name));
    return 0;
  }
  if (action == "start") return manager->StartWinService(name) ? 0 : 1;
  if (action == "stop") return manager->StopWinService(name) ? 0 : 1;
  std::fprintf(stderr, "unknown action: %s\n", action.c_str());
  return 2;
}
