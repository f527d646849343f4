#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/seats/TSeatHttpCommands.h"
#include "coreservice/activities/TRewardList.h"

#include <gtest/gtest.h>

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
