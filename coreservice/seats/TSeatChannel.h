#pragma once

#include "common/TRateLimit.h"

#include "common/protocol/MessageCodes.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

namespace quorvan::platform {
class Clock;
}
namespace quorvan::common {
class TUdpServerObject;
}

namespace quorvan::core {

class TMonitorInfoList;
class TRewardList;

// The core's side of the seat datagram channel: the handlers behind DoReadOneInfo_Udp
// (handshake and seat registry, hardware and status reports, the discovery probe) and the rule
// by which the core sends to a seat (one datagram from a fresh socket to the seat's address at
// ClientUdpPort; the call and goods replies wait for the seat's 8-byte acknowledgement).
//
// Threads: the handlers run on the main thread (the window's datagram dispatch), except the
// reports (HandledOnAnyThread), which touch only thread-safe lists and may run where the datagram
// is read; SendToSeat and SendToSeatWaitAck may be called from any thread (the waiting one never
// from the main thread).
// Lifetime: owned by the main window; the registry, store, clock and listener outlive it.
class TSeatChannel {
 public:
  using LogFn = std::function<void(int level, std::string_view source, std::string_view text)>;
  static constexpr int kAckWaitMs = 1000;
  static constexpr std::size_t kAckBytes = 8;
  // Lines about refused seat datagrams, at most this many a second (a flood writes a few lines
  // that carry the count, not one line per datagram).
  static constexpr int kRejectLinesPerSecond = 5;

  TSeatChannel(TRewardList& rewards, TMonitorInfoList& monitor, const platform::Clock& clock, LogFn log);

  // The listener through which the discovery answer goes out (null: no answer).
  void SetListener(common::TUdpServerObject* listener) { m_listener = listener; }
  // The codes Dispatch handles; the window routes them here.
  static constexpr std::uint32_t kCodes[] = {common::MSG_CLT_HANDSHAKE, common::MSG_CLT_HARDWARE_INFO,
                                             common::MSG_CLT_PC_STATUS, common::MSG_DISCOVER};
  // The codes of the seat port that have a handler: kCodes, and the seats' quest and luck reports
  // (handled by the marketing objects).
  static bool Handles(std::uint32_t code) {
    return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes) ||
           code == common::MSG_CLT_QUEST_TIME || code == common::MSG_CLT_LUCK_ONLINE ||
           code == common::MSG_CLT_LUCK_MATCH;
  }
  // The codes whose handlers neither block nor need the main thread: the hardware and status
  // reports, a seat's most frequent datagrams.
  static bool HandledOnAnyThread(std::uint32_t code) {
    return code == common::MSG_CLT_PC_STATUS || code == common::MSG_CLT_HARDWARE_INFO;
  }
  // One cut packet from a seat at ip; codes without a handler are ignored. Never throws.
  void Dispatch(const std::string& ip, std::uint32_t code, const std::string& packet);

  void DoHandshake(const std::string& ip, const std::string& packet);
  void DoHardwareInfo(const std::string& ip, const std::string& packet);
  void DoPcStatus(const std::string& ip, const std::string& packet);
  void DoDiscover(const std::string& ip, const std::string& packet);

  // A line about a refused or failed seat datagram, through the counted log: at most
  // kRejectLinesPerSecond a second, the next one carrying the count of those left out.
  void Rejected(const std::string& text) const;

  // One datagram to the seat at ClientUdpPort, without waiting; false when it could not be sent.
  bool SendToSeat(const std::string& ip, const std::string& packet) const;
  // The same, then waits up to kAckWaitMs for the seat's acknowledgement; true when it came.
  bool SendToSeatWaitAck(const std::string& ip, const std::string& packet) const;

 private:
  // The "pcname" of a seat's JSON report, after the checks; false (logged) to drop the report.
  bool acceptReport(const std::string& ip, const std::string& text, const char* source) const;
  void log(int level, std::string_view source, std::string_view text) const;
  // A line through limit: the next one let through carries the count of those left out.
  void countedLine(common::TRateLimit& limit, const std::string& text) const;

  mutable common::TRateLimit m_rejectLog{std::chrono::seconds(1), kRejectLinesPerSecond};
  // Lines about a seat name reported from two addresses, apart from the refusals so that a flood
  // of those cannot hide them.
  mutable common::TRateLimit m_nameClashLog{std::chrono::seconds(1), kRejectLinesPerSecond};
  TRewardList& m_rewards;
  TMonitorInfoList& m_monitor;
  const platform::Clock& m_clock;
  LogFn m_log;
  common::TUdpServerObject* m_listener = nullptr;
};

}  // namespace quorvan::core
