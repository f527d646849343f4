/*
 * Gives each program a framing table filtered from TMessageCodeTable by its framedBy bit, then
 * cuts packets from received bytes by reading the little-endian code at the front and looking up
 * its fixed total length. Probe tells whether a buffer holds a whole packet yet, while
 * CutOnePacket and CutFront take one packet off the front. The five tables are built once and
 * shared through ForProgram.
 */
#include "common/protocol/TPacketFramer.h"

#include <algorithm>
#include <charconv>

#include "common/protocol/ByteOrder.h"
#include "common/protocol/TMessageCodeTable.h"
#include "common/protocol/TPacketHeaderRec.h"

namespace quorvan::common {

TPacketFramer::TPacketFramer(TProgramKind kind) {
  for (const TMessageCodeInfo& row : TMessageCodeTable::All()) {
    if (!row.FramedBy(kind)) continue;
    // All() is ascending, so appending rows in that order keeps m_lengths sorted for the binary
    // search in LengthOf.
    m_lengths.emplace_back(row.code, row.length);
    // For example, the core's table peaks at MSG_CLT_HARDWARE_INFO with 2056 bytes, and the
    // billing interface's table peaks at 125.
    m_maxLength = std::max(m_maxLength, row.length);
  }
}

const TPacketFramer& TPacketFramer::ForProgram(TProgramKind kind) {
  // Function-local statics are initialized once, thread-safely, on the first call; all five are
  // built then, because each declaration runs before the switch.
  static const TPacketFramer core(TProgramKind::CoreService);
  static const TPacketFramer console(TProgramKind::Console);
  static const TPacketFramer seat(TProgramKind::SeatClient);
  static const TPacketFramer voice(TProgramKind::Voice);
  static const TPacketFramer billing(TProgramKind::BillingInterface);
  switch (kind) {
    case TProgramKind::CoreService: return core;
    case TProgramKind::Console: return console;
    case TProgramKind::SeatClient: return seat;
    case TProgramKind::Voice: return voice;
    case TProgramKind::BillingInterface: return billing;
  }
  // Reached only for a value outside the enumerators, which falls back to the core's table.
  return core;
}

std::size_t TPacketFramer::LengthOf(std::uint32_t code) const {
  const auto it = std::lower_bound(m_lengths.begin(), m_lengths.end(), code,
                                   [](const auto& row, std::uint32_t c) { return row.first < c; });
  return (it != m_lengths.end() && it->first == code) ? it->second : 0;
}

std::uint32_t TPacketFramer::CodeFromText(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign or spaces, so "+5", " 5", "12a", "" and a value above 32 bits all
  // give 0, which "0" gives as well.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

std::vector<std::uint32_t> TPacketFramer::Codes() const {
  std::vector<std::uint32_t> codes;
  codes.reserve(m_lengths.size());
  for (const auto& row : m_lengths) codes.push_back(row.first);
  return codes;
}

FrameState TPacketFramer::Probe(std::string_view data) const {
  if (data.size() < TPacketHeaderRec::kSize) return FrameState::Incomplete;
  // An unknown code is Unframeable even with 8 bytes, because no length can be known; a known
  // 2056-byte code with only 100 bytes present stays Incomplete.
  const std::size_t length = LengthOf(LoadLe32(data, 0));
  if (length == 0) return FrameState::Unframeable;
  return data.size() < length ? FrameState::Incomplete : FrameState::Complete;
}

bool TPacketFramer::CutOnePacket(std::string_view data, std::string& packet, std::string& rest,
                                 std::string& code) const {
  if (data.size() < TPacketHeaderRec::kSize) return false;
  const std::uint32_t value = LoadLe32(data, 0);
  const std::size_t length = LengthOf(value);
  if (length == 0 || data.size() < length) return false;
  // Copy first: data may view one of the outputs.
  std::string cutPacket(data.substr(0, length));
  std::string cutRest(data.substr(length));
  packet = std::move(cutPacket);
  rest = std::move(cutRest);
  // The code is the decimal text of the unsigned value, which CodeFromText turns back into the
  // number.
  code = std::to_string(value);
  return true;
}

bool TPacketFramer::CutFront(std::string_view& data, std::string& packet, std::string& code) const {
  if (data.size() < TPacketHeaderRec::kSize) return false;
  const std::uint32_t value = LoadLe32(data, 0);
  const std::size_t length = LengthOf(value);
  if (length == 0 || data.size() < length) return false;
  // Callers can loop on CutFront until it returns false; data is then left holding the unfinished
  // or unframeable remainder, with nothing copied.
  packet.assign(data.substr(0, length));
  data.remove_prefix(length);
  code = std::to_string(value);
  return true;
}

}  // namespace quorvan::common
