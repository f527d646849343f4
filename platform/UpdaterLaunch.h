#pragma once

#include <filesystem>
#include <string>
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

// Starts updater with args, or leaves the request beside it (see above). False with error set
// when neither could be done; the program then keeps running.
bool LaunchUpdater(const std::filesystem::path& updater, const std::vector<std::string>& args, std::string* error);

// Removes a request left in updateFolder by an earlier run that did not end cleanly, so that a
// later stop of the service does not run a stale update.
void RemoveUpdaterRequest(const std::filesystem::path& updateFolder);

}  // namespace quorvan::platform
