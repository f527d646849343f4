/*
 * Tests TConfigCSList, the cache of the configuration document the web service sends. Each test
 * builds a document from baseDocument, changes a key or group, feeds the text to ParseConfig and
 * reads the result back through GetConfigInfo or the change flags. ParseConfig refuses unreadable
 * or incomplete documents and repeated text, and a refusal changes nothing. Other tests cover the
 * fixed-size packets for the consoles and the voice program, the comma text of voice file entries,
 * the volumes, the web URL generation, the web time, and the list files read from disk.
 */
#include "coreservice/config/TConfigCSList.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TBodyReader.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <jsoncpp/json/value.h>

#include <functional>
#include <string>
#include <vector>

using quorvan::common::TBodyReader;
using quorvan::common::TPacketHeaderRec;
using quorvan::core::TConfigCSList;
using quorvan::core::TConfigInfo;
using quorvan::platform::JsonWrite;

namespace {

// These are whole packet sizes, with the 8-byte header included. A theme body is 409 bytes: an
// Int32 id, then five fields that each take one byte more than their capacity. The sum is 4 + 101
// + 101 + 51 + 101 + 51 = 409, which gives the offsets 4, 105, 206, 257 and 358 read below.
constexpr std::size_t kBroadcastPacket = 417;
// A voice download body is 123 bytes: a kind byte at 0, a 20-capacity name at 1 and a 100-capacity
// address at 22. Each field takes one byte more than its capacity: 1 + 21 + 101 = 123.
constexpr std::size_t kDownloadPacket = 131;

// A configuration document as the web service sends it.
Json::Value baseDocument() {
  // Several values differ from the cache's defaults, for example CALL_INTERVAL 45 against the
  // default 30. This lets a test tell a kept value from a default.
  Json::Value doc;
  Json::Value& speech = doc["SPEECH"];
  speech["CLIENT_URL_ADDR"] = "http://member.example.invalid/";
  speech["CLOUND_SERVER_DIR"] = "http://files.example.invalid/cloud/";
  speech["CENTER_SERVER_DIR"] = "http://files.example.invalid/center/";
  speech["CLIENT_SHOW_MODEL"] = "[]";
  Json::Value& b = speech["BROADCAST"];
  b["BROADCAST_TYPE"] = 1;
  b["BROADCAST_NUMBER_TYPE"] = 1;
  b["BROADCAST_VOIC_TYPE"] = "xiaoyan";
  b["CALL_INTERVAL"] = 45;
  b["CALL_STAND_INTERVAL"] = 60;
  b["CALL_TYPETEXT_LIST"]["call_custom"].append("A");
  b["CALL_TYPETEXT_LIST"]["call_custom"].append("B");
  b["CALL_REPEAT_COUNT"] = 2;
  b["MUSIC_MAX_COUNT"] = 5;
  b["MUSIC_PERSONAL_PRE"] = "lead.mp3";
  speech["TIMING"]["TIMING_MUSIC_LIST"] = "[]";
  Json::Value& a = speech["ACTIVITY_VOICE"];
  a["IN_TIME"] = "09:00-23:00";
  // The switches at 2 let PASS_ING_MINUTE and GAME_AHEAD_DAY be taken. With PASS_ING_OPEN at 0, or
  // GAME_AHEAD_OPEN absent, the earlier values stay.
  a["PASS_ING_OPEN"] = 2;
  a["PASS_ING_MINUTE"] = 30;
  a["GAME_AHEAD_OPEN"] = 2;
  a["GAME_AHEAD_DAY"] = 5;
  doc["SYSTEM"]["CLIENT_MODAL"] = 2;
  doc["SYSTEM"]["CLIENT_SHOW_INDEX"] = 1;
  doc["SYSTEM"]["CLIENT_SKIN"] = 3;
  doc["GOODLUCK"]["OVERDUE_CLEAR_DAY"] = 7;
  doc["BQ"]["DETECTION_MIN"] = 4;
  // These lower-case names come back upper-cased as "PC01,PC02".
  doc["BQ"]["HL_IPLIST"] = "pc01,pc02";
  doc["BQ"]["UNLOCK_PASS"] = "pw";
  doc["HW"]["OPEN_START"] = 2;
  doc["TEMPERATURE"]["OPEN_START"] = 2;
  doc["DRAWCONFIG"]["NOT_ENOUGH"] = 4;
  doc["SECKILL"]["SECKILL_START"] = 2;
  doc["SMS"]["SEND_TIME"] = 3600;
  return doc;
}

// Walks a key path through the document. jsoncpp's non-const operator[] adds each missing member
// as null, so a path into absent groups can still be assigned.
Json::Value& at(Json::Value& doc, const std::vector<std::string>& path) {
  Json::Value* v = &doc;
  for (const std::string& key : path) v = &(*v)[key];
  return *v;
}

class ConfigCacheTest : public ::testing::Test {
 protected:
  // The clock starts at 08:00 local time. Its 5000 is the tick that GetWebTime reports until
  // SetWebTime is called.
  quorvan::platform::ManualClock m_clock{QDateTime(QDate(2024, 3, 5), QTime(8, 0)), 5000};
  TConfigCSList m_cache{m_clock};
};

// Each case holds one key to set or remove, a reader that turns the cached value into text, and
// the text expected after parsing.
struct KeyCase {
  const char* name;
  std::vector<std::string> path;
  Json::Value value;  // null: the key is removed
  std::function<std::string(const TConfigInfo&)> read;
  std::string expected;
};

TEST_F(ConfigCacheTest, AppliesEveryClampAndDefault) {
  using I = const TConfigInfo&;
  const std::vector<std::string> B = {"SPEECH", "BROADCAST"};
  auto in = [&](const char* key) {
    auto p = B;
    p.push_back(key);
    return p;
  };
  // Out-of-range values are replaced, not refused: BROADCAST_TYPE 0 or 4 becomes 2 while 3 stays,
  // repeat counts of 7 or 9 fall to 4, −1 rises to 0, and MUSIC_MAX_COUNT 0 becomes 1. A number
  // given as text is read as a number. Setting CALL_TYPE leaves call_custom as the join of
  // CALL_TYPETEXT_LIST's call_custom items.
  const std::vector<KeyCase> rows = {
      {"type 0", in("BROADCAST_TYPE"), 0, [](I c) { return std::to_string(c.CurrentInfo.BROADCAST_TYPE); }, "2"},
      {"type 4", in("BROADCAST_TYPE"), 4, [](I c) { return std::to_string(c.CurrentInfo.BROADCAST_TYPE); }, "2"},
      {"type 3", in("BROADCAST_TYPE"), 3, [](I c) { return std::to_string(c.CurrentInfo.BROADCAST_TYPE); }, "3"},
      {"number type 3", in("BROADCAST_NUMBER_TYPE"), 3,
       [](I c) { return std::to_string(c.CurrentInfo.BROADCAST_NUMBER_TYPE); }, "2"},
      {"repeat 7", in("CALL_REPEAT_COUNT"), 7, [](I c) { return std::to_string(c.CallInfo.CALL_REPEAT_COUNT); }, "4"},
      {"repeat -1", in("CALL_REPEAT_COUNT"), -1, [](I c) { return std::to_string(c.CallInfo.CALL_REPEAT_COUNT); }, "0"},
      {"goods repeat 9", in("GOODS_REPEAT_COUNT"), 9,
       [](I c) { return std::to_string(c.GoodsInfo.GOODS_REPEAT_COUNT); }, "4"},
      {"music max 0", in("MUSIC_MAX_COUNT"), 0, [](I c) { return std::to_string(c.MusicInfo.MUSIC_MAX_COUNT); }, "1"},
      {"overdue 0", {"GOODLUCK", "OVERDUE_CLEAR_DAY"}, 0,
       [](I c) { return std::to_string(c.GoodLuckInfo.OVERDUE_CLEAR_DAY); }, "3"},
      {"detection min 1", {"BQ", "DETECTION_MIN"}, 1, [](I c) { return std::to_string(c.ProtectInfo.DETECTION_MIN); }, "2"},
      {"detection num 1", {"BQ", "DETECTION_NUM"}, 1, [](I c) { return std::to_string(c.ProtectInfo.DETECTION_NUM); }, "3"},
      {"ip list upper", {"BQ", "HL_IPLIST"}, "pc01, 192.168.1.9", [](I c) { return c.ProtectInfo.HL_IPLIST; },
       "PC01, 192.168.1.9"},
      {"number as text", in("CALL_INTERVAL"), "15", [](I c) { return std::to_string(c.CallInfo.CALL_INTERVAL); }, "15"},
      {"missing takes default", in("CALL_INTERVAL"), Json::Value(),
       [](I c) { return std::to_string(c.CallInfo.CALL_INTERVAL); }, "30"},
      {"missing voice", in("BROADCAST_VOIC_TYPE"), Json::Value(),
       [](I c) { return c.CurrentInfo.BROADCAST_VOIC_TYPE; }, "xiaoyan"},
      {"missing ex pro", {"BQ", "EX_PRO"}, Json::Value(), [](I c) { return std::to_string(c.ProtectInfo.EX_PRO); }, "1"},
      {"system skin", {"SYSTEM", "CLIENT_SKIN"}, 4, [](I c) { return std::to_string(c.CurrentInfo.CLIENT_SKIN); }, "4"},
      {"hw switch", {"HW", "OPEN_START"}, 2, [](I c) { return std::to_string(c.HW_OPEN_START); }, "2"},
      {"temperature switch", {"TEMPERATURE", "OPEN_START"}, 2,
       [](I c) { return std::to_string(c.TEMPERATURE_OPEN_START); }, "2"},
      {"model array kept as JSON", {"SPEECH", "CLIENT_SHOW_MODEL"}, [] {
         Json::Value v;
         v.append("m1");
         return v;
       }(), [](I c) { return c.CurrentInfo.CLIENT_SHOW_MODEL; }, "[\"m1\"]"},
      {"call custom joined", in("CALL_TYPE"), "[\"call_admin\"]", [](I c) { return c.CallInfo.call_custom; },
       "\"A\",\"B\""},
      {"activity in time", {"SPEECH", "ACTIVITY_VOICE", "IN_TIME"}, "10:00-22:00",
       [](I c) { return c.ActiveSpeechInfo.IN_TIME; }, "10:00-22:00"},
      {"pass gated on", {"SPEECH", "ACTIVITY_VOICE", "PASS_ING_MINUTE"}, 45,
       [](I c) { return std::to_string(c.ActiveSpeechInfo.PASS_ING_MINUTE); }, "45"},
      {"draw", {"DRAWCONFIG", "DELAY_HOURS"}, 6, [](I c) { return std::to_string(c.RewardInfo.DELAY_HOURS); }, "6"},
      {"sms phone", {"SMS", "SMS_PHONE"}, "13800000000", [](I c) { return c.SMSInfo.SMS_PHONE; }, "13800000000"},
      {"seckill", {"SECKILL", "WINDOW_MIN"}, 9, [](I c) { return std::to_string(c.SeckillInfo.WINDOW_MIN); }, "9"},
  };
  // Each row starts from a new base document and a new cache, so no row sees another row's change.
  for (const KeyCase& row : rows) {
    Json::Value doc = baseDocument();
    if (row.value.isNull()) {
      // A null value removes the last key from its parent group instead of assigning null to it.
      std::vector<std::string> parent(row.path.begin(), row.path.end() - 1);
      at(doc, parent).removeMember(row.path.back());
    } else {
      at(doc, row.path) = row.value;
    }
    TConfigCSList cache(m_clock);
    ASSERT_TRUE(cache.ParseConfig(JsonWrite(doc))) << row.name;
    EXPECT_EQ(row.read(cache.GetConfigInfo()), row.expected) << row.name;
  }
}

TEST_F(ConfigCacheTest, SameTextIsNotAppliedTwice) {
  const std::string text = JsonWrite(baseDocument());
  EXPECT_TRUE(m_cache.ParseConfig(text));
  TConfigInfo info;
  EXPECT_TRUE(m_cache.GetConfigInfoIfChanged(info));
  EXPECT_EQ(info.CallInfo.CALL_INTERVAL, 45);
  // Text identical to the last accepted text returns false and raises no change flag, and empty
  // text is refused.
  EXPECT_FALSE(m_cache.ParseConfig(text));
  EXPECT_FALSE(m_cache.GetConfigInfoIfChanged(info));
  EXPECT_FALSE(m_cache.ParseConfig(""));
}

TEST_F(ConfigCacheTest, RefusedDocumentsChangeNothing) {
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(baseDocument())));
  const TConfigInfo before = m_cache.GetConfigInfo();

  // Each refused document also carries new values for the URL, CALL_INTERVAL and CLIENT_SKIN. The
  // checks therefore show that no part of a refused document is applied, including keys it holds
  // in full.
  auto changed = [] {
    Json::Value doc = baseDocument();
    doc["SPEECH"]["CLIENT_URL_ADDR"] = "http://other.invalid/";
    doc["SPEECH"]["BROADCAST"]["CALL_INTERVAL"] = 99;
    doc["SYSTEM"]["CLIENT_SKIN"] = 9;
    return doc;
  };
  Json::Value noSpeech = changed();
  noSpeech.removeMember("SPEECH");
  Json::Value noSystem = changed();
  noSystem.removeMember("SYSTEM");
  Json::Value noTypeText = changed();
  noTypeText["SPEECH"]["BROADCAST"].removeMember("CALL_TYPETEXT_LIST");
  // Refused inputs are text that is not JSON, a top-level array, and documents lacking SPEECH,
  // SYSTEM or BROADCAST's CALL_TYPETEXT_LIST.
  const std::string refused[] = {"not json", "[1,2]", JsonWrite(noSpeech), JsonWrite(noSystem), JsonWrite(noTypeText)};
  for (const std::string& text : refused) {
    EXPECT_FALSE(m_cache.ParseConfig(text)) << text;
    // A second attempt with the same refused text is refused as well, and the values stay put.
    EXPECT_FALSE(m_cache.ParseConfig(text)) << text;
    const TConfigInfo after = m_cache.GetConfigInfo();
    EXPECT_EQ(after.CurrentInfo.CLIENT_URL_ADDR, before.CurrentInfo.CLIENT_URL_ADDR) << text;
    EXPECT_EQ(after.CallInfo.CALL_INTERVAL, before.CallInfo.CALL_INTERVAL) << text;
    EXPECT_EQ(after.CurrentInfo.CLIENT_SKIN, before.CurrentInfo.CLIENT_SKIN) << text;
  }
  // The same changes in a complete document are taken, so each refusal came from the missing part.
  EXPECT_TRUE(m_cache.ParseConfig(JsonWrite(changed())));
  EXPECT_EQ(m_cache.GetConfigInfo().CallInfo.CALL_INTERVAL, 99);
}

