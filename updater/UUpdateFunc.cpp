/*
 * Carries out one update run: parse the command line, read size and time limits, wait for or kill
 * the old program, download the archive, unpack it over the program's folder and restart.
 * RunUpdate drives these steps in order. download runs THttpClient and serves events until
 * OnFinish fires, since that callback comes from a timer on this thread. The unpacker is committed
 * only after the new program starts or proves runnable, and is rolled back otherwise. Set log,
 * endProgram and programKeepsRunning before calling RunUpdate.
 */
#include "updater/UUpdateFunc.h"

#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cctype>
#include <system_error>

#include "common/UExeUpdate.h"
#include "common/UPublic.h"
#include "platform/IniFile.h"
#include "platform/Processes.h"
#include "platform/ServiceControl.h"
#include "updater/TArchiveUnpacker.h"
#include "updater/THttpClient.h"

namespace quorvan::updater {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string s) {
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

// Returns 0 for anything but an optionally signed run of digits; the 18-character cap keeps stol
// within a 64-bit long. For example, " 42 " gives 42, while "-" and "4x" give 0.
long wholeNumber(const std::string& text) {
  const std::string t = trimmed(text);
  if (t.empty() || t.size() > 18) return 0;
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return 0;
  for (std::size_t j = i; j < t.size(); ++j) {
    if (!std::isdigit(static_cast<unsigned char>(t[j]))) return 0;
  }
  return std::stol(t);
}

// Serves pending events for ms, in short steps.
void serveFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  // Runs at least one step even when ms is 0 or less. Each step sleeps at most 5 ms, so ms = 100
  // takes about 20 steps.
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(static_cast<unsigned long>(std::min(5, std::max(1, ms))));
  } while (timer.elapsed() < ms);
}

}  // namespace

TUpdateArguments TUpdateArguments::Parse(const std::vector<std::string>& args) {
  auto at = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
  TUpdateArguments a;
  a.updateMode = static_cast<int>(wholeNumber(at(0)));
  a.updateUrl = trimmed(at(1));
  a.updateFile = trimmed(at(2));
  a.waitExe = trimmed(at(3));
  a.restartTarget = trimmed(at(4));
  a.bufferSize = wholeNumber(at(5));
  // Arguments from the seventh on are passed through untrimmed and in order.
  if (args.size() > 6) a.restartArguments.assign(args.begin() + 6, args.end());
  return a;
}

// The mode and buffer size are not required: a buffer of 0 is raised to the client's 32 KiB
// minimum.
bool TUpdateArguments::complete() const {
  return !updateUrl.empty() && !updateFile.empty() && !waitExe.empty() && !restartTarget.empty();
}

TUpdateLimits TUpdateLimits::Read(const fs::path& updaterFolder) {
  const platform::IniFile ini(updaterFolder / common::kUpdateIniFileName);
  TUpdateLimits limits;
  if (const int mb = ini.readInteger("Update", "MaxArchiveMB", 0); mb > 0) {
    // Shifting by 20 turns MiB into bytes: MaxArchiveMB=100 gives 104857600.
    limits.maxArchiveBytes = static_cast<std::int64_t>(mb) << 20;
  }
  if (const int mb = ini.readInteger("Update", "MaxUnpackedMB", 0); mb > 0) {
    limits.maxUnpackedBytes = static_cast<std::uint64_t>(mb) << 20;
  }
  if (const int seconds = ini.readInteger("Update", "DownloadTimeLimitSeconds", 0); seconds > 0) {
    limits.downloadLimitMs = seconds * 1000L;
  }
  return limits;
}

TUpdateRun::TUpdateRun(TUpdateArguments args, fs::path updaterFolder, TUpdateTimings timings)
    : m_args(std::move(args)),
      m_folder(std::move(updaterFolder)),
      m_timings(timings),
      m_limits(TUpdateLimits::Read(m_folder)) {}

void TUpdateRun::note(int level, const std::string& text) const {
  if (log) log(level, text);
}

void TUpdateRun::pause(int passes) const { serveFor(passes * m_timings.passMs); }

bool TUpdateRun::waitWhileRunning(int passes) {
  // Checks up to passes + 1 times, over about passes * passMs. With the default timings that is
  // 101 checks over about 10 s.
  for (int i = 0; i < passes; ++i) {
    if (!platform::IsProcessRunning(m_args.waitExe)) return true;
    serveFor(m_timings.passMs);
  }
  return !platform::IsProcessRunning(m_args.waitExe);
}

bool TUpdateRun::download(const std::string& archivePath, const std::string& tempPath, std::string& error) {
  THttpClient client;
  int result = 0;
  // result stays 0 while the transfer runs, then becomes 1 or -1. OnFinish is called from the
  // client's watch timer on this thread, so the loop below must keep serving events, or it never
  // ends.
  client.OnFinish = [&result](int r) { result = r == THttpClient::kResultComplete ? 1 : -1; };
  client.setLimits(m_limits.maxArchiveBytes, m_limits.downloadLimitMs);
  if (!client.Download(m_args.updateUrl + m_args.updateFile, tempPath, m_args.bufferSize)) {
    error = "下载失败";
    return false;
  }
  while (result == 0) serveFor(m_timings.passMs);
  if (result != 1) {
    error = "下载失败 (" + client.lastError() + ")";
    return false;
  }
  std::error_code ec;
  // The archive takes its final name only after a complete download, so a partial body never sits
  // under archivePath.
  fs::rename(tempPath, archivePath, ec);
  if (ec) {
    error = "改名失败";
    return false;
  }
  return true;
}

