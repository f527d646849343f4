/*
 * Parses a JSON configuration document into a cached TConfigInfo, giving each key its default and
 * allowed range, and marks when the voice-file inputs or the timing list change. Consumers poll
 * GetConfigInfoIfChanged and GetTimingListIfChanged, and each call clears the mark it reports.
 * Beside the cache the class keeps separately locked runtime values: net bar info, the web link
 * flag, change times, voice-file entries, goods and movie list JSON, the packed volumes word, the
 * web time and tick, and the URL generation. From these it builds console packets (volumes, then
 * broadcast theme rows) and voice download packets, grouped into texts, and converts voice-file
 * lists to and from quoted comma text.
 */
#include "coreservice/TConfigCSList.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TBodyWriter.h"
#include "common/protocol/TPacketBuilder.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <jsoncpp/json/value.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace quorvan::core {

namespace {

// Body sizes of the records built here (header excluded).
constexpr std::size_t kBroadcastRowBytes = 409;
// The offsets used below put the type byte at 0, the name field from 1 and the source field from
// 22. The source field spans 22 + 101, which ends the record at 123.
constexpr std::size_t kVoiceDownloadBytes = 123;
// One packed Int32 volume word at offset 0.
constexpr std::size_t kVolumeSetBytes = 4;

// Saturates instead of wrapping: 3e9 gives 2147483647 and -3e9 gives -2147483648.
std::int32_t clampToInt32(long double value) {
  constexpr auto lo = static_cast<long double>(std::numeric_limits<std::int32_t>::min());
  constexpr auto hi = static_cast<long double>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(std::clamp(value, lo, hi));
}

// An integer key: a number, or a text holding one; missing or null gives def, anything else 0.
std::int32_t readInt(const Json::Value& obj, const char* key, std::int32_t def) {
  if (!obj.isObject() || !obj.isMember(key)) return def;
  const Json::Value& v = obj[key];
  if (v.isNull()) return def;
  // Integral numbers, including a real such as 3.0 that holds a whole value, are clamped into
  // Int32 range.
  if (v.isInt64()) return clampToInt32(static_cast<long double>(v.asInt64()));
  // Only an unsigned value too large for Int64 gets here, so it saturates at the Int32 maximum.
  if (v.isUInt64()) return std::numeric_limits<std::int32_t>::max();
  // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2. A huge real clamps to the nearest end.
  if (v.isDouble()) return clampToInt32(std::trunc(static_cast<long double>(v.asDouble())));
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if (v.isString()) {
    std::string s = v.asString();
    // Surrounding blanks are dropped, and then one leading '+'. So " +42 " reads 42.
    s.erase(0, s.find_first_not_of(" \t\r\n"));
    s.erase(s.find_last_not_of(" \t\r\n") + 1);
    if (!s.empty() && s.front() == '+') s.erase(0, 1);
    long long parsed = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
    // The whole text must be a decimal integer. "", "4x" and "1.5" all give 0, not def, as does a
    // number beyond long long.
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    return clampToInt32(static_cast<long double>(parsed));
  }
  return 0;
}

// A text key: a string as it is, an object or array as its JSON text; missing or null gives def.
std::string textOf(const Json::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isNull()) return {};
  return platform::JsonWrite(v);
}

// A present empty string stays empty; only a missing or null key takes def.
std::string readText(const Json::Value& obj, const char* key, const std::string& def) {
  if (!obj.isObject() || !obj.isMember(key) || obj[key].isNull()) return def;
  return textOf(obj[key]);
}

// The pointer refers into parent and is null unless the member exists and is an object. Callers
// use it only while parent lives.
const Json::Value* childObject(const Json::Value& parent, const char* key) {
  if (!parent.isObject() || !parent.isMember(key) || !parent[key].isObject()) return nullptr;
  return &parent[key];
}

// Only ASCII a–z change, and bytes of multibyte characters pass through untouched.
std::string upperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The themes of BOYIN_MUSIC_LIST or the elements of call_custom may come as a JSON text.
bool asArray(const Json::Value& v, Json::Value& out) {
  if (v.isArray()) {
    out = v;
    return true;
  }
  // A text must parse as JSON and yield an array; any other value gives false.
  if (v.isString()) return platform::JsonRead(v.asString(), out) && out.isArray();
  return false;
}

// call_custom of CALL_TYPETEXT_LIST joined: each text quoted, separated by commas. False when
// the array is absent.
bool joinCallCustom(const Json::Value& typeTextList, std::string& joined) {
  // Works on a copy, so the caller's value is untouched when the string form is parsed into it.
  Json::Value list = typeTextList;
  if (list.isString() && !platform::JsonRead(typeTextList.asString(), list)) return false;
  // The parsed list must be an object with a call_custom member. A text that fails to parse, or
  // parses to anything else, returns false.
  if (!list.isObject() || !list.isMember("call_custom")) return false;
  Json::Value items;
  if (!asArray(list["call_custom"], items)) return false;
  std::string out;
  // Each element becomes text and is then quoted, so ["tea","water"] joins as "tea","water". An
  // empty array yields an empty text and returns true, which replaces the previous joined text.
  for (const Json::Value& item : items) {
    if (!out.empty()) out += ',';
    out += platform::JsonQuote(textOf(item));
  }
  joined = out;
  return true;
}

