// The window's part for random play and the music library scan, game quests and luck points:
// their workers, and the seat and billing codes that feed them.

#include "coreservice/TFrm_VexoServer.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/storage/TDMOperate.h"
#include "common/webapi/THttpObject.h"
#include "coreservice/activities/TCallMusicObject.h"
#include "coreservice/activities/TGoodLuckObject.h"
#include "coreservice/activities/TQuestObject.h"
#include "coreservice/activities/TRewardList.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/seats/TSeatChannel.h"
#include "platform/Clock.h"
#include "platform/Json.h"

namespace quorvan::core {

namespace {

// The JSON body of a seat report, when it is one and names no seat registered elsewhere. A
// refusal goes to the seat channel's counted log: any sender on the network can cause it.
bool readSeatReport(const TSeatChannel& seats, const TRewardList& rewards, const std::string& ip,
                    const std::string& packet, const char* kind, std::string& text) {
  // A packet that ReadRec cannot read as a text record is refused and logged as a wrong length
  // before any JSON is parsed.
  common::TJsonTextRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) {
    seats.Rejected(std::string(kind) + " report from " + ip + " has a wrong length: dropped");
    return false;
  }
  Json::Value value;
  if (!platform::JsonRead(rec.text, value) || !value.isObject()) {
    seats.Rejected(std::string(kind) + " report from " + ip + " is no JSON object: dropped");
    return false;
  }
  // A seat may not report for another registered seat.
  const Json::Value& name = value["pcname"];
  // A report with no pcname, or with a pcname that is not text, passes; only a text name is
  // matched against the sender's address.
  if (name.isString() && !rewards.MaySpeakFor(name.asString(), ip)) {
    seats.Rejected(std::string(kind) + " report from " + ip + " names the seat " +
                   common::LogSafeText(name.asString()) + " registered elsewhere: dropped");
    return false;
  }
  // The raw text is handed back, not the parsed value: the quest list takes it as it is, and the
  // luck handlers run their own parsers on it.
  text = rec.text;
  return true;
}

}  // namespace

void TFrm_VexoServer::startMarketingWorkers() {
  const auto log = [this](int level, std::string_view source, std::string_view text) { logLine(level, source, text); };
  TSeatChannel* seats = m_seats.get();
  // This captures the channel's raw pointer, so m_seats must outlive every worker that holds
  // sendToSeat.
  const auto sendToSeat = [seats](const std::string& ip, const std::string& packet) { seats->SendToSeat(ip, packet); };

  // voiceLinked reads the atomic at each call, so the music workers see the voice link's current
  // state rather than its state at start.
  m_musicWorkers = std::make_unique<TCallMusicObject>(TCallMusicLinks{
      .songs = m_songs.get(),
      .config = m_config.get(),
      .storage = m_storage.get(),
      .web = m_web.get(),
      .clock = m_clock,
      .musicDir = m_settings.musicDir,
      .musicUrlPrefix = m_musicUrlPrefix,
      .voiceLinked = [this] { return m_voiceLinked.load(); },
      .randomWaitSeconds = m_settings.randomWaitSeconds,
      .log = log,
  });

  m_quests = std::make_unique<TQuestObject>(TQuestObject::Links{
      .config = m_config.get(),
      .storage = m_storage.get(),
      .web = m_web.get(),
      .sendToSeat = sendToSeat,
      .log = log,
  });

  m_goodLuck = std::make_unique<TGoodLuckObject>(TGoodLuckObject::Links{
      .config = m_config.get(),
      .storage = m_storage.get(),
      .web = m_web.get(),
      .clock = m_clock,
      .sendToBilling =
          [this](const std::string& packet) {
            // While there is no billing link the packet is dropped, not queued.
            if (m_billingLink) m_billingLink->SendData(packet);
          },
      .sendToSeat = sendToSeat,
      .log = log,
  });

  // The seat reports and the billing answers that feed them.
  m_udpHandlers.try_emplace(common::MSG_CLT_QUEST_TIME, [this](const TDatagramPeer& peer, const std::string& packet) {
    std::string text;
    // stopMarketingWorkers frees the workers but does not remove these handlers, so each handler
    // tests its worker and the seat channel first and drops a late datagram when either is null.
    if (!m_quests || !m_seats || !readSeatReport(*m_seats, *m_rewards, peer.ip, packet, "quest", text)) return;
    // The quest's time is the local Unix time at receipt, narrowed to 32 bits; the seat does not
    // supply it.
    m_quests->AddQuest(peer.ip, text, static_cast<std::int32_t>(common::LocalUnixNow(*m_clock)));
  });
  m_udpHandlers.try_emplace(common::MSG_CLT_LUCK_ONLINE, [this](const TDatagramPeer& peer, const std::string& packet) {
    std::string text;
    if (!m_goodLuck || !m_seats || !readSeatReport(*m_seats, *m_rewards, peer.ip, packet, "luck on-line", text)) return;
    TGoodLuckOnLine report;
    std::string why;
    if (!TGoodLuckObject::ParseOnLine(text, report, why)) {
      m_seats->Rejected("luck on-line report from " + peer.ip + " dropped: " + why);
      return;
    }
    // Address and tick are set from the datagram and the local clock after parsing, so they
    // replace anything the parser filled in.
    report.ip = peer.ip;
    report.tick = m_clock->tickMs();
    m_goodLuck->AddOnLine(report);
  });
  m_udpHandlers.try_emplace(common::MSG_CLT_LUCK_MATCH, [this](const TDatagramPeer& peer, const std::string& packet) {
    std::string text;
    if (!m_goodLuck || !m_seats || !readSeatReport(*m_seats, *m_rewards, peer.ip, packet, "luck match", text)) return;
    TGoodLuckMatch match;
    std::string why;
    if (!TGoodLuckObject::ParseMatch(text, match, why)) {
      m_seats->Rejected("luck match from " + peer.ip + " dropped: " + why);
      return;
    }
    m_goodLuck->AddGetAmount(match);
  });
  m_pubwinHandlers.try_emplace(common::MSG_BIL_RECHARGE_CHUNK, [this](const std::string& packet) {
    common::TPubwinChunkRec chunk;
    // Billing pieces come over the billing link rather than from a seat, so a bad one goes to the
    // general log instead of the seat channel's counted log.
    if (!common::TPacketBuilder::ReadRec(packet, chunk)) {
      logLine(1, "TFrm_VexoServer.DoReadOneInfo_Pubwin", "recharge piece of a wrong length: dropped");
      return;
    }
    // A piece that arrives while the luck worker is absent is dropped without a log line.
    if (m_goodLuck) m_goodLuck->AddAmountInfo(chunk);
  });

  m_musicWorkers->Start();
  m_quests->Start();
  m_goodLuck->Start();
}

void TFrm_VexoServer::stopMarketingWorkers() {
  // Every worker is told to stop before any object is freed. After the resets the pointers are
  // null, which the handlers test, and a second call does nothing.
  if (m_musicWorkers) m_musicWorkers->Stop();
  if (m_quests) m_quests->Stop();
  if (m_goodLuck) m_goodLuck->Stop();
  m_musicWorkers.reset();
  m_quests.reset();
  m_goodLuck.reset();
}

}  // namespace quorvan::core
