/*
 * Keeps the core service's IPv4 address current. A dotted ServerIp is taken in the constructor and
 * never looked up. Otherwise Start opens the callback gate and runs lookUpOnce on the worker, and
 * each return value sets the delay before the next run. Results reach the main thread only through
 * the gate, which the destructor closes before it stops and joins the worker.
 */
#include "seatclient/TCoreAddress.h"

#include "common/HostLookup.h"
#include "common/TLog.h"
#include "platform/DaemonSignals.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <vector>

namespace quorvan::seat {

namespace {

constexpr const char* kSource = "TCoreAddress";

bool isDottedAddress(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

TCoreAddress::TCoreAddress(platform::MainThread& main, std::string serverIp, common::TLog* log)
    : m_main(main), m_name(std::move(serverIp)), m_log(log), m_gate(main) {
  if (isDottedAddress(m_name)) m_address = m_name;
}

TCoreAddress::~TCoreAddress() {
  m_gate.close();
  m_worker.requestStop();
  m_worker.join(&m_main);
}

void TCoreAddress::Start() {
  if (!m_address.empty() || m_name.empty() || m_gate.isOpen()) return;
  m_gate.open();
  m_worker.startTimed(0, [this] { return lookUpOnce(); });
}

int TCoreAddress::lookUpOnce() {
  std::vector<std::string> found;
  const common::LookupEnd end = common::LookUpHost(
      m_name, AF_INET, found, [this] { return m_worker.stopRequested() || platform::DaemonSignals::Received(); });
  switch (end) {
    case common::LookupEnd::Stopped:
      log(0, "the lookup of the core service's name " + m_name + " abandoned at the stop");
      return -1;
    case common::LookupEnd::Found:
      m_failureLogged = false;
      // Only the first address counts, and only a change is handed over, so OnChanged does not
      // fire on every refresh.
      if (found.front() != m_found) {
        m_found = found.front();
        log(0, "the core service's name " + m_name + " is at " + m_found);
        m_gate.handOver([this, address = m_found] {
          m_address = address;
          if (OnChanged) OnChanged(address);
        });
      }
      return kRefreshMs;
    case common::LookupEnd::Unknown:
    case common::LookupEnd::NotRun:
    case common::LookupEnd::TimedOut:
      break;
  }
  // A success clears the flag, so each run of failures logs a single line.
  if (!m_failureLogged) {
    log(1, "the core service's name " + m_name + " did not resolve: " +
               (m_found.empty() ? "datagrams to the core wait for its address" : "its last address " + m_found + " is kept"));
    m_failureLogged = true;
  }
  return m_found.empty() ? kRetryMs : kRefreshMs;
}

void TCoreAddress::log(int level, const std::string& text) const {
  if (m_log) m_log->AddLog(level, 0, kSource, text);
}

}  // namespace quorvan::seat
