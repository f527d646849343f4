#pragma once

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "coreservice/web/TUpdateInfo.h"

namespace quorvan::core {

// The core service's self-update: the web synchronisation's version check reports a newer
// version (DoVersionUpdate); 300 ms later Timer_DoUpdate writes out the carried updater, starts
// it with the program's command line, tells the configuration tool that the service stops
// ({"status":2} to 127.0.0.1:ControlUdpPort) and, 100 ms later, ends the service. The updater
// waits for the program to be gone, unpacks the archive and starts the program or service again.
// A program whose folder is not its own file's folder (started with --home) does not update.
//
// Threads: main thread only. Lifetime: owned by the window.
class TSelfUpdate : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDoUpdateMs = 300;
  static constexpr int kStopDelayMs = 100;
  static constexpr const char* kBufferSize = "102400";

  struct Context {
    std::filesystem::path programFolder;
    std::filesystem::path programPath;  // the running program's file
    std::string serviceName;            // non-empty when running as the service
    int controlUdpPort = 0;
    bool isAutoUpdate = true;
    std::function<std::string()> baseUrl;  // the web API's current address
    std::function<void(int level, std::string_view text)> log;
    std::function<void()> stop;            // ends the service (may be empty)
  };

  TSelfUpdate(TUpdateInfo& info, Context context, QObject* parent = nullptr);

  // The event of the version check: version, the line after the Version line (the archive),
  // the line after that (not used), the force flag, and the update folder where the version file
  // was found (empty: derived from the web API's address).
  void DoVersionUpdate(const std::string& version, const std::string& archiveName, const std::string& secondValue,
                       bool force, const std::string& updateFolderUrl = {});
  // The timer's tick (public for tests): true when the updater was started and the stop is on its way.
  bool Timer_DoUpdate();
  bool timerActive() const { return m_timer.isActive(); }

  // The updater's six arguments for this program; run as a program (not a service), followed by
  // the arguments it was started with, for its new version.
  static std::vector<std::string> UpdaterArguments(const TUpdateInfo& info, const std::filesystem::path& programPath,
                                                   const std::string& serviceName,
                                                   const std::vector<std::string>& ownArguments = {});
  // Sends one datagram to 127.0.0.1:port; false when it could not be sent.
  static bool SendStopToolNotice(int port);

 private:
  void note(int level, std::string_view text) const;

  TUpdateInfo& m_info;
  Context m_context;
  QTimer m_timer;
};

}  // namespace quorvan::core
