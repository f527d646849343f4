#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quorvan::platform {

// The settings mistakes this process met (a value that could not be read as its key's type), for
// the program's log. Settings are read before the log exists and by code that knows no log: a line
// reported while no log is attached is kept (up to kMaxKept) and handed to the log that attaches
// next, in order; later lines go to it at once. The caller has put the line on stderr already.
//
// Threads: Report from any thread; Attach and Detach from the log's owner. A detach waits for a
// hand-over that is under way, so the sink is never called after Detach returns.
class SettingsReports {
 public:
  static constexpr std::size_t kMaxKept = 200;

  using Sink = std::function<void(const std::string& line)>;

  static void Report(const std::string& line);
  // False when another sink is attached (the first log of a process takes the lines).
  static bool Attach(Sink sink);
  static void Detach();
};

}  // namespace quorvan::platform
