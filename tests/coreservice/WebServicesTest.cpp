/*
 * Tests the core service's web-side background workers one at a time, each driven by hand through
 * Tick() against a WebLinkRig. The rig supplies a fake web service, a clock the test moves, the
 * shared configuration, and capture of what goes out on the voice, console and seat links. Each
 * test builds a worker from rig.links(), changes the configuration or the service's answers,
 * advances the clock, and checks both the requests counted by the service and the packets taken
 * from the links. The last three tests drive TLinkStatusTimers directly with a LinkSource in place
 * of the window, covering its reports and the hourly purge of old cashier rows.
 */
#include "WebLinkRig.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/protocol/TPiecedTextRec.h"
#include "common/storage/TDMOperate.h"
#include "common/webapi/UpdateFolder.h"
#include "coreservice/activities/TRewardList.h"
#include "coreservice/monitoring/TLinkStatusTimers.h"
#include "coreservice/web/TGetConSoleNewsThread.h"
#include "coreservice/web/TGetVersionsUpdateThread.h"
#include "coreservice/web/TGetWebTimeThread.h"
#include "coreservice/web/TLetterCheckThread.h"
#include "coreservice/web/TSendSMSThread.h"
#include "coreservice/web/TTimeGetInfoObject.h"
#include "coreservice/web/TUpdateVoiceThread.h"
#include "platform/Json.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace quorvan::test {
namespace {

using namespace quorvan::core;
using common::TPacketHeaderRec;

constexpr std::size_t kHeader = TPacketHeaderRec::kSize;
// One voice download packet is the header plus 123 body bytes, and a send batches whole packets
// back to back, so eight records measure 8 * kVoiceRecord.
constexpr std::size_t kVoiceRecord = kHeader + 123;

// Builds one theme object with the four keys the voice lists are read from; an empty string stands
// for a field the theme lacks.
std::string theme(const std::string& bg, const std::string& url, const std::string& voiceId, int editFlag) {
  return platform::JsonObjectWriter()
      .add("bg_music_id", bg)
      .add("url", url)
      .add("voice_id", voiceId)
      .add("edit_flag", editFlag)
      .str();
}

std::string configWith(const std::string& voice, const std::string& boyin, const std::string& timing) {
  return R"({"SPEECH":{"CENTER_SERVER_DIR":"http://c/","CLOUND_SERVER_DIR":"http://k/","BROADCAST":{"CALL_TYPETEXT_LIST":{},)"
         R"("BROADCAST_VOIC_TYPE":")" +
         voice + R"(","MUSIC_PERSONAL_PRE":"p.mp3"},"BOYIN":{"BOYIN_MUSIC_LIST":)" + platform::JsonQuote(boyin) +
         R"(},"TIMING":{"TIMING_MUSIC_LIST":)" + platform::JsonQuote(timing) + R"(}},"SYSTEM":{}})";
}