TEST_F(ConfigCacheTest, MissingGroupsAndGatedKeysKeepTheirValues) {
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(baseDocument())));
  Json::Value doc = baseDocument();
  // A document with no BROADCAST at all is accepted, unlike one whose BROADCAST lacks
  // CALL_TYPETEXT_LIST, and the call values parsed earlier stay.
  doc["SPEECH"].removeMember("BROADCAST");
  doc["BQ"] = Json::Value();  // not an object: skipped
  doc.removeMember("GOODLUCK");
  // With PASS_ING_OPEN at 0, and with GAME_AHEAD_OPEN absent, the values of 99 are ignored, so 30
  // and 5 stay.
  doc["SPEECH"]["ACTIVITY_VOICE"]["PASS_ING_OPEN"] = 0;
  doc["SPEECH"]["ACTIVITY_VOICE"]["PASS_ING_MINUTE"] = 99;
  doc["SPEECH"]["ACTIVITY_VOICE"].removeMember("GAME_AHEAD_OPEN");
  doc["SPEECH"]["ACTIVITY_VOICE"]["GAME_AHEAD_DAY"] = 99;
  // The URL change shows that the document was applied while the missing groups were skipped.
  doc["SPEECH"]["CLIENT_URL_ADDR"] = "http://second.invalid/";
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(doc)));

  const TConfigInfo c = m_cache.GetConfigInfo();
  EXPECT_EQ(c.CurrentInfo.CLIENT_URL_ADDR, "http://second.invalid/");
  EXPECT_EQ(c.CallInfo.CALL_INTERVAL, 45);
  EXPECT_EQ(c.CallInfo.CALL_STAND_INTERVAL, 60);
  EXPECT_EQ(c.CallInfo.call_custom, "\"A\",\"B\"");
  EXPECT_EQ(c.MusicInfo.MUSIC_MAX_COUNT, 5);
  EXPECT_EQ(c.ProtectInfo.HL_IPLIST, "PC01,PC02");
  EXPECT_EQ(c.GoodLuckInfo.OVERDUE_CLEAR_DAY, 7);
  EXPECT_EQ(c.ActiveSpeechInfo.PASS_ING_MINUTE, 30);
  EXPECT_EQ(c.ActiveSpeechInfo.GAME_AHEAD_DAY, 5);

  // A BROADCAST without call_custom keeps the joined text too.
  doc = baseDocument();
  doc["SPEECH"]["BROADCAST"]["CALL_TYPETEXT_LIST"] = Json::Value(Json::objectValue);
  doc["SPEECH"]["BROADCAST"]["CALL_INTERVAL"] = 50;
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(doc)));
  EXPECT_EQ(m_cache.GetConfigInfo().CallInfo.call_custom, "\"A\",\"B\"");
  // CALL_TYPETEXT_LIST itself is stored as the text of the new empty object.
  EXPECT_EQ(m_cache.GetConfigInfo().CallInfo.CALL_TYPETEXT_LIST, "{}");
}

