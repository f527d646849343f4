#pragma once

#include <cstdint>
#include <string>

namespace quorvan::billing {

// Where an answer goes: the connection that asked, and the tag it asked with.
struct TPubwinClient {
  int connNo = 0;
  std::int64_t handle = 0;
  int port = 0;
  std::string ip;
  std::string tag;
};

// One queued request. The fields are carried as they are rather than joined into a text line,
// so a name holding a comma or a blank reaches the database whole.
struct TPubwinRequest {
  int queueCode = 0;
  std::string name;  // PC name or card number
  std::string ip;
  std::int32_t a = 0;
  std::int32_t b = 0;
  TPubwinClient client;

  // The request text of the log lines: "code,first,second".
  std::string Text() const;
  // The 64-bit moment of a recharge request: A the high and B the low word (unsigned).
  std::int64_t SinceMs() const {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
                                     static_cast<std::uint32_t>(b));
  }
};

}  // namespace quorvan::billing
