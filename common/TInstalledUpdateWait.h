#pragma once

#include <filesystem>
#include <string>

namespace quorvan::common {

// A desktop program's wait for the installed update step it asked (platform/UpdaterLaunch.h):
// until the step's outcome for the request's id lies in Updater/, serving the program's events
// meanwhile. A request the step does not take in time (its path unit not enabled) is removed and
// counts as failed, and so does a step that gives no answer at all.
//
// Main thread.
class TInstalledUpdateWait {
 public:
  struct Limits {
    int takeMs = 60 * 1000;           // until the step has taken the request from Update/
    int answerMs = 35 * 60 * 1000;    // until its outcome (its unit ends a run after 30 minutes)
    int pollMs = 250;
  };

  // True when the update was installed; what says what was installed, or why it was not.
  static bool Wait(const std::filesystem::path& programFolder, const std::string& id, std::string& what,
                   const Limits& limits);
  static bool Wait(const std::filesystem::path& programFolder, const std::string& id, std::string& what) {
    return Wait(programFolder, id, what, Limits{});
  }
};

}  // namespace quorvan::common
