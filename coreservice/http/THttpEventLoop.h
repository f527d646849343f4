#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvan::core {

class THttpConnection;
class THttpConnectionHost;
class THttpShares;

// One event thread of the HTTP engine: its own listen socket on the shared port (SO_REUSEPORT,
// so the kernel spreads new connections over the threads instead of waking the one that slept
// last), the connections it accepted, and one epoll set over them, its wake eventfd (answers
// from request threads) and the server's stop eventfd. Each turn is one epoll_wait; time limits
// are looked at once a second while there are connections.
//
// Threads: created and started by the server; run() on its own thread until the stop
// descriptor is written; Resume and Wake from any thread; the rest on its thread or, after Join,
// on the server's.
class THttpEventLoop {
 public:
  // New connections taken in one turn before the connections are served again.
  static constexpr int kAcceptBatch = 32;
  // The loop's read buffer (see THttpConnection).
  static constexpr std::size_t kScratchBytes = 64u * 1024u;
  static constexpr int kSweepMs = 1000;
  // A pause in accepting when the process is out of descriptors or memory.
  static constexpr int kAcceptRetryMs = 100;

  // connections: the open connections' places (all loops, per address); listenFd is owned.
  THttpEventLoop(THttpConnectionHost& host, THttpShares& connections, int listenFd, int stopFd,
                 bool releasesMemory);
  ~THttpEventLoop();
  THttpEventLoop(const THttpEventLoop&) = delete;
  THttpEventLoop& operator=(const THttpEventLoop&) = delete;

  // The epoll set and wake descriptor; false when they cannot be made.
  bool Open();
  void Start();
  void Join();
  // No more new connections (the stop's first step); any thread.
  void StopAccepting();
  // A request thread answered conn's request; any thread.
  void Resume(THttpConnection* conn);
  void Wake();

  // For the connections of this loop, on its thread.
  char* Scratch() { return m_scratch.data(); }
  void MarkReady(THttpConnection* conn) { m_ready.push_back(conn); }
  // The loop whose thread calls (null elsewhere).
  static THttpEventLoop* Current();

 private:
  void run();
  void acceptConnections(std::int64_t nowMs);
  void sweep(std::int64_t nowMs);
  // Deletes conn when step said it is finished.
  void settle(THttpConnection* conn, bool alive);
  void buryDead();
  void closeAll();
  static constexpr std::size_t kDeadSlot = SIZE_MAX;

  THttpConnectionHost& m_host;
  THttpShares& m_connections;
  int m_listenFd;
  const int m_stopFd;
  const bool m_releasesMemory;
  int m_epollFd = -1;
  int m_wakeFd = -1;
  std::thread m_thread;
  std::atomic<bool> m_accepting{true};
  bool m_listening = false;  // the listen socket is in the epoll set
  std::int64_t m_listenAgainMs = 0;
  std::vector<char> m_scratch;
  std::vector<THttpConnection*> m_all;  // every open connection (owned), for the sweep
  std::vector<THttpConnection*> m_ready;
  std::vector<THttpConnection*> m_dead;  // closed this turn, deleted at its end
  std::int64_t m_nextSweepMs = 0;

  std::mutex m_resumedLock;  // guards m_resumed: request threads add, the loop takes
  std::vector<THttpConnection*> m_resumed;
};

}  // namespace quorvan::core
