#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/protocol/TProgramKind.h"

namespace quorvan::common {

enum class FrameState { Complete, Incomplete, Unframeable };

// A program's framing table: the codes that program receives, each with its fixed total
// length. Transports take one at creation and cut every received buffer with it. The
// instances are immutable and shared; every method is safe from any thread.
class TPacketFramer {
 public:
  // The program's own framing table.
  static const TPacketFramer& ForProgram(TProgramKind kind);

  // Cuts one packet off the front of data: true with the packet, the rest (empty when
  // nothing follows) and the code as decimal text; false (outputs untouched) when data holds
  // fewer than 8 bytes, an unknown code, or less than the code's total length.
  bool CutOnePacket(std::string_view data, std::string& packet, std::string& rest, std::string& code) const;
  // The same without a copy of the rest: data is moved past the packet. For a buffer of many
  // packets, which CutOnePacket would copy again for each one.
  bool CutFront(std::string_view& data, std::string& packet, std::string& code) const;

  // For TCP, which keeps an unfinished tail: Complete when CutOnePacket would cut;
  // Incomplete when fewer than 8 bytes, or a known code whose packet is not complete yet;
  // Unframeable when the code is unknown.
  FrameState Probe(std::string_view data) const;

  // The longest packet of this table: a kept tail is never longer.
  std::size_t MaxPacketLength() const { return m_maxLength; }
  bool Knows(std::uint32_t code) const { return LengthOf(code) != 0; }
  // Total length including the 8-byte header, 0 when the code is not in this table.
  std::size_t LengthOf(std::uint32_t code) const;
  // A dispatcher's reading of the code text: decimal digits only, anything else counts as 0.
  static std::uint32_t CodeFromText(std::string_view text);
  // The codes of this table in ascending order.
  std::vector<std::uint32_t> Codes() const;

 private:
  explicit TPacketFramer(TProgramKind kind);

  std::vector<std::pair<std::uint32_t, std::size_t>> m_lengths;  // sorted by code
  std::size_t m_maxLength = 0;
};

}  // namespace quorvan::common
