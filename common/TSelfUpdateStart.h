#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::common {

// The updater's first argument: replace a program and start it again, or a service.
inline constexpr const char* kUpdaterModeProgram = "1";
inline constexpr const char* kUpdaterModeService = "2";

// An update offered to a program that replaces itself.
struct TUpdateOffer {
  std::string ownVersion;
  std::string newVersion;
  std::string updateUrl;      // the folder the archive is fetched from
  std::string archiveName;
  std::string restartTarget;  // what the updater starts afterwards; empty: the program itself
  std::string mode = kUpdaterModeProgram;  // kUpdaterModeService: restartTarget is the service's name
  bool allowed = true;        // updates not off for this run
};

// The part of a self-update that every desktop program shares: when the offered version is
// newer, the carried updater is written to Update/ beside the program and started with the
// archive's location and what to restart; the version started for is recorded, so that an update
// that changes nothing is tried once per start. The caller quits on Started and runs on
// otherwise. Writing and starting the updater are replaceable (tests).
//
// A desktop program installed for its desktop's users (MayAskInstalledStep, and its own file not
// writable for it or its Update/ shared: platform/UpdaterLaunch.h) asks the installed update step
// instead: Asked, with the request's id; it keeps running, waits for the step's outcome
// (TInstalledUpdateWait) and, once installed, quits and starts the restart target itself.
//
// Main thread.
class TSelfUpdateStart {
 public:
  enum class TResult { NotDue, Refused, NotWritten, NotStarted, Started, Asked };

  // The updater's download buffer, bytes.
  static constexpr const char* kBufferBytes = "1048576";
  static constexpr const char* kModeProgram = kUpdaterModeProgram;

  using WriteUpdaterFn = std::function<bool(const std::filesystem::path& programFolder)>;
  using StartUpdaterFn = std::function<bool(const std::filesystem::path& updater,
                                            const std::vector<std::string>& args, std::string& error)>;

  // Whether the offer is to be taken: a new version and an archive name offered, updates allowed,
  // and the offered version higher than the own one.
  static bool IsDue(const TUpdateOffer& offer);
  // The updater's six arguments: mode, folder URL, archive name, the program to wait for, the
  // program to start afterwards, buffer size; then, when the program starts itself again (not a
  // service, not another program), the arguments it was started with, for its new version.
  static std::vector<std::string> Arguments(const TUpdateOffer& offer, const std::filesystem::path& ownProgram,
                                            const std::vector<std::string>& ownArguments = {});
  // An id no earlier request of this program had: process id and 64 random bits.
  static std::string NewRequestId();

  TSelfUpdateStart(std::filesystem::path programFolder, std::filesystem::path ownProgram);

  // Runs the update when it is due; why says what stopped it (or, on Started or Asked, what went
  // wrong after the start). On Asked, askedId is the request's id.
  TResult Run(const TUpdateOffer& offer, std::string& why, std::string* askedId = nullptr) const;

  std::filesystem::path UpdaterPath() const;

  WriteUpdaterFn WriteUpdater;
  StartUpdaterFn StartUpdater;
  // Off for a program whose start does not take the record back (it would stay in Update.ini).
  bool RecordsUpdatingTo = true;
  // On for the desktop programs, which wait for the installed update step and start themselves.
  bool MayAskInstalledStep = false;
  // The arguments the program was started with (platform::OwnArguments()), which the updater
  // hands to the new version.
  std::vector<std::string> OwnArguments;

 private:
  std::filesystem::path m_programFolder;
  std::filesystem::path m_ownProgram;
};

}  // namespace quorvan::common
