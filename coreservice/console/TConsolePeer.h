#pragma once

#include <cstdint>
#include <string>

namespace quorvan::core {

// A console connection as the listener reports it.
struct TConsolePeer {
  int connNo = 0;
  std::int64_t handle = 0;
  int port = 0;
  std::string ip;
};

}  // namespace quorvan::core
