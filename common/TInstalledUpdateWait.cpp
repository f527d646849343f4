/*
 * Waits for the installed update step to answer the request with the given id. It polls that
 * step's status file while a local Qt event loop keeps serving the program's events. The check
 * runs once at first, so an answer already present returns without entering the loop. Otherwise a
 * timer repeats the check every pollMs until the check decides.
 */
#include "common/TInstalledUpdateWait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "common/UExeUpdate.h"
#include "platform/UpdaterLaunch.h"

namespace quorvan::common {

bool TInstalledUpdateWait::Wait(const std::filesystem::path& programFolder, const std::string& id, std::string& what,
                                const Limits& limits) {
  const std::filesystem::path request = programFolder / kUpdateFolderName / platform::kUpdaterRequestFileName;
  const std::filesystem::path statusFile =
      programFolder / platform::kInstalledUpdaterFolderName / platform::kUpdaterStatusFileName;
  QElapsedTimer elapsed;
  elapsed.start();
  bool done = false;
  bool installed = false;
  // A matching status always wins over both deadlines, even one read after takeMs or answerMs has
  // passed. A request still present after takeMs is removed, so the step cannot take it later.
  const auto check = [&] {
    platform::UpdaterStatus status;
    std::error_code ec;
    if (platform::ReadUpdaterStatus(statusFile, status) && status.id == id) {
      installed = status.installed;
      what = status.detail;
      done = true;
    } else if (elapsed.elapsed() > limits.takeMs && std::filesystem::exists(request, ec)) {
      std::filesystem::remove(request, ec);
      what = "the update step did not take the request in " + std::to_string(limits.takeMs / 1000) +
             " s (is the program's update path unit enabled?)";
      done = true;
    } else if (elapsed.elapsed() > limits.answerMs) {
      what = "the update step gave no answer in " + std::to_string(limits.answerMs / 1000) + " s";
      done = true;
    }
  };
  check();
  if (done) return installed;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(limits.pollMs);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    check();
    if (done) loop.quit();
  });
  poll.start();
  loop.exec();
  // The program quit meanwhile (its session ended): the step may still install the update.
  if (!done) what = "the program ends before the update step answered";
  return installed;
}

}  // namespace quorvan::common
