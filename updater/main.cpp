// Update_Quorvan: replaces another program's files from an update archive and restarts it.
//   Update_Quorvan MODE BASEURL ARCHIVE WAITEXE RESTART BUFFERSIZE
// MODE 2: RESTART is a service name (no "." and no "/"), else a program path. The updater works
// in its own folder (the program's folder Update) and unpacks into the folder above it; its log
// goes to Log/ beside it. QUORVAN_UPDATER_PASS_MS shortens its waits (tests).

#include "platform/NumberLocale.h"
#include <QCoreApplication>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/TLog.h"
#include "platform/CommandLine.h"
#include "platform/FileVersion.h"
#include "platform/ProgramFolder.h"
#include "updater/UUpdateFunc.h"

int main(int argc, char** argv) {
  // Started by the programs it updates, with six plain arguments.
  const quorvan::platform::CommandLineSpec commandLine{
      "Update_Quorvan", "MODE BASEURL ARCHIVE WAITEXE RESTART BUFFERSIZE", {}, true};
  const auto verdict = quorvan::platform::CheckCommandLine(argc, argv, commandLine);
  if (verdict != quorvan::platform::CommandLineVerdict::Run) return quorvan::platform::ExitCodeFor(verdict);

  QCoreApplication app(argc, argv);
  quorvan::platform::UseCNumberLocale();
  namespace qu = quorvan::updater;

  const std::filesystem::path folder = quorvan::platform::ExecutablePath().parent_path();
  std::vector<std::string> args(argv + 1, argv + argc);
  qu::TUpdateTimings timings;
  if (const char* pass = std::getenv("QUORVAN_UPDATER_PASS_MS")) {
    const int ms = std::atoi(pass);
    if (ms > 0) timings.passMs = ms;
  }

  quorvan::common::TLog log(quorvan::common::TLog::kLogTypeDaily, folder,
                            quorvan::common::TLog::kDefaultRetentionDays);
  log.Start();
  log.AddLog(0, 0, "Update_Quorvan", "version " + quorvan::platform::OwnFileVersion());

  qu::TUpdateRun run(qu::TUpdateArguments::Parse(args), folder, timings);
  run.log = [&log](int level, const std::string& text) { log.AddLog(level, 0, "TUpdateRun.RunUpdate", text); };
  int code = 0;
  try {
    const auto outcome = run.RunUpdate();
    code = outcome == qu::TUpdateOutcome::Updated ? 0 : outcome == qu::TUpdateOutcome::Failed ? 1 : 2;
  } catch (const std::exception& e) {
    log.AddLog(1, 0, "Update_Quorvan", std::string("unexpected error: ") + e.what());
    code = 3;
  }
  log.Stop();
  return code;
}
