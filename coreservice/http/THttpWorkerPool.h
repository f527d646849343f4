#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quorvan::core {

// The HTTP server's connection threads. The server hands over one task per accepted
// connection, and that task serves the connection's keep-alive requests until it closes; so
// every open connection needs a thread of its own, or a command that waits (some wait a second
// for a seat) would hold up the connections queued behind it. Threads are started on demand up
// to maxThreads and end after idleSeconds without work, so an idle service keeps few threads.
// Connections beyond maxThreads wait in the queue for a free thread.
//
// Threads: enqueue from the server's accept thread; tasks run on the pool's threads;
// shutdown from the thread that stops the server (runs what is queued, then joins all).
class THttpWorkerPool : public httplib::TaskQueue {
 public:
  THttpWorkerPool(std::size_t maxThreads, int idleSeconds);
  ~THttpWorkerPool() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  std::size_t ThreadCount() const;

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