// The seats split the phrases by their quotes alone: nothing inside is escaped, and a quote that
// would end its item early is left out.
TEST_F(ConfigCacheTest, QuickPhrasesAreJoinedQuotedWithoutEscapes) {
  Json::Value doc = baseDocument();
  Json::Value& list = doc["SPEECH"]["BROADCAST"]["CALL_TYPETEXT_LIST"]["call_custom"];
  list = Json::Value(Json::arrayValue);
  // The second phrase loses its inner quotes, the backslash in the third stays as one character,
  // and the comma and space in the fourth stay inside their quoted item.
  for (const char* phrase : {"加水/续杯", "说\"好\"了", "C:\\temp", "冰, 热"}) list.append(phrase);
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(doc)));
  EXPECT_EQ(m_cache.GetConfigInfo().CallInfo.call_custom, "\"加水/续杯\",\"说好了\",\"C:\\temp\",\"冰, 热\"");
}

TEST_F(ConfigCacheTest, ChangeFlagsFollowTheVoiceKeys) {
  TConfigInfo info;
  // A new cache starts with this flag raised, and each read through GetConfigInfoIfChanged lowers
  // it.
  EXPECT_TRUE(m_cache.GetConfigInfoIfChanged(info));  // set at creation
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(baseDocument())));
  EXPECT_TRUE(m_cache.GetConfigInfoIfChanged(info));  // lead sound changed
  std::string timing;
  EXPECT_TRUE(m_cache.GetTimingListIfChanged(timing));  // empty before, "[]" now
  EXPECT_EQ(timing, "[]");
  Json::Value doc = baseDocument();
  // A change to CALL_INTERVAL alone raises no flag.
  doc["SPEECH"]["BROADCAST"]["CALL_INTERVAL"] = 10;  // not a voice key
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(doc)));
  EXPECT_FALSE(m_cache.GetConfigInfoIfChanged(info));

  // A new timing list raises both the timing flag and the config-info flag, and the timing flag
  // clears once read.
  doc["SPEECH"]["TIMING"]["TIMING_MUSIC_LIST"] = "[{\"id\":1}]";
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(doc)));
  EXPECT_TRUE(m_cache.GetTimingListIfChanged(timing));
  EXPECT_EQ(timing, "[{\"id\":1}]");
  EXPECT_FALSE(m_cache.GetTimingListIfChanged(timing));
  EXPECT_TRUE(m_cache.GetConfigInfoIfChanged(info));

  // A new voice type raises the flag, and the copy handed out carries the new value.
  doc["SPEECH"]["BROADCAST"]["BROADCAST_VOIC_TYPE"] = "xiaoyu";
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(doc)));
  EXPECT_TRUE(m_cache.GetConfigInfoIfChanged(info));
  EXPECT_EQ(info.CurrentInfo.BROADCAST_VOIC_TYPE, "xiaoyu");
  // The voice folder moved: the voice files are fetched from there.
  doc["SPEECH"]["CENTER_SERVER_DIR"] = "http://voices.invalid/center/";
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(doc)));
  EXPECT_TRUE(m_cache.GetConfigInfoIfChanged(info));
  EXPECT_EQ(info.CurrentInfo.CENTER_SERVER_DIR, "http://voices.invalid/center/");
}