// Every key missing from BROADCAST resets its field to the default given here, unlike a missing
// group, which keeps the old values.
void readBroadcast(const Json::Value& b, TConfigInfo& c) {
  TVoice_CurrentInfo& cur = c.CurrentInfo;
  cur.BROADCAST_TYPE = readInt(b, "BROADCAST_TYPE", 2);
  // Out-of-range values fall back to 2: BROADCAST_TYPE 0 or 4 becomes 2, and so does a non-numeric
  // text, which reads 0.
  if (cur.BROADCAST_TYPE < 1 || cur.BROADCAST_TYPE > 3) cur.BROADCAST_TYPE = 2;
  cur.BROADCAST_NUMBER_TYPE = readInt(b, "BROADCAST_NUMBER_TYPE", 2);
  if (cur.BROADCAST_NUMBER_TYPE < 1 || cur.BROADCAST_NUMBER_TYPE > 2) cur.BROADCAST_NUMBER_TYPE = 2;
  cur.BROADCAST_FILTER_VALUE = readText(b, "BROADCAST_FILTER_VALUE", "");
  cur.BROADCAST_VOIC_TYPE = readText(b, "BROADCAST_VOIC_TYPE", "xiaoyan");
  cur.MUSIC_LOCAL_OPEN = readInt(b, "MUSIC_LOCAL_OPEN", 0);
  cur.MUSIC_LIBRARY = readInt(b, "MUSIC_LIBRARY", 0);
  cur.ALL_ALERT_START = readInt(b, "ALL_ALERT_START", 0);

  TVoice_CallInfo& call = c.CallInfo;
  call.CALL_INTERVAL = readInt(b, "CALL_INTERVAL", 30);
  call.CALL_STAND_INTERVAL = readInt(b, "CALL_STAND_INTERVAL", 30);
  // readDocument has already rejected a BROADCAST without a non-null CALL_TYPETEXT_LIST, so this
  // is a string or a JSON value.
  const Json::Value& typeText = b["CALL_TYPETEXT_LIST"];
  call.CALL_TYPETEXT_LIST = textOf(typeText);
  joinCallCustom(typeText, call.call_custom);  // an absent array keeps the joined text
  call.CALL_TYPE = readText(b, "CALL_TYPE", "[\"call_admin\",\"call_waiter\"]");
  call.CALL_CUSTOM_SELECTED = readText(b, "CALL_CUSTOM_SELECTED", "");
  call.CALL_DATE_LIST = readText(b, "CALL_DATE_LIST", "");
  call.CALL_DATE_START = readInt(b, "CALL_DATE_START", 0);
  // Clamped to 0–4: 7 gives 4 and -1 gives 0. GOODS_REPEAT_COUNT below follows the same rule.
  call.CALL_REPEAT_COUNT = std::clamp(readInt(b, "CALL_REPEAT_COUNT", 0), 0, 4);

  TVoice_GoodsInfo& goods = c.GoodsInfo;
  goods.GOODS_DATE_LIST = readText(b, "GOODS_DATE_LIST", "");
  goods.GOODS_DATE_START = readInt(b, "GOODS_DATE_START", 0);
  goods.GOODS_REPEAT_COUNT = std::clamp(readInt(b, "GOODS_REPEAT_COUNT", 0), 0, 4);

  TVoice_MusicOneManInfo& music = c.MusicInfo;
  music.MUSIC_INTERVAL_MIN = readInt(b, "MUSIC_INTERVAL_MIN", 20);
  music.MUSIC_INTERVAL_START = readInt(b, "MUSIC_INTERVAL_START", 0);
  // At least 1, so 0 or a bad text gives 1.
  music.MUSIC_MAX_COUNT = std::max(readInt(b, "MUSIC_MAX_COUNT", 3), 1);
  music.MUSIC_MAX_START = readInt(b, "MUSIC_MAX_START", 0);
  music.MUSIC_BOBAO_START = readInt(b, "MUSIC_BOBAO_START", 2);
  music.MUSIC_PERSONAL_PRE = readText(b, "MUSIC_PERSONAL_PRE", "");
  music.MUSIC_BLESSING_PRE = readText(b, "MUSIC_BLESSING_PRE", "");
  music.MUSIC_DATE_LIST = readText(b, "MUSIC_DATE_LIST", "");
  music.MUSIC_DATE_START = readInt(b, "MUSIC_DATE_START", 0);
}

