/*
 * Fills a TConfigInfo record from a parsed configuration document. Read needs SPEECH and SYSTEM
 * objects, copies the client fields from them, then passes each optional section to its own
 * reader. BROADCAST, BOYIN, TIMING and ACTIVITY_VOICE are read from inside SPEECH; DRAWCONFIG,
 * GOODLUCK, SECKILL, SMS, BQ, HW and TEMPERATURE are read from the top level. Every field goes
 * through ReadInt or ReadText, which fall back to a default when a key is missing or null. A
 * section that is absent, or that is not an object, leaves its part of the record as it was.
 */
#include "coreservice/config/TConfigDocumentReader.h"

#include "platform/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quorvan::core {

namespace {

using R = TConfigDocumentReader;

// The value is widened to long double so that both 64-bit integers and doubles compare exactly
// against the int32 bounds; 5000000000 becomes 2147483647 and -1e12 becomes -2147483648.
std::int32_t clampToInt32(long double value) {
  constexpr auto lo = static_cast<long double>(std::numeric_limits<std::int32_t>::min());
  constexpr auto hi = static_cast<long double>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(std::clamp(value, lo, hi));
}

// The pointer points into parent, so it is valid only while parent lives unchanged. The result is
// null when parent is not an object, when the key is missing, or when the value is not an object;
// a string holding an object's JSON text also gives null.
const Json::Value* childObject(const Json::Value& parent, const char* key) {
  if (!parent.isObject() || !parent.isMember(key) || !parent[key].isObject()) return nullptr;
  return &parent[key];
}

// Only the bytes a to z change, each to its capital; every other byte is kept as it is.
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
  // A string counts only when it parses as JSON and the result is an array. The text "[1,2]"
  // passes, while "{}" gives false even though out has already been overwritten.
  if (v.isString()) return platform::JsonRead(v.asString(), out) && out.isArray();
  return false;
}

// call_custom of CALL_TYPETEXT_LIST joined: each text quoted, separated by commas. False when
// the array is absent.
bool joinCallCustom(const Json::Value& typeTextList, std::string& joined) {
  Json::Value list = typeTextList;
  // The whole list may also arrive as the JSON text of an object. A string that does not parse
  // gives false before joined is touched.
  if (list.isString() && !platform::JsonRead(typeTextList.asString(), list)) return false;
  if (!list.isObject() || !list.isMember("call_custom")) return false;
  Json::Value items;
  if (!asArray(list["call_custom"], items)) return false;
  std::string out;
  for (const Json::Value& item : items) {
    if (!out.empty()) out += ',';
    // The seats split the list by its quotes alone: nothing inside is escaped, and a quote would
    // end its phrase early, so it is left out.
    std::string phrase = R::TextOf(item);
    phrase.erase(std::remove(phrase.begin(), phrase.end(), '"'), phrase.end());
    out += '"' + phrase + '"';
  }
  joined = out;
  return true;
}

