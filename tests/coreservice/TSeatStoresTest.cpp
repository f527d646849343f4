#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/seats/TSeatHttpCommands.h"
#include "coreservice/activities/TRewardList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace quorvan::core {
namespace {

TEST(TRewardListTest, AddApplyReportsNewAddressesAndRenames) {
  TRewardList list;
  EXPECT_TRUE(list.AddApply("10.0.0.2", "PC01", 100));
  EXPECT_FALSE(list.AddApply("10.0.0.2", "PC09", 200));
  EXPECT_TRUE(list.AddApply("10.0.0.3", "PC02", 150));
  list.SetSeatOffline("10.0.0.3");
  std::vector<TSeatEntry> seats;
  ASSERT_TRUE(list.GetClientList(seats));
  EXPECT_EQ(seats, (std::vector<TSeatEntry>{{"10.0.0.2", "PC09", 200}, {"10.0.0.3", "PC02", 0}}));
  EXPECT_TRUE(list.IsKnownSeat("10.0.0.3"));
  EXPECT_FALSE(list.IsKnownSeat("10.0.0.4"));
  TRewardList empty;
  EXPECT_FALSE(empty.GetClientList(seats));
  EXPECT_TRUE(seats.empty());
}

TEST(TRewardListTest, ASeatMayNotSpeakForAnotherRegisteredSeat) {
  TRewardList list;
  list.AddApply("10.0.0.2", "PC01", 1);
  list.AddApply("10.0.0.3", "PC02", 1);
  list.AddApply("10.0.0.4", "PC02", 1);  // PC02 moved to a new address
  struct Row {
    const char* name;
    const char* ip;
    bool allowed;
  } rows[] = {
      {"PC01", "10.0.0.2", true},  {"pc01", "10.0.0.2", true},  {"PC01", "10.0.0.3", false},
      {"PC02", "10.0.0.4", true},  {"PC02", "10.0.0.3", true},  {"PC77", "10.0.0.9", true},
      {"pc02", "10.0.0.2", false},
  };
  for (const auto& r : rows) EXPECT_EQ(list.MaySpeakFor(r.name, r.ip), r.allowed) << r.name << " " << r.ip;

  // A seat that comes back under another name gives its old name up (a case change keeps it).
  list.AddApply("10.0.0.2", "pc01", 2);
  list.AddApply("10.0.0.3", "PC09", 2);
  const Row renamed[] = {
      {"PC01", "10.0.0.2", true}, {"PC01", "10.0.0.5", false}, {"PC09", "10.0.0.3", true},
      {"pc09", "10.0.0.4", false}, {"PC02", "10.0.0.3", false}, {"PC02", "10.0.0.4", true},
  };
  for (const auto& r : renamed) EXPECT_EQ(list.MaySpeakFor(r.name, r.ip), r.allowed) << r.name << " " << r.ip;
}

// A registry that handshakes from ever new addresses would grow without end: it keeps
// kMaxSeats, an address that counts as offline gives way to a new one (its name claim with it,
// until its next handshake), and while all are live the newcomer is refused. Each step checks
// that the three indexes still agree (the list, the address lookup, the name claims).
TEST(TRewardListTest, TheSeatRegistryIsBoundedAndOfflineSeatsGiveWayFirst) {
  TRewardList list;
  std::vector<std::string> lines;
  list.SetDropLog([&](const std::string& line) { lines.push_back(line); });
  constexpr std::int32_t kStart = 1'000'000;
  const auto ipOf = [](std::size_t i) { return "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1"; };
  const auto nameOf = [](std::size_t i) { return "PC" + std::to_string(i); };
  for (std::size_t i = 0; i < TRewardList::kMaxSeats; ++i)
    ASSERT_TRUE(list.AddApply(ipOf(i), nameOf(i), kStart + static_cast<std::int32_t>(i % 60)));
  const auto consistent = [&] {
    std::vector<TSeatEntry> seats;
    list.GetClientList(seats);
    EXPECT_EQ(seats.size(), TRewardList::kMaxSeats);
    for (const auto& s : seats) {
      EXPECT_TRUE(list.IsKnownSeat(s.ip)) << s.ip;
      EXPECT_TRUE(list.MaySpeakFor(s.pcName, s.ip)) << s.pcName;
      EXPECT_FALSE(list.MaySpeakFor(s.pcName, "192.168.9.9")) << s.pcName;
    }
    return seats;
  };

  struct Row {
    const char* what;
    std::function<void()> before;
    std::int32_t at;           // the newcomer's handshake time
    const char* gone;          // the address that gave way; empty: the newcomer was refused
  };
  const Row rows[] = {
      {"all live: refused", [] {}, kStart + 100, ""},
      {"an offline mark gives way", [&] { list.SetSeatOffline(ipOf(7)); }, kStart + 100, "10.0.7.1"},
      // Silent past the offline period counts as offline before the check marks it; the one
      // silent longest goes first (times kStart+0 and kStart+1 at positions 0, 60, 120, ...).
      {"silent longest gives way", [] {}, kStart + TRewardList::kOfflineAfterSeconds + 1, "10.0.0.1"},
      {"then the next of them", [] {}, kStart + TRewardList::kOfflineAfterSeconds + 1, "10.0.60.1"},
      {"silent exactly the period: live", [] {}, kStart + TRewardList::kOfflineAfterSeconds, ""},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    r.before();
    const std::string newcomer = "172.16.0." + std::to_string(++n);
    bool refused = false;
    const bool added = list.AddApply(newcomer, "NEW" + std::to_string(n), r.at, &refused);
    EXPECT_EQ(added, *r.gone != '\0');
    EXPECT_EQ(refused, *r.gone == '\0');
    EXPECT_EQ(list.IsKnownSeat(newcomer), added);
    if (added) {
      EXPECT_FALSE(list.IsKnownSeat(r.gone));
    }
    consistent();
  }
  // The lines: one per event here (fewer than five a second), naming the addresses.
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[0], "seat registry full (4096 addresses, all of them live): handshake from 172.16.0.1 refused");
  EXPECT_EQ(lines[1], "seat registry full (4096 addresses): 10.0.7.1, offline, gave way to 172.16.0.2");

