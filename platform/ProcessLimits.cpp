/*
 * Tunes the process: it lifts the open-file soft limit to the hard limit and reports or hands back
 * free heap memory through glibc's malloc interfaces.
 */
#include "platform/ProcessLimits.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace quorvan::platform {

bool RaiseOpenFileLimit(std::uint64_t* soft, std::string* error) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  // Calls setrlimit only when the limits differ.
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      if (error) *error = std::strerror(errno);
      // On failure soft still reports the unchanged limit in force.
      if (soft) *soft = static_cast<std::uint64_t>(limit.rlim_cur);
      return false;
    }
    limit = raised;
  }
  if (soft) *soft = static_cast<std::uint64_t>(limit.rlim_cur);
  return true;
}

void ReleaseFreeHeapMemory() { ::malloc_trim(0); }

std::size_t FreeHeapBytes() { return ::mallinfo2().fordblks; }

}  // namespace quorvan::platform
