#pragma once

#include "common/TRateLimit.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "coreservice/monitoring/TConsolePushQueue.h"
#include "coreservice/monitoring/TNamedRows.h"

#include <atomic>
#include <functional>

#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvan::core {

// A row of the PC table.
struct TMonitorPcRow {
  std::string PcName;  // upper case; exact lookups
  std::string Ip;
  std::string Mac;
  std::int32_t LoginTime = 0;
  std::int32_t LastTime = 0;
  std::int32_t OnLineStatus = 0;
  std::int32_t ProtectStatus = 0;
  std::int32_t ExistStatus = 0;
};

// A row of the protection table.
struct TMonitorProtectRow {
  std::string PcName;
  std::string Ip;
  std::int32_t Status = 0;  // -1 anomaly open, 0 not billed, 1 billed, 2 administrator log-in
  std::int32_t LockStatus = 0;
  std::int32_t LastTime = 0;
  std::int32_t CheckNum = 0;
  std::string ErrorId;
  std::int32_t ExistStatus = 0;
};

// A row of the hardware table (lookups ignore case).
struct TMonitorHardwareRow {
  std::string PcName;
  std::string Info;  // the seat's hardware JSON
  std::int32_t IsExist = 0;
};

// A row of the status table (lookups ignore case).
struct TMonitorStatusRow {
  std::string PcName;
  std::string Info;  // the seat's status JSON
  std::int32_t Time = 0;  // the seat's own time value
  std::int32_t IsExist = 0;
  double Number = 0;  // upload stamp
};

// A protection job: one row of the protection table copied out for a worker.
using TMonitorProtectJob = TMonitorProtectRow;

// An entry of the upload queue.
struct TMonitorUploadItem {
  std::string Id;
  std::string Info;
  std::int32_t Kind = 0;  // 1 updateComputerList ... 5 addTemperature
};

// The monitoring store: the seat PCs the core service knows, their protection state, and the
// queues through which the seat and billing channels hand reports to the monitoring threads.
// Passive: the monitoring threads, the seat and billing channels and the HTTP commands call it.
//
// Threads: any thread calls any method. One lock per group below; each method takes exactly one
// and calls nothing out while holding it. Lifetime: owned by the main window, freed last.
class TMonitorInfoList {
 public:
  static constexpr std::size_t kPcNameChars = 50;
  static constexpr std::size_t kIpChars = 30;
  static constexpr std::size_t kMacChars = 30;
  static constexpr std::size_t kErrorIdChars = 30;
  static constexpr std::size_t kInfoChars = 4000;
  // A PC name as the tables keep it: at most kPcNameChars characters (UTF-8, never cut inside one).
  static std::string CutPcName(const std::string& name);

  // PC table.
  bool AddPcIfNew(const std::string& pcName, const std::string& ip, const std::string& mac);
  // A seat's own report: 4 new PC; else bit 1 address or MAC changed, bit 2 came on line.
  std::int32_t ReportPcSeen(const std::string& pcName, const std::string& ip, std::int32_t time,
                            const std::string& mac, std::int32_t& protectStatus);
  bool SetPcProtectStatus(const std::string& pcName, std::int32_t value);
  // Off line only when no report arrived since lastTime was read (a newer report wins).
  bool SetPcOfflineIfStale(const std::string& pcName, std::int32_t lastTime);
  bool DeletePc(const std::string& pcName);
  std::vector<TMonitorPcRow> GetPcTable() const;

  // Protection table.
  bool AddProtectPc(const std::string& pcName, const std::string& ip, std::int32_t lastTime);
  bool SetProtectIp(const std::string& pcName, const std::string& ip);
  // The billing system's view of one PC (kind 1 member on line, 0 none, 2 administrator log-in).
  bool SetBillingOnline(const std::string& pcName, std::int32_t kind, std::int32_t& oldStatus, std::string& errorId,
                        std::int32_t time);
  // The seat's own view (seatValue 2: administrator log-in; locked 1: billing lock screen showing).
  bool ReportSeatState(const std::string& pcName, std::int32_t seatValue, std::int32_t& newStatus,
                       std::int32_t& oldStatus, std::string& errorId, std::int32_t time, std::int32_t locked);
  // Only when the row's Status is expectedStatus and it is not locked: takes the given values.
  bool SetProtectCheck(const std::string& pcName, const std::string& errorId, std::int32_t checkNum,
                       std::int32_t lastTime, std::int32_t newStatus, std::int32_t expectedStatus);
  bool DeleteProtectPc(const std::string& pcName);
  std::vector<TMonitorProtectRow> GetProtectTable() const;

