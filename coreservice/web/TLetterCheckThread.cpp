/*
 * Watches the letter_time stamp in the configuration's change times and, when it moves, fetches
 * the letter list and sends notices to the seats. Tick runs every second but checks only every
 * 5000 ms of the clock's tick count. A stamp of 0, or one already handled, is skipped. NoticeTexts
 * turns the reply into JSON texts and LetterPacket wraps each one as an MSG_CLT_LETTERS packet.
 * Every seat in the reward list with a nonzero lastSeen gets each part over UDP, 30 ms apart.
 */
#include "coreservice/web/TLetterCheckThread.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPiecedTextRec.h"
#include "common/webapi/THttpObject.h"
#include "coreservice/activities/TRewardList.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebReply.h"
#include "platform/Clock.h"
#include "platform/Json.h"

namespace quorvan::core {

namespace {
constexpr const char* kSource = "TLetterCheckThread.Execute";
}

TLetterCheckThread::TLetterCheckThread(TWebLinks links) : m_links(std::move(links)) {}
TLetterCheckThread::~TLetterCheckThread() { Stop(); }

void TLetterCheckThread::Start() {
  // Starting the count here puts the first check 5 s after Start.
  m_lastCheck = m_links.clock->tickMs();
  m_loop.Start(kTickMs, [this] { Tick(); },
               [this](const char* what) { m_links.Log(1, kSource, std::string("tick failed: ") + what); });
}

void TLetterCheckThread::Stop() { m_loop.Stop(); }

std::string TLetterCheckThread::LetterPacket(const std::string& text) {
  common::TPiecedTextRec<2> rec;
  rec.text = text;
  return common::TPacketBuilder::Make(common::MSG_CLT_LETTERS, rec.Encode());
}

std::vector<std::string> TLetterCheckThread::NoticeTexts(std::int64_t status, const Json::Value& data,
                                                         const std::string& dataText) {
  std::vector<std::string> texts;
  if (status == 1) {
    texts.push_back(R"({"type":1,"data":[]})");
  } else if (status == 2 && data.isArray()) {
    // Up to 40 members go out as the reply's own data text in one notice; a longer list is rebuilt
    // in parts, e.g. 95 members give parts of 40, 40 and 15.
    if (data.size() <= kMembersPerPart) {
      texts.push_back("{\"type\":2,\"data\":" + dataText + "}");
    } else {
      for (Json::ArrayIndex start = 0; start < data.size(); start += kMembersPerPart) {
        platform::JsonArrayWriter part;
        for (Json::ArrayIndex i = start; i < data.size() && i < start + kMembersPerPart; ++i)
          part.add(TWebReply::TextOf(data[i]));
        texts.push_back("{\"type\":2,\"data\":" + part.str() + "}");
      }
    }
  }
  return texts;
}

void TLetterCheckThread::Tick() {
  const std::uint64_t tick = m_links.clock->tickMs();
  if (tick - m_lastCheck < kCheckMs) return;  // unsigned: a wrap of the counter still gives the distance
  m_lastCheck = tick;
  TConfigCSList& config = *m_links.config;
  if (!config.GetIsWebLink()) return;
  const std::int32_t stamp = config.GetChangeTimes().letter_time;
  if (stamp == 0 || stamp == m_handled) return;

  std::string body;
  if (!m_links.web->GetLetterList(false, body)) {
    m_links.LogFailed(kSource, "getLetterList");
    return;
  }
  const TWebReply reply = TWebReply::Read(body);
  // An unreadable reply or status 0 leaves m_handled unchanged, so the same stamp is tried again
  // at the next check. Any other status marks the stamp handled, whether or not any notices
  // result.
  if (!reply.readable || reply.status == 0) return;
  m_handled = stamp;
  const std::vector<std::string> texts = NoticeTexts(reply.status, reply.data, reply.dataText);
  if (texts.empty() || !m_links.sendToSeat) return;
  std::vector<TSeatEntry> seats;
  m_links.rewards->GetClientList(seats);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Stop() during the gap ends the sending; the stamp is already handled, so the remaining parts
    // are not sent later.
    if (i > 0 && !m_loop.Wait(kPartGapMs)) return;
    const std::string packet = LetterPacket(texts[i]);
    for (const TSeatEntry& seat : seats)
      if (seat.lastSeen != 0) m_links.sendToSeat(seat.ip, m_links.clientUdpPort, packet);
  }
}

}  // namespace quorvan::core