// Values are taken as read, with no range checks; only missing or null keys take the defaults.
void readDrawConfig(const Json::Value& d, TRewardInfo& r) {
  r.NOT_ENOUGH = readInt(d, "NOT_ENOUGH", 3);
  r.DELAY_MIN = readInt(d, "DELAY_MIN", 10);
  r.SEND_NOTICE = readInt(d, "SEND_NOTICE", 0);
  r.DELAY_HOURS = readInt(d, "DELAY_HOURS", 1);
  r.SEND_NOTICE_MIN = readInt(d, "SEND_NOTICE_MIN", 0);
  r.SEND_NOTICE_COUNT = readInt(d, "SEND_NOTICE_COUNT", 2);
  r.INFORM_BRO = readInt(d, "INFORM_BRO", 0);
  r.INFORM_WINDOW = readInt(d, "INFORM_WINDOW", 0);
  r.BROADCAST_MIN = readInt(d, "BROADCAST_MIN", 10);
  r.BRO_INTERVAL_MIN = readInt(d, "BRO_INTERVAL_MIN", 5);
  r.TASK_BROADCAST = readText(d, "TASK_BROADCAST", "xiaoyan");
  r.BG_APPLYVOIC_BEGIN = readText(d, "BG_APPLYVOIC_BEGIN", "");
  r.BG_APPLYVOIC_REMIND = readText(d, "BG_APPLYVOIC_REMIND", "");
  r.BG_APPLYVOIC_STOP = readText(d, "BG_APPLYVOIC_STOP", "");
  r.BG_APPLYVOIC_ING = readText(d, "BG_APPLYVOIC_ING", "");
  r.BG_APPLYVOIC_SELECT = readText(d, "BG_APPLYVOIC_SELECT", "");
  r.BG_APPLYVOIC_ENGENDER = readText(d, "BG_APPLYVOIC_ENGENDER", "");
  r.BG_APPLYVOIC_OVER = readText(d, "BG_APPLYVOIC_OVER", "");
  r.BG_APPLYVOIC_ACCIDENT = readText(d, "BG_APPLYVOIC_ACCIDENT", "");
  r.INFORM_MESG = readInt(d, "INFORM_MESG", 0);
}

void readGoodLuck(const Json::Value& g, TGoodLuckInfo& l) {
  l.OPEN_START = readInt(g, "OPEN_START", 0);
  l.OPEN_POINT = readInt(g, "OPEN_POINT", 0);
  l.SPACE_START = readInt(g, "SPACE_START", 0);
  l.SPACE_POINT = readInt(g, "SPACE_POINT", 0);
  l.AMOUNT_START = readInt(g, "AMOUNT_START", 0);
  l.AMOUNT_POINT = readInt(g, "AMOUNT_POINT", 0);
  l.AMOUNT_BOUNTY = readInt(g, "AMOUNT_BOUNTY", 0);
  l.AMOUNT_MIN = readInt(g, "AMOUNT_MIN", 0);
  l.TEMP_CARD_BIND = readInt(g, "TEMP_CARD_BIND", 0);
  l.OVERDUE_CLEAR_DAY = readInt(g, "OVERDUE_CLEAR_DAY", 3);
  // A value below 1, including the 0 that a non-numeric text reads as, becomes 3.
  if (l.OVERDUE_CLEAR_DAY < 1) l.OVERDUE_CLEAR_DAY = 3;
  l.UPDATETIME = readInt(g, "UPDATETIME", 0);
}

void readProtect(const Json::Value& q, TVoice_ProtectInfo& p) {
  p.OPEN_START = readInt(q, "OPEN_START", 0);
  // DETECTION_MIN is raised to at least 2 and DETECTION_NUM to at least 3. A document value of 1
  // becomes 2 and 3 respectively.
  p.DETECTION_MIN = std::max(readInt(q, "DETECTION_MIN", 2), 2);
  p.DETECTION_NUM = std::max(readInt(q, "DETECTION_NUM", 3), 3);
  p.CONSOLE_START = readInt(q, "CONSOLE_START", 0);
  p.VOICE_START = readInt(q, "VOICE_START", 0);
  p.LOG_START = readInt(q, "LOG_START", 0);
  p.EX_PRO = readInt(q, "EX_PRO", 1);
  p.UNLOCK_PASS = readText(q, "UNLOCK_PASS", "");
  // The IP list is kept with its ASCII letters in upper case.
  p.HL_IPLIST = upperAscii(readText(q, "HL_IPLIST", ""));
}

