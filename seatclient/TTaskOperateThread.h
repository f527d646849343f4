#pragma once

#include "common/transport/TWorkerThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace quorvan::platform {
class MainThread;
}
namespace quorvan::common {
class TLog;
}

namespace quorvan::seat {

// Runs queued GET requests one at a time with up to three tries, 5 s apart, and hands each
// result to the main thread (OnTaskOver runs there, once per taken entry that the stop did not
// cut; a cut one is only logged).
//
// Threads: the worker takes entries and sends; AddTask from any thread; OnTaskOver on the main
// thread through the synchronous hand-over. Lifetime: Start after construction; Terminate (main
// thread) ends the pause at once, and joins while still serving the hand-over.
class TTaskOperateThread {
 public:
  static constexpr int kPollMs = 500;
  static constexpr int kTries = 3;
  static constexpr int kRetryPauseMs = 5000;
  static constexpr int kStartupTimeoutMs = 2000;
  static constexpr int kTaskTimeoutMs = 10000;
  static constexpr int kTaskTypeStartup = 4;

  using TaskOverFn = std::function<void(int taskType, const std::string& reply, bool success)>;

  TTaskOperateThread(platform::MainThread& main, common::TLog* log);
  ~TTaskOperateThread();

  void Start();
  void AddTask(const std::string& url, int taskType);
  void Terminate();
  // Requests leave from this local address (empty: the system's choice). Before Start.
  void SetSourceAddress(std::string address) { m_sourceAddress = std::move(address); }
  // Tests shorten the pause between tries.
  void SetRetryPauseMs(int ms) { m_retryPauseMs = ms; }

  // Main thread; may stay empty.
  TaskOverFn OnTaskOver;

 private:
  struct Task {
    std::string url;
    int type = 0;
  };
  void step();
  // Worker: false when terminated during the pause.
  bool pause(int ms);

  platform::MainThread& m_main;
  common::TLog* m_log;
  std::string m_sourceAddress;
  std::atomic<int> m_retryPauseMs{kRetryPauseMs};
  // Guards m_queue; AddTask (any thread) appends, the worker takes the first.
  std::mutex m_queueLock;
  std::deque<Task> m_queue;
  // Guards m_terminated for the pause; Terminate sets it, the worker waits on it.
  std::mutex m_stopLock;
  std::condition_variable m_stopWake;
  bool m_terminated = false;
  common::TWorkerThread m_worker;
};

// Reports clicks on the seat's local-music list, one request a second at most; answers and
// failures are ignored. Threads: the worker sends; AddClick from any thread.
class TLocalMusicClickOperateThread {
 public:
  static constexpr int kPollMs = 1000;
  static constexpr int kTimeoutMs = 5000;

  explicit TLocalMusicClickOperateThread(std::string urlPrefix);
  ~TLocalMusicClickOperateThread();
  void Start();
  void AddClick(const std::string& text);
  void Terminate(platform::MainThread* main);

 private:
  void step();

  std::string m_prefix;
  // Guards m_clicks; AddClick appends, the worker takes the first.
  std::mutex m_lock;
  std::deque<std::string> m_clicks;
  common::TWorkerThread m_worker;
};

}  // namespace quorvan::seat
