/*
 * Decides whether an offered update is taken and starts it: Run checks the offer, then either asks
 * the platform's installed update step or writes the carried updater with WriteUpdater and starts
 * it with StartUpdater, passing the list Arguments builds. After a successful ask or start it may
 * record the target version in Update.ini. Each outcome comes back as a TResult, and why explains
 * a stop or a later failure.
 */
#include "common/TSelfUpdateStart.h"

#include "common/UExeUpdate.h"
#include "common/UPublic.h"
#include "platform/ProgramFolder.h"
#include "platform/UpdaterLaunch.h"

#include <unistd.h>

#include <cstdio>
#include <random>

namespace quorvan::common {

bool TSelfUpdateStart::IsDue(const TUpdateOffer& offer) {
  return !offer.newVersion.empty() && !offer.archiveName.empty() && offer.allowed &&
         IsNewVersion(offer.ownVersion, offer.newVersion);
}

std::string TSelfUpdateStart::NewRequestId() {
  std::random_device random;
  char id[40];
  // Process id, then two random values as eight hex digits each.
  std::snprintf(id, sizeof id, "%d-%08x%08x", static_cast<int>(::getpid()), random(), random());
  return id;
}

std::vector<std::string> TSelfUpdateStart::Arguments(const TUpdateOffer& offer, const std::filesystem::path& ownProgram,
                                                     const std::vector<std::string>& ownArguments) {
  const std::string restart = offer.restartTarget.empty() ? ownProgram.string() : offer.restartTarget;
  std::vector<std::string> args{offer.mode, offer.updateUrl, offer.archiveName, ownProgram.string(), restart, kBufferBytes};
  // Another program named to start knows nothing of ours; a service takes its unit's.
  if (offer.mode == kUpdaterModeProgram && restart == ownProgram.string())
    args.insert(args.end(), ownArguments.begin(), ownArguments.end());
  return args;
}

TSelfUpdateStart::TSelfUpdateStart(std::filesystem::path programFolder, std::filesystem::path ownProgram)
    : OwnArguments(platform::OwnArguments()), m_programFolder(std::move(programFolder)), m_ownProgram(std::move(ownProgram)) {
  // These defaults use ExtractUpdateExe's default folder and file name, the same ones UpdaterPath
  // joins.
  WriteUpdater = [](const std::filesystem::path& folder) { return ExtractUpdateExe(folder); };
  StartUpdater = [](const std::filesystem::path& updater, const std::vector<std::string>& args, std::string& error) {
    return platform::LaunchUpdater(updater, args, &error);
  };
}

std::filesystem::path TSelfUpdateStart::UpdaterPath() const {
  return m_programFolder / kUpdateFolderName / kUpdaterFileName;
}

TSelfUpdateStart::TResult TSelfUpdateStart::Run(const TUpdateOffer& offer, std::string& why, std::string* askedId) const {
  // Not due returns before why is touched.
  if (!IsDue(offer)) return TResult::NotDue;
  // The updater makes a file of this name beside itself.
  if (!IsPlainName(offer.archiveName)) {
    why = "update archive name is no plain file name: " + offer.archiveName;
    return TResult::Refused;
  }
  const std::filesystem::path updateFolder = m_programFolder / kUpdateFolderName;
  // The installed step is given no own arguments.
  if (MayAskInstalledStep && platform::UpdaterAsksInstalledStep(m_ownProgram, updateFolder)) {
    const std::filesystem::path step = m_programFolder / platform::kInstalledUpdaterFolderName / kUpdaterFileName;
    std::error_code ec;
    // The error_code overload does not throw; a query error counts as a missing step.
    if (!std::filesystem::is_regular_file(step, ec)) {
      why = "this user cannot replace " + m_ownProgram.string() + " and no update step is installed (no " +
            step.string() + ")";
      return TResult::NotStarted;
    }
    const std::string id = NewRequestId();
    std::string error;
    if (!platform::AskInstalledUpdater(updateFolder, Arguments(offer, m_ownProgram), id, &error)) {
      why = "the update step could not be asked: " + error;
      return TResult::NotStarted;
    }
    if (askedId) *askedId = id;
    // A failed record only fills why; the result stays Asked.
    if (RecordsUpdatingTo && !RecordUpdatingTo(m_programFolder, offer.newVersion)) {
      why = "the update's version could not be recorded in Update.ini";
    }
    return TResult::Asked;
  }
  // Written before starting; a failed write never tries the start.
  if (!WriteUpdater(m_programFolder)) {
    why = "the updater could not be written to " + UpdaterPath().string();
    return TResult::NotWritten;
  }
  std::string error;
  if (!StartUpdater(UpdaterPath(), Arguments(offer, m_ownProgram, OwnArguments), error)) {
    why = "the updater could not be started" + (error.empty() ? std::string() : ": " + error);
    return TResult::NotStarted;
  }
  // Recorded only after a successful start, so a failed start leaves no record.
  if (RecordsUpdatingTo && !RecordUpdatingTo(m_programFolder, offer.newVersion)) {
    why = "the update's version could not be recorded in Update.ini";
  }
  return TResult::Started;
}

}  // namespace quorvan::common