void readActivityVoice(const Json::Value& a, TVoice_ActiveSpeechInfo& s) {
  s.IN_TIME = readText(a, "IN_TIME", "08:00-00:00");
  s.LW_AHEAD_OPEN = readInt(a, "LW_AHEAD_OPEN", 2);
  s.LW_AHEAD_DAY = readInt(a, "LW_AHEAD_DAY", 3);
  s.LW_AHEAD_MINUTE = readInt(a, "LW_AHEAD_MINUTE", 120);
  s.LW_ING_OPEN = readInt(a, "LW_ING_OPEN", 2);
  s.LW_ING_MINUTE = readInt(a, "LW_ING_MINUTE", 120);
  s.SECKILL_AHEAD_OPEN = readInt(a, "SECKILL_AHEAD_OPEN", 2);
  s.SECKILL_AHEAD_DAY = readInt(a, "SECKILL_AHEAD_DAY", 3);
  s.SECKILL_AHEAD_MINUTE = readInt(a, "SECKILL_AHEAD_MINUTE", 120);
  s.SECKILL_BEGIN_OPEN = readInt(a, "SECKILL_BEGIN_OPEN", 2);
  s.SECKILL_BEGIN_TIME = readInt(a, "SECKILL_BEGIN_TIME", 1);
  s.SECKILL_BEGIN_MINUTE = readInt(a, "SECKILL_BEGIN_MINUTE", 15);
  s.DRAW_AHEAD_OPEN = readInt(a, "DRAW_AHEAD_OPEN", 2);
  s.DRAW_AHEAD_DAY = readInt(a, "DRAW_AHEAD_DAY", 3);
  s.DRAW_AHEAD_MINUTE = readInt(a, "DRAW_AHEAD_MINUTE", 120);
  s.DRAW_BEGIN_OPEN = readInt(a, "DRAW_BEGIN_OPEN", 2);
  s.DRAW_BEGIN_TIME = readInt(a, "DRAW_BEGIN_TIME", 1);
  s.DRAW_BEGIN_MINUTE = readInt(a, "DRAW_BEGIN_MINUTE", 15);
  s.SCORE_AHEAD_OPEN = readInt(a, "SCORE_AHEAD_OPEN", 2);
  s.SCORE_AHEAD_DAY = readInt(a, "SCORE_AHEAD_DAY", 3);
  s.SCORE_AHEAD_MINUTE = readInt(a, "SCORE_AHEAD_MINUTE", 120);
  s.SCORE_ING_OPEN = readInt(a, "SCORE_ING_OPEN", 2);
  s.SCORE_ING_MINUTE = readInt(a, "SCORE_ING_MINUTE", 120);
  s.TASK_ING_OPEN = readInt(a, "TASK_ING_OPEN", 2);
  s.TASK_ING_MINUTE = readInt(a, "TASK_ING_MINUTE", 120);
  s.QUIZZES_ING_OPEN = readInt(a, "QUIZZES_ING_OPEN", 2);
  s.QUIZZES_ING_MINUTE = readInt(a, "QUIZZES_ING_MINUTE", 120);
  // The PASS and GAME groups are written only when their OPEN key is present and reads non-zero.
  // Otherwise they keep the values already in the copy, unlike the other keys here, which reset to
  // defaults.
  if (a.isMember("PASS_ING_OPEN") && readInt(a, "PASS_ING_OPEN", 0) != 0) {
    s.PASS_ING_OPEN = readInt(a, "PASS_ING_OPEN", 2);
    s.PASS_ING_MINUTE = readInt(a, "PASS_ING_MINUTE", 120);
  }
  if (a.isMember("GAME_AHEAD_OPEN") && readInt(a, "GAME_AHEAD_OPEN", 0) != 0) {
    s.GAME_AHEAD_OPEN = readInt(a, "GAME_AHEAD_OPEN", 2);
    s.GAME_AHEAD_DAY = readInt(a, "GAME_AHEAD_DAY", 3);
    s.GAME_AHEAD_MINUTE = readInt(a, "GAME_AHEAD_MINUTE", 120);
    s.GAME_ING_OPEN = readInt(a, "GAME_ING_OPEN", 2);
    s.GAME_ING_MINUTE = readInt(a, "GAME_ING_MINUTE", 120);
  }
}

