#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::seat {

// The datagrams the seat client builds and its immediate acknowledgement. Stateless; the
// acknowledgement is built once and only read, so Acknowledge is safe on the receiving thread.
class TSeatDatagrams {
 public:
  static constexpr std::size_t kHardwarePieces = 8;

  // The immediate reply: a datagram of at least 5 bytes that starts with 0x20211 or 0x20212 is
  // answered with the 8-byte {0x20210, 0}; nothing else is.
  static bool Acknowledge(const std::string& data, std::string& reply);
  // 0x20210 with the PC name; param 1 the first time in a run, 2 afterwards.
  static std::string Handshake(const std::string& pcName, std::int32_t param);
  // 0x20233: the text's GBK bytes in 8 pieces of up to 255 bytes, each cut on a character
  // boundary. Whatever does not fit is lost: ask HardwareFits first.
  static std::string HardwareInfo(const std::string& text);
  // Whether the whole text fits into the pieces of 0x20233.
  static bool HardwareFits(const std::string& text);
  // 0x20240, 0x20241, 0x20245: a JSON object in a ShortString[255], written by the JSON writer.
  static std::string LuckOnline(const std::string& id, const std::string& name, const std::string& nick, int isOn,
                                const std::string& pcName);
  static std::string LuckMatch(const std::string& id, const std::string& name, const std::string& nick,
                               const std::string& cardId, const std::string& hkid);
  static std::string QuestTime(const std::string& userId, const std::string& questId, std::int64_t seconds);
};

}  // namespace quorvan::seat
