// QuorvanServer: the core service, run as a daemon.
//   QuorvanServer [--home DIR] [--foreground] | --help | --version | --settings
// systemd runs it in the foreground (Type=simple); --foreground also copies its status and
// log lines to stderr. SIGTERM and SIGINT run the shutdown; the exit code is then 0. A start-up
// that cannot open the storage or bind one of its ports ends at once with exit code 1 and the
// reason on stderr; a command line it does not know ends with the usage and exit code 2.

#include "platform/NumberLocale.h"
#include "coreservice/TQuorvan_Server.h"
#include "platform/Clock.h"
#include "platform/DaemonSignals.h"
#include "platform/FileVersion.h"
#include "platform/ProcessLimits.h"
#include "platform/ProgramFolder.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Usage: QuorvanServer [--home DIR] [--foreground]\n"
    "       QuorvanServer --help | --version | --settings\n"
    "\n"
    "Runs the core service until SIGTERM or SIGINT.\n"
    "  --home DIR     program folder: settings, databases, Log/, Data/, Update/\n"
    "                 (default: the folder of the executable)\n"
    "  --foreground   also copy log lines to stderr (for systemd's journal)\n"
    "  --settings     print every settings key with its default and exit\n"
    "  --help         print this text and exit\n"
    "  --version      print the version and exit\n"
    "See docs/operating.md for ports, settings and files.\n";

enum class CommandLine { Run, Help, Version, Settings, Wrong };

// Only the flags above; anything else is refused before a file is created.
CommandLine readCommandLine(int argc, char** argv, std::string& wrong) {
  CommandLine result = CommandLine::Run;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--help" || arg == "-h") {
      result = CommandLine::Help;
    } else if (arg == "--version") {
      if (result == CommandLine::Run) result = CommandLine::Version;
    } else if (arg == "--settings") {
      if (result == CommandLine::Run) result = CommandLine::Settings;
    } else if (arg == "--foreground") {
    } else if (arg == "--home") {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
        wrong = "--home needs a folder";
        return CommandLine::Wrong;
      }
      ++i;
    } else if (arg.rfind("--home=", 0) == 0 && arg.size() > 7) {
    } else {
      wrong = "unknown argument: " + std::string(arg);
      return CommandLine::Wrong;
    }
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string wrong;
  switch (readCommandLine(argc, argv, wrong)) {
    case CommandLine::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case CommandLine::Version: {
      const std::string version = quorvan::platform::GetFileVersion(quorvan::platform::ExecutablePath());
      std::printf("QuorvanServer %s\n", version.empty() ? "unknown" : version.c_str());
      return 0;
    }
    case CommandLine::Settings:
      std::fputs(quorvan::core::ServerSettings::DefaultsTable().c_str(), stdout);
      return 0;
    case CommandLine::Wrong:
      std::fprintf(stderr, "QuorvanServer: %s\n%s", wrong.c_str(), kUsage);
      return 2;
    case CommandLine::Run:
      break;
  }

  QCoreApplication app(argc, argv);
  quorvan::platform::UseCNumberLocale();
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
    std::fprintf(stderr, "QuorvanServer: start-up failed: %s (see the log in %s)\n",
                 server.startError().empty() ? "unknown reason" : server.startError().c_str(),
                 (options.programFolder / "Log").string().c_str());
    return 1;
  }
  return app.exec();
}
