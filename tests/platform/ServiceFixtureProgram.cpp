// A stand-in service program for the service-control tests: records the service name it was
// started as in its working folder (and its arguments, a line each), then runs until SIGTERM (ignored when the folder holds a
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

int main(int argc, char** argv) {
  // Signals first: a test that sees started.txt may stop us at once.
  if (std::filesystem::exists("ignore_term")) {
    ::signal(SIGTERM, SIG_IGN);
  } else {
    ::signal(SIGTERM, onTerm);
  }
  const char* name = std::getenv("QUORVAN_SERVICE_NAME");
  std::ofstream started("started.txt.part");
  started << (name ? name : "") << "\n";
  for (int i = 1; i < argc; ++i) started << argv[i] << "\n";
  started.close();
  // Whole or not at all, for a test that reads it as soon as it is there.
  std::filesystem::rename("started.txt.part", "started.txt");
  while (!g_stop) ::usleep(10000);
  return 0;
}
