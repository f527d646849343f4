#pragma once

#include "billinginterface/TPubwinRequest.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace quorvan::billing {

// The request queue and the database flag, each under its own lock.
//
// Requests wait per connection, and the workers take them from the connections in turn, so what
// one connection sends costs that connection: another's request waits behind at most one request
// of each other connection, never behind a flood. Member lookups (queue codes 1, 2 and 7: a seat
// waits on them) go before lists, and lists never take the last free worker, so a lookup finds a
// worker within one lookup's time whatever lists are running. A connection whose queue reaches
// kHoldAt has its reading held by the caller until the workers have taken half of it; what it
// had sent before that still comes in, up to kMaxPerConnection, beyond which requests are
// dropped and counted.
class TPubwinCSList {
 public:
  static constexpr std::size_t kHoldAt = 64;
  static constexpr std::size_t kMaxPerConnection = 4096;

  enum class Added {
    Queued,
    HoldReading,  // queued; the connection's reading is to be held from now on
    Dropped,      // its connection has kMaxPerConnection waiting
  };

  // workers: how many take requests; lists may occupy all of them but one.
  explicit TPubwinCSList(int workers = 4);

  Added Add(TPubwinRequest request);
  // Waits up to waitMs for a request the caller may take; false when none came. A list taken
  // counts as running until Finished. release: a connection whose reading may go on again
  // (its held queue is down to half), else 0.
  bool Take(TPubwinRequest& request, int waitMs, std::int64_t& release);
  // The worker is done with a request it took.
  void Finished(const TPubwinRequest& request);
  // A connection closed: what it still had waiting is dropped; returns how many.
  std::size_t DropConnection(std::int64_t handle);
  std::size_t Count() const;
  // Wakes every waiting taker (at stop).
  void WakeAll();

  bool DbFlag() const;
  void SetDbFlag(bool flag);

  static bool IsLookup(int queueCode) { return queueCode == 1 || queueCode == 2 || queueCode == 7; }

 private:
  struct Waiting {
    std::deque<TPubwinRequest> lookups;
    std::deque<TPubwinRequest> lists;
    bool held = false;
    std::size_t size() const { return lookups.size() + lists.size(); }
  };
  // The connection in turn that has a request the caller may take; end() when none.
  std::deque<std::int64_t>::iterator nextInTurn();

  const int m_maxListsRunning;
  // Guards the waiting requests, the turn and the count of running lists: Add and DropConnection
  // on the main thread, Take and Finished on the workers.
  mutable std::mutex m_queueLock;
  std::condition_variable m_queued;
  std::unordered_map<std::int64_t, Waiting> m_waiting;
  // Connections that have requests waiting, in the order they are served.
  std::deque<std::int64_t> m_turn;
  std::size_t m_count = 0;
  int m_listsRunning = 0;

  // Guards the database flag: the check thread and the workers write, the window reads.
  mutable std::mutex m_flagLock;
  bool m_dbFlag = false;
};

}  // namespace quorvan::billing
