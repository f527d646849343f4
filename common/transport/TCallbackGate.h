#pragma once

#include <functional>
#include <vector>

namespace quorvan::platform {
class MainThread;
}

namespace quorvan::common {

class TWorkerThread;

// The way a transport object runs its owner's callbacks: on the main thread, only while the
// gate is open, each one caught so that a throwing handler cannot take the transport down.
// A worker hands its callback over and waits for it. Since that worker waits on the main
// thread, workers are never joined from inside a callback: they are only flagged then, and
// the next start or the destructor joins them. Main thread only, except handOver (workers).
class TCallbackGate {
 public:
  explicit TCallbackGate(platform::MainThread& main) : m_main(main) {}

  void open() { m_open = true; }
  void close() { m_open = false; }
  bool isOpen() const { return m_open; }

  // Main thread: runs call now, catching what it throws.
  void invoke(const std::function<void()>& call);
  // Worker: runs call on the main thread and waits; skipped once the gate is closed.
  void handOver(const std::function<void()>& call);
  // Main thread: asks every worker to stop and joins them, serving hand-overs meanwhile, unless
  // a callback is running. True when they were joined.
  bool stopWorkers(const std::vector<TWorkerThread*>& workers);

 private:
  platform::MainThread& m_main;
  // Main thread only.
  bool m_open = false;
  int m_callbackDepth = 0;
};

}  // namespace quorvan::common
