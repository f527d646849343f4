#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvan::core {

// The consoles waiting for the state push, taken one address at a time in turn: within one
// address the newest first, and each address's next request after one of every other address
// that waits. The consoles of a cafe sit on PCs of their own, so they are served in connection
// order; a PC that holds or churns many connections on the console port cannot take the other
// PCs' turns, and the connections a PC left half-open when its network dropped cannot keep its
// new console waiting a turn for each. Bounded: when full, the oldest request of the address
// that holds the most is dropped for one of another address, so a crowd from one PC never keeps
// another PC's console out.
// Threads: any; one lock guards everything, and no callback runs under it.
class TConsolePushQueue {
 public:
  struct Request {
    int connNo = 0;
    std::int64_t handle = 0;
    int port = 0;
    std::string ip;
  };
  using ConnectedFn = std::function<bool(int connNo, std::int64_t handle)>;

  explicit TConsolePushQueue(std::size_t maxQueued) : m_maxQueued(maxQueued) {}

  // A connection (its handle, unique for the run) is queued once. With the queue full, the
  // requests of consoles that connected (when given) finds gone are dropped first, then the
  // oldest of the address holding the most when that is not this one's; false when this one had
  // to be dropped. dropped counts the requests given up for want of room.
  bool Add(const Request& request, const ConnectedFn& connected, std::size_t& dropped);
  void Remove(std::int64_t handle);
  bool Take(Request& request);
  std::size_t Size() const;

 private:
  // Caller holds m_lock.
  bool addLocked(const Request& request, bool makeRoom, std::size_t& dropped);
  void removeLocked(std::int64_t handle);

  const std::size_t m_maxQueued;
  // Guards every member below: the console connect and close handlers add and remove, the push
  // thread takes.
  mutable std::mutex m_lock;
  std::map<std::string, std::list<Request>> m_byAddress;
  std::deque<std::string> m_turn;  // addresses with requests, the next to be served first
  struct Where {
    std::string address;
    std::list<Request>::iterator at;
  };
  std::unordered_map<std::int64_t, Where> m_byHandle;
};

}  // namespace quorvan::core
