#include "coreservice/http/THttpWorkerPool.h"

#include <chrono>
#include <exception>
#include <thread>

namespace quorvan::core {

THttpWorkerPool::THttpWorkerPool(std::size_t maxThreads, int idleSeconds)
    : m_maxThreads(maxThreads == 0 ? 1 : maxThreads), m_idleSeconds(idleSeconds) {}

THttpWorkerPool::~THttpWorkerPool() { shutdown(); }

void THttpWorkerPool::enqueue(std::function<void()> fn) {
  std::unique_lock lock(m_lock);
  // After shutdown the task still runs here: its connection waits for the answer.
  if (m_shutdown) {
    lock.unlock();
    try {
      fn();
    } catch (...) {
    }
    return;
  }
  m_tasks.push_back(std::move(fn));
  if (m_idle < m_tasks.size() && m_threads < m_maxThreads) {
    try {
      std::thread(&THttpWorkerPool::workerLoop, this).detach();
      ++m_threads;
    } catch (const std::exception&) {
      // No thread to be had: the task waits for a running one.
    }
  }
  m_wake.notify_one();
}

void THttpWorkerPool::shutdown() {
  std::unique_lock lock(m_lock);
  m_shutdown = true;
  m_wake.notify_all();
  m_allDone.wait(lock, [this] { return m_threads == 0; });
}

void THttpWorkerPool::workerLoop() {
  std::unique_lock lock(m_lock);
  while (true) {
    if (m_tasks.empty()) {
      if (m_shutdown) break;
      ++m_idle;
      const bool woke = m_wake.wait_for(lock, std::chrono::seconds(m_idleSeconds),
                                        [this] { return !m_tasks.empty() || m_shutdown; });
      --m_idle;
      if (!woke) break;  // idle too long
      continue;
    }
    std::function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // The server catches inside its handlers; anything else must not end the process.
    }
    lock.lock();
  }
  --m_threads;
  // Notified under the lock: shutdown() cannot return (and the pool go away) before this
  // thread has released the lock, and it touches nothing of the pool after that.
  m_allDone.notify_all();
}

}  // namespace quorvan::core
