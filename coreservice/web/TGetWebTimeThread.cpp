/*
 * Fetches the web server's time while the web link is up and hands it to the configuration
 * together with the clock's tick count. Tick runs every second but fetches only when 600 seconds
 * of the configuration's now-time have passed since m_lastFetch. A failed or unreadable answer
 * clears m_lastFetch and waits the retry delay, so the next tick fetches again. The time arrives
 * as milliseconds since 1970 UTC and is kept as a UTC+8 date-time.
 */
#include "coreservice/web/TGetWebTimeThread.h"

#include "common/webapi/THttpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebReply.h"
#include "platform/Clock.h"
#include "platform/Json.h"

namespace quorvan::core {

namespace {
constexpr const char* kSource = "TGetWebTimeThread.Execute";
}

TGetWebTimeThread::TGetWebTimeThread(TWebLinks links) : m_links(std::move(links)) {}
TGetWebTimeThread::~TGetWebTimeThread() { Stop(); }

void TGetWebTimeThread::Start() {
  m_loop.Start(kTickMs, [this] { Tick(); },
               [this](const char* what) { m_links.Log(1, kSource, std::string("tick failed: ") + what); });
}

void TGetWebTimeThread::Stop() { m_loop.Stop(); }

QDateTime TGetWebTimeThread::WebTimeOf(std::int64_t ms) {
  // The UTC result is rebuilt from its date and time fields alone, so the UTC+8 figures stand as
  // they are; e.g. 0 ms gives 1970-01-01 08:00:00.
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms + kUtc8Ms, Qt::UTC);
  return QDateTime(utc.date(), utc.time());
}

bool TGetWebTimeThread::ReadWebMs(const Json::Value& data, std::int64_t& ms) {
  constexpr std::int64_t kUnread = -1;
  const std::int64_t value = TWebReply::IntOf(data, kUnread);
  // This refuses the -1 that an unreadable value gives as well as a zero or negative count.
  if (value <= 0) return false;
  ms = value;
  return true;
}

void TGetWebTimeThread::Tick() {
  TConfigCSList& config = *m_links.config;
  if (!config.GetIsWebLink()) return;
  const QDateTime now = config.GetNowTime();
  if (m_lastFetch.isValid()) {
    const qint64 since = m_lastFetch.secsTo(now);
    if (since >= 0 && since < kFetchSeconds) return;
  }
  m_lastFetch = now;
  std::string body;
  const bool ok = m_links.web->GetServerTime(false, body);
  const TWebReply reply = ok ? TWebReply::Read(body) : TWebReply();
  std::int64_t ms = 0;
  // A time that does not read keeps the last good one; 0 would tell the seats it is 1970.
  const bool timeRead = ok && reply.readable && reply.status == 1 && ReadWebMs(reply.data, ms);
  if (!timeRead) {
    if (!ok)
      m_links.LogFailed(kSource, "getServerTime");
    else if (reply.readable && reply.status == 1)
      m_links.Log(1, kSource, "getServerTime: the time does not read: " + platform::JsonWrite(reply.data).substr(0, kShownDataChars));
    m_lastFetch = QDateTime();
    // Stop() cuts this wait short, so the retry delay does not hold back a stopping service.
    m_loop.Wait(m_retryWaitMs);
    return;
  }
  config.SetWebTime(static_cast<std::uint32_t>(m_links.clock->tickMs()), WebTimeOf(ms));
}

}  // namespace quorvan::core
