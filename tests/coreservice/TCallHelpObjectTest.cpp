/*
 * Tests the call admission of TCallHelpObject against a CallsFixture that supplies the object, its
 * storage and a parsed configuration. Each test parses a configuration text built by configText,
 * then makes calls through the call helper; the result code, the announce flag and the hours text
 * show each decision, and storedCalls reads back what storage kept. The cases cover the same-seat
 * stand interval, the hold while an announcement is pending, the hours switches per kind, goods
 * counts and busy activities, the packing of call batches, and an object given no configuration.
 */
#include "coreservice/calls/TCallHelpObject.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TCallInfoRec.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/config/TConfigCSList.h"
#include "platform/Clock.h"
#include "tests/coreservice/CallsFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorvan::core {
namespace {

// A configuration document with the call keys the admission reads.
std::string configText(const std::string& callDates, int callStart, const std::string& goodsDates, int goodsStart,
                       int interval = 30, int standInterval = 30) {
  // Only the hours lists, their start switches and the two intervals vary; the remaining keys are
  // fixed values so that ParseConfig accepts the document.
  return std::string(R"({"SPEECH":{"CLIENT_URL_ADDR":"","CLOUND_SERVER_DIR":"","CENTER_SERVER_DIR":"",)") +
         R"("CLIENT_SHOW_MODEL":"[]","BROADCAST":{"CALL_INTERVAL":)" + std::to_string(interval) +
         R"(,"CALL_STAND_INTERVAL":)" + std::to_string(standInterval) +
         R"(,"CALL_TYPETEXT_LIST":{},"CALL_DATE_LIST":")" + callDates + R"(","CALL_DATE_START":)" +
         std::to_string(callStart) + R"(,"GOODS_DATE_LIST":")" + goodsDates + R"(","GOODS_DATE_START":)" +
         std::to_string(goodsStart) + R"(}},"SYSTEM":{"CLIENT_MODAL":1,"CLIENT_SHOW_INDEX":1,"CLIENT_SKIN":1}})";
}

class TCallHelpObjectTest : public test::CallsFixture {
 protected:
  // Resets both outputs before each call, so a refused call cannot show values left over from the
  // call before it. serial rises on every call, refused ones included, so the identifiers run
  // {CALL1}/CHT1, {CALL2}/CHT2 and so on. Kinds 4 and up carry the text "text" and the others an
  // empty text; the seat name is "PC" plus the key.
  std::int32_t call(const std::string& key, int kind, int now, int count = 1) {
    announce = false;
    hours.clear();
    const std::string n = std::to_string(++serial);
    return calls->AddClientCall("{CALL" + n + "}", key, kind, count, kind >= 4 ? "text" : "", "PC" + key, "10.0.0.1",
                                "CHT" + n, now, announce, hours);
  }

  // Counts every stored client call, so a refused call shows as a count that does not grow.
  std::size_t storedCalls() {
    std::vector<std::string> records;
    EXPECT_TRUE(storage->GetClientCallList(records, 0));
    return records.size();
  }

