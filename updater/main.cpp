// Update_Quorvan: replaces another program's files from an update archive and restarts it.
//   Update_Quorvan MODE BASEURL ARCHIVE WAITEXE RESTART BUFFERSIZE
// MODE 2: RESTART is a service name (no "." and no "/"), else a program path. The updater works
// in its own folder (the program's folder Update) and unpacks into the folder above it; its log
// goes to Log/ beside it. QUORVAN_UPDATER_PASS_MS shortens its waits (tests).

#include "platform/NumberLocale.h"
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/TLog.h"
#include "platform/CommandLine.h"
#include "platform/FileVersion.h"
#include "platform/ProgramFolder.h"
#include "updater/TUpdateTrayNotice.h"
#include "updater/UUpdateFunc.h"

namespace {
constexpr int kArgumentCount = 6;
}  // namespace

int main(int argc, char** argv) {
  // Started by the programs it updates, with six plain arguments.
  namespace qu = quorvan::updater;
  const quorvan::platform::CommandLineSpec commandLine{
      "Update_Quorvan",
      "MODE BASEURL ARCHIVE WAITEXE RESTART BUFFERSIZE",
      {{qu::TUpdateTrayNotice::kChildOption, "", "(started by the updater) its notice in the tray"}},
      true};
  const auto verdict = quorvan::platform::CheckCommandLine(argc, argv, commandLine);
  if (verdict != quorvan::platform::CommandLineVerdict::Run) return quorvan::platform::ExitCodeFor(verdict);
  if (argc == 2 && std::string(argv[1]) == qu::TUpdateTrayNotice::kChildOption) return qu::TUpdateTrayNotice::RunChild(argc, argv);
  // Started by hand without them: say how, before any folder or log is made.
  if (argc != kArgumentCount + 1) {
    std::fprintf(stderr, "Update_Quorvan: %d arguments expected, %d given\n%s", kArgumentCount, argc - 1,
                 quorvan::platform::UsageText(commandLine).c_str());
    return quorvan::platform::ExitCodeFor(quorvan::platform::CommandLineVerdict::Refuse);
  }

  QCoreApplication app(argc, argv);
  quorvan::platform::UseCNumberLocale();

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

  // Started from a desktop with a tray: the notice shows there while the update runs.
  qu::TUpdateTrayNotice notice;
  std::string noNotice;
  if (notice.Show(quorvan::platform::ExecutablePath().string(), noNotice)) {
    log.AddLog(0, 0, "Update_Quorvan", "tray notice shown");
  } else {
    log.AddLog(0, 0, "Update_Quorvan", "no tray notice: " + noNotice);
  }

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
  notice.Hide();
  log.Stop();
  return code;
}
