#pragma once

#include "coreservice/Required.h"
#include "common/TRateLimit.h"
#include "common/protocol/MessageCodes.h"

#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvan::common {
struct TPubwinMemberRec;
}
namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TConfigCSList;
class TMonitorInfoList;
class TRewardList;
class TSeatChannel;

// The core's side of the billing-interface link: the two state values, the member queries the
// seat commands send, and the handlers behind DoReadOneInfo_Pubwin that turn the answers into
// seat and console packets or hand list pieces to the stores that join them.
//
// The lines a billing peer can cause once per packet (an answer for a seat that cannot be sent to,
// a packet whose handler failed) are five a second of each kind, each with the count left out
// before it; the count no line told yet is written a second after the last such packet and at
// Stop. Addresses from the peer are shown with control characters as "\xNN".
//
// Threads: handlers and the connect/disconnect hooks run on the main thread; the queries are sent
// from HTTP threads through the link's locked queue; the state values are atomics read anywhere.
// Lifetime: owned by the main window; everything it refers to outlives it.
class TBillingLink {
 public:
  using SendFn = std::function<void(const std::string& packet)>;
  using LogFn = std::function<void(int level, std::string_view source, std::string_view text)>;

  struct Links {
    Required<TConfigCSList*> config;
    Required<TRewardList*> rewards;
    Required<TMonitorInfoList*> monitor;
    Required<TSeatChannel*> seats;
    storage::TDMOperate* storage = nullptr;  // may be null: anomalies are then not stored
    Required<SendFn> sendToBilling;
    Required<SendFn> sendToConsoles;
    Required<LogFn> log;
    std::string envelopePhrase{};  // a secret: never logged
  };

  explicit TBillingLink(Links links);

  // The codes Dispatch handles; the window routes them here.
  static constexpr std::uint32_t kCodes[] = {
      common::MSG_BIL_SEAT_MEMBER_REPLY, common::MSG_BIL_CARD_REPLY,      common::MSG_BIL_LINK_STATE,
      common::MSG_BIL_ONLINE_PCS_CHUNK,  common::MSG_BIL_PROTECT_REPLY,   common::MSG_BIL_DRAW_POOL_CHUNK,
      common::MSG_BIL_DRAW_MEMBERS_CHUNK};
  // One cut packet from the billing interface; codes without a handler are ignored. Never throws.
  void Dispatch(std::uint32_t code, const std::string& packet);

  // The link opened: sends the heartbeat and the request it opens with.
  void DoSocketOpen();
  void DoSocketClose();
  // Writes the counts of left-out lines no line has told yet.
  void Stop();

  // The three member queries (tag "VPC" + a new identifier).
  void AskSeatMember(const std::string& pcName, const std::string& seatIp);
  void AskCardMember(const std::string& cardNumber, const std::string& seatIp);
  void AskProtectCheck(const std::string& pcName, const std::string& seatIp);

  std::int32_t LinkState() const { return m_linkState.load(); }
  std::int32_t DatabaseFlag() const { return m_databaseFlag.load(); }

  // The member's log-in text for the seat: the pairs in GBK (the member name in UTF-8), put in the
  // cipher envelope and percent-encoded. withTempCard adds "istempcard".
  static std::string LoginText(std::int32_t netbarId, const std::string& netbarNumber,
                               const common::TPubwinMemberRec& member, bool withTempCard, std::string_view phrase);

 private:
  void doSeatMemberReply(const std::string& packet);
  void doCardReply(const std::string& packet);
  void doLinkState(const std::string& packet);
  void doProtectReply(const std::string& packet);
  void sendQuery(std::uint32_t code, const std::string& name, const std::string& seatIp);
  void log(int level, std::string_view text) const;
  // One line of a kind a peer may cause per packet: written when its kind's limit lets it through,
  // else counted and told later.
  void countedLine(common::TCountedLines& lines, const std::string& text);
  void logUntold(bool atStop);

  static constexpr int kPeerLinesPerSecond = 5;

  Links m_links;
  std::atomic<std::int32_t> m_linkState{0};
  std::atomic<std::int32_t> m_databaseFlag{1};
  common::TCountedLines m_autoLoginLines{std::chrono::seconds(1), kPeerLinesPerSecond};
  common::TCountedLines m_cardAnswerLines{std::chrono::seconds(1), kPeerLinesPerSecond};
  common::TCountedLines m_failedLines{std::chrono::seconds(1), kPeerLinesPerSecond};
  QTimer m_untoldTimer;  // single shot, while a count waits to be told
};

}  // namespace quorvan::core
