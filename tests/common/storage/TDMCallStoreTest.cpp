/*
 * Tests the client-call part of TDMOperate through StorageFixture. It covers storing calls with
 * their conversation rows, reading a card's conversation as Base64 text and marking it taken, the
 * fixed-size binary records of the call list and their paged reading, and the first-come rule for
 * taking a call. The helpers decode records, where a short string is a length byte followed by its
 * bytes and integers are little-endian. Several tests also check that a failing call leaves no
 * partial rows and no open transaction.
 */
#include "StorageFixture.h"
#include "common/Base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

using quorvan::storage::SqlRow;
using quorvan::test::StorageFixture;

namespace {

const std::string kHello = "\xe4\xbd\xa0\xe5\xa5\xbd";  // 你好 in UTF-8
// The GBK form of kHello, which is how the records and the Base64 texts return it.
const std::string kHelloGbk = "\xc4\xe3\xba\xc3";
// Quotes, a backslash, LIKE wildcards and an SQL tail, all of which must be stored literally.
const std::string kHostile = "it's \\ \"q\" %_ '; drop table Tb_Client_Call; --";

class CallStoreTest : public StorageFixture {
 protected:
  bool addCall(const std::string& id, const std::string& card, int type, const std::string& text, int time,
               int count = 1) {
    return db->AddClientCall(id, card, type, text, "PC01", "10.0.0.1", time, 0, count);
  }
  static std::string shortString(const std::string& record, std::size_t offset) {
    // The byte at offset gives the length and the string follows it; for example "\x02C4" at 0
    // yields "C4".
    return record.substr(offset + 1, static_cast<unsigned char>(record[offset]));
  }
  static std::int32_t intAt(const std::string& record, std::size_t offset, std::size_t bytes) {
    std::uint32_t v = 0;
    // Little-endian: the bytes 0xC8 0x00 read as 200, and the int32 cast turns four 0xFF bytes
    // into -1.
    for (std::size_t i = 0; i < bytes; ++i) v |= std::uint32_t(static_cast<unsigned char>(record[offset + i])) << (8 * i);
    return static_cast<std::int32_t>(v);
  }
};

TEST_F(CallStoreTest, ConversationKindsReadTogetherAndAreMarkedTaken) {
  ASSERT_TRUE(addCall("C1", "K1", 4, kHello, 100));
  ASSERT_TRUE(addCall("C2", "K1", 5, "order", 200));
  ASSERT_TRUE(addCall("C3", "K1", 1, "", 150));  // not a conversation kind
  ASSERT_TRUE(addCall("C4", "K2", 4, "other card", 120));
  ASSERT_TRUE(db->AddReturnCall("K1", "ok", "CON1", 4, 300));

  // Texts are stored as UTF-8 in both tables.
  EXPECT_EQ(value("select Call_Text from Tb_Client_Call where Call_Id='C1'"), kHello);
  EXPECT_EQ(value("select CallOrReturn_Text from Tb_Return_Call where CallOrReturn_Time=100"), kHello);
  // Four rows: one for each of the three type 4 or 5 calls plus the return, while the type 1 call
  // adds none.
  EXPECT_EQ(value("select count(*) from Tb_Return_Call"), "4");

  std::string text = "stale";
  ASSERT_TRUE(db->GetCallInfoByCardId("K1", 5, text));
  // Each entry holds card, seat, Base64 of the GBK text, time, and 0 for a call or 1 for a return.
  // Entries are joined by ";" in time order 100, 200, 300, and asking for kind 5 also returns the
  // kind 4 call.
  EXPECT_EQ(text, "K1,PC01," + quorvan::common::Base64Encode(kHelloGbk) + ",100,0;K1,PC01," +
                      quorvan::common::Base64Encode("order") + ",200,0;K1,CON1," +
                      quorvan::common::Base64Encode("ok") + ",300,1");
  EXPECT_EQ(quorvan::common::Base64Encode(kHelloGbk), "xOO6ww==");
  // Only the K1 calls of kinds 4 and 5 that were read get status 1.
  EXPECT_EQ(query("select Call_Id, Call_Status from Tb_Client_Call order by Call_Id"),
            (std::vector<SqlRow>{{"C1", "1"}, {"C2", "1"}, {"C3", "0"}, {"C4", "0"}}));

  // Another kind reads only its own rows and marks nothing.
  ASSERT_TRUE(db->GetCallInfoByCardId("K1", 1, text));
  EXPECT_EQ(text, "");
  // An unknown card still returns true, with empty text.
  ASSERT_TRUE(db->GetCallInfoByCardId("nobody", 4, text));
  EXPECT_EQ(text, "");
}

TEST_F(CallStoreTest, Base64TextBreaksAfterEachFullLine) {
  // 57 bytes encode to exactly 76 characters, so the text ends with a single "\r\n" after that
  // full line.
  const std::string text57(57, 'a');  // exactly one line of 76 characters
  const std::string text60(60, 'b');
  ASSERT_TRUE(addCall("C1", "K1", 4, text57, 1));
  ASSERT_TRUE(addCall("C2", "K2", 4, text60, 1));
  std::string out;
  ASSERT_TRUE(db->GetCallInfoByCardId("K1", 4, out));
  EXPECT_EQ(out, "K1,PC01," + quorvan::common::Base64Encode(text57) + "\r\n,1,0");
  ASSERT_TRUE(db->GetCallInfoByCardId("K2", 4, out));
  const std::string b64 = quorvan::common::Base64Encode(text60);
  // 60 bytes give 80 characters: a full line of 76, a break, then the remaining 4 with no trailing
  // break.
  EXPECT_EQ(out, "K2,PC01," + b64.substr(0, 76) + "\r\n" + b64.substr(76) + ",1,0");
}

// The list read a page at a time for a slow reader: the same records in the same order, fixed
// at the newest call when it began, without a call deleted meanwhile.
TEST_F(CallStoreTest, CallsReadAPageAtATimeAreTheListsRecords) {
  // An empty table reports 0 as the last id.
  EXPECT_EQ(db->LastClientCallId(), 0);
  ASSERT_TRUE(addCall("C1", "K1", 1, "", 300));
  ASSERT_TRUE(addCall("C2", "K2", 4, kHello, 100));
  ASSERT_TRUE(addCall("C3", "K3", 5, "order", 200));
  ASSERT_TRUE(addCall("C4", "K4", 2, "", 200));
  std::vector<std::string> whole;
  ASSERT_TRUE(db->GetClientCallList(whole, 0));
  const std::int64_t last = db->LastClientCallId();
  ASSERT_TRUE(addCall("C5", "K5", 1, "", 150));  // after the start: not in this list

  std::vector<std::int64_t> ids;
  // Ids from time 0 up to last leave out C5 and so match the size of the whole list.
  ASSERT_TRUE(db->GetClientCallIds(ids, 0, last));
  ASSERT_EQ(ids.size(), whole.size());
  std::vector<std::string> paged;
  // Pages of three ids: positions [0,3), then [3,4).
  for (std::size_t at = 0; at < ids.size(); at += 3) {
    std::vector<std::string> page;
    ASSERT_TRUE(db->GetClientCallsById(page, {ids.begin() + static_cast<std::ptrdiff_t>(at),
                                              ids.begin() + static_cast<std::ptrdiff_t>(std::min(at + 3, ids.size()))}));
    paged.insert(paged.end(), page.begin(), page.end());
  }
  EXPECT_EQ(paged, whole);

  ASSERT_TRUE(db->GetClientCallIds(ids, 200, last));
  // From time 200 on there are three calls: C1 at 300, and C3 and C4 at 200.
  ASSERT_EQ(ids.size(), 3u);
  exec("delete from Tb_Client_Call where Call_Id='C3'");
  std::vector<std::string> page;
  ASSERT_TRUE(db->GetClientCallsById(page, ids));
  // The deleted C3 is skipped without failing, leaving C4 and then C1.
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(shortString(page[0], 0), "C4");
  EXPECT_EQ(shortString(page[1], 0), "C1");
}

TEST_F(CallStoreTest, HostileTextsAreStoredAsTexts) {
  ASSERT_TRUE(addCall(kHostile, kHostile, 4, kHostile, 5));
  EXPECT_EQ(value("select count(*) from Tb_Client_Call"), "1");
  EXPECT_EQ(value("select Call_CardNumber from Tb_Client_Call"), kHostile);
  std::string out;
  ASSERT_TRUE(db->GetCallInfoByCardId(kHostile, 4, out));
  // The text is ASCII, so the GBK conversion leaves it unchanged inside the Base64.
  EXPECT_EQ(out, kHostile + ",PC01," + quorvan::common::Base64Encode(kHostile) + ",5,0");
  // "%" and "_" are not patterns here: a card that merely matches them finds nothing.
  ASSERT_TRUE(db->GetCallInfoByCardId("%", 4, out));
  EXPECT_EQ(out, "");
}

TEST_F(CallStoreTest, CallRecordsFollowThePacketLayout) {
  const std::string longText(1500, 'x');
  // A 1500-byte text, a seat name with a non-ASCII part, and a count of 3.
  ASSERT_TRUE(db->AddClientCall("ID-2", "CARD", 5, longText, kHello + "PC", "192.168.1.20", 200, 0, 3));
  ASSERT_TRUE(addCall("ID-1", "CARD", 2, "", 100));
  // A call stored before the count column existed reads its count as 0.
  exec("insert into Tb_Client_Call (Call_Id,Call_CardNumber,Call_Type,Call_ComputerId,Call_Ip,Call_Time,Call_Status,"
       "Call_Return_ComputerId) values('ID-0','OLD',1,'PC9','1.2.3.4',50,1,'CON7')");
  // Time 10 is before the list's starting time of 50, so this call is not listed.
  ASSERT_TRUE(db->AddClientCall("ID-late", "C", 1, "", "PC", "ip", 10, 0, 1));

  std::vector<std::string> records = {"stale"};
  // Starting time 50 is inclusive: ID-0 at 50, ID-1 at 100 and ID-2 at 200 come in time order, and
  // the stale entry is replaced.
  ASSERT_TRUE(db->GetClientCallList(records, 50));
  ASSERT_EQ(records.size(), 3u);
  // Every record has the same size, 1217 bytes.
  for (const std::string& r : records) EXPECT_EQ(r.size(), 1217u);

  const std::string& old = records[0];
  EXPECT_EQ(shortString(old, 0), "ID-0");
  // Field offsets: 0 id, 41 card, 82 one-byte type, 83 two-byte count, 85 text, 1086 seat, 1137
  // ip, 1158 time, 1162 status, 1166 returning console. The old row's count reads 0.
  EXPECT_EQ(intAt(old, 83, 2), 0);
  EXPECT_EQ(intAt(old, 1162, 4), 1);
  EXPECT_EQ(shortString(old, 1166), "CON7");

  const std::string& call = records[2];
  EXPECT_EQ(shortString(call, 0), "ID-2");
  EXPECT_EQ(shortString(call, 41), "CARD");
  EXPECT_EQ(intAt(call, 82, 1), 5);
  EXPECT_EQ(intAt(call, 83, 2), 3);
  EXPECT_EQ(call.substr(85, 1001), std::string(1001, 'x'));  // cut, no terminator before the next field
  EXPECT_EQ(shortString(call, 1086), kHelloGbk + "PC");      // seat name back in GBK
  EXPECT_EQ(shortString(call, 1137), "192.168.1.20");
  EXPECT_EQ(intAt(call, 1158, 4), 200);
  EXPECT_EQ(intAt(call, 1162, 4), 0);
  // A call nobody has taken has an empty returning-console field, whose length byte is 0.
  EXPECT_EQ(call[1166], '\0');

  ASSERT_TRUE(db->GetClientCallList(records, 201));
  // 201 is past the newest call at 200, so the list comes back empty.
  EXPECT_TRUE(records.empty());
}

TEST_F(CallStoreTest, ShortStringsCutOnCharacterBoundaries) {
  std::string name;
  // Each kHello.substr(0, 3) is one whole character.
  for (int i = 0; i < 30; ++i) name += kHello.substr(0, 3);  // 30 Chinese characters, 60 GBK bytes
  ASSERT_TRUE(db->AddClientCall("ID", "K", 1, "", name, "ip", 1, 0, 1));
  std::vector<std::string> records;
  ASSERT_TRUE(db->GetClientCallList(records, 0));
  ASSERT_EQ(records.size(), 1u);
  // The seat field holds 50 bytes after its length byte (1137 - 1086 - 1), so the 60 GBK bytes are
  // cut to 50, which is 25 whole characters.
  EXPECT_EQ(static_cast<unsigned char>(records[0][1086]), 50);
  // The field starts with the GBK bytes of the first character.
  EXPECT_EQ(records[0].substr(1087, 2), "\xc4\xe3");
}

TEST_F(CallStoreTest, FailedCallStoresNeitherRow) {
  ASSERT_TRUE(addCall("C1", "K1", 4, "first", 1));
  // The second call with the same id fails, and its conversation row goes with it, leaving one
  // return row and no open transaction.
  EXPECT_FALSE(addCall("C1", "K1", 4, "again", 2));  // same call id
  EXPECT_EQ(value("select count(*) from Tb_Return_Call"), "1");
  EXPECT_FALSE(db->CashierConnection().InTransaction());
}

TEST_F(CallStoreTest, TakingACallIsFirstComeFirstServed) {
  ASSERT_TRUE(addCall("C1", "K1", 1, "", 1));
  std::string name = "CON1";
  // Returns 1 when this console takes the call.
  EXPECT_EQ(db->SetCallReturned("C1", name), 1);
  name = "CON2";
  EXPECT_EQ(db->SetCallReturned("C1", name), 0);
  // A console that comes second gets 0, and name is overwritten with the console that holds the
  // call.
  EXPECT_EQ(name, "CON1");
  EXPECT_EQ(query("select Call_Status, Call_Return_ComputerId from Tb_Client_Call"),
            (std::vector<SqlRow>{{"1", "CON1"}}));
  name = "CON3";
  // An unknown call id also returns 1.
  EXPECT_EQ(db->SetCallReturned("unknown", name), 1);

  // Two consoles at once: exactly one wins.
  ASSERT_TRUE(addCall("C2", "K1", 1, "", 2));
  std::atomic<int> ones{0}, zeros{0};
  std::vector<std::thread> consoles;
  for (int i = 0; i < 8; ++i) {
    consoles.emplace_back([&, i] {
      std::string console = "CON" + std::to_string(i);
      const int r = db->SetCallReturned("C2", console);
      (r == 1 ? ones : zeros)++;
    });
  }
  for (auto& t : consoles) t.join();
  // Of eight concurrent attempts, exactly one gets 1 and the other seven get 0.
  EXPECT_EQ(ones.load(), 1);
  EXPECT_EQ(zeros.load(), 7);
}

// A transaction that cannot open (one is already open on the connection) is the failure result.
TEST_F(CallStoreTest, TransactionThatCannotOpenIsAFailure) {
  ASSERT_TRUE(addCall("C1", "K1", 1, "", 1));
  auto guard = db->CashierConnection().Lock();
  // Opening a transaction ahead of the store's own makes the store's begin fail.
  ASSERT_TRUE(db->CashierConnection().BeginTransaction());
  EXPECT_FALSE(addCall("C2", "K1", 1, "", 1));
  std::string name = "CON";
  // SetCallReturned reports the failed begin as -1, while addCall returns false.
  EXPECT_EQ(db->SetCallReturned("C1", name), -1);
  ASSERT_TRUE(db->CashierConnection().Rollback());
  // After the rollback, only C1 remains.
  EXPECT_EQ(value("select count(*) from Tb_Client_Call"), "1");
}

}  // namespace
