/*
 * Implements the two service controllers behind ServiceManager, plus the helpers that turn a
 * service into systemd unit text. The systemd controller fills the unit and update-unit templates,
 * writes both to the unit folder, and drives systemctl through QProcess with argument lists,
 * reading its "show" output as Key=value lines. The pid-file controller keeps three files per
 * service in its folder: an ini record, a .pid file and a .stopping marker. Its
 * QueryWinServiceState derives the state from these files and from the live process, and its start
 * and stop consult that state first. MakeServiceManager picks a controller from the environment
 * and from whether systemd runs.
 */
#include "platform/ServiceControl.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/IniFile.h"
#include "platform/Processes.h"
#include "platform/ServiceUnitTemplates.h"

namespace quorvan::platform {

namespace {

// Set in the environment of a process the pid-file controller starts; RunningServiceName reads it
// back in that process.
constexpr const char* kServiceEnv = "QUORVAN_SERVICE_NAME";
// When this names the service asked to start, the systemd controller's StartWinService returns
// true without calling systemctl.
constexpr const char* kStartedByUnitEnv = "QUORVAN_SERVICE_STARTED_BY_UNIT";
constexpr const char* kUnitFolder = "/etc/systemd/system";

bool isRegularFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// Runs systemctl with args; its exit code (-1 when it could not run) and its standard output.
int systemctl(const QStringList& args, std::string* output = nullptr) {
  // The program is looked up by name, without a shell; the arguments go over as a list, so a name
  // is never split or expanded.
  QProcess process;
  process.setProgram(QStringLiteral("systemctl"));
  process.setArguments(args);
  process.start();
  // Waits up to 30 s. A timeout or an abnormal exit is killed and reported as -1, so a hung
  // systemctl holds the caller for at most about 31 s. Output is read only after a normal exit.
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    process.waitForFinished(1000);
    return -1;
  }
  if (output) *output = process.readAllStandardOutput().toStdString();
  return process.exitCode();
}

// "Key=value" lines of systemctl show.
std::string showValue(const std::string& text, const std::string& key) {
  const std::string prefix = key + "=";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // Only a line that begins with exactly key= matches, and the first match wins. A missing key
    // and an empty value both give "".
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return {};
}

// The template with every @KEY@ replaced by its value.
std::string fillTemplate(const std::string& text, const ServiceUnitFields& f) {
  // Each '@' is tried against every key. For example, "User=@USER@" with user "q" gives "User=q".
  // A value is appended once and never rescanned, so a value that itself contains "@NAME@" stays
  // literal.
  const std::pair<const char*, const std::string*> keys[] = {
      {"@NAME@", &f.name},     {"@DESCRIPTION@", &f.description}, {"@USER@", &f.user},
      {"@FOLDER@", &f.folder}, {"@PROGRAM@", &f.program},         {"@CAPABILITIES@", &f.capabilities}};
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = text.find('@', pos);
    if (at == std::string::npos) break;
    bool replaced = false;
    for (const auto& [key, value] : keys) {
      if (text.compare(at, std::strlen(key), key) == 0) {
        out.append(text, pos, at - pos);
        out += *value;
        pos = at + std::strlen(key);
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // An '@' that starts no key is copied and scanning resumes just after it; "a@b" gives "a@"
      // here and "b" from the tail.
      out.append(text, pos, at + 1 - pos);
      pos = at + 1;
    }
  }
  // Copies everything after the last replacement or stray '@', or the whole text when it has no
  // '@'.
  out.append(text, std::min(pos, text.size()), std::string::npos);
  return out;
}

bool writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::trunc | std::ios::binary);
  out << text;
  // The stream state after writing, so a file that cannot be opened or written gives false.
  return static_cast<bool>(out);
}

class SystemdServiceManager : public ServiceManager {
 public:
  bool CreateWinService(const std::string& name, const std::string& displayName,
                        const std::filesystem::path& program) override {
    ServiceUnitFields fields;
    // The name and paths are checked before systemd is asked anything, and an existing unit of
    // that name makes the call fail without overwriting it.
    if (!isRegularFile(program) || !MakeServiceUnitFields(name, displayName, program, fields)) return false;
    if (QueryWinServiceState(name) != kServiceNotInstalled) return false;
    const std::filesystem::path folder(kUnitFolder);
    if (!writeFile(folder / (name + ".service"), ServiceUnitText(fields)) ||
        !writeFile(folder / (name + "_Update.service"), UpdateUnitText(fields)))
      return false;
    // Runs only after both unit files are written, so systemd loads the pair together. "enable"
    // without --now sets up the boot start but does not start the service.
    if (systemctl({QStringLiteral("daemon-reload")}) != 0) return false;
    return systemctl({QStringLiteral("enable"), QString::fromStdString(name)}) == 0;
  }

