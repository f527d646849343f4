// QuorvanDBInterface: the billing-database interface, run as a daemon.
//   QuorvanDBInterface [--home DIR] [--foreground]
// systemd runs it in the foreground (Type=simple); --foreground also copies its log lines to
// stderr. SIGTERM and SIGINT run the shutdown (logged "系统关机" while the machine itself goes
// down, else "服务停止"); the exit code is then 0. A start-up whose
// core-service port cannot be bound ends at once with exit code 1.

#include "platform/NumberLocale.h"
#include "billinginterface/TQuorvan_DBInterface.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/DaemonSignals.h"
#include "platform/ProgramFolder.h"
#include "platform/SystemShutdown.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const quorvan::platform::CommandLineSpec commandLine{
      "QuorvanDBInterface",
      "[--home DIR] [--foreground]",
      {{"--home", "DIR", "program folder: BillingDb.Ini, Log/, Update/ (default: the executable's folder)"},
       {"--foreground", "", "also copy log lines to stderr (for systemd's journal)"}}};
  const auto verdict = quorvan::platform::CheckCommandLine(argc, argv, commandLine);
  if (verdict != quorvan::platform::CommandLineVerdict::Run) return quorvan::platform::ExitCodeFor(verdict);

  QCoreApplication app(argc, argv);
  quorvan::platform::UseCNumberLocale();
  QCoreApplication::setApplicationName(QString::fromUtf8(quorvan::billing::TQuorvan_DBInterface::kTitle));

  quorvan::platform::DaemonSignals stopSignals;
  stopSignals.HoldUntilExit();
  std::string error;
  if (!stopSignals.install(&error)) {
    std::fprintf(stderr, "QuorvanDBInterface: cannot handle stop signals: %s\n", error.c_str());
    return 1;
  }

  quorvan::platform::SystemClock clock;
  quorvan::billing::TFrm_PubwinDb::Options options;
  options.programFolder = quorvan::platform::ResolveProgramFolder(argc, argv);
  options.clock = &clock;
  options.echoToStderr = quorvan::platform::HasArgument(argc, argv, "--foreground");

  quorvan::billing::TQuorvan_DBInterface service(options);
  // A stop signal while the machine shuts down ends the session; any other is the plain stop.
  const auto shutdownProbe = quorvan::platform::MakeSystemShutdownProbe();
  QObject::connect(&stopSignals, &quorvan::platform::DaemonSignals::stopRequested, &service,
                   [&service, probe = shutdownProbe.get()](int) {
                     if (probe->ShuttingDown()) {
                       service.ServiceShutdown();
                     } else {
                       service.ServiceStop();
                     }
                   });
  QObject::connect(&service, &quorvan::billing::TQuorvan_DBInterface::stopped, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);

  if (!service.ServiceStart()) {
    std::fprintf(stderr, "QuorvanDBInterface: the core-service port cannot be opened (see the log in %s)\n",
                 (options.programFolder / "Log").string().c_str());
    return 1;
  }
  return app.exec();
}
