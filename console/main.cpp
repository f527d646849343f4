// Console: the staff's desk program. One instance per session; a second start brings the running
// one to the front and ends.

#include "platform/NumberLocale.h"
#include "common/TLog.h"
#include "common/ui/EndAtStopSignal.h"
#include "common/ui/QtTranslations.h"
#include "console/ConsoleSettings.h"
#include "console/TFrm_Console.h"
#include "console/notices/TFrm_Notice.h"
#include "platform/DaemonSignals.h"
#include "platform/CommandLine.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/ProgramFolder.h"
#include "platform/SingleInstance.h"
#include "platform/WebEngineSetup.h"

#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr int kHandOverTimeoutMs = 3000;
}  // namespace

int main(int argc, char** argv) {
  const quorvan::platform::CommandLineSpec commandLine{
      "Console",
      "[--home DIR] [--no-hotkey]",
      {{"--home", "DIR", "program folder: Console.Ini, LoginList.Txt, Log/ (default: the executable's folder)"},
       {"--no-hotkey", "", "do not take the global hot key F9"}},
      false,
      true};
  const auto verdict = quorvan::platform::CheckCommandLine(argc, argv, commandLine);
  if (verdict != quorvan::platform::CommandLineVerdict::Run) return quorvan::platform::ExitCodeFor(verdict);

  // The notice pop-up shows a page in an embedded browser.
  quorvan::platform::PrepareWebEngineBeforeApplication();
  quorvan::console::TFrm_Notice::RegisterScheme();
  QApplication app(argc, argv);
  quorvan::platform::UseCNumberLocale();
  // The programs speak Chinese; so do the buttons of Qt's own dialogs.
  quorvan::ui::LoadQtTranslations(app);
  app.setApplicationName("Console");
  app.setQuitOnLastWindowClosed(false);
  using namespace quorvan;

  auto instance = std::make_unique<platform::SingleInstance>("mxConsole");
  if (!instance->tryAcquire()) {
    if (!instance->sendToRunning("activate", kHandOverTimeoutMs)) {
      std::fprintf(stderr, "Console: another instance runs but did not answer: %s\n", instance->lastError().c_str());
    }
    return 0;
  }

  console::TConsoleOptions options;
  options.programFolder = platform::ResolveProgramFolder(argc, argv);
  options.hotKey = !platform::HasArgument(argc, argv, "--no-hotkey");
  common::TLog log(common::TLog::kLogTypeDaily, options.programFolder, common::TLog::kDefaultRetentionDays);
  log.Start();
  for (const auto& note : console::ConsoleSettings::PrepareFile(options.programFolder))
    log.AddLog(note.logLevel(), 0, "Console.main", note.text);
  platform::MainThread mainThread;
  int result = 0;
  std::string restartProgram;
  {
    console::TFrm_Console window(options, &log, mainThread);
    instance->OnMessage = [&window, &log](const QString&) {
      log.AddLog(0, 0, "Console.main", "activated by a second start");
      window.Activate();
      return QString("0");
    };
    // The session's end (SIGTERM, or Ctrl+C by hand) quits as "退出" does.
    platform::DaemonSignals stopSignals;
    stopSignals.HoldUntilExit();
    std::string error;
    if (!stopSignals.install(&error)) log.AddLog(2, 0, "Console.main", "stop signals not handled: " + error);
    // A dialog of the start-up (address, log-in) is cancelled, which ends the start-up.
    QObject::connect(&stopSignals, &platform::DaemonSignals::stopRequested, &window,
                     [&window](int) { ui::EndAtStopSignal([&window] { window.Quit(); }); });
    if (window.FormCreate()) {
      window.FormShow();
      result = app.exec();
    }
    instance->OnMessage = nullptr;
    restartProgram = window.RestartProgram();
  }
  mainThread.close();
  if (!restartProgram.empty()) {
    // The new version, installed by the update step, once this one no longer holds the lock.
    instance.reset();
    std::string error;
    if (platform::StartAgain(restartProgram, platform::OwnArguments(), &error))
      log.AddLog(0, 0, "Console.main", "started " + restartProgram);
    else
      log.AddLog(1, 0, "Console.main", "cannot start " + restartProgram + ": " + error);
  }
  log.Stop();
  return result;
}