// Builds count themes with ids from 1. Only the first theme has a voice id, so only its address is
// joined with one.
Json::Value themes(int count) {
  Json::Value list(Json::arrayValue);
  for (int i = 1; i <= count; ++i) {
    Json::Value t;
    t["broadcast_theme_id"] = i;
    t["name"] = "\xE4\xB8\xBB\xE9\xA2\x98" + std::to_string(i);  // 主题
    t["voice_id"] = i == 1 ? "V1" : "";
    t["url"] = "u" + std::to_string(i) + ".mp3";
    t["voice_name"] = "voice";
    t["bg_music_id"] = 7;
    t["bg_music_name"] = "bg";
    t["edit_flag"] = 0;
    list.append(t);
  }
  return list;
}

TEST_F(ConfigCacheTest, ConsolePacketsGroupTheBroadcastThemes) {
  // Before any document, the console list holds only the volumes packet: 8 header bytes plus one
  // byte per volume, 12 bytes in all.
  m_cache.SetVolumes(TConfigCSList::PackVolumes(70, 60, 41, 50));
  std::vector<std::string> list;
  ASSERT_TRUE(m_cache.GetConsolePackets(list, 5));
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].size(), 12u);
  EXPECT_EQ(TPacketHeaderRec::CodeOf(list[0]), quorvan::common::MSG_CON_VOLUMES);
  EXPECT_EQ(list[0].substr(8), std::string("\x46\x3C\x29\x32"));

  Json::Value doc = baseDocument();
  doc["SPEECH"]["BOYIN"]["BOYIN_MUSIC_LIST"] = themes(12);
  // Twelve themes at five per packet give three broadcast packets of 5, 5 and 2 records after the
  // volumes packet.
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(doc)));
  ASSERT_TRUE(m_cache.GetConsolePackets(list, 5));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].size(), 5 * kBroadcastPacket);
  EXPECT_EQ(list[2].size(), 5 * kBroadcastPacket);
  EXPECT_EQ(list[3].size(), 2 * kBroadcastPacket);
  EXPECT_EQ(TPacketHeaderRec::CodeOf(list[1]), quorvan::common::MSG_CON_BROADCAST_LIST);
  const TBodyReader first(std::string_view(list[1]).substr(8, kBroadcastPacket - 8));
  EXPECT_EQ(first.Int32(0), 1);
  EXPECT_EQ(first.ShortString(4, 100), "\xE4\xB8\xBB\xE9\xA2\x98" "1");
  // A theme with a voice id sends the voice id and the file address joined by a backslash; the
  // second theme, which has no voice id, sends the address alone.
  EXPECT_EQ(first.ShortString(105, 100), "V1\\u1.mp3");
  EXPECT_EQ(first.ShortString(206, 50), "voice");
  // bg_music_id goes out as text.
  EXPECT_EQ(first.ShortString(257, 100), "7");
  EXPECT_EQ(first.ShortString(358, 50), "bg");
  const TBodyReader second(std::string_view(list[1]).substr(kBroadcastPacket + 8, kBroadcastPacket - 8));
  EXPECT_EQ(second.ShortString(105, 100), "u2.mp3");

  // An empty theme list leaves only the volumes packet.
  doc["SPEECH"]["BOYIN"]["BOYIN_MUSIC_LIST"] = Json::Value(Json::arrayValue);
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(doc)));
  ASSERT_TRUE(m_cache.GetConsolePackets(list, 5));
  EXPECT_EQ(list.size(), 1u);

  // A BOYIN_MUSIC_LIST string that is not a JSON list still parses as part of the document. The
  // packet build then fails and empties the list.
  doc["SPEECH"]["BOYIN"]["BOYIN_MUSIC_LIST"] = "{\"not\":\"a list\"}";
  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(doc)));
  EXPECT_FALSE(m_cache.GetConsolePackets(list, 5));
  EXPECT_TRUE(list.empty());
}

