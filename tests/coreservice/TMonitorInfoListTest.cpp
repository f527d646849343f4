#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/monitoring/TMonitorRecords.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvan::core {
namespace {

TEST(TMonitorInfoList, PcSeenCodesFollowAddressAndOnLineState) {
  TMonitorInfoList store;
  std::int32_t protect = -5;
  EXPECT_EQ(store.ReportPcSeen("PC01", "10.0.0.1", 100, "AA", protect), 4);
  EXPECT_EQ(protect, 0);
  EXPECT_EQ(store.ReportPcSeen("PC01", "10.0.0.1", 120, "AA", protect), 0);
  EXPECT_EQ(store.GetPcTable().at(0).LastTime, 120);
  EXPECT_EQ(store.GetPcTable().at(0).LoginTime, 100);
  EXPECT_EQ(store.ReportPcSeen("PC01", "10.0.0.2", 140, "AA", protect), 1);

  // Off line only while no newer report came in.
  EXPECT_FALSE(store.SetPcOfflineIfStale("PC01", 120));
  EXPECT_TRUE(store.SetPcOfflineIfStale("PC01", 140));
  EXPECT_EQ(store.ReportPcSeen("PC01", "10.0.0.3", 200, "BB", protect), 3);
  const TMonitorPcRow row = store.GetPcTable().at(0);
  EXPECT_EQ(row.Ip, "10.0.0.3");
  EXPECT_EQ(row.Mac, "BB");
  EXPECT_EQ(row.LoginTime, 200);
  EXPECT_EQ(row.OnLineStatus, 1);

  EXPECT_FALSE(store.DeletePc("pc01"));  // PC-table lookups are exact
  EXPECT_TRUE(store.DeletePc("PC01"));
  EXPECT_TRUE(store.GetPcTable().empty());
}

TEST(TMonitorInfoList, ProtectionTransitions) {
  TMonitorInfoList store;
  store.AddProtectPc("PC01", "10.0.0.1", 1);
  ASSERT_TRUE(store.SetProtectCheck("PC01", "E1", 3, 50, -1, 0));
  std::int32_t oldStatus = 0;
  std::string errorId;
  EXPECT_TRUE(store.SetBillingOnline("PC01", 1, oldStatus, errorId, 60));
  EXPECT_EQ(oldStatus, -1);
  EXPECT_EQ(errorId, "E1");
  TMonitorProtectRow row = store.GetProtectTable().at(0);
  EXPECT_EQ(row.Status, 1);
  EXPECT_TRUE(row.ErrorId.empty());

  // A locked row: the seat leaving the lock screen while billed only clears the lock.
  std::int32_t newStatus = 0;
  EXPECT_TRUE(store.ReportSeatState("PC01", 0, newStatus, oldStatus, errorId, 70, 1));
  EXPECT_TRUE(store.SetBillingOnline("PC01", 1, oldStatus, errorId, 75));
  EXPECT_FALSE(store.SetProtectCheck("PC01", "E2", 1, 80, -1, 1));  // locked: unchanged
  EXPECT_FALSE(store.ReportSeatState("PC01", 0, newStatus, oldStatus, errorId, 90, 0));
  EXPECT_EQ(store.GetProtectTable().at(0).LockStatus, 0);
  EXPECT_EQ(store.GetProtectTable().at(0).Status, 1);
  EXPECT_TRUE(store.DeleteProtectPc("PC01"));
  EXPECT_FALSE(store.SetProtectIp("PC01", "x"));
}

TEST(TMonitorInfoList, ProtectPassIsDoneOnlyWhenEveryWorkerIsIdle) {
  TMonitorInfoList store;
  EXPECT_FALSE(store.IsProtectPassDone());  // no workers yet
  store.SetProtectWorkerCount(2);
  EXPECT_TRUE(store.IsProtectPassDone());
  TMonitorProtectRow a;
  a.PcName = "A";
  TMonitorProtectRow b;
  b.PcName = "B";
  store.SetProtectJobs({a, b});
  TMonitorProtectJob job;
  ASSERT_TRUE(store.TakeProtectJob(0, job));
  EXPECT_EQ(job.PcName, "A");
  ASSERT_TRUE(store.TakeProtectJob(1, job));
  EXPECT_EQ(job.PcName, "B");
  EXPECT_FALSE(store.IsProtectPassDone());  // table empty, both workers busy
  EXPECT_FALSE(store.TakeProtectJob(0, job));
  EXPECT_FALSE(store.IsProtectPassDone());  // worker 1 still busy
  EXPECT_FALSE(store.TakeProtectJob(1, job));
  EXPECT_TRUE(store.IsProtectPassDone());
}

TEST(TMonitorInfoList, HardwareAndStatusLookupsIgnoreCase) {
  TMonitorInfoList store;
  store.AddHardware("PC01", "{}");
  std::string info;
  EXPECT_TRUE(store.SetHardware("pc01", R"({"cpu_name":"x"})"));
  EXPECT_TRUE(store.GetHardware("Pc01", info));
  EXPECT_EQ(info, R"({"cpu_name":"x"})");
  EXPECT_TRUE(store.DeleteHardware("pc01"));
  EXPECT_FALSE(store.GetHardware("PC01", info));

  std::vector<TMonitorStatusRow> rows;
  std::int32_t flag = 0;
  store.AddPcStatus("PC01", "{}", false, 5);
  EXPECT_FALSE(store.GetPcStatusTableIfChanged(rows, flag));  // not counted
  store.AddPcStatus("PC02", "{}", true, 5);
  ASSERT_TRUE(store.GetPcStatusTableIfChanged(rows, flag));
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Number, 0);
  EXPECT_EQ(rows[1].Number, 1);
  EXPECT_FALSE(store.GetPcStatusTableIfChanged(rows, flag));  // flag was reset
  EXPECT_TRUE(store.SetPcStatus("pc01", "{\"a\":1}", 9));
  ASSERT_TRUE(store.GetPcStatusTableIfChanged(rows, flag));
  EXPECT_EQ(rows[0].Number, 2);
  EXPECT_EQ(rows[0].Time, 9);
  EXPECT_TRUE(store.DeletePcStatus("PC02"));
  ASSERT_TRUE(store.GetPcStatusTableIfChanged(rows, flag));
  EXPECT_EQ(rows.size(), 1u);
}

