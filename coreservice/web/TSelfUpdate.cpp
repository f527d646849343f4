/*
 * Takes the details of a newer version, stores them in the shared TUpdateInfo and, after a 300 ms
 * single-shot timer, launches the extracted updater and stops the service. DoVersionUpdate accepts
 * an offer only when it is forced or automatic update is on, and fills in the version, folder URL
 * and archive name before starting the timer. Timer_DoUpdate then checks, in turn, that an offer
 * is present, that updating is allowed in this run, that the version is newer, that the archive
 * name is plain and that the program runs from its program folder. Each failed check is logged and
 * ends the attempt. After a successful launch it records the target version, notifies the
 * configuration tool and calls stop 100 ms later.
 */
#include "coreservice/web/TSelfUpdate.h"

#include "common/UExeUpdate.h"
#include "common/UPublic.h"
#include "common/transport/TUdpClientObject.h"
#include "common/webapi/UpdateFolder.h"
#include "platform/ProgramFolder.h"
#include "platform/UpdaterLaunch.h"

namespace quorvan::core {

namespace {

constexpr const char* kStopToolNotice = R"({"status":2})";

}  // namespace

TSelfUpdate::TSelfUpdate(TUpdateInfo& info, Context context, QObject* parent)
    : QObject(parent), m_info(info), m_context(std::move(context)) {
  // Removes any updater request in the update folder under the program folder at construction;
  // with no program folder nothing is removed.
  if (!m_context.programFolder.empty())
    platform::RemoveUpdaterRequest(m_context.programFolder / common::kUpdateFolderName);
  m_timer.setInterval(kDoUpdateMs);
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, [this] { Timer_DoUpdate(); });
}

void TSelfUpdate::note(int level, std::string_view text) const {
  if (m_context.log) m_context.log(level, text);
}

void TSelfUpdate::DoVersionUpdate(const std::string& version, const std::string& archiveName, const std::string&,
                                  bool force, const std::string& updateFolderUrl) {
  if (!force && !m_context.isAutoUpdate) {
    note(0, "version " + version + " offered; automatic update is off");
    return;
  }
  m_info.newVersion = version;
  // A folder URL from the version check wins; otherwise one is derived from the current base
  // address, or from an empty text when no baseUrl getter is set.
  m_info.baseUrl = !updateFolderUrl.empty() ? updateFolderUrl
                                            : webapi::UpdateFolderOf(m_context.baseUrl ? m_context.baseUrl() : std::string());
  m_info.fileName = archiveName;
  note(0, "version " + version + " offered in " + archiveName);
  // A second offer within 300 ms restarts the timer, and the later offer's fields are the ones
  // used.
  m_timer.start();
}

std::vector<std::string> TSelfUpdate::UpdaterArguments(const TUpdateInfo& info, const std::filesystem::path& programPath,
                                                       const std::string& serviceName,
                                                       const std::vector<std::string>& ownArguments) {
  const bool asService = !serviceName.empty();
  // The first argument is "2" for a service and "1" for a program. The fifth is the service name
  // or, for a program, the program path again. The sixth is the buffer size 102400.
  std::vector<std::string> args{asService ? "2" : "1",     info.baseUrl, info.fileName, programPath.string(),
                                asService ? serviceName : programPath.string(), kBufferSize};
  // Only a program run passes its own start arguments on, after the six.
  if (!asService) args.insert(args.end(), ownArguments.begin(), ownArguments.end());
  return args;
}

bool TSelfUpdate::SendStopToolNotice(int port) {
  // A port outside 1 to 65535 is not tried and counts as not sent.
  if (port <= 0 || port > 65535) return false;
  return common::TUdpClientObject::SendData(kStopToolNotice, "127.0.0.1", port, 0);
}

bool TSelfUpdate::Timer_DoUpdate() {
  // A direct call, as from tests, also cancels a pending tick.
  m_timer.stop();
  if (m_info.newVersion.empty() || m_info.fileName.empty()) return false;
  if (!m_info.isUpdate) {
    note(0, "the last update failed: no update in this run");
    return false;
  }
  if (!common::IsNewVersion(m_info.ownVersion, m_info.newVersion)) {
    note(0, "version " + m_info.newVersion + " is not newer than " + m_info.ownVersion);
    return false;
  }
  // The name goes into a URL and a file path of the updater: a plain name only.
  if (!common::IsPlainName(m_info.fileName) || m_info.baseUrl.empty()) {
    note(1, "refused update archive name \"" + m_info.fileName + "\"");
    return false;
  }
  // The updater unpacks into the program folder and restarts the program file: with a program
  // folder elsewhere (--home) the program itself would not be replaced.
  std::error_code ec;
  // Both sides are normalised so that different spellings of the same folder, such as a relative
  // path or a dot segment, compare equal.
  if (std::filesystem::weakly_canonical(m_context.programPath.parent_path(), ec) !=
      std::filesystem::weakly_canonical(m_context.programFolder, ec)) {
    note(1, "the program runs outside its program folder: no self-update");
    return false;
  }
  if (!common::ExtractUpdateExe(m_context.programFolder)) {
    note(1, "the updater cannot be written out: no update");
    return false;
  }
  const auto updater = m_context.programFolder / common::kUpdateFolderName / common::kUpdaterFileName;
  const auto args = UpdaterArguments(m_info, m_context.programPath, m_context.serviceName, platform::OwnArguments());
  std::string error;
  if (!platform::LaunchUpdater(updater, args, &error)) {
    // A service that cannot start its updater keeps running.
    note(1, "the updater could not be started: " + error);
    return false;
  }
  // A failed record is only logged, because the updater is already running and the stop goes
  // ahead.
  if (!common::RecordUpdatingTo(m_context.programFolder, m_info.newVersion))
    note(1, "the update's version could not be recorded in Update.ini");
  note(0, "updater started for version " + m_info.newVersion + "; the service stops");
  if (!SendStopToolNotice(m_context.controlUdpPort)) note(1, "stop notice to the configuration tool not sent");
  // The stop is queued on this object's event loop 100 ms later instead of running inside the
  // timer handler; with no stop function set, nothing ends.
  QTimer::singleShot(kStopDelayMs, this, [this] {
    if (m_context.stop) m_context.stop();
  });
  return true;
}

}  // namespace quorvan::core