TEST(WebServicesTest, VoiceFilesSendOnlyAddedEntriesInSendsOfEight) {
  WebLinkRig rig;
  TUpdateVoiceThread voice(rig.links());
  // The default voice is in the list from the start: nothing to send.
  voice.Tick();
  // rig.taken returns every send so far on that link without clearing it, which is why the counts
  // below only grow.
  EXPECT_TRUE(rig.taken(rig.voice).empty());

  // Eleven new entries: a lead sound, four themes with a background and a voice file, a fifth
  // theme sharing a background, a timed voice file and a timed background.
  std::string boyin = "[";
  // Four themes each bring a background (bg0..bg3) and a cloud voice file (v0..v3.mp3), giving
  // eight entries.
  for (int i = 0; i < 4; ++i) boyin += (i ? "," : "") + theme("bg" + std::to_string(i), "v" + std::to_string(i) + ".mp3", "", 0);
  // The fifth theme repeats bg0 and has no url, so it adds nothing. With the lead sound and the
  // two timed entries that makes 1 + 8 + 2 = 11 new entries.
  boyin += "," + theme("bg0", "", "", 0) + "]";
  // The first timed theme has voice id "vid" and edit flag 1; the second has only the background
  // "7".
  const std::string timing = "[" + theme("", "t.mp3", "vid", 1) + "," + theme("7", "", "", 0) + "]";
  // The standard waves went out at the voice link's connect with no folder yet: with the
  // configuration's folder they go again (kind 3, first), then the eleven.
  ASSERT_TRUE(rig.config.ParseConfig(configWith("xiaoyan", boyin, timing)));
  voice.Tick();
  auto sends = rig.taken(rig.voice);
  // The standard waves record plus the eleven new entries make twelve records, sent as eight and
  // then four.
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].size(), 8 * kVoiceRecord);
  EXPECT_EQ(sends[1].size(), 4 * kVoiceRecord);
  EXPECT_EQ(TPacketHeaderRec::CodeOf(sends[0]), common::MSG_VOI_DOWNLOAD);
  EXPECT_EQ(static_cast<unsigned char>(sends[0][kHeader]), 3);
  // The speech voice name sits two bytes into the first record's body, just after the kind byte.
  EXPECT_EQ(sends[0].substr(0, kVoiceRecord).find("xiaoyan"), kHeader + 2);
  EXPECT_NE(sends[0].substr(0, kVoiceRecord).find("http://c/"), std::string::npos);
  const auto entries = rig.config.GetVoiceFileEntries();
  // Entries read "voiceId,editFlag=source". Backgrounds and the lead sound come from the centre
  // folder and plain voice files from the cloud folder, while a timed voice with an id comes from
  // the centre folder under that id.
  EXPECT_EQ(entries[0], "xiaoyan,0=systemlist");
  EXPECT_EQ(entries[1], "无,0=http://c/LeadSound/p.mp3");
  EXPECT_EQ(entries[2], "无,0=http://c/background/bg0");
  EXPECT_EQ(entries[3], "无,0=http://k/v0.mp3");
  ASSERT_EQ(entries.size(), 12u);
  EXPECT_EQ(entries[10], "vid,1=http://c/vid/t.mp3");
  EXPECT_EQ(entries[11], "无,0=http://c/background/7");

  // Only an edit flag changes: exactly one record (kind 1, the theme has a voice id).
  const std::string timing2 = "[" + theme("", "t.mp3", "vid", 0) + "," + theme("7", "", "", 0) + "]";
  ASSERT_TRUE(rig.config.ParseConfig(configWith("xiaoyan", boyin, timing2)));
  voice.Tick();
  sends = rig.taken(rig.voice);
  ASSERT_EQ(sends.size(), 3u);
  ASSERT_EQ(sends[2].size(), kVoiceRecord);
  EXPECT_EQ(static_cast<unsigned char>(sends[2][kHeader]), 1);
  // A new speech voice: one kind-3 record whose source is the centre folder.
  ASSERT_TRUE(rig.config.ParseConfig(configWith("xiaofeng", boyin, timing2)));
  voice.Tick();
  sends = rig.taken(rig.voice);
  ASSERT_EQ(sends.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(sends[3][kHeader]), 3);
  EXPECT_NE(sends[3].find("http://c/"), std::string::npos);
  // A second tick on an unchanged configuration sends nothing.
  voice.Tick();
  EXPECT_EQ(rig.taken(rig.voice).size(), 4u);
  // A moved centre folder sends the standard waves again with the new one.
  std::string moved = configWith("xiaofeng", boyin, timing2);
  moved.replace(moved.find("http://c/"), 9, "http://d/");
  ASSERT_TRUE(rig.config.ParseConfig(moved));
  voice.Tick();
  sends = rig.taken(rig.voice);
  // Only the first send after the move is checked.
  ASSERT_GE(sends.size(), 5u);
  EXPECT_EQ(static_cast<unsigned char>(sends[4][kHeader]), 3);
  EXPECT_NE(sends[4].substr(0, kVoiceRecord).find("http://d/"), std::string::npos);
}

