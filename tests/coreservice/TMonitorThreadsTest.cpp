/*
 * Drives the core service's monitoring threads one step at a time and checks what each step sends
 * and keeps. The fixture supplies databases in a temporary folder, a manual clock, a config and a
 * shared TMonitorInfoList. Each thread is built with callbacks in place of its web, billing and
 * console paths, so a test chooses every answer and records every packet sent. Time only moves
 * when a test advances the clock, and tests that depend on elapsed time also pass the new time to
 * config with SetNowTime before the next Tick. The shared store carries state from one thread to
 * another: PC rows, protection rows, upload items and console push requests.
 */
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/storage/TDMOperate.h"
#include "common/UPublic.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TBarNoticeThread.h"
#include "coreservice/monitoring/TMessageInfoList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/monitoring/TPcProtectMonObject.h"
#include "coreservice/monitoring/TPcHardwareConfigFileThread.h"
#include "coreservice/monitoring/TPcHardwareThreads.h"
#include "coreservice/monitoring/TPcListUpdateThread.h"
#include "coreservice/monitoring/TPcProtectListThread.h"
#include "coreservice/monitoring/TPcProtectOffLinThread.h"
#include "coreservice/monitoring/TPcProtectOperateThread.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "coreservice/monitoring/TPcProtectSendConsoleThread.h"
#include "coreservice/monitoring/TPostThread.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include <string>
#include <thread>
#include <vector>

namespace quorvan::core {
namespace {

// A configuration document with the protection and hardware switches.
std::string configDocument(int protect, int hardware, const std::string& exclusion = {}, int temperature = 0,
                           int voice = 0) {
  // Only the keys below are set. protect, hardware and temperature go to the OPEN_START of BQ, HW
  // and TEMPERATURE, exclusion goes to BQ.HL_IPLIST and voice goes to BQ.VOICE_START. Tests pass 2
  // to switch a feature on and 0 to leave it off. The SPEECH and SYSTEM parts hold fixed values
  // that no test reads back.
  Json::Value doc;
  Json::Value& speech = doc["SPEECH"];
  speech["CLIENT_SHOW_MODEL"] = "[]";
  speech["BROADCAST"]["CALL_TYPETEXT_LIST"]["call_custom"].append("A");
  speech["TIMING"]["TIMING_MUSIC_LIST"] = "[]";
  doc["SYSTEM"]["X"] = 1;
  doc["BQ"]["OPEN_START"] = protect;
  doc["BQ"]["HL_IPLIST"] = exclusion;
  doc["BQ"]["VOICE_START"] = voice;
  doc["HW"]["OPEN_START"] = hardware;
  doc["TEMPERATURE"]["OPEN_START"] = temperature;
  return platform::JsonWrite(doc);
}

// Unwraps a packet built as a JSON text record. A failed read counts as a nonfatal test failure,
// but the record's text is still returned, so the caller's own check still runs.
std::string jsonOf(const std::string& packet) {
  common::TJsonTextRec rec;
  EXPECT_TRUE(common::TPacketBuilder::ReadRec(packet, rec));
  return rec.text;
}

// One call of a send callback: the connection number and the whole packet, header included, so
// that CodeOf can read the message code from it.
struct Sent {
  int connNo;
  std::string packet;
};

class MonitorThreadsFixture : public ::testing::Test {
 protected:
  // ASSERT in SetUp stops the test when the databases cannot be created or upgraded. Config keeps
  // its own current time, so it is seeded from the manual clock here, and tests that move the
  // clock call SetNowTime again.
  void SetUp() override {
    ASSERT_TRUE(storage.Create());
    ASSERT_TRUE(storage.UpgradeDb());
    config.SetNowTime(clock.localNow());
  }

  // Converts a local date and time into the seconds form kept by storage and the store, narrowed
  // to 32 bits. Error start times and last-seen times then line up with the manual clock.
  std::int32_t storeSeconds(const QDateTime& local) {
    return static_cast<std::int32_t>(common::LocalSecondsAsUtc(local));
  }

  // Message codes of the recorded pushes in send order, so that a whole sequence can be compared
  // at once.
  std::vector<std::uint32_t> codes() const {
    std::vector<std::uint32_t> out;
    for (const auto& s : sent) out.push_back(common::TPacketHeaderRec::CodeOf(s.packet));
    return out;
  }

  // Members are built in declaration order. The folder exists before storage opens its two
  // database files in it, and the clock exists before storage and config take it.
  test::TempDir dir;
  // The clock starts at noon and never moves unless a test sets it.
  platform::ManualClock clock{QDateTime(QDate(2024, 5, 6), QTime(12, 0))};
  storage::TDMOperate storage{dir.path() / "Cashier.db", dir.path() / "Music.db", &clock};
  TConfigCSList config{clock};
  // The shared in-memory state that every thread under test reads and writes.
  TMonitorInfoList store;
  std::vector<Sent> sent;
  // The fixture's push thread sends through the recording lambda, which ignores the handle, the
  // integer and the string arguments.
  TPcProtectSendConsoleThread push{store, config, &storage,
                                   [this](int connNo, std::int64_t, int, const std::string&, const std::string& packet) {
                                     sent.push_back({connNo, packet});
                                   }};
};

// Seventy audit songs are stored, but the expected push holds fifty, song0 to song49 in the order
// they were added. The hardware entry and the monitor error are stored only to show that they are
// left out.
TEST_F(MonitorThreadsFixture, NewConsoleGetsOldestAuditSongsAndEveryPcWithOneOpenspace) {
  for (int i = 0; i < 70; ++i) storage.AddAuditMusic("singer", "song" + std::to_string(i), 1000 + i);
  std::int32_t protect = 0;
  store.ReportPcSeen("PC01", "10.0.0.1", 50, "AA", protect);
  store.ReportPcSeen("PC02", "10.0.0.2", 60, "BB", protect);
  store.AddHardware("PC01", R"({"cpu_name":"x"})");
  storage.AddMonitorError("E1", "PC01", "10.0.0.1", storeSeconds(clock.localNow()));

  EXPECT_FALSE(push.Tick());  // nobody connected
  // The console on connection 7 with handle 70 asks for the initial state, and every packet of the
  // push must go to connection 7.
  store.AddConsolePushRequest(7, 70, "127.0.0.1", 4000);
  ASSERT_TRUE(push.Tick());
  // Both switches off: songs and PC rows only.
  ASSERT_EQ(sent.size(), 52u);
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(common::TPacketHeaderRec::CodeOf(sent[i].packet), common::MSG_CON_SONG_AUDIT);
  EXPECT_NE(jsonOf(sent[0].packet).find("\"song0\""), std::string::npos) << jsonOf(sent[0].packet);
  EXPECT_NE(jsonOf(sent[49].packet).find("\"song49\""), std::string::npos);
  Json::Value a;
  Json::Value b;
  ASSERT_TRUE(platform::JsonRead(jsonOf(sent[50].packet), a));
  ASSERT_TRUE(platform::JsonRead(jsonOf(sent[51].packet), b));
  EXPECT_EQ(a["pcname"].asString(), "PC01");
  EXPECT_EQ(b["pcname"].asString(), "PC02");
  // logintime in a row is the value given to ReportPcSeen, 50 for PC01, and one push gives both
  // rows the same openspace value.
  EXPECT_EQ(a["openspace"], b["openspace"]);
  EXPECT_EQ(a["logintime"].asInt(), 50);
  EXPECT_EQ(sent[0].connNo, 7);
}

// Requests of consoles that left before their turn are dropped as they are taken, without a push
// (and without taking a push's second): the next console still there is served.
TEST_F(MonitorThreadsFixture, RequestsOfConsolesGoneAreDroppedAsTheyAreTaken) {
  std::int32_t protect = 0;
  store.ReportPcSeen("PC01", "10.0.0.1", 50, "AA", protect);
  // The last constructor argument is asked, for each request taken, whether the console with that
  // connection and handle is still there. It answers yes for every handle outside this set. This
  // push thread gets no storage, and it still sends the PC row.
  const std::set<std::int64_t> gone{11, 12, 14};
  TPcProtectSendConsoleThread dropping{
      store, config, nullptr,
      [this](int connNo, std::int64_t, int, const std::string&, const std::string& packet) {
        sent.push_back({connNo, packet});
      },
      [&gone](int, std::int64_t handle) { return gone.count(handle) == 0; }};
  // Connections 1 to 4 ask with handles 11 to 14. The first Tick drops the requests of connections
  // 1 and 2, serves connection 3 with its single PC row, and leaves the request of connection 4
  // queued. The second Tick takes and drops that request and returns false.
  for (int i = 1; i <= 4; ++i) store.AddConsolePushRequest(i, 10 + i, "127.0.0.1", 4000 + i);
  ASSERT_TRUE(dropping.Tick());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].connNo, 3);
  EXPECT_FALSE(dropping.Tick());  // the last one left as well
  EXPECT_EQ(sent.size(), 1u);
  std::string left;
  EXPECT_FALSE(store.TakeConsolePushRequest(left));
}

