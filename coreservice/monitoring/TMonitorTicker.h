#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvan::core {

// The loop of a monitoring thread: runs a step every tickMs on its own thread from Start() to
// Stop(). A step that throws is caught; the next tick runs all the same. Stop() wakes the loop
// and any Pause() at once and waits for the step under way.
class TMonitorTicker {
 public:
  TMonitorTicker() = default;
  ~TMonitorTicker() { Stop(); }
  TMonitorTicker(const TMonitorTicker&) = delete;
  TMonitorTicker& operator=(const TMonitorTicker&) = delete;

  // A worker that finds its queue empty looks again only this often: the tick paces the work,
  // and an idle service does not wake twenty times a second per worker.
  static constexpr int kIdlePollMs = 1000;
  static int Paced(bool busy, int tickMs) { return busy || tickMs > kIdlePollMs ? tickMs : kIdlePollMs; }

  void Start(int tickMs, std::function<void()> step) {
    StartTimed(tickMs, [tickMs, step = std::move(step)] {
      step();
      return tickMs;
    });
  }

  // As Start, but the step returns how long to sleep before the next one.
  void StartTimed(int firstMs, std::function<int()> step) {
    if (m_thread.joinable()) return;
    m_stop = false;
    m_thread = std::thread([this, firstMs, step = std::move(step)] {
      int sleepMs = firstMs;
      while (!Pause(sleepMs)) {
        try {
          sleepMs = step();
        } catch (...) {
        }
      }
    });
  }

  void Stop() {
    {
      std::lock_guard lock(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  bool Stopping() const { return m_stop.load(); }

  // Sleeps ms unless stopped first; true when stopped.
  bool Pause(int ms) {
    std::unique_lock lock(m_lock);
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
  }

 private:
  std::mutex m_lock;  // pairs with m_wake
  std::condition_variable m_wake;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace quorvan::core