TEST(WebServicesTest, VersionFileScanPassesOlderEntriesAndReportsTheNewer) {
  // Two entries of CRLF key=value lines; "ForceUpdate = 1" has spaces around the equals sign and
  // is still read as forced.
  const std::string file = "Version=2.0.0.0\r\nFileName=QuorvanServer_2.0.0.0.rar\r\nMd5=a\r\n"
                           "Version=2.0.1.0\r\nFileName=QuorvanServer_2.0.1.0.rar\r\nMd5=b\r\nForceUpdate = 1\r\n";
  TVersionUpdate found;
  ASSERT_TRUE(TGetVersionsUpdateThread::FindNewer(file, "2.0.0.0", false, found));
  EXPECT_EQ(found.version, "2.0.1.0");
  EXPECT_EQ(found.fileName, "QuorvanServer_2.0.1.0.rar");
  EXPECT_EQ(found.secondValue, "b");
  EXPECT_TRUE(found.force);
  // Nothing is newer than the last entry itself.
  EXPECT_FALSE(TGetVersionsUpdateThread::FindNewer(file, "2.0.1.0", false, found));
  // A file holding only a Version line, with no FileName or Md5, yields no update.
  EXPECT_FALSE(TGetVersionsUpdateThread::FindNewer("Version=9.0.0.0", "1.0.0.0", false, found));  // one line
  // The folder keeps the scheme, host and port and replaces the path with "update/".
  EXPECT_EQ(quorvan::webapi::UpdateFolderOf("http://127.0.0.1:8080/api/index.php?"), "http://127.0.0.1:8080/update/");
}

TEST(WebServicesTest, VersionCheckFetchesTheUpdateFolderAndRaisesTheEventOnTheMainThread) {
  WebLinkRig rig;
  ASSERT_TRUE(rig.start());
  writeFile(rig.service.root() / "update" / "Update_Quorvan_2.txt",
            "Version=2.0.0.0\r\nFileName=old.rar\r\nMd5=\r\nVersion=2.1.0.0\r\nFileName=QuorvanServer_2.1.0.0.rar\r\nMd5=\r\n");
  auto links = rig.links();
  std::vector<std::function<void()>> posted;
  links.postToMain = [&](std::function<void()> fn) { posted.push_back(std::move(fn)); };
  std::vector<TVersionUpdate> events;
  TGetVersionsUpdateThread check(links, [&](const TVersionUpdate& u) { events.push_back(u); });
  check.Tick();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(events.empty());
  posted[0]();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fileName, "QuorvanServer_2.1.0.0.rar");
  EXPECT_EQ(events[0].url, rig.service.base() + "update/");
  EXPECT_FALSE(events[0].force);
  // Within 30 minutes nothing, unless asked; asked, the update is forced.
  rig.advance(60);
  check.Tick();
  EXPECT_EQ(posted.size(), 1u);
  // Asking makes the next tick check at once, and the update it raises is marked forced.
  check.CheckVersionNow();
  check.Tick();
  ASSERT_EQ(posted.size(), 2u);
  posted[1]();
  EXPECT_TRUE(events[1].force);
  // After thirty minutes a timed check runs again, the third fetch of the update file.
  rig.advance(30 * 60);
  check.Tick();
  EXPECT_EQ(posted.size(), 3u);
  EXPECT_EQ(rig.service.count("update"), 3u);
}