TEST_F(MonitorThreadsFixture, SwitchesAddAnomaliesOfTheLastTwoDaysAndHardware) {
  ASSERT_TRUE(config.ParseConfig(configDocument(2, 2)));
  ASSERT_EQ(config.GetConfigInfo().ProtectInfo.OPEN_START, 2);
  // Errors count from midnight two days back. E1, one minute past that point, and E2, from today,
  // are pushed, while OLD, from three days back, is not.
  const QDateTime midnight(clock.localNow().date(), QTime(0, 0));
  storage.AddMonitorError("OLD", "PC01", "10.0.0.1", storeSeconds(midnight.addDays(-3)));
  storage.AddMonitorError("E1", "PC01", "10.0.0.1", storeSeconds(midnight.addDays(-2).addSecs(60)));
  storage.AddMonitorError("E2", "PC02", "10.0.0.2", storeSeconds(midnight.addSecs(60)));
  store.AddHardware("PC01", R"({"cpu_name":"x"})");

  store.AddConsolePushRequest(1, 1, "127.0.0.1", 4000);
  // No songs are stored and no PCs are seen here, so the expected sequence holds only the two
  // error rows and then the one hardware row.
  ASSERT_TRUE(push.Tick());
  ASSERT_EQ(codes(), (std::vector<std::uint32_t>{common::MSG_CON_PC_ERROR_ADD, common::MSG_CON_PC_ERROR_ADD,
                                                 common::MSG_CON_PC_HARDWARE}));
  EXPECT_NE(jsonOf(sent[0].packet).find("\"E1\""), std::string::npos);
  EXPECT_NE(jsonOf(sent[1].packet).find("\"E2\""), std::string::npos);
}

// E1 has no end time and E2 was ended at 200, so CloseOpenErrors closes only E1 and returns 1. The
// close is queued in storage as one upload of type 3. Its text starts with PWI and carries, after
// the first '=', a JSON array with the error id and the PC name. A second call finds nothing open
// and returns 0.
TEST_F(MonitorThreadsFixture, StartClosesOpenAnomaliesAndStoresTheirUploads) {
  storage.AddMonitorError("E1", "PC01", "10.0.0.1", 100);
  storage.AddMonitorError("E2", "PC02", "10.0.0.2", 100);
  storage.SetMonitorErrorEnd("E2", 200);
  EXPECT_EQ(TPcProtectMonObject::CloseOpenErrors(storage), 1);
  std::vector<std::string> open;
  EXPECT_FALSE(storage.GetOpenMonitorErrors(open));
  std::vector<storage::TMonitorSubmitItem> uploads;
  ASSERT_TRUE(storage.GetMonitorInfoSubmitList(uploads));
  ASSERT_EQ(uploads.size(), 1u);
  const std::string& text = uploads[0].text;
  EXPECT_EQ(text.rfind("PWI", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.find('=') + 1), R"([{"errorid":"E1","pcname":"PC01","endtime":1}])");
  EXPECT_EQ(uploads[0].type, 3);
  EXPECT_EQ(TPcProtectMonObject::CloseOpenErrors(storage), 0);
}