  bool announce = false;
  std::string hours;
  int serial = 0;
};

TEST_F(TCallHelpObjectTest, SameSeatWaitsForItsStandInterval) {
  ASSERT_TRUE(config->ParseConfig(configText("", 0, "", 0, 30, 30)));
  EXPECT_EQ(call("A", 1, 100), 0);
  EXPECT_TRUE(announce);
  calls->ClearPending("");
  // This call comes 20 seconds after the accepted one on seat A, with a 30-second stand interval;
  // the expected 10 matches the seconds still to wait (30 − 20). At 130 the 30 seconds have
  // passed, and the next call is accepted.
  EXPECT_EQ(call("A", 1, 120), 10);
  EXPECT_EQ(call("A", 2, 130), 0);
  EXPECT_EQ(storedCalls(), 2u);
}

TEST_F(TCallHelpObjectTest, OtherSeatIsHeldWhileAnAnnouncementIsPending) {
  ASSERT_TRUE(config->ParseConfig(configText("", 0, "", 0, 30, 30)));
  ASSERT_EQ(call("A", 1, 100), 0);
  EXPECT_EQ(calls->PendingVoiceId(), "CHT1");
  // This call comes 15 seconds after CHT1 was announced, and a call from another seat gets −2
  // while CHT1 is pending.
  EXPECT_EQ(call("B", 1, 115), -2);
  // Another call's identifier leaves the pending one alone.
  calls->ClearPending("CHT999");
  EXPECT_EQ(call("B", 1, 116), -2);
  calls->ClearPending("CHT1");
  EXPECT_EQ(call("B", 1, 117), 0);
  // The pending test covers CALL_INTERVAL seconds only.
  EXPECT_EQ(call("C", 3, 148), 0);
  EXPECT_EQ(storedCalls(), 3u);  // A, B and C; refusals store nothing
}

TEST_F(TCallHelpObjectTest, HoursRulesByKind) {
  // At 10:00, outside 12:00-14:00.
  struct Row {
    // The fields are the hours switch for calls and for goods, the call kind and count, then the
    // expected result, announce flag and hours text.
    int callStart, goodsStart, kind, count;
    std::int32_t result;
    bool announced;
    const char* hoursText;
  };
  const Row rows[] = {
      {2, 0, 1, 1, -3, false, "12:00-14:00"},  // calls refused outside their hours
      {1, 0, 2, 1, 0, false, ""},              // accepted, not announced
      {0, 2, 5, 1, -3, false, "12:00-14:00"},  // goods refused outside their hours
      {0, 0, 5, 1, 0, false, ""},              // goods outside the hours: stored, silent
      {2, 2, 4, 1, 0, false, ""},              // a typed message is never refused or spoken
  };
  // Starting at 1000 and stepping 100 per row keeps each call far past the 30-second intervals.
  // Each row also uses its own seat key, so only the hours rules decide the outcome.
  int now = 1000;
  for (const Row& r : rows) {
    // A fresh configuration per row gives each row its own switches without touching the fixture's
    // configuration.
    TConfigCSList fresh(clock);
    ASSERT_TRUE(fresh.ParseConfig(configText("12:00-14:00", r.callStart, "12:00-14:00", r.goodsStart)));
    calls->SetConfig(&fresh);
    EXPECT_EQ(call("K" + std::to_string(now), r.kind, now), r.result) << r.kind;
    EXPECT_EQ(announce, r.announced) << r.kind;
    EXPECT_EQ(hours, r.hoursText) << r.kind;
    calls->ClearPending("");
    now += 100;
    // The object is pointed back at the fixture's configuration before fresh is destroyed at the
    // end of the loop body, so it is not left holding a pointer to a dead object.
    calls->SetConfig(config.get());
  }
}

TEST_F(TCallHelpObjectTest, GoodsAnnouncedOnlyForCountOneAndNothingDuringActivities) {
  ASSERT_TRUE(config->ParseConfig(configText("", 0, "08:00-12:00", 2)));
  // The goods switch is 2 with hours 08:00-12:00. A goods call for count 3 is stored silently,
  // while a count-1 call from the same seat one second later is announced.
  EXPECT_EQ(call("A", 5, 100, 3), 0);
  EXPECT_FALSE(announce);
  EXPECT_EQ(call("A", 5, 101, 1), 0);
  EXPECT_TRUE(announce);
  // Marking the draw activity busy still lets an ordinary call in but keeps it silent.
  config->SetActivityBusy(TActivityHolder::Draw, true);
  EXPECT_EQ(call("B", 1, 200), 0);
  EXPECT_FALSE(announce);
  EXPECT_EQ(storedCalls(), 3u);
}

TEST_F(TCallHelpObjectTest, CallBatchesHoldPerBatchPackets) {
  // Both intervals are 0, so three calls one second apart are all accepted.
  ASSERT_TRUE(config->ParseConfig(configText("", 0, "", 0, 0, 0)));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(call("S" + std::to_string(i), 4, 100 + i), 0);
  // Each call travels as one packet: an 8-byte header followed by one TCallInfoRec.
  const std::size_t packet = 8 + common::TCallInfoRec::kSize;
  std::vector<std::string> list;
  // The second argument sets the number of calls per batch: 1 gives three single-packet batches,
  // and 2 gives batches of two and one.
  ASSERT_TRUE(calls->GetCallBatches(list, 1, 0));
  ASSERT_EQ(list.size(), 3u);
  for (const auto& text : list) {
    ASSERT_EQ(text.size(), packet);
    EXPECT_EQ(common::TPacketHeaderRec::CodeOf(text), common::MSG_CON_CALL_LIST);
  }
  common::TCallInfoRec first;
  ASSERT_TRUE(first.Decode(list[0].substr(8)));
  EXPECT_EQ(first.cardNumber, "S0");
  ASSERT_TRUE(calls->GetCallBatches(list, 2, 0));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].size(), 2 * packet);
  EXPECT_EQ(list[1].size(), packet);
  // A third argument of 102 leaves a single batch, dropping the calls made at 100 and 101.
  ASSERT_TRUE(calls->GetCallBatches(list, 1, 102));
  EXPECT_EQ(list.size(), 1u);
}

TEST(TCallHelpObjectUnlinkedTest, WithoutConfigurationAFailure) {
  platform::ManualClock clock;
  TCallHelpObject calls(clock);
  bool announce = true;
  std::string hours;
  // Without SetConfig the call fails with −1, and the announce flag, set true beforehand, comes
  // back false.
  EXPECT_EQ(calls.AddClientCall("{X}", "A", 1, 1, "", "PC", "1.2.3.4", "CHT1", 100, announce, hours), -1);
  EXPECT_FALSE(announce);
  std::vector<std::string> list{"stale"};
  // The stale entry is removed even though the call fails.
  EXPECT_FALSE(calls.GetCallBatches(list, 1, 0));
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace quorvan::core