void readBroadcast(const Json::Value& b, TConfigInfo& c) {
  TVoice_CurrentInfo& cur = c.CurrentInfo;
  cur.BROADCAST_TYPE = R::ReadInt(b, "BROADCAST_TYPE", 2);
  // Out-of-range values reset to 2 rather than clamping, so both 0 and 7 become 2.
  if (cur.BROADCAST_TYPE < 1 || cur.BROADCAST_TYPE > 3) cur.BROADCAST_TYPE = 2;
  cur.BROADCAST_NUMBER_TYPE = R::ReadInt(b, "BROADCAST_NUMBER_TYPE", 2);
  if (cur.BROADCAST_NUMBER_TYPE < 1 || cur.BROADCAST_NUMBER_TYPE > 2) cur.BROADCAST_NUMBER_TYPE = 2;
  cur.BROADCAST_FILTER_VALUE = R::ReadText(b, "BROADCAST_FILTER_VALUE", "");
  cur.BROADCAST_VOIC_TYPE = R::ReadText(b, "BROADCAST_VOIC_TYPE", "xiaoyan");
  cur.MUSIC_LOCAL_OPEN = R::ReadInt(b, "MUSIC_LOCAL_OPEN", 0);
  cur.MUSIC_LIBRARY = R::ReadInt(b, "MUSIC_LIBRARY", 0);
  cur.ALL_ALERT_START = R::ReadInt(b, "ALL_ALERT_START", 0);

  TVoice_CallInfo& call = c.CallInfo;
  call.CALL_INTERVAL = R::ReadInt(b, "CALL_INTERVAL", 30);
  call.CALL_STAND_INTERVAL = R::ReadInt(b, "CALL_STAND_INTERVAL", 30);
  // This key is already known to be present and non-null, because Read checks it before calling
  // readBroadcast.
  const Json::Value& typeText = b["CALL_TYPETEXT_LIST"];
  call.CALL_TYPETEXT_LIST = R::TextOf(typeText);
  joinCallCustom(typeText, call.call_custom);  // an absent array keeps the joined text
  call.CALL_TYPE = R::ReadText(b, "CALL_TYPE", "[\"call_admin\",\"call_waiter\"]");
  call.CALL_CUSTOM_SELECTED = R::ReadText(b, "CALL_CUSTOM_SELECTED", "");
  call.CALL_DATE_LIST = R::ReadText(b, "CALL_DATE_LIST", "");
  call.CALL_DATE_START = R::ReadInt(b, "CALL_DATE_START", 0);
  // Clamped, unlike BROADCAST_TYPE: 9 becomes 4 and -1 becomes 0.
  call.CALL_REPEAT_COUNT = std::clamp(R::ReadInt(b, "CALL_REPEAT_COUNT", 0), 0, 4);

  TVoice_GoodsInfo& goods = c.GoodsInfo;
  goods.GOODS_DATE_LIST = R::ReadText(b, "GOODS_DATE_LIST", "");
  goods.GOODS_DATE_START = R::ReadInt(b, "GOODS_DATE_START", 0);
  goods.GOODS_REPEAT_COUNT = std::clamp(R::ReadInt(b, "GOODS_REPEAT_COUNT", 0), 0, 4);

  TVoice_MusicOneManInfo& music = c.MusicInfo;
  music.MUSIC_INTERVAL_MIN = R::ReadInt(b, "MUSIC_INTERVAL_MIN", 20);
  music.MUSIC_INTERVAL_START = R::ReadInt(b, "MUSIC_INTERVAL_START", 0);
  // Zero or negative values become 1.
  music.MUSIC_MAX_COUNT = std::max(R::ReadInt(b, "MUSIC_MAX_COUNT", 3), 1);
  music.MUSIC_MAX_START = R::ReadInt(b, "MUSIC_MAX_START", 0);
  music.MUSIC_BOBAO_START = R::ReadInt(b, "MUSIC_BOBAO_START", 2);
  music.MUSIC_PERSONAL_PRE = R::ReadText(b, "MUSIC_PERSONAL_PRE", "");
  music.MUSIC_BLESSING_PRE = R::ReadText(b, "MUSIC_BLESSING_PRE", "");
  music.MUSIC_DATE_LIST = R::ReadText(b, "MUSIC_DATE_LIST", "");
  music.MUSIC_DATE_START = R::ReadInt(b, "MUSIC_DATE_START", 0);
}

