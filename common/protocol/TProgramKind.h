#pragma once

namespace quorvan::common {

// The programs that receive binary packets; each frames with its own table of codes.
enum class TProgramKind {
  CoreService,
  Console,
  SeatClient,
  Voice,
  BillingInterface,
};

inline constexpr unsigned ProgramBit(TProgramKind kind) {
  return 1u << static_cast<unsigned>(kind);
}

}  // namespace quorvan::common