TEST(WebServicesTest, WebTimeIsTheServersMillisecondsAtUtcPlusEight) {
  // The expected value is the server's milliseconds read as UTC and moved eight hours ahead.
  EXPECT_EQ(TGetWebTimeThread::WebTimeOf(1700000000000LL), QDateTime(QDate(2023, 11, 15), QTime(6, 13, 20)));
  WebLinkRig rig;
  ASSERT_TRUE(rig.start());
  TGetWebTimeThread webTime(rig.links());
  // With no retry wait, a failed fetch is asked again on the very next tick.
  webTime.SetRetryWaitMs(0);
  webTime.Tick();
  // The web link is not yet up, so nothing is requested.
  EXPECT_EQ(rig.service.count("getServerTime"), 0u);  // link down
  rig.config.SetIsWebLink(true);
  rig.service.setAnswer("getServerTime", R"({"status":1,"data":1700000000250})");
  webTime.Tick();
  QDateTime time;
  std::uint32_t tick = 0;
  rig.config.GetWebTime(time, tick);
  // The 250 ms remainder is kept in the stored time.
  EXPECT_EQ(time, QDateTime(QDate(2023, 11, 15), QTime(6, 13, 20, 250)));
  // 599 s after the good answer no new request goes out; the next one is due at 600 s.
  rig.advance(599);
  webTime.Tick();
  EXPECT_EQ(rig.service.count("getServerTime"), 1u);
  // A failure is asked again at the next tick.
  rig.advance(1);
  // With status 500 the request fails, so both ticks ask, bringing the count from one to three.
  rig.service.setStatus("getServerTime", 500);
  webTime.Tick();
  webTime.Tick();
  EXPECT_EQ(rig.service.count("getServerTime"), 3u);
  // A time that does not read keeps the last good one and is asked again.
  rig.service.setStatus("getServerTime", 200);
  // A string, zero, null and an object are each refused as a time. Every tick asks again, and the
  // stored time stays the last good one.
  for (const char* unreadable : {R"({"status":1,"data":"soon"})", R"({"status":1,"data":0})",
                                 R"({"status":1,"data":null})", R"({"status":1,"data":{"ms":1}})"}) {
    rig.service.setAnswer("getServerTime", unreadable);
    const std::size_t before = rig.service.count("getServerTime");
    webTime.Tick();
    webTime.Tick();
    EXPECT_EQ(rig.service.count("getServerTime"), before + 2) << unreadable;
    rig.config.GetWebTime(time, tick);
    EXPECT_EQ(time, QDateTime(QDate(2023, 11, 15), QTime(6, 13, 20, 250))) << unreadable;
  }
}

TEST(WebServicesTest, DailyReportCompletesOnOneOrMinusTwoAndRetriesOthersEvery300Seconds) {
  WebLinkRig rig;
  ASSERT_TRUE(rig.start());
  TSendSMSThread sms(rig.links());
  // Before the web log-in and the configuration nothing goes (SEND_TIME is not known yet).
  sms.Tick();
  rig.config.SetIsWebLink(true);
  sms.Tick();
  EXPECT_EQ(rig.service.count("sendSms"), 0u);
  // SEND_TIME is seconds after midnight: 39600 is 11:00, and the rig's clock starts at 10:30.
  ASSERT_TRUE(rig.config.ParseConfig(R"({"SPEECH":{},"SYSTEM":{},"SMS":{"SEND_TIME":39600}})"));  // 11:00
  sms.Tick();  // 10:30
  EXPECT_EQ(rig.service.count("sendSms"), 0u);
  rig.advance(30 * 60);
  // Status 0 does not complete the day, so a retry is due 300 s later; at 299 s the count is still
  // one.
  rig.service.setAnswer("sendSms", R"({"status":0})");
  sms.Tick();
  rig.advance(299);
  sms.Tick();
  EXPECT_EQ(rig.service.count("sendSms"), 1u);
  rig.advance(1);
  // At 300 s the retry goes out and gets -2, which completes the day, so 600 s later nothing more
  // is sent.
  rig.service.setAnswer("sendSms", R"({"status":-2})");
  sms.Tick();
  rig.advance(600);
  sms.Tick();
  EXPECT_EQ(rig.service.count("sendSms"), 2u);
  EXPECT_EQ(rig.service.records("sendSms")[0]["path"].asString(), "/index.php?m=ServerIapp&a=sendSms");
  // The next day, after 11:00 again.
  rig.advance(24 * 3600);
  sms.Tick();
  EXPECT_EQ(rig.service.count("sendSms"), 3u);
}

