/*
 * Runs the billing watch on two single-shot timers. The 500 ms step finds the billing product and
 * records in m_info.lockState whether its lock window covers the screen (1 free, 0 locked). Once
 * the lock has stayed away for the settling time, that step sends a member lookup and a log-in
 * report. The 20 s step posts the seat status from m_info. Start runs both steps once before
 * arming the timers, and each timer restarts only while m_running holds, so a Stop from inside a
 * step ends the cycle.
 */
#include "seatclient/control/TBillingWatch.h"

#include "common/TLog.h"
#include "platform/Clock.h"
#include "seatclient/SeatPublic.h"
#include "seatclient/THttp.h"

namespace quorvan::seat {

namespace {
constexpr const char* kSource = "TBillingWatch";
}

TBillingWatch::TBillingWatch(TLocalInfo& info, THttp& http, const platform::Clock& clock, common::TLog* log)
    : m_info(info), m_http(http), m_clock(clock), m_log(log) {
  // The default hooks call the platform's product scan and lock test; either may be replaced
  // before Start.
  FindProduct = [] { return FindBillingProduct(); };
  ScreenFree = [](int product) { return IsBillingScreenFree(product); };
  // Each timer is off while its step runs and starts again afterwards.
  m_watchTimer.setSingleShot(true);
  m_watchTimer.setInterval(kWatchMs);
  connect(&m_watchTimer, &QTimer::timeout, this, [this] {
    WatchStep();
    if (m_running) m_watchTimer.start();
  });
  m_selfInfoTimer.setSingleShot(true);
  m_selfInfoTimer.setInterval(kSelfInfoMs);
  connect(&m_selfInfoTimer, &QTimer::timeout, this, [this] {
    SendSeatStatus();
    if (m_running) m_selfInfoTimer.start();
  });
}

TBillingWatch::~TBillingWatch() { Stop(); }

void TBillingWatch::Start() {
  if (m_running) return;
  m_running = true;
  WatchStep();
  SendSeatStatus();
  if (!m_running) return;
  m_watchTimer.start();
  m_selfInfoTimer.start();
}

void TBillingWatch::Stop() {
  m_running = false;
  m_watchTimer.stop();
  m_selfInfoTimer.stop();
}

void TBillingWatch::WatchStep() {
  const std::uint64_t now = m_clock.tickMs();
  bool newlyFound = false;
  // Scans only while no product is known: the first step always scans, later ones at most every
  // kRescanMs. A failed scan at 1,000 ms is retried at the first step at or after 6,000 ms.
  if (m_info.billingProduct <= 0 && (!m_scanned || now - m_lastScan >= kRescanMs)) {
    m_info.billingProduct = FindProduct ? FindProduct() : 0;
    m_scanned = true;
    m_lastScan = now;
    newlyFound = m_info.billingProduct > 0;
    if (newlyFound) log(0, "billing product " + std::to_string(m_info.billingProduct) + " found");
  }
  // With no product nothing can lock the screen, so the state reads free (1).
  if (m_info.billingProduct <= 0) {
    m_info.lockState = 1;
    return;
  }
  // An unset ScreenFree hook counts as free.
  const bool free = !ScreenFree || ScreenFree(m_info.billingProduct);
  m_info.lockState = free ? 1 : 0;
  // Logs only changes; m_loggedLockState starts at -1, so the first state seen is logged.
  if (m_loggedLockState != m_info.lockState) {
    m_loggedLockState = m_info.lockState;
    log(0, free ? "the billing lock window is gone" : "the billing lock window is shown");
  }
  if (!free) {
    m_tag = 1;
    m_lastLockSeen = now;
    m_info.protectFlag = 0;
    return;
  }
  // A lock last seen at 40,000 ms is reported at the first free step at or after 50,000 ms, once,
  // as m_tag is cleared. The return keeps the found-product lookup below from adding a second
  // lookup in the same step.
  if (m_tag == 1 && now - m_lastLockSeen >= kSettleMs) {
    m_tag = 0;
    memberLookup("a customer logged in at the billing program");
    ++m_lockReports;
    if (!m_http.LockToLogin(m_info.pcName)) log(1, "the log-in report was not taken by the core service");
    return;
  }
  // A product found at this step while the screen is free gets one lookup.
  if (newlyFound) memberLookup("the billing program was found");
}

bool TBillingWatch::SendSeatStatus() {
  ++m_seatReports;
  // Any exception from the request counts as not taken, so the timer still restarts.
  try {
    // The spare byte is always 0.
    return m_http.SetSelfInfo(m_info.pcName, m_info.seatMac, m_info.lockState, m_info.protectFlag, 0);
  } catch (...) {
    return false;
  }
}

bool TBillingWatch::LockWindowShowing() const {
  // What the watch saw at its last step (at most 500 ms ago): the window tree is walked once.
  return m_info.billingProduct > 0 && m_info.lockState == 0;
}

// The reply is not read: only whether the core took the request sets the log level, 0 for sent and
// 1 for not taken.
void TBillingWatch::memberLookup(const char* why) {
  ++m_lookups;
  std::string reply;
  const bool taken = m_http.RunStart(m_info.pcName, kMemberLookup, reply);
  log(taken ? 0 : 1, std::string(why) + ": member lookup " + (taken ? "sent" : "not taken by the core service"));
}

void TBillingWatch::log(int level, const std::string& text) const {
  if (m_log) m_log->AddLog(level, 0, kSource, text);
}

}  // namespace quorvan::seat
