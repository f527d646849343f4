/*
 * Sorts billing-interface packets by code and turns member and protection answers into seat and
 * console packets. It keeps the link and database state in two atomics and sends member queries as
 * records tagged with a new identifier. Every handler runs inside Dispatch's try block, so a
 * failed parse or send becomes a rate-limited log line instead of an exception. Lines a peer can
 * cause once per packet go through countedLine, which either writes them or starts a single-shot
 * timer. logUntold then writes the counts left out and rearms the timer while such packets keep
 * coming; Stop writes whatever is still untold.
 */
#include "coreservice/billing/TBillingLink.h"

#include "common/CipherEnvelope.h"
#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/billing/TPcProtectSteps.h"
#include "coreservice/seats/TSeatChannel.h"
#include "coreservice/activities/TRewardList.h"
#include "platform/TextCodec.h"

#include <QByteArray>

#include <exception>

namespace quorvan::core {

namespace {
constexpr const char* kSource = "TFrm_VexoServer.DoReadOneInfo_Pubwin";
constexpr std::int32_t kTempCardBindOn = 2;
constexpr std::int32_t kProtectAdminLogin = 2;
constexpr std::string_view kAutoLoginLine = "automatic log-in could not be sent: ";
constexpr std::string_view kCardAnswerLine = "card binding answer could not be sent: ";
constexpr std::string_view kFailedLine = "billing packet dropped, its handling failed: ";
// The count of left-out lines is told once their packets have stopped for this long.
constexpr std::chrono::milliseconds kUntoldAfter{1100};
}  // namespace

// The timer fires once per start. Its handler may rearm it through logUntold, but only while
// counts remain untold.
TBillingLink::TBillingLink(Links links) : m_links(std::move(links)) {
  m_untoldTimer.setSingleShot(true);
  QObject::connect(&m_untoldTimer, &QTimer::timeout, [this] { logUntold(false); });
}

void TBillingLink::Dispatch(std::uint32_t code, const std::string& packet) {
  try {
    switch (code) {
      case common::MSG_BIL_SEAT_MEMBER_REPLY: doSeatMemberReply(packet); break;
      case common::MSG_BIL_CARD_REPLY: doCardReply(packet); break;
      case common::MSG_BIL_LINK_STATE: doLinkState(packet); break;
      case common::MSG_BIL_PROTECT_REPLY: doProtectReply(packet); break;
      case common::MSG_BIL_ONLINE_PCS_CHUNK: {
        common::TPubwinChunkRec rec;
        // A chunk that fails to parse is dropped without a log line.
        if (common::TPacketBuilder::ReadRec(packet, rec) && m_links.monitor) m_links.monitor->AddOnlinePcsChunk(rec);
        break;
      }
      // Both draw-list codes share one record type and one reward-store call.
      case common::MSG_BIL_DRAW_POOL_CHUNK:
      case common::MSG_BIL_DRAW_MEMBERS_CHUNK: {
        common::TPubwinChunkRec rec;
        if (common::TPacketBuilder::ReadRec(packet, rec) && m_links.rewards) m_links.rewards->SetBillingRewardInfo(rec);
        break;
      }
      default: break;
    }
  } catch (const std::exception& e) {
    // The packet itself may hold a member's password: only the code is logged.
    countedLine(m_failedLines, std::string(kFailedLine) + std::to_string(code) + ": " + common::LogSafeText(e.what()));
  } catch (...) {
    countedLine(m_failedLines, std::string(kFailedLine) + std::to_string(code) + ": unknown failure");
  }
}

void TBillingLink::DoSocketOpen() {
  // Each new link counts the database as up until a link-state packet says otherwise.
  m_databaseFlag = 1;
  // Other programs on this machine may hold connections to the interface and repeat the
  // heartbeat; only a core sends requests, and the interface keeps a link that has sent one. So
  // the link opens with a heartbeat and a protection check that names no PC, which the
  // interface answers "not found" (ignored below).
  m_links.sendToBilling(common::TPacketBuilder::HeaderOnly(common::MSG_BIL_HEARTBEAT));
  sendQuery(common::MSG_BIL_PROTECT_QUERY, std::string(), std::string());
}

void TBillingLink::Stop() {
  m_untoldTimer.stop();
  logUntold(true);
}

void TBillingLink::DoSocketClose() {
  std::int32_t state = m_linkState.load();
  // Only a link that has reported a state is marked down. If the value changed after it was read,
  // compare_exchange leaves the newer value in place.
  if (state != 0) m_linkState.compare_exchange_strong(state, common::kBillingDatabaseDown);
}

void TBillingLink::AskSeatMember(const std::string& pcName, const std::string& seatIp) {
  sendQuery(common::MSG_BIL_SEAT_MEMBER_QUERY, pcName, seatIp);
}

void TBillingLink::AskCardMember(const std::string& cardNumber, const std::string& seatIp) {
  sendQuery(common::MSG_BIL_CARD_QUERY, cardNumber, seatIp);
}

void TBillingLink::AskProtectCheck(const std::string& pcName, const std::string& seatIp) {
  sendQuery(common::MSG_BIL_PROTECT_QUERY, pcName, seatIp);
}

void TBillingLink::sendQuery(std::uint32_t code, const std::string& name, const std::string& seatIp) {
  common::TPubwinQueryRec rec;
  rec.tag = common::NewUniqueId("VPC");
  rec.name = name;
  rec.seatAddress = seatIp;
  // With no send function the query is dropped without a log line.
  if (m_links.sendToBilling) m_links.sendToBilling(common::TPacketBuilder::MakeRec(code, rec));
}

std::string TBillingLink::LoginText(std::int32_t netbarId, const std::string& netbarNumber,
                                    const common::TPubwinMemberRec& member, bool withTempCard,
                                    std::string_view phrase) {
  using platform::Utf8ToGbk;
  // The member name goes in as UTF-8 while every other value is GBK: the member site reads it so.
  std::string bytes = "netbarid=" + std::to_string(netbarId) + ",netbarnumber=" + Utf8ToGbk(netbarNumber) +
                      ",cardnumber=" + Utf8ToGbk(member.cardNumber) + ",pwd=" + Utf8ToGbk(member.password) +
                      ",username=" + member.memberName + ",hkid=" + Utf8ToGbk(member.hkid) +
                      ",score=" + std::to_string(member.score);
  // For example, a temporary card adds ",istempcard=1". The seat-member reply asks for this pair
  // and the card reply does not.
  if (withTempCard) bytes += std::string(",istempcard=") + (member.tempCard != 0 ? "1" : "0");
  const std::string envelope = common::EncodeParams(bytes, phrase);
  return QByteArray::fromStdString(envelope).toPercentEncoding().toStdString();
}

void TBillingLink::doSeatMemberReply(const std::string& packet) {
  common::TPubwinMemberRec member;
  if (!common::TPacketBuilder::ReadRec(packet, member)) return;
  // Only member kinds 1 and 2 lead to an automatic log-in. Any other kind, or a netbar without a
  // positive id, sends nothing to the seat.
  if (member.kind != 1 && member.kind != 2) return;
  const TNetBarInfo netbar = m_links.config->GetNetBarInfo();
  if (netbar.netbar_id <= 0) return;
  common::TAutoLoginRec rec;
  rec.cardNumber = member.cardNumber;
  rec.hkid = member.hkid;
  rec.reserved = 0;
  rec.tempCard = member.tempCard;
  rec.kindIsOne = member.kind == 1 ? 1 : 0;
  // The seat is told to bind a temporary card only when TEMP_CARD_BIND in the configuration is 2.
  rec.tempCardBind = m_links.config->GetConfigInfo().GoodLuckInfo.TEMP_CARD_BIND == kTempCardBindOn ? 1 : 0;
  rec.loginText = LoginText(netbar.netbar_id, netbar.username, member, true, m_links.envelopePhrase);
  if (!m_links.seats->SendToSeat(member.seatAddress, common::TPacketBuilder::MakeRec(common::MSG_CLT_AUTO_LOGIN, rec))) {
    countedLine(m_autoLoginLines, std::string(kAutoLoginLine) + "seat address \"" +
                                      common::LogSafeText(member.seatAddress) + "\"");
  }
}

void TBillingLink::doCardReply(const std::string& packet) {
  common::TPubwinMemberRec member;
  if (!common::TPacketBuilder::ReadRec(packet, member)) return;
  const TNetBarInfo netbar = m_links.config->GetNetBarInfo();
  common::TSeatNoticeRec rec;
  // Without a netbar id the seat still gets an answer, with kind -1 and no log-in text.
  if (netbar.netbar_id < 1) {
    rec.kind = -1;
  } else {
    rec.kind = member.kind;
    rec.text = LoginText(netbar.netbar_id, netbar.username, member, false, m_links.envelopePhrase);
  }
  if (!m_links.seats->SendToSeat(member.seatAddress,
                                 common::TPacketBuilder::MakeRec(common::MSG_CLT_BIND_CARD_REPLY, rec))) {
    countedLine(m_cardAnswerLines, std::string(kCardAnswerLine) + "seat address \"" +
                                       common::LogSafeText(member.seatAddress) + "\"");
  }
}

void TBillingLink::doLinkState(const std::string& packet) {
  // The header parameter holds either a database up or down code, which changes only the database
  // flag, or any other value, which becomes the link state.
  const std::int32_t param = common::TPacketHeaderRec::ParamOf(packet);
  if (param == common::kBillingDatabaseDown) {
    m_databaseFlag = 0;
  } else if (param == common::kBillingDatabaseUp) {
    m_databaseFlag = 1;
  } else {
    m_linkState = param;
  }
}

void TBillingLink::doProtectReply(const std::string& packet) {
  common::TPubwinMemberRec member;
  // A check that names no PC is the one the link opens with.
  if (!common::TPacketBuilder::ReadRec(packet, member) || member.kind != 0 || member.queryName.empty()) return;
  // Store seconds: the configured local time, passed through LocalSecondsAsUtc and narrowed to 32
  // bits.
  const auto t = static_cast<std::int32_t>(common::LocalSecondsAsUtc(m_links.config->GetNowTime()));
  std::int32_t oldStatus = 0;
  std::string errorId;
  // If the monitor refuses the online mark, nothing else happens. A non-empty errorId coming back
  // names an anomaly that is closed below.
  if (!m_links.monitor->SetBillingOnline(member.queryName, kProtectAdminLogin, oldStatus, errorId, t)) return;
  // The consoles and the seat are told only when SetPcProtectStatus returns true.
  if (m_links.monitor->SetPcProtectStatus(member.queryName, kProtectAdminLogin)) {
    TPcProtectSteps::SendProtectState(m_links.sendToConsoles, member.queryName, kProtectAdminLogin);
    m_links.seats->SendToSeat(member.seatAddress, common::TPacketBuilder::HeaderOnly(common::MSG_CLT_PROTECT_MARK));
  }
  if (!errorId.empty()) {
    TPcProtectSteps::CloseAnomaly(m_links.storage, *m_links.monitor, m_links.sendToConsoles, errorId,
                                  member.queryName, t);
  }
}

void TBillingLink::countedLine(common::TCountedLines& lines, const std::string& text) {
  std::uint64_t notLogged = 0;
  std::uint64_t total = 0;
  // Hit says whether this line fits within five a second. If it does, the count left out before it
  // is appended. If not, the line is dropped and the idle timer is started so that its count is
  // written later.
  if (lines.Hit(notLogged, total)) {
    log(1, text + common::NotLoggedSuffix(notLogged));
  } else if (!m_untoldTimer.isActive()) {
    m_untoldTimer.start(kUntoldAfter);
  }
}

// The lines left out that no line has told of yet, once their packets stop or at the stop.
void TBillingLink::logUntold(bool atStop) {
  const struct {
    common::TCountedLines* lines;
    std::string_view what;
  } kinds[] = {{&m_autoLoginLines, kAutoLoginLine}, {&m_cardAnswerLines, kCardAnswerLine}, {&m_failedLines, kFailedLine}};
  std::string line;
  bool waiting = false;
  for (const auto& kind : kinds) {
    if (kind.lines->TakeUntoldLine(kind.what, atStop, line)) log(1, line);
    // waiting turns true when any kind still holds untold lines after its take, whether or not a
    // line was written.
    waiting = waiting || kind.lines->Untold() > 0;
  }
  // Packets still coming: their count waits for the next look.
  if (waiting && !atStop) m_untoldTimer.start(kUntoldAfter);
}

void TBillingLink::log(int level, std::string_view text) const {
  // A missing log function drops the line.
  if (m_links.log) m_links.log(level, kSource, text);
}

}  // namespace quorvan::core