// The tables are found through an index by name: rows keep the order they were added in, two rows
// of one name (adds do not check) are found and removed first-added first, only ASCII letters
// fold, and a name longer than a row keeps is found by the kept part only.
TEST(TMonitorInfoList, NamedRowsKeepTheirOrderAndFindTheFirstOfAName) {
  TMonitorInfoList store;
  store.AddPcStatus("PC01", "first", false, 1);
  store.AddPcStatus("pc02", "second", false, 2);
  store.AddPcStatus("Pc01", "again", false, 3);
  store.AddPcStatus("机房PC", "cn", false, 4);
  const std::string longName(60, 'x');
  store.AddPcStatus(longName, "long", false, 5);
  std::string info;
  struct Row {
    const char* name;
    bool found;
    const char* info;
  };
  for (const Row& row : {Row{"pc01", true, "first"}, Row{"PC02", true, "second"}, Row{"机房pc", true, "cn"},
                         Row{"PC0l", false, ""}, Row{"PC01 ", false, ""}}) {
    SCOPED_TRACE(row.name);
    info.clear();
    EXPECT_EQ(store.GetPcStatus(row.name, info), row.found);
    EXPECT_EQ(info, row.info);
  }
  EXPECT_FALSE(store.GetPcStatus(longName, info));
  EXPECT_TRUE(store.GetPcStatus(std::string(TMonitorInfoList::kPcNameChars, 'X'), info));

  EXPECT_TRUE(store.DeletePcStatus("PC01"));
  ASSERT_TRUE(store.GetPcStatus("PC01", info));
  EXPECT_EQ(info, "again");
  store.AddPcStatus("PC01", "third", false, 6);
  EXPECT_TRUE(store.SetPcStatus("pc01", "changed", 7));
  std::vector<std::string> order;
  for (const auto& row : store.GetPcStatusTable()) order.push_back(row.PcName + "=" + row.Info);
  EXPECT_EQ(order, (std::vector<std::string>{"pc02=second", "Pc01=changed", "机房PC=cn",
                                             std::string(TMonitorInfoList::kPcNameChars, 'x') + "=long",
                                             "PC01=third"}));
  EXPECT_TRUE(store.DeletePcStatus("pC01"));
  EXPECT_TRUE(store.DeletePcStatus("PC01"));
  EXPECT_FALSE(store.DeletePcStatus("PC01"));

  // The PC table matches exactly.
  store.AddPcIfNew("PC01", "10.0.0.1", "AA");
  EXPECT_FALSE(store.AddPcIfNew("PC01", "10.0.0.2", "BB"));
  EXPECT_TRUE(store.AddPcIfNew("pc01", "10.0.0.3", "CC"));
  EXPECT_TRUE(store.SetPcProtectStatus("pc01", 2));
  EXPECT_EQ(store.GetPcTable().at(0).ProtectStatus, 0);
  EXPECT_EQ(store.GetPcTable().at(1).ProtectStatus, 2);
}

