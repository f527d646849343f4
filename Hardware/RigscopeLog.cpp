/*
 * Formats log entries, echoes each one to standard output, and appends it with a millisecond
 * local-time stamp to the log file in a given folder. Write formats the text and passes it to
 * WriteTo, which calls Stamp when it builds the line.
 */
#include "Hardware/RigscopeLog.h"

#include "Hardware/HardwareSources.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

namespace quorvan::hardware {

void RigscopeLog::Write(const char* format, ...) {
  std::vector<char> buffer(kMaxEntryBytes + 1);
  va_list args;
  va_start(args, format);
  // The buffer holds one byte more than kMaxEntryBytes, so a longer entry is cut at 65,535 bytes
  // and still ends with a terminator.
  vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  WriteTo(CurrentSources().hostFolder, buffer.data());
}

std::string RigscopeLog::Stamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[64];
  // Microseconds divided by 1000 give milliseconds; for example, 42,917 µs prints as 042.
  std::snprintf(stamp, sizeof stamp, "%4d/%02d/%02d %02d:%02d:%02d.%03d:", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  return stamp;
}

void RigscopeLog::WriteTo(const std::string& folder, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::string path = folder + kFileName;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // If the file cannot be opened, the entry is dropped without a message, but standard output
  // already has it.
  if (fd < 0) return;
  // One write per entry, so entries of other openers do not interleave inside a line.
  std::string line = Stamp() + text + "\n";
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

}  // namespace quorvan::hardware
