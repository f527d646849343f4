#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvan::platform {
class MainThread;
}

namespace quorvan::common {

// A worker of the transports: sleeps its tick (or until woken), runs one step, and again, until
// told to stop. A step takes all the work that is queued, so the tick is only the idle poll. The step runs on the worker's own std::thread; an exception inside it is caught and
// dropped so the loop goes on. Started and stopped by its owner on the main thread.
class TWorkerThread {
 public:
  // The sleep of a worker that its producers wake for every new piece of work: its tick only
  // ever mattered as the wait for work, so it becomes this seldom look, and an idle program's
  // workers hardly wake at all.
  static constexpr int kWokenIdlePollMs = 1000;
  static int IdlePoll(int tickMs) { return tickMs > kWokenIdlePollMs ? tickMs : kWokenIdlePollMs; }

  TWorkerThread() = default;
  ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Starts the loop: sleep tickMs, then step(). A thread still running is stopped first.
  void start(int tickMs, std::function<void()> step);
  // Starts a loop that sleeps firstSleepMs, then runs step, which returns how long to sleep
  // before the next step (below 0: until woken). For workers whose next look has a due time.
  void startTimed(int firstSleepMs, std::function<int()> step);

  // Ends the current sleep early so the step runs now. Any thread; a wake during a step makes
  // the next sleep return at once, so no queued work waits a whole tick.
  void wake();

  // Sets the stop flag and wakes the sleep. Callable from any thread, also from the step.
  void requestStop();
  bool stopRequested() const { return m_stop.load(); }

  // Main thread: waits for the loop to end while running the hand-overs it may be blocked in,
  // then joins. Without a main thread it joins plainly.
  void join(platform::MainThread* main);

 private:
  void run(int firstSleepMs, std::function<int()> step);
  // Worker: sleeps up to ms (below 0: no limit), woken early by wake or requestStop. False when
  // a stop was requested.
  bool sleepFor(int ms);

  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_finished{false};
  bool m_woken = false;  // guarded by m_sleepLock
  // Guards the sleep and the wake flag; requestStop notifies under it so the wake is never lost.
  std::mutex m_sleepLock;
  std::condition_variable m_wake;
};

}  // namespace quorvan::common
