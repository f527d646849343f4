#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace quorvan::platform {

// Service control: install, start, stop, query and locate a named service (the core service
// Quorvan_Server, the billing interface Quorvan_DBInterface). Where systemd runs, a service is
// a systemd unit of the same name; elsewhere (containers, CI) it is a pid-file controller over
// the program folder in the style of start-stop-daemon. Failures are results, never exceptions.
// Both controllers start the program with QUORVAN_SERVICE_NAME=<name> in its environment, so a
// program can tell that it runs as that service (RunningServiceName).

// The service manager's state numbers.
enum ServiceState : int {
  kServiceNotInstalled = 0,  // also: the state could not be read
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
  kServiceContinuePending = 5,
  kServicePausePending = 6,
  kServicePaused = 7,
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // False when the program file does not exist (nothing is registered), the name is not a plain
  // service name, or a service of that name exists already.
  virtual bool CreateWinService(const std::string& name, const std::string& displayName,
                                const std::filesystem::path& program) = 0;
  // True when the start request was accepted.
  virtual bool StartWinService(const std::string& name) = 0;
  // True when the stop request was accepted.
  virtual bool StopWinService(const std::string& name) = 0;
  // One of ServiceState; kServiceNotInstalled when unknown or unreadable.
  virtual int QueryWinServiceState(const std::string& name) = 0;
  // The program registered for the service; empty when it cannot be read.
  virtual std::string GetWinServicePath(const std::string& name) = 0;
};

// True when systemd is the running service manager (/run/systemd/system exists).
bool SystemdRuns();

// systemd units in /etc/systemd/system, driven through systemctl (argument lists, no shell).
// A service is installed as its unit and its update unit (ServiceUnitText, UpdateUnitText).
// Started with QUORVAN_SERVICE_STARTED_BY_UNIT=<name> (the updater in the update unit), a start
// of that service is left to the unit, which starts it when this process ends.
std::unique_ptr<ServiceManager> MakeSystemdServiceManager();
// Records <name>.service (ini: Program, DisplayName) and <name>.pid in folder; a stop sends
// SIGTERM to the recorded process only when its executable is the registered program.
std::unique_ptr<ServiceManager> MakePidFileServiceManager(const std::filesystem::path& folder);
// The controller for services whose programs live in programFolder: systemd where it runs,
// else the pid-file controller over programFolder. QUORVAN_SERVICE_CONTROL=pidfile in the
// environment forces the pid-file controller (tests on machines with systemd).
std::unique_ptr<ServiceManager> MakeServiceManager(const std::filesystem::path& programFolder);

// The service this process was started as; empty when it was started otherwise.
std::string RunningServiceName();

// A service name usable as a unit and file name: letters, digits, "_", "-", "." (not leading).
bool IsServiceName(const std::string& name);

// What fills the unit templates of packaging/ for one service.
struct ServiceUnitFields {
  std::string name;          // Quorvan_Server
  std::string description;   // the display name
  std::string user;          // the user the service runs as: the owner of its program folder
  std::string folder;        // the program folder
  std::string program;       // the program file in it
  std::string capabilities;  // CAP_NET_RAW for the core's seat prober; empty for none
};
// The fields for a service whose program is program (its folder and the folder's owner); false
// when the name or a path cannot go into a unit (IsUnitPath) or the owner cannot be read.
bool MakeServiceUnitFields(const std::string& name, const std::string& displayName,
                           const std::filesystem::path& program, ServiceUnitFields& fields);
// The service's unit (<name>.service) and its update unit (<name>_Update.service).
std::string ServiceUnitText(const ServiceUnitFields& fields);
std::string UpdateUnitText(const ServiceUnitFields& fields);
// An absolute path that a unit line takes unquoted: letters, digits, "-_./+,:@" and non-ASCII
// (UTF-8) bytes; no blanks, quotes, "%" specifiers or "\" escapes.
bool IsUnitPath(const std::string& path);

}  // namespace quorvan::platform
