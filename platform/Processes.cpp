/*
 * Starts, finds and signals processes on Linux. SpawnDetached double-forks into a new session and
 * learns the grandchild's pid and any exec error over two pipes. RunAndCapture runs a program with
 * posix_spawn, collects stdout and stderr with poll, and kills it on a stop flag, time limit or
 * output limit. The lookup helpers scan /proc: executable links, command lines, stat states and
 * DISPLAY variables. ProcessesOfExecutable builds on them for IsProcessRunning and
 * SignalProcessesOfExecutable.
 */
#include "platform/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <linux/close_range.h>
#include <sys/syscall.h>

extern char** environ;

namespace quorvan::platform {

namespace {

// Falls back to a purely lexical form when the path cannot be resolved, so a missing program still
// compares consistently.
std::filesystem::path normalised(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// False on end of file or error before size bytes arrived, so a writer that exits early is
// detected.
bool readAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives up silently on error; the reader notices the short data.
void writeAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

pid_t SpawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const SpawnOptions& options, std::string* error) {
  // Everything the children need is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> argStore;
  argStore.push_back(program.string());
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    // The name includes the '=', so "PATH=/usr/bin" yields "PATH=" and is dropped when an extra
    // entry starts with "PATH=". An inherited entry without '=' yields an empty name and is
    // dropped whenever any extra entry is given.
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& extra : options.environment) replaced = replaced || extra.rfind(name, 0) == 0;
    if (!replaced) envStore.push_back(entry);
  }
  // Extra entries come last and take the place of the inherited ones they replaced.
  envStore.insert(envStore.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string path = program.string();
  const std::string dir = options.workingDirectory.string();

  // The middle process reports the child's pid, the child why it could not start, each on a pipe
  // of its own: a child that fails at once must not write into the middle of the pid.
  int report[2];
  int failure[2];
  // Both pipes are close-on-exec, so a successful execve closes the child's failure end and the
  // reader sees end of file instead of an error number.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return -1;
  }
  if (::pipe2(failure, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  const pid_t middle = ::fork();
  if (middle < 0) {
    if (error) *error = std::strerror(errno);
    for (int fd : {report[0], report[1], failure[0], failure[1]}) ::close(fd);
    return -1;
  }
  if (middle == 0) {
    ::close(report[0]);
    ::close(failure[0]);
    ::setsid();
    const pid_t child = ::fork();
    if (child != 0) {
      const std::int64_t pid = child;
      // The pid is sent as a fixed 64-bit value, and the parent reads exactly that size.
      writeAll(report[1], &pid, sizeof pid);
      ::_exit(0);
    }
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.quiet) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
      }
    }
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      const int err = errno;
      // The error number reaches the caller through the failure pipe; exit code 127 is seen only
      // by the middle process, which has already left.
      writeAll(failure[1], &err, sizeof err);
      ::_exit(127);
    }
    ::execve(path.c_str(), argv.data(), envp.data());
    const int err = errno;
    writeAll(failure[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(failure[1]);
  std::int64_t pid = -1;
  // The failure read returns only after the middle process has exited and the grandchild has
  // either exec'd or written its errno, so a true result always carries a complete error number.
  const bool gotPid = readAll(report[0], &pid, sizeof pid);
  int err = 0;
  const bool failed = gotPid && readAll(failure[0], &err, sizeof err);
  ::close(report[0]);
  ::close(failure[0]);
  int status = 0;
  // Reaps the middle process, which exits right after reporting the pid.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // No pid arrives when the middle fork failed or the middle process died before writing.
  if (!gotPid || pid <= 0) {
    if (error) *error = "cannot start a process";
    return -1;
  }
  if (failed) {
    if (error) *error = std::strerror(err);
    return -1;
  }
  return static_cast<pid_t>(pid);
}

bool IsProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name in parentheses may itself contain ')', so the last one is used; the state
  // letter follows one space after it.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  // Zombie and dead processes count as gone.
  return state != 'Z' && state != 'X';
}

