/*
 * Handles datagrams from seats. Dispatch routes four codes to their handlers inside a catch-all,
 * so a bad packet costs only a log line. A handshake registers the name and address with the
 * reward list and is answered only for a new address or a seat's first handshake. Reports must be
 * JSON objects whose pcname the sending address may speak for before they reach the monitor store.
 * The discovery probe is answered through the listener at the port its header names. Lines about
 * refused datagrams and name clashes pass through separate rate limits that carry the count of
 * lines left out.
 */
#include "coreservice/seats/TSeatChannel.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/transport/TUdpClientObject.h"
#include "common/transport/TUdpServerObject.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/activities/TRewardList.h"
#include "platform/Json.h"

#include <exception>

namespace quorvan::core {

namespace {
constexpr const char* kSource = "TFrm_VexoServer.DoReadOneInfo_Udp";
constexpr int kMaxPort = 65535;
}  // namespace

TSeatChannel::TSeatChannel(TRewardList& rewards, TMonitorInfoList& monitor, const platform::Clock& clock, LogFn log)
    : m_rewards(rewards), m_monitor(monitor), m_clock(clock), m_log(std::move(log)) {}

// Any exception from a handler becomes one rate-limited line naming the ip and the code.
void TSeatChannel::Dispatch(const std::string& ip, std::uint32_t code, const std::string& packet) {
  try {
    switch (code) {
      case common::MSG_CLT_HANDSHAKE: DoHandshake(ip, packet); break;
      case common::MSG_CLT_HARDWARE_INFO: DoHardwareInfo(ip, packet); break;
      case common::MSG_CLT_PC_STATUS: DoPcStatus(ip, packet); break;
      case common::MSG_DISCOVER: DoDiscover(ip, packet); break;
      default: break;
    }
  } catch (const std::exception& e) {
    Rejected(ip + " " + std::to_string(code) + ": " + e.what());
  } catch (...) {
    Rejected(ip + " " + std::to_string(code) + ": unknown failure");
  }
}

void TSeatChannel::DoHandshake(const std::string& ip, const std::string& packet) {
  common::THandshakeRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec) || rec.text.empty()) {
    Rejected("handshake without a computer name from " + ip + ": dropped");
    return;
  }
  const auto now = static_cast<std::int32_t>(common::LocalUnixNow(m_clock));
  bool refused = false;
  // AddApply tells whether the address is new and sets refused when it turned the seat away.
  const bool isNew = m_rewards.AddApply(ip, rec.text, now, &refused);
  // A full registry of live seats: no answer, so nothing configures a seat it does not know.
  if (refused) return;
  // A seat already known that sends a handshake without kHandshakeFirst is registered again but
  // gets no answer and no name check.
  const bool started = isNew || common::TPacketHeaderRec::ParamOf(packet) == common::kHandshakeFirst;
  // Two PCs whose names begin with the same 15 characters report one name (the seat cuts its
  // host name there): told once per start, since the staff would see one seat where two run.
  if (started) {
    // Only another address that used the name within the last kOfflineAfterSeconds counts as a
    // clash.
    const std::string other = m_rewards.LiveAddressOfName(rec.text, ip, now - TRewardList::kOfflineAfterSeconds);
    if (!other.empty()) {
      countedLine(m_nameClashLog, "the seat name " + common::LogSafeText(rec.text) + " comes from " + ip + " while " +
                                      other + " still uses it: two seats share one name");
    }
  }
  // A new address, or a seat that has just started, reloads its goods, movie and song lists.
  if (started) {
    if (!SendToSeat(ip, common::TPacketBuilder::HandshakeAnswer())) {
      Rejected("handshake answer to " + ip + " could not be sent");
    }
  }
}

void TSeatChannel::DoHardwareInfo(const std::string& ip, const std::string& packet) {
  common::THardwareInfoRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  if (!acceptReport(ip, rec.text, "hardware")) return;
  m_monitor.AddHardwareReport(rec.text);
}

void TSeatChannel::DoPcStatus(const std::string& ip, const std::string& packet) {
  common::TTwoPieceTextRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  if (!acceptReport(ip, rec.text, "status")) return;
  m_monitor.AddPcStatusReport(rec.text);
}

void TSeatChannel::DoDiscover(const std::string& ip, const std::string& packet) {
  const std::int32_t port = common::TPacketHeaderRec::ParamOf(packet);
  // Only ports 1 to 65535 are answered.
  if (port <= 0 || port > kMaxPort) {
    Rejected("discovery probe from " + ip + " names no usable port " + std::to_string(port));
    return;
  }
  // Without a listener the probe goes unanswered and nothing is logged.
  if (m_listener && !m_listener->SendFromListener(ip, port, std::string(common::kDiscoverAnswer)))
    Rejected("discovery answer to " + ip + ":" + std::to_string(port) + " could not be sent");
}

bool TSeatChannel::acceptReport(const std::string& ip, const std::string& text, const char* kind) const {
  Json::Value value;
  if (!platform::JsonRead(text, value) || !value.isObject()) {
    Rejected(std::string(kind) + " report from " + ip + " is no JSON object: dropped");
    return false;
  }
  const Json::Value& name = value["pcname"];
  // A seat may not report for another registered seat.
  if (name.isString() && !m_rewards.MaySpeakFor(name.asString(), ip)) {
    Rejected(std::string(kind) + " report from " + ip + " names the seat " + common::LogSafeText(name.asString()) +
             " registered elsewhere: dropped");
    return false;
  }
  return true;
}

bool TSeatChannel::SendToSeat(const std::string& ip, const std::string& packet) const {
  // A wait of 0 sends without waiting for a reply.
  return common::TUdpClientObject::SendData(packet, ip, m_rewards.ClientUdpPort(), 0);
}

bool TSeatChannel::SendToSeatWaitAck(const std::string& ip, const std::string& packet) const {
  std::string answer;
  if (!common::TUdpClientObject::SendData(packet, ip, m_rewards.ClientUdpPort(), kAckWaitMs, &answer)) return false;
  // A reply shorter than kAckBytes (8) does not count as an acknowledgement.
  return answer.size() >= kAckBytes;
}

void TSeatChannel::Rejected(const std::string& text) const { countedLine(m_rejectLog, text); }

void TSeatChannel::countedLine(common::TRateLimit& limit, const std::string& text) const {
  std::uint64_t suppressed = 0;
  // A line the limit holds back is dropped here. Hit hands back how many were held back before the
  // one let through, which the line then carries.
  if (!limit.Hit(suppressed)) return;
  log(1, kSource, suppressed == 0 ? text : text + " (" + std::to_string(suppressed) + " such lines left out before)");
}

void TSeatChannel::log(int level, std::string_view source, std::string_view text) const {
  // With no log function set, lines are discarded.
  if (m_log) m_log(level, source, text);
}

}  // namespace quorvan::core