// Reads every group of the document into c; false when a required part is missing.
bool readDocument(const Json::Value& doc, TConfigInfo& c) {
  // SPEECH and SYSTEM must both be objects; without either the whole document is rejected.
  const Json::Value* speech = childObject(doc, "SPEECH");
  const Json::Value* system = childObject(doc, "SYSTEM");
  if (!speech || !system) return false;

  TVoice_CurrentInfo& cur = c.CurrentInfo;
  cur.CLIENT_URL_ADDR = readText(*speech, "CLIENT_URL_ADDR", "");
  cur.CLOUND_SERVER_DIR = readText(*speech, "CLOUND_SERVER_DIR", "");
  cur.CENTER_SERVER_DIR = readText(*speech, "CENTER_SERVER_DIR", "");
  cur.CLIENT_SHOW_MODEL = readText(*speech, "CLIENT_SHOW_MODEL", "[]");
  cur.CLIENT_MODAL = readInt(*system, "CLIENT_MODAL", 1);
  cur.CLIENT_SHOW_INDEX = readInt(*system, "CLIENT_SHOW_INDEX", 1);
  cur.CLIENT_SKIN = readInt(*system, "CLIENT_SKIN", 1);

  if (const Json::Value* b = childObject(*speech, "BROADCAST")) {
    // A BROADCAST group lacking CALL_TYPETEXT_LIST rejects the document even after earlier fields
    // were written. That is harmless only because c is a copy.
    if (!b->isMember("CALL_TYPETEXT_LIST") || (*b)["CALL_TYPETEXT_LIST"].isNull()) return false;
    readBroadcast(*b, c);
  }
  if (const Json::Value* o = childObject(*speech, "BOYIN")) c.BoYinInfo.BOYIN_MUSIC_LIST = readText(*o, "BOYIN_MUSIC_LIST", "");
  if (const Json::Value* o = childObject(*speech, "TIMING"))
    c.TimingInfo.TIMING_MUSIC_LIST = readText(*o, "TIMING_MUSIC_LIST", "");
  // Each optional group that is missing or not an object leaves its TConfigInfo part as it was
  // before this document.
  if (const Json::Value* o = childObject(doc, "DRAWCONFIG")) readDrawConfig(*o, c.RewardInfo);
  if (const Json::Value* o = childObject(doc, "GOODLUCK")) readGoodLuck(*o, c.GoodLuckInfo);
  if (const Json::Value* o = childObject(doc, "SECKILL")) {
    c.SeckillInfo.SECKILL_START = readInt(*o, "SECKILL_START", 0);
    c.SeckillInfo.WINDOW_START = readInt(*o, "WINDOW_START", 0);
    c.SeckillInfo.WINDOW_MIN = readInt(*o, "WINDOW_MIN", 0);
    c.SeckillInfo.BRO_START = readInt(*o, "BRO_START", 0);
  }
  if (const Json::Value* o = childObject(doc, "SMS")) {
    c.SMSInfo.SEND_TIME = readInt(*o, "SEND_TIME", 0);
    c.SMSInfo.SMS_START = readInt(*o, "SMS_START", 0);
    c.SMSInfo.SMS_PHONE = readText(*o, "SMS_PHONE", "");
    c.SMSInfo.EMAIL_START = readInt(*o, "EMAIL_START", 0);
    c.SMSInfo.EMAIL_ADDRESS = readText(*o, "EMAIL_ADDRESS", "");
  }
  if (const Json::Value* o = childObject(doc, "BQ")) readProtect(*o, c.ProtectInfo);
  // HW and TEMPERATURE both use a key named OPEN_START, each inside its own group.
  if (const Json::Value* o = childObject(doc, "HW")) c.HW_OPEN_START = readInt(*o, "OPEN_START", 0);
  if (const Json::Value* o = childObject(doc, "TEMPERATURE")) c.TEMPERATURE_OPEN_START = readInt(*o, "OPEN_START", 0);
  if (const Json::Value* o = childObject(*speech, "ACTIVITY_VOICE")) readActivityVoice(*o, c.ActiveSpeechInfo);
  return true;
}

// Joins packets into texts of at most perText packets each.
void appendGrouped(const std::vector<std::string>& packets, int perText, std::vector<std::string>& list) {
  // A perText below 1 means one packet per text. For example, 5 packets with perText 2 give texts
  // of 2, 2 and 1 packets; no packets give no texts.
  const std::size_t group = perText < 1 ? 1 : static_cast<std::size_t>(perText);
  for (std::size_t i = 0; i < packets.size(); i += group) {
    std::string text;
    for (std::size_t k = i; k < std::min(i + group, packets.size()); ++k) text += packets[k];
    list.push_back(std::move(text));
  }
}

// The volumes word goes out exactly as packed by PackVolumes.
std::string volumeBody(std::int32_t volumes) {
  common::TBodyWriter body(kVolumeSetBytes);
  body.Int32(0, volumes);
  return body.Take();
}

}  // namespace

// The stored time and web time start at the clock's local time, and the web tick at its
// millisecond tick cut to 32 bits. The voice-file list starts with the single default entry.
TConfigCSList::TConfigCSList(const platform::Clock& clock)
    : m_clock(clock),
      m_voiceFiles{kDefaultVoiceEntry},
      m_now(clock.localNow()),
      m_webTime(clock.localNow()),
      m_webTick(static_cast<std::uint32_t>(clock.tickMs())),
      m_volumes(PackVolumes(kDefaultVolumes[0], kDefaultVolumes[1], kDefaultVolumes[2], kDefaultVolumes[3])) {}

// Only the configuration is reset; m_lastText is kept, so resending the last accepted text is
// still ignored by ParseConfig.
void TConfigCSList::SetDefaults() {
  std::lock_guard lock(m_configLock);
  m_config = TConfigInfo{};
}

