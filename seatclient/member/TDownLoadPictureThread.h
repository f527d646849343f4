#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace quorvan::platform {
class MainThread;
}

namespace quorvan::seat {

// Downloads one picture into memory and hands it to its owner on the main thread.
//
// Threads: Start runs the download on a thread of its own; OnDone runs once on the main thread
// (through the synchronous hand-over), after which the object may be destroyed. The owner checks
// in OnDone that the result is still wanted (by Tag and Name).
class TDownLoadPictureThread {
 public:
  static constexpr int kTimeoutMs = 10000;

  using DoneFn = std::function<void(int tag, const std::string& name, bool success, const QByteArray& data,
                                    const std::string& url)>;

  explicit TDownLoadPictureThread(platform::MainThread& main);
  ~TDownLoadPictureThread();

  void SetParams(std::string url, int tag, std::string name);
  void SetTimeoutMs(int ms) { m_timeoutMs = ms; }
  void Start();
  // Main thread: waits for the download to end (serving the hand-over), without its result.
  void Wait();
  bool Finished() const { return m_finished; }

  DoneFn OnDone;

 private:
  platform::MainThread& m_main;
  std::string m_url;
  int m_tag = 0;
  std::string m_name;
  int m_timeoutMs = kTimeoutMs;
  std::thread m_thread;
  std::atomic<bool> m_finished{false};
};

}  // namespace quorvan::seat