  // Job table of a protection pass and the workers' idle flags.
  void SetProtectWorkerCount(int count);
  void SetProtectJobs(const std::vector<TMonitorProtectRow>& rows);
  bool TakeProtectJob(int workerIndex, TMonitorProtectJob& job);
  // True when workers exist, no job is left and every worker is idle.
  bool IsProtectPassDone() const;

  // Hardware table.
  bool AddHardware(const std::string& pcName, const std::string& info);
  bool SetHardware(const std::string& pcName, const std::string& info);
  bool DeleteHardware(const std::string& pcName);
  bool GetHardware(const std::string& pcName, std::string& info) const;
  std::vector<TMonitorHardwareRow> GetHardwareTable() const;

  // Status table with its upload counter and changed flag.
  bool AddPcStatus(const std::string& pcName, const std::string& info, bool counted, std::int32_t time);
  bool SetPcStatus(const std::string& pcName, const std::string& info, std::int32_t time);
  bool DeletePcStatus(const std::string& pcName);
  bool GetPcStatus(const std::string& pcName, std::string& info) const;
  // One PC's row read, merged and stored under one lock, so that reports of one PC handled at
  // the same moment make one row. merge gets the stored text (nullptr for a PC without a row) and
  // returns the text to store, or nothing to leave the table as it is. A new row is counted as
  // AddPcStatus counts; a changed row always is. True when the table changed.
  using StatusMerge = std::function<std::optional<std::string>(const std::string* stored)>;
  bool MergePcStatus(const std::string& pcName, const StatusMerge& merge, bool counted, std::int32_t time);
  std::vector<TMonitorStatusRow> GetPcStatusTable() const;
  // Only when something changed since the last call: the copy and the flag; the flag is reset.
  bool GetPcStatusTableIfChanged(std::vector<TMonitorStatusRow>& rows, std::int32_t& flag);

  // Queues, first in, first out. Each holds at most kMaxQueued entries until its worker takes
  // them; an entry beyond that is dropped (false), counted, and told to the drop log.
  static constexpr std::size_t kMaxQueued = 2000;
  // maxQueued: the cap of each queue (tests use a small one).
  explicit TMonitorInfoList(std::size_t maxQueued = kMaxQueued) : m_pushes(maxQueued), m_maxQueued(maxQueued) {}
  using DropLogFn = std::function<void(const std::string& text)>;
  // At most one line per queue every ten seconds, with the count dropped since the last one.
  void SetDropLog(DropLogFn log);
  std::uint64_t DroppedCount() const;

  // Whether a queue holds anything now (the workers' tick paces them only while it does).
  bool HasHardwareReport();
  bool HasPcStatusReport();
  bool HasProtectJob() const;

  bool AddHardwareReport(const std::string& text);
  bool TakeHardwareReport(std::string& text);
  bool AddPcStatusReport(const std::string& text);
  bool TakePcStatusReport(std::string& text);
  // An upload whose identifier is already queued or being posted is not queued again (true).
  bool AddUploadItem(const std::string& id, const std::string& info, std::int32_t kind);
  // The first upload; it counts as being posted until FinishUploadItem(its identifier).
  bool TakeUploadItem(TMonitorUploadItem& item);
  void FinishUploadItem(const std::string& id);
  // True (and cleared) when an upload did not fit the queue since the last call: storage then
  // holds uploads the queue does not.
  bool TakeUploadsDropped() { return m_uploadsDropped.exchange(false); }
  // True when an upload with this identifier is queued or being posted.
  bool HasUploadItem(const std::string& id);
  bool AddOnlinePcsChunk(const common::TPubwinChunkRec& chunk);
  bool TakeOnlinePcsChunk(common::TPubwinChunkRec& chunk);
  // A newly connected console: "connNo,handle,port,ip". A connection (its handle, unique for the
  // run) is queued once; its request leaves the queue when it is taken or when the connection
  // closes, so the queue holds only consoles that are still there. Taken one address at a time
  // in turn (TConsolePushQueue). With the queue full, the requests of consoles that connected
  // (when given) finds gone are dropped to make room (their closes may not have been handled
  // yet), then the oldest of the address that holds the most.
  using ConsoleConnectedFn = TConsolePushQueue::ConnectedFn;
  bool AddConsolePushRequest(int connNo, std::int64_t handle, const std::string& ip, int port,
                             const ConsoleConnectedFn& connected = {});
  void RemoveConsolePushRequest(std::int64_t handle);
  bool TakeConsolePushRequest(std::string& text);