TEST_F(MonitorThreadsFixture, MessageCountFollowsTheStampWithTheIsNewRule) {
  TMessageInfoList info;
  std::string reply;
  int fetches = 0;
  std::vector<std::string> toAll;
  // The fetch callback counts each web request and reports failure when the reply is empty. The
  // second callback collects packets meant for every console.
  TMessageCheckThread check(
      config, info,
      [&](std::string& out) {
        ++fetches;
        out = reply;
        return !reply.empty();
      },
      [&](const std::string& packet) { toAll.push_back(packet); });
  TChangeTimes stamps;
  stamps.message_time = 5;
  config.SetChangeTimes(stamps);

  EXPECT_FALSE(check.Tick());  // web link down
  EXPECT_EQ(fetches, 0);
  config.SetIsWebLink(true);
  reply = "not json";
  EXPECT_FALSE(check.Tick());
  reply = R"({"status":1,"data":{"r_count":3,"new_time":900,"computer_num":"PC07"}})";
  ASSERT_TRUE(check.Tick());  // the failed poll is repeated while the stamp stays new
  ASSERT_EQ(toAll.size(), 1u);
  EXPECT_EQ(jsonOf(toAll[0]), R"({"count":3,"time":900,"pcname":"PC07","isnew":1})");
  EXPECT_FALSE(check.Tick());  // stamp handled: no request
  // Fetch one got the unparsable reply and fetch two got the good one. The Tick after that made no
  // request.
  EXPECT_EQ(fetches, 2);

  // A new stamp polls again. The reply is unchanged, so count 3 and time 900 match what was last
  // sent.
  stamps.message_time = 6;
  config.SetChangeTimes(stamps);
  EXPECT_FALSE(check.Tick());  // same count and time: nothing sent
  stamps.message_time = 7;
  config.SetChangeTimes(stamps);
  // The count falls from 3 to 2 at the same time 900, and the broadcast record carries isnew 0.
  // The first record, sent with no earlier count, carried 1.
  reply = R"({"status":1,"data":{"r_count":2,"new_time":900,"computer_num":"PC07"}})";
  ASSERT_TRUE(check.Tick());
  EXPECT_EQ(jsonOf(toAll.back()), R"({"count":2,"time":900,"pcname":"PC07","isnew":0})");

  std::string packet;
  // The packet kept in TMessageInfoList has a fixed total size and an empty pcname, unlike the
  // broadcast record that named PC07.
  ASSERT_TRUE(info.GetMessageCountPacket(packet));
  EXPECT_EQ(packet.size(), 264u);
  EXPECT_EQ(jsonOf(packet), R"({"count":2,"time":900,"pcname":"","isnew":0})");
}

TEST_F(MonitorThreadsFixture, UploadsWaitForTheWebLinkThenGoInOrderAndRefusedOnesQueueAgain) {
  storage.AddMonitorInfoSubmit("PWI-A", "[1]", 3);  // left from the last run
  std::vector<std::pair<std::int32_t, std::string>> posted;
  std::string refuseInfo;
  // The post callback records the kind and text, then answers status 0 for the text named by
  // refuseInfo and status 1 otherwise. It always returns true, so the status in the reply decides
  // whether Tick reports success.
  TPostThread post(store, config, &storage, [&](std::int32_t kind, const std::string& info, std::string& reply) {
    posted.emplace_back(kind, info);
    reply = info == refuseInfo ? R"({"status":0})" : R"({"status":1})";
    return true;
  });
  // Load queues the uploads kept in storage and returns how many it added: here only PWI-A.
  EXPECT_EQ(post.Load(), 1);
  storage.AddMonitorInfoSubmit("PWI-B", "[2]", 1);
  // PWI-B is both stored and queued, as a producer does. PWI-T is only queued, so it never has a
  // stored row.
  store.AddUploadItem("PWI-B", "[2]", 1);
  store.AddUploadItem("PWI-T", "[5]", 5);

  EXPECT_FALSE(post.Tick());  // web link down: nothing leaves
  EXPECT_TRUE(posted.empty());
  config.SetIsWebLink(true);
  refuseInfo = "[1]";
  EXPECT_FALSE(post.Tick());  // refused kind 3: back to the end
  refuseInfo = "[5]";
  // B is accepted, so Tick returns true.
  EXPECT_TRUE(post.Tick());
  EXPECT_FALSE(post.Tick());  // refused kind 5: dropped
  refuseInfo.clear();
  EXPECT_TRUE(post.Tick());
  EXPECT_FALSE(post.Tick());  // queue empty
  // Trace: A is refused and moved to the end, B is accepted, T is refused and dropped for its kind
  // 5, A is accepted on its second try, and then the queue is empty.
  const std::vector<std::pair<std::int32_t, std::string>> want{{3, "[1]"}, {1, "[2]"}, {5, "[5]"}, {3, "[1]"}};
  EXPECT_EQ(posted, want);
  std::vector<storage::TMonitorSubmitItem> left;
  EXPECT_FALSE(storage.GetMonitorInfoSubmitList(left));  // accepted ones left storage
}

TEST_F(MonitorThreadsFixture, UploadsThatDidNotFitTheQueueAreTakenFromStorageWhenItDrains) {
  // A long outage: more uploads kept in storage than the queue holds.
  constexpr std::size_t kCap = 4;
  // Eleven uploads are stored and offered to a queue of four.
  TMonitorInfoList small(kCap);
  const std::size_t stored = 2 * kCap + 3;
  for (std::size_t i = 0; i < stored; ++i) {
    const std::string id = "PWI-" + std::to_string(i);
    storage.AddMonitorInfoSubmit(id, "[" + std::to_string(i) + "]", 2);
    small.AddUploadItem(id, "[" + std::to_string(i) + "]", 2);
  }
  std::vector<std::string> posted;
  TPostThread post(small, config, &storage, [&](std::int32_t, const std::string& info, std::string& reply) {
    posted.push_back(info);
    reply = R"({"status":1})";
    return true;
  });
  config.SetIsWebLink(true);
  // Every Tick must post one accepted upload, so the queue has to be refilled from storage as it
  // drains until all eleven have gone.
  for (std::size_t i = 0; i < stored; ++i) ASSERT_TRUE(post.Tick()) << i;
  EXPECT_FALSE(post.Tick());
  ASSERT_EQ(posted.size(), stored);
  // Sorting and then calling unique detects a text posted twice, because unique returns end only
  // when no neighbours are equal.
  std::sort(posted.begin(), posted.end());
  EXPECT_EQ(std::unique(posted.begin(), posted.end()), posted.end());  // each once
  std::vector<storage::TMonitorSubmitItem> left;
  EXPECT_FALSE(storage.GetMonitorInfoSubmitList(left));
}

TEST_F(MonitorThreadsFixture, ARefillQueuesNoUploadThatIsQueuedOrBeingPosted) {
  // A producer stores its upload before queueing it: a refill in between must not make two.
  storage.AddMonitorInfoSubmit("PWI-A", "[1]", 2);
  storage.AddMonitorInfoSubmit("PWI-B", "[2]", 2);
  std::vector<std::string> posted;
  bool refuse = false;
  // self is filled in after construction because the callback needs the thread it belongs to.
  // During every post, Load must add nothing, since each stored upload is already queued or is the
  // one being posted.
  TPostThread* self = nullptr;
  TPostThread post(store, config, &storage, [&](std::int32_t, const std::string& info, std::string& reply) {
    posted.push_back(info);
    EXPECT_EQ(self->Load(), 0) << "a refill during the post of " << info;
    reply = refuse ? R"({"status":0})" : R"({"status":1})";
    return true;
  });
  self = &post;
  // Load queues both stored uploads and returns 2.
  EXPECT_EQ(post.Load(), 2);
  store.AddUploadItem("PWI-A", "[1]", 2);  // the producer, after the refill
  config.SetIsWebLink(true);

  refuse = true;
  EXPECT_FALSE(post.Tick());  // A refused: back to the end, once
  refuse = false;
  EXPECT_TRUE(post.Tick());   // B
  EXPECT_TRUE(post.Tick());   // A
  EXPECT_FALSE(post.Tick());  // nothing twice
  // A is posted twice only because it was refused once. The producer's second AddUploadItem of A
  // made no extra entry.
  EXPECT_EQ(posted, (std::vector<std::string>{"[1]", "[2]", "[1]"}));
  std::vector<storage::TMonitorSubmitItem> left;
  EXPECT_FALSE(storage.GetMonitorInfoSubmitList(left));
}

