#pragma once

#include "coreservice/web/TTickThread.h"
#include "coreservice/web/TWebLinks.h"

#include <QDateTime>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvan::core {

// Fetches the cafe's configuration with getConfig whenever its config_time stamp changes,
// hands it to the configuration cache and keeps the last accepted document in Config.fg
// (GBK, mode 0600: it may hold the unlock password), which is read back at start.
// Threads: LoadConfigFile and Tick run on this object's own thread once started.
class TGetTimePlayInfoThread {
 public:
  static constexpr const char* kConfigFileName = "Config.fg";
  static constexpr int kTickMs = 1000;
  static constexpr int kRetrySeconds = 5;

  explicit TGetTimePlayInfoThread(TWebLinks links);
  ~TGetTimePlayInfoThread();

  void Start();
  void Stop();
  // Puts Config.fg's document in force; false when there is none or the cache refuses it.
  bool LoadConfigFile();
  void Tick();

  // Writes bytes to the file through a temporary file, readable by the owner only.
  static bool WritePrivateFile(const std::filesystem::path& file, const std::string& bytes);

 private:
  std::filesystem::path configFile() const { return m_links.programFolder / kConfigFileName; }

  TWebLinks m_links;
  TTickThread m_loop;
  // Only the worker thread touches the fields below once started.
  std::int32_t m_fetchedStamp = 0;
  QDateTime m_lastFailure;
  std::int32_t m_fetchGeneration = 0;
};

}  // namespace quorvan::core
