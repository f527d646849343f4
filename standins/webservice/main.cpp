// standin-webservice --root DIR --port P [--phrase TEXT]
// Answers the web API from the fixtures in DIR; see TWebServiceStandIn.h.
#include "common/CipherEnvelope.h"
#include "standins/webservice/TWebServiceStandIn.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Set only between a successful Bind and the return of Run(), so the signal handler never reaches
// a server that is not yet serving or has gone out of scope.
quorvan::standin::TWebServiceStandIn* g_server = nullptr;
// SIGTERM and SIGINT both land here; Stop() makes Run() return, so main clears the pointer and
// exits with 0.
void onSignal(int) {
  if (g_server) g_server->Stop();
}
}  // namespace

int main(int argc, char** argv) {
  std::string root;
  int port = 0;
  std::string phrase(quorvan::common::kDefaultEnvelopePhrase);
  // Arguments are taken in flag-value pairs: an unknown flag's value is skipped, and a flag left
  // without a value at the end is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--root") == 0) root = argv[i + 1];
    else if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--phrase") == 0) phrase = argv[i + 1];
  }
  // atoi yields 0 for text that is not a number, and Bind treats port 0 as any free port, so only
  // an out-of-range number or a missing root is rejected here.
  if (root.empty() || port < 0 || port > 65535) {
    std::fprintf(stderr, "usage: standin-webservice --root DIR --port P [--phrase TEXT]\n");
    return 2;
  }
  quorvan::standin::TWebServiceStandIn server(root, phrase);
  const int bound = server.Bind(port);
  if (bound < 0) {
    std::fprintf(stderr, "standin-webservice: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  g_server = &server;
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  std::printf("standin-webservice listening on 127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  server.Run();
  g_server = nullptr;
  return 0;
}
