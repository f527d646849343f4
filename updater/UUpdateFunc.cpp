#include "updater/UUpdateFunc.h"

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cctype>
#include <system_error>

#include "common/UExeUpdate.h"
#include "common/UPublic.h"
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
  return a;
}

bool TUpdateArguments::complete() const {
  return !updateUrl.empty() && !updateFile.empty() && !waitExe.empty() && !restartTarget.empty();
}

TUpdateRun::TUpdateRun(TUpdateArguments args, fs::path updaterFolder, TUpdateTimings timings)
    : m_args(std::move(args)), m_folder(std::move(updaterFolder)), m_timings(timings) {}

void TUpdateRun::note(int level, const std::string& text) const {
  if (log) log(level, text);
}

void TUpdateRun::pause(int passes) const { serveFor(passes * m_timings.passMs); }

bool TUpdateRun::waitWhileRunning(int passes) {
  for (int i = 0; i < passes; ++i) {
    if (!platform::IsProcessRunning(m_args.waitExe)) return true;
    serveFor(m_timings.passMs);
  }
  return !platform::IsProcessRunning(m_args.waitExe);
}

bool TUpdateRun::download(const std::string& archivePath, const std::string& tempPath, std::string& error) {
  THttpClient client;
  int result = 0;
  client.OnFinish = [&result](int r) { result = r == THttpClient::kResultComplete ? 1 : -1; };
  if (!client.Download(m_args.updateUrl + m_args.updateFile, tempPath, m_args.bufferSize)) {
    error = "下载失败";
    return false;
  }
  while (result == 0) serveFor(m_timings.passMs);
  if (result != 1) {
    error = "下载失败";
    return false;
  }
  std::error_code ec;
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

  if (!waitWhileRunning(m_timings.waitPasses)) {
    // Ended by its exact executable only, never by a loose name.
    const int ended = endProgram ? endProgram(m_args.waitExe) : platform::SignalProcessesOfExecutable(m_args.waitExe, SIGKILL);
    note(1, "the program did not end; killed " + std::to_string(ended) + " process(es)");
    if (!waitWhileRunning(m_timings.waitPasses)) {
      note(1, "the program still runs: update abandoned");
      return TUpdateOutcome::ProgramSurvived;
    }
  }

  const fs::path archivePath = m_folder / m_args.updateFile;
  const fs::path tempPath = m_folder / (m_args.updateFile + "_Temp");
  std::string error;
  // The name is joined to our folder and to the URL: a plain name only.
  bool ok = common::IsPlainName(m_args.updateFile);
  if (!ok) error = "refused archive name";
  if (ok) {
    std::error_code ec;
    fs::remove(archivePath, ec);
    fs::remove(tempPath, ec);
    ok = download(archivePath.string(), tempPath.string(), error);
  }
  if (ok) {
    pause(m_timings.settlePasses);
    ok = TArchiveUnpacker::Unpack(archivePath, m_folder.parent_path(), m_folder, error);
  }
  if (ok) {
    note(0, "unpacked " + m_args.updateFile + " into " + m_folder.parent_path().string());
    restart();
    return TUpdateOutcome::Updated;
  }

  note(1, "update failed: " + error);
  std::error_code ec;
  fs::remove(archivePath, ec);
  fs::remove(tempPath, ec);
  if (!common::WriteUpdateFailed(m_folder)) note(1, "cannot write Update.ini");
  pause(m_timings.failurePasses);
  restart();
  return TUpdateOutcome::Failed;
}

void TUpdateRun::restart() {
  const std::string& target = m_args.restartTarget;
  // A path (it holds "/" on Linux) is never a service name.
  if (m_args.updateMode == 2 && target.find('.') == std::string::npos && target.find('/') == std::string::npos) {
    auto services = platform::MakeServiceManager(m_folder.parent_path());
    const bool started = services->StartWinService(target);
    note(started ? 0 : 1, std::string(started ? "started" : "could not start") + " the service " + target);
    return;
  }
  platform::SpawnOptions options;
  options.workingDirectory = fs::path(target).parent_path();
  options.quiet = true;
  std::string error;
  if (platform::SpawnDetached(target, {}, options, &error) > 0) {
    note(0, "started " + target);
  } else {
    note(1, "could not start " + target + ": " + error);
  }
}

}  // namespace quorvan::updater