  // Bar notice page from the web service.
  void SetBarNotice(std::int32_t time, const std::string& text);
  std::int32_t GetBarNoticeTime() const;
  std::string GetBarNotice() const;

  // Consecutive failed or unanswered on-line PC requests to the billing interface.
  std::int32_t GetProtectFailCount() const;
  void SetProtectFailCount(std::int32_t value);

  // Hardware-name profile from the web service.
  void SetHardwareProfile(std::int32_t time, const std::string& text);
  std::int32_t GetHardwareProfileTime() const;
  std::string GetHardwareProfile() const;

  // The seat status list served to the consoles (a JSON array text, "[]" at first).
  bool GetPcStatusListJson(std::string& text) const;
  bool SetPcStatusListJson(const std::string& text);

 private:
  template <typename Queue, typename Value>
  bool addBounded(std::mutex& lock, Queue& queue, Value&& value, common::TRateLimit& limit, const char* name);
  void countDrop(common::TRateLimit& limit, const char* name);

  DropLogFn m_dropLog;  // set once before the lists are used
  std::atomic<std::uint64_t> m_dropped{0};
  common::TRateLimit m_hardwareDrops{std::chrono::seconds(10)};
  common::TRateLimit m_statusDrops{std::chrono::seconds(10)};
  common::TRateLimit m_uploadDrops{std::chrono::seconds(10)};
  common::TRateLimit m_onlinePcsDrops{std::chrono::seconds(10)};
  common::TRateLimit m_pushDrops{std::chrono::seconds(10)};

  mutable std::mutex m_pcLock;  // guards m_pcs; seat commands and monitoring threads
  TNamedRows<TMonitorPcRow, TExactName> m_pcs;

  mutable std::mutex m_protectLock;  // guards m_protect; seat commands, billing dispatch, workers
  TNamedRows<TMonitorProtectRow, TExactName> m_protect;

  std::mutex m_hardwareReportLock;  // guards m_hardwareReports; seat channel appends, worker takes
  std::deque<std::string> m_hardwareReports;

  std::mutex m_statusReportLock;  // guards m_statusReports; seat channel appends, workers take
  std::deque<std::string> m_statusReports;

  std::mutex m_uploadLock;  // guards m_uploads and m_uploadIds; any producer appends, the post worker takes
  std::deque<TMonitorUploadItem> m_uploads;
  std::set<std::string> m_uploadIds;  // queued or being posted
  std::atomic<bool> m_uploadsDropped{false};  // set by a full upload queue, cleared by the post worker

  std::mutex m_onlinePcsLock;  // guards m_onlinePcs; billing dispatch appends, protection worker takes
  std::deque<common::TPubwinChunkRec> m_onlinePcs;

  mutable std::mutex m_jobLock;  // guards m_jobs and m_idle; protection list thread and workers
  std::deque<TMonitorProtectJob> m_jobs;
  std::vector<bool> m_idle;

  mutable std::mutex m_hardwareLock;  // guards m_hardware; hardware worker, consoles' push
  TNamedRows<TMonitorHardwareRow, TNameIgnoringCase> m_hardware;

  // A new row of the status table; m_statusLock held.
  void appendPcStatus(const std::string& pcName, const std::string& info, bool counted, std::int32_t time);
  mutable std::mutex m_statusLock;  // guards m_status, m_statusCounter, m_statusChanged
  TNamedRows<TMonitorStatusRow, TNameIgnoringCase> m_status;
  double m_statusCounter = 0;
  std::int32_t m_statusChanged = 0;

  TConsolePushQueue m_pushes;  // consoles waiting for the state push; locks itself

  mutable std::mutex m_noticeLock;  // guards the notice pair; notice thread writes, HTTP reads
  std::int32_t m_noticeTime = 0;
  std::string m_noticeText;

  std::atomic<std::int32_t> m_protectFailCount{0};
  const std::size_t m_maxQueued;

  mutable std::mutex m_profileLock;  // guards the profile pair; profile worker writes, runstart reads
  std::int32_t m_profileTime = 0;
  std::string m_profileText;

  mutable std::mutex m_statusListLock;  // guards m_statusListJson; the status list worker writes, getpcstatuslist reads
  std::string m_statusListJson = "[]";
};

}  // namespace quorvan::core
