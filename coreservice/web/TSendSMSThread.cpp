/*
 * Asks the web service for the daily report once per local day, after the configured send time.
 * Tick runs every second and rereads SEND_TIME from the configuration every 30 seconds. It skips
 * while today is already done, while the send time has not arrived, or within 300 seconds of the
 * last attempt. A reply with status 1 or -2 marks the day done.
 */
#include "coreservice/web/TSendSMSThread.h"

#include "common/webapi/THttpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebReply.h"
#include "platform/Clock.h"

namespace quorvan::core {

namespace {
constexpr const char* kSource = "TSendSMSThread.Execute";
}

TSendSMSThread::TSendSMSThread(TWebLinks links) : m_links(std::move(links)) {}
TSendSMSThread::~TSendSMSThread() { Stop(); }

void TSendSMSThread::Start() {
  m_loop.Start(kTickMs, [this] { Tick(); },
               [this](const char* what) { m_links.Log(1, kSource, std::string("tick failed: ") + what); });
}

void TSendSMSThread::Stop() { m_loop.Stop(); }

void TSendSMSThread::Tick() {
  // Before the web log-in and the cafe's configuration SEND_TIME is not known yet (0 would send
  // at once and mark the day done, skipping the real evening report).
  if (!m_links.config->GetIsWebLink() || !m_links.config->HasConfig()) return;
  const QDateTime now = m_links.clock->localNow();
  // The abs lets a clock set back by 30 seconds or more also force a reread.
  if (!m_sendTimeRead.isValid() || std::abs(m_sendTimeRead.secsTo(now)) >= kReadSendTimeSeconds) {
    m_sendTime = m_links.config->GetConfigInfo().SMSInfo.SEND_TIME;
    m_sendTimeRead = now;
  }
  if (m_completed && m_completedDay == now.date()) return;
  // SEND_TIME counts seconds after midnight, e.g. 72000 gives 20:00.
  if (now < QDateTime(now.date(), QTime(0, 0)).addSecs(m_sendTime)) return;
  if (m_lastAttempt.isValid()) {
    const qint64 since = m_lastAttempt.secsTo(now);
    if (since >= 0 && since < kRetrySeconds) return;
  }
  // The stamp is set before the call, so a failed request also waits 300 s before the next try.
  m_lastAttempt = now;
  std::string body;
  if (!m_links.web->SendSms(false, body)) {
    m_links.LogFailed(kSource, "sendSms");
    return;
  }
  const TWebReply reply = TWebReply::Read(body);
  // Status -2 also ends the day; any other answer, or an unreadable one, is retried after 300 s.
  if (reply.readable && (reply.status == 1 || reply.status == -2)) {
    m_completed = true;
    m_completedDay = now.date();
    m_links.Log(0, kSource, "daily report done, status " + std::to_string(reply.status));
  } else {
    m_links.Log(1, kSource, reply.readable ? "sendSms answered status " + std::to_string(reply.status)
                                           : std::string("sendSms: reply is not JSON"));
  }
}

}  // namespace quorvan::core