void readDrawConfig(const Json::Value& d, TRewardInfo& r) {
  r.NOT_ENOUGH = R::ReadInt(d, "NOT_ENOUGH", 3);
  r.DELAY_MIN = R::ReadInt(d, "DELAY_MIN", 10);
  r.SEND_NOTICE = R::ReadInt(d, "SEND_NOTICE", 0);
  r.DELAY_HOURS = R::ReadInt(d, "DELAY_HOURS", 1);
  r.SEND_NOTICE_MIN = R::ReadInt(d, "SEND_NOTICE_MIN", 0);
  r.SEND_NOTICE_COUNT = R::ReadInt(d, "SEND_NOTICE_COUNT", 2);
  r.INFORM_BRO = R::ReadInt(d, "INFORM_BRO", 0);
  r.INFORM_WINDOW = R::ReadInt(d, "INFORM_WINDOW", 0);
  r.BROADCAST_MIN = R::ReadInt(d, "BROADCAST_MIN", 10);
  r.BRO_INTERVAL_MIN = R::ReadInt(d, "BRO_INTERVAL_MIN", 5);
  r.TASK_BROADCAST = R::ReadText(d, "TASK_BROADCAST", "xiaoyan");
  r.BG_APPLYVOIC_BEGIN = R::ReadText(d, "BG_APPLYVOIC_BEGIN", "");
  r.BG_APPLYVOIC_REMIND = R::ReadText(d, "BG_APPLYVOIC_REMIND", "");
  r.BG_APPLYVOIC_STOP = R::ReadText(d, "BG_APPLYVOIC_STOP", "");
  r.BG_APPLYVOIC_ING = R::ReadText(d, "BG_APPLYVOIC_ING", "");
  r.BG_APPLYVOIC_SELECT = R::ReadText(d, "BG_APPLYVOIC_SELECT", "");
  r.BG_APPLYVOIC_ENGENDER = R::ReadText(d, "BG_APPLYVOIC_ENGENDER", "");
  r.BG_APPLYVOIC_OVER = R::ReadText(d, "BG_APPLYVOIC_OVER", "");
  r.BG_APPLYVOIC_ACCIDENT = R::ReadText(d, "BG_APPLYVOIC_ACCIDENT", "");
  r.INFORM_MESG = R::ReadInt(d, "INFORM_MESG", 0);
}

void readGoodLuck(const Json::Value& g, TGoodLuckInfo& l) {
  l.OPEN_START = R::ReadInt(g, "OPEN_START", 0);
  l.OPEN_POINT = R::ReadInt(g, "OPEN_POINT", 0);
  l.SPACE_START = R::ReadInt(g, "SPACE_START", 0);
  l.SPACE_POINT = R::ReadInt(g, "SPACE_POINT", 0);
  l.AMOUNT_START = R::ReadInt(g, "AMOUNT_START", 0);
  l.AMOUNT_POINT = R::ReadInt(g, "AMOUNT_POINT", 0);
  l.AMOUNT_BOUNTY = R::ReadInt(g, "AMOUNT_BOUNTY", 0);
  l.AMOUNT_MIN = R::ReadInt(g, "AMOUNT_MIN", 0);
  l.TEMP_CARD_BIND = R::ReadInt(g, "TEMP_CARD_BIND", 0);
  l.OVERDUE_CLEAR_DAY = R::ReadInt(g, "OVERDUE_CLEAR_DAY", 3);
  // Zero or negative values reset to 3; a missing key also gives 3 through the default.
  if (l.OVERDUE_CLEAR_DAY < 1) l.OVERDUE_CLEAR_DAY = 3;
  l.UPDATETIME = R::ReadInt(g, "UPDATETIME", 0);
}

void readProtect(const Json::Value& q, TVoice_ProtectInfo& p) {
  p.OPEN_START = R::ReadInt(q, "OPEN_START", 0);
  // Raised to at least 2 and at least 3 respectively, so a DETECTION_MIN of 1 becomes 2 and a
  // DETECTION_NUM of 10 stays 10.
  p.DETECTION_MIN = std::max(R::ReadInt(q, "DETECTION_MIN", 2), 2);
  p.DETECTION_NUM = std::max(R::ReadInt(q, "DETECTION_NUM", 3), 3);
  p.CONSOLE_START = R::ReadInt(q, "CONSOLE_START", 0);
  p.VOICE_START = R::ReadInt(q, "VOICE_START", 0);
  p.LOG_START = R::ReadInt(q, "LOG_START", 0);
  p.EX_PRO = R::ReadInt(q, "EX_PRO", 1);
  p.UNLOCK_PASS = R::ReadText(q, "UNLOCK_PASS", "");
  // Stored in capitals, so "ab:cd" becomes "AB:CD".
  p.HL_IPLIST = upperAscii(R::ReadText(q, "HL_IPLIST", ""));
}