// Every console push request waiting, taken in order.
std::vector<std::string> takeAllPushRequests(TMonitorInfoList& store) {
  std::vector<std::string> taken;
  for (std::string text; store.TakeConsolePushRequest(text);) taken.push_back(text);
  return taken;
}

TEST(TMonitorInfoList, ConsolePushRequestsQueueInOrderAndAreBounded) {
  TMonitorInfoList store;
  EXPECT_TRUE(store.AddConsolePushRequest(3, 17, "127.0.0.1", 40000));
  EXPECT_TRUE(store.AddConsolePushRequest(4, 18, "127.0.0.2", 40001));
  EXPECT_EQ(takeAllPushRequests(store), (std::vector<std::string>{"3,17,40000,127.0.0.1", "4,18,40001,127.0.0.2"}));
  for (std::size_t i = 0; i < TMonitorInfoList::kMaxQueued; ++i) {
    store.AddConsolePushRequest(1, static_cast<std::int64_t>(100 + i), "x", 1);
  }
  EXPECT_FALSE(store.AddConsolePushRequest(1, 1, "x", 1));
}

// A connection asks once, and a connection that closed before its turn leaves the queue, so a
// console behind a crowd of closed connections is next.
TEST(TMonitorInfoList, AConsolePushRequestIsQueuedOnceAndLeavesWithItsConnection) {
  TMonitorInfoList store(3);
  EXPECT_TRUE(store.AddConsolePushRequest(1, 11, "127.0.0.3", 5001));
  EXPECT_TRUE(store.AddConsolePushRequest(1, 11, "127.0.0.3", 5001));
  EXPECT_TRUE(store.AddConsolePushRequest(3, 13, "127.0.0.1", 5003));
  EXPECT_TRUE(store.AddConsolePushRequest(4, 14, "127.0.0.4", 5004));
  // Full, each address holding one: a fourth address waits until there is room.
  EXPECT_FALSE(store.AddConsolePushRequest(2, 12, "127.0.0.2", 5002));
  store.RemoveConsolePushRequest(11);
  store.RemoveConsolePushRequest(99);  // never queued
  EXPECT_TRUE(store.AddConsolePushRequest(1, 15, "127.0.0.5", 5005));
  // Full again: a request whose console is gone, its close not handled yet, makes room.
  const auto connected = [](int connNo, std::int64_t handle) { return !(connNo == 4 && handle == 14); };
  EXPECT_FALSE(store.AddConsolePushRequest(5, 16, "127.0.0.6", 5006, [](int, std::int64_t) { return true; }));
  EXPECT_TRUE(store.AddConsolePushRequest(5, 16, "127.0.0.6", 5006, connected));
  EXPECT_EQ(takeAllPushRequests(store),
            (std::vector<std::string>{"3,13,5003,127.0.0.1", "1,15,5005,127.0.0.5", "5,16,5006,127.0.0.6"}));
  // Taken, it may be asked for again (a console that connects anew gets a new handle anyway).
  store.RemoveConsolePushRequest(13);
  EXPECT_TRUE(store.AddConsolePushRequest(3, 13, "127.0.0.1", 5003));
}