TEST_F(MonitorThreadsFixture, PcListFollowsTheWebListAndTheExclusionList) {
  // The exclusion list is matched regardless of case, and the blank after the comma is ignored.
  // pc09 later keeps PC09 out of the web list, and Pc08 removes PC08.
  ASSERT_TRUE(config.ParseConfig(configDocument(0, 0, "pc09, Pc08")));
  // Two PCs are in storage. Load puts both into the store, returns 2 and broadcasts an add for
  // each.
  storage.AddPc("PC01", "10.0.0.1", "AA");
  storage.AddPc("PC08", "10.0.0.8", "88");
  std::string reply;
  int fetches = 0;
  std::vector<std::string> toAll;
  TPcListUpdateThread list(
      store, config, &storage,
      [&](std::string& out) {
        ++fetches;
        out = reply;
        return true;
      },
      [&](const std::string& packet) { toAll.push_back(packet); });
  EXPECT_EQ(list.Load(), 2);
  ASSERT_EQ(toAll.size(), 2u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toAll[0]), common::MSG_CON_PC_ADD);
  toAll.clear();

  list.Tick();  // the exclusion pass removes PC08; the web link is down
  ASSERT_EQ(store.GetPcTable().size(), 1u);
  ASSERT_EQ(toAll.size(), 1u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toAll[0]), common::MSG_CON_PC_DROP);
  EXPECT_NE(jsonOf(toAll[0]).find(R"("pcname":"PC08")"), std::string::npos) << jsonOf(toAll[0]);
  toAll.clear();

  config.SetIsWebLink(true);
  list.Tick();  // computer_time 0: no request
  EXPECT_EQ(fetches, 0);
  TChangeTimes stamps;
  stamps.computer_time = 11;
  config.SetChangeTimes(stamps);
  // The web list names pc02 and PC09. PC09 is excluded, pc02 is kept in upper case, and PC01,
  // absent from the list, is dropped. The protection table follows with one row.
  reply = R"({"status":1,"data":[{"c_name":"pc02"},{"c_name":"PC09"}]})";
  list.Tick();
  EXPECT_EQ(fetches, 1);
  const auto rows = store.GetPcTable();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PcName, "PC02");
  EXPECT_EQ(store.GetProtectTable().size(), 1u);
  ASSERT_EQ(toAll.size(), 2u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toAll[0]), common::MSG_CON_PC_DROP);  // PC01 left the web list
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toAll[1]), common::MSG_CON_PC_ADD);
  // Storage now holds only the new list.
  std::vector<std::string> stored;
  ASSERT_TRUE(storage.GetPcList(stored));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].find("PC02"), std::string::npos);

  list.Tick();  // the same stamp: no second request
  EXPECT_EQ(fetches, 1);

  // The stamp moves while the list is being fetched: that older list does not count for it.
  stamps.computer_time = 12;
  config.SetChangeTimes(stamps);
  bool moveDuringFetch = true;
  // A second thread over the same store shares the fetch counter. Its first fetch moves the stamp
  // from 12 to 13 while the reply for 12 is being read.
  TPcListUpdateThread moving(
      store, config, &storage,
      [&](std::string& out) {
        ++fetches;
        if (moveDuringFetch) {
          stamps.computer_time = 13;
          config.SetChangeTimes(stamps);
          moveDuringFetch = false;
        }
        out = reply;
        return true;
      },
      [&](const std::string& packet) { toAll.push_back(packet); });
  moving.Tick();
  EXPECT_EQ(fetches, 2);
  moving.Tick();  // asked again for 13
  EXPECT_EQ(fetches, 3);
  // Stamp 13 was handled by the previous fetch, so no request is made. That is three fetches in
  // all: one from the first thread and two from this one.
  moving.Tick();
  EXPECT_EQ(fetches, 3);
}

TEST_F(MonitorThreadsFixture, HardwareReportsReachConsolesStorageAndWebOncePerChange) {
  ASSERT_TRUE(config.ParseConfig(configDocument(0, 2)));
  std::string reply;
  std::vector<std::string> toAll;
  TPcHardwareListUpdateThread hardware(
      store, config, &storage,
      [&](std::string& out) {
        out = reply;
        return true;
      },
      [&](const std::string& packet) { toAll.push_back(packet); });
  // The report uses lowercase pc01 and the keys gpu, harddisk, camera and gpu_name. extra is not
  // one of the compared keys.
  Json::Value report;
  report["pcname"] = "pc01";
  report["gpu"] = "G";
  report["harddisk"] = "D";
  report["camera"] = "U";
  report["gpu_name"] = "显卡";
  report["extra"] = 1;
  // A changed report goes to every console, to storage and to the web queue.
  ASSERT_TRUE(hardware.HandleReport(platform::JsonWrite(report)));
  ASSERT_EQ(toAll.size(), 1u);
  EXPECT_EQ(toAll[0].size(), 1032u);
  TMonitorUploadItem upload;
  // The upload is kind 4. Its array's first entry renames the keys: pc_name in upper case, gcard,
  // disk, usb and gcard_name.
  ASSERT_TRUE(store.TakeUploadItem(upload));
  EXPECT_EQ(upload.Kind, 4);
  Json::Value posted;
  ASSERT_TRUE(platform::JsonRead(upload.Info, posted));
  EXPECT_EQ(posted[0]["pc_name"].asString(), "PC01");
  EXPECT_EQ(posted[0]["gcard"].asString(), "G");
  EXPECT_EQ(posted[0]["disk"].asString(), "D");
  EXPECT_EQ(posted[0]["usb"].asString(), "U");
  EXPECT_EQ(posted[0]["gcard_name"].asString(), "显卡");
  std::vector<std::string> stored;
  ASSERT_TRUE(storage.GetPcHardwareInfoList(stored));
  EXPECT_EQ(stored.size(), 1u);

  // The compared keys unchanged: nothing, even with another key changed.
  report["extra"] = 2;
  EXPECT_FALSE(hardware.HandleReport(platform::JsonWrite(report)));
  EXPECT_EQ(toAll.size(), 1u);
  EXPECT_FALSE(store.TakeUploadItem(upload));
  // Changing gpu makes the report differ again, so it is broadcast a second time.
  report["gpu"] = "G2";
  EXPECT_TRUE(hardware.HandleReport(platform::JsonWrite(report)));
  EXPECT_EQ(toAll.size(), 2u);

  // A web hardware list without the PC drops it.
  config.SetIsWebLink(true);
  TChangeTimes stamps;
  stamps.hardware_time = 3;
  config.SetChangeTimes(stamps);
  // The web hardware list holds only PC02. The PC01 entry is therefore removed from the store and
  // from storage, and a drop goes to the consoles.
  reply = R"({"status":1,"data":[{"pc_name":"PC02"}]})";
  hardware.Tick();
  ASSERT_EQ(toAll.size(), 3u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toAll[2]), common::MSG_CON_PC_HARDWARE_DROP);
  EXPECT_TRUE(store.GetHardwareTable().empty());
  stored.clear();
  EXPECT_FALSE(storage.GetPcHardwareInfoList(stored));
}

