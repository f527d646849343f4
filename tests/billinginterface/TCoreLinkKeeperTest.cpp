// The rule that keeps the core's link to the billing interface when other programs on the core's
// machine fill that host's share of connections: what a connection is taken for, the order in
// which a full host closes them, and a core that restarts among such programs.

#include "billinginterface/TCoreLinkKeeper.h"
#include "common/protocol/MessageCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvan::billing {
namespace {

constexpr std::int64_t kBeat = TCoreLinkKeeper::kCoreHeartbeatMs;

// What a connection sent, in order ('h' heartbeat, 'q' member query, 'p' protection check, 'u'
// update notice, 'x' a code the core never sends, '!' unreadable data) at the given milliseconds
// after it opened.
struct Sent {
  char what;
  std::int64_t atMs;
};

TEST(BillingCoreLink, AConnectionIsTakenForTheCoreByWhatItSentAndWhen) {
  using Kind = TCoreLinkKeeper::Kind;
  struct Row {
    const char* name;
    std::vector<Sent> sent;
    std::int64_t nowMs;
    Kind kind;
  };
  const Row rows[] = {
      {"nothing yet", {}, 1000, Kind::SilentNewcomer},
      {"nothing for two heartbeat intervals", {}, 2 * kBeat, Kind::GoneQuiet},
      {"one heartbeat", {{'h', 5}}, 1000, Kind::HeartbeatsOnly},
      {"heartbeats at the core's pace for two minutes",
       {{'h', 0}, {'h', 20000}, {'h', 50000}, {'h', 80000}, {'h', 110000}}, 111000, Kind::HeartbeatsOnly},
      {"the core's opening: a heartbeat and a protection check", {{'h', 2}, {'p', 2}}, 1000, Kind::Core},
      {"the core's link after ten minutes of heartbeats",
       {{'h', 2}, {'p', 2}, {'h', 30000}, {'h', 60000}, {'h', 90000}, {'h', 120000}, {'h', 150000}, {'h', 180000},
        {'h', 210000}, {'h', 240000}, {'h', 270000}, {'h', 300000}, {'h', 330000}, {'h', 360000}, {'h', 390000},
        {'h', 420000}, {'h', 450000}, {'h', 480000}, {'h', 510000}, {'h', 540000}, {'h', 570000}, {'h', 600000}},
       600500, Kind::Core},
      {"a member query first", {{'q', 5}}, 1000, Kind::Core},
      {"an update notice, then member queries at speed", {{'u', 0}, {'q', 1}, {'q', 2}, {'q', 3}}, 1000, Kind::Core},
      {"the heartbeat every 0.3 s", {{'h', 0}, {'h', 300}, {'h', 600}}, 700, Kind::NotTheCore},
      {"the heartbeat every 10 s", {{'h', 0}, {'h', 10000}, {'h', 20000}, {'h', 30000}, {'h', 40000}, {'h', 50000},
                                  {'h', 60000}, {'h', 70000}},
       70000, Kind::NotTheCore},
      {"a request, then a code the core never sends", {{'q', 0}, {'x', 10}}, 1000, Kind::NotTheCore},
      {"a request, then data that cannot be read", {{'p', 0}, {'!', 10}}, 1000, Kind::NotTheCore},
      {"the core's link gone silent", {{'h', 0}, {'q', 1000}}, 1000 + 2 * kBeat, Kind::GoneQuiet},
  };
  const std::map<char, std::uint32_t> codes = {{'h', common::MSG_BIL_HEARTBEAT},
                                               {'q', common::MSG_BIL_SEAT_MEMBER_QUERY},
                                               {'p', common::MSG_BIL_PROTECT_QUERY},
                                               {'u', common::MSG_BIL_UPDATE_INFO},
                                               {'x', common::MSG_DISCOVER}};
  constexpr std::int64_t kOpenedMs = 500000;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TCoreLinkKeeper keeper;
    keeper.Opened(7, kOpenedMs);
    for (const auto& s : row.sent) {
      if (s.what == '!') keeper.Unreadable(7, kOpenedMs + s.atMs);
      else keeper.Received(7, codes.at(s.what), kOpenedMs + s.atMs);
    }
    EXPECT_EQ(keeper.KindOf(7, kOpenedMs + row.nowMs), row.kind);
  }
}

