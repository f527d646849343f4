#include "platform/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::filesystem::path normalised(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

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
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& extra : options.environment) replaced = replaced || extra.rfind(name, 0) == 0;
    if (!replaced) envStore.push_back(entry);
  }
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
  const bool gotPid = readAll(report[0], &pid, sizeof pid);
  int err = 0;
  const bool failed = gotPid && readAll(failure[0], &err, sizeof err);
  ::close(report[0]);
  ::close(failure[0]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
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
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

std::filesystem::path ProcessExecutable(pid_t pid) {
  char buffer[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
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
    if (pid <= 0 || end == nullptr || *end != '\0') continue;
    const auto exe = ProcessExecutable(static_cast<pid_t>(pid));
    if (exe.empty() || exe != wanted) continue;
    if (IsProcessAlive(static_cast<pid_t>(pid))) pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

namespace {

std::string lowerFileName(const std::string& path) {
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
    if (!name.empty() && (names.empty() || names[0] != name)) names.push_back(std::move(name));
  }
  return names;
}

std::string ProcessDisplay(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(file, entry, '\0')) {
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
  std::sort(pids.begin(), pids.end());
  for (const pid_t pid : pids) {
    for (const auto& name : ProcessFileNames(pid)) {
      if (std::find(lowerNames.begin(), lowerNames.end(), name) == lowerNames.end() || !IsProcessAlive(pid)) continue;
      if (!display.empty()) {
        const std::string theirs = ProcessDisplay(pid);
        if (!theirs.empty() && theirs != display) break;
      }
      return name;
    }
  }
  return {};
}

bool IsProcessRunning(const std::filesystem::path& program) { return !ProcessesOfExecutable(program).empty(); }

int SignalProcessesOfExecutable(const std::filesystem::path& program, int sig) {
  int n = 0;
  for (const pid_t pid : ProcessesOfExecutable(program)) {
    if (pid == ::getpid()) continue;
    if (::kill(pid, sig) == 0) ++n;
  }
  return n;
}

}  // namespace quorvan::platform