  // A known address behind a removed one still updates its own entry (positions moved up).
  EXPECT_FALSE(list.AddApply(ipOf(200), "RENAMED", kStart + 300));
  std::vector<TSeatEntry> seats = consistent();
  const auto renamed = std::find_if(seats.begin(), seats.end(), [&](const TSeatEntry& s) { return s.ip == ipOf(200); });
  ASSERT_NE(renamed, seats.end());
  EXPECT_EQ(renamed->pcName, "RENAMED");
  EXPECT_EQ(std::count_if(seats.begin(), seats.end(), [](const TSeatEntry& s) { return s.pcName == "RENAMED"; }), 1);

  // The seat that gave way lost its name claim; its next handshake takes it back.
  EXPECT_TRUE(list.MaySpeakFor(nameOf(7), "192.168.9.9"));
  EXPECT_TRUE(list.AddApply(ipOf(7), nameOf(7), kStart + 400));
  EXPECT_FALSE(list.MaySpeakFor(nameOf(7), "192.168.9.9"));
  EXPECT_TRUE(list.MaySpeakFor(nameOf(7), ipOf(7)));
  consistent();

  // A flood of new addresses while every seat is live: refused, a few counted lines.
  TRewardList live;
  lines.clear();
  live.SetDropLog([&](const std::string& line) { lines.push_back(line); });
  for (std::size_t i = 0; i < TRewardList::kMaxSeats; ++i) live.AddApply(ipOf(i), nameOf(i), kStart);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(live.AddApply("172.17." + std::to_string(i / 250) + "." + std::to_string(i % 250), "X", kStart + 1));
  ASSERT_LE(lines.size(), 10U);
  const std::size_t told = lines.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(live.AddApply("172.18.0.1", "X", kStart + 2));
  ASSERT_EQ(lines.size(), told + 1);
  EXPECT_EQ(lines.back().rfind("seat registry full (4096 addresses, all of them live): handshake from 172.18.0.1 refused [", 0), 0U)
      << lines.back();
  // Every refusal is told: by a line of its own or in the count of a later one.
  std::size_t counted = lines.size();
  for (const auto& line : lines) {
    const auto at = line.find(" [");
    if (at != std::string::npos) counted += std::stoul(line.substr(at + 2));
  }
  EXPECT_EQ(counted, 1001U);
  EXPECT_TRUE(live.IsKnownSeat(ipOf(0)));
  EXPECT_FALSE(live.IsKnownSeat("172.17.0.0"));
}

