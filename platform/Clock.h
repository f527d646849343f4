#pragma once

#include <QDateTime>

#include <cstdint>
#include <mutex>

namespace quorvan::platform {

// The clocks a behaviour depends on, injectable so that tests can set the time.
class Clock {
 public:
  virtual ~Clock() = default;
  // Stands in for Now: the local wall-clock time. Never fails.
  virtual QDateTime localNow() const = 0;
  // Stands in for GetTickCount: milliseconds from a monotonic source. Never fails.
  virtual std::uint64_t tickMs() const = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
 public:
  QDateTime localNow() const override;
  std::uint64_t tickMs() const override;
};

// A clock that tests set and move by hand; thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(QDateTime localNow = QDateTime::currentDateTime(), std::uint64_t tickMs = 1000);
  QDateTime localNow() const override;
  std::uint64_t tickMs() const override;
  void setLocalNow(const QDateTime& now);
  // Moves both the local time and the tick count forward.
  void advanceMs(std::int64_t ms);

 private:
  mutable std::mutex m_lock;  // guards both fields; written by the test, read by any thread
  QDateTime m_localNow;
  std::uint64_t m_tickMs;
};

}  // namespace quorvan::platform