TEST_F(MonitorThreadsFixture, StatusExtremesArePublishedAndUploadedInHundreds) {
  ASSERT_TRUE(config.ParseConfig(configDocument(0, 0, {}, 2)));
  // No send callback is given. The status thread keeps per-PC extremes: the highest cpu_t and the
  // lowest ram_f seen.
  TPcStatusThreads status(store, config, &storage, nullptr);
  // Three reports for pc01: cpu 70, 65 and 80 give a maximum of 80, and ram 900, 700 and 800 give
  // a minimum of 700. Each WorkerTick takes one queued report and returns true.
  for (const auto& [cpu, ram] : {std::pair{70, 900}, std::pair{65, 700}, std::pair{80, 800}}) {
    Json::Value report;
    report["pcname"] = "pc01";
    report["time"] = 5;
    report["cpu_t"] = cpu;
    report["ram_f"] = ram;
    store.AddPcStatusReport(platform::JsonWrite(report));
    EXPECT_TRUE(status.WorkerTick());
  }
  std::string text;
  // The lookup by PC01 finds the row stored under the reported name pc01.
  ASSERT_TRUE(store.GetPcStatus("PC01", text));
  Json::Value row;
  ASSERT_TRUE(platform::JsonRead(text, row));
  EXPECT_EQ(row["cpu_t_max"].asInt(), 80);
  EXPECT_EQ(row["ram_f_min"].asInt(), 700);
  EXPECT_EQ(store.GetPcStatusTable().at(0).PcName, "pc01");  // stored as reported
  // Publish writes the JSON array of all status rows to the store and to storage and returns true.
  // A second call with no new report returns false.
  EXPECT_TRUE(status.Publish());
  ASSERT_TRUE(store.GetPcStatusListJson(text));
  EXPECT_EQ(text.front(), '[');
  EXPECT_NE(text.find("\"cpu_t_max\":80"), std::string::npos);
  EXPECT_TRUE(storage.GetPcStatusInfo(text));
  EXPECT_FALSE(status.Publish());  // unchanged since

  // PC2 to PC250 add 249 rows, making 250 with pc01.
  for (int i = 2; i <= 250; ++i) {
    Json::Value report;
    report["pcname"] = "PC" + std::to_string(i);
    store.AddPcStatusReport(platform::JsonWrite(report));
    status.WorkerTick();
  }
  // Upload splits the 250 changed rows into batches of at most 100, each of kind 5: 100, 100 and
  // 50. It returns the number of batches.
  EXPECT_EQ(status.Upload(), 3);
  std::vector<std::size_t> sizes;
  TMonitorUploadItem upload;
  while (store.TakeUploadItem(upload)) {
    EXPECT_EQ(upload.Kind, 5);
    Json::Value batch;
    ASSERT_TRUE(platform::JsonRead(upload.Info, batch));
    sizes.push_back(batch.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(status.Upload(), 0);  // nothing newer

  // With the switch off, reports are taken and dropped.
  ASSERT_TRUE(config.ParseConfig(configDocument(0, 0, {}, 0)));
  store.AddPcStatusReport(R"({"pcname":"PC01","cpu_t":99})");
  EXPECT_FALSE(status.WorkerTick());
  EXPECT_FALSE(store.TakePcStatusReport(text));
}

// Two reports of each new PC handled at the same moment by two workers: one row per PC, holding
// the extremes of both.
TEST_F(MonitorThreadsFixture, ReportsOfANewPcHandledAtOnceMakeOneRow) {
  ASSERT_TRUE(config.ParseConfig(configDocument(0, 0, {}, 2)));
  // Handle is called directly from two threads instead of going through the report queue.
  TPcStatusThreads status(store, config, &storage, nullptr);
  // Rounds of 150 new PCs, the two threads set off together at each.
  constexpr int kRounds = 6;
  constexpr int kPerRound = 150;
  constexpr int kPcs = kRounds * kPerRound;
  std::atomic<int> ready{0};
  // Each thread reports every one of the 900 names once. The first uses cpu 70 and ram 700, the
  // second cpu 80 and ram 900.
  const auto handleAll = [&](int cpu, int ram) {
    for (int round = 0; round < kRounds; ++round) {
      // A barrier for two parties in each round. Each thread adds one and spins until the counter
      // reaches 2 × (round + 1), so both start each round of 150 new names together and race to
      // create the same rows.
      ready.fetch_add(1);
      while (ready.load() < 2 * (round + 1)) std::this_thread::yield();
      for (int i = 0; i < kPerRound; ++i) {
        Json::Value report;
        report["pcname"] = "PC" + std::to_string(round * kPerRound + i);
        report["cpu_t"] = cpu;
        report["ram_f"] = ram;
        status.Handle(platform::JsonWrite(report));
      }
    }
  };
  std::thread first(handleAll, 70, 700);
  std::thread second(handleAll, 80, 900);
  first.join();
  second.join();
  const auto rows = store.GetPcStatusTable();
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kPcs));
  std::set<std::string> names;
  std::vector<std::string> lacking;
  for (const auto& row : rows) {
    names.insert(row.PcName);
    Json::Value info;
    ASSERT_TRUE(platform::JsonRead(row.Info, info)) << row.Info;
    // A merged row holds the higher cpu, 80, and the lower ram, 700. A row that holds only one
    // report's values is collected.
    if (info["cpu_t_max"].asInt() != 80 || info["ram_f_min"].asInt() != 700) lacking.push_back(row.Info);
  }
  // Exactly 900 distinct names means no PC got two rows. The failure message of the next check is
  // built only when the check fails, so lacking.front() is read only when lacking has an entry.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kPcs));
  EXPECT_TRUE(lacking.empty()) << lacking.size() << " rows without the extremes of both reports, the first: "
                              << lacking.front();
}

