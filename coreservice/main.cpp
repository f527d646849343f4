// QuorvanServer: the core service, run as a daemon.
//   QuorvanServer [--home DIR] [--foreground]
// systemd runs it in the foreground (Type=simple); --foreground also copies its status and
// log lines to stderr. SIGTERM and SIGINT run the shutdown; the exit code is then 0. A start-up
// that cannot open the storage ends at once with exit code 1.

#include "coreservice/TQuorvan_Server.h"
#include "platform/Clock.h"
#include "platform/DaemonSignals.h"
#include "platform/ProcessLimits.h"
#include "platform/ProgramFolder.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QString::fromUtf8(quorvan::core::TQuorvan_Server::kDisplayName));

  quorvan::platform::DaemonSignals stopSignals;
  std::string error;
  if (!stopSignals.install(&error)) {
    std::fprintf(stderr, "QuorvanServer: cannot handle stop signals: %s\n", error.c_str());
    return 1;
  }

  // Every console, seat connection and served file holds a descriptor; thousands of them at once.
  std::string limitError;
  if (!quorvan::platform::RaiseOpenFileLimit(nullptr, &limitError))
    std::fprintf(stderr, "QuorvanServer: cannot raise the open-file limit: %s\n", limitError.c_str());

  quorvan::platform::SystemClock clock;
  quorvan::core::TFrm_VexoServer::Options options;
  options.programFolder = quorvan::platform::ResolveProgramFolder(argc, argv);
  options.clock = &clock;
  options.echoToStderr = quorvan::platform::HasArgument(argc, argv, "--foreground");

  quorvan::core::TQuorvan_Server server(options);
  QObject::connect(&stopSignals, &quorvan::platform::DaemonSignals::stopRequested, &server,
                   [&server](int) { server.ServiceStop(); });
  QObject::connect(&server, &quorvan::core::TQuorvan_Server::stopped, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);

  if (!server.ServiceStart()) {
    std::fprintf(stderr, "QuorvanServer: start-up failed (see the log in %s)\n",
                 (options.programFolder / "Log").string().c_str());
    return 1;
  }
  return app.exec();
}
