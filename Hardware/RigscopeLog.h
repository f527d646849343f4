#pragma once

#include <string>

namespace quorvan::hardware {

// The library's own log: each entry is echoed to standard output and appended, stamped with the
// local time, to Rigscope.log in the host's folder. Every entry opens, appends and closes the
// file, so entries from several threads need no lock. Failures are silent.
class RigscopeLog {
 public:
  // Formats a GBK format text with printf rules (cut at 65,535 bytes) and writes one entry to
  // the log in the installed host folder.
  static void Write(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // Writes one already formatted entry to the log in the folder given (with trailing '/').
  static void WriteTo(const std::string& folder, const std::string& text);
  // "2012/08/08 15:58:16.042:" for the current local time.
  static std::string Stamp();

  static constexpr const char* kFileName = "Rigscope.log";
  static constexpr std::size_t kMaxEntryBytes = 65535;
};

}  // namespace quorvan::hardware