// One PC's connections, however many, take one turn in each round: another PC's console that
// connects after them is served second, and one after a full queue of them is still queued.
// Within one address the newest goes first: the older ones may be connections left half-open.
TEST(TMonitorInfoList, OnePcsConnectionsCannotTakeTheOtherPcsTurns) {
  TMonitorInfoList store;
  const std::size_t crowd = TMonitorInfoList::kMaxQueued + 100;
  for (std::size_t i = 0; i < crowd; ++i) store.AddConsolePushRequest(1, static_cast<std::int64_t>(100 + i), "127.0.0.3", 1);
  EXPECT_TRUE(store.AddConsolePushRequest(7, 7, "127.0.0.1", 4000));
  EXPECT_TRUE(store.AddConsolePushRequest(8, 8, "127.0.0.2", 4001));
  EXPECT_TRUE(store.AddConsolePushRequest(9, 9, "127.0.0.1", 4002));
  const auto taken = takeAllPushRequests(store);
  ASSERT_EQ(taken.size(), TMonitorInfoList::kMaxQueued);
  // In turn: the crowd's newest kept (its oldest gave way to the other PCs), then each console;
  // the same PC's consoles newest first.
  EXPECT_EQ(taken[0], "1,2099,1,127.0.0.3");
  EXPECT_EQ(taken[1], "9,9,4002,127.0.0.1");
  EXPECT_EQ(taken[2], "8,8,4001,127.0.0.2");
  EXPECT_EQ(taken[3], "1,2098,1,127.0.0.3");
  EXPECT_EQ(taken[4], "7,7,4000,127.0.0.1");
  EXPECT_EQ(taken[5], "1,2097,1,127.0.0.3");
}

TEST(TMonitorRecords, RecordsAreExactlySizedAndHardwareIsCutAt1020Bytes) {
  TMonitorPcRow row;
  row.PcName = "PC01";
  row.Ip = "10.0.0.1";
  row.LoginTime = 7;
  row.OnLineStatus = 1;
  const std::string add = TMonitorRecords::PcAdd(row, "42");
  EXPECT_EQ(add.size(), 264u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(add), common::MSG_CON_PC_ADD);
  common::TJsonTextRec rec;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(add, rec));
  EXPECT_EQ(rec.text,
            R"({"openspace":"42","pcname":"PC01","ip":"10.0.0.1","mac":"","logintime":7,"onlinestatus":1,"protectstatus":0})");

  Json::Value hw;
  hw["cpu_name"] = std::string(1100, 'c');
  hw["gpu_name"] = "显卡";
  const std::string packet = TMonitorRecords::Hardware("pc01", platform::JsonWrite(hw));
  EXPECT_EQ(packet.size(), 1032u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(packet), common::MSG_CON_PC_HARDWARE);
  common::TFourPieceTextRec pieces;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(packet, pieces));
  EXPECT_EQ(pieces.text.size(), 1020u);
  EXPECT_EQ(pieces.text.rfind(R"({"pcname":"PC01","cpu":"ccc)", 0), 0u);

  Json::Value small;
  small["gpu_name"] = "显卡";
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(TMonitorRecords::Hardware("PC02", platform::JsonWrite(small)), pieces));
  EXPECT_NE(pieces.text.find(R"("gpu":"显卡")"), std::string::npos) << pieces.text;
}

}  // namespace
}  // namespace quorvan::core
