/*
 * Sends staff-console notices on a one-second tick that does work at most once every kStepSeconds
 * of the kept clock, and only while the web link is up. Each step compares the notice and win
 * stamps in the configuration cache with the ones handled last (m_time1, m_time3). When a stamp
 * has changed, it fetches and sends each item as an MSG_CON_NOTICE packet of JSON whose type field
 * is 0 for notices, 2 for the win count and 1 for the daily message. The daily message is keyed to
 * the day stamp m_time2. All three stamps are loaded from storage on the first tick and stored
 * back as they change.
 */
#include "coreservice/web/TGetConSoleNewsThread.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPiecedTextRec.h"
#include "common/storage/TDMOperate.h"
#include "common/webapi/THttpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebReply.h"
#include "platform/Json.h"

namespace quorvan::core {

namespace {
constexpr const char* kSource = "TGetConSoleNewsThread.Execute";
}

TGetConSoleNewsThread::TGetConSoleNewsThread(TWebLinks links) : m_links(std::move(links)) {}
TGetConSoleNewsThread::~TGetConSoleNewsThread() { Stop(); }

void TGetConSoleNewsThread::Start() {
  // The mutable first flag runs LoadStamps once, on the worker thread, before the first Tick, so
  // the stamp fields are only ever touched there.
  m_loop.Start(kTickMs, [this, first = true]() mutable {
    if (first) {
      first = false;
      LoadStamps();
    }
    Tick();
  }, [this](const char* what) { m_links.Log(1, kSource, std::string("tick failed: ") + what); });
}

void TGetConSoleNewsThread::Stop() { m_loop.Stop(); }

void TGetConSoleNewsThread::LoadStamps() {
  // On failure the stamps stay 0, so any non-zero stamp in the cache differs and is fetched again.
  if (!m_links.storage->GetConsoleNoticeTimes(m_time1, m_time2, m_time3))
    m_links.Log(1, kSource, "console news stamps not read");
}

std::string TGetConSoleNewsThread::NoticePacket(const std::string& text) {
  common::TPiecedTextRec<4> rec;
  rec.text = text;
  return common::TPacketBuilder::Make(common::MSG_CON_NOTICE, rec.Encode());
}

void TGetConSoleNewsThread::sendNotice(const std::string& text) {
  if (m_links.sendToConsoles) m_links.sendToConsoles(NoticePacket(text));
}

void TGetConSoleNewsThread::Tick() {
  TConfigCSList& config = *m_links.config;
  const QDateTime now = config.GetNowTime();
  if (m_lastStep.isValid()) {
    const qint64 since = m_lastStep.secsTo(now);
    // A negative gap, from a kept clock set back, does not hold the step: last 12:00:03 and now
    // 12:00:06 gives 3, which is skipped; now 11:59:00 gives -63, which runs.
    if (since >= 0 && since < kStepSeconds) return;
  }
  m_lastStep = now;
  if (!config.GetIsWebLink()) return;
  const TChangeTimes stamps = config.GetChangeTimes();
  std::string body;

  // A stamp of 0 means the cache has none yet and is never fetched.
  if (stamps.tsnotice_time != 0 && stamps.tsnotice_time != m_time1) {
    if (m_links.web->GetTsNotice(false, body)) {
      const TWebReply reply = TWebReply::Read(body);
      if (reply.readable && reply.status == 1 && reply.hasData()) {
        // The stamp is stored before the items go out, so items not yet sent when Wait ends the
        // loop are not fetched again for this stamp.
        m_time1 = stamps.tsnotice_time;
        m_links.storage->SetConsoleNoticeTime1(m_time1);
        if (reply.data.isArray()) {
          for (const Json::Value& item : reply.data) {
            // Sends are spaced by m_noticeGapMs; a false from Wait ends the tick.
            if (!m_loop.Wait(m_noticeGapMs)) return;
            // A non-object item is wrapped as an object with the item under "content".
            Json::Value notice = item.isObject() ? item : Json::Value(Json::objectValue);
            if (!item.isObject()) notice["content"] = item;
            notice["type"] = 0;
            sendNotice(platform::JsonWrite(notice));
          }
        }
      } else if (!reply.readable) {
        m_links.Log(1, kSource, "getTsNotice: reply is not JSON");
      }
    } else if (m_links.LogFailed(kSource, "getTsNotice")) {
      return;
    }
  }

  if (stamps.win_time != 0 && stamps.win_time != m_time3) {
    if (m_links.web->GetWinCountInfo(false, body)) {
      const TWebReply reply = TWebReply::Read(body);
      if (reply.readable && reply.status == 1 && reply.hasData()) {
        m_time3 = stamps.win_time;
        m_links.storage->SetConsoleNoticeTime3(m_time3);
        // The win count goes out as the reply's raw data text under "content".
        sendNotice(platform::JsonObjectWriter().add("content", reply.dataText).add("type", 2).str());
      }
    } else if (m_links.LogFailed(kSource, "getWinCountInfo")) {
      return;
    }
  }

  // The day of the kept clock as the seconds of its midnight, counted as UTC.
  const auto day = static_cast<std::int32_t>(QDateTime(now.date(), QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
  // Example: at 09:59 nothing happens; the first step at or after 10:00 sends, and after that day
  // equals m_time2 until the date changes.
  if (day != m_time2 && now.time().hour() >= kDailyHour) {
    // The day is stored before the fetch, so a failed GetVipMessage is not retried that day.
    m_time2 = day;
    m_links.storage->SetConsoleNoticeTime2(m_time2);
    if (m_links.web->GetVipMessage(false, body)) {
      const TWebReply reply = TWebReply::Read(body);
      // Only object data is sent, with type 1 added.
      if (reply.readable && reply.status == 1 && reply.data.isObject()) {
        Json::Value notice = reply.data;
        notice["type"] = 1;
        sendNotice(platform::JsonWrite(notice));
      }
    }
  }
}

}  // namespace quorvan::core