TEST_F(MonitorThreadsFixture, NoticePageIsWrittenWithCrLfAndKeptAsFetched) {
  // A fresh install: neither Data nor its html folder exists yet.
  const std::filesystem::path data = dir.path() / "Data";
  const std::filesystem::path file = data / "html" / "notice.html";
  int fetches = 0;
  // data is the root for the notice page, which goes to Data/html/notice.html, with the folders
  // made by the thread.
  TBarNoticeThread notice(store, config, &storage,
                          [&](std::string& out) {
                            ++fetches;
                            // The fetched text uses bare line feeds.
                            out = R"({"status":1,"data":"<p>公告</p>\n<p>two</p>"})";
                            return true;
                          },
                          data);
  config.SetIsWebLink(true);
  EXPECT_FALSE(notice.Tick());  // notice_time 0
  TChangeTimes stamps;
  stamps.notice_time = 9;
  config.SetChangeTimes(stamps);
  // Stamp 9 triggers one fetch. The store keeps the text as fetched, while the file gets CRLF line
  // ends and a final CRLF.
  ASSERT_TRUE(notice.Tick());
  EXPECT_EQ(store.GetBarNotice(), "<p>公告</p>\n<p>two</p>");
  std::ifstream in(file, std::ios::binary);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), "<p>公告</p>\r\n<p>two</p>\r\n");
  // Storage keeps the stamp, 9 here, together with the text.
  std::int32_t time = 0;
  std::string kept;
  ASSERT_TRUE(storage.GetBarNoticeInfo(time, kept));
  EXPECT_EQ(time, 9);
  EXPECT_EQ(kept, store.GetBarNotice());
  clock.setLocalNow(clock.localNow().addSecs(10));
  config.SetNowTime(clock.localNow());
  EXPECT_FALSE(notice.Tick());  // same stamp: no request
  EXPECT_EQ(fetches, 1);
  // WithCrLf keeps an existing CRLF, turns a lone CR into CRLF and ends the text with CRLF:
  // a\r\nb\rc gives a\r\nb\r\nc\r\n.
  EXPECT_EQ(TBarNoticeThread::WithCrLf("a\r\nb\rc"), "a\r\nb\r\nc\r\n");
}

TEST_F(MonitorThreadsFixture, NoticePageGoesIntoTheHtmlFolderThatIsThereWhateverItsCase) {
  const std::filesystem::path data = dir.path() / "Data";
  // An Html folder holding Notice.HTML exists before the thread runs.
  std::filesystem::create_directories(data / "Html");
  std::ofstream(data / "Html" / "Notice.HTML", std::ios::binary) << "old";
  TBarNoticeThread notice(store, config, &storage,
                          [](std::string& out) {
                            out = R"({"status":1,"data":"<p>new</p>"})";
                            return true;
                          },
                          data);
  config.SetIsWebLink(true);
  TChangeTimes stamps;
  stamps.notice_time = 3;
  config.SetChangeTimes(stamps);
  ASSERT_TRUE(notice.Tick());
  // Listing the whole tree shows that no second folder or file with the lowercase names was made.
  // The existing file was overwritten instead.
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(data))
    entries.push_back(std::filesystem::relative(e.path(), data).generic_string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"Html", "Html/Notice.HTML"}));
  std::ifstream in(data / "Html" / "Notice.HTML", std::ios::binary);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), "<p>new</p>\r\n");
}

TEST_F(MonitorThreadsFixture, HardwareProfileIsFetchedAndGivenUpOnAStampAfterThreeFailures) {
  ASSERT_TRUE(config.ParseConfig(configDocument(0, 2)));
  config.SetIsWebLink(true);
  bool downloadWorks = false;
  int downloads = 0;
  // The web callback always returns the same download address. The download callback counts its
  // calls and fails until downloadWorks is set, and also fails for any other address.
  TPcHardwareConfigFileThread profile(
      store, config, &storage,
      [](std::string& reply) {
        reply = R"({"status":1,"data":"http://127.0.0.1:1/names.sys"})";
        return true;
      },
      [&](const std::string& url, std::string& text) {
        ++downloads;
        text = "[cpu]\nA=B";
        return downloadWorks && url == "http://127.0.0.1:1/names.sys";
      });
  // Each step moves the clock 5 s and hands the new time to config before one Tick.
  const auto step = [&] {
    clock.setLocalNow(clock.localNow().addSecs(5));
    config.SetNowTime(clock.localNow());
    return profile.Tick();
  };
  TChangeTimes stamps;
  stamps.sys_time = 20;
  config.SetChangeTimes(stamps);
  // Three failed downloads for stamp 20.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(step());
  EXPECT_EQ(downloads, 3);
  downloadWorks = true;
  EXPECT_FALSE(step());  // stamp 20 given up
  EXPECT_EQ(downloads, 3);
  // A new stamp starts over and succeeds on the first try. The text and stamp 21 are kept in both
  // the store and storage.
  stamps.sys_time = 21;
  config.SetChangeTimes(stamps);
  ASSERT_TRUE(step());
  EXPECT_EQ(store.GetHardwareProfile(), "[cpu]\nA=B");
  EXPECT_EQ(store.GetHardwareProfileTime(), 21);
  std::int32_t time = 0;
  std::string text;
  ASSERT_TRUE(storage.GetPcHardwareConfigInfo(time, text));
  EXPECT_EQ(time, 21);
}

TEST_F(MonitorThreadsFixture, SilentPcsGoOffLineAtThePassAfterTwoMinutes) {
  std::vector<std::string> toAll;
  // Off-line changes go to every console through this callback. Tick returns how many PCs went
  // off-line in that pass.
  TPcProtectOffLinThread offline(store, config, [&](const std::string& packet) { toAll.push_back(packet); });
  const auto t0 = storeSeconds(clock.localNow());
  std::int32_t protect = 0;
  store.ReportPcSeen("PC01", "10.0.0.1", t0, "AA", protect);
  store.ReportPcSeen("PC02", "10.0.0.2", t0, "BB", protect);
  // advance moves the clock and config together.
  const auto advance = [&](int seconds) {
    clock.setLocalNow(clock.localNow().addSecs(seconds));
    config.SetNowTime(clock.localNow());
  };
  EXPECT_EQ(offline.Tick(), 0);
  advance(90);
  // PC02 reports at t0 + 90, so it stays under the limit at the pass at 120 s.
  store.ReportPcSeen("PC02", "10.0.0.2", t0 + 90, "BB", protect);
  advance(30);  // PC01 silent for 120 s
  EXPECT_EQ(offline.Tick(), 1);
  ASSERT_EQ(toAll.size(), 1u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toAll[0]), common::MSG_CON_PC_ONLINE_STATE);
  Json::Value record;
  ASSERT_TRUE(platform::JsonRead(jsonOf(toAll[0]), record));
  EXPECT_EQ(record["pcname"].asString(), "PC01");
  EXPECT_EQ(record["onlinestatus"].asInt(), 0);
  advance(10);
  EXPECT_EQ(offline.Tick(), 0);  // the next pass is 30 s after the last one
  // At t0 + 230, PC02 has been silent for 140 s and a pass is due.
  advance(100);
  EXPECT_EQ(offline.Tick(), 1);  // PC02 now
}

