#include "platform/NumberLocale.h"
#include "tools/common/TToolProgram.h"

#include "common/ui/EndAtStopSignal.h"
#include "common/ui/QtTranslations.h"
#include "platform/CommandLine.h"
#include "platform/DaemonSignals.h"
#include "platform/ProgramFolder.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <string>

namespace quorvan::tools {

namespace {
constexpr int kHandOverTimeoutMs = 3000;
}

int RunTool(int argc, char** argv, const std::string& instanceName,
            const std::function<std::unique_ptr<TToolFrame>(const std::filesystem::path& folder)>& makeWindow) {
  const std::string program =
      argc > 0 && argv && argv[0] ? std::filesystem::path(argv[0]).filename().string() : std::string("tool");
  const platform::CommandLineSpec commandLine{
      program,
      "[--home DIR]",
      {{"--home", "DIR", "the service's program folder, whose ini file the tool edits (default: the tool's folder)"}},
      false,
      true};
  const auto verdict = platform::CheckCommandLine(argc, argv, commandLine);
  if (verdict != platform::CommandLineVerdict::Run) return platform::ExitCodeFor(verdict);

  QApplication app(argc, argv);
  quorvan::platform::UseCNumberLocale();
  // The programs speak Chinese; so do the buttons of Qt's own dialogs.
  quorvan::ui::LoadQtTranslations(app);
  app.setQuitOnLastWindowClosed(false);
  platform::SingleInstance instance(instanceName);
  if (!instance.tryAcquire()) {
    if (!instance.sendToRunning(QStringLiteral("activate"), kHandOverTimeoutMs)) {
      std::fprintf(stderr, "%s: another instance runs but did not answer: %s\n", instanceName.c_str(),
                   instance.lastError().c_str());
      return 1;
    }
    return 0;
  }
  // The session's end (SIGTERM, or Ctrl+C by hand) ends the tool at any point, its save question
  // included (answered as No: nothing is written half-way through a session's end). Taken before
  // the window is made: making it may already show a box (a status port another program holds).
  std::unique_ptr<TToolFrame> window;
  platform::DaemonSignals stopSignals;
  std::string error;
  if (!stopSignals.install(&error)) std::fprintf(stderr, "%s: stop signals not handled: %s\n", program.c_str(), error.c_str());
  QObject::connect(&stopSignals, &platform::DaemonSignals::stopRequested, &app, [&window](int) {
    ui::EndAtStopSignal([&window] {
      if (window) window->EndAtStop();
    });
  });
  const std::filesystem::path folder = platform::ResolveProgramFolder(argc, argv);
  window = makeWindow(folder);
  if (!window) return 1;
  // A stop while the window was being made found none to tell.
  if (platform::DaemonSignals::Received()) window->EndAtStop();
  QObject::connect(window.get(), &TToolFrame::Exited, &app, &QApplication::quit, Qt::QueuedConnection);
  instance.OnMessage = [&window](const QString&) {
    window->Activate();
    return QStringLiteral("0");
  };
  window->show();
  // The path check runs once the window is up, as its message box needs it.
  QTimer::singleShot(100, window.get(), [&window] { window->CheckServicePath(); });
  const int result = app.exec();
  instance.OnMessage = nullptr;
  return result;
}

}  // namespace quorvan::tools
