#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::updater {

// The update procedure: wait for (or end) the program being replaced, download its archive into
// the updater's folder, unpack it over the program's folder (the folder above), restart the
// program or its service. A failed download or unpacking, or a new program that cannot be
// started, puts the old files back, removes the archive files, writes IsUpdate=0 into Update.ini
// beside the updater and restarts the old program.
//
// Command line: mode, base URL (ending in "/"), archive name, program to wait for, program or
// service to restart, download buffer size; any further arguments are the restarted program's.
struct TUpdateArguments {
  int updateMode = 0;        // 2: the restart target is a service name when it holds no "."
  std::string updateUrl;
  std::string updateFile;
  std::string waitExe;
  std::string restartTarget;
  long bufferSize = 0;
  // Handed to a restarted program (not to a service): the arguments the old one was started with.
  std::vector<std::string> restartArguments;

  // Missing arguments count as empty; a mode or size that is not a whole number counts as 0.
  static TUpdateArguments Parse(const std::vector<std::string>& args);
  // Arguments 2 to 5 all present (after trimming).
  bool complete() const;
};

struct TUpdateTimings {
  int passMs = 100;          // one pass of every wait
  int waitPasses = 100;      // passes before and after ending the program
  int settlePasses = 10;     // pause between download and unpacking
  int failurePasses = 20;    // pause before restarting after a failure
};

// Bounds of one update, read from Update.ini beside the updater (section Update), so that a
// trickling or endless server, or an archive that unpacks to far more than it weighs, fails the
// update instead of hanging it or filling the disk while the program is stopped.
struct TUpdateLimits {
  static constexpr int kDefaultMaxArchiveMB = 512;
  static constexpr int kDefaultMaxUnpackedMB = 2048;
  static constexpr int kDefaultDownloadSeconds = 30 * 60;

  std::int64_t maxArchiveBytes = static_cast<std::int64_t>(kDefaultMaxArchiveMB) << 20;
  std::uint64_t maxUnpackedBytes = static_cast<std::uint64_t>(kDefaultMaxUnpackedMB) << 20;
  long downloadLimitMs = kDefaultDownloadSeconds * 1000L;

  // Keys MaxArchiveMB, MaxUnpackedMB and DownloadTimeLimitSeconds; a missing or non-positive
  // value keeps the default.
  static TUpdateLimits Read(const std::filesystem::path& updaterFolder);
};

enum class TUpdateOutcome {
  NothingToDo,      // arguments missing
  ProgramSurvived,  // the program did not end; nothing downloaded, nothing restarted
  Updated,
  Failed,           // old program restarted, IsUpdate=0 written (also when the new one would not start)
};

class TUpdateRun {
 public:
  // updaterFolder: the updater's own folder (Update); the program's folder is its parent.
  // Limits are read from Update.ini in updaterFolder.
  TUpdateRun(TUpdateArguments args, std::filesystem::path updaterFolder, TUpdateTimings timings = {});

  // Receives each step's log line (level 0 info, 1 error).
  std::function<void(int level, const std::string& text)> log;

  // Ends the program after the first wait; the number of processes signalled. Empty: SIGKILL
  // to the processes of exactly that executable.
  std::function<int(const std::filesystem::path& program)> endProgram;

  // The installed update step of a desktop program (platform/UpdaterLaunch.h): the program keeps
  // running while its files are replaced and starts itself again; the updater neither waits for
  // it nor starts anything, and leaves Update.ini to the program. The new restart target must be
  // a regular file that every user may run, else the old files go back.
  bool programKeepsRunning = false;

  TUpdateOutcome RunUpdate();
  // Why the last run failed; empty after an update.
  const std::string& lastError() const { return m_error; }

 private:
  bool waitWhileRunning(int passes);
  bool download(const std::string& archivePath, const std::string& tempPath, std::string& error);
  // Starts the program or its service; false when that failed.
  bool restart();
  // For a program that starts itself again: whether its users can run the new file.
  bool restartTargetRunnable();
  void makeRestartTargetExecutable() const;
  void note(int level, const std::string& text) const;
  void pause(int passes) const;

  TUpdateArguments m_args;
  std::filesystem::path m_folder;
  TUpdateTimings m_timings;
  TUpdateLimits m_limits;
  std::string m_error;
};

}  // namespace quorvan::updater