// With the usual silence limit the passes are 30 s apart, not a quarter of the limit.
TEST_F(MonitorThreadsFixture, OffLinePassesAreThirtySecondsApart) {
  // No send callback is given, so only the counts are checked.
  TPcProtectOffLinThread offline(store, config, {});
  const auto t0 = storeSeconds(clock.localNow());
  std::int32_t protect = 0;
  store.ReportPcSeen("PC01", "10.0.0.1", t0, "AA", protect);
  // PC02 is last seen 29 s after PC01. It reaches 120 s of silence at 149, one second before the
  // next pass is due.
  store.ReportPcSeen("PC02", "10.0.0.2", t0 + 29, "BB", protect);
  // at sets the clock to t0 plus the given seconds, whatever time the clock shows now, and then
  // runs one Tick.
  const auto at = [&](int seconds) {
    clock.setLocalNow(clock.localNow().addSecs(seconds - (storeSeconds(clock.localNow()) - t0)));
    config.SetNowTime(clock.localNow());
    return offline.Tick();
  };
  EXPECT_EQ(at(120), 1);  // PC01
  EXPECT_EQ(at(149), 0);  // PC02 silent for 120 s, but no pass is due yet
  EXPECT_EQ(at(150), 1);
}

TEST_F(MonitorThreadsFixture, BillingOnLineListMarksPcsAndClosesAnomaliesOfBilledOnes) {
  ASSERT_TRUE(config.ParseConfig(configDocument(2, 0)));
  std::vector<std::string> toBilling;
  std::vector<std::string> toAll;
  TPcProtectListThread list(
      store, config, &storage, [&](const std::string& packet) { toBilling.push_back(packet); },
      [&](const std::string& packet) { toAll.push_back(packet); });
  // Both PCs are in the PC table and the protection table. PC01's protection row refers to error
  // E1, which storage also holds open.
  for (const char* name : {"PC01", "PC02"}) {
    store.AddPcIfNew(name, "", "");
    store.AddProtectPc(name, "", 1);
  }
  ASSERT_TRUE(store.SetProtectCheck("PC01", "E1", 0, 1, -1, 0));
  storage.AddMonitorError("E1", "PC01", "", 1);

  // The first Tick sends billing a list query whose tag starts with CPO, then waits for the
  // answer.
  list.Tick();
  ASSERT_EQ(toBilling.size(), 1u);
  common::TPubwinListQueryRec query;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toBilling[0], query));
  EXPECT_EQ(query.tag.rfind("CPO", 0), 0u);
  EXPECT_TRUE(list.Waiting());

  // A chunk carrying another tag is ignored, and the thread keeps waiting.
  common::TPubwinChunkRec stale;
  stale.tag = "OTHER";
  stale.pieceNumber = 1;
  stale.flag = 1;
  stale.pieceGbk = "[]";
  store.AddOnlinePcsChunk(stale);
  list.Tick();  // another request's answer is ignored
  EXPECT_TRUE(list.Waiting());
  // The answer comes in two pieces under the query's tag, with flag 1 marking the last. Joined,
  // they form one JSON array naming pc01.
  common::TPubwinChunkRec first;
  first.tag = query.tag;
  first.pieceNumber = 1;
  first.pieceGbk = R"([{"pcname":"pc01",)";
  common::TPubwinChunkRec last = first;
  last.pieceNumber = 2;
  last.flag = 1;
  last.pieceGbk = R"("ip":"1.2.3.4"}])";
  store.AddOnlinePcsChunk(first);
  store.AddOnlinePcsChunk(last);
  // A pending fail count of 2 is cleared once the answer is taken.
  store.SetProtectFailCount(2);
  // After these two Ticks the answer has been applied and the waiting has ended.
  list.Tick();
  list.Tick();
  EXPECT_FALSE(list.Waiting());
  EXPECT_EQ(store.GetProtectFailCount(), 0);
  const auto rows = store.GetProtectTable();
  // pc01 in the answer matches PC01, which gets status 1. PC02, absent from the answer, gets 0.
  EXPECT_EQ(rows[0].Status, 1);
  EXPECT_EQ(rows[1].Status, 0);
  EXPECT_EQ(store.GetPcTable()[0].ProtectStatus, 1);
  // PC01 billed again: its protection state and the close of E1 with the same identifier.
  ASSERT_EQ(toAll.size(), 2u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toAll[0]), common::MSG_CON_PC_PROTECT_STATE);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toAll[1]), common::MSG_CON_PC_ERROR_END);
  EXPECT_NE(jsonOf(toAll[1]).find(R"("errorid":"E1")"), std::string::npos);
  std::vector<std::string> open;
  EXPECT_FALSE(storage.GetOpenMonitorErrors(open));

  // No answer within the minute: the next request counts a failure.
  list.Tick();  // not yet due
  EXPECT_EQ(toBilling.size(), 1u);
  // A minute after the last request, a new one goes to billing.
  clock.setLocalNow(clock.localNow().addSecs(60));
  config.SetNowTime(clock.localNow());
  list.Tick();
  ASSERT_EQ(toBilling.size(), 2u);
  // A further minute with no answer counts one failure.
  clock.setLocalNow(clock.localNow().addSecs(60));
  config.SetNowTime(clock.localNow());
  list.Tick();
  EXPECT_EQ(store.GetProtectFailCount(), 1);
}

