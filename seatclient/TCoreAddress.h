#pragma once

#include "common/transport/TCallbackGate.h"
#include "common/transport/TWorkerThread.h"

#include <functional>
#include <string>

namespace quorvan::common {
class TLog;
}
namespace quorvan::platform {
class MainThread;
}

namespace quorvan::seat {

// The core service's address as the seat sends it datagrams and takes its datagrams: ServerIp
// itself when it is a dotted address (known at once), else the IPv4 address its name resolves
// to. A name is looked up at Start and again every kRefreshMs (every kRetryMs while none is
// known); a lookup that fails keeps the last good address.
//
// Threads: made, started, read and destroyed on the main thread. A worker waits for each lookup
// (itself on a thread that a stop leaves behind, see LookUpHost) and hands a new address to the
// main thread, where OnChanged runs. A stop never waits for a lookup, and the main thread never
// looks a name up.
class TCoreAddress {
 public:
  static constexpr int kRetryMs = 5000;
  static constexpr int kRefreshMs = 60000;

  TCoreAddress(platform::MainThread& main, std::string serverIp, common::TLog* log);
  ~TCoreAddress();
  TCoreAddress(const TCoreAddress&) = delete;
  TCoreAddress& operator=(const TCoreAddress&) = delete;

  // Starts looking a name up; nothing to do for an address.
  void Start();
  // Main thread: the dotted address; empty while a name has not resolved yet.
  const std::string& Address() const { return m_address; }

  // Main thread: the address became known or changed.
  std::function<void(const std::string& address)> OnChanged;

 private:
  // Worker: one lookup; how long to sleep before the next (below 0: none).
  int lookUpOnce();
  void log(int level, const std::string& text) const;

  platform::MainThread& m_main;
  const std::string m_name;
  common::TLog* m_log;
  std::string m_address;  // main thread only
  // Worker only: the last address found, and whether the failure since was logged.
  std::string m_found;
  bool m_failureLogged = false;
  common::TCallbackGate m_gate;
  common::TWorkerThread m_worker;
};

}  // namespace quorvan::seat
