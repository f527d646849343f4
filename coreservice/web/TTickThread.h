#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvan::core {

// The core's one loop for a worker thread ("tick, stop fast"): runs a step every tickMs (or after
// what the step asks for) from Start() to Stop(), each step inside an exception guard, and lets
// the step wait in a way that Stop() cuts short. Stop() also ends the thread's web request in
// flight. Used by the web, monitoring, statistics and clock workers alike.
// Threads: Start/Stop from the owner's thread; the step runs on this object's own thread.
class TTickThread {
 public:
  using TickFn = std::function<void()>;
  using TimedFn = std::function<int()>;  // returns the milliseconds to sleep before the next step
  using FailFn = std::function<void(const char* what)>;

  // A worker that finds its queue empty looks again only this often: the tick paces the work,
  // and an idle service does not wake twenty times a second per worker.
  static constexpr int kIdlePollMs = 1000;
  static int Paced(bool busy, int tickMs) { return busy || tickMs > kIdlePollMs ? tickMs : kIdlePollMs; }

  TTickThread() = default;
  ~TTickThread();
  TTickThread(const TTickThread&) = delete;
  TTickThread& operator=(const TTickThread&) = delete;

  // onFailure is told of a tick that threw; the loop goes on with the next tick.
  void Start(int tickMs, TickFn tick, FailFn onFailure = {});
  // As Start, but the step returns how long to sleep before the next one (after a step that
  // threw, the last sleep is kept).
  void StartTimed(int firstMs, TimedFn step, FailFn onFailure = {});
  void Stop();
  // Tells the loop to stop without waiting for it (an owner that must keep serving the main
  // thread while a step hands over to it); Stop() then joins.
  void RequestStop();
  // True when the loop is not running or has left its last step.
  bool HasEnded() const { return !m_thread.joinable() || m_ended.load(); }
  bool IsRunning() const { return m_thread.joinable(); }

  // Runs the next tick at once instead of at its time; each call gives one tick, so a worker
  // woken per queued item can stay on a long tick while idle. A Wait() inside a tick is not cut.
  void Wake();

  // Waits ms unless stopping; false once Stop() was called (the tick should end).
  bool Wait(int ms);
  // The same with the opposite answer: true when stopped.
  bool Pause(int ms) { return !Wait(ms); }
  bool Stopping();

 private:
  std::mutex m_lock;  // guards m_stop; Start/Stop write, the worker reads
  std::condition_variable m_wake;
  bool m_stop = false;
  unsigned m_wakes = 0;  // ticks asked for by Wake() and not yet run
  std::atomic<bool> m_cancel{false};  // set with m_stop; ends the worker's web request in flight
  std::atomic<bool> m_ended{false};   // the worker sets it as it leaves the loop
  std::thread m_thread;

  bool waitForTick(int ms);
};

}  // namespace quorvan::core