TEST(TRewardListTest, QueuesAreFirstInFirstOut) {
  TRewardList list;
  std::string text;
  EXPECT_FALSE(list.TakeGoodsOrderLine(text));
  list.AddGoodsOrderLine("1,2");
  list.AddGoodsOrderLine("3,4");
  ASSERT_TRUE(list.TakeGoodsOrderLine(text));
  EXPECT_EQ(text, "1,2");
  common::TPubwinChunkRec rec;
  rec.tag = "T";
  rec.pieceNumber = 3;
  list.BeginBillingCollect("T");
  EXPECT_TRUE(list.SetBillingRewardInfo(rec));
  common::TPubwinChunkRec out;
  ASSERT_TRUE(list.TakeBillingRewardInfo(out));
  EXPECT_EQ(out, rec);
  EXPECT_FALSE(list.TakeBillingRewardInfo(out));
}

// Goods orders wait in memory while the web link is down: bounded in lines and in bytes, and
// a line past either is refused with a counted line until one is taken.
TEST(TRewardListTest, WaitingGoodsOrdersAreBoundedInLinesAndBytes) {
  struct Row {
    const char* what;
    std::size_t lines;
    std::size_t bytes;  // of each line
  } rows[] = {
      {"lines", TRewardList::kMaxGoodsOrderLines, 4},
      {"bytes", 4, TRewardList::kMaxGoodsOrderBytes / 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TRewardList list;
    std::vector<std::string> lines;
    list.SetDropLog([&](const std::string& line) { lines.push_back(line); });
    const std::string line(r.bytes, '7');
    for (std::size_t i = 0; i < r.lines; ++i) ASSERT_TRUE(list.AddGoodsOrderLine(line));
    EXPECT_FALSE(list.AddGoodsOrderLine(line));
    EXPECT_FALSE(list.AddGoodsOrderLine(line));
    EXPECT_EQ(list.GoodsOrderLinesWaiting(), r.lines);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "goods order of " + std::to_string(r.bytes) + " bytes refused: " + std::to_string(r.lines) +
                            " orders wait to be stored (at most 2000 and 4 MiB)");
    std::string taken;
    ASSERT_TRUE(list.TakeGoodsOrderLine(taken));
    EXPECT_TRUE(list.AddGoodsOrderLine(line));
    EXPECT_FALSE(list.AddGoodsOrderLine(line));
  }
}

