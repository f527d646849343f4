#pragma once

#include "coreservice/web/TTickThread.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TConfigCSList;
class TMonitorInfoList;

// Seat hardware inventories: loads the stored ones, takes the seats' reports (one a tick) and
// tells the consoles, storage and the web service of every changed inventory, and drops PCs the
// web service's hardware list no longer names. Runs while the hardware switch is 2.
// Threads: its own (Start/Stop); Load() and Tick() for tests.
class TPcHardwareListUpdateThread {
 public:
  using FetchFn = std::function<bool(std::string& reply)>;  // getHardWareList
  using SendAllFn = std::function<void(const std::string& packet)>;
  static constexpr int kTickMs = 100;
  static constexpr std::int64_t kListCheckSeconds = 5;

  TPcHardwareListUpdateThread(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                              FetchFn fetch, SendAllFn sendAll);
  void Start(int tickMs = kTickMs);
  void Stop();
  int Load();
  void Tick();
  // One seat report; true when it changed the stored inventory.
  bool HandleReport(const std::string& report);
  // The kind-4 upload object of a report.
  static std::string UploadInfo(const std::string& pcName, const std::string& report);

 private:
  void checkList();

  TMonitorInfoList& m_store;
  TConfigCSList& m_config;
  storage::TDMOperate* m_storage;
  FetchFn m_fetch;
  SendAllFn m_sendAll;
  std::int32_t m_handledStamp = 0;  // worker-only
  std::int64_t m_lastCheck = 0;
  bool m_checked = false;
  TTickThread m_ticker;
};

// Seat status reports (temperatures and loads) with their running extremes, the status list the
// consoles poll, and the kind-5 upload batches. Handle() is what each status worker does with one
// report; TPcStatusListUpdateThread publishes and uploads. Runs while the temperature switch is 2.
class TPcStatusThreads {
 public:
  using FetchFn = std::function<bool(std::string& reply)>;  // getTemperatureList
  static constexpr int kWorkers = 6;
  static constexpr int kWorkerTickMs = 50;
  static constexpr int kListTickMs = 100;
  static constexpr std::int64_t kPublishSeconds = 60;
  static constexpr std::int64_t kUploadSeconds = 600;
  static constexpr std::size_t kBatch = 100;

  TPcStatusThreads(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage, FetchFn fetch);
  ~TPcStatusThreads();
  void Start(int workerTickMs = kWorkerTickMs, int listTickMs = kListTickMs);
  void Stop();

  // Takes one report (a worker takes all that wait each time it wakes); true when it changed
  // the table.
  bool WorkerTick();
  // Adds the extremes to one report against the stored one; true when the table changed.
  bool Handle(const std::string& report);
  int Load();
  // The list thread's step.
  void ListTick();
  // Publishes the status list when the table changed; true when it did.
  bool Publish();
  // Queues the statuses changed since the last upload in batches of kBatch; returns the batches.
  int Upload();

 private:
  bool handleTaken(const std::string& report);

  TMonitorInfoList& m_store;
  TConfigCSList& m_config;
  storage::TDMOperate* m_storage;
  FetchFn m_fetch;
  // List-thread-only state.
  std::int32_t m_handledStamp = 0;
  std::int64_t m_lastPublish = 0;
  std::int64_t m_lastUpload = 0;
  bool m_published = false;
  bool m_uploaded = false;
  double m_uploadCursor = 0;
  TTickThread m_workers[kWorkers];
  TTickThread m_list;
};

}  // namespace quorvan::core
