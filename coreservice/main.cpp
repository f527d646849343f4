// QuorvanServer: the core service, run as a daemon.
//   QuorvanServer [--home DIR] [--foreground] | --help | --version | --settings
// systemd runs it in the foreground (Type=simple); --foreground also copies its status and
// log lines to stderr. SIGTERM and SIGINT run the shutdown; the exit code is then 0. A start-up
// that cannot open the storage or bind one of its ports ends at once with exit code 1 and the
// reason on stderr; a command line it does not know ends with the usage and exit code 2.

#include "platform/NumberLocale.h"
#include "coreservice/TQuorvan_Server.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/DaemonSignals.h"
#include "platform/FileVersion.h"
#include "platform/ProcessLimits.h"
#include "platform/ProgramFolder.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  namespace qp = quorvan::platform;
  const qp::CommandLineSpec commandLine{
      "QuorvanServer",
      "[--home DIR] [--foreground] | --version | --settings",
      {{"--home", "DIR", "program folder: settings, databases, Log/, Data/, Update/ (default: the executable's folder)"},
       {"--foreground", "", "also copy log lines to stderr (for systemd's journal)"},
       {"--settings", "", "print every settings key with its default and exit"},
       {"--version", "", "print the version and exit"}}};
  const auto verdict = qp::CheckCommandLine(argc, argv, commandLine);
  if (verdict != qp::CommandLineVerdict::Run) return qp::ExitCodeFor(verdict);
  if (qp::HasArgument(argc, argv, "--version")) {
    const std::string version = qp::GetFileVersion(qp::ExecutablePath());
    std::printf("QuorvanServer %s\n", version.empty() ? "unknown" : version.c_str());
    return 0;
  }
  if (qp::HasArgument(argc, argv, "--settings")) {
    std::fputs(quorvan::core::ServerSettings::DefaultsTable().c_str(), stdout);
    return 0;
  }

  QCoreApplication app(argc, argv);
  quorvan::platform::UseCNumberLocale();
  QCoreApplication::setApplicationName(QString::fromUtf8(quorvan::core::TQuorvan_Server::kDisplayName));

  quorvan::platform::DaemonSignals stopSignals;
  stopSignals.HoldUntilExit();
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
    std::fprintf(stderr, "QuorvanServer: start-up failed: %s (see the log in %s)\n",
                 server.startError().empty() ? "unknown reason" : server.startError().c_str(),
                 (options.programFolder / "Log").string().c_str());
    return 1;
  }
  return app.exec();
}
