#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvan::core {

// The loop of one web worker: runs a tick every tickMs from Start() to Stop(), each tick inside
// an exception guard, and lets the tick wait in a way that Stop() cuts short.
// Threads: Start/Stop from the owner's thread; the tick runs on this object's own thread.
class TTickThread {
 public:
  using TickFn = std::function<void()>;
  using FailFn = std::function<void(const char* what)>;

  TTickThread() = default;
  ~TTickThread();
  TTickThread(const TTickThread&) = delete;
  TTickThread& operator=(const TTickThread&) = delete;

  // onFailure is told of a tick that threw; the loop goes on with the next tick.
  void Start(int tickMs, TickFn tick, FailFn onFailure = {});
  void Stop();
  bool IsRunning() const { return m_thread.joinable(); }

  // Waits ms unless stopping; false once Stop() was called (the tick should end).
  bool Wait(int ms);
  bool Stopping();

 private:
  std::mutex m_lock;  // guards m_stop; Start/Stop write, the worker reads
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace quorvan::core
