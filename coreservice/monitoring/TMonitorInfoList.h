#pragma once

#include "common/TRateLimit.h"
#include "common/protocol/TPubwinChunkRec.h"

#include <atomic>
#include <functional>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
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

// An entry of the upload queue.
struct TMonitorUploadItem {
  std::string Id;
  std::string Info;
  std::int32_t Kind = 0;  // 1 updateComputerList ... 5 addTemperature
};

// The monitoring store: the seat PCs the core service knows, their protection state, and the
// queues through which the seat and billing channels hand reports to the monitoring threads.
// Passive; holds what the seat channel, the seat commands and the billing link need; the
// hardware, status and job tables join it with the monitoring workers.
//
// Threads: any thread calls any method. One lock per group below; each method takes exactly one
// and calls nothing out while holding it. Lifetime: owned by the main window, freed last.
class TMonitorInfoList {
 public:
  static constexpr std::size_t kPcNameChars = 50;
  static constexpr std::size_t kIpChars = 30;
  static constexpr std::size_t kMacChars = 30;

  // PC table.
  bool AddPcIfNew(const std::string& pcName, const std::string& ip, const std::string& mac);
  // A seat's own report: 4 new PC; else bit 1 address or MAC changed, bit 2 came on line.
  std::int32_t ReportPcSeen(const std::string& pcName, const std::string& ip, std::int32_t time,
                            const std::string& mac, std::int32_t& protectStatus);
  bool SetPcProtectStatus(const std::string& pcName, std::int32_t value);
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
  std::vector<TMonitorProtectRow> GetProtectTable() const;

  // Queues, first in, first out. Each holds at most kMaxQueued entries until its worker takes
  // them; an entry beyond that is dropped (false), counted, and told to the drop log.
  static constexpr std::size_t kMaxQueued = 2000;
  using DropLogFn = std::function<void(const std::string& text)>;
  // At most one line per queue every ten seconds, with the count dropped since the last one.
  void SetDropLog(DropLogFn log);
  std::uint64_t DroppedCount() const;

  bool AddHardwareReport(const std::string& text);
  bool TakeHardwareReport(std::string& text);
  bool AddPcStatusReport(const std::string& text);
  bool TakePcStatusReport(std::string& text);
  bool AddUploadItem(const std::string& id, const std::string& info, std::int32_t kind);
  bool TakeUploadItem(TMonitorUploadItem& item);
  bool AddOnlinePcsChunk(const common::TPubwinChunkRec& chunk);
  bool TakeOnlinePcsChunk(common::TPubwinChunkRec& chunk);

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

  DropLogFn m_dropLog;  // set once before the lists are used
  std::atomic<std::uint64_t> m_dropped{0};
  common::TRateLimit m_hardwareDrops{std::chrono::seconds(10)};
  common::TRateLimit m_statusDrops{std::chrono::seconds(10)};
  common::TRateLimit m_uploadDrops{std::chrono::seconds(10)};
  common::TRateLimit m_onlinePcsDrops{std::chrono::seconds(10)};

  mutable std::mutex m_pcLock;  // guards m_pcs; seat commands and monitoring threads
  std::vector<TMonitorPcRow> m_pcs;

  mutable std::mutex m_protectLock;  // guards m_protect; seat commands, billing dispatch, workers
  std::vector<TMonitorProtectRow> m_protect;

  std::mutex m_hardwareReportLock;  // guards m_hardwareReports; seat channel appends, worker takes
  std::deque<std::string> m_hardwareReports;

  std::mutex m_statusReportLock;  // guards m_statusReports; seat channel appends, workers take
  std::deque<std::string> m_statusReports;

  std::mutex m_uploadLock;  // guards m_uploads; any producer appends, the post worker takes
  std::deque<TMonitorUploadItem> m_uploads;

  std::mutex m_onlinePcsLock;  // guards m_onlinePcs; billing dispatch appends, protection worker takes
  std::deque<common::TPubwinChunkRec> m_onlinePcs;

  mutable std::mutex m_profileLock;  // guards the profile pair; profile worker writes, runstart reads
  std::int32_t m_profileTime = 0;
  std::string m_profileText;

  mutable std::mutex m_statusListLock;  // guards m_statusListJson; the status list worker writes, getpcstatuslist reads
  std::string m_statusListJson = "[]";
};

}  // namespace quorvan::core
