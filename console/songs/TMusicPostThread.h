#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvan::platform {
class MainThread;
}

namespace quorvan::console {

// The worker that carries out the audit decisions: one task at a time, each a GET of the core's
// consoleauditmusic command, its result handed to the main thread synchronously.
//
// Threads: AddTask, Start and Stop on the main thread; the loop on its own thread; Report runs on
// the main thread. Lives as long as the main window; tasks still queued at Stop are dropped.
class TMusicPostThread {
 public:
  static constexpr int kPollMs = 100;
  static constexpr int kReadTimeoutMs = 10000;

  // baseUrl: the core's HTTP base, as THttp has it.
  TMusicPostThread(platform::MainThread& main, std::string baseUrl);
  ~TMusicPostThread();

  // Main thread, with the result of each task: the JSON {"s","m","t"} and whether the core took it.
  std::function<void(const std::string& json, bool ok)> Report;

  void Start();
  // Ends the loop and joins it, serving hand-overs meanwhile.
  void Stop();

  // flag: 1 approve, 0 delete.
  void AddTask(const std::string& singer, const std::string& song, int flag);
  bool TakeTask(std::string& singer, std::string& song, int& flag);
  int Pending() const;

  // The request of one decision: base + "/Console/ConsoleAuditMusic" + the quoted singer and song
  // + "/" + flag.
  static std::string AuditUrl(const std::string& baseUrl, const std::string& singer, const std::string& song, int flag);
  // The result text handed to the window: {"s":singer,"m":song,"t":flag} without blanks.
  static std::string ResultJson(const std::string& singer, const std::string& song, int flag);

 private:
  struct Task {
    std::string singer;
    std::string song;
    int flag = 0;
  };
  void execute();

  platform::MainThread& m_main;
  std::string m_baseUrl;
  std::thread m_thread;
  // Guards m_tasks, m_stop and m_running; the main thread adds tasks and sets m_stop, the worker
  // takes tasks, reads m_stop and clears m_running as it ends.
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<Task> m_tasks;
  bool m_stop = false;
  bool m_running = false;
};

}  // namespace quorvan::console
