/*
 * Holds the service's in-memory monitoring tables (PCs, protection states, hardware and status
 * text), the hand-off queues between producers and worker threads, and a few shared values. Each
 * group sits under its own mutex, so a slow user of one never holds up another. Rows are found by
 * PC name, and names and text are cut to their character limits before they are stored. The status
 * table keeps a change counter and flag that GetPcStatusTableIfChanged consumes. Full queues drop
 * the newest entry and count it through countDrop.
 */
#include "coreservice/monitoring/TMonitorInfoList.h"

#include "coreservice/TakeFirst.h"

#include <algorithm>

namespace quorvan::core {

namespace {

// At most maxChars UTF-8 characters.
std::string cutChars(const std::string& text, std::size_t maxChars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only lead bytes are counted and the cut
    // always falls before a lead byte. For example, "aé" with maxChars 1 gives "a", and maxChars 0
    // gives an empty string.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == maxChars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

bool openOrNotBilled(std::int32_t status) { return status == -1 || status == 0; }

// Every state change made through here starts a fresh check: the check count goes back to 0 and
// the error id is cleared.
void settle(TMonitorProtectRow& row, std::int32_t status, std::int32_t time) {
  row.Status = status;
  row.LastTime = time;
  row.CheckNum = 0;
  row.ErrorId.clear();
}

}  // namespace

// The name is cut before the lookup, so a long name finds the row stored under its cut form; an
// existing row is left untouched, including its addresses.
bool TMonitorInfoList::AddPcIfNew(const std::string& pcName, const std::string& ip, const std::string& mac) {
  const std::string name = cutChars(pcName, kPcNameChars);
  std::lock_guard guard(m_pcLock);
  if (m_pcs.Find(name)) return false;
  TMonitorPcRow row;
  row.PcName = name;
  row.Ip = cutChars(ip, kIpChars);
  row.Mac = cutChars(mac, kMacChars);
  m_pcs.Append(std::move(row));
  return true;
}

std::int32_t TMonitorInfoList::ReportPcSeen(const std::string& pcName, const std::string& ip, std::int32_t time,
                                            const std::string& mac, std::int32_t& protectStatus) {
  const std::string name = cutChars(pcName, kPcNameChars);
  const std::string newIp = cutChars(ip, kIpChars);
  const std::string newMac = cutChars(mac, kMacChars);
  std::lock_guard guard(m_pcLock);
  TMonitorPcRow* const it = m_pcs.Find(name);
  if (!it) {
    TMonitorPcRow row;
    row.PcName = name;
    row.Ip = newIp;
    row.Mac = newMac;
    row.LoginTime = time;
    row.LastTime = time;
    row.OnLineStatus = 1;
    m_pcs.Append(std::move(row));
    protectStatus = 0;
    return 4;
  }
  protectStatus = it->ProtectStatus;
  // Returns 4 for a new row (whose protectStatus is 0); otherwise it returns bits: 1 when the ip
  // or mac differs, 2 when the row was offline. For example, an offline PC back with the same ip
  // and mac gives 2, and its LoginTime restarts at time.
  std::int32_t code = 0;
  if (it->Ip != newIp || it->Mac != newMac) code |= 1;
  if (it->OnLineStatus == 0) code |= 2;
  if (code & 1) {
    it->Ip = newIp;
    it->Mac = newMac;
  }
  if (code & 2) {
    it->LoginTime = time;
    it->OnLineStatus = 1;
  }
  // LastTime moves on every report; SetPcOfflineIfStale compares against it.
  it->LastTime = time;
  return code;
}

bool TMonitorInfoList::SetPcProtectStatus(const std::string& pcName, std::int32_t value) {
  std::lock_guard guard(m_pcLock);
  // This lookup, like the other setters and deletes below, uses pcName as given without cutting
  // it, so callers pass a name already cut through CutPcName.
  TMonitorPcRow* const it = m_pcs.Find(pcName);
  if (!it) return false;
  it->ProtectStatus = value;
  return true;
}

bool TMonitorInfoList::SetPcOfflineIfStale(const std::string& pcName, std::int32_t lastTime) {
  std::lock_guard guard(m_pcLock);
  TMonitorPcRow* const it = m_pcs.Find(pcName);
  // Compare-and-set: a report that arrived after the caller read LastTime has moved it, so the PC
  // stays online and false is returned.
  if (!it || it->LastTime != lastTime) return false;
  it->OnLineStatus = 0;
  return true;
}

bool TMonitorInfoList::DeletePc(const std::string& pcName) {
  std::lock_guard guard(m_pcLock);
  return m_pcs.Erase(pcName);
}

std::vector<TMonitorPcRow> TMonitorInfoList::GetPcTable() const {
  std::lock_guard guard(m_pcLock);
  return m_pcs.Copy();
}

bool TMonitorInfoList::AddProtectPc(const std::string& pcName, const std::string& ip, std::int32_t lastTime) {
  TMonitorProtectRow row;
  row.PcName = cutChars(pcName, kPcNameChars);
  row.Ip = cutChars(ip, kIpChars);
  row.LastTime = lastTime;
  std::lock_guard guard(m_protectLock);
  m_protect.Append(std::move(row));
  return true;
}

bool TMonitorInfoList::SetProtectIp(const std::string& pcName, const std::string& ip) {
  std::lock_guard guard(m_protectLock);
  TMonitorProtectRow* const it = m_protect.Find(pcName);
  if (!it) return false;
  it->Ip = cutChars(ip, kIpChars);
  return true;
}

bool TMonitorInfoList::SetBillingOnline(const std::string& pcName, std::int32_t kind, std::int32_t& oldStatus,
                                        std::string& errorId, std::int32_t time) {
  std::lock_guard guard(m_protectLock);
  TMonitorProtectRow* const it = m_protect.Find(pcName);
  if (!it) return false;
  oldStatus = it->Status;
  errorId = it->ErrorId;
  // Kind 1 sets status 1 from any other status; kind 0 sets 0 only from 1; kind 2 sets 2 only from
  // -1 or 0 and also clears the lock. Any other case changes nothing and returns false, for
  // example status 1 with kind 1, yet oldStatus and errorId are filled in either way.
  if (kind == 1 && it->Status != 1) {
    settle(*it, 1, time);
  } else if (kind == 0 && it->Status == 1) {
    settle(*it, 0, time);
  } else if (kind == 2 && openOrNotBilled(it->Status)) {
    settle(*it, 2, time);
    it->LockStatus = 0;
  } else {
    return false;
  }
  return true;
}

bool TMonitorInfoList::ReportSeatState(const std::string& pcName, std::int32_t seatValue, std::int32_t& newStatus,
                                       std::int32_t& oldStatus, std::string& errorId, std::int32_t time,
                                       std::int32_t locked) {
  std::lock_guard guard(m_protectLock);
  TMonitorProtectRow* const it = m_protect.Find(pcName);
  if (!it) return false;
  oldStatus = it->Status;
  errorId = it->ErrorId;
  // On unlock, the lock flag is cleared even when the status does not move, so later calls fall to
  // the third case. The status becomes 2 only from -1 or 0 with seatValue 2.
  if (it->LockStatus == 1 && locked == 0) {
    it->LockStatus = 0;
    if (!(openOrNotBilled(it->Status) && seatValue == 2)) return false;
    settle(*it, 2, time);
    newStatus = 2;
    return true;
  }
  // On lock, the status goes to 0 whatever seatValue is; status 2 with locked 1 gives 0 and true.
  if (it->LockStatus == 0 && locked == 1) {
    settle(*it, 0, time);
    it->LockStatus = 1;
    newStatus = 0;
    return true;
  }
  // While the PC stays unlocked, seatValue 2 moves status -1 or 0 to 2. newStatus is written only
  // when true is returned.
  if (it->LockStatus == 0 && locked == 0 && seatValue == 2 && openOrNotBilled(it->Status)) {
    settle(*it, 2, time);
    newStatus = 2;
    return true;
  }
  return false;
}

bool TMonitorInfoList::SetProtectCheck(const std::string& pcName, const std::string& errorId, std::int32_t checkNum,
                                       std::int32_t lastTime, std::int32_t newStatus, std::int32_t expectedStatus) {
  std::lock_guard guard(m_protectLock);
  TMonitorProtectRow* const it = m_protect.Find(pcName);
  // Compare-and-set on the status the caller read and on the PC being unlocked, so a result worked
  // out from an older state is discarded. Unlike settle, it stores the caller's check count and
  // error id.
  if (!it || it->Status != expectedStatus || it->LockStatus != 0) return false;
  it->Status = newStatus;
  it->LastTime = lastTime;
  it->CheckNum = checkNum;
  it->ErrorId = cutChars(errorId, kErrorIdChars);
  return true;
}

std::vector<TMonitorProtectRow> TMonitorInfoList::GetProtectTable() const {
  std::lock_guard guard(m_protectLock);
  return m_protect.Copy();
}

bool TMonitorInfoList::DeleteProtectPc(const std::string& pcName) {
  std::lock_guard guard(m_protectLock);
  return m_protect.Erase(pcName);
}

void TMonitorInfoList::SetProtectWorkerCount(int count) {
  std::lock_guard guard(m_jobLock);
  // Marks every worker idle. A count below 1 still makes one slot, so the idle list is never empty
  // after this call.
  m_idle.assign(static_cast<std::size_t>(std::max(count, 1)), true);
}

void TMonitorInfoList::SetProtectJobs(const std::vector<TMonitorProtectRow>& rows) {
  std::lock_guard guard(m_jobLock);
  // Replaces any jobs still pending with the new pass.
  m_jobs.assign(rows.begin(), rows.end());
}

bool TMonitorInfoList::TakeProtectJob(int workerIndex, TMonitorProtectJob& job) {
  std::lock_guard guard(m_jobLock);
  const bool known = workerIndex >= 0 && static_cast<std::size_t>(workerIndex) < m_idle.size();
  // A worker is marked idle only when it finds the queue empty, and busy while it holds a job. An
  // index outside the worker count still receives jobs but is not tracked.
  if (m_jobs.empty()) {
    if (known) m_idle[static_cast<std::size_t>(workerIndex)] = true;
    return false;
  }
  job = std::move(m_jobs.front());
  m_jobs.pop_front();
  if (known) m_idle[static_cast<std::size_t>(workerIndex)] = false;
  return true;
}

bool TMonitorInfoList::IsProtectPassDone() const {
  std::lock_guard guard(m_jobLock);
  // True only once a worker count was set, no job is left and every worker has come back to an
  // empty queue, so a worker still on its last job keeps the pass open.
  return !m_idle.empty() && m_jobs.empty() && std::all_of(m_idle.begin(), m_idle.end(), [](bool idle) { return idle; });
}

bool TMonitorInfoList::AddHardware(const std::string& pcName, const std::string& info) {
  TMonitorHardwareRow row{cutChars(pcName, kPcNameChars), cutChars(info, kInfoChars), 0};
  std::lock_guard guard(m_hardwareLock);
  m_hardware.Append(std::move(row));
  return true;
}

bool TMonitorInfoList::SetHardware(const std::string& pcName, const std::string& info) {
  std::lock_guard guard(m_hardwareLock);
  TMonitorHardwareRow* const it = m_hardware.Find(pcName);
  if (!it) return false;
  it->Info = cutChars(info, kInfoChars);
  return true;
}

bool TMonitorInfoList::DeleteHardware(const std::string& pcName) {
  std::lock_guard guard(m_hardwareLock);
  return m_hardware.Erase(pcName);
}

bool TMonitorInfoList::GetHardware(const std::string& pcName, std::string& info) const {
  std::lock_guard guard(m_hardwareLock);
  const TMonitorHardwareRow* const it = m_hardware.Find(pcName);
  if (!it) return false;
  info = it->Info;
  return true;
}

std::vector<TMonitorHardwareRow> TMonitorInfoList::GetHardwareTable() const {
  std::lock_guard guard(m_hardwareLock);
  return m_hardware.Copy();
}

bool TMonitorInfoList::AddPcStatus(const std::string& pcName, const std::string& info, bool counted,
                                   std::int32_t time) {
  std::lock_guard guard(m_statusLock);
  appendPcStatus(pcName, info, counted, time);
  return true;
}

// The caller holds m_statusLock; MergePcStatus calls this while already holding it, so the lock is
// not taken again here.
void TMonitorInfoList::appendPcStatus(const std::string& pcName, const std::string& info, bool counted,
                                      std::int32_t time) {
  TMonitorStatusRow row{cutChars(pcName, kPcNameChars), cutChars(info, kInfoChars), time, 0, 0};
  // Only counted rows take a Number from the counter and raise the changed flag; other rows keep
  // Number 0. With the counter at 7, a counted row gets 8.
  if (counted) {
    m_statusCounter += 1;
    row.Number = m_statusCounter;
    m_statusChanged = 1;
  }
  m_status.Append(std::move(row));
}

// An update always counts, whether or not the row was counted when it was added.
bool TMonitorInfoList::SetPcStatus(const std::string& pcName, const std::string& info, std::int32_t time) {
  std::lock_guard guard(m_statusLock);
  TMonitorStatusRow* const it = m_status.Find(pcName);
  if (!it) return false;
  it->Info = cutChars(info, kInfoChars);
  it->Time = time;
  m_statusCounter += 1;
  it->Number = m_statusCounter;
  m_statusChanged = 1;
  return true;
}

bool TMonitorInfoList::MergePcStatus(const std::string& pcName, const StatusMerge& merge, bool counted,
                                     std::int32_t time) {
  std::lock_guard guard(m_statusLock);
  TMonitorStatusRow* const it = m_status.Find(pcName);
  // merge runs under m_statusLock, so it must not call the status methods, which take that same
  // lock. It gets the current text, or null for a missing row, and returning no value leaves the
  // table unchanged.
  std::optional<std::string> text = merge(it ? &it->Info : nullptr);
  if (!text) return false;
  if (it) {
    it->Info = cutChars(*text, kInfoChars);
    it->Time = time;
    m_statusCounter += 1;
    it->Number = m_statusCounter;
    m_statusChanged = 1;
    return true;
  }
  // counted applies only to a new row; an existing row is always counted above.
  appendPcStatus(pcName, *text, counted, time);
  return true;
}

bool TMonitorInfoList::DeletePcStatus(const std::string& pcName) {
  std::lock_guard guard(m_statusLock);
  if (!m_status.Erase(pcName)) return false;
  // A delete raises the changed flag without moving the counter.
  m_statusChanged = 1;
  return true;
}

bool TMonitorInfoList::GetPcStatus(const std::string& pcName, std::string& info) const {
  std::lock_guard guard(m_statusLock);
  const TMonitorStatusRow* const it = m_status.Find(pcName);
  if (!it) return false;
  info = it->Info;
  return true;
}

std::vector<TMonitorStatusRow> TMonitorInfoList::GetPcStatusTable() const {
  std::lock_guard guard(m_statusLock);
  return m_status.Copy();
}

bool TMonitorInfoList::GetPcStatusTableIfChanged(std::vector<TMonitorStatusRow>& rows, std::int32_t& flag) {
  std::lock_guard guard(m_statusLock);
  if (m_statusChanged == 0) return false;
  rows = m_status.Copy();
  // flag is always 1 here, since the changed flag is only ever set to 1. Clearing it means only
  // one caller sees each change.
  flag = m_statusChanged;
  m_statusChanged = 0;
  return true;
}

void TMonitorInfoList::SetDropLog(DropLogFn log) { m_dropLog = std::move(log); }

// Drops from every bounded queue add to this one total, console push drops included.
std::uint64_t TMonitorInfoList::DroppedCount() const { return m_dropped.load(); }

template <typename Queue, typename Value>
bool TMonitorInfoList::addBounded(std::mutex& lock, Queue& queue, Value&& value, common::TRateLimit& limit,
                                  const char* name) {
  {
    std::lock_guard guard(lock);
    if (queue.size() < m_maxQueued) {
      queue.push_back(std::forward<Value>(value));
      return true;
    }
  }
  // The queue lock is already released, so the drop log callback never runs under it. Every queue
  // here shares the same m_maxQueued bound.
  countDrop(limit, name);
  return false;
}

void TMonitorInfoList::countDrop(common::TRateLimit& limit, const char* name) {
  // Nothing takes from this queue yet, or its worker fell behind: the newest entry is dropped.
  ++m_dropped;
  std::uint64_t suppressed = 0;
  // The line counts this drop plus those limit suppressed since the last line: 4 suppressed gives
  // "5 dropped".
  if (m_dropLog && limit.Hit(suppressed)) {
    m_dropLog(std::string(name) + " queue full (" + std::to_string(m_maxQueued) + "): " +
              std::to_string(suppressed + 1) + " dropped since the last line");
  }
}

bool TMonitorInfoList::HasHardwareReport() {
  std::lock_guard guard(m_hardwareReportLock);
  return !m_hardwareReports.empty();
}

bool TMonitorInfoList::HasPcStatusReport() {
  std::lock_guard guard(m_statusReportLock);
  return !m_statusReports.empty();
}

bool TMonitorInfoList::HasProtectJob() const {
  std::lock_guard guard(m_jobLock);
  return !m_jobs.empty();
}

bool TMonitorInfoList::AddHardwareReport(const std::string& text) {
  return addBounded(m_hardwareReportLock, m_hardwareReports, text, m_hardwareDrops, "hardware report");
}

bool TMonitorInfoList::TakeHardwareReport(std::string& text) {
  return takeFirst(m_hardwareReportLock, m_hardwareReports, text);
}

bool TMonitorInfoList::AddPcStatusReport(const std::string& text) {
  return addBounded(m_statusReportLock, m_statusReports, text, m_statusDrops, "status report");
}

bool TMonitorInfoList::TakePcStatusReport(std::string& text) { return takeFirst(m_statusReportLock, m_statusReports, text); }

bool TMonitorInfoList::AddUploadItem(const std::string& id, const std::string& info, std::int32_t kind) {
  {
    // A refill from storage can meet the producer that stored it, or the post of that very upload.
    std::lock_guard guard(m_uploadLock);
    // A duplicate id reports success without being queued again. An id stays known from Add until
    // FinishUploadItem, including while it is taken and posted.
    if (m_uploadIds.count(id) != 0) return true;
    if (m_uploads.size() < m_maxQueued) {
      m_uploads.push_back(TMonitorUploadItem{id, info, kind});
      m_uploadIds.insert(id);
      return true;
    }
  }
  countDrop(m_uploadDrops, "upload");
  // Records that at least one item was lost to a full queue.
  m_uploadsDropped = true;
  return false;
}

bool TMonitorInfoList::HasUploadItem(const std::string& id) {
  std::lock_guard guard(m_uploadLock);
  // Also true for an item that was taken but not yet finished.
  return m_uploadIds.count(id) != 0;
}

bool TMonitorInfoList::TakeUploadItem(TMonitorUploadItem& item) { return takeFirst(m_uploadLock, m_uploads, item); }

void TMonitorInfoList::FinishUploadItem(const std::string& id) {
  std::lock_guard guard(m_uploadLock);
  m_uploadIds.erase(id);
}

bool TMonitorInfoList::AddOnlinePcsChunk(const common::TPubwinChunkRec& chunk) {
  return addBounded(m_onlinePcsLock, m_onlinePcs, chunk, m_onlinePcsDrops, "on-line PCs");
}

bool TMonitorInfoList::TakeOnlinePcsChunk(common::TPubwinChunkRec& chunk) {
  return takeFirst(m_onlinePcsLock, m_onlinePcs, chunk);
}

// Applies the same cut as the tables, so callers can turn a raw name into the key the setters look
// up.
std::string TMonitorInfoList::CutPcName(const std::string& name) { return cutChars(name, kPcNameChars); }

bool TMonitorInfoList::AddConsolePushRequest(int connNo, std::int64_t handle, const std::string& ip, int port,
                                             const ConsoleConnectedFn& connected) {
  std::size_t dropped = 0;
  const bool added = m_pushes.Add(TConsolePushQueue::Request{connNo, handle, port, ip}, connected, dropped);
  // Each request the push queue reports as given up for want of room is counted and logged like
  // any other drop.
  for (std::size_t i = 0; i < dropped; ++i) countDrop(m_pushDrops, "console push");
  return added;
}

void TMonitorInfoList::RemoveConsolePushRequest(std::int64_t handle) { m_pushes.Remove(handle); }

bool TMonitorInfoList::TakeConsolePushRequest(std::string& text) {
  TConsolePushQueue::Request request;
  if (!m_pushes.Take(request)) return false;
  // The fields appear in the order connNo, handle, port, ip: connNo 3, handle 42 and port 8000
  // give "3,42,8000," followed by the ip, which always comes after the third comma.
  text = std::to_string(request.connNo) + ',' + std::to_string(request.handle) + ',' + std::to_string(request.port) +
         ',' + request.ip;
  return true;
}

void TMonitorInfoList::SetBarNotice(std::int32_t time, const std::string& text) {
  std::lock_guard guard(m_noticeLock);
  m_noticeTime = time;
  m_noticeText = text;
}

std::int32_t TMonitorInfoList::GetBarNoticeTime() const {
  std::lock_guard guard(m_noticeLock);
  return m_noticeTime;
}

std::string TMonitorInfoList::GetBarNotice() const {
  std::lock_guard guard(m_noticeLock);
  return m_noticeText;
}

std::int32_t TMonitorInfoList::GetProtectFailCount() const { return m_protectFailCount.load(); }

void TMonitorInfoList::SetProtectFailCount(std::int32_t value) { m_protectFailCount.store(value); }

void TMonitorInfoList::SetHardwareProfile(std::int32_t time, const std::string& text) {
  std::lock_guard guard(m_profileLock);
  m_profileTime = time;
  m_profileText = text;
}

std::int32_t TMonitorInfoList::GetHardwareProfileTime() const {
  std::lock_guard guard(m_profileLock);
  return m_profileTime;
}

std::string TMonitorInfoList::GetHardwareProfile() const {
  std::lock_guard guard(m_profileLock);
  return m_profileText;
}

bool TMonitorInfoList::GetPcStatusListJson(std::string& text) const {
  std::lock_guard guard(m_statusListLock);
  text = m_statusListJson;
  return true;
}

bool TMonitorInfoList::SetPcStatusListJson(const std::string& text) {
  std::lock_guard guard(m_statusListLock);
  m_statusListJson = text;
  return true;
}

}  // namespace quorvan::core
