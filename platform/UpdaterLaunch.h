#pragma once

#include <filesystem>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::platform {

// How a program starts the updater that replaces it. A service run by its systemd unit
// (QUORVAN_UPDATE_BY_UNIT=1 in its environment) cannot start a process that outlives its own end
// inside the unit, nor start units: it leaves the updater's six arguments in the request file
// beside the updater, and the unit's update unit runs the updater from there once the service has
// ended cleanly (packaging/Quorvan_Update.service.in). Otherwise the updater is started at once
// as a detached process.

inline constexpr const char* kUpdaterRequestFileName = "Update_Quorvan.request";
inline constexpr const char* kUpdateByUnitEnv = "QUORVAN_UPDATE_BY_UNIT";

// True when this process runs under a unit whose update unit runs the updater.
bool UpdaterRunsFromUnit();

// The request file's text: the six arguments as the update unit's environment file reads them
// (QUORVAN_UPDATE_MODE, _URL, _ARCHIVE, _WAIT, _RESTART, _BUFFER, each double-quoted). False
// when there are not six arguments or one holds a control character.
bool UpdaterRequestText(const std::vector<std::string>& args, std::string& text);

// Starts updater with args (the six, then the restarted program's own), or leaves the six in the
// request beside it (see above). False with error set
// when neither could be done; the program then keeps running.
bool LaunchUpdater(const std::filesystem::path& updater, const std::vector<std::string>& args, std::string* error);

// Removes a request left in updateFolder by an earlier run that did not end cleanly, so that a
// later stop of the service does not run a stale update.
void RemoveUpdaterRequest(const std::filesystem::path& updateFolder);

// A desktop program installed for its desktop's users (docs/operating.md) cannot replace its own
// files: they belong to root, and only its settings, Log/, Update/ and the like are writable for
// them. It asks the installed update step instead: it leaves the request (the six arguments and
// an id) in Update/, a path unit starts the program's root update unit, whose updater (root's
// own, in Updater/ beside the program) takes the request, installs the archive and leaves its
// outcome under that id in Updater/; the program, still running, then starts itself again.

inline constexpr const char* kInstalledUpdaterFolderName = "Updater";
inline constexpr const char* kUpdaterStatusFileName = "Update_Quorvan.status";
inline constexpr const char* kUpdaterRequestIdKey = "QUORVAN_UPDATE_ID";
inline constexpr const char* kUpdaterRequestUrlKey = "QUORVAN_UPDATE_URL";
inline constexpr const char* kUpdaterRequestArchiveKey = "QUORVAN_UPDATE_ARCHIVE";
// The most a request may hold; the update step reads no more.
inline constexpr std::size_t kUpdaterRequestMaxBytes = 8192;

// True when the program cannot replace itself through the updater it carries: its own file is not
// writable for this process, or its Update/ folder is writable for other users (for everyone, or
// for a group other than this process's own: an updater written there could be swapped before it
// runs).
bool UpdaterAsksInstalledStep(const std::filesystem::path& ownProgram, const std::filesystem::path& updateFolder);

// Leaves the request with its id in updateFolder (mode 0644: the update step reads it without
// any privilege over the desktop's files). False with error set.
bool AskInstalledUpdater(const std::filesystem::path& updateFolder, const std::vector<std::string>& args,
                         const std::string& id, std::string* error);

// The keys and values of a request's text (KEY="value" lines, as AskInstalledUpdater and
// UpdaterRequestText write them, the escapes undone). Lines that are not of that form are left out.
std::vector<std::pair<std::string, std::string>> ParseUpdaterRequest(const std::string& text);

// The update step's outcome of one request, in Updater/Update_Quorvan.status.
struct UpdaterStatus {
  std::string id;
  bool installed = false;
  std::string detail;  // what failed, or what was installed
};
bool WriteUpdaterStatus(const std::filesystem::path& file, const UpdaterStatus& status);
// False when the file is missing or is no status.
bool ReadUpdaterStatus(const std::filesystem::path& file, UpdaterStatus& status);

}  // namespace quorvan::platform
