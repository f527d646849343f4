#include "common/transport/TWorkerThread.h"

#include "platform/MainThread.h"

#include <chrono>

namespace quorvan::common {

namespace {
constexpr int kServeSliceMs = 5;
}

TWorkerThread::~TWorkerThread() {
  requestStop();
  if (m_thread.joinable()) m_thread.join();
}

void TWorkerThread::start(int tickMs, std::function<void()> step) {
  startTimed(tickMs, [tickMs, step = std::move(step)] {
    step();
    return tickMs;
  });
}

void TWorkerThread::startTimed(int firstSleepMs, std::function<int()> step) {
  if (m_thread.joinable()) {
    requestStop();
    m_thread.join();
  }
  m_stop = false;
  m_finished = false;
  m_woken = false;
  m_thread = std::thread([this, firstSleepMs, step = std::move(step)] { run(firstSleepMs, step); });
}

void TWorkerThread::run(int firstSleepMs, std::function<int()> step) {
  int sleepMs = firstSleepMs;
  while (sleepFor(sleepMs)) {
    try {
      sleepMs = step();
    } catch (...) {
      // A failing step loses only its own entry; the worker keeps polling.
    }
  }
  m_finished = true;
}

void TWorkerThread::wake() {
  std::lock_guard<std::mutex> guard(m_sleepLock);
  m_woken = true;
  m_wake.notify_all();
}

void TWorkerThread::requestStop() {
  std::lock_guard<std::mutex> guard(m_sleepLock);
  m_stop = true;
  m_wake.notify_all();
}

bool TWorkerThread::sleepFor(int ms) {
  // No pause: a wait that ends at once still goes through the kernel and gives up the CPU. A
  // wake left set makes the next real sleep return at once, as a wake during a step does.
  if (ms == 0) return !m_stop.load();
  std::unique_lock<std::mutex> guard(m_sleepLock);
  const auto woken = [this] { return m_stop.load() || m_woken; };
  if (ms < 0) {
    m_wake.wait(guard, woken);
  } else {
    m_wake.wait_for(guard, std::chrono::milliseconds(ms), woken);
  }
  m_woken = false;
  return !m_stop.load();
}

void TWorkerThread::join(platform::MainThread* main) {
  if (!m_thread.joinable()) return;
  requestStop();
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
    return;
  }
  if (main != nullptr && main->isMainThread()) {
    // Short slices: the finish flag is set without a hand-over that would wake the wait.
    while (!m_finished.load()) main->serveUntil([this] { return m_finished.load(); }, kServeSliceMs);
  }
  m_thread.join();
}

}  // namespace quorvan::common