// Answers from a script; alive when the script is empty.
class ScriptedProber : public IPcProber {
 public:
  // Each call counts as a probe. Scripted answers are used front first, and an empty script
  // answers alive.
  bool IsIpAlive(const std::string&) override {
    ++probes;
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  std::vector<bool> answers;
  int probes = 0;
};

// The window's side of the protection pass, kept for the test to read.
struct RecordingPassLinks : IProtectPassLinks {
  void SendToConsoles(const std::string& packet) override { toAll.push_back(packet); }
  void SendAlert(const common::TVoicePlayRec& alert) override { alerts.push_back(alert); }
  // The billing link state seen by the protection pass, which is 1 in these tests.
  std::int32_t BillingLinkState() const override { return linkState; }
  std::vector<std::string> toAll;
  std::vector<common::TVoicePlayRec> alerts;
  std::int32_t linkState = 1;
};

TEST_F(MonitorThreadsFixture, ThirdPositiveProbeAfterTheDetectionTimeOpensAnAnomalyAndSilenceClosesIt) {
  ASSERT_TRUE(config.ParseConfig(configDocument(2, 0, {}, 0, 2)));
  auto prober = std::make_shared<ScriptedProber>();
  RecordingPassLinks links;
  std::vector<std::string>& toAll = links.toAll;
  std::vector<common::TVoicePlayRec>& alerts = links.alerts;
  // Four volumes packed into one value. The spoken alert below uses the first, 77.
  config.SetVolumes(TConfigCSList::PackVolumes(77, 66, 55, 44));
  // The prober is shared with the threads, so the test can read its probe count afterwards.
  TPcProtectOperateThreads protect(store, config, &storage, prober, links);
  // The store is told the pass has kWorkers workers, while the test runs worker 0 alone.
  store.SetProtectWorkerCount(TPcProtectOperateThreads::kWorkers);
  std::int32_t unused = 0;
  store.ReportPcSeen("A1", "10.0.0.1", 0, "", unused);
  // The protection row is added with the current time as its last change.
  store.AddProtectPc("A1", "10.0.0.1", storeSeconds(clock.localNow()));
  // pass advances the clock and starts a pass. It then expects worker 0 to handle A1 as given and
  // to find the pass finished on its next call.
  const auto pass = [&](int seconds, bool handled = true) {
    clock.setLocalNow(clock.localNow().addSecs(seconds));
    config.SetNowTime(clock.localNow());
    EXPECT_TRUE(protect.StartPass());
    EXPECT_EQ(protect.WorkerTick(0), handled);
    EXPECT_FALSE(protect.WorkerTick(0));  // the pass is done
  };
  pass(60);  // not yet two minutes since the last change: no probe
  EXPECT_EQ(prober->probes, 0);
  // The first probe is made 120 s after the change and the second at 240 s. Neither opens an
  // anomaly.
  pass(60);
  pass(120);
  EXPECT_TRUE(toAll.empty());
  pass(120);  // third positive probe
  EXPECT_EQ(prober->probes, 3);
  // The row turns to status -1 with an error id starting with PRI. The consoles get the protection
  // state first, then the new error.
  auto row = store.GetProtectTable().at(0);
  EXPECT_EQ(row.Status, -1);
  EXPECT_EQ(row.ErrorId.rfind("PRI", 0), 0u);
  ASSERT_EQ(toAll.size(), 2u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toAll[0]), common::MSG_CON_PC_PROTECT_STATE);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toAll[1]), common::MSG_CON_PC_ERROR_ADD);
  // The spoken alert is a call record at the call volume.
  ASSERT_EQ(alerts.size(), 1u);
  // The alert id starts with PRI and stays within 30 characters. It is sent at priority 4, type 1,
  // with no break and the first packed volume.
  EXPECT_EQ(alerts[0].id.rfind("PRI", 0), 0u) << alerts[0].id;
  EXPECT_LE(alerts[0].id.size(), 30u);
  EXPECT_EQ(alerts[0].playPriority, 4);
  EXPECT_EQ(alerts[0].playType, 1);
  EXPECT_EQ(alerts[0].isBreak, 0);
  EXPECT_EQ(alerts[0].volume, 77);
  EXPECT_TRUE(alerts[0].bindId.empty());
  EXPECT_EQ(alerts[0].playInfo.rfind("3,\"xiaoyan\\工作人员请注意.wav|", 0), 0u) << alerts[0].playInfo;
  EXPECT_NE(alerts[0].playInfo.find("xiaoyan\\计费异常.wav\",,2000"), std::string::npos) << alerts[0].playInfo;
  TMonitorUploadItem upload;
  ASSERT_TRUE(store.TakeUploadItem(upload));
  // The anomaly is queued for the web as kind 2 and kept open in storage as the error id, '=' and
  // the PC name.
  EXPECT_EQ(upload.Kind, 2);
  std::vector<std::string> open;
  ASSERT_TRUE(storage.GetOpenMonitorErrors(open));
  EXPECT_EQ(open.at(0), row.ErrorId + "=A1");

  // Still alive: the anomaly goes on. Then silent twice, 2 s apart: closed with its own identifier.
  pass(10);
  EXPECT_EQ(store.GetProtectTable().at(0).Status, -1);
  prober->answers = {false, false};
  pass(10);
  EXPECT_EQ(store.GetProtectTable().at(0).Status, 0);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toAll.back()), common::MSG_CON_PC_ERROR_END);
  EXPECT_NE(jsonOf(toAll.back()).find(row.ErrorId), std::string::npos);
  EXPECT_FALSE(storage.GetOpenMonitorErrors(open));

  // A silent billing interface stops the probes.
  store.SetProtectFailCount(4);
  const int before = prober->probes;
  // With a fail count of 4, worker 0 handles nothing and returns false, and the prober is never
  // called.
  pass(600, false);
  EXPECT_EQ(prober->probes, before);
}

// A shortened minute scales the probe interval and leaves the count of positive probes as it is.
TEST_F(MonitorThreadsFixture, AShortenedMinuteScalesTheProbeInterval) {
  ASSERT_TRUE(config.ParseConfig(configDocument(2, 0, {}, 0, 2)));
  auto prober = std::make_shared<ScriptedProber>();
  RecordingPassLinks links;
  constexpr std::int64_t kMinuteSeconds = 5;
  // The sixth argument sets the length of a minute in seconds, 5 here, so the two-minute wait
  // becomes 10 s.
  TPcProtectOperateThreads protect(store, config, &storage, prober, links, kMinuteSeconds);
  store.SetProtectWorkerCount(TPcProtectOperateThreads::kWorkers);
  std::int32_t unused = 0;
  store.ReportPcSeen("A1", "10.0.0.1", 0, "", unused);
  store.AddProtectPc("A1", "10.0.0.1", storeSeconds(clock.localNow()));
  const auto pass = [&](int seconds) {
    clock.setLocalNow(clock.localNow().addSecs(seconds));
    config.SetNowTime(clock.localNow());
    EXPECT_TRUE(protect.StartPass());
    protect.WorkerTick(0);
    EXPECT_FALSE(protect.WorkerTick(0));
  };
  pass(9);  // two shortened minutes are 10 s
  EXPECT_EQ(prober->probes, 0);
  // The first probe comes at 10 s and the second at 20 s. Two positive probes leave the status at
  // 0.
  pass(1);
  pass(10);
  EXPECT_EQ(prober->probes, 2);
  EXPECT_EQ(store.GetProtectTable().at(0).Status, 0);
  // The third positive probe, at 30 s, opens the anomaly, just as with full minutes.
  pass(10);
  EXPECT_EQ(prober->probes, 3);
  EXPECT_EQ(store.GetProtectTable().at(0).Status, -1);
}

}  // namespace
}  // namespace quorvan::core
