/*
 * Runs a step function in a loop on one worker thread, paced by waits on a condition variable that
 * Stop and Wake cut short. StartTimed owns the loop: each step returns the next sleep, and a
 * step's exception goes to onFailure while the loop goes on. Start wraps a plain tick into a fixed
 * interval. m_stop, guarded by m_lock, ends the loop, and m_cancel, registered with the web client
 * for this thread, ends a request in flight.
 */
#include "coreservice/web/TTickThread.h"

#include "common/webapi/TDllHttp.h"

#include <chrono>
#include <exception>

namespace quorvan::core {

TTickThread::~TTickThread() { Stop(); }

void TTickThread::Start(int tickMs, TickFn tick, FailFn onFailure) {
  StartTimed(
      tickMs,
      [tickMs, tick = std::move(tick)] {
        tick();
        return tickMs;
      },
      std::move(onFailure));
}

void TTickThread::StartTimed(int firstMs, TimedFn step, FailFn onFailure) {
  // Start does nothing while a thread object is still held, even one whose loop has ended, until
  // Stop has joined it.
  if (m_thread.joinable()) return;
  {
    std::lock_guard lock(m_lock);
    m_stop = false;
  }
  m_cancel = false;
  m_ended = false;
  m_thread = std::thread([this, firstMs, step = std::move(step), onFailure = std::move(onFailure)] {
    webapi::TDllHttp::SetThreadCancelFlag(&m_cancel);
    int sleepMs = firstMs;
    while (waitForTick(sleepMs)) {
      try {
        sleepMs = step();
      } catch (const std::exception& e) {
        if (onFailure) onFailure(e.what());
      } catch (...) {
        if (onFailure) onFailure("unknown failure");
      }
    }
    m_ended = true;
  });
}

void TTickThread::RequestStop() {
  {
    std::lock_guard lock(m_lock);
    m_stop = true;
  }
  m_cancel = true;
  m_wake.notify_all();
}

void TTickThread::Stop() {
  RequestStop();
  // Called from the worker itself, Stop only requests the stop, since a thread cannot join itself.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void TTickThread::Wake() {
  {
    std::lock_guard lock(m_lock);
    ++m_wakes;
  }
  m_wake.notify_all();
}

bool TTickThread::waitForTick(int ms) {
  std::unique_lock lock(m_lock);
  m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop || m_wakes > 0; });
  // Each wake is used up by one tick; a stop still wins over wakes that are pending.
  if (m_wakes > 0) --m_wakes;
  return !m_stop;
}

bool TTickThread::Wait(int ms) {
  std::unique_lock lock(m_lock);
  // Wakes do not end this wait; only a stop does.
  return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
}

bool TTickThread::Stopping() {
  std::lock_guard lock(m_lock);
  return m_stop;
}

}  // namespace quorvan::core