  bool StartWinService(const std::string& name) override {
    if (!IsServiceName(name)) return false;
    const char* byUnit = std::getenv(kStartedByUnitEnv);
    if (byUnit != nullptr && name == byUnit) return true;
    // --no-block returns once the job is queued, so true means the request was accepted, not that
    // the service runs.
    return systemctl({QStringLiteral("start"), QStringLiteral("--no-block"), QString::fromStdString(name)}) == 0;
  }

  bool StopWinService(const std::string& name) override {
    if (!IsServiceName(name)) return false;
    return systemctl({QStringLiteral("stop"), QStringLiteral("--no-block"), QString::fromStdString(name)}) == 0;
  }

  int QueryWinServiceState(const std::string& name) override {
    // A name that fails IsServiceName is never passed to systemctl.
    if (!IsServiceName(name)) return kServiceNotInstalled;
    std::string out;
    if (systemctl({QStringLiteral("show"), QString::fromStdString(name),
                   QStringLiteral("--property=LoadState,ActiveState")}, &out) != 0)
      return kServiceNotInstalled;
    // Any LoadState other than "loaded", such as "not-found", counts as not installed.
    if (showValue(out, "LoadState") != "loaded") return kServiceNotInstalled;
    const std::string active = showValue(out, "ActiveState");
    if (active == "active" || active == "reloading") return kServiceRunning;
    if (active == "activating") return kServiceStartPending;
    if (active == "deactivating") return kServiceStopPending;
    // "inactive", "failed" and any other ActiveState map to stopped.
    return kServiceStopped;
  }

  std::string GetWinServicePath(const std::string& name) override {
    if (!IsServiceName(name)) return {};
    std::string out;
    if (systemctl({QStringLiteral("show"), QString::fromStdString(name), QStringLiteral("--property=ExecStart")}, &out) != 0)
      return {};
    // "ExecStart={ path=/opt/q/QuorvanServer ; argv[]=... }"
    const std::string value = showValue(out, "ExecStart");
    const auto start = value.find("path=");
    if (start == std::string::npos) return {};
    const auto end = value.find(" ;", start);
    // For "{ path=/opt/q/QuorvanServer ; argv[]=... }", the value starts 5 characters after
    // "path=" and ends before " ;", giving "/opt/q/QuorvanServer". With no " ;", the rest of the
    // value is taken.
    return value.substr(start + 5, end == std::string::npos ? std::string::npos : end - start - 5);
  }
};

// Per service, m_folder holds <name>.service (the ini record), <name>.pid (the pid last started)
// and <name>.stopping (written when SIGTERM was sent).
class PidFileServiceManager : public ServiceManager {
 public:
  explicit PidFileServiceManager(std::filesystem::path folder) : m_folder(std::move(folder)) {}

  bool CreateWinService(const std::string& name, const std::string& displayName,
                        const std::filesystem::path& program) override {
    // An existing record refuses the name. The program is stored as an absolute path, so a later
    // start does not depend on the working directory.
    if (!IsServiceName(name) || !isRegularFile(program) || isRegularFile(record(name))) return false;
    IniFile ini(record(name));
    return ini.writeString("Service", "DisplayName", displayName) &&
           ini.writeString("Service", "Program", std::filesystem::absolute(program).string());
  }

  bool StartWinService(const std::string& name) override {
    const int state = QueryWinServiceState(name);
    // A start goes ahead only from stopped; running, stop-pending and not-installed services are
    // refused.
    if (state != kServiceStopped) return false;
    const std::filesystem::path program = GetWinServicePath(name);
    SpawnOptions options;
    options.environment.push_back(std::string(kServiceEnv) + "=" + name);
    // The child gets no arguments, runs in its program's folder, and has its standard streams on
    // /dev/null.
    options.workingDirectory = program.parent_path();
    options.quiet = true;
    const pid_t pid = SpawnDetached(program, {}, options);
    if (pid <= 0) return false;
    std::error_code ec;
    // A leftover marker is removed before the new pid is recorded, so the new process is not
    // reported as stop-pending.
    std::filesystem::remove(marker(name, ".stopping"), ec);
    std::ofstream out(marker(name, ".pid"), std::ios::trunc);
    out << pid << "\n";
    return static_cast<bool>(out);
  }

  bool StopWinService(const std::string& name) override {
    // Only a running service is stopped; while .stopping exists the state is stop-pending, so a
    // second stop is refused.
    if (QueryWinServiceState(name) != kServiceRunning) return false;
    const pid_t pid = recordedPid(name);
    if (::kill(pid, SIGTERM) != 0) return false;
    // The marker is written only after the signal was delivered, and it holds the signalled pid.
    std::ofstream out(marker(name, ".stopping"), std::ios::trunc);
    out << pid << "\n";
    return true;
  }

