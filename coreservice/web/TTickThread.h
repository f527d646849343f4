#pragma once

#include <atomic>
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

  // Runs the next tick at once instead of at its time; each call gives one tick, so a worker
  // woken per queued item can stay on a long tick while idle. A Wait() inside a tick is not cut.
  void Wake();

  // Waits ms unless stopping; false once Stop() was called (the tick should end).
  bool Wait(int ms);
  bool Stopping();

 private:
  std::mutex m_lock;  // guards m_stop; Start/Stop write, the worker reads
  std::condition_variable m_wake;
  bool m_stop = false;
  unsigned m_wakes = 0;  // ticks asked for by Wake() and not yet run
  std::atomic<bool> m_cancel{false};  // set with m_stop; ends the worker's web request in flight
  std::thread m_thread;

  bool waitForTick(int ms);
};

}  // namespace quorvan::core
