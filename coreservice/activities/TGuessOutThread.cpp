/*
 * Announces quiz answers to the on-line seats when the web service's quiz change stamp moves. Each
 * tick checks at most once per kCheckMs of the configured clock, and only with the web link on. A
 * new stamp fetches the announced answers, and each one goes as a quiz notice to every seat with a
 * nonzero lastSeen, with a short stop-aware pause before each. SendQuizTitle sends a title notice
 * the same way.
 */
#include "coreservice/activities/TGuessOutThread.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TShortTextRec.h"
#include "common/webapi/THttpObject.h"
#include "coreservice/activities/TRewardList.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebReply.h"
#include "platform/Json.h"

#include <vector>

namespace quorvan::core {

namespace {
constexpr const char* kSource = "TGuessOutThread.Execute";
}

TGuessOutThread::TGuessOutThread(TWebLinks links) : m_links(std::move(links)) {}
TGuessOutThread::~TGuessOutThread() { Stop(); }

void TGuessOutThread::Start() {
  m_loop.Start(kTickMs, [this] { Tick(); },
               [this](const char* what) { m_links.Log(1, kSource, std::string("tick failed: ") + what); });
}

void TGuessOutThread::Stop() { m_loop.Stop(); }

std::string TGuessOutThread::QuizNoticePacket(std::int32_t type, const std::string& info, const std::string& answer,
                                              std::int64_t count) {
  // Type 1 carries a title in info; type 2 carries a question, its announced answer and its count.
  common::TShortTextRec<255> rec;
  rec.text = platform::JsonObjectWriter().add("info", info).add("answer", answer).add("count", count)
                 .add("type", type).str();
  return common::TPacketBuilder::Make(common::MSG_CLT_QUIZ_NOTICE, rec.Encode());
}

void TGuessOutThread::sendToOnlineSeats(const std::string& packet) {
  if (!m_links.sendToSeat) return;
  std::vector<TSeatEntry> seats;
  m_links.rewards->GetClientList(seats);
  for (const TSeatEntry& seat : seats)
    if (seat.lastSeen != 0) m_links.sendToSeat(seat.ip, m_links.clientUdpPort, packet);
}

void TGuessOutThread::SendQuizTitle(const std::string& title) { sendToOnlineSeats(QuizNoticePacket(1, title, "", 0)); }

void TGuessOutThread::Tick() {
  TConfigCSList& config = *m_links.config;
  const QDateTime now = config.GetNowTime();
  // A negative gap, from a clock set back, does not hold the check.
  if (m_lastCheck.isValid() && m_lastCheck.msecsTo(now) < kCheckMs && m_lastCheck.msecsTo(now) >= 0) return;
  m_lastCheck = now;
  if (!config.GetIsWebLink()) return;
  const std::int32_t stamp = config.GetChangeTimes().quizzes_time;
  if (stamp == 0 || stamp == m_accepted) return;

  std::string body;
  if (!m_links.web->AnnounceQuizzes(false, body)) {
    m_links.LogFailed(kSource, "announceQuizzes");
    return;
  }
  const TWebReply reply = TWebReply::Read(body);
  // An unreadable reply, another status or empty data leaves the stamp unaccepted, so the next
  // check fetches again; status -1 accepts the stamp but sends nothing.
  if (!reply.readable || (reply.status != 1 && reply.status != -1) || reply.dataText.empty()) return;
  m_accepted = stamp;
  if (reply.status != 1) return;

  Json::Value answers = reply.data;
  // The data may come as JSON text inside a string; an unparsable one counts as no list.
  if (answers.isString() && !platform::JsonRead(reply.dataText, answers)) answers = Json::Value();
  if (!answers.isArray()) {
    m_links.Log(1, kSource, "announceQuizzes: data is not a list");
    return;
  }
  for (const Json::Value& a : answers) {
    // The pause comes before every notice, the first included; a stop ends the sending, with the
    // stamp already accepted.
    if (!m_loop.Wait(kNoticeGapMs)) return;
    if (!a.isObject()) continue;
    sendToOnlineSeats(QuizNoticePacket(2, TWebReply::TextOf(a["q_content"]), TWebReply::TextOf(a["announced_answer"]),
                                       TWebReply::IntOf(a["q_count"])));
  }
}

}  // namespace quorvan::core
