/*
 * Tests the seat store on the cashier file of a scratch database: seat entries and their listed
 * text form, per-seat hardware texts, and three single-row caches that are replaced on each save.
 * Names and texts are stored as GBK bytes and read back as UTF-8. The list readers return false on
 * an empty table, and GetPcList appends to the caller's vector. The cache tests also check that a
 * save runs as one transaction, rolled back when its insert fails and refused when a transaction
 * is already open.
 */
#include "common/storage/TDMPcStore.h"

#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "StoreTestDb.h"

#include <gtest/gtest.h>

using quorvan::storage::TDMPcStore;

namespace {

class PcStoreTest : public ::testing::Test {
 protected:
  quorvan::test::StoreTestDb db;
  TDMPcStore store{db.cashier};
};

// The caller's "kept" entry stays in front, and an empty MAC is still listed as ''.
TEST_F(PcStoreTest, SeatEntryKeepsThePlainForm) {
  ASSERT_TRUE(store.AddPc("pc-07", "192.168.1.21", ""));
  std::vector<std::string> list{"kept"};
  ASSERT_TRUE(store.GetPcList(list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], "kept");
  EXPECT_EQ(list[1], R"({"pcname":'PC-07',"ip":'192.168.1.21',"mac":''})");
}

TEST_F(PcStoreTest, SeatNamesRoundTripThroughTheEntryReader) {
  struct Row {
    std::string name, listedName;
  };
  // Only ASCII letters are upper-cased in the listed name. The Chinese text, quotes and backslash
  // come back unchanged, and the SQL fragment is stored as plain text.
  const std::vector<Row> rows = {
      {"o'brien", "O'BRIEN"},
      {"网吧\"一\"\\b", "网吧\"一\"\\B"},
      {"'; drop table Tb_PcList; --", "'; DROP TABLE TB_PCLIST; --"},
      {"100%_x/y", "100%_X/Y"},
  };
  for (const Row& row : rows) ASSERT_TRUE(store.AddPc(row.name, "10.0.0.1", "AA-BB")) << row.name;
  // Stored as the GBK bytes of the name.
  const auto stored = db.rows(db.cashier, "select PcName from Tb_PcList");
  ASSERT_EQ(stored.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(stored[i][0], quorvan::platform::Utf8ToGbk(rows[i].name));

  std::vector<std::string> list;
  ASSERT_TRUE(store.GetPcList(list));
  ASSERT_EQ(list.size(), rows.size());
  // Each entry must parse with the platform JSON reader despite its single-quoted values.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Json::Value entry;
    std::string error;
    ASSERT_TRUE(quorvan::platform::JsonRead(list[i], entry, &error)) << list[i] << ": " << error;
    EXPECT_EQ(entry["pcname"].asString(), rows[i].listedName);
    EXPECT_EQ(entry["ip"].asString(), "10.0.0.1");
    EXPECT_EQ(entry["mac"].asString(), "AA-BB");
  }
}

TEST_F(PcStoreTest, UpdateAndDeleteFindTheSeatByName) {
  std::vector<std::string> list;
  // An empty table reads as a failure and adds nothing.
  EXPECT_FALSE(store.GetPcList(list));
  EXPECT_TRUE(list.empty());
  ASSERT_TRUE(store.AddPc("PC01", "", ""));
  ASSERT_TRUE(store.AddPc("PC02", "", ""));
  EXPECT_TRUE(store.UpdatePc("PC01", "10.0.0.5", "00-11"));
  EXPECT_TRUE(store.UpdatePc("nobody", "10.0.0.6", "00-22"));  // nothing to change is not a failure
  EXPECT_TRUE(store.DeletePc("PC02"));
  ASSERT_TRUE(store.GetPcList(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], R"({"pcname":'PC01',"ip":'10.0.0.5',"mac":'00-11'})");
}

TEST_F(PcStoreTest, HardwareTextsPerSeat) {
  std::vector<std::string> list;
  EXPECT_FALSE(store.GetPcHardwareInfoList(list));
  // The list yields only the Info texts, in insertion order: PC03 is gone and PC02 holds its
  // updated text.
  ASSERT_TRUE(store.AddPcHardwareInfo("PC01", "CPU:英特尔 i5|RAM:16G"));
  ASSERT_TRUE(store.AddPcHardwareInfo("PC02", "old"));
  ASSERT_TRUE(store.UpdatePcHardwareInfo("PC02", "new 'quoted'"));
  ASSERT_TRUE(store.AddPcHardwareInfo("PC03", "gone"));
  ASSERT_TRUE(store.DeletePcHardwareInfo("PC03"));
  ASSERT_TRUE(store.GetPcHardwareInfoList(list));
  EXPECT_EQ(list, (std::vector<std::string>{"CPU:英特尔 i5|RAM:16G", "new 'quoted'"}));
  EXPECT_EQ(db.rows(db.cashier, "select Info from Tb_PcHardwareInfo where PcName='PC01'")[0][0],
            quorvan::platform::Utf8ToGbk("CPU:英特尔 i5|RAM:16G"));
}

// The three single-row caches behave alike; one table of them.
struct CacheKind {
  const char* table;
  // Puts save and get behind one signature. SavePcStatusInfo takes no time, so its lambdas ignore
  // it.
  bool (*save)(TDMPcStore&, std::int32_t, const std::string&);
  bool (*get)(TDMPcStore&, std::int32_t&, std::string&);
};

const CacheKind kCaches[] = {
    {"Tb_PcStatusInfo",
     [](TDMPcStore& s, std::int32_t, const std::string& t) { return s.SavePcStatusInfo(t); },
     [](TDMPcStore& s, std::int32_t&, std::string& t) { return s.GetPcStatusInfo(t); }},
    {"Tb_PcHardwareConfigInfo",
     [](TDMPcStore& s, std::int32_t time, const std::string& t) { return s.SavePcHardwareConfigInfo(time, t); },
     [](TDMPcStore& s, std::int32_t& time, std::string& t) { return s.GetPcHardwareConfigInfo(time, t); }},
    {"Tb_BarNoticeInfo",
     [](TDMPcStore& s, std::int32_t time, const std::string& t) { return s.SaveBarNoticeInfo(time, t); },
     [](TDMPcStore& s, std::int32_t& time, std::string& t) { return s.GetBarNoticeInfo(time, t); }},
};

TEST_F(PcStoreTest, SingleRowCachesKeepTheLastSave) {
  for (const CacheKind& cache : kCaches) {
    SCOPED_TRACE(cache.table);
    std::int32_t time = -5;
    std::string text = "unchanged";
    // An empty cache reads as a failure and leaves both outputs untouched.
    EXPECT_FALSE(cache.get(store, time, text));
    EXPECT_EQ(time, -5);
    EXPECT_EQ(text, "unchanged");

    ASSERT_TRUE(cache.save(store, 1700000000, "first"));
    ASSERT_TRUE(cache.save(store, 1700000100, "第二 \"x\" 'y' \\"));
    // Two saves leave exactly one row, holding the second text.
    EXPECT_EQ(db.rows(db.cashier, std::string("select count(*) from ") + cache.table)[0][0], "1");
    ASSERT_TRUE(cache.get(store, time, text));
    EXPECT_EQ(text, "第二 \"x\" 'y' \\");
    // The status cache stores no time, so the time is checked only for the other two.
    if (std::string(cache.table) != "Tb_PcStatusInfo") {
      EXPECT_EQ(time, 1700000100);
    }

    // A failing insert rolls the deletion back: the previous row stays.
    db.failInserts(db.cashier, cache.table);
    EXPECT_FALSE(cache.save(store, 1700000200, "third"));
    EXPECT_FALSE(db.cashier.InTransaction());
    ASSERT_TRUE(cache.get(store, time, text));
    EXPECT_EQ(text, "第二 \"x\" 'y' \\");
  }
}

TEST_F(PcStoreTest, ATransactionThatCannotBeginIsAFailure) {
  // With a transaction already open the store cannot start its own. The save fails and writes
  // nothing, as the empty read after the rollback shows.
  ASSERT_TRUE(db.cashier.BeginTransaction());
  EXPECT_FALSE(store.SavePcStatusInfo("x"));
  EXPECT_TRUE(db.cashier.InTransaction());  // the open transaction is not someone else's to end
  ASSERT_TRUE(db.cashier.Rollback());
  std::string text = "unchanged";
  EXPECT_FALSE(store.GetPcStatusInfo(text));
  EXPECT_EQ(text, "unchanged");
}

}  // namespace
