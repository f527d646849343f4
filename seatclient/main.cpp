// QuorvanClt: the seat client. One instance per session; a second start hands its start page to
// the running one and ends.

#include "platform/NumberLocale.h"
#include "common/TLog.h"
#include "common/ui/EndAtStopSignal.h"
#include "common/ui/QtTranslations.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/DaemonSignals.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/ProgramFolder.h"
#include "platform/SingleInstance.h"
#include "platform/WebEngineSetup.h"
#include "seatclient/TClientStartup.h"
#include "seatclient/TFrm_VexoClient.h"
#include "seatclient/pages/TPageBridge.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// The sanitizers report (leaks, the race count's exit code) at the end of a whole teardown:
// under them the seat ends the usual way.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVAN_CHECKED_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVAN_CHECKED_AT_EXIT 1
#endif
#endif
#ifndef QUORVAN_CHECKED_AT_EXIT
#define QUORVAN_CHECKED_AT_EXIT 0
#endif

namespace {

constexpr int kHandOverTimeoutMs = 3000;

// The value of "--name VALUE" or "--name=VALUE"; empty when not given.
std::string optionValue(const QStringList& args, const QString& name) {
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == name && i + 1 < args.size()) return args[i + 1].toStdString();
    if (args[i].startsWith(name + "=")) return args[i].mid(name.size() + 1).toStdString();
  }
  return {};
}

// The arguments that are not our own options: the page names and min/max.
QStringList pageArguments(const QStringList& args) {
  QStringList rest;
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "--home" || a == "--bind" || a == "--pcname" || a == "--discover") {
      ++i;
      continue;
    }
    if (a.startsWith("--home=") || a.startsWith("--bind=") || a.startsWith("--pcname=") || a.startsWith("--discover="))
      continue;
    rest << a;
  }
  return rest;
}

// A page name or window mode written with "-" or "/" in it ("-min", "-/音乐点播"): the start-up
// reads such arguments with every "-" and "/" removed, so they are not options of ours.
bool isPageArgument(const char* argument) {
  const QString text = QString::fromLocal8Bit(argument);
  if (!text.startsWith('-') || text.startsWith("--")) return false;
  QString bare = text;
  bare.remove('/').remove('-');
  const QString lower = bare.toLower();
  return quorvan::seat::TClientStartup::PageOfName(bare) != 0 || lower == "min" || lower == "max";
}

}  // namespace

int main(int argc, char** argv) {
  const quorvan::platform::CommandLineSpec commandLine{
      "QuorvanClt",
      "[--home DIR] [--bind ADDRESS] [--pcname NAME] [--discover HOST] [[-|/]PAGE] [[-]min|[-]max]",
      {{"--home", "DIR", "program folder: VexoClient.ini, Log/, Data/ (default: the executable's folder)"},
       {"--bind", "ADDRESS", "local address of the seat's datagrams (several seats on one machine)"},
       {"--pcname", "NAME", "the seat's name instead of the host name"},
       {"--discover", "HOST", "where the core's discovery broadcast goes"}},
      true,
      true};
  std::vector<char*> ownArguments;
  for (int i = 0; i < argc; ++i)
    if (i == 0 || !isPageArgument(argv[i])) ownArguments.push_back(argv[i]);
  const auto verdict =
      quorvan::platform::CheckCommandLine(static_cast<int>(ownArguments.size()), ownArguments.data(), commandLine);
  if (verdict != quorvan::platform::CommandLineVerdict::Run) return quorvan::platform::ExitCodeFor(verdict);

  // The browser engine wants its scheme before the application exists.
  quorvan::platform::PrepareWebEngineBeforeApplication();
  quorvan::seat::TPageBridge::RegisterScheme();
  QApplication app(argc, argv);
  quorvan::platform::UseCNumberLocale();
  // The programs speak Chinese; so do the buttons of Qt's own dialogs.
  quorvan::ui::LoadQtTranslations(app);
  app.setApplicationName("QuorvanClt");
  app.setQuitOnLastWindowClosed(false);
  const QStringList args = app.arguments();
  using namespace quorvan;

  const seat::TCommandLine command = seat::TClientStartup::ParseCommandLine(pageArguments(args));
  auto instance = std::make_unique<platform::SingleInstance>("mxVexoClient");
  if (!instance->tryAcquire()) {
    QString answer;
    if (!instance->sendToRunning(QString::number(command.startPage), kHandOverTimeoutMs, &answer)) {
      std::fprintf(stderr, "QuorvanClt: another instance runs but did not answer: %s\n", instance->lastError().c_str());
    }
    return 0;
  }

  seat::TClientOptions options;
  options.programFolder = platform::ResolveProgramFolder(argc, argv);
  options.bindAddress = optionValue(args, "--bind");
  options.pcName = optionValue(args, "--pcname");
  options.discoverHost = optionValue(args, "--discover");

  common::TLog log(common::TLog::kLogTypeDaily, options.programFolder, common::TLog::kDefaultRetentionDays);
  log.Start();
  for (const auto& note : seat::TClientStartup::PrepareSettingsFile(options.programFolder))
    log.AddLog(note.logLevel(), 0, "QuorvanClt.main", note.text);
  platform::MainThread mainThread;
  platform::SystemClock clock;
  int result = 0;
  bool restart = false;
  std::string restartProgram;
  {
    seat::TFrm_VexoClient window(options, command, &log, mainThread, clock);
    instance->OnMessage = [&window](const QString& message) {
      window.ShowPage(message.toInt());
      return QString("0");
    };
    // The session's end (SIGTERM, or Ctrl+C by hand) quits as "退出" does, as the shutdown query did;
    // the address dialog of a first start is cancelled, which ends the start-up.
    platform::DaemonSignals stopSignals;
    stopSignals.HoldUntilExit();
    std::string error;
    if (!stopSignals.install(&error)) log.AddLog(2, 0, "QuorvanClt.main", "stop signals not handled: " + error);
    QObject::connect(&stopSignals, &platform::DaemonSignals::stopRequested, &window, [&window, &log](int number) {
      log.AddLog(0, 0, "QuorvanClt.main", "stop signal " + std::to_string(number) + ": the client ends");
      ui::EndAtStopSignal([&window] { window.Quit(); });
    });
    if (window.FormCreate()) result = app.exec();
    instance->OnMessage = nullptr;
    restart = window.RestartWanted();
    restartProgram = window.RestartProgram();
  }
  mainThread.close();
  if (restart) {
    // The same program with the same arguments (or an update's restart target, as the updater
    // starts it), once this one no longer holds the seat's lock (otherwise the new one would hand
    // over to us and end). The program file is the one on disk now, which an update replaced.
    instance.reset();
    const std::string own = platform::ExecutablePath().string();
    std::vector<std::string> again;
    if (restartProgram.empty() || restartProgram == own) {
      restartProgram = own;
      again = platform::OwnArguments();
    }
    std::string error;
    if (!platform::StartAgain(restartProgram, again, &error))
      log.AddLog(1, 0, "QuorvanClt.main", "cannot start the client again: " + error);
    else
      log.AddLog(0, 0, "QuorvanClt.main", "the client starts again");
  }
  log.Stop();
#if !QUORVAN_CHECKED_AT_EXIT
  // The seat's own end is done: its windows, pages, workers and log. What is left is the
  // toolkit's and the browser engine's teardown and the libraries' exit handlers, which save
  // nothing and took most of a stop (half of it on a quiet machine, seconds beside busy
  // processors). The engine's helper processes end by themselves once this one has gone.
  instance.reset();
  std::fflush(nullptr);
  ::_exit(result);
#endif
  return result;
}
