#include "coreservice/monitoring/TMonitorInfoList.h"

#include "coreservice/TakeFirst.h"

#include <algorithm>

namespace quorvan::core {

namespace {

// At most maxChars UTF-8 characters.
std::string cutChars(const std::string& text, std::size_t maxChars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == maxChars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

template <typename Rows>
auto findRow(Rows& rows, const std::string& pcName) {
  return std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.PcName == pcName; });
}

bool openOrNotBilled(std::int32_t status) { return status == -1 || status == 0; }

void settle(TMonitorProtectRow& row, std::int32_t status, std::int32_t time) {
  row.Status = status;
  row.LastTime = time;
  row.CheckNum = 0;
  row.ErrorId.clear();
}

}  // namespace

bool TMonitorInfoList::AddPcIfNew(const std::string& pcName, const std::string& ip, const std::string& mac) {
  const std::string name = cutChars(pcName, kPcNameChars);
  std::lock_guard guard(m_pcLock);
  if (findRow(m_pcs, name) != m_pcs.end()) return false;
  TMonitorPcRow row;
  row.PcName = name;
  row.Ip = cutChars(ip, kIpChars);
  row.Mac = cutChars(mac, kMacChars);
  m_pcs.push_back(std::move(row));
  return true;
}

std::int32_t TMonitorInfoList::ReportPcSeen(const std::string& pcName, const std::string& ip, std::int32_t time,
                                            const std::string& mac, std::int32_t& protectStatus) {
  const std::string name = cutChars(pcName, kPcNameChars);
  const std::string newIp = cutChars(ip, kIpChars);
  const std::string newMac = cutChars(mac, kMacChars);
  std::lock_guard guard(m_pcLock);
  const auto it = findRow(m_pcs, name);
  if (it == m_pcs.end()) {
    TMonitorPcRow row;
    row.PcName = name;
    row.Ip = newIp;
    row.Mac = newMac;
    row.LoginTime = time;
    row.LastTime = time;
    row.OnLineStatus = 1;
    m_pcs.push_back(std::move(row));
    protectStatus = 0;
    return 4;
  }
  protectStatus = it->ProtectStatus;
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
  it->LastTime = time;
  return code;
}

bool TMonitorInfoList::SetPcProtectStatus(const std::string& pcName, std::int32_t value) {
  std::lock_guard guard(m_pcLock);
  const auto it = findRow(m_pcs, pcName);
  if (it == m_pcs.end()) return false;
  it->ProtectStatus = value;
  return true;
}

std::vector<TMonitorPcRow> TMonitorInfoList::GetPcTable() const {
  std::lock_guard guard(m_pcLock);
  return m_pcs;
}

bool TMonitorInfoList::AddProtectPc(const std::string& pcName, const std::string& ip, std::int32_t lastTime) {
  TMonitorProtectRow row;
  row.PcName = cutChars(pcName, kPcNameChars);
  row.Ip = cutChars(ip, kIpChars);
  row.LastTime = lastTime;
  std::lock_guard guard(m_protectLock);
  m_protect.push_back(std::move(row));
  return true;
}

bool TMonitorInfoList::SetProtectIp(const std::string& pcName, const std::string& ip) {
  std::lock_guard guard(m_protectLock);
  const auto it = findRow(m_protect, pcName);
  if (it == m_protect.end()) return false;
  it->Ip = cutChars(ip, kIpChars);
  return true;
}

bool TMonitorInfoList::SetBillingOnline(const std::string& pcName, std::int32_t kind, std::int32_t& oldStatus,
                                        std::string& errorId, std::int32_t time) {
  std::lock_guard guard(m_protectLock);
  const auto it = findRow(m_protect, pcName);
  if (it == m_protect.end()) return false;
  oldStatus = it->Status;
  errorId = it->ErrorId;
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
  const auto it = findRow(m_protect, pcName);
  if (it == m_protect.end()) return false;
  oldStatus = it->Status;
  errorId = it->ErrorId;
  if (it->LockStatus == 1 && locked == 0) {
    it->LockStatus = 0;
    if (!(openOrNotBilled(it->Status) && seatValue == 2)) return false;
    settle(*it, 2, time);
    newStatus = 2;
    return true;
  }
  if (it->LockStatus == 0 && locked == 1) {
    settle(*it, 0, time);
    it->LockStatus = 1;
    newStatus = 0;
    return true;
  }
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
  const auto it = findRow(m_protect, pcName);
  if (it == m_protect.end() || it->Status != expectedStatus || it->LockStatus != 0) return false;
  it->Status = newStatus;
  it->LastTime = lastTime;
  it->CheckNum = checkNum;
  it->ErrorId = errorId;
  return true;
}

std::vector<TMonitorProtectRow> TMonitorInfoList::GetProtectTable() const {
  std::lock_guard guard(m_protectLock);
  return m_protect;
}

void TMonitorInfoList::SetDropLog(DropLogFn log) { m_dropLog = std::move(log); }

std::uint64_t TMonitorInfoList::DroppedCount() const { return m_dropped.load(); }

template <typename Queue, typename Value>
bool TMonitorInfoList::addBounded(std::mutex& lock, Queue& queue, Value&& value, common::TRateLimit& limit,
                                  const char* name) {
  {
    std::lock_guard guard(lock);
    if (queue.size() < kMaxQueued) {
      queue.push_back(std::forward<Value>(value));
      return true;
    }
  }
  // Nothing takes from this queue yet, or its worker fell behind: the newest entry is dropped.
  ++m_dropped;
  std::uint64_t suppressed = 0;
  if (m_dropLog && limit.Hit(suppressed)) {
    m_dropLog(std::string(name) + " queue full (" + std::to_string(kMaxQueued) + "): " +
              std::to_string(suppressed + 1) + " dropped since the last line");
  }
  return false;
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
  return addBounded(m_uploadLock, m_uploads, TMonitorUploadItem{id, info, kind}, m_uploadDrops, "upload");
}

bool TMonitorInfoList::TakeUploadItem(TMonitorUploadItem& item) { return takeFirst(m_uploadLock, m_uploads, item); }

bool TMonitorInfoList::AddOnlinePcsChunk(const common::TPubwinChunkRec& chunk) {
  return addBounded(m_onlinePcsLock, m_onlinePcs, chunk, m_onlinePcsDrops, "on-line PCs");
}

bool TMonitorInfoList::TakeOnlinePcsChunk(common::TPubwinChunkRec& chunk) {
  return takeFirst(m_onlinePcsLock, m_onlinePcs, chunk);
}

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
