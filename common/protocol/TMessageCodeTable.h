#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/protocol/TProgramKind.h"

namespace quorvan::common {

// One row of the code table: a message code, its name, its total length (header included)
// and the programs whose framing holds it.
struct TMessageCodeInfo {
  std::uint32_t code;
  std::string_view name;
  std::size_t length;
  unsigned framedBy;  // ProgramBit() of each program that frames the code; 0 for none

  bool FramedBy(TProgramKind kind) const { return (framedBy & ProgramBit(kind)) != 0; }
};

// The complete table of message codes of all channels. Immutable; safe from any thread.
class TMessageCodeTable {
 public:
  // Every code in ascending order.
  static std::span<const TMessageCodeInfo> All();
  // The row of a code, or nullptr when the system has no such code.
  static const TMessageCodeInfo* Find(std::uint32_t code);
  // The code's name ("MSG_CON_CALL_NEW"), empty when unknown.
  static std::string_view NameOf(std::uint32_t code);
  // Total length including the 8-byte header, 0 when unknown.
  static std::size_t LengthOf(std::uint32_t code);
};

}  // namespace quorvan::common