TEST(WebServicesTest, ConsoleNewsGoesToConsolesOnceCutToFourPieces) {
  WebLinkRig rig;
  ASSERT_TRUE(rig.start());
  rig.config.SetIsWebLink(true);
  // Nonzero change stamps make the worker fetch the notices and the win count.
  TChangeTimes stamps;
  stamps.tsnotice_time = 11;
  stamps.win_time = 12;
  rig.config.SetChangeTimes(stamps);
  // The first notice's content is 1100 characters, longer than a four-piece record carries.
  rig.service.setAnswer("getTsNotice", R"({"status":1,"data":[{"title":"a","content":")" + std::string(1100, 'x') +
                                           R"("},{"title":"b"}]})");
  TGetConSoleNewsThread news(rig.links());
  // With no gap between notices, both go out in one tick.
  news.SetNoticeGapMs(0);
  news.Tick();
  auto sent = rig.taken(rig.consoles);
  ASSERT_EQ(sent.size(), 4u);  // two notices, the win count, the daily message (10:30)
  common::TPiecedTextRec<4> rec;
  ASSERT_TRUE(rec.Decode(sent[0].substr(kHeader)));
  // The long notice arrives cut to 1020 bytes of text.
  EXPECT_EQ(rec.text.size(), 1020u);
  ASSERT_TRUE(rec.Decode(sent[1].substr(kHeader)));
  // A notice with only a title is sent as that title with type 0.
  EXPECT_EQ(rec.text, R"({"title":"b","type":0})");
  ASSERT_TRUE(rec.Decode(sent[2].substr(kHeader)));
  EXPECT_EQ(rec.text, R"({"content":"本周中奖3人","type":2})");
  ASSERT_TRUE(rec.Decode(sent[3].substr(kHeader)));
  EXPECT_EQ(rec.text, R"({"content":"今日会员消息","type":1})");
  // Handled stamps and the day are not asked again.
  rig.advance(5);
  news.Tick();
  EXPECT_EQ(rig.taken(rig.consoles).size(), 4u);
  EXPECT_EQ(rig.service.count("getTsNotice"), 1u);
  EXPECT_EQ(rig.service.count("getVipMessage"), 1u);
}

TEST(WebServicesTest, LettersGoToOnlineSeatsInPartsOfForty) {
  Json::Value members(Json::arrayValue);
  for (int i = 0; i < 85; ++i) members.append("m" + std::to_string(i));
  // The member array is split into parts of forty: 85 members give 40, 40 and 5.
  const auto parts = TLetterCheckThread::NoticeTexts(2, members, platform::JsonWrite(members));
  ASSERT_EQ(parts.size(), 3u);
  Json::Value last;
  ASSERT_TRUE(platform::JsonRead(parts[2], last));
  EXPECT_EQ(last["type"].asInt(), 2);
  EXPECT_EQ(last["data"].size(), 5u);
  EXPECT_EQ(last["data"][4].asString(), "m84");
  // An empty array gives one part, built from the raw text passed in ("[ ]") rather than a
  // rewritten array.
  EXPECT_EQ(TLetterCheckThread::NoticeTexts(2, Json::Value(Json::arrayValue), "[ ]"),
            std::vector<std::string>{R"({"type":2,"data":[ ]})"});

  WebLinkRig rig;
  ASSERT_TRUE(rig.start());
  TRewardList seats;
  // The seat list and the links share client UDP port 4567, which appears in each seat address.
  seats.SetClientUdpPort(4567);
  auto links = rig.links();
  links.rewards = &seats;
  links.clientUdpPort = 4567;
  TLetterCheckThread letters(links);
  rig.config.SetIsWebLink(true);
  TChangeTimes stamps;
  stamps.letter_time = 3;
  rig.config.SetChangeTimes(stamps);
  ASSERT_TRUE(seats.AddApply("127.0.0.2", "A01", 100));
  ASSERT_TRUE(seats.AddApply("127.0.0.3", "A02", 0));
  // Status 0 from the letter list sends nothing to the seats.
  rig.service.setAnswer("getLetterList", R"({"status":0})");
  rig.clock.advanceMs(5000);
  letters.Tick();
  EXPECT_TRUE(rig.taken(rig.seats).empty());
  rig.service.setAnswer("getLetterList", R"({"status":2,"data":)" + platform::JsonWrite(members) + "}");
  // The list is asked every 5000 ms, so 4999 ms after the first poll there is no new request.
  rig.clock.advanceMs(4999);
  letters.Tick();
  EXPECT_EQ(rig.service.count("getLetterList"), 1u);
  rig.clock.advanceMs(1);
  letters.Tick();
  const auto sent = rig.taken(rig.seats);
  ASSERT_EQ(sent.size(), 3u);
  // Each seat send is logged as "address:port size", here a header plus 512 bytes; three sends
  // carry the three parts.
  EXPECT_EQ(sent[0], "127.0.0.2:4567 " + std::to_string(kHeader + 512));
  common::TPiecedTextRec<2> rec;
  // seatPackets holds the raw packets; the third one decodes to the last part of 85 members.
  ASSERT_TRUE(rec.Decode(rig.taken(rig.seatPackets)[2].substr(kHeader)));
  EXPECT_EQ(rec.text, parts[2]);
  rig.clock.advanceMs(5000);
  letters.Tick();
  EXPECT_EQ(rig.service.count("getLetterList"), 2u);
}

