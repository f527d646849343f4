#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <exception>

namespace quorvan::platform {

namespace {

// How long serveUntil() waits for a hand-over before it looks at Qt's events and done() again.
constexpr int kServePollMs = 5;

}  // namespace

struct MainThread::Task {
  enum class State { Queued, Running, Done, Cancelled };
  std::function<void()> fn;
  State state = State::Queued;
};

MainThread::MainThread(QObject* parent) : QObject(parent) {}

MainThread::~MainThread() { close(); }

void MainThread::enqueueLocked(const std::shared_ptr<Task>& task) {
  m_tasks.push_back(task);
  m_wake.notify_all();
  if (m_drainScheduled) return;
  m_drainScheduled = true;
  // Queued to this object: Qt drops the call if the object is gone before it runs.
  QMetaObject::invokeMethod(
      this,
      [this] {
        {
          std::lock_guard<std::mutex> guard(m_lock);
          m_drainScheduled = false;
        }
        runPending();
      },
      Qt::QueuedConnection);
}

void MainThread::post(std::function<void()> fn) {
  if (!fn) return;
  auto task = std::make_shared<Task>();
  task->fn = std::move(fn);
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_closed) return;
  enqueueLocked(task);
}

bool MainThread::synchronize(std::function<void()> fn) {
  if (isMainThread()) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_closed) return false;
    }
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    task->state = Task::State::Running;
    runTask(task);
    return true;
  }
  auto task = std::make_shared<Task>();
  task->fn = std::move(fn);
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_closed) return false;
  enqueueLocked(task);
  m_wake.wait(lock, [&] { return task->state == Task::State::Done || task->state == Task::State::Cancelled; });
  return task->state == Task::State::Done;
}

std::shared_ptr<MainThread::Task> MainThread::takeNext() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_closed || m_tasks.empty()) return nullptr;
  std::shared_ptr<Task> task = m_tasks.front();
  m_tasks.pop_front();
  task->state = Task::State::Running;
  return task;
}

void MainThread::runTask(const std::shared_ptr<Task>& task) {
  try {
    if (task->fn) task->fn();
  } catch (const std::exception& e) {
    qWarning("MainThread: a hand-over failed: %s", e.what());
  } catch (...) {
    qWarning("MainThread: a hand-over failed with an unknown exception");
  }
  // Drop the callable here, on the main thread, so captured Qt objects die where they live.
  task->fn = nullptr;
  std::lock_guard<std::mutex> guard(m_lock);
  task->state = Task::State::Done;
  m_wake.notify_all();
}

void MainThread::runPending() {
  std::size_t count;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    count = m_tasks.size();
  }
  // One at a time, so that a close() from inside a task stops the rest, and tasks queued by the
  // ones running now wait for the next round instead of starving the event loop.
  for (std::size_t i = 0; i < count; ++i) {
    std::shared_ptr<Task> task = takeNext();
    if (!task) break;
    runTask(task);
  }
}

bool MainThread::serveUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs));
  const bool onMain = isMainThread();
  for (;;) {
    if (onMain) runPending();
    if (done()) return true;
    if (deadline.hasExpired()) return false;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      const auto pollMs = std::chrono::milliseconds(
          timeoutMs < 0 ? kServePollMs : std::clamp<qint64>(deadline.remainingTime(), 0, kServePollMs));
      m_wake.wait_for(lock, pollMs, [&] { return onMain && !m_closed && !m_tasks.empty(); });
    }
    if (onMain) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

void MainThread::close() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_closed = true;
  for (const std::shared_ptr<Task>& task : m_tasks) {
    task->state = Task::State::Cancelled;
  }
  m_tasks.clear();
  m_wake.notify_all();
}

bool MainThread::isMainThread() const { return QThread::currentThread() == thread(); }

}  // namespace quorvan::platform