TEST_F(ConfigCacheTest, VoiceDownloadPacketsFollowTheEntryKinds) {
  std::vector<std::string> list;
  // With no document parsed, the default entry gives one packet of kind 3 with the default voice
  // name and an empty address.
  ASSERT_TRUE(m_cache.GetVoiceDownloadPackets(list, 8));
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].size(), kDownloadPacket);
  EXPECT_EQ(TPacketHeaderRec::CodeOf(list[0]), quorvan::common::MSG_VOI_DOWNLOAD);
  TBodyReader record(std::string_view(list[0]).substr(8));
  EXPECT_EQ(record.Byte(0), 3);
  EXPECT_EQ(record.ShortString(1, 20), "xiaoyan");
  EXPECT_EQ(record.ShortString(22, 100), "");

  ASSERT_TRUE(m_cache.ParseConfig(JsonWrite(baseDocument())));
  // Ten entries at eight per packet give packets of 8 and 2 records. The systemlist entry gets
  // kind 3 with CENTER_SERVER_DIR as its address. The ",2=" entry gets kind 1 and everything after
  // the first '=' as its address, commas included. The third entry comes out as kind 2 with an
  // empty name.
  std::vector<std::string> entries = {"xiaoyan,0=systemlist", "V9,2=http://f.invalid/a.mp3?x=1,2",
                                      "\xE6\x97\xA0,0=http://f.invalid/bg.mp3"};
  for (int i = 0; i < 7; ++i) entries.push_back("V" + std::to_string(i) + ",0=http://f.invalid/" + std::to_string(i));
  m_cache.SetVoiceFileEntries(entries);
  ASSERT_TRUE(m_cache.GetVoiceDownloadPackets(list, 8));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].size(), 8 * kDownloadPacket);
  EXPECT_EQ(list[1].size(), 2 * kDownloadPacket);
  const std::string_view all(list[0]);
  const TBodyReader system(all.substr(8, 123)), named(all.substr(kDownloadPacket + 8, 123)),
      plain(all.substr(2 * kDownloadPacket + 8, 123));
  EXPECT_EQ(system.Byte(0), 3);
  EXPECT_EQ(system.ShortString(22, 100), "http://files.example.invalid/center/");
  EXPECT_EQ(named.Byte(0), 1);
  EXPECT_EQ(named.ShortString(1, 20), "V9");
  EXPECT_EQ(named.ShortString(22, 100), "http://f.invalid/a.mp3?x=1,2");
  EXPECT_EQ(plain.Byte(0), 2);
  EXPECT_EQ(plain.ShortString(1, 20), "");
  EXPECT_EQ(plain.ShortString(22, 100), "http://f.invalid/bg.mp3");

  // An empty entry list yields neither download packets nor file list text.
  m_cache.SetVoiceFileEntries({});
  EXPECT_FALSE(m_cache.GetVoiceDownloadPackets(list, 8));
  std::string text;
  EXPECT_FALSE(m_cache.GetVoiceFileList(text));
}

