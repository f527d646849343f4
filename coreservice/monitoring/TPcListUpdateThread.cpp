/*
 * Keeps the monitor store's PC and protection tables in line with the stored PC list, the web
 * service's computer list and the HL_IPLIST exclusion list. On the worker thread, Load runs once
 * before the first Tick. Each Tick first runs the exclusion pass, at most every kExclusionSeconds.
 * It then fetches the list, but only when config's computer_time stamp is nonzero, differs from
 * the last merged stamp and no failure happened within kRetrySeconds. merge sorts the table's rows
 * into absent, listed and new, then drops the absent ones and adds the new ones, telling the
 * consoles and storage of each change.
 */
#include "coreservice/monitoring/TPcListUpdateThread.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/billing/TPcProtectSteps.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/monitoring/TMonitorRecords.h"
#include "platform/Json.h"

#include <cctype>
#include <vector>

namespace quorvan::core {

namespace {

// Returns an upper-cased copy; the unsigned char cast keeps toupper defined for bytes above 127,
// and every PC name is compared upper-cased, so "pc01" and "PC01" are one seat.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Empty when the key is absent, null or holds a value that cannot be read as a string; callers
// treat an empty name as an entry to skip.
std::string textOf(const Json::Value& object, const char* key) {
  const Json::Value& value = object[key];
  return !value.isNull() && value.isConvertibleTo(Json::stringValue) ? value.asString() : std::string();
}

}  // namespace

TPcListUpdateThread::TPcListUpdateThread(TMonitorInfoList& store, TConfigCSList& config,
                                         storage::TDMOperate* storage, FetchFn fetch, SendAllFn sendAll)
    : m_store(store), m_config(config), m_storage(storage), m_fetch(std::move(fetch)), m_sendAll(std::move(sendAll)) {}

void TPcListUpdateThread::Start(int tickMs) {
  // The loaded flag lives in the lambda, so Load runs once on the worker before the first Tick,
  // and the first merge already sees the stored PCs and can drop those the web list no longer
  // names.
  m_ticker.Start(tickMs, [this, loaded = false]() mutable {
    if (!loaded) {
      loaded = true;
      Load();
    }
    Tick();
  });
}

void TPcListUpdateThread::Stop() { m_ticker.Stop(); }

std::int64_t TPcListUpdateThread::now() { return common::LocalSecondsAsUtc(m_config.GetNowTime()); }

// Pauses the ticker for ms milliseconds on every every-th call, throttling long loops; count is
// the caller's running counter.
void TPcListUpdateThread::pauseEvery(int& count, int every, int ms) {
  if (++count % every == 0) m_ticker.Pause(ms);
}

int TPcListUpdateThread::Load() {
  std::vector<std::string> list;
  if (!m_storage || !m_storage->GetPcList(list)) return 0;
  int added = 0;
  int count = 0;
  for (const auto& text : list) {
    Json::Value pc;
    if (!platform::JsonRead(text, pc) || !pc.isObject()) continue;
    TMonitorPcRow row;
    row.PcName = upper(textOf(pc, "pcname"));
    row.Ip = textOf(pc, "ip");
    row.Mac = textOf(pc, "mac");
    if (row.PcName.empty()) continue;
    // Only a PC new to the table gets a protection row stamped with now and a console add packet,
    // so a name repeated in the stored list counts once; nothing is written back to storage, since
    // the rows came from there.
    if (m_store.AddPcIfNew(row.PcName, row.Ip, row.Mac)) {
      m_store.AddProtectPc(row.PcName, row.Ip, static_cast<std::int32_t>(now()));
      if (m_sendAll) m_sendAll(TMonitorRecords::PcAdd(row, std::to_string(common::NextSequence64())));
      ++added;
    }
    pauseEvery(count, 10, 30);
  }
  return added;
}

void TPcListUpdateThread::drop(const std::string& name) {
  // A name not in the table does nothing more: no protection delete, console packet or storage
  // delete, so repeated exclusion passes over the same names send nothing again.
  if (!m_store.DeletePc(name)) return;
  m_store.DeleteProtectPc(name);
  if (m_sendAll) {
    platform::JsonObjectWriter json;
    json.add("openspace", std::to_string(common::NextSequence64())).add("pcname", name);
    m_sendAll(TMonitorRecords::JsonRecord(common::MSG_CON_PC_DROP, json.str()));
  }
  if (m_storage) m_storage->DeletePc(name);
}

void TPcListUpdateThread::excludePass() {
  const std::int64_t t = now();
  // Skips when within kExclusionSeconds of the last pass; a clock set back (t before the last
  // pass) runs it at once, and the first call always runs.
  if (m_excludedOnce && t - m_lastExclusion < kExclusionSeconds && t >= m_lastExclusion) return;
  m_excludedOnce = true;
  m_lastExclusion = t;
  int count = 0;
  for (const auto& item : TPcProtectSteps::HlIpListItems(m_config.GetConfigInfo().ProtectInfo.HL_IPLIST)) {
    drop(item);
    pauseEvery(count, 5, 10);
  }
}

void TPcListUpdateThread::merge(const std::string& reply, std::int32_t stamp) {
  Json::Value root;
  // A bad reply, a status other than 1 or an empty or non-array data list counts as a failure: the
  // stamp stays unmerged and Tick retries after kRetrySeconds, so an empty list never empties the
  // table.
  if (!platform::JsonRead(reply, root) || !root.isObject()) {
    m_failed = true;
    m_failedAt = now();
    return;
  }
  const Json::Value& status = root["status"];
  const Json::Value& data = root["data"];
  if (status.isNull() || !status.isConvertibleTo(Json::intValue) || status.asInt() != 1 || !data.isArray() ||
      data.empty()) {
    m_failed = true;
    m_failedAt = now();
    return;
  }
  // The stamp the list was asked for: one that moved during the fetch is still to be fetched.
  m_mergedStamp = stamp;
  m_failed = false;

  // Rows start at 0 (absent) and become 1 when listed; unknown, unexcluded names are appended as
  // 2. Table {A,B} with list [b,C] ends A=0, B=1, C=2: A is dropped, C added.
  std::vector<TMonitorPcRow> copy = m_store.GetPcTable();
  for (auto& row : copy) row.ExistStatus = 0;
  const std::string exclusion = m_config.GetConfigInfo().ProtectInfo.HL_IPLIST;
  int count = 0;
  for (const auto& element : data) {
    if (!element.isObject()) continue;
    const std::string name = upper(textOf(element, "c_name"));
    if (name.empty()) continue;
    bool found = false;
    // A name repeated in the list matches the row appended for its first occurrence, so it is
    // appended only once.
    for (auto& row : copy) {
      if (row.PcName == name) {
        row.ExistStatus = 1;
        found = true;
      }
    }
    if (!found && !TPcProtectSteps::IsInHlIpList(exclusion, name)) {
      TMonitorPcRow row;
      row.PcName = name;
      row.ExistStatus = 2;
      copy.push_back(std::move(row));
    }
    pauseEvery(count, 5, 10);
  }

  count = 0;
  for (const auto& row : copy) {
    if (m_ticker.Stopping()) return;
    if (row.ExistStatus == 0) {
      drop(row.PcName);
    } else if (row.ExistStatus == 2 && m_store.AddPcIfNew(row.PcName, std::string(), std::string())) {
      m_store.AddProtectPc(row.PcName, std::string(), static_cast<std::int32_t>(now()));
      TMonitorPcRow added;
      added.PcName = row.PcName;
      if (m_sendAll) m_sendAll(TMonitorRecords::PcAdd(added, std::to_string(common::NextSequence64())));
      if (m_storage) m_storage->AddPc(row.PcName, std::string(), std::string());
    }
    pauseEvery(count, 5, 10);
  }
}

void TPcListUpdateThread::Tick() {
  excludePass();
  if (!m_config.GetIsWebLink() || !m_fetch) return;
  if (m_failed && now() - m_failedAt < kRetrySeconds && now() >= m_failedAt) return;
  const std::int32_t stamp = m_config.GetChangeTimes().computer_time;
  // Zero means no list has been announced; an unchanged stamp means the merged list is current.
  if (stamp == 0 || stamp == m_mergedStamp) return;
  std::string reply;
  // A failed fetch starts the same retry wait as a bad reply.
  if (!m_fetch(reply)) {
    m_failed = true;
    m_failedAt = now();
    return;
  }
  merge(reply, stamp);
}

}  // namespace quorvan::core