// The draw's billing answers: only the pieces of the query a draw collects for are kept, a
// bounded number of them; the rest is dropped and told in a few counted lines.
TEST(TRewardListTest, BillingPiecesAreKeptOnlyForTheCollectedQueryAndBounded) {
  TRewardList list;
  std::vector<std::string> lines;
  list.SetDropLog([&](const std::string& text) { lines.push_back(text); });
  auto piece = [](const std::string& tag, int n) {
    common::TPubwinChunkRec rec;
    rec.tag = tag;
    rec.pieceNumber = n;
    return rec;
  };
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(list.SetBillingRewardInfo(piece("CPO-old", i)));  // nobody collects
  list.BeginBillingCollect("CPO-new");
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(list.SetBillingRewardInfo(piece("CPO-old", i)));
  for (std::size_t i = 0; i < TRewardList::kMaxBillingPieces + 7; ++i)
    list.SetBillingRewardInfo(piece("CPO-new", static_cast<int>(i) + 1));
  EXPECT_EQ(list.DroppedBillingPieces(), 2007u);
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(lines.size(), 100u);  // a few a second, not one per piece
  EXPECT_NE(lines.front().find("no draw collects the answer to CPO-old"), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("2000 pieces wait already"), std::string::npos) << lines.back();

  common::TPubwinChunkRec out;
  std::size_t taken = 0;
  while (list.TakeBillingRewardInfo(out)) EXPECT_EQ(out.pieceNumber, static_cast<int>(++taken));
  EXPECT_EQ(taken, TRewardList::kMaxBillingPieces);
  // The collection ended: what is queued goes, later pieces of its query too.
  EXPECT_TRUE(list.SetBillingRewardInfo(piece("CPO-new", 1)));
  list.EndBillingCollect();
  EXPECT_FALSE(list.TakeBillingRewardInfo(out));
  EXPECT_FALSE(list.SetBillingRewardInfo(piece("CPO-new", 2)));
}

// Nothing takes the report queues yet: they keep a bounded number and tell of the rest.
TEST(TMonitorInfoListTest, ReportQueuesAreBoundedAndTellOfDrops) {
  TMonitorInfoList list;
  std::vector<std::string> lines;
  list.SetDropLog([&](const std::string& text) { lines.push_back(text); });
  for (std::size_t i = 0; i < TMonitorInfoList::kMaxQueued + 500; ++i) {
    list.AddPcStatusReport("status " + std::to_string(i));
    list.AddHardwareReport("hardware " + std::to_string(i));
  }
  EXPECT_EQ(list.DroppedCount(), 1000u);
  // One line per queue in the period, not one per drop.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("status report queue full"), std::string::npos) << lines[0];
  std::string text;
  std::size_t taken = 0;
  while (list.TakePcStatusReport(text)) ++taken;
  EXPECT_EQ(taken, TMonitorInfoList::kMaxQueued);
  EXPECT_EQ(text, "status " + std::to_string(TMonitorInfoList::kMaxQueued - 1));  // the oldest are kept
  EXPECT_TRUE(list.AddPcStatusReport("after"));
}

TEST(TMonitorInfoListTest, ReportPcSeenCodes) {
  TMonitorInfoList store;
  std::int32_t protect = -5;
  EXPECT_EQ(store.ReportPcSeen("PC01", "10.0.0.2", 100, "AA", protect), 4);
  EXPECT_EQ(protect, 0);
  EXPECT_EQ(store.ReportPcSeen("PC01", "10.0.0.2", 110, "AA", protect), 0);
  EXPECT_EQ(store.ReportPcSeen("PC01", "10.0.0.5", 120, "AA", protect), 1);
  EXPECT_EQ(store.ReportPcSeen("PC01", "10.0.0.5", 130, "BB", protect), 1);
  auto rows = store.GetPcTable();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Ip, "10.0.0.5");
  EXPECT_EQ(rows[0].Mac, "BB");
  EXPECT_EQ(rows[0].LastTime, 130);
  EXPECT_EQ(rows[0].LoginTime, 100);
  EXPECT_TRUE(store.SetPcProtectStatus("PC01", 2));
  EXPECT_FALSE(store.SetPcProtectStatus("pc01", 2));  // PC lookups are exact
  EXPECT_EQ(store.ReportPcSeen("PC01", "10.0.0.5", 140, "BB", protect), 0);
  EXPECT_EQ(protect, 2);
}

