#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quorvan::core {

// The HTTP server's request threads. The server hands over one task per request, whose
// connection waits meanwhile without holding up the server; a command that waits (some wait a
// second for a seat) holds only its own thread. Threads are started on demand up to maxThreads
// and end after idleSeconds without work, so an idle service keeps no thread here.
// Requests beyond maxThreads wait in the queue for a free thread.
//
// Threads: enqueue from the server's threads; tasks run on the pool's threads; shutdown from
// the thread that stops the server (runs what is queued, then joins all).
class THttpWorkerPool {
 public:
  THttpWorkerPool(std::size_t maxThreads, int idleSeconds);
  ~THttpWorkerPool();

  void enqueue(std::function<void()> fn);
  void shutdown();

 private:
  void workerLoop();

  const std::size_t m_maxThreads;
  const int m_idleSeconds;
  // Guards every field below; enqueue and shutdown write, the workers take tasks.
  mutable std::mutex m_lock;
  std::condition_variable m_wake;     // a task or shutdown for the workers
  std::condition_variable m_allDone;  // the last worker has ended
  std::deque<std::function<void()>> m_tasks;
  std::size_t m_threads = 0;
  std::size_t m_idle = 0;
  bool m_shutdown = false;
};

}  // namespace quorvan::core