// Returns true only when the text differs from the last accepted one and reads as a complete
// document. Any exception gives false and leaves the cache as it was.
bool TConfigCSList::ParseConfig(std::string_view text) {
  try {
    if (text.empty()) return false;
    {
      std::lock_guard lock(m_configLock);
      // A quick check under the lock avoids parsing a text that is already cached.
      if (text == m_lastText) return false;
    }
    Json::Value doc;
    // JSON parsing runs outside the lock so readers of the configuration are not held during it.
    if (!platform::JsonRead(text, doc) || !doc.isObject()) return false;

    std::lock_guard lock(m_configLock);
    // Checked again because another thread may have accepted the same text while this one was
    // parsing.
    if (text == m_lastText) return false;
    // Read into a copy: a document that fails half-way leaves the cache as it was.
    TConfigInfo next = m_config;
    if (!readDocument(doc, next)) return false;

    const TConfigInfo& old = m_config;
    // next starts as a copy of m_config, so change flags that consumers have not yet taken stay
    // set. This only adds new ones.
    if (next.CurrentInfo.BROADCAST_VOIC_TYPE != old.CurrentInfo.BROADCAST_VOIC_TYPE ||
        next.MusicInfo.MUSIC_PERSONAL_PRE != old.MusicInfo.MUSIC_PERSONAL_PRE ||
        next.MusicInfo.MUSIC_BLESSING_PRE != old.MusicInfo.MUSIC_BLESSING_PRE ||
        next.BoYinInfo.BOYIN_MUSIC_LIST != old.BoYinInfo.BOYIN_MUSIC_LIST)
      next.VoiceFilesChanged = true;
    // A new timing list sets both flags, so voice-file consumers see it as well as the timing
    // consumer.
    if (next.TimingInfo.TIMING_MUSIC_LIST != old.TimingInfo.TIMING_MUSIC_LIST) {
      next.TimingChanged = true;
      next.VoiceFilesChanged = true;
    }
    m_config = std::move(next);
    // The text is remembered only on success, so a rejected text is parsed again each time it
    // arrives.
    m_lastText = std::string(text);
    return true;
  } catch (...) {
    return false;
  }
}

TConfigInfo TConfigCSList::GetConfigInfo() const {
  std::lock_guard lock(m_configLock);
  return m_config;
}

// The copy is taken before the flag is cleared, so info.VoiceFilesChanged is true. A second call
// returns false until ParseConfig marks a new change.
bool TConfigCSList::GetConfigInfoIfChanged(TConfigInfo& info) {
  std::lock_guard lock(m_configLock);
  if (!m_config.VoiceFilesChanged) return false;
  info = m_config;
  m_config.VoiceFilesChanged = false;
  return true;
}

// Read-and-clear, independent of VoiceFilesChanged: a timing change is reported once here and once
// by GetConfigInfoIfChanged.
bool TConfigCSList::GetTimingListIfChanged(std::string& text) {
  std::lock_guard lock(m_configLock);
  if (!m_config.TimingChanged) return false;
  text = m_config.TimingInfo.TIMING_MUSIC_LIST;
  m_config.TimingChanged = false;
  return true;
}

// The net bar info and the web link flag share one lock, separate from the configuration lock.
TNetBarInfo TConfigCSList::GetNetBarInfo() const {
  std::lock_guard lock(m_webLinkLock);
  return m_netBar;
}

void TConfigCSList::SetNetBarInfo(const TNetBarInfo& info) {
  std::lock_guard lock(m_webLinkLock);
  m_netBar = info;
}

bool TConfigCSList::GetIsWebLink() const {
  std::lock_guard lock(m_webLinkLock);
  return m_isWebLink;
}

void TConfigCSList::SetIsWebLink(bool value) {
  std::lock_guard lock(m_webLinkLock);
  m_isWebLink = value;
}

TChangeTimes TConfigCSList::GetChangeTimes() const {
  std::lock_guard lock(m_changeTimesLock);
  return m_changeTimes;
}

void TConfigCSList::SetChangeTimes(const TChangeTimes& times) {
  std::lock_guard lock(m_changeTimesLock);
  m_changeTimes = times;
}

// An empty list gives empty text and false. A list holding one empty entry gives "" in quotes and
// true.
bool TConfigCSList::GetVoiceFileList(std::string& commaText) const {
  const std::vector<std::string> entries = GetVoiceFileEntries();
  commaText = ToCommaText(entries);
  return !entries.empty();
}

void TConfigCSList::SetVoiceFileList(std::string_view commaText) { SetVoiceFileEntries(FromCommaText(commaText)); }

std::vector<std::string> TConfigCSList::GetVoiceFileEntries() const {
  std::lock_guard lock(m_voiceFilesLock);
  return m_voiceFiles;
}

void TConfigCSList::SetVoiceFileEntries(std::vector<std::string> entries) {
  std::lock_guard lock(m_voiceFilesLock);
  m_voiceFiles = std::move(entries);
}

// Missing or unreadable files give empty text. The bytes are converted from GBK to UTF-8 before
// trailing CR and LF are cut.
std::string TConfigCSList::loadListFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string text = platform::GbkToUtf8(bytes.str());
  // The file holds one line; its line end is not part of the text.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string TConfigCSList::GetGoodsListJson() const {
  std::lock_guard lock(m_goodsLock);
  return m_goodsList;
}

void TConfigCSList::SetGoodsListJson(std::string text) {
  std::lock_guard lock(m_goodsLock);
  m_goodsList = std::move(text);
}

