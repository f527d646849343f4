#pragma once

#include "common/TSelfUpdateStart.h"
#include "seatclient/TLocalInfo.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::seat {

// The seat client's update from the core's offer, once per start (the shared self-update, with
// the seat's own restart target). The updater is replaceable (tests), as is its start.
//
// Main thread.
class TSeatSelfUpdate {
 public:
  using TResult = common::TSelfUpdateStart::TResult;
  using WriteUpdaterFn = common::TSelfUpdateStart::WriteUpdaterFn;
  using StartUpdaterFn = common::TSelfUpdateStart::StartUpdaterFn;

  // Whether the offer is to be taken: a new version and an archive name offered, updates not
  // off for this run, and the offered version higher than the own one.
  static bool IsDue(const TUpdateInfo& update);
  // The updater's six arguments: mode, folder URL, archive name, the program to wait for, the
  // program to start afterwards (the restart target, else the program itself), buffer size.
  static std::vector<std::string> Arguments(const TUpdateInfo& update, const std::filesystem::path& ownProgram);

  TSeatSelfUpdate(std::filesystem::path programFolder, std::filesystem::path ownProgram);

  // Runs the update when it is due; why says what stopped it. On Asked (an installed seat that
  // cannot replace itself), askedId is the request's id.
  TResult Run(const TUpdateInfo& update, std::string& why, std::string* askedId = nullptr) const;

  std::filesystem::path UpdaterPath() const;
  const std::filesystem::path& OwnProgram() const { return m_ownProgram; }

  WriteUpdaterFn WriteUpdater;
  StartUpdaterFn StartUpdater;

 private:
  static common::TUpdateOffer Offer(const TUpdateInfo& update);

  common::TSelfUpdateStart m_start;
  std::filesystem::path m_ownProgram;
};

}  // namespace quorvan::seat
