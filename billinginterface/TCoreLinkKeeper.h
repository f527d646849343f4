#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quorvan::billing {

// Keeps the core's link when other programs on the core's machine fill its share of connections
// (MaxConnectionsPerHost). Those programs may sit idle or repeat the core's heartbeat at any
// pace, so a heartbeat proves nothing; what only the core sends are its requests (member lookups,
// lists, statistics, update notices), and it sends one as its link opens. The keeper remembers
// what each connection has sent and, when the host is full and a new connection arrives, names
// the one to close:
//   1. one that sent what the core never sends: data that cannot be read, a code the core does
//      not use, or its heartbeat faster than the core sends it (oldest connection first);
//   2. one that has been silent for two heartbeat intervals, since it connected or since its last
//      packet: a core sends at least its heartbeat in that time (longest silent first);
//   3. one older than kNewMs that has sent nothing (oldest first);
//   4. one older than kNewMs that has sent only heartbeats (oldest first);
//   5. one younger than kNewMs that has sent no request yet (oldest first): the newest is the
//      most likely to be a core whose first packets are still on their way;
//   6. none of those: the new connection is closed instead. A connection that has sent a core
//      request, and nothing the core never sends, is never closed for another.
//
// Threads: the main thread only (the transport's callbacks). Times are milliseconds on a
// steady clock, handed in.
class TCoreLinkKeeper {
 public:
  // The core sends its heartbeat this often (and once as it connects).
  static constexpr std::int64_t kCoreHeartbeatMs = 30000;
  // Silence after which a connection is taken for gone.
  static constexpr std::int64_t kQuietMs = 2 * kCoreHeartbeatMs;
  // A connection this young is closed for another only after every older one that sent no core
  // request: a core's first packets follow its connect within milliseconds, and this leaves them
  // seconds on a busy machine.
  static constexpr std::int64_t kNewMs = 5000;

  // What a connection has sent, in the order in which they are closed for a new one.
  enum class Kind {
    NotTheCore,      // something the core never sends
    GoneQuiet,       // nothing for kQuietMs
    SilentNewcomer,  // nothing yet
    HeartbeatsOnly,  // heartbeats at the core's pace, no request
    Core,            // a core request: never closed for another
  };

  void Opened(std::int64_t handle, std::int64_t nowMs);
  void Closed(std::int64_t handle);
  // One cut packet of that connection.
  void Received(std::int64_t handle, std::uint32_t code, std::int64_t nowMs);
  // Data of that connection that could not be cut into a packet.
  void Unreadable(std::int64_t handle, std::int64_t nowMs);

  Kind KindOf(std::int64_t handle, std::int64_t nowMs) const;
  // Of a full host's open connections, the one to close for a new one; 0: close the new one.
  std::int64_t ChooseToClose(const std::vector<std::int64_t>& handles, std::int64_t nowMs) const;

  // The requests only the core sends.
  static bool IsCoreRequest(std::uint32_t code);

 private:
  struct Facts {
    std::int64_t openedMs = 0;
    std::int64_t lastMs = -1;  // the last packet; -1: none yet
    std::int64_t heartbeats = 0;
    bool asked = false;    // sent a core request
    bool foreign = false;  // sent something the core never sends
  };
  Facts factsOf(std::int64_t handle, std::int64_t nowMs) const;
  static Kind kindOf(const Facts& facts, std::int64_t nowMs);

  std::unordered_map<std::int64_t, Facts> m_facts;
};

}  // namespace quorvan::billing