void readActivityVoice(const Json::Value& a, TVoice_ActiveSpeechInfo& s) {
  s.IN_TIME = R::ReadText(a, "IN_TIME", "08:00-00:00");
  s.LW_AHEAD_OPEN = R::ReadInt(a, "LW_AHEAD_OPEN", 2);
  s.LW_AHEAD_DAY = R::ReadInt(a, "LW_AHEAD_DAY", 3);
  s.LW_AHEAD_MINUTE = R::ReadInt(a, "LW_AHEAD_MINUTE", 120);
  s.LW_ING_OPEN = R::ReadInt(a, "LW_ING_OPEN", 2);
  s.LW_ING_MINUTE = R::ReadInt(a, "LW_ING_MINUTE", 120);
  s.SECKILL_AHEAD_OPEN = R::ReadInt(a, "SECKILL_AHEAD_OPEN", 2);
  s.SECKILL_AHEAD_DAY = R::ReadInt(a, "SECKILL_AHEAD_DAY", 3);
  s.SECKILL_AHEAD_MINUTE = R::ReadInt(a, "SECKILL_AHEAD_MINUTE", 120);
  s.SECKILL_BEGIN_OPEN = R::ReadInt(a, "SECKILL_BEGIN_OPEN", 2);
  s.SECKILL_BEGIN_TIME = R::ReadInt(a, "SECKILL_BEGIN_TIME", 1);
  s.SECKILL_BEGIN_MINUTE = R::ReadInt(a, "SECKILL_BEGIN_MINUTE", 15);
  s.DRAW_AHEAD_OPEN = R::ReadInt(a, "DRAW_AHEAD_OPEN", 2);
  s.DRAW_AHEAD_DAY = R::ReadInt(a, "DRAW_AHEAD_DAY", 3);
  s.DRAW_AHEAD_MINUTE = R::ReadInt(a, "DRAW_AHEAD_MINUTE", 120);
  s.DRAW_BEGIN_OPEN = R::ReadInt(a, "DRAW_BEGIN_OPEN", 2);
  s.DRAW_BEGIN_TIME = R::ReadInt(a, "DRAW_BEGIN_TIME", 1);
  s.DRAW_BEGIN_MINUTE = R::ReadInt(a, "DRAW_BEGIN_MINUTE", 15);
  s.SCORE_AHEAD_OPEN = R::ReadInt(a, "SCORE_AHEAD_OPEN", 2);
  s.SCORE_AHEAD_DAY = R::ReadInt(a, "SCORE_AHEAD_DAY", 3);
  s.SCORE_AHEAD_MINUTE = R::ReadInt(a, "SCORE_AHEAD_MINUTE", 120);
  s.SCORE_ING_OPEN = R::ReadInt(a, "SCORE_ING_OPEN", 2);
  s.SCORE_ING_MINUTE = R::ReadInt(a, "SCORE_ING_MINUTE", 120);
  s.TASK_ING_OPEN = R::ReadInt(a, "TASK_ING_OPEN", 2);
  s.TASK_ING_MINUTE = R::ReadInt(a, "TASK_ING_MINUTE", 120);
  s.QUIZZES_ING_OPEN = R::ReadInt(a, "QUIZZES_ING_OPEN", 2);
  s.QUIZZES_ING_MINUTE = R::ReadInt(a, "QUIZZES_ING_MINUTE", 120);
  // The PASS and GAME groups are read only when their OPEN key is present and reads non-zero.
  // Otherwise their earlier fields in s stay unchanged; a text such as "abc" reads as 0 and is
  // skipped too.
  if (a.isMember("PASS_ING_OPEN") && R::ReadInt(a, "PASS_ING_OPEN", 0) != 0) {
    s.PASS_ING_OPEN = R::ReadInt(a, "PASS_ING_OPEN", 2);
    s.PASS_ING_MINUTE = R::ReadInt(a, "PASS_ING_MINUTE", 120);
  }
  if (a.isMember("GAME_AHEAD_OPEN") && R::ReadInt(a, "GAME_AHEAD_OPEN", 0) != 0) {
    s.GAME_AHEAD_OPEN = R::ReadInt(a, "GAME_AHEAD_OPEN", 2);
    s.GAME_AHEAD_DAY = R::ReadInt(a, "GAME_AHEAD_DAY", 3);
    s.GAME_AHEAD_MINUTE = R::ReadInt(a, "GAME_AHEAD_MINUTE", 120);
    s.GAME_ING_OPEN = R::ReadInt(a, "GAME_ING_OPEN", 2);
    s.GAME_ING_MINUTE = R::ReadInt(a, "GAME_ING_MINUTE", 120);
  }
}

}  // namespace