TEST(TMonitorInfoListTest, ProtectionTransitions) {
  struct Row {
    const char* what;
    std::int32_t status, lock;           // starting row
    bool seat;                           // true: ReportSeatState, false: SetBillingOnline
    std::int32_t kindOrSeatValue, locked;
    bool result;
    std::int32_t endStatus, endLock;
  } rows[] = {
      {"billing kind 2 on open anomaly", -1, 0, false, 2, 0, true, 2, 0},
      {"billing kind 2 on billed", 1, 0, false, 2, 0, false, 1, 0},
      {"billing kind 1 on anomaly", -1, 0, false, 1, 0, true, 1, 0},
      {"billing kind 0 on billed", 1, 0, false, 0, 0, true, 0, 0},
      {"seat unlock, billed", 1, 1, true, 0, 0, false, 1, 0},
      {"seat unlock, admin", 0, 1, true, 2, 0, true, 2, 0},
      {"seat locks", 2, 0, true, 0, 1, true, 0, 1},
      {"seat admin unlocked", -1, 0, true, 2, 0, true, 2, 0},
      {"seat nothing new", 1, 0, true, 0, 0, false, 1, 0},
  };
  for (const auto& r : rows) {
    TMonitorInfoList store;
    store.AddProtectPc("PC01", "10.0.0.2", 1);
    // Drive the row to its starting state through the public operations.
    std::int32_t newStatus = 0, oldStatus = 0;
    std::string errorId;
    if (r.lock == 1) store.ReportSeatState("PC01", 0, newStatus, oldStatus, errorId, 2, 1);
    if (r.status == 1) store.SetBillingOnline("PC01", 1, oldStatus, errorId, 3);
    if (r.status == 2) store.SetBillingOnline("PC01", 2, oldStatus, errorId, 3);
    if (r.status == -1) {
      ASSERT_TRUE(store.SetProtectCheck("PC01", "PRI1", 0, 3, -1, 0)) << r.what;
    }
    if (r.status == -1) {
      ASSERT_FALSE(store.SetProtectCheck("PC01", "PRI2", 0, 3, -1, 0)) << "expected status differs";
    }
    bool result = false;
    if (r.seat) {
      result = store.ReportSeatState("PC01", r.kindOrSeatValue, newStatus, oldStatus, errorId, 50, r.locked);
    } else {
      result = store.SetBillingOnline("PC01", r.kindOrSeatValue, oldStatus, errorId, 50);
    }
    EXPECT_EQ(result, r.result) << r.what;
    const auto table = store.GetProtectTable();
    EXPECT_EQ(table[0].Status, r.endStatus) << r.what;
    EXPECT_EQ(table[0].LockStatus, r.endLock) << r.what;
    if (r.status == -1 && r.result) {
      EXPECT_EQ(errorId, "PRI1") << r.what;
    }
  }
  TMonitorInfoList store;
  std::int32_t oldStatus = 0;
  std::string errorId;
  EXPECT_FALSE(store.SetBillingOnline("NOPC", 2, oldStatus, errorId, 1));
}

TEST(TSeatHttpCommandsTest, HlIpListItemsAreComparedWhole) {
  struct Row {
    const char* list;
    const char* name;
    bool in;
  } rows[] = {
      {"PC01,PC02", "pc02", true},  {"PC01, PC02 ", "PC02", true}, {"PC010,PC02", "PC01", false},
      {"PC01", "PC0", false},       {"", "PC01", false},           {"PC01,", "", false},
  };
  for (const auto& r : rows) EXPECT_EQ(TSeatHttpCommands::IsInHlIpList(r.list, r.name), r.in) << r.list << "|" << r.name;
}

TEST(TSeatHttpCommandsTest, DayCountSince1899) {
  EXPECT_DOUBLE_EQ(TSeatHttpCommands::ToDayCount(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
  EXPECT_DOUBLE_EQ(TSeatHttpCommands::ToDayCount(QDateTime(QDate(2024, 1, 2), QTime(18, 0))), 45293.75);
}

}  // namespace
}  // namespace quorvan::core
