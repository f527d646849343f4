// Update_Quorvan: replaces another program's files from an update archive and restarts it.
//   Update_Quorvan MODE BASEURL ARCHIVE WAITEXE RESTART BUFFERSIZE [ARGUMENT...]
//   Update_Quorvan --request PROGRAM
// MODE 2: RESTART is a service name (no "." and no "/"), else a program path, started again with
// the ARGUMENTs (those the program was started with). The updater works
// in its own folder (the program's folder Update) and unpacks into the folder above it; its log
// goes to Log/ beside it. QUORVAN_UPDATER_PASS_MS shortens its waits (tests).
// --request: the installed update step of a desktop program (platform/UpdaterLaunch.h), run by
// root from Updater/ in the program's folder: takes the request the running PROGRAM left in
// Update/, installs the archive it names and leaves the outcome in Updater/Update_Quorvan.status.

#include "platform/NumberLocale.h"
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/TLog.h"
#include "common/UExeUpdate.h"
#include "platform/CommandLine.h"
#include "platform/FileVersion.h"
#include "platform/ProgramFolder.h"
#include "platform/UpdaterLaunch.h"
#include "updater/TInstalledRequest.h"
#include "updater/TUpdateTrayNotice.h"
#include "updater/UUpdateFunc.h"

namespace {
constexpr int kArgumentCount = 6;
constexpr const char* kRequestOption = "--request";

namespace qu = quorvan::updater;
namespace fs = std::filesystem;

qu::TUpdateTimings TimingsFromEnvironment() {
  qu::TUpdateTimings timings;
  if (const char* pass = std::getenv("QUORVAN_UPDATER_PASS_MS")) {
    const int ms = std::atoi(pass);
    if (ms > 0) timings.passMs = ms;
  }
  return timings;
}

// The installed update step: exit code 0 installed, 1 failed (the program hears why), 2 no
// request to act on.
int RunRequested(const fs::path& program, quorvan::common::TLog& log) {
  const auto note = [&log](int level, const std::string& text) { log.AddLog(level, 0, "Update_Quorvan.request", text); };
  const fs::path folder = quorvan::platform::ExecutablePath().parent_path();
  const fs::path programFolder = folder.parent_path();
  std::error_code ec;
  // The unit names the program; it must be a file of the folder this updater serves.
  if (fs::weakly_canonical(program, ec).parent_path() != fs::weakly_canonical(programFolder, ec) ||
      !fs::is_regular_file(fs::symlink_status(program, ec))) {
    note(1, "refused: " + program.string() + " is no program of " + programFolder.string());
    return 2;
  }
  qu::TInstalledRequest request;
  std::string why;
  if (!qu::TInstalledRequest::Take(programFolder / quorvan::common::kUpdateFolderName /
                                       quorvan::platform::kUpdaterRequestFileName,
                                   request, why)) {
    note(1, why);
    return 2;
  }
  const fs::path statusFile = folder / quorvan::platform::kUpdaterStatusFileName;
  quorvan::platform::UpdaterStatus status;
  status.id = request.id;
  if (!request.Check(why)) {
    note(1, "request " + request.id + ": " + why);
    status.detail = why;
    if (!quorvan::platform::WriteUpdaterStatus(statusFile, status)) note(1, "cannot write " + statusFile.string());
    return 1;
  }
  note(0, "request " + request.id + ": " + request.url + request.archive + " for " + program.string());
  qu::TUpdateArguments args;
  args.updateMode = 1;
  args.updateUrl = request.url;
  args.updateFile = request.archive;
  args.waitExe = program.string();
  args.restartTarget = program.string();
  args.bufferSize = 1048576;
  qu::TUpdateRun run(args, folder, TimingsFromEnvironment());
  run.programKeepsRunning = true;
  run.log = [&log](int level, const std::string& text) { log.AddLog(level, 0, "TUpdateRun.RunUpdate", text); };
  status.installed = run.RunUpdate() == qu::TUpdateOutcome::Updated;
  status.detail = status.installed ? "version " + quorvan::common::GetFileVersion(program) + " installed" : run.lastError();
  note(status.installed ? 0 : 1, "request " + request.id + ": " + status.detail);
  if (!quorvan::platform::WriteUpdaterStatus(statusFile, status)) note(1, "cannot write " + statusFile.string());
  return status.installed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Started by the programs it updates, with six plain arguments.
  const quorvan::platform::CommandLineSpec commandLine{
      "Update_Quorvan",
      "MODE BASEURL ARCHIVE WAITEXE RESTART BUFFERSIZE [ARGUMENT...] | --request PROGRAM",
      {{qu::TUpdateTrayNotice::kChildOption, "", "(started by the updater) its notice in the tray"},
       {kRequestOption, "PROGRAM", "(the installed update unit) install what PROGRAM asked for in its Update/"}},
      true};
  // The arguments after the six are the restarted program's own (its --home, --pcname, ...).
  const auto verdict = quorvan::platform::CheckCommandLine(std::min(argc, kArgumentCount + 1), argv, commandLine);
  if (verdict != quorvan::platform::CommandLineVerdict::Run) return quorvan::platform::ExitCodeFor(verdict);
  if (argc == 2 && std::string(argv[1]) == qu::TUpdateTrayNotice::kChildOption) return qu::TUpdateTrayNotice::RunChild(argc, argv);
  if (argc == 3 && std::string(argv[1]) == kRequestOption) {
    QCoreApplication app(argc, argv);
    quorvan::platform::UseCNumberLocale();
    quorvan::common::TLog log(quorvan::common::TLog::kLogTypeDaily, quorvan::platform::ExecutablePath().parent_path(),
                              quorvan::common::TLog::kDefaultRetentionDays);
    log.Start();
    log.AddLog(0, 0, "Update_Quorvan", "version " + quorvan::platform::OwnFileVersion());
    const int code = RunRequested(argv[2], log);
    log.Stop();
    return code;
  }
  // Started by hand without them: say how, before any folder or log is made.
  if (argc < kArgumentCount + 1) {
    std::fprintf(stderr, "Update_Quorvan: %d arguments expected, %d given\n%s", kArgumentCount, argc - 1,
                 quorvan::platform::UsageText(commandLine).c_str());
    return quorvan::platform::ExitCodeFor(quorvan::platform::CommandLineVerdict::Refuse);
  }

  QCoreApplication app(argc, argv);
  quorvan::platform::UseCNumberLocale();

  const std::filesystem::path folder = quorvan::platform::ExecutablePath().parent_path();
  std::vector<std::string> args(argv + 1, argv + argc);
  const qu::TUpdateTimings timings = TimingsFromEnvironment();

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