TUpdateOutcome TUpdateRun::RunUpdate() {
  if (!m_args.complete()) {
    note(1, "arguments missing: nothing to do");
    return TUpdateOutcome::NothingToDo;
  }
  note(0, "update of " + m_args.waitExe + " from " + m_args.updateUrl + m_args.updateFile);
  m_error.clear();

  // A program that restarts itself keeps running, so both the wait and the kill are skipped.
  if (!programKeepsRunning && !waitWhileRunning(m_timings.waitPasses)) {
    // Ended by its exact executable only, never by a loose name.
    const int ended = endProgram ? endProgram(m_args.waitExe) : platform::SignalProcessesOfExecutable(m_args.waitExe, SIGKILL);
    note(1, "the program did not end; killed " + std::to_string(ended) + " process(es)");
    if (!waitWhileRunning(m_timings.waitPasses)) {
      note(1, "the program still runs: update abandoned");
      return TUpdateOutcome::ProgramSurvived;
    }
  }

  std::string error;
  // The name is joined to our folder and to the URL: a plain name only. A refused name touches
  // no file at all, not even on the failure path.
  const bool plainName = common::IsPlainName(m_args.updateFile);
  const fs::path archivePath = m_folder / (plainName ? m_args.updateFile : std::string());
  const fs::path tempPath = m_folder / (plainName ? m_args.updateFile + "_Temp" : std::string());
  bool ok = plainName;
  if (!ok) error = "refused archive name";
  if (ok) {
    std::error_code ec;
    fs::remove(archivePath, ec);
    fs::remove(tempPath, ec);
    ok = download(archivePath.string(), tempPath.string(), error);
  }
  // Constructed before ok is checked. Its target is the parent of the updater's folder, and its
  // size limit comes from Update.ini.
  TArchiveUnpacker unpacker(archivePath, m_folder.parent_path(), m_folder, m_limits.maxUnpackedBytes);
  if (ok) {
    pause(m_timings.settlePasses);
    ok = unpacker.Unpack(error);
  }
  if (ok) {
    note(0, "unpacked " + m_args.updateFile + " into " + m_folder.parent_path().string());
    makeRestartTargetExecutable();
    if (programKeepsRunning ? restartTargetRunnable() : restart()) {
      // Commit is reached only once the new program has proved runnable or has been started.
      unpacker.Commit();
      return TUpdateOutcome::Updated;
    }
    // The new files cannot run: the old ones go back and the failure branch starts them.
    error = programKeepsRunning ? "the new program cannot be run by the desktop's users" : "the new program could not be started";
    std::string rollbackError;
    if (unpacker.Rollback(rollbackError)) {
      note(1, "the replaced files are back");
    } else {
      note(1, rollbackError);
    }
  }

  note(1, "update failed: " + error);
  m_error = error;
  if (plainName) {
    std::error_code ec;
    fs::remove(archivePath, ec);
    fs::remove(tempPath, ec);
  }
  // The running program hears of it and keeps its old files running.
  if (programKeepsRunning) return TUpdateOutcome::Failed;
  if (!common::WriteUpdateFailed(m_folder)) note(1, "cannot write Update.ini");
  // The pause before the old program is restarted lasts failurePasses * passMs, which is 2 s by
  // default.
  pause(m_timings.failurePasses);
  restart();
  return TUpdateOutcome::Failed;
}

void TUpdateRun::makeRestartTargetExecutable() const {
  // An archive made on Windows carries no execute bits; the file we start must have them. Only
  // a file in the program's folder, which the update may have written, is touched.
  const bool service = m_args.updateMode == 2 && m_args.restartTarget.find('.') == std::string::npos &&
                       m_args.restartTarget.find('/') == std::string::npos;
  // Mirrors the test in restart(): a mode-2 target with no dot or slash is a service name, so the
  // executable waited for is the file to fix.
  const fs::path program = service ? fs::path(m_args.waitExe) : fs::path(m_args.restartTarget);
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(m_folder.parent_path(), ec);
  const fs::path file = fs::weakly_canonical(program, ec);
  // Only a file directly inside the program's folder is changed, compared after both paths are
  // resolved through links and . or .. steps.
  if (ec || file.parent_path() != folder) return;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Each read bit is shifted onto the execute bit of the same class: 0644 becomes 0755 and 0640
  // becomes 0750. The & 07777 below drops the file-type bits for chmod.
  const mode_t wanted = st.st_mode | ((st.st_mode & 0444) >> 2);  // executable by whoever may read it
  if (wanted != st.st_mode && ::chmod(file.c_str(), wanted & 07777) != 0) {
    note(1, "cannot make " + file.string() + " executable");
  }
}

// S_IXOTH requires the execute bit for others, so any user of the desktop can start the file.
bool TUpdateRun::restartTargetRunnable() {
  struct stat st {};
  // Not through a link: the file itself, which the unpacking wrote.
  return ::lstat(m_args.restartTarget.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH) != 0;
}

bool TUpdateRun::restart() {
  const std::string& target = m_args.restartTarget;
  // A path (it holds "/" on Linux) is never a service name.
  if (m_args.updateMode == 2 && target.find('.') == std::string::npos && target.find('/') == std::string::npos) {
    auto services = platform::MakeServiceManager(m_folder.parent_path());
    const bool started = services->StartWinService(target);
    note(started ? 0 : 1, std::string(started ? "started" : "could not start") + " the service " + target);
    return started;
  }
  platform::SpawnOptions options;
  // The started program runs in its own folder, and any positive return from SpawnDetached counts
  // as started.
  options.workingDirectory = fs::path(target).parent_path();
  options.quiet = true;
  std::string error;
  if (platform::SpawnDetached(target, m_args.restartArguments, options, &error) > 0) {
    note(0, "started " + target);
    return true;
  }
  note(1, "could not start " + target + ": " + error);
  return false;
}

}  // namespace quorvan::updater