// An integer key: a number, or a text holding one; missing or null gives def, anything else 0.
std::int32_t TConfigDocumentReader::ReadInt(const Json::Value& obj, const char* key, std::int32_t def) {
  // Examples: " +42 " gives 42, "4.5" gives 0, 7.9 gives 7, -7.9 gives -7, true gives 1, and an
  // array gives 0.
  if (!obj.isObject() || !obj.isMember(key)) return def;
  const Json::Value& v = obj[key];
  if (v.isNull()) return def;
  if (v.isInt64()) return clampToInt32(static_cast<long double>(v.asInt64()));
  if (v.isUInt64()) return std::numeric_limits<std::int32_t>::max();
  // std::trunc rounds toward zero before clamping.
  if (v.isDouble()) return clampToInt32(std::trunc(static_cast<long double>(v.asDouble())));
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if (v.isString()) {
    std::string s = v.asString();
    s.erase(0, s.find_first_not_of(" \t\r\n"));
    s.erase(s.find_last_not_of(" \t\r\n") + 1);
    // std::from_chars rejects a leading '+', so one is dropped here; "++5" still fails and gives
    // 0.
    if (!s.empty() && s.front() == '+') s.erase(0, 1);
    long long parsed = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
    // A partial parse gives 0, so "12ab" is 0, not 12. A number beyond long long also gives 0
    // instead of clamping: "9999999999" gives 2147483647, but "99999999999999999999" gives 0.
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    return clampToInt32(static_cast<long double>(parsed));
  }
  return 0;
}

// A text key: a string as it is, an object or array as its JSON text; missing or null gives def.
std::string TConfigDocumentReader::TextOf(const Json::Value& v) {
  // Numbers, bools, objects and arrays are returned as the text that platform::JsonWrite produces.
  if (v.isString()) return v.asString();
  if (v.isNull()) return {};
  return platform::JsonWrite(v);
}

std::string TConfigDocumentReader::ReadText(const Json::Value& obj, const char* key, const std::string& def) {
  // Only a missing or null key takes def; an empty string is returned as empty text.
  if (!obj.isObject() || !obj.isMember(key) || obj[key].isNull()) return def;
  return R::TextOf(obj[key]);
}

