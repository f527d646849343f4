#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvan::common {

// What every program that replaces itself needs of the updater it carries.
//
// A carrier program links the updater's binary as data with one line in its CMakeLists.txt,
// quorvan_carry_updater(<target>) (cmake/QuorvanCarryUpdater.cmake); ExtractUpdateExe writes it
// out beside the program as Update/Update_Quorvan, executable, whenever that file is missing or
// of another version. Update/Update.ini holds the flag that lets one start skip its update after
// a failed one.

// The updater's file name in the folder Update.
inline constexpr const char* kUpdaterFileName = "Update_Quorvan";
inline constexpr const char* kUpdateFolderName = "Update";
inline constexpr const char* kUpdateIniFileName = "Update.ini";

// The version text ("2.4.1.0") of a program file; empty when it cannot be read or has none.
std::string GetFileVersion(const std::filesystem::path& file);

// True when candidate is a higher version than current. Both must be four numbers separated by
// "." (blanks also separate, a double-quoted item is one item); anything else gives false, and
// so does the same version. Numbers, not texts, are compared (2.10.0.0 > 2.4.1.0).
bool IsNewVersion(std::string_view current, std::string_view candidate);

// True when this program carries an updater (its target called quorvan_carry_updater).
bool HasCarriedUpdater();
// The version of the carried updater; empty when none is carried.
std::string CarriedUpdaterVersion();

// Makes sure programFolder/subDir exists (one level is created) and that programFolder/subDir/
// fileName is the carried updater: written (mode 0755) when missing or of another version, left
// alone when equal. False when nothing is carried or the folder or file cannot be written;
// the caller then does not update. Never throws.
bool ExtractUpdateExe(const std::filesystem::path& programFolder, std::string_view subDir = kUpdateFolderName,
                      std::string_view fileName = kUpdaterFileName);

// Update.ini in programFolder/Update: section Update, key IsUpdate (default true).
// Reads the flag; a false flag is written back as true at once, so only this start skips.
bool TakeUpdateFlag(const std::filesystem::path& programFolder);
// Written by the updater into its own folder after a failed update.
bool WriteUpdateFailed(const std::filesystem::path& updateFolder);

// An update that the updater reports as done but that leaves the program on its old version (an
// archive holding the same build) would be offered and run again at every notice. The program
// records the version it started the updater for (Update.ini, key UpdatingTo); its next start
// takes the record: when it still reports an older version, that start skips its self-update
// like one after a failed update, so one attempt is made per start of the program, not one per
// notice. The record is removed either way.
bool RecordUpdatingTo(const std::filesystem::path& programFolder, std::string_view version);
// The version of the recorded update when ownVersion is still older than it; empty otherwise.
std::string TakeUpdateNotTaken(const std::filesystem::path& programFolder, std::string_view ownVersion);

}  // namespace quorvan::common
