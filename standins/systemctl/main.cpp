// Stand-in for the service manager's command line as the billing interface asks it at a stop:
//
//   systemctl is-system-running
//
// prints the state in $QUORVAN_STANDIN_SYSTEM_STATE ("running" when unset) and exits 0 for
// "running", 1 for any other state, as systemctl does. Anything else is refused (exit 2). The
// machine's own shutdown cannot be run in a test; a test puts this folder first on PATH instead.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "is-system-running") != 0) {
    std::fprintf(stderr, "systemctl stand-in: only \"is-system-running\" is answered\n");
    return 2;
  }
  const char* given = std::getenv("QUORVAN_STANDIN_SYSTEM_STATE");
  const std::string state = given != nullptr && *given != '\0' ? given : "running";
  std::printf("%s\n", state.c_str());
  return state == "running" ? 0 : 1;
}
