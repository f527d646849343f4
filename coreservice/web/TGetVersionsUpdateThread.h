#pragma once

#include "coreservice/web/TTickThread.h"
#include "coreservice/web/TVersionUpdate.h"
#include "coreservice/web/TWebLinks.h"

#include <QDateTime>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvan::core {

// Looks for a newer version of the core service in the web service's update folder every 30
// minutes of local time, and at once when asked; a newer one raises OnVersionUpdate on the main
// thread. Threads: Tick on this object's own thread; CheckVersionNow from any thread.
class TGetVersionsUpdateThread {
 public:
  static constexpr int kTickMs = 1000;
  static constexpr qint64 kCheckIntervalMs = 30LL * 60 * 1000;
  static constexpr int kMinLines = 2;
  static constexpr int kMaxLines = 200;

  using VersionEvent = std::function<void(const TVersionUpdate& update)>;

  TGetVersionsUpdateThread(TWebLinks links, VersionEvent onVersionUpdate);
  ~TGetVersionsUpdateThread();

  void Start();
  void Stop();
  void Tick();
  void CheckVersionNow();

  // Scans a version file; true with the first entry whose version is newer than ownVersion.
  static bool FindNewer(std::string_view text, const std::string& ownVersion, bool force, TVersionUpdate& found);

 private:
  TWebLinks m_links;
  VersionEvent m_onVersionUpdate;
  TTickThread m_loop;
  std::mutex m_checkLock;  // guards m_checkNow; the startcheckupdate command writes, the worker reads and clears
  bool m_checkNow = false;
  QDateTime m_lastCheck;  // worker thread only
};

}  // namespace quorvan::core
