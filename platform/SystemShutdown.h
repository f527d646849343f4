#pragma once

#include <memory>

namespace quorvan::platform {

// Whether the machine itself is going down (a shutdown or a restart) when a stop comes: stands in
// for Windows asking a program whether the session may end (WM_QUERYENDSESSION). Used on the main
// thread at a stop.
class SystemShutdownProbe {
 public:
  virtual ~SystemShutdownProbe() = default;
  // True while the system is shutting down; false when it runs on, or when that cannot be told.
  virtual bool ShuttingDown() = 0;
};

// Asks the service manager: `systemctl is-system-running` (an argument list, no shell; the
// systemctl found on PATH) answers "stopping" from the moment a shutdown starts stopping the
// services. Waits at most waitMs for the answer; no systemctl, or no systemd, is no shutdown.
std::unique_ptr<SystemShutdownProbe> MakeSystemShutdownProbe(int waitMs = 500);

}  // namespace quorvan::platform
