// A stand-in service program for the service-control tests: records the service name it was
// started as in its working folder, then runs until SIGTERM (ignored when the folder holds a
// file "ignore_term", to play a service whose stop hangs).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
volatile sig_atomic_t g_stop = 0;
void onTerm(int) { g_stop = 1; }
}  // namespace

int main() {
  const char* name = std::getenv("QUORVAN_SERVICE_NAME");
  std::ofstream("started.txt") << (name ? name : "") << "\n";
  if (std::filesystem::exists("ignore_term")) {
    ::signal(SIGTERM, SIG_IGN);
  } else {
    ::signal(SIGTERM, onTerm);
  }
  while (!g_stop) ::usleep(10000);
  return 0;
}
