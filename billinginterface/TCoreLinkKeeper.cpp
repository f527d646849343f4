#include "billinginterface/TCoreLinkKeeper.h"

#include "common/protocol/MessageCodes.h"

#include <tuple>

namespace quorvan::billing {

namespace {

// Heartbeats a connection of that age may have sent and still keep the core's pace: the one at
// connect, one due at any moment, and one per half interval, for timers that run late and then
// catch up.
std::int64_t heartbeatsAllowed(std::int64_t ageMs) {
  return 2 + (ageMs > 0 ? ageMs : 0) / (TCoreLinkKeeper::kCoreHeartbeatMs / 2);
}

// Young connections that sent no core request close after every other kind that may be closed.
constexpr int kYoungRank = static_cast<int>(TCoreLinkKeeper::Kind::Core);

}  // namespace

bool TCoreLinkKeeper::IsCoreRequest(std::uint32_t code) {
  using namespace common;
  switch (code) {
    case MSG_BIL_SEAT_MEMBER_QUERY:
    case MSG_BIL_CARD_QUERY:
    case MSG_BIL_PROTECT_QUERY:
    case MSG_BIL_STATS_QUERY:
    case MSG_BIL_RECHARGE_QUERY:
    case MSG_BIL_ONLINE_MEMBERS_QUERY:
    case MSG_BIL_ONLINE_PCS_QUERY:
    case MSG_BIL_DRAW_POOL_QUERY:
    case MSG_BIL_DRAW_MEMBERS_QUERY:
    case MSG_BIL_ONLINE_STATS_QUERY:
    case MSG_BIL_UPDATE_INFO:
      return true;
    default:
      return false;
  }
}

void TCoreLinkKeeper::Opened(std::int64_t handle, std::int64_t nowMs) { m_facts[handle] = Facts{nowMs}; }

void TCoreLinkKeeper::Closed(std::int64_t handle) { m_facts.erase(handle); }

void TCoreLinkKeeper::Received(std::int64_t handle, std::uint32_t code, std::int64_t nowMs) {
  const auto it = m_facts.find(handle);
  if (it == m_facts.end()) return;
  Facts& facts = it->second;
  facts.lastMs = nowMs;
  if (code == common::MSG_BIL_HEARTBEAT) {
    if (++facts.heartbeats > heartbeatsAllowed(nowMs - facts.openedMs)) facts.foreign = true;
  } else if (IsCoreRequest(code)) {
    facts.asked = true;
  } else {
    facts.foreign = true;
  }
}

void TCoreLinkKeeper::Unreadable(std::int64_t handle, std::int64_t nowMs) {
  const auto it = m_facts.find(handle);
  if (it == m_facts.end()) return;
  it->second.lastMs = nowMs;
  it->second.foreign = true;
}

TCoreLinkKeeper::Facts TCoreLinkKeeper::factsOf(std::int64_t handle, std::int64_t nowMs) const {
  const auto it = m_facts.find(handle);
  // Not reported open yet: as new as can be.
  return it == m_facts.end() ? Facts{nowMs} : it->second;
}

TCoreLinkKeeper::Kind TCoreLinkKeeper::kindOf(const Facts& facts, std::int64_t nowMs) {
  if (facts.foreign) return Kind::NotTheCore;
  const std::int64_t since = facts.lastMs < 0 ? facts.openedMs : facts.lastMs;
  if (nowMs - since >= kQuietMs) return Kind::GoneQuiet;
  if (facts.asked) return Kind::Core;
  return facts.lastMs < 0 ? Kind::SilentNewcomer : Kind::HeartbeatsOnly;
}

TCoreLinkKeeper::Kind TCoreLinkKeeper::KindOf(std::int64_t handle, std::int64_t nowMs) const {
  return kindOf(factsOf(handle, nowMs), nowMs);
}

std::int64_t TCoreLinkKeeper::ChooseToClose(const std::vector<std::int64_t>& handles, std::int64_t nowMs) const {
  std::int64_t chosen = 0;
  // Smaller closes first: the rank, then the time that orders connections of that rank.
  std::tuple<int, std::int64_t, std::int64_t> chosenKey{};
  for (const std::int64_t handle : handles) {
    const Facts facts = factsOf(handle, nowMs);
    const Kind kind = kindOf(facts, nowMs);
    if (kind == Kind::Core) continue;
    // A young one that sent nothing the core never sends goes after every older one: it may be
    // the core's new link before its request was read.
    const bool young = nowMs - facts.openedMs < kNewMs &&
                       (kind == Kind::SilentNewcomer || kind == Kind::HeartbeatsOnly);
    const int rank = young ? kYoungRank : static_cast<int>(kind);
    // Gone quiet: the longest silence first; the others: the oldest connection first.
    const std::int64_t when = kind == Kind::GoneQuiet && facts.lastMs >= 0 ? facts.lastMs : facts.openedMs;
    const std::tuple<int, std::int64_t, std::int64_t> key{rank, when, handle};
    if (chosen == 0 || key < chosenKey) {
      chosen = handle;
      chosenKey = key;
    }
  }
  return chosen;
}

}  // namespace quorvan::billing