TEST(WebServicesTest, KeptClockWarnsConsolesUnderItsOwner) {
  WebLinkRig rig;
  TTimeGetInfoObject owner(rig.links());
  owner.Start();
  rig.clock.advanceMs(10 * 60 * 1000);
  // The object works on its own thread after Start, so the test polls for the time-changed warning
  // instead of checking once.
  EXPECT_TRUE(waitFor([&] {
    for (const auto& p : rig.taken(rig.consoles))
      if (TPacketHeaderRec::CodeOf(p) == common::MSG_CON_TIME_CHANGED) return true;
    return false;
  }));
  owner.Stop();
}

// The window's side of the link reports, with values a test sets.
struct LinkSource : ILinkStatusSource {
  // These defaults give the first reports below: voice linked, billing down, billing database flag
  // 1.
  bool voice = true;
  std::int32_t billing = 0;
  std::int32_t billingDb = 1;
  std::int32_t protectFails = 0;
  std::int32_t musicScan = 0;
  // These capture the console packets and control JSON the timers send, in order.
  std::vector<std::string> consoles, control;
  bool IsVoiceLinked() const override { return voice; }
  std::int32_t BillingLinkState() const override { return billing; }
  std::int32_t BillingDatabaseFlag() const override { return billingDb; }
  std::int32_t ProtectFailCount() const override { return protectFails; }
  std::int32_t MusicScanState() const override { return musicScan; }
  void SendToConsoles(const std::string& packet) override { consoles.push_back(packet); }
  void SendToControl(const std::string& json) override { control.push_back(json); }
  void LogLine(int, const std::string&, const std::string&) override {}
};

TEST(WebServicesTest, LinkReportsKeepTheirKeyOrderAndThePurgeLimitIsTenDaysBack) {
  WebLinkRig rig;
  LinkSource source;
  storage::TDMOperate* storage = &rig.storage;
  std::vector<std::string>& consoles = source.consoles;
  std::vector<std::string>& control = source.control;
  TNetBarInfo cafe;
  cafe.netbar_id = 7;
  // The escaped quote checks that the name is escaped again in the report.
  cafe.netbar_name = "网吧\"1";
  rig.config.SetNetBarInfo(cafe);
  rig.config.SetIsWebLink(true);
  TLinkStatusTimers timers(rig.config, *storage, rig.clock, source);
  timers.Timer_CheckLinkTimer();
  // Two checks give two control reports but only one console link-status packet.
  timers.Timer_CheckLinkTimer();
  ASSERT_EQ(control.size(), 2u);
  // The whole string is compared, fixing the key order as well as the values.
  EXPECT_EQ(control[0],
            R"({"status":1,"isweblink":1,"islinkvoice":1,"islinkpubwin":0,"islinkpubwindb":1,"netbarid":7,)"
            R"("netbarname":"网吧\"1","netbartype":"","netbartime":"","checkmusicstatus":0})");
  ASSERT_EQ(consoles.size(), 1u);
  EXPECT_EQ(TPacketHeaderRec::CodeOf(consoles[0]), common::MSG_CON_LINK_STATUS);
  EXPECT_NE(consoles[0].find(R"({"web":1,"voice":1,"db":0,"dbdb":1})"), std::string::npos);
  // One protect tick sends two console packets, the protection view with parameter 0 while billing
  // is down, then the poll switch.
  timers.Timer_ShowProtectTimer();
  ASSERT_EQ(consoles.size(), 3u);
  EXPECT_EQ(TPacketHeaderRec::CodeOf(consoles[1]), common::MSG_CON_PROTECT_VIEW);
  EXPECT_EQ(TPacketHeaderRec::ParamOf(consoles[1]), 0);
  EXPECT_EQ(TPacketHeaderRec::CodeOf(consoles[2]), common::MSG_CON_PC_POLL_SWITCH);
  // 10:30 on 20 May: the limit is 00:00 on 10 May.
  EXPECT_EQ(TLinkStatusTimers::DeleteLimit(rig.clock),
            QDateTime(QDate(2026, 5, 10), QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - 28800);
}

