/*
 * Polls the billing interface for the PCs with a member on line and applies the answer to the
 * protection table. Tick works as a small state machine. With the protection switch off it clears
 * m_waiting and discards a queued chunk. While waiting it feeds the store's chunks into m_join
 * until the answer is complete or has failed. Otherwise, once m_requestSeconds have passed, it
 * sends a fresh tagged query. Process sets each protection row's billing state through the store,
 * telling the consoles of changes and closing any anomaly the store reports.
 */
#include "coreservice/monitoring/TPcProtectListThread.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "coreservice/billing/TPcProtectSteps.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "platform/Json.h"

#include <cctype>

namespace quorvan::core {

namespace {
constexpr std::size_t kTagChars = 30;
}

TPcProtectListThread::TPcProtectListThread(TMonitorInfoList& store, TConfigCSList& config,
                                           storage::TDMOperate* storage, SendFn sendToBilling, SendFn sendToConsoles,
                                           std::int64_t requestSeconds)
    : m_store(store),
      m_config(config),
      m_storage(storage),
      m_sendToBilling(std::move(sendToBilling)),
      m_sendToConsoles(std::move(sendToConsoles)),
      m_requestSeconds(requestSeconds) {}

void TPcProtectListThread::Start() {
  // The loop sleeps 50 ms while an answer is awaited and a second otherwise.
  m_ticker.StartTimed(kIdleMs, [this] {
    Tick();
    // The returned value is the sleep before the next Tick.
    return m_waiting ? kWaitingMs : kIdleMs;
  });
}

void TPcProtectListThread::Stop() { m_ticker.Stop(); }

bool TPcProtectListThread::Process(const std::string& text) {
  Json::Value list;
  if (!platform::JsonRead(text, list) || !list.isArray()) return false;
  const auto t = static_cast<std::int32_t>(common::LocalSecondsAsUtc(m_config.GetNowTime()));
  auto rows = m_store.GetProtectTable();
  // Every row starts not billed (0) and only rows the list names become 1; names missing from the
  // table are ignored, and an empty array sets every row to 0.
  for (auto& row : rows) row.ExistStatus = 0;
  for (const auto& element : list) {
    if (!element.isObject() || !element["pcname"].isConvertibleTo(Json::stringValue)) continue;
    std::string name = element["pcname"].asString();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (auto& row : rows) {
      if (row.PcName == name) row.ExistStatus = 1;
    }
  }
  int count = 0;
  for (const auto& row : rows) {
    const std::int32_t kind = row.ExistStatus;
    std::int32_t oldStatus = 0;
    std::string errorId;
    // Only when the store accepts the billing change are the protect status updated, the consoles
    // told of a changed status and the returned anomaly closed.
    if (m_store.SetBillingOnline(row.PcName, kind, oldStatus, errorId, t)) {
      if (m_store.SetPcProtectStatus(row.PcName, kind)) {
        TPcProtectSteps::SendProtectState(m_sendToConsoles, row.PcName, kind);
      }
      if (!errorId.empty()) {
        TPcProtectSteps::CloseAnomaly(m_storage, m_store, m_sendToConsoles, errorId, row.PcName, t);
      }
    }
    // Pauses 10 ms after every 5 rows.
    if (++count % 5 == 0) m_ticker.Pause(10);
  }
  return true;
}

void TPcProtectListThread::Tick() {
  if (m_config.GetConfigInfo().ProtectInfo.OPEN_START != 2) {
    m_waiting = false;
    common::TPubwinChunkRec dropped;
    // One queued chunk is taken and thrown away each tick, so no stale answer waits for the switch
    // to return.
    m_store.TakeOnlinePcsChunk(dropped);
    return;
  }
  common::TPubwinChunkRec chunk;
  // One chunk is joined per tick, and the tick ends after it, so no new request goes out while
  // chunks arrive.
  if (m_waiting && m_store.TakeOnlinePcsChunk(chunk)) {
    const auto step = m_join.Add(chunk);
    if (step == common::TPubwinChunkJoin::Step::Complete) {
      m_waiting = false;
      try {
        Process(m_join.Text());
      } catch (const std::exception&) {
        // A malformed list changes nothing; the count is reset all the same.
      }
      // Reset to 0 after any complete answer, whether or not it parsed.
      m_store.SetProtectFailCount(0);
    } else if (step == common::TPubwinChunkJoin::Step::Failed) {
      m_waiting = false;
      m_store.SetProtectFailCount(m_store.GetProtectFailCount() + 1);
    }
    return;
  }
  const std::int64_t now = common::LocalSecondsAsUtc(m_config.GetNowTime());
  // Resends only after m_requestSeconds since the last request; a clock set back sends at once.
  if (m_requested && now - m_lastRequest < m_requestSeconds && now >= m_lastRequest) return;
  // A request still unanswered when the next one is due counts as one failure.
  if (m_waiting) m_store.SetProtectFailCount(m_store.GetProtectFailCount() + 1);
  m_requested = true;
  m_lastRequest = now;
  m_waiting = true;
  // Each request gets a fresh tag of at most kTagChars characters, which the query carries.
  m_join.Reset(common::NewUniqueId("CPO").substr(0, kTagChars));
  common::TPubwinListQueryRec query;
  query.tag = m_join.Tag();
  if (m_sendToBilling) m_sendToBilling(common::TPacketBuilder::MakeRec(common::MSG_BIL_ONLINE_PCS_QUERY, query));
}

}  // namespace quorvan::core
