/*
 * Fetches a new hardware-name profile when the configuration's sys_time stamp moves. Each tick
 * first checks that the hardware switch is 2 and that kRetrySeconds have passed since the last
 * try. It then asks m_fetch for the file's address, downloads the file with m_download, and stores
 * it in the monitoring store and, when given, in storage. All the fields are touched only by the
 * ticker's thread.
 */
#include "coreservice/monitoring/TPcHardwareConfigFileThread.h"

#include "common/UPublic.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "platform/Json.h"

#include <cctype>

namespace quorvan::core {

TPcHardwareConfigFileThread::TPcHardwareConfigFileThread(TMonitorInfoList& store, TConfigCSList& config,
                                                         storage::TDMOperate* storage, FetchFn fetch,
                                                         DownloadFn download)
    : m_store(store),
      m_config(config),
      m_storage(storage),
      m_fetch(std::move(fetch)),
      m_download(std::move(download)) {}

void TPcHardwareConfigFileThread::Start(int tickMs) {
  m_ticker.Start(tickMs, [this] { Tick(); });
}

void TPcHardwareConfigFileThread::Stop() { m_ticker.Stop(); }

bool TPcHardwareConfigFileThread::Tick() {
  // The first tick seeds m_stamp from the profile the store already holds, so a stamp equal to it
  // is never fetched again.
  if (!m_started) {
    m_started = true;
    m_stamp = m_store.GetHardwareProfileTime();
  }
  if (m_config.GetConfigInfo().HW_OPEN_START != 2) return false;
  const std::int64_t now = common::LocalSecondsAsUtc(m_config.GetNowTime());
  // A clock moved backwards (now < m_lastTry) tries at once. Example: after a try at 100, a tick
  // at 103 waits, while a tick at 90 tries.
  if (m_tried && now - m_lastTry < kRetrySeconds && now >= m_lastTry) return false;
  // The try is recorded before the checks below, so a tick that stops early for a missing web link
  // or stamp also waits kRetrySeconds.
  m_tried = true;
  m_lastTry = now;
  const std::int32_t stamp = m_config.GetChangeTimes().sys_time;
  if (!m_config.GetIsWebLink() || !m_fetch || !m_download || stamp == 0 || stamp == m_stamp) return false;
  std::string reply;
  Json::Value root;
  if (!m_fetch(reply) || !platform::JsonRead(reply, root) || !root.isObject()) return false;
  const Json::Value& status = root["status"];
  const Json::Value& data = root["data"];
  // Only an object with an integer status of 1 and a non-empty string in data, the file's address,
  // goes on; anything else is retried after kRetrySeconds without counting a failure.
  if (status.isNull() || !status.isConvertibleTo(Json::intValue) || status.asInt() != 1 || !data.isString() ||
      data.asString().empty())
    return false;
  std::string url = data.asString();
  while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.pop_back();
  std::string text;
  if (!url.empty() && m_download(url, text)) {
    // Recording the stamp stops the same profile from being downloaded again until sys_time moves.
    m_failures = 0;
    m_stamp = stamp;
    m_store.SetHardwareProfile(stamp, text);
    if (m_storage) m_storage->SavePcHardwareConfigInfo(stamp, text);
    return true;
  }
  // Only failed downloads count here. After kMaxFailures (3), for example three ticks five seconds
  // apart, the stamp is marked handled and nothing more is tried until sys_time changes.
  if (++m_failures >= kMaxFailures) {
    m_failures = 0;
    m_stamp = stamp;
  }
  return false;
}

}  // namespace quorvan::core