bool TConfigDocumentReader::Read(const Json::Value& doc, TConfigInfo& c) {
  const Json::Value* speech = childObject(doc, "SPEECH");
  const Json::Value* system = childObject(doc, "SYSTEM");
  // A document lacking either object gives false with c untouched.
  if (!speech || !system) return false;

  TVoice_CurrentInfo& cur = c.CurrentInfo;
  cur.CLIENT_URL_ADDR = R::ReadText(*speech, "CLIENT_URL_ADDR", "");
  cur.CLOUND_SERVER_DIR = R::ReadText(*speech, "CLOUND_SERVER_DIR", "");
  cur.CENTER_SERVER_DIR = R::ReadText(*speech, "CENTER_SERVER_DIR", "");
  cur.CLIENT_SHOW_MODEL = R::ReadText(*speech, "CLIENT_SHOW_MODEL", "[]");
  cur.CLIENT_MODAL = R::ReadInt(*system, "CLIENT_MODAL", 1);
  cur.CLIENT_SHOW_INDEX = R::ReadInt(*system, "CLIENT_SHOW_INDEX", 1);
  cur.CLIENT_SKIN = R::ReadInt(*system, "CLIENT_SKIN", 1);

  if (const Json::Value* b = childObject(*speech, "BROADCAST")) {
    // Any non-null CALL_TYPETEXT_LIST passes this check, whether it is an object, a string or a
    // number.
    if (!b->isMember("CALL_TYPETEXT_LIST") || (*b)["CALL_TYPETEXT_LIST"].isNull()) return false;
    readBroadcast(*b, c);
  }
  if (const Json::Value* o = childObject(*speech, "BOYIN")) c.BoYinInfo.BOYIN_MUSIC_LIST = R::ReadText(*o, "BOYIN_MUSIC_LIST", "");
  if (const Json::Value* o = childObject(*speech, "TIMING"))
    c.TimingInfo.TIMING_MUSIC_LIST = R::ReadText(*o, "TIMING_MUSIC_LIST", "");
  if (const Json::Value* o = childObject(doc, "DRAWCONFIG")) readDrawConfig(*o, c.RewardInfo);
  if (const Json::Value* o = childObject(doc, "GOODLUCK")) readGoodLuck(*o, c.GoodLuckInfo);
  if (const Json::Value* o = childObject(doc, "SECKILL")) {
    c.SeckillInfo.SECKILL_START = R::ReadInt(*o, "SECKILL_START", 0);
    c.SeckillInfo.WINDOW_START = R::ReadInt(*o, "WINDOW_START", 0);
    c.SeckillInfo.WINDOW_MIN = R::ReadInt(*o, "WINDOW_MIN", 0);
    c.SeckillInfo.BRO_START = R::ReadInt(*o, "BRO_START", 0);
  }
  if (const Json::Value* o = childObject(doc, "SMS")) {
    c.SMSInfo.SEND_TIME = R::ReadInt(*o, "SEND_TIME", 0);
    c.SMSInfo.SMS_START = R::ReadInt(*o, "SMS_START", 0);
    c.SMSInfo.SMS_PHONE = R::ReadText(*o, "SMS_PHONE", "");
    c.SMSInfo.EMAIL_START = R::ReadInt(*o, "EMAIL_START", 0);
    c.SMSInfo.EMAIL_ADDRESS = R::ReadText(*o, "EMAIL_ADDRESS", "");
  }
  if (const Json::Value* o = childObject(doc, "BQ")) readProtect(*o, c.ProtectInfo);
  // HW and TEMPERATURE both use the key OPEN_START, and each value goes to its own field.
  if (const Json::Value* o = childObject(doc, "HW")) c.HW_OPEN_START = R::ReadInt(*o, "OPEN_START", 0);
  if (const Json::Value* o = childObject(doc, "TEMPERATURE")) c.TEMPERATURE_OPEN_START = R::ReadInt(*o, "OPEN_START", 0);
  // ACTIVITY_VOICE is looked up inside SPEECH, not at the top level like DRAWCONFIG or BQ.
  if (const Json::Value* o = childObject(*speech, "ACTIVITY_VOICE")) readActivityVoice(*o, c.ActiveSpeechInfo);
  return true;
}

}  // namespace quorvan::core
