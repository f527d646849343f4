/*
 * Watches the configuration's notice stamp on a ticker, fetches the notice page when the stamp
 * moves, and publishes it to the monitor store, storage and a file. Tick is the worker's whole
 * step. It seeds the last taken stamp from the store and allows one attempt per kRetrySeconds.
 * Only a reply with status 1 and non-empty string data advances the stamp, so a failed fetch is
 * tried again.
 */
#include "coreservice/monitoring/TBarNoticeThread.h"

#include "common/UPublic.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/http/THttpFileResolver.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <fstream>
#include <system_error>

namespace quorvan::core {

TBarNoticeThread::TBarNoticeThread(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                                   FetchFn fetch, std::filesystem::path dataFolder)
    : m_store(store),
      m_config(config),
      m_storage(storage),
      m_fetch(std::move(fetch)),
      m_dataFolder(std::move(dataFolder)) {}

std::filesystem::path TBarNoticeThread::NoticeFileIn(const std::filesystem::path& dataFolder) {
  const std::filesystem::path folder = THttpFileResolver::EntryOrNew(dataFolder, kNoticeFolder);
  return THttpFileResolver::EntryOrNew(folder, kNoticeName);
}

// A failed write is logged by nobody here on purpose: the store and storage already hold the
// page, which is what the seats are served.
void TBarNoticeThread::writeFile(const std::string& page) {
  const std::filesystem::path file = NoticeFileIn(m_dataFolder);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out << WithCrLf(page);
}

void TBarNoticeThread::Start(int tickMs) {
  m_ticker.Start(tickMs, [this] { Tick(); });
}

void TBarNoticeThread::Stop() { m_ticker.Stop(); }

// Splits on CR, LF or CR LF and ends each piece with CR LF. "a\nb\r\nc" gives "a\r\nb\r\nc\r\n",
// and a final newline adds no extra line. "a\n\n" gives "a\r\n\r\n", and an empty page stays
// empty.
std::string TBarNoticeThread::WithCrLf(const std::string& page) {
  std::string out;
  out.reserve(page.size() + page.size() / 16 + 2);
  std::size_t start = 0;
  while (start < page.size()) {
    std::size_t end = page.find_first_of("\r\n", start);
    if (end == std::string::npos) end = page.size();
    out.append(page, start, end - start).append("\r\n");
    if (end < page.size() && page[end] == '\r' && end + 1 < page.size() && page[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return out;
}

bool TBarNoticeThread::Tick() {
  if (!m_started) {
    m_started = true;
    // Seeded from the store so an unchanged stamp after a restart does not fetch again.
    m_stamp = m_store.GetBarNoticeTime();
  }
  const std::int64_t now = common::LocalSecondsAsUtc(m_config.GetNowTime());
  // The now >= m_lastTry test lifts the throttle at once if the clock is set back.
  if (m_tried && now - m_lastTry < kRetrySeconds && now >= m_lastTry) return false;
  const std::int32_t stamp = m_config.GetChangeTimes().notice_time;
  if (!m_config.GetIsWebLink() || !m_fetch || stamp == 0 || stamp == m_stamp) return false;
  // Marked before the fetch, so a failed fetch also waits kRetrySeconds.
  m_tried = true;
  m_lastTry = now;
  std::string reply;
  Json::Value root;
  if (!m_fetch(reply) || !platform::JsonRead(reply, root) || !root.isObject()) return false;
  const Json::Value& status = root["status"];
  const Json::Value& data = root["data"];
  if (status.isNull() || !status.isConvertibleTo(Json::intValue) || status.asInt() != 1 || !data.isString() ||
      data.asString().empty())
    return false;
  // Advanced only after every check on the reply has passed.
  m_stamp = stamp;
  // Only what GBK can hold survives, as on the cafe's own pages.
  const std::string page = platform::GbkToUtf8(platform::Utf8ToGbk(data.asString()));
  m_store.SetBarNotice(stamp, page);
  if (m_storage) m_storage->SaveBarNoticeInfo(stamp, page);
  writeFile(page);
  return true;
}

}  // namespace quorvan::core