// A full host closes, for a new connection: the heartbeat repeaters (oldest first), the gone quiet
// (longest silent first), those that said nothing (oldest first), those that sent heartbeats only
// (oldest first), and only then the young ones (oldest first, whatever they sent); the core's
// link, which sent a request, is never named, and without another the newcomer is.
TEST(BillingCoreLink, AFullHostClosesWhatIsLeastLikeTheCore) {
  constexpr std::int64_t kT0 = 1000000;
  const std::int64_t now = kT0 + 6000;
  TCoreLinkKeeper keeper;
  keeper.Opened(1, kT0);        // a talker
  keeper.Opened(2, kT0 + 100);  // another, newer
  keeper.Opened(3, kT0 + 5500);  // the core, a moment ago
  keeper.Received(3, common::MSG_BIL_HEARTBEAT, kT0 + 5510);
  keeper.Received(3, common::MSG_BIL_PROTECT_QUERY, kT0 + 5510);
  keeper.Opened(4, kT0 - 100000);  // silent since long before
  keeper.Opened(5, kT0 - 70000);   // talked once, then silence
  keeper.Received(5, common::MSG_BIL_HEARTBEAT, kT0 - 69000);
  keeper.Opened(9, kT0 - 10000);  // silent, no longer young
  keeper.Opened(10, kT0 - 20000);  // a heartbeat each
  keeper.Received(10, common::MSG_BIL_HEARTBEAT, kT0 - 20000);
  keeper.Opened(11, kT0 - 8000);
  keeper.Received(11, common::MSG_BIL_HEARTBEAT, kT0 - 8000);
  keeper.Opened(6, kT0 + 5000);  // young: said nothing yet, or one heartbeat
  keeper.Opened(8, kT0 + 4000);
  keeper.Opened(12, kT0 + 4500);
  keeper.Received(12, common::MSG_BIL_HEARTBEAT, kT0 + 4510);
  for (std::int64_t t = 0; t <= 3000; t += 300) {
    keeper.Received(1, common::MSG_BIL_HEARTBEAT, kT0 + t);
    keeper.Received(2, common::MSG_BIL_HEARTBEAT, kT0 + 100 + t);
  }
  std::vector<std::int64_t> open = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};
  std::vector<std::int64_t> order;
  while (const std::int64_t chosen = keeper.ChooseToClose(open, now)) {
    order.push_back(chosen);
    keeper.Closed(chosen);
    std::erase(open, chosen);
  }
  EXPECT_EQ(order, (std::vector<std::int64_t>{1, 2, 4, 5, 9, 10, 11, 8, 12, 6}));
  EXPECT_EQ(open, std::vector<std::int64_t>{3});
  // A connection the keeper has not heard of yet is as new as can be.
  EXPECT_EQ(keeper.ChooseToClose({3, 99}, now), 99);
}

// ---------------------------------------------------------------------------------------------
// A core that restarts on a machine whose other programs hold the interface's connections.

// The host of the core's machine as the interface's TCP server treats it: a connection beyond
// kCap gets in when the keeper names one of the host's to close, else it is closed itself.
class SimulatedHost {
 public:
  static constexpr int kCap = 16;  // MaxConnectionsPerHost's default

  explicit SimulatedHost(TCoreLinkKeeper& keeper) : m_keeper(keeper) {}
  // The new connection's handle, or 0 when it was closed as it came.
  std::int64_t Connect(std::int64_t nowMs) {
    if (static_cast<int>(m_open.size()) >= kCap) {
      const std::int64_t chosen = m_keeper.ChooseToClose(m_open, nowMs);
      if (chosen == 0) return 0;
      Close(chosen);
    }
    m_open.push_back(++m_last);
    m_keeper.Opened(m_last, nowMs);
    return m_last;
  }
  void Close(std::int64_t handle) {
    std::erase(m_open, handle);
    m_keeper.Closed(handle);
  }
  bool IsOpen(std::int64_t handle) const { return std::ranges::find(m_open, handle) != m_open.end(); }
  void Send(std::int64_t handle, std::uint32_t code, std::int64_t nowMs) { m_keeper.Received(handle, code, nowMs); }

