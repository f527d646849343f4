#include "seatclient/control/TSeatSelfUpdate.h"

#include "common/UExeUpdate.h"
#include "common/UPublic.h"
#include "platform/UpdaterLaunch.h"

namespace quorvan::seat {

bool TSeatSelfUpdate::IsDue(const TUpdateInfo& update) {
  return !update.newVersion.empty() && !update.archiveName.empty() && update.IsUpdate &&
         common::IsNewVersion(update.ownVersion, update.newVersion);
}

std::vector<std::string> TSeatSelfUpdate::Arguments(const TUpdateInfo& update, const std::filesystem::path& ownProgram) {
  const std::string restart = update.restartTarget.empty() ? ownProgram.string() : update.restartTarget;
  return {kModeProgram, update.updateUrl, update.archiveName, ownProgram.string(), restart, kBufferBytes};
}

TSeatSelfUpdate::TSeatSelfUpdate(std::filesystem::path programFolder, std::filesystem::path ownProgram)
    : m_programFolder(std::move(programFolder)), m_ownProgram(std::move(ownProgram)) {
  WriteUpdater = [](const std::filesystem::path& folder) { return common::ExtractUpdateExe(folder); };
  StartUpdater = [](const std::filesystem::path& updater, const std::vector<std::string>& args, std::string& error) {
    return platform::LaunchUpdater(updater, args, &error);
  };
}

std::filesystem::path TSeatSelfUpdate::UpdaterPath() const {
  return m_programFolder / common::kUpdateFolderName / common::kUpdaterFileName;
}

TSeatSelfUpdate::TResult TSeatSelfUpdate::Run(const TUpdateInfo& update, std::string& why) const {
  if (!IsDue(update)) return TResult::NotDue;
  // Both names become file names beside the updater and the program.
  if (!common::IsPlainName(update.archiveName) || (!update.runExe.empty() && !common::IsPlainName(update.runExe))) {
    why = "update archive or restart name is no plain file name: " + update.archiveName + " / " + update.runExe;
    return TResult::Refused;
  }
  if (!WriteUpdater(m_programFolder)) {
    why = "the updater could not be written to " + UpdaterPath().string();
    return TResult::NotWritten;
  }
  std::string error;
  if (!StartUpdater(UpdaterPath(), Arguments(update, m_ownProgram), error)) {
    why = "the updater could not be started" + (error.empty() ? std::string() : ": " + error);
    return TResult::NotStarted;
  }
  if (!common::RecordUpdatingTo(m_programFolder, update.newVersion)) {
    why = "the update's version could not be recorded in Update.ini";
  }
  return TResult::Started;
}

}  // namespace quorvan::seat