// An empty result, from a missing or empty file, keeps the previous goods list, and errors are
// swallowed. LoadMovieListFile below behaves the same way.
void TConfigCSList::LoadGoodsListFile(const std::filesystem::path& file) {
  try {
    std::string text = loadListFile(file);
    if (!text.empty()) SetGoodsListJson(std::move(text));
  } catch (...) {
  }
}

std::string TConfigCSList::GetMovieListJson() const {
  std::lock_guard lock(m_movieLock);
  return m_movieList;
}

void TConfigCSList::SetMovieListJson(std::string text) {
  std::lock_guard lock(m_movieLock);
  m_movieList = std::move(text);
}

void TConfigCSList::LoadMovieListFile(const std::filesystem::path& file) {
  try {
    std::string text = loadListFile(file);
    if (!text.empty()) SetMovieListJson(std::move(text));
  } catch (...) {
  }
}

bool TConfigCSList::GetActivityBusy() const {
  std::lock_guard lock(m_activityLock);
  return m_activityBusy;
}

void TConfigCSList::SetActivityBusy(bool value) {
  std::lock_guard lock(m_activityLock);
  m_activityBusy = value;
}

// An invalid stored time is replaced by the clock's local time and kept, so later calls return
// that same moment until SetNowTime.
QDateTime TConfigCSList::GetNowTime() {
  std::lock_guard lock(m_nowLock);
  if (!m_now.isValid()) m_now = m_clock.localNow();
  return m_now;
}

void TConfigCSList::SetNowTime(const QDateTime& value) {
  std::lock_guard lock(m_nowLock);
  m_now = value;
}

// Call goes in bits 0–7, broadcast in 8–15, background in 16–23 and music in 24–31. For example,
// 80, 80, 55 and 80 give 0x50375050, and any music value of 128 or more makes the result negative.
std::int32_t TConfigCSList::PackVolumes(std::uint8_t call, std::uint8_t broadcast, std::uint8_t background,
                                        std::uint8_t music) {
  const std::uint32_t word = static_cast<std::uint32_t>(call) | (static_cast<std::uint32_t>(broadcast) << 8) |
                             (static_cast<std::uint32_t>(background) << 16) |
                             (static_cast<std::uint32_t>(music) << 24);
  return static_cast<std::int32_t>(word);
}

std::int32_t TConfigCSList::GetVolumes() const {
  std::lock_guard lock(m_volumesLock);
  return m_volumes;
}

void TConfigCSList::SetVolumes(std::int32_t value) {
  std::lock_guard lock(m_volumesLock);
  m_volumes = value;
}

// Time and tick are read together under one lock so they always form a matching pair. Note that
// SetWebTime takes them in the opposite order.
void TConfigCSList::GetWebTime(QDateTime& time, std::uint32_t& tick) const {
  std::lock_guard lock(m_webTimeLock);
  time = m_webTime;
  tick = m_webTick;
}

void TConfigCSList::SetWebTime(std::uint32_t tick, const QDateTime& time) {
  std::lock_guard lock(m_webTimeLock);
  m_webTick = tick;
  m_webTime = time;
}

std::int32_t TConfigCSList::GetWebUrlGeneration() const {
  std::lock_guard lock(m_webUrlLock);
  return m_webUrlGeneration;
}

// Counts 1 through kMaxWebUrlGeneration and then wraps to 1; a value below 1 also restarts at 1.
std::int32_t TConfigCSList::NextWebUrlGeneration() {
  std::lock_guard lock(m_webUrlLock);
  ++m_webUrlGeneration;
  if (m_webUrlGeneration > kMaxWebUrlGeneration || m_webUrlGeneration < 1) m_webUrlGeneration = 1;
  return m_webUrlGeneration;
}

// Read-and-clear: once true has been returned, later calls give false until SetWebUrlIsChg(true).
bool TConfigCSList::GetWebUrlIsChg() {
  std::lock_guard lock(m_webUrlLock);
  const bool value = m_webUrlIsChg;
  m_webUrlIsChg = false;
  return value;
}

void TConfigCSList::SetWebUrlIsChg(bool value) {
  std::lock_guard lock(m_webUrlLock);
  m_webUrlIsChg = value;
}

