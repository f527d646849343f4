/*
 * Builds the seat client's outgoing datagrams through the packet builder: a fixed acknowledgement,
 * the handshake, the hardware text and three JSON reports. All functions are static, and the
 * acknowledgement is the only thing kept, built once.
 */
#include "seatclient/TSeatDatagrams.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TextPieces.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TShortTextRec.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <cstring>

namespace quorvan::seat {

namespace {

const std::string& ackDatagram() {
  // The first 8 bytes, code and parameter, of a header-only handshake record with parameter 0; a
  // function-local static, so it is built on the first call and then only read.
  static const std::string ack = common::TPacketBuilder::HeaderOnly(common::MSG_CLT_HANDSHAKE, 0).substr(0, 8);
  return ack;
}

std::string jsonDatagram(std::uint32_t code, const std::string& json) {
  // The JSON text travels in a short-text record of capacity 255, framed under the given code.
  common::TShortTextRec<255> rec;
  rec.text = json;
  return common::TPacketBuilder::MakeRec(code, rec);
}

}  // namespace

bool TSeatDatagrams::Acknowledge(const std::string& data, std::string& reply) {
  // Under 5 bytes nothing is read; the code is the first 4 bytes in the machine's byte order,
  // copied out with memcpy since the data need not be aligned.
  if (data.size() < 5) return false;
  std::uint32_t code = 0;
  std::memcpy(&code, data.data(), sizeof code);
  // Only the two reply codes get the acknowledgement; any other code returns false and leaves
  // reply untouched.
  if (code != common::MSG_CLT_CALL_REPLY && code != common::MSG_CLT_GOODS_REPLY) return false;
  reply = ackDatagram();
  return true;
}

std::string TSeatDatagrams::Handshake(const std::string& pcName, std::int32_t param) {
  common::TShortTextRec<30> rec;
  rec.text = pcName;
  return common::TPacketBuilder::MakeRec(common::MSG_CLT_HANDSHAKE, rec, param);
}

std::string TSeatDatagrams::HardwareInfo(const std::string& text) {
  common::THardwareInfoRec rec;
  rec.text = text;
  return common::TPacketBuilder::MakeRec(common::MSG_CLT_HARDWARE_INFO, rec);
}

bool TSeatDatagrams::HardwareFits(const std::string& text) {
  // Measured on the GBK bytes the record carries, by counting the pieces the splitter makes.
  return common::TextPieces::SplitGbk(platform::Utf8ToGbk(text)).size() <= kHardwarePieces;
}

std::string TSeatDatagrams::LuckOnline(const std::string& id, const std::string& name, const std::string& nick,
                                       int isOn, const std::string& pcName) {
  platform::JsonObjectWriter json;
  json.add("id", id).add("name", name).add("nick", nick).add("ison", isOn).add("pcname", pcName);
  return jsonDatagram(common::MSG_CLT_LUCK_ONLINE, json.str());
}

std::string TSeatDatagrams::LuckMatch(const std::string& id, const std::string& name, const std::string& nick,
                                      const std::string& cardId, const std::string& hkid) {
  platform::JsonObjectWriter json;
  json.add("id", id).add("name", name).add("nick", nick).add("cardid", cardId).add("hkid", hkid);
  return jsonDatagram(common::MSG_CLT_LUCK_MATCH, json.str());
}

std::string TSeatDatagrams::QuestTime(const std::string& userId, const std::string& questId, std::int64_t seconds) {
  platform::JsonObjectWriter json;
  json.add("userid", userId).add("questid", questId).add("time", seconds);
  return jsonDatagram(common::MSG_CLT_QUEST_TIME, json.str());
}

}  // namespace quorvan::seat
