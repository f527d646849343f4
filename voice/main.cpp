// Voxhall: the voice announcement program (desktop, tray).
//   Voxhall [--home DIR]
// A second start in the same program folder shows the running window and ends. SIGTERM and
// SIGINT (the session ending) run the exit command.

#include "common/ui/QtTranslations.h"
#include "platform/CommandLine.h"
#include "platform/NumberLocale.h"
#include "platform/DaemonSignals.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/ProgramFolder.h"
#include "voice/TFrm_Voxhall.h"
#include "voice/VoxhallAutostart.h"
#include "voice/VoxhallInstance.h"

#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const quorvan::platform::CommandLineSpec commandLine{
      "Voxhall",
      "[--home DIR]",
      {{"--home", "DIR", "program folder: Voice.Ini, Log/, the wave files (default: the executable's folder)"}},
      false,
      true};
  const auto verdict = quorvan::platform::CheckCommandLine(argc, argv, commandLine);
  if (verdict != quorvan::platform::CommandLineVerdict::Run) return quorvan::platform::ExitCodeFor(verdict);

  QApplication app(argc, argv);
  quorvan::platform::UseCNumberLocale();
  // The programs speak Chinese; so do the buttons of Qt's own dialogs.
  quorvan::ui::LoadQtTranslations(app);
  QApplication::setApplicationName(QString::fromUtf8("网吧Velquist - 语音端"));
  QApplication::setQuitOnLastWindowClosed(false);

  const auto folder = quorvan::platform::ResolveProgramFolder(argc, argv);
  auto instance = std::make_unique<quorvan::voice::VoxhallInstance>(folder);
  if (!instance->Acquire()) {
    instance->ActivateRunning();
    return 0;
  }

  quorvan::platform::DaemonSignals stopSignals;
  stopSignals.HoldUntilExit();
  std::string error;
  if (!stopSignals.install(&error)) std::fprintf(stderr, "Voxhall: cannot handle stop signals: %s\n", error.c_str());

  quorvan::platform::MainThread mainThread;
  quorvan::voice::TFrm_Voxhall::Options options;
  options.programFolder = folder;
  options.programPath = quorvan::platform::ExecutablePath().string();
  options.autostartCommand = quorvan::voice::VoxhallAutostart::CommandFor(argc, argv, folder);

  auto window = std::make_unique<quorvan::voice::TFrm_Voxhall>(mainThread, options);
  instance->OnActivate = [&window] { window->ActivateFromOtherInstance(); };
  QObject::connect(&stopSignals, &quorvan::platform::DaemonSignals::stopRequested, window.get(),
                   [&window](int) { window->N_CloseClick(); });
  QObject::connect(window.get(), &quorvan::voice::TFrm_Voxhall::exitRequested, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  if (!window->StartChannels())
    std::fprintf(stderr, "Voxhall: cannot listen on port %d\n", window->Settings().ServerPort);
  window->show();
  const int rc = app.exec();
  const std::string restart = window->RestartProgram();
  mainThread.close();
  // The new version, installed by the update step, once this one has let go of its port and lock.
  window.reset();
  if (!restart.empty()) {
    instance.reset();
    std::string error;
    if (!quorvan::platform::StartAgain(restart, quorvan::platform::OwnArguments(), &error))
      std::fprintf(stderr, "Voxhall: cannot start %s: %s\n", restart.c_str(), error.c_str());
  }
  return rc;
}
