#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::updater {

// The update procedure: wait for (or end) the program being replaced, download its archive into
// the updater's folder, unpack it over the program's folder (the folder above), restart the
// program or its service. A failed download or unpacking removes the archive files, writes
// IsUpdate=0 into Update.ini beside the updater and restarts the old program.
//
// Command line: mode, base URL (ending in "/"), archive name, program to wait for, program or
// service to restart, download buffer size.
struct TUpdateArguments {
  int updateMode = 0;        // 2: the restart target is a service name when it holds no "."
  std::string updateUrl;
  std::string updateFile;
  std::string waitExe;
  std::string restartTarget;
  long bufferSize = 0;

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

enum class TUpdateOutcome {
  NothingToDo,      // arguments missing
  ProgramSurvived,  // the program did not end; nothing downloaded, nothing restarted
  Updated,
  Failed,           // old program restarted, IsUpdate=0 written
};

class TUpdateRun {
 public:
  // updaterFolder: the updater's own folder (Update); the program's folder is its parent.
  TUpdateRun(TUpdateArguments args, std::filesystem::path updaterFolder, TUpdateTimings timings = {});

  // Receives each step's log line (level 0 info, 1 error).
  std::function<void(int level, const std::string& text)> log;

  // Ends the program after the first wait; the number of processes signalled. Empty: SIGKILL
  // to the processes of exactly that executable.
  std::function<int(const std::filesystem::path& program)> endProgram;

  TUpdateOutcome RunUpdate();

 private:
  bool waitWhileRunning(int passes);
  bool download(const std::string& archivePath, const std::string& tempPath, std::string& error);
  void restart();
  void note(int level, const std::string& text) const;
  void pause(int passes) const;

  TUpdateArguments m_args;
  std::filesystem::path m_folder;
  TUpdateTimings m_timings;
};

}  // namespace quorvan::updater
