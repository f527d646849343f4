/*
 * Serves queued console push requests on its own paced thread. step() keeps one push per tick on
 * the steady clock and sets m_idle so Wake can cut an idle sleep short. Tick() refreshes the
 * cached switches at most every kSettingsSeconds and takes requests until one comes from a console
 * still connected. It then sends that console the audit songs, PC rows, recent anomalies and
 * hardware rows, pausing briefly every ten records and giving up the rest as soon as the thread is
 * stopping.
 */
#include "coreservice/monitoring/TPcProtectSendConsoleThread.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/monitoring/TMonitorRecords.h"

#include <QDateTime>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace quorvan::core {

namespace {

// One request's target, parsed from "connNo,handle,port,ip".
struct Peer {
  int connNo = 0;
  std::int64_t handle = 0;
  int port = 0;
  std::string ip;
};

bool parsePeer(const std::string& text, Peer& peer) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) return false;
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  try {
    peer.connNo = std::stoi(parts[0]);
    peer.handle = std::stoll(parts[1]);
    peer.port = std::stoi(parts[2]);
  } catch (const std::exception&) {
    return false;
  }
  peer.ip = text.substr(start);
  return true;
}

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() +
         1;  // never 0, which means "no push yet"
}

}  // namespace

TPcProtectSendConsoleThread::TPcProtectSendConsoleThread(TMonitorInfoList& store, TConfigCSList& config,
                                                         storage::TDMOperate* storage, SendToFn sendTo,
                                                         ConnectedFn connected)
    : m_store(store),
      m_config(config),
      m_storage(storage),
      m_sendTo(std::move(sendTo)),
      m_connected(std::move(connected)) {}

// m_tickMs is set before the thread starts, so step() paces by the tick actually in use.
void TPcProtectSendConsoleThread::Start(int tickMs) {
  m_tickMs = tickMs;
  m_ticker.StartTimed(tickMs, [this] { return step(); });
}

void TPcProtectSendConsoleThread::Stop() { m_ticker.Stop(); }

void TPcProtectSendConsoleThread::Wake() {
  // exchange clears the flag, so only the first Wake after an idle turn interrupts the sleep and
  // later ones do nothing until the thread idles again.
  if (m_idle.exchange(false)) m_ticker.Wake();
}

int TPcProtectSendConsoleThread::step() {
  // With a 1000 ms tick and a push ending 300 ms ago, this turn only sleeps the remaining 700 ms.
  const std::int64_t now = steadyMs();
  // Woken early: the consoles already served keep their pace of one push a tick.
  if (m_lastPushMs != 0 && now - m_lastPushMs < m_tickMs) return static_cast<int>(m_tickMs - (now - m_lastPushMs));
  // Set before the look, so a request queued while it finds nothing still wakes the thread.
  m_idle = true;
  // No request was served: the thread stays idle and sleeps a full tick.
  if (!Tick()) return m_tickMs;
  m_idle = false;
  // The pace counts from the end of the push, since a push itself can take many pauses.
  m_lastPushMs = steadyMs();
  return m_tickMs;
}

void TPcProtectSendConsoleThread::refreshSettings() {
  const std::int64_t now = common::LocalSecondsAsUtc(m_config.GetNowTime());
  // The cached switches are kept for 60 seconds, and a clock set back before m_settingsAt forces a
  // reload.
  if (m_haveSettings && now - m_settingsAt < kSettingsSeconds && now >= m_settingsAt) return;
  const TConfigInfo config = m_config.GetConfigInfo();
  m_protectSwitch = config.ProtectInfo.OPEN_START;
  m_hardwareSwitch = config.HW_OPEN_START;
  m_settingsAt = now;
  m_haveSettings = true;
}

void TPcProtectSendConsoleThread::pauseEvery(int& count) {
  // Every tenth record sends pause kPauseMs; a stop cuts the pause, and the loops check Stopping
  // right after.
  if (++count % kRecordsPerPause == 0) m_ticker.Pause(kPauseMs);
}

bool TPcProtectSendConsoleThread::Tick() {
  refreshSettings();
  std::string request;
  Peer peer;
  do {
    if (!m_store.TakeConsolePushRequest(request)) return false;
    // An unparsable request, or no sender, is consumed and counted as served, with nothing sent.
    if (!parsePeer(request, peer) || !m_sendTo) return true;
    // A console gone meanwhile (its close not yet handled) costs no push and no second.
  } while (m_connected && !m_connected(peer.connNo, peer.handle));
  const auto send = [&](const std::string& packet) { m_sendTo(peer.connNo, peer.handle, peer.port, peer.ip, packet); };
  try {
    int count = 0;
    std::vector<std::string> list;
    if (m_storage && m_storage->GetAuditMusicList(list, kAuditSongs)) {
      for (const auto& text : list) {
        if (m_ticker.Stopping()) return true;
        send(TMonitorRecords::JsonRecord(common::MSG_CON_SONG_AUDIT, text));
        pauseEvery(count);
      }
    }

    count = 0;
    // One sequence value is shared by every PC row of this push.
    const std::string openSpace = std::to_string(common::NextSequence64());
    for (const auto& row : m_store.GetPcTable()) {
      if (m_ticker.Stopping()) return true;
      send(TMonitorRecords::PcAdd(row, openSpace));
      pauseEvery(count);
    }

    if (m_protectSwitch == 2 && m_storage) {
      count = 0;
      const QDateTime today(m_config.GetNowTime().date(), QTime(0, 0));
      // since is midnight kErrorDays before today. With the clock on day D at any hour, anomalies
      // from day D-2 00:00 on are sent.
      const auto since = static_cast<std::int32_t>(common::LocalSecondsAsUtc(today.addDays(-kErrorDays)));
      list.clear();
      if (m_storage->GetMonitorErrorList(since, list)) {
        for (const auto& text : list) {
          if (m_ticker.Stopping()) return true;
          send(TMonitorRecords::JsonRecord(common::MSG_CON_PC_ERROR_ADD, text));
          pauseEvery(count);
        }
      }
    }

    if (m_hardwareSwitch == 2) {
      count = 0;
      for (const auto& row : m_store.GetHardwareTable()) {
        if (m_ticker.Stopping()) return true;
        send(TMonitorRecords::Hardware(row.PcName, row.Info));
        pauseEvery(count);
      }
    }
  } catch (const std::exception&) {
    // The rest of this console's push is skipped; the next request is served on the next tick.
  }
  // true also when a stop or an exception cut the push short, because the request was consumed.
  return true;
}

}  // namespace quorvan::core
