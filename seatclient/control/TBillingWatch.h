#pragma once

#include "seatclient/TLocalInfo.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

namespace quorvan::common {
class TLog;
}
namespace quorvan::platform {
class Clock;
}

namespace quorvan::seat {

class THttp;

// Watches the billing product's seat program on this PC: which product runs (Timer_SelectPubwinIsLogin
// scans the processes until one is found), whether its lock window covers the screen, and once
// the lock window has stayed away for the settling time, asks the core to look up the member
// at this PC and reports the log-in. Every 20 s (Timer_SetSelfInfo) the lock state and the
// protection flag go to the core as the seat status.
//
// Reads and writes the billing fields of the main window's TLocalInfo (product, lock state,
// protection flag; the datagram 0x20232 sets the flag there). Main thread; the requests block
// for at most their time-outs, as the timer is off while it runs.
class TBillingWatch : public QObject {
 public:
  static constexpr int kWatchMs = 500;
  static constexpr int kSelfInfoMs = 20000;
  static constexpr std::uint64_t kRescanMs = 5000;
  static constexpr std::uint64_t kSettleMs = 10000;
  static constexpr int kMemberLookup = 1;  // the RunStart kind

  TBillingWatch(TLocalInfo& info, THttp& http, const platform::Clock& clock, common::TLog* log);
  ~TBillingWatch() override;

  // Once the client is configured: both steps at once, then by their timers.
  void Start();
  void Stop();

  // Timer_SelectPubwinIsLogin's step.
  void WatchStep();
  // Timer_SetSelfInfo's step: the seat status; false when the core did not take it.
  bool SendSeatStatus();

  // The lock test the watch uses (the platform's unless replaced); the notice window asks it too.
  std::function<int()> FindProduct;
  std::function<bool(int product)> ScreenFree;
  // Whether the lock window of the product found was showing at the last step (false without a
  // product).
  bool LockWindowShowing() const;

  // Counts for the log and the tests.
  int MemberLookups() const { return m_lookups; }
  int LockReports() const { return m_lockReports; }
  int SeatReports() const { return m_seatReports; }
  bool Running() const { return m_watchTimer.isActive() || m_selfInfoTimer.isActive(); }

 private:
  void memberLookup(const char* why);
  void log(int level, const std::string& text) const;

  TLocalInfo& m_info;
  THttp& m_http;
  const platform::Clock& m_clock;
  common::TLog* m_log;
  QTimer m_watchTimer;
  QTimer m_selfInfoTimer;
  bool m_running = false;
  bool m_scanned = false;
  std::uint64_t m_lastScan = 0;
  // The timer's tag: a lock window was seen since the last log-in report.
  int m_tag = 0;
  std::uint64_t m_lastLockSeen = 0;
  int m_loggedLockState = -1;
  int m_lookups = 0;
  int m_lockReports = 0;
  int m_seatReports = 0;
};

}  // namespace quorvan::seat