// The volumes packet always comes first, as its own text; the broadcast rows follow, grouped
// rowsPerText to a text. An empty theme list yields only the volumes packet and true.
bool TConfigCSList::GetConsolePackets(std::vector<std::string>& list, int rowsPerText) const {
  list.clear();
  try {
    // The volumes lock and the configuration lock are taken one after the other, never together.
    const std::int32_t volumes = GetVolumes();
    std::string themesText;
    {
      std::lock_guard lock(m_configLock);
      themesText = m_config.BoYinInfo.BOYIN_MUSIC_LIST;
    }
    std::vector<std::string> rows;
    if (!themesText.empty()) {
      Json::Value themes;
      // A theme text that does not parse to an array returns false with the list still empty.
      if (!platform::JsonRead(themesText, themes) || !themes.isArray()) return false;
      for (const Json::Value& theme : themes) {
        common::TBodyWriter row(kBroadcastRowBytes);
        // A theme that is not an object reads as 0 and empty texts, and still produces a row.
        row.Int32(0, readInt(theme, "broadcast_theme_id", 0));
        row.ShortString(4, 100, readText(theme, "name", ""));
        const std::string voiceId = readText(theme, "voice_id", "");
        const std::string url = readText(theme, "url", "");
        // With a voice_id the field holds id, backslash, url: voice_id "12" and url "a.mp3" give
        // 12\a.mp3.
        row.ShortString(105, 100, voiceId.empty() ? url : voiceId + "\\" + url);
        row.ShortString(206, 50, readText(theme, "voice_name", ""));
        // Each text field spans its maximum length plus one byte: 4 + 101 = 105, 105 + 101 = 206
        // and so on, up to 358 + 51 = 409, the row size.
        row.ShortString(257, 100, readText(theme, "bg_music_id", ""));
        row.ShortString(358, 50, readText(theme, "bg_music_name", ""));
        rows.push_back(common::TPacketBuilder::Make(common::MSG_CON_BROADCAST_LIST, row.Take()));
      }
    }
    list.push_back(common::TPacketBuilder::Make(common::MSG_CON_VOLUMES, volumeBody(volumes)));
    appendGrouped(rows, rowsPerText, list);
    return true;
  } catch (...) {
    list.clear();
    return false;
  }
}

// Returns false when there are no entries or when every entry is skipped.
bool TConfigCSList::GetVoiceDownloadPackets(std::vector<std::string>& list, int perText) const {
  list.clear();
  try {
    const std::vector<std::string> entries = GetVoiceFileEntries();
    if (entries.empty()) return false;
    std::string centerDir;
    {
      std::lock_guard lock(m_configLock);
      centerDir = m_config.CurrentInfo.CENTER_SERVER_DIR;
    }
    std::vector<std::string> records;
    for (const std::string& entry : entries) {
      // name "," edit flag "=" source; the source (a URL) may hold both characters itself.
      const std::size_t comma = entry.find(',');
      const std::size_t equals = comma == std::string::npos ? std::string::npos : entry.find('=', comma + 1);
      // An entry with no comma, or with no '=' after it, produces no record.
      if (equals == std::string::npos) continue;
      const std::string name = entry.substr(0, comma);
      const std::string source = entry.substr(equals + 1);
      common::TBodyWriter record(kVoiceDownloadBytes);
      // Record type 2 carries only the source. Type 1 carries name and source. Type 3 marks the
      // system list and sends the configured center directory in place of the source.
      if (name == kPlainFileName) {
        record.Byte(0, 2);
        record.ShortString(22, 100, source);
      } else if (source != kSystemListSource) {
        record.Byte(0, 1);
        record.ShortString(1, 20, name);
        record.ShortString(22, 100, source);
      } else {
        record.Byte(0, 3);
        record.ShortString(1, 20, name);
        record.ShortString(22, 100, centerDir);
      }
      records.push_back(common::TPacketBuilder::Make(common::MSG_VOI_DOWNLOAD, record.Take()));
    }
    appendGrouped(records, perText, list);
    return !list.empty();
  } catch (...) {
    list.clear();
    return false;
  }
}

// An empty vector gives empty text. Items are joined by commas and quoted only when needed.
std::string TConfigCSList::ToCommaText(const std::vector<std::string>& items) {
  // A lone empty item is written as "" in quotes, so FromCommaText reads it back as one empty item
  // rather than none.
  if (items.size() == 1 && items.front().empty()) return "\"\"";
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    const std::string& item = items[i];
    // Quoting is needed for control characters, space, quote and comma. Bytes of 0x80 and above
    // count as ordinary characters.
    const bool quote = std::any_of(item.begin(), item.end(), [](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',';
    });
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    for (const char c : item) {
      // A quote inside an item is doubled: say "hi" is written as "say ""hi""" in quotes.
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Leading blanks are skipped and empty text gives no items. An unquoted item ends at a comma or a
// blank, so a b reads as two items.
std::vector<std::string> TConfigCSList::FromCommaText(std::string_view text) {
  std::vector<std::string> items;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto blank = [&](std::size_t k) { return static_cast<unsigned char>(text[k]) <= ' '; };
  while (i < n && blank(i)) ++i;
  while (i < n) {
    std::string item;
    // A quoted item reads up to its closing quote, turns "" into one quote, and takes the rest of
    // the text when no closing quote comes.
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < n && text[i] != ',' && !blank(i)) item += text[i++];
    }
    // Text right after a closing quote with no comma, as in "a"b, becomes the next item.
    items.push_back(std::move(item));
    while (i < n && blank(i)) ++i;
    if (i < n && text[i] == ',') {
      ++i;
      // A comma at the very end adds an empty last item, so "a," reads as a and an empty item,
      // matching what ToCommaText writes for them.
      if (i == n) items.emplace_back();
      while (i < n && blank(i)) ++i;
    }
  }
  return items;
}

}  // namespace quorvan::core