  int QueryWinServiceState(const std::string& name) override {
    if (!IsServiceName(name) || !isRegularFile(record(name))) return kServiceNotInstalled;
    const std::filesystem::path program = GetWinServicePath(name);
    const pid_t pid = recordedPid(name);
    std::error_code ec;
    // A recorded pid counts only if its process lives and its executable equals the registered
    // program resolved the same way. A reused pid now running another program therefore reads as
    // stopped.
    if (pid > 0 && IsProcessAlive(pid) && ProcessExecutable(pid) == std::filesystem::weakly_canonical(program, ec)) {
      return isRegularFile(marker(name, ".stopping")) ? kServiceStopPending : kServiceRunning;
    }
    // Once stopped, a stale marker is dropped, so the next start and stop begin without it.
    std::filesystem::remove(marker(name, ".stopping"), ec);
    return kServiceStopped;
  }

  std::string GetWinServicePath(const std::string& name) override {
    if (!IsServiceName(name)) return {};
    return IniFile(record(name)).readString("Service", "Program", "");
  }

 private:
  std::filesystem::path record(const std::string& name) const { return m_folder / (name + ".service"); }
  std::filesystem::path marker(const std::string& name, const char* suffix) const { return m_folder / (name + suffix); }
  // Gives 0 when the file is missing, unreadable or holds a pid of 0 or below; the callers treat 0
  // as no process.
  pid_t recordedPid(const std::string& name) const {
    std::ifstream in(marker(name, ".pid"));
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
  }

  std::filesystem::path m_folder;
};

}  // namespace

bool SystemdRuns() {
  std::error_code ec;
  return std::filesystem::is_directory("/run/systemd/system", ec);
}

bool IsServiceName(const std::string& name) {
  // Up to 200 characters, with no leading '.'. For example, "Quorvan_Server" passes, while "a/b"
  // and ".x" fail, so a name cannot leave the folder it is joined to.
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

bool IsUnitPath(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.size() > 4000) return false;
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass unchecked, one at a time.
    if (u >= 0x80 || std::isalnum(u)) continue;
    if (std::strchr("-_./+,:@", c) == nullptr) return false;
  }
  return true;
}

bool MakeServiceUnitFields(const std::string& name, const std::string& displayName,
                           const std::filesystem::path& program, ServiceUnitFields& fields) {
  if (!IsServiceName(name)) return false;
  for (const char c : displayName) {
    // Any control character is refused, a tab or newline included, since either would break the
    // unit line.
    if (static_cast<unsigned char>(c) < 32) return false;  // one unit line
  }
  std::error_code ec;
  // Made absolute and normalised without resolving links: "/opt/q/../q/Server" becomes
  // "/opt/q/Server".
  const std::filesystem::path absolute = std::filesystem::absolute(program, ec).lexically_normal();
  if (ec) return false;
  fields.name = name;
  // "%" starts a specifier in a unit's description.
  fields.description.clear();
  for (const char c : displayName) {
    // Each "%" is doubled, so "50% off" becomes "50%% off" in the unit.
    if (c == '%') fields.description += '%';
    fields.description += c;
  }
  fields.folder = absolute.parent_path().string();
  fields.program = absolute.string();
  if (!IsUnitPath(fields.folder) || !IsUnitPath(fields.program)) return false;
  struct stat st {};
  // The service user is the owner of the program folder, read through stat (which follows links)
  // and the user database.
  if (::stat(fields.folder.c_str(), &st) != 0) return false;
  const passwd* owner = ::getpwuid(st.st_uid);
  if (owner == nullptr || owner->pw_name == nullptr) return false;
  fields.user = owner->pw_name;
  // Only the core service name gets the extra capabilities; every other service gets none.
  fields.capabilities = name == kCoreServiceName ? kCoreServiceCapabilities : "";
  return true;
}

std::string ServiceUnitText(const ServiceUnitFields& fields) { return fillTemplate(kServiceUnitTemplate, fields); }

std::string UpdateUnitText(const ServiceUnitFields& fields) { return fillTemplate(kUpdateUnitTemplate, fields); }

std::unique_ptr<ServiceManager> MakeSystemdServiceManager() { return std::make_unique<SystemdServiceManager>(); }

std::unique_ptr<ServiceManager> MakePidFileServiceManager(const std::filesystem::path& folder) {
  return std::make_unique<PidFileServiceManager>(folder);
}

std::unique_ptr<ServiceManager> MakeServiceManager(const std::filesystem::path& programFolder) {
  const char* forced = std::getenv("QUORVAN_SERVICE_CONTROL");
  // Only the exact value "pidfile" forces the pid-file controller; any other value is ignored.
  const bool pidFile = forced != nullptr && std::string(forced) == "pidfile";
  if (!pidFile && SystemdRuns()) return MakeSystemdServiceManager();
  return MakePidFileServiceManager(programFolder);
}

std::string RunningServiceName() {
  const char* name = std::getenv(kServiceEnv);
  return name != nullptr ? std::string(name) : std::string();
}

}  // namespace quorvan::platform