std::filesystem::path ProcessExecutable(pid_t pid) {
  char buffer[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // One byte is left over, and a link that fills the buffer is used as returned.
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string target(buffer, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    target.erase(target.size() - kDeleted.size());
  return target;
}

bool StartAgain(const std::filesystem::path& program, const std::vector<std::string>& args, std::string* error) {
  SpawnOptions quiet;
  quiet.quiet = true;
  // Quiet detaches all three standard streams to /dev/null.
  return SpawnDetached(program, args, quiet, error) > 0;
}

std::vector<pid_t> ProcessesOfExecutable(const std::filesystem::path& program) {
  std::vector<pid_t> pids;
  const auto wanted = normalised(program);
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only all-digit names in /proc are processes.
    if (pid <= 0 || end == nullptr || *end != '\0') continue;
    const auto exe = ProcessExecutable(static_cast<pid_t>(pid));
    // Exact path equality after normalising the wanted path; processes whose link cannot be read,
    // such as other users' processes, are skipped.
    if (exe.empty() || exe != wanted) continue;
    if (IsProcessAlive(static_cast<pid_t>(pid))) pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

namespace {

std::string lowerFileName(const std::string& path) {
  // Both separators are accepted, so "C:\\bin\\App.EXE" gives "app.exe".
  const auto slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

std::vector<std::string> ProcessFileNames(pid_t pid) {
  std::vector<std::string> names;
  const auto exe = ProcessExecutable(pid);
  if (!exe.empty()) names.push_back(lowerFileName(exe.string()));
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string first;
  if (std::getline(cmdline, first, '\0') && !first.empty()) {
    std::string name = lowerFileName(first);
    // For example an executable at "/usr/bin/Foo" started as "foo" gives only "foo", while a
    // different argv[0] adds a second name.
    if (!name.empty() && (names.empty() || names[0] != name)) names.push_back(std::move(name));
  }
  return names;
}

std::string ProcessDisplay(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(file, entry, '\0')) {
    // Only the value after "DISPLAY=" is returned; a process without that variable gives an empty
    // string.
    if (entry.rfind("DISPLAY=", 0) == 0) return entry.substr(8);
  }
  return {};
}

std::string FirstProcessNamed(const std::vector<std::string>& lowerNames, const std::string& display) {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && end != nullptr && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  // Sorting by pid makes the result independent of /proc's listing order.
  std::sort(pids.begin(), pids.end());
  for (const pid_t pid : pids) {
    for (const auto& name : ProcessFileNames(pid)) {
      if (std::find(lowerNames.begin(), lowerNames.end(), name) == lowerNames.end() || !IsProcessAlive(pid)) continue;
      if (!display.empty()) {
        const std::string theirs = ProcessDisplay(pid);
        // A process on another display is skipped completely; one without DISPLAY matches any
        // display.
        if (!theirs.empty() && theirs != display) break;
      }
      // Returns the matched name, not the pid.
      return name;
    }
  }
  return {};
}

bool RunAndCapture(const std::vector<std::string>& argv, const std::atomic<bool>& stop,
                   std::chrono::seconds timeLimit, std::size_t outputLimit, std::string& out, std::string& error) {
  out.clear();
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    close(outPipe[0]);
    close(outPipe[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a program waiting for input sees end of file instead of
  // hanging.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must close, or the reads below would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    error = argv[0] + " cannot be started: " + std::strerror(spawned);
    return false;
  }
  std::string err;
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  std::string ended;  // why we ended it
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    // Conditions are checked in this order on every pass, at least every 50 ms given poll's
    // timeout; the first one that holds names the reason.
    if (stop.load()) ended = "abandoned";
    else if (std::chrono::steady_clock::now() > deadline) ended = "no end after " + std::to_string(timeLimit.count()) + " s";
    else if (out.size() > outputLimit) ended = "output past its limit";
    if (!ended.empty()) {
      kill(pid, SIGKILL);
      break;
    }
    // EINTR just repeats the loop, while another poll error stops reading without killing the
    // program.
    if (poll(fds, 2, 50) < 0 && errno != EINTR) break;
    for (auto& fd : fds) {
      if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fd.fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string& sink = fd.fd == outPipe[0] ? out : err;
        // stdout is always kept and bounded only by the check above, so it can exceed outputLimit
        // by up to one 64 KiB read; stderr stops growing once it reaches 4096 bytes.
        if (&sink == &out || err.size() < 4096) sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.fd = -1;
        --open;
      }
    }
  }
  // The process is reaped after a kill as well, so it never stays a zombie.
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended.empty()) {
    error = argv[0] + ": " + ended;
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // simplified collapses the stderr text's whitespace and line breaks so it fits on one line,
    // for example "tool failed (2): bad option".
    const QString message = QString::fromUtf8(err.data(), static_cast<qsizetype>(err.size())).simplified();
    error = argv[0] + (WIFSIGNALED(status) ? " ended by signal " + std::to_string(WTERMSIG(status))
                                           : " failed (" + std::to_string(WEXITSTATUS(status)) + ")");
    if (!message.isEmpty()) error += ": " + message.toStdString();
    return false;
  }
  return true;
}

bool IsProcessRunning(const std::filesystem::path& program) { return !ProcessesOfExecutable(program).empty(); }

int SignalProcessesOfExecutable(const std::filesystem::path& program, int sig) {
  int n = 0;
  for (const pid_t pid : ProcessesOfExecutable(program)) {
    // The calling process itself is never signalled, even when it runs the same executable.
    if (pid == ::getpid()) continue;
    if (::kill(pid, sig) == 0) ++n;
  }
  return n;
}

}  // namespace quorvan::platform
