#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::platform {

// Starting and ending other programs by argument list and by exact executable path; never
// through a shell, never by a loose name.

struct SpawnOptions {
  std::vector<std::string> environment;  // extra "NAME=value" entries on top of ours
  std::filesystem::path workingDirectory;  // empty: ours
  bool quiet = false;                      // stdin, stdout and stderr to /dev/null
};

// Starts program with args (argv[1..]) as a process of its own session that outlives us and is
// never our child (no zombie is left behind). Descriptors other than 0..2 are not inherited, so
// our sockets do not stay bound in it. Returns its pid, or -1 with error set when it could not be
// started (a missing or non-executable file included).
pid_t SpawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const SpawnOptions& options = {}, std::string* error = nullptr);

// A desktop program's start of its next run (after an update, or a change that needs one):
// SpawnDetached with its output to /dev/null, since ours may go to a pipe that closes with us.
bool StartAgain(const std::filesystem::path& program, const std::vector<std::string>& args, std::string* error);

// Runs argv[0] (a path) with argv as its arguments, standard input from /dev/null, as our child,
// and takes its whole standard output into out. It is killed when stop becomes true ("abandoned"),
// after timeLimit, or once its output passes outputLimit. True when it ran and exited with 0;
// otherwise false with the reason in error (its standard error's first 4 KiB included).
bool RunAndCapture(const std::vector<std::string>& argv, const std::atomic<bool>& stop,
                   std::chrono::seconds timeLimit, std::size_t outputLimit, std::string& out, std::string& error);

// The pids of the live processes whose executable is exactly this file (links resolved; a file
// replaced on disk while the process runs still counts). Zombies do not count.
std::vector<pid_t> ProcessesOfExecutable(const std::filesystem::path& program);
bool IsProcessRunning(const std::filesystem::path& program);

// Sends sig to every process of ProcessesOfExecutable(program) but ourselves; the number signalled.
int SignalProcessesOfExecutable(const std::filesystem::path& program, int sig);

// True when the process exists and is not a zombie.
bool IsProcessAlive(pid_t pid);
// The executable of a process; empty when it cannot be read.
std::filesystem::path ProcessExecutable(pid_t pid);

// The lower-cased file names a process goes by: its executable's, then the one its first argument
// names ("/" and "\\" both separate folders, so a program run under a Windows loader counts by
// the name it was started as). Either may be missing.
std::vector<std::string> ProcessFileNames(pid_t pid);
// The first live process, in pid order, one of whose ProcessFileNames is in lowerNames: that
// name; empty when there is none or /proc cannot be read. With a display, a process whose
// environment names another DISPLAY belongs to another desktop and does not count (one whose
// environment cannot be read, or names none, does).
std::string FirstProcessNamed(const std::vector<std::string>& lowerNames, const std::string& display = {});
// The DISPLAY of a process's environment; empty when it names none or cannot be read.
std::string ProcessDisplay(pid_t pid);

}  // namespace quorvan::platform