TEST_F(ConfigCacheTest, VoiceFileListCommaTextRoundTrips) {
  std::string text;
  // The default entries come back as one quoted item.
  ASSERT_TRUE(m_cache.GetVoiceFileList(text));
  EXPECT_EQ(text, "\"xiaoyan,0=systemlist\"");
  const std::vector<std::string> entries = {"a,0=http://x/y z.mp3", "plain", "q\"uote,1=u"};
  m_cache.SetVoiceFileEntries(entries);
  ASSERT_TRUE(m_cache.GetVoiceFileList(text));
  // Reading the comma text back restores the same entries, including one with a space, one without
  // '=' and one with a quote.
  m_cache.SetVoiceFileList(text);
  EXPECT_EQ(m_cache.GetVoiceFileEntries(), entries);
  // Unquoted items are trimmed, a quoted item keeps its space, and a trailing comma adds an empty
  // item.
  EXPECT_EQ(TConfigCSList::FromCommaText("a, b ,\"c d\","), (std::vector<std::string>{"a", "b", "c d", ""}));
}

TEST_F(ConfigCacheTest, SmallStateGroups) {
  // The default volumes pack 80, 80, 50 and 60, and CallVolumeOf returns the first packed value.
  EXPECT_EQ(m_cache.GetVolumes(), TConfigCSList::PackVolumes(80, 80, 50, 60));
  EXPECT_EQ(TConfigCSList::CallVolumeOf(TConfigCSList::PackVolumes(33, 1, 2, 3)), 33);

  // Stepping up to kMaxWebUrlGeneration reaches 999999, and the next step wraps to 1 rather than
  // 0.
  for (int i = m_cache.GetWebUrlGeneration(); i < TConfigCSList::kMaxWebUrlGeneration; ++i) m_cache.NextWebUrlGeneration();
  EXPECT_EQ(m_cache.GetWebUrlGeneration(), 999999);
  EXPECT_EQ(m_cache.NextWebUrlGeneration(), 1);

  // GetWebUrlIsChg returns the flag and clears it, so the second read gives false.
  EXPECT_FALSE(m_cache.GetWebUrlIsChg());
  m_cache.SetWebUrlIsChg(true);
  EXPECT_TRUE(m_cache.GetWebUrlIsChg());
  EXPECT_FALSE(m_cache.GetWebUrlIsChg());

  EXPECT_EQ(m_cache.GetNowTime(), m_clock.localNow());
  // After a null time is set, GetNowTime still follows the clock once the clock moves.
  m_cache.SetNowTime(QDateTime());
  m_clock.advanceMs(60000);
  EXPECT_EQ(m_cache.GetNowTime(), m_clock.localNow());

  QDateTime webTime;
  std::uint32_t tick = 0;
  // Until SetWebTime is called the tick is the clock's 5000; afterwards both the tick and the time
  // are the ones set.
  m_cache.GetWebTime(webTime, tick);
  EXPECT_EQ(tick, 5000u);
  m_cache.SetWebTime(123, QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
  m_cache.GetWebTime(webTime, tick);
  EXPECT_EQ(tick, 123u);
  EXPECT_EQ(webTime, QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
}

TEST_F(ConfigCacheTest, ListFilesReplaceOnlyWithText) {
  quorvan::test::TempDir dir;
  EXPECT_EQ(m_cache.GetGoodsListJson(), "[]");
  // A missing file leaves the goods list at its default "[]".
  m_cache.LoadGoodsListFile(dir / "goodslist.js");  // missing
  EXPECT_EQ(m_cache.GetGoodsListJson(), "[]");
  // The file is GBK with a trailing CRLF, and it is read back as UTF-8 without the line end.
  quorvan::test::writeFile(dir / "goodslist.js", quorvan::platform::Utf8ToGbk("[{\"n\":\"\xE5\x8F\xAF\xE4\xB9\x90\"}]") + "\r\n");
  m_cache.LoadGoodsListFile(dir / "goodslist.js");
  EXPECT_EQ(m_cache.GetGoodsListJson(), "[{\"n\":\"\xE5\x8F\xAF\xE4\xB9\x90\"}]");
  // An empty file does not replace the movie list set before it.
  quorvan::test::writeFile(dir / "movielist.js", "");
  m_cache.SetMovieListJson("[1]");
  m_cache.LoadMovieListFile(dir / "movielist.js");
  EXPECT_EQ(m_cache.GetMovieListJson(), "[1]");
}

}  // namespace
