/*
 * Drains the store's upload queue to the web service, one item a tick. The thread's first tick
 * loads the uploads kept in storage before posting. Tick posts the oldest item and counts it
 * accepted only on a JSON reply whose status is 1; then it deletes the item from storage, and
 * otherwise it requeues the item unless it is kind 5. An empty queue after the store reported
 * dropped uploads triggers a reload from storage.
 */
#include "coreservice/monitoring/TPostThread.h"

#include "common/storage/TDMOperate.h"
#include "common/webapi/THttpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "platform/Json.h"

#include <vector>

namespace quorvan::core {

bool TPostThread::PostWith(webapi::THttpObject& http, std::int32_t kind, const std::string& info, std::string& reply) {
  switch (kind) {
    case 1: return http.UpdateComputerList(false, info, reply);
    case 2: return http.AddExpLog(false, info, reply);
    case 3: return http.UpdateExpLog(false, info, reply);
    case 4: return http.AddHardWareData(false, info, reply);
    case 5: return http.AddTemperature(false, info, reply);
    default: return false;
  }
}

TPostThread::TPostThread(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage, PostFn post)
    : m_store(store), m_config(config), m_storage(storage), m_post(std::move(post)) {}

void TPostThread::Start(int tickMs) {
  // The loaded flag lives in the lambda, so Load runs once, on the worker thread's first tick
  // rather than in the caller of Start.
  m_ticker.Start(tickMs, [this, loaded = false]() mutable {
    if (!loaded) {
      loaded = true;
      Load();
    }
    Tick();
  });
}

void TPostThread::Stop() { m_ticker.Stop(); }

int TPostThread::Load() {
  if (!m_storage) return 0;
  std::vector<storage::TMonitorSubmitItem> items;
  if (!m_storage->GetMonitorInfoSubmitList(items)) return 0;
  int count = 0;
  for (const auto& item : items) {
    // A stored text is "id=info", split at the first '=', so info may itself hold '='. For
    // example, "E12=[{...}]" gives the id E12, and entries with no '=' are skipped.
    const std::size_t equals = item.text.find('=');
    if (equals == std::string::npos) continue;
    const std::string id = item.text.substr(0, equals);
    // A refill meets uploads queued meanwhile; each goes once.
    if (m_store.HasUploadItem(id)) continue;
    m_store.AddUploadItem(id, item.text.substr(equals + 1), item.type);
    // Every tenth queued entry pauses 30 ms, and a stop during that pause ends the load early.
    if (++count % 10 == 0 && m_ticker.Pause(30)) break;
  }
  return count;
}

bool TPostThread::Tick() {
  // With no web link or no poster, nothing is taken and the queue stays as it is.
  if (!m_config.GetIsWebLink() || !m_post) return false;
  TMonitorUploadItem item;
  if (!m_store.TakeUploadItem(item)) {
    // Uploads kept in storage through a long outage no longer fitted the queue: refill it now
    // that it has drained, not at the next start.
    if (!m_store.TakeUploadsDropped() || Load() == 0 || !m_store.TakeUploadItem(item)) return false;
  }
  std::string reply;
  bool accepted = false;
  if (m_post(item.Kind, item.Info, reply)) {
    Json::Value root;
    // status must be present, convertible to int and equal to 1; any other reply, like a failed
    // transport, counts as refused.
    accepted = platform::JsonRead(reply, root) && root.isObject() && root["status"].isConvertibleTo(Json::intValue) &&
               !root["status"].isNull() && root["status"].asInt() == 1;
  }
  if (accepted) {
    if (m_storage) m_storage->DeleteMonitorInfoSubmit(item.Id);
    return true;
  }
  // A refused upload goes to the end of the queue, its storage copy kept; kind 5 is only dropped
  // from memory.
  if (item.Kind != kMemoryOnlyKind) m_store.AddUploadItem(item.Id, item.Info, item.Kind);
  return false;
}

}  // namespace quorvan::core