TEST(WebServicesTest, LinkReportsCarryTheMusicScanAndTheProtectionViewFollowsFailedLists) {
  WebLinkRig rig;
  LinkSource source;
  storage::TDMOperate* storage = &rig.storage;
  ASSERT_TRUE(rig.config.ParseConfig(R"({"SPEECH":{},"SYSTEM":{},"BQ":{"OPEN_START":2}})"));
  TLinkStatusTimers timers(rig.config, *storage, rig.clock, source);
  source.musicScan = 1;
  timers.Timer_CheckLinkTimer();
  ASSERT_EQ(source.control.size(), 1u);
  // With the music scan state at 1, the control report ends with checkmusicstatus 1.
  EXPECT_NE(source.control[0].find(R"("checkmusicstatus":1})"), std::string::npos) << source.control[0];

  // Billing linked, protection on: shown up to three failed on-line lists, off after more.
  source.billing = 1;
  struct Row {
    std::int32_t fails;
    int view;
  };
  // Three failed lists still show the view and four hide it. Dropping back to zero shows it again.
  for (const Row row : {Row{0, 1}, Row{3, 1}, Row{4, 0}, Row{0, 1}}) {
    source.protectFails = row.fails;
    source.consoles.clear();
    timers.Timer_ShowProtectTimer();
    // Each protect tick sends two console packets, and the first one carries the view flag.
    ASSERT_EQ(source.consoles.size(), 2u);
    EXPECT_EQ(TPacketHeaderRec::ParamOf(source.consoles[0]), row.view) << row.fails;
  }
}

TEST(WebServicesTest, HourlyPurgeRemovesRowsUpToMidnightTenDaysBack) {
  WebLinkRig rig;  // 10:30 on 20 May
  const auto cashier = rig.folder / "Cashier.db";
  storage::TDMOperate* storage = &rig.storage;
  // The same limit as DeleteLimit for the rig's clock.
  const std::int64_t limit = QDateTime(QDate(2026, 5, 10), QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - 28800;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(cashier.c_str(), &db), SQLITE_OK);
  // Rows one second before, at and after the limit, all with the same id.
  for (const std::int64_t t : {limit - 1, limit, limit + 1}) {
    const std::string sql = "insert into Tb_Sell_Main_B (Sell_Time,Sell_Main_Id) values(" + std::to_string(t) + ",'s')";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  LinkSource source;
  TLinkStatusTimers timers(rig.config, *storage, rig.clock, source);
  // The purge removes rows up to and including the limit, so only limit + 1 should remain.
  timers.Timer_DeleteTimer();
  int remaining = -1;
  // Only the count column is read into remaining; min(Sell_Time) is unused.
  sqlite3_exec(db, "select count(*), min(Sell_Time) from Tb_Sell_Main_B",
               [](void* out, int, char** values, char**) {
                 *static_cast<int*>(out) = std::atoi(values[0]);
                 return 0;
               },
               &remaining, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(remaining, 1);
}

}  // namespace
}  // namespace quorvan::test