 private:
  TCoreLinkKeeper& m_keeper;
  std::vector<std::int64_t> m_open;
  std::int64_t m_last = 0;
};

// When a connection sends its heartbeat: first after its connect (-1: never), then every period
// (0: only that one).
struct Pace {
  std::int64_t firstMs;
  std::int64_t periodMs;
};
constexpr Pace kIdle{-1, 0};
constexpr Pace kOneHeartbeat{0, 0};
constexpr Pace kCorePace{0, kBeat};  // as the core: at connect and every 30 s
constexpr Pace every(std::int64_t ms) { return Pace{ms, ms}; }

// Another program's connection; with reconnects, it connects again 0.3 s after it was closed
// (or refused) and starts its pace again.
struct Talker {
  Pace pace;
  bool reconnects = false;
  std::int64_t handle = 0;
  std::int64_t nextBeatMs = -1;
  std::int64_t connectAtMs = -1;  // -1: no connect pending
};

struct Outcome {
  std::int64_t firstLinkAfterMs = -1;  // from the core's first connect after its restart; -1: never
  int linksOpened = 0;
  int linksClosed = 0;  // the core's link chosen for another connection
};

struct Scenario {
  std::vector<Talker> talkers;  // 16: the core's old link makes room for the last one
  std::int64_t coreBackAtMs;    // the restarted core's first connect
  std::int64_t newcomerEveryMs = 0;  // a new connection this often, silent or one heartbeat
  bool newcomerBeats = false;
};

// The run: the core's old link and 15 talkers fill the host at 0; the core stops 2 s before
// coreBackAtMs and the 16th talker takes its place; the restarted core connects at coreBackAtMs
// (again every 30 s while it has no link, as its link does) and sends its heartbeat and its
// protection check, read 1 s later as on a busy machine, then its heartbeat every 30 s. Ten
// minutes are watched.
Outcome RunScenario(Scenario s) {
  constexpr std::int64_t kStepMs = 100;
  constexpr std::int64_t kReconnectMs = 300;
  constexpr std::int64_t kCoreRetryMs = 30000;  // the core's link tries again this often
  constexpr std::int64_t kCoreReadLateMs = 1000;
  constexpr std::int64_t kWatchMs = 600000;
  TCoreLinkKeeper keeper;
  SimulatedHost host(keeper);
  Outcome outcome;

  auto connectTalker = [&](Talker& t, std::int64_t now) {
    t.handle = host.Connect(now);
    t.connectAtMs = t.handle == 0 && t.reconnects ? now + kReconnectMs : -1;
    t.nextBeatMs = t.handle != 0 && t.pace.firstMs >= 0 ? now + t.pace.firstMs : -1;
  };
  const std::int64_t oldCore = host.Connect(0);
  host.Send(oldCore, common::MSG_BIL_HEARTBEAT, 0);
  host.Send(oldCore, common::MSG_BIL_PROTECT_QUERY, 0);
  for (std::size_t i = 0; i + 1 < s.talkers.size(); ++i) connectTalker(s.talkers[i], 0);
  s.talkers.back().connectAtMs = s.coreBackAtMs - 2000 + kStepMs;

  std::int64_t core = 0, coreConnectAt = s.coreBackAtMs, coreProofAt = -1, coreBeatAt = -1;
  std::int64_t nextNewcomer = s.newcomerEveryMs > 0 ? s.newcomerEveryMs : -1;
  for (std::int64_t now = kStepMs; now <= s.coreBackAtMs + kWatchMs; now += kStepMs) {
    if (oldCore != 0 && now == s.coreBackAtMs - 2000 && host.IsOpen(oldCore)) host.Close(oldCore);
    for (auto& t : s.talkers) {
      if (t.handle != 0 && !host.IsOpen(t.handle)) {
        t.handle = 0;
        t.nextBeatMs = -1;
        if (t.reconnects) t.connectAtMs = now + kReconnectMs;
      }
      if (t.handle == 0 && t.connectAtMs >= 0 && now >= t.connectAtMs) connectTalker(t, now);
      if (t.handle != 0 && t.nextBeatMs >= 0 && now >= t.nextBeatMs) {
        host.Send(t.handle, common::MSG_BIL_HEARTBEAT, now);
        t.nextBeatMs = t.pace.periodMs > 0 ? t.nextBeatMs + t.pace.periodMs : -1;
      }
    }
    if (nextNewcomer >= 0 && now >= nextNewcomer) {
      if (const std::int64_t h = host.Connect(now); h != 0 && s.newcomerBeats) host.Send(h, common::MSG_BIL_HEARTBEAT, now);
      nextNewcomer += s.newcomerEveryMs;
    }
    if (core != 0 && !host.IsOpen(core)) {
      ++outcome.linksClosed;
      core = 0;
      coreConnectAt = now + kCoreRetryMs;
    }
    if (core == 0 && now >= coreConnectAt) {
      core = host.Connect(now);
      if (core == 0) {
        coreConnectAt = now + kCoreRetryMs;
      } else {
        ++outcome.linksOpened;
        if (outcome.firstLinkAfterMs < 0) outcome.firstLinkAfterMs = now - s.coreBackAtMs;
        coreProofAt = now + kCoreReadLateMs;
        coreBeatAt = now + kBeat;
      }
    }
    if (core != 0 && coreProofAt >= 0 && now >= coreProofAt) {
      host.Send(core, common::MSG_BIL_HEARTBEAT, now);
      host.Send(core, common::MSG_BIL_PROTECT_QUERY, now);
      coreProofAt = -1;
    }
    if (core != 0 && now >= coreBeatAt) {
      host.Send(core, common::MSG_BIL_HEARTBEAT, now);
      coreBeatAt += kBeat;
    }
  }
  return outcome;
}

