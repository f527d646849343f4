/*
 * Handles a seat's HTTP call for service. Handle checks the path items and reads the kind, and for
 * text and goods calls also the count and text; a goods order's first line goes to the goods-order
 * sink. It then asks TCallHelpObject to admit the call. An admitted call is either played through
 * the voice link or has its pending mark cleared, and a new-call record is then pushed to the
 * consoles. Any exception is answered with "-1".
 */
#include "coreservice/calls/TCallHelpCommand.h"

#include "common/UPublic.h"
#include "common/protocol/TCallInfoRec.h"
#include "coreservice/calls/TCallHelpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/console/TConsoleChannel.h"
#include "coreservice/http/THttpCommandTable.h"
#include "coreservice/voice/TVoiceLink.h"
#include "platform/TextCodec.h"

#include <charconv>

namespace quorvan::core {

namespace {

constexpr const char* kFailure = "-1";
constexpr const char* kLineBreak = "\r\n";

// A whole decimal number, or false.
bool toInt(const std::string& text, std::int32_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

TCallHelpCommand::TCallHelpCommand(TCallHelpObject& calls, TConfigCSList& config, TVoiceLink& voice,
                                   TConsoleChannel& consoles, const platform::Clock& clock,
                                   GoodsOrderSink goodsOrders)
    : m_calls(calls),
      m_config(config),
      m_voice(voice),
      m_consoles(consoles),
      m_clock(clock),
      m_goodsOrders(std::move(goodsOrders)) {}

void TCallHelpCommand::Register(THttpCommandTable& table) {
  table.SetHandler(kWord, [this](const THttpCommand& command) { return Handle(command); });
}

std::string TCallHelpCommand::Handle(const THttpCommand& command) {
  try {
    const auto& items = command.items;
    if (items.size() < kMinItems) return kFailure;
    // kMinItems guarantees items 3 to 5 (client key, computer, kind); items 6 and 7 are read only
    // after the kMinItemsWithText check.
    const std::string& clientKey = items[3];
    const std::string& pcName = items[4];
    std::int32_t kind = 0;
    if (!toInt(items[5], kind)) return kFailure;

    // Kinds without a count item keep 1; AddClientCall announces a goods call only when its count
    // is 1.
    std::int32_t count = 1;
    std::string text;
    if (kind == TCallHelpObject::KindText || kind == TCallHelpObject::KindGoods) {
      if (items.size() < kMinItemsWithText) return kFailure;
      if (!toInt(items[6], count)) return kFailure;
      text = items[7];
      if (kind == TCallHelpObject::KindGoods) {
        // The order's first line lists goods and counts for the web service; the rest is the text.
        const auto cut = text.find(kLineBreak);
        if (cut != std::string::npos) {
          if (m_goodsOrders) m_goodsOrders(text.substr(0, cut));
          // cut + 2 skips the two-character line break. Example: "12,3\r\nno ice" sends "12,3" and
          // keeps "no ice"; with no line break the whole text stays and nothing is sent.
          text.erase(0, cut + 2);
        }
      }
    }

    const std::string callId = common::NewGuidString();
    const auto now = static_cast<std::int32_t>(common::LocalUnixNow(m_clock));
    const std::string voiceId = common::NewUniqueId(TVoiceLink::kCallPrefix, m_clock);

    bool announce = false;
    std::string hours;
    const std::int32_t result =
        m_calls.AddClientCall(callId, clientKey, kind, count, text, pcName, command.remoteAddr, voiceId, now,
                              announce, hours);
    // The allowed hours are sent to the seat in GBK after "-3,".
    if (result == TCallHelpObject::kOutsideHours) return "-3," + platform::Utf8ToGbk(hours);
    // Other refusals go back as their number: "-1", "-2" or the seconds to wait.
    if (result != TCallHelpObject::kAccepted) return std::to_string(result);

    if (announce) {
      const TConfigInfo config = m_config.GetConfigInfo();
      m_voice.SendPlay(TVoiceLink::BuildSeatCall(config, TConfigCSList::CallVolumeOf(m_config.GetVolumes()), voiceId,
                                                 pcName, kind));
    } else {
      // Only this call's own pending mark is cleared: another seat's announcement may still play.
      m_calls.ClearPending(voiceId);
    }

    common::TCallInfoRec rec;
    rec.callId = callId;
    rec.cardNumber = clientKey;
    rec.callType = static_cast<std::uint8_t>(kind);
    // Kind is narrowed to a byte and count to 16 bits in the console record.
    rec.count = static_cast<std::int16_t>(count);
    rec.callText = text;
    rec.computerName = pcName;
    rec.seatAddress = command.remoteAddr;
    rec.callTime = now;
    rec.status = 0;
    m_consoles.SendCallNew(rec);
    return "0";
  } catch (...) {
    return kFailure;
  }
}

}  // namespace quorvan::core
