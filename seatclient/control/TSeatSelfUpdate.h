#pragma once

#include "seatclient/TLocalInfo.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::seat {

// The seat client's update from the core's offer: once per start, when the offered version is
// newer, the carried updater is written to Update/ beside the program and started with the
// archive's location and what to restart; the client then quits. The updater is replaceable
// (tests), as is its start.
//
// Main thread.
class TSeatSelfUpdate {
 public:
  enum class TResult { NotDue, Refused, NotWritten, NotStarted, Started };

  // The updater's download buffer, bytes.
  static constexpr const char* kBufferBytes = "1048576";
  static constexpr const char* kModeProgram = "1";

  using WriteUpdaterFn = std::function<bool(const std::filesystem::path& programFolder)>;
  using StartUpdaterFn = std::function<bool(const std::filesystem::path& updater,
                                            const std::vector<std::string>& args, std::string& error)>;

  // Whether the offer is to be taken: a new version and an archive name offered, updates not
  // off for this run, and the offered version higher than the own one.
  static bool IsDue(const TUpdateInfo& update);
  // The updater's six arguments: mode, folder URL, archive name, the program to wait for, the
  // program to start afterwards (the restart target, else the program itself), buffer size.
  static std::vector<std::string> Arguments(const TUpdateInfo& update, const std::filesystem::path& ownProgram);

  TSeatSelfUpdate(std::filesystem::path programFolder, std::filesystem::path ownProgram);

  // Runs the update when it is due; why says what stopped it.
  TResult Run(const TUpdateInfo& update, std::string& why) const;

  std::filesystem::path UpdaterPath() const;

  WriteUpdaterFn WriteUpdater;
  StartUpdaterFn StartUpdater;

 private:
  std::filesystem::path m_programFolder;
  std::filesystem::path m_ownProgram;
};

}  // namespace quorvan::seat
