#include "coreservice/console/TConsoleConnectPush.h"

#include <algorithm>
#include <exception>

namespace quorvan::core {

TConsoleConnectPush::TConsoleConnectPush(Ports ports, QObject* parent) : QObject(parent), m_ports(std::move(ports)) {
  m_timer.setInterval(kTickMs);
  connect(&m_timer, &QTimer::timeout, this, [this] { Serve(); });
}

void TConsoleConnectPush::Add(const TConsolePeer& peer, std::unique_ptr<Feed> feed) {
  if (!feed || m_jobs.count(peer.handle) != 0) return;
  m_jobs.emplace(peer.handle, Job{peer, std::move(feed)});
  auto& handles = m_byAddress[peer.ip];
  if (handles.empty()) m_turn.push_back(peer.ip);
  handles.push_back(peer.handle);
  // Served at the next tick, after the listener's other events of this moment (a burst's
  // closes among them) have been handled.
  if (!m_timer.isActive()) m_timer.start();
}

void TConsoleConnectPush::Remove(std::int64_t handle) { drop(handle); }

void TConsoleConnectPush::drop(std::int64_t handle) {
  const auto job = m_jobs.find(handle);
  if (job == m_jobs.end()) return;
  const std::string address = job->second.peer.ip;
  m_jobs.erase(job);
  const auto list = m_byAddress.find(address);
  if (list == m_byAddress.end()) return;
  auto& handles = list->second;
  handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
  if (!handles.empty()) return;
  m_byAddress.erase(list);
  m_turn.erase(std::remove(m_turn.begin(), m_turn.end(), address), m_turn.end());
}

bool TConsoleConnectPush::sharedQueueRoom() const {
  if (!m_ports.sharedQueueBytes || !m_ports.sharedQueueBound) return true;
  const std::int64_t queued = m_ports.sharedQueueBytes();
  // An empty queue takes a piece whatever the bound, as the listener takes one packet larger than it.
  return queued == 0 || queued + static_cast<std::int64_t>(kPieceBytes) <= m_ports.sharedQueueBound() / 2;
}

void TConsoleConnectPush::Serve() {
  // Without room the round ends where it is; the next address in turn starts the next round.
  for (std::size_t round = m_turn.size(); round > 0 && !m_turn.empty() && sharedQueueRoom(); --round) {
    const std::string address = m_turn.front();
    m_turn.pop_front();
    // The address goes to the back of the turn while it has a push left.
    m_turn.push_back(address);
    serveAddress(address);
  }
  if (m_jobs.empty()) m_timer.stop();
}

bool TConsoleConnectPush::serveAddress(const std::string& address) {
  const auto now = std::chrono::steady_clock::now();
  for (;;) {
    const auto list = m_byAddress.find(address);
    if (list == m_byAddress.end()) return false;
    auto& handles = list->second;
    // The newest connection first: the older ones of a PC are mostly links its console left
    // behind (its network dropped), which read nothing until their idle close.
    const std::int64_t handle = handles.back();
    Job& job = m_jobs.at(handle);
    // Gone before its turn: dropped without a piece read.
    if (m_ports.isOpen && !m_ports.isOpen(job.peer)) {
      drop(handle);
      continue;
    }
    if (m_ports.waitingBytes && m_ports.waitingBytes(job.peer) >= kLowMarkBytes) {
      // Not read yet: the next piece waits. One that takes nothing for long goes behind the
      // other connections of its address, so a new console that never reads does not hold the
      // older ones' pushes.
      if (job.stalledSince == std::chrono::steady_clock::time_point{}) {
        job.stalledSince = now;
      } else if (now - job.stalledSince >= kStalledMs && handles.size() > 1) {
        job.stalledSince = {};
        handles.pop_back();
        handles.push_front(handle);
      }
      return true;
    }
    job.stalledSince = {};
    std::vector<std::string> packets;
    bool more = false;
    try {
      more = job.feed->Next(packets, kPieceBytes);
    } catch (const std::exception& e) {
      // The rest of this console's push is skipped; it learns the state on its next connect.
      if (m_ports.failed) m_ports.failed(e.what());
    }
    const TConsolePeer peer = job.peer;
    if (!more) drop(handle);
    if (m_ports.sendTo) {
      for (const auto& packet : packets) m_ports.sendTo(peer, packet);
    }
    return true;
  }
}

}  // namespace quorvan::core
