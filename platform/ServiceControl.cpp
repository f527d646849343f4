#include "platform/ServiceControl.h"

#include <signal.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/IniFile.h"
#include "platform/Processes.h"

namespace quorvan::platform {

namespace {

constexpr const char* kServiceEnv = "QUORVAN_SERVICE_NAME";

bool isRegularFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// Runs systemctl with args; its exit code (-1 when it could not run) and its standard output.
int systemctl(const QStringList& args, std::string* output = nullptr) {
  QProcess process;
  process.setProgram(QStringLiteral("systemctl"));
  process.setArguments(args);
  process.start();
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
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return {};
}

class SystemdServiceManager : public ServiceManager {
 public:
  bool CreateWinService(const std::string& name, const std::string& displayName,
                        const std::filesystem::path& program) override {
    if (!IsServiceName(name) || !isRegularFile(program)) return false;
    if (QueryWinServiceState(name) != kServiceNotInstalled) return false;
    const std::filesystem::path unit = std::filesystem::path("/etc/systemd/system") / (name + ".service");
    {
      std::ofstream out(unit, std::ios::trunc);
      if (!out) return false;
      // KillMode=process: the updater that the service starts for its own update outlives it.
      out << "[Unit]\nDescription=" << displayName << "\nAfter=network.target\n\n"
          << "[Service]\nType=simple\nExecStart=\"" << program.string() << "\"\n"
          << "WorkingDirectory=\"" << program.parent_path().string() << "\"\n"
          << "Environment=" << kServiceEnv << "=" << name << "\nKillMode=process\nRestart=no\n\n"
          << "[Install]\nWantedBy=multi-user.target\n";
      if (!out) return false;
    }
    if (systemctl({QStringLiteral("daemon-reload")}) != 0) return false;
    return systemctl({QStringLiteral("enable"), QString::fromStdString(name)}) == 0;
  }

  bool StartWinService(const std::string& name) override {
    if (!IsServiceName(name)) return false;
    return systemctl({QStringLiteral("start"), QStringLiteral("--no-block"), QString::fromStdString(name)}) == 0;
  }

  bool StopWinService(const std::string& name) override {
    if (!IsServiceName(name)) return false;
    return systemctl({QStringLiteral("stop"), QStringLiteral("--no-block"), QString::fromStdString(name)}) == 0;
  }

  int QueryWinServiceState(const std::string& name) override {
    if (!IsServiceName(name)) return kServiceNotInstalled;
    std::string out;
    if (systemctl({QStringLiteral("show"), QString::fromStdString(name),
                   QStringLiteral("--property=LoadState,ActiveState")}, &out) != 0)
      return kServiceNotInstalled;
    if (showValue(out, "LoadState") != "loaded") return kServiceNotInstalled;
    const std::string active = showValue(out, "ActiveState");
    if (active == "active" || active == "reloading") return kServiceRunning;
    if (active == "activating") return kServiceStartPending;
    if (active == "deactivating") return kServiceStopPending;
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
    return value.substr(start + 5, end == std::string::npos ? std::string::npos : end - start - 5);
  }
};

class PidFileServiceManager : public ServiceManager {
 public:
  explicit PidFileServiceManager(std::filesystem::path folder) : m_folder(std::move(folder)) {}

  bool CreateWinService(const std::string& name, const std::string& displayName,
                        const std::filesystem::path& program) override {
    if (!IsServiceName(name) || !isRegularFile(program) || isRegularFile(record(name))) return false;
    IniFile ini(record(name));
    return ini.writeString("Service", "DisplayName", displayName) &&
           ini.writeString("Service", "Program", std::filesystem::absolute(program).string());
  }

  bool StartWinService(const std::string& name) override {
    const int state = QueryWinServiceState(name);
    if (state != kServiceStopped) return false;
    const std::filesystem::path program = GetWinServicePath(name);
    SpawnOptions options;
    options.environment.push_back(std::string(kServiceEnv) + "=" + name);
    options.workingDirectory = program.parent_path();
    options.quiet = true;
    const pid_t pid = SpawnDetached(program, {}, options);
    if (pid <= 0) return false;
    std::error_code ec;
    std::filesystem::remove(marker(name, ".stopping"), ec);
    std::ofstream out(marker(name, ".pid"), std::ios::trunc);
    out << pid << "\n";
    return static_cast<bool>(out);
  }

  bool StopWinService(const std::string& name) override {
    if (QueryWinServiceState(name) != kServiceRunning) return false;
    const pid_t pid = recordedPid(name);
    if (::kill(pid, SIGTERM) != 0) return false;
    std::ofstream out(marker(name, ".stopping"), std::ios::trunc);
    out << pid << "\n";
    return true;
  }

  int QueryWinServiceState(const std::string& name) override {
    if (!IsServiceName(name) || !isRegularFile(record(name))) return kServiceNotInstalled;
    const std::filesystem::path program = GetWinServicePath(name);
    const pid_t pid = recordedPid(name);
    std::error_code ec;
    if (pid > 0 && IsProcessAlive(pid) && ProcessExecutable(pid) == std::filesystem::weakly_canonical(program, ec)) {
      return isRegularFile(marker(name, ".stopping")) ? kServiceStopPending : kServiceRunning;
    }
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
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

std::unique_ptr<ServiceManager> MakeSystemdServiceManager() { return std::make_unique<SystemdServiceManager>(); }

std::unique_ptr<ServiceManager> MakePidFileServiceManager(const std::filesystem::path& folder) {
  return std::make_unique<PidFileServiceManager>(folder);
}

std::unique_ptr<ServiceManager> MakeServiceManager(const std::filesystem::path& programFolder) {
  const char* forced = std::getenv("QUORVAN_SERVICE_CONTROL");
  const bool pidFile = forced != nullptr && std::string(forced) == "pidfile";
  if (!pidFile && SystemdRuns()) return MakeSystemdServiceManager();
  return MakePidFileServiceManager(programFolder);
}

std::string RunningServiceName() {
  const char* name = std::getenv(kServiceEnv);
  return name != nullptr ? std::string(name) : std::string();
}

}  // namespace quorvan::platform
