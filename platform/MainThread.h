#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvan::platform {

// The hand-over to the owning window's thread: stands in for TThread.Synchronize (blocking)
// and PostMessage (queued). Created on the main thread, which runs Qt's event loop.
// A worker that stops is joined with serveUntil(), which keeps running hand-overs while it
// waits, so a worker blocked in synchronize() can never deadlock its own stop.
class MainThread : public QObject {
  Q_OBJECT
 public:
  explicit MainThread(QObject* parent = nullptr);
  ~MainThread() override;

  // PostMessage: queues fn to run on the main thread and returns at once. Dropped after close().
  void post(std::function<void()> fn);

  // Synchronize: runs fn on the main thread and waits for it to finish. Called on the main
  // thread it runs fn directly. Returns false (fn not run) after close().
  bool synchronize(std::function<void()> fn);

  // Main thread: runs pending hand-overs until done() is true or timeoutMs passes (-1: no limit).
  // Returns done().
  bool serveUntil(const std::function<bool()>& done, int timeoutMs = -1);

  // Main thread: runs every hand-over queued so far.
  void runPending();

  // Refuses new hand-overs; waiting synchronize() calls return false without running.
  void close();

  bool isMainThread() const;

 private:
  struct Task;
  // Queues a task and makes sure one drain is scheduled on the main thread. Called under m_lock.
  void enqueueLocked(const std::shared_ptr<Task>& task);
  // Takes the next queued task (marked running); null when none or closed.
  std::shared_ptr<Task> takeNext();
  void runTask(const std::shared_ptr<Task>& task);

  // Guards m_tasks, m_closed, m_drainScheduled and every task's state; written by any thread,
  // drained by the main thread.
  std::mutex m_lock;
  // Signalled when a task finishes or is cancelled (waiting synchronize() calls) and when a task
  // is queued (serveUntil() waiting on the main thread).
  std::condition_variable m_wake;
  std::deque<std::shared_ptr<Task>> m_tasks;
  bool m_closed = false;
  bool m_drainScheduled = false;
};

}  // namespace quorvan::platform