std::vector<Talker> talkers(std::initializer_list<std::pair<int, Pace>> groups, bool reconnect = false) {
  std::vector<Talker> all;
  for (const auto& [count, pace] : groups)
    for (int i = 0; i < count; ++i) all.push_back(Talker{pace, reconnect});
  return all;
}

// Whatever the host's other connections do short of the core's requests (sit idle, send one
// heartbeat, repeat it at any pace, connect again when closed, come anew every second), the
// restarted core gets in at its first connect and keeps that link: it is never the one closed.
TEST(BillingCoreLink, ARestartedCoreGetsInAtOnceAndKeepsItsLinkAmongOtherPrograms) {
  struct Row {
    const char* name;
    Scenario scenario;
  };
  const Row rows[] = {
      {"16 idle, back after 3 s", {talkers({{16, kIdle}}), 3000}},
      {"16 idle, back after 90 s", {talkers({{16, kIdle}}), 90000}},
      {"16 that sent one heartbeat, back after 3 s", {talkers({{16, kOneHeartbeat}}), 3000}},
      {"16 that sent one heartbeat, back after 30 s", {talkers({{16, kOneHeartbeat}}), 30000}},
      {"16 repeating it every 1 s", {talkers({{16, every(1000)}}), 10000}},
      {"16 repeating it every 10 s", {talkers({{16, every(10000)}}), 60000}},
      {"16 repeating it every 30 s from 1 s after their connect", {talkers({{16, Pace{1000, 30000}}}), 45000}},
      {"16 at the core's pace, back after 3 s", {talkers({{16, kCorePace}}), 3000}},
      {"16 at the core's pace, back after 5 minutes", {talkers({{16, kCorePace}}), 300000}},
      {"16 at the core's pace that reconnect, a newcomer with a heartbeat each second",
       {talkers({{16, kCorePace}}, true), 20000, 1000, true}},
      {"a mixture that reconnects, a silent newcomer each second",
       {talkers({{4, kIdle}, {4, kOneHeartbeat}, {4, every(1000)}, {4, kCorePace}}, true), 20000, 1000, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = RunScenario(row.scenario);
    EXPECT_EQ(o.firstLinkAfterMs, 0) << "the core's first link came " << o.firstLinkAfterMs << " ms after its connect";
    EXPECT_EQ(o.linksOpened, 1);
    EXPECT_EQ(o.linksClosed, 0) << "links the core opened: " << o.linksOpened;
  }
}

}  // namespace
}  // namespace quorvan::billing
