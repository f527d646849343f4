/*
 * Marks seats off line when they have sent no report for m_silentSeconds and tells the consoles.
 * Tick runs a pass at most every m_passSeconds. A silence shorter than the default gets passes
 * every quarter of it, at least 1 s, so 8 s gives 2 s.
 */
#include "coreservice/monitoring/TPcProtectOffLinThread.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/monitoring/TMonitorRecords.h"
#include "platform/Json.h"

#include <algorithm>

namespace quorvan::core {

TPcProtectOffLinThread::TPcProtectOffLinThread(TMonitorInfoList& store, TConfigCSList& config, SendAllFn sendAll,
                                               std::int64_t silentSeconds)
    : m_store(store),
      m_config(config),
      m_sendAll(std::move(sendAll)),
      m_silentSeconds(std::max<std::int64_t>(1, silentSeconds)),
      m_passSeconds(m_silentSeconds < kSilentSeconds ? std::max<std::int64_t>(1, m_silentSeconds / 4) : kPassSeconds) {}

void TPcProtectOffLinThread::Start(int tickMs) {
  m_ticker.Start(tickMs, [this] { Tick(); });
}

void TPcProtectOffLinThread::Stop() { m_ticker.Stop(); }

int TPcProtectOffLinThread::Tick() {
  const std::int64_t t = common::LocalSecondsAsUtc(m_config.GetNowTime());
  // A clock set back (t before the last pass) runs a pass at once.
  if (m_passed && t - m_lastPass < m_passSeconds && t >= m_lastPass) return 0;
  m_passed = true;
  m_lastPass = t;
  int count = 0;
  for (const auto& row : m_store.GetPcTable()) {
    // Only on-line rows silent strictly longer than m_silentSeconds are tried.
    if (row.OnLineStatus != 1 || t - row.LastTime <= m_silentSeconds) continue;
    // Only rows the store actually switches are counted and announced.
    if (!m_store.SetPcOfflineIfStale(row.PcName, row.LastTime)) continue;
    ++count;
    if (!m_sendAll) continue;
    platform::JsonObjectWriter json;
    json.add("openspace", std::to_string(common::NextSequence64())).add("pcname", row.PcName).add("onlinestatus", 0);
    m_sendAll(TMonitorRecords::JsonRecord(common::MSG_CON_PC_ONLINE_STATE, json.str()));
  }
  // The count includes seats switched while no sender is set.
  return count;
}

}  // namespace quorvan::core
