#pragma once

#include "coreservice/web/TTickThread.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TConfigCSList;
class TMonitorInfoList;

// Fetches the cafe's notice page whenever notice_time moves, keeps it in the store (served as
// html/notice.html) and in storage, and writes it with CR LF line ends to html/notice.html in
// the data folder: into the folder that is there whatever its letter case, created when none is.
// Threads: its own (Start/Stop); Tick() for tests.
class TBarNoticeThread {
 public:
  using FetchFn = std::function<bool(std::string& reply)>;  // getNotice
  static constexpr int kTickMs = 1000;
  static constexpr std::int64_t kRetrySeconds = 5;

  TBarNoticeThread(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage, FetchFn fetch,
                   std::filesystem::path dataFolder);
  void Start(int tickMs = kTickMs);
  void Stop();
  // True when a new page was taken.
  bool Tick();
  // The page with every line ended by CR LF.
  static std::string WithCrLf(const std::string& page);
  // The notice file in dataFolder: existing folders and file found without regard to case.
  static std::filesystem::path NoticeFileIn(const std::filesystem::path& dataFolder);
  static constexpr const char* kNoticeFolder = "html";
  static constexpr const char* kNoticeName = "notice.html";

 private:
  TMonitorInfoList& m_store;
  TConfigCSList& m_config;
  storage::TDMOperate* m_storage;
  FetchFn m_fetch;
  std::filesystem::path m_dataFolder;
  void writeFile(const std::string& page);
  // Worker-only state.
  bool m_started = false;
  std::int32_t m_stamp = 0;
  std::int64_t m_lastTry = 0;
  bool m_tried = false;
  TTickThread m_ticker;
};

}  // namespace quorvan::core
