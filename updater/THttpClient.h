#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quorvan::updater {

// Downloads one file over HTTP into a local file on its own thread and reports the end to the
// owner's thread (which must run a Qt event loop or process events): a watch timer looks at the
// transfer's state once a second. Body bytes go straight to the file in blocks of the receive
// buffer's size, so memory stays flat whatever the file's size. Redirects are followed; an
// error status, a failed connection, a read that waits more than the read time-out, a transfer
// that outlasts the overall limit, or a body larger than the size limit fail the transfer (a
// trickling or endless server can neither hang it nor fill the disk). One download at a time.
class THttpClient : public QObject {
  Q_OBJECT
 public:
  static constexpr int kResultComplete = 3;
  static constexpr int kResultFailed = 0;
  static constexpr long kMinBuffer = 32768;
  static constexpr long kMaxBuffer = 1048576;

  explicit THttpClient(QObject* parent = nullptr);
  ~THttpClient() override;

  // False, nothing changed, while a download runs. bufferSize is clamped to 32 KiB..1 MiB.
  bool Download(const std::string& url, const std::string& fileName, long bufferSize);
  // Ends a running transfer and waits for its thread.
  void Stop();

  bool busy() const { return m_busy; }
  // Why the last transfer failed (empty after a complete one); read after OnFinish.
  const std::string& lastError() const { return m_lastError; }
  long receiveBuffer() const { return m_bufferSize; }
  static long ClampBuffer(long bufferSize);

  // May be empty. Result: kResultComplete or kResultFailed.
  std::function<void(int result)> OnFinish;
  std::function<void(std::int64_t total)> OnProgressBegin;
  std::function<void(std::int64_t position)> OnProgress;

  // Read time-out in ms (10,000 by default): the transfer fails when no byte arrived for this
  // long, counted from the last one. Watch interval in ms (1,000 by default).
  void setReadTimeoutMs(long ms) { m_readTimeoutMs = ms; }
  // Overall time limit of one transfer in ms and the most body bytes taken; 0: no limit.
  void setLimits(std::int64_t maxBytes, long overallMs) {
    m_maxBytes = maxBytes;
    m_overallMs = overallMs;
  }
  void setWatchIntervalMs(int ms) { m_watch.setInterval(ms); }

 private:
  void doWatchTimer();
  void transfer(std::string url, std::string fileName);
  void reportProgress(std::int64_t total, std::int64_t now);

  QTimer m_watch;
  std::thread m_thread;
  std::atomic<int> m_state{0};  // 1 running, 3 complete, 0 failed
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_progressQueued{false};
  bool m_busy = false;
  std::string m_lastError;  // written by the transfer thread before it sets the final state
  bool m_begun = false;
  long m_bufferSize = kMaxBuffer;
  long m_readTimeoutMs = 10000;
  std::int64_t m_maxBytes = 0;
  long m_overallMs = 0;
};

}  // namespace quorvan::updater
