/*
 * Talks to the core's web service by HTTP GET, with every parameter carried as a path segment
 * after the base address. Requests go down one chain: the public calls build a path, and text()
 * fetches it through fetch() and Get() and converts the GBK reply to UTF-8. notFailed() also
 * rejects a reply of "-1", and JSON replies are then read for "status" and other members. Each
 * request uses its own curl handle, follows up to 5 redirects over http or https only, and is
 * bounded in time and in reply size. The base address, the read timeout and the Abandoned callback
 * are the state all calls share.
 */
#include "console/THttp.h"

#include "common/CurlTransfer.h"
#include "common/UPublic.h"
#include "console/JsonFields.h"
#include "console/TGoodsTable.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string_view>

namespace quorvan::console {

namespace {

// Only an exact 200 from the final response counts as a reply.
constexpr long kHttpOk = 200;
constexpr long kMaxRedirects = 5;
// SetReadTimeout keeps the per-request timeout within 1 to 30 seconds.
constexpr int kMinTimeoutMs = 1000;
constexpr int kMaxTimeoutMs = 30000;
// Replies over 8 MiB, 8,388,608 bytes, are dropped whole rather than cut.
constexpr std::size_t kMaxReplyBytes = 8u * 1024u * 1024u;

struct Sink {
  std::string body;
  bool tooLong = false;
};

// Returning fewer bytes than offered, here 0, makes curl stop the transfer with a write error. Get
// also checks tooLong, so an oversized reply never counts.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->body.size() + size * count > kMaxReplyBytes) {
    sink->tooLong = true;
    return 0;
  }
  sink->body.append(data, size * count);
  return size * count;
}

// Trims spaces, tabs, CR and LF at both ends: " 1\r\n" gives "1", and a text of blanks only gives
// an empty string.
std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// A reply counts only when it parses and its top level is an object; an array or a bare number
// does not.
bool readObject(const std::string& reply, Json::Value& root) {
  return platform::JsonRead(reply, root) && root.isObject();
}

// Returns the first index at or after at that is not a blank, or text.size().
std::size_t skipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  return at;
}

}  // namespace

// curl_global_init must run once before other curl use and is not thread-safe, so call_once runs
// it with the first THttp in the process.
THttp::THttp(std::string baseUrl) : m_baseUrl(std::move(baseUrl)) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Example: 500 becomes 1000 and 60000 becomes 30000.
void THttp::SetReadTimeout(int ms) { m_timeoutMs = std::clamp(ms, kMinTimeoutMs, kMaxTimeoutMs); }

std::string THttp::Encoded(const std::string& text) {
  // Not the web service's form encoding: the core reads "+" as a "+" outside quoted items, so a
  // blank written as "+" arrived as "+" in a user name or a sale.
  return common::PercentEncode(text);
}

// Doubles each '"', wraps the text in quotes, percent-encodes the whole and prefixes "/", so a"b
// becomes a slash followed by the encoding of "a""b". The result is a full path segment, so
// callers append it with no "/" of their own.
std::string THttp::Quoted(const std::string& text) {
  std::string inner;
  for (char c : text) {
    inner += c;
    if (c == '"') inner += '"';
  }
  return "/" + Encoded("\"" + inner + "\"");
}

// reply is touched only on success; until then the body is kept in a local Sink.
bool THttp::Get(const std::string& url, int timeoutMs, std::string& reply) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  Sink sink;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // CURLOPT_PROTOCOLS_STR limits both the first request and any redirect to http or https.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  // NOSIGNAL keeps curl from using signals for its timeouts, and FORBID_REUSE closes the
  // connection after each request.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // The transfer runs through common::PerformTransfer with timeoutMs as its total limit.
  const CURLcode result = common::PerformTransfer(curl, {.totalMs = timeoutMs});
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK || status != kHttpOk || sink.tooLong) return false;
  reply = std::move(sink.body);
  return true;
}

// When the GET fails and common::TransferStopped() reports it, the Abandoned callback, if set,
// receives common::CommandOfPath(path).
bool THttp::fetch(const std::string& path, int timeoutMs, std::string& raw) const {
  if (Get(m_baseUrl + path, timeoutMs, raw)) return true;
  if (common::TransferStopped() && Abandoned) Abandoned(common::CommandOfPath(path));
  return false;
}

// Replies come as GBK and are converted to UTF-8 before any caller reads them; these calls all use
// m_timeoutMs.
bool THttp::text(const std::string& path, std::string& reply) const {
  std::string raw;
  if (!fetch(path, m_timeoutMs, raw)) return false;
  reply = platform::GbkToUtf8(raw);
  return true;
}

// A trimmed reply of "-1" is the service's failure answer and fails the call, leaving reply
// unchanged.
bool THttp::notFailed(const std::string& path, std::string& reply) const {
  std::string got;
  if (!text(path, got) || trim(got) == "-1") return false;
  reply = got;
  return true;
}

// Two fixed decimals: 12.5 gives "12.50" and -3 gives "-3.00". A value whose digits do not fit the
// 64-byte buffer, such as 1e100, is sent as "0.00".
std::string THttp::Money(double value) {
  // Never the locale's decimal comma.
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return end.ec == std::errc() ? std::string(text, end.ptr) : std::string("0.00");
}

// Builds command/username/U/userpass/P/market_ip/I/netbar_name/N with each value percent-encoded;
// empty values leave empty segments.
std::string THttp::loginPath(const std::string& command, const std::string& user, const std::string& password,
                             const std::string& ip, const std::string& netBar) {
  return command + "/username/" + Encoded(user) + "/userpass/" + Encoded(password) + "/market_ip/" + Encoded(ip) +
         "/netbar_name/" + Encoded(netBar);
}

// Returns -99 with no reply, -999 for a reply of "-1", 0 for a reply that is not a JSON object,
// and otherwise the reply's status.
int THttp::CheckLogin(const std::string& user, const std::string& password, TLoginReply& out, TGoodsTable* goods) {
  std::string reply;
  if (!text(loginPath("/Iapplication/checkLogin", user, password, out.ip, out.netBar), reply)) return -99;
  if (trim(reply) == "-1") return -999;
  Json::Value root;
  if (!readObject(reply, root)) return 0;
  const int status = JsonInt(root["status"]);
  // These members are copied before status is checked, so info and ip reach the caller for every
  // status, as TFrm_Login uses for -5 and for its default message.
  out.netBar = JsonText(root["NetBar"]);
  out.clientUrl = JsonText(root["ClientUrl"]);
  out.ip = JsonText(root["Ip"]);
  // IsAutoAlert defaults to 1; only 2 turns the auto alert off.
  out.autoAlert = JsonInt(root["IsAutoAlert"], 1) != 2;
  out.info = JsonText(root["info"]);
  if (status == 1) {
    const Json::Value& data = root["data"];
    // Status 1 without a data object is reported as 0, though the members above are already set.
    if (!data.isObject()) return 0;
    if (goods) goods->Fill(data["goods_list"]);
    out.classes.clear();
    if (data["class_list"].isArray()) {
      for (const auto& c : data["class_list"])
        if (c.isObject()) out.classes.push_back(JsonText(c["classe_name"]));
    }
    TWorkGroupInfo& s = out.shift;
    s = TWorkGroupInfo{};
    s.bill_code = JsonText(data["bill_code"]);
    s.bill_begindate = JsonText(data["bill_begindate"]);
    s.bill_begindate_int = JsonInt(data["bill_begindate_int"]);
    s.relief_name = JsonText(data["relief_name"]);
    s.relief_id = JsonInt(data["relief_id"]);
    s.market_name = JsonText(data["market_name"]);
    s.market_id = JsonInt(data["market_id"]);
    s.bill_upMoney = JsonReal(data["bill_upMoney"]);
    s.bill_usernickname = JsonText(data["bill_usernickname"]);
    s.bill_userid = JsonInt(data["bill_userid"]);
    // Example: entries {3, "Ann"} and {7, "Bo"} give 3,"Ann";7,"Bo". Elements that are not objects
    // are skipped.
    if (data["relief_list"].isArray()) {
      for (const auto& r : data["relief_list"]) {
        if (!r.isObject()) continue;
        if (!s.relief_list.empty()) s.relief_list += ";";
        s.relief_list += std::to_string(JsonInt(r["relief_id"])) + ",\"" + JsonText(r["relief_name"]) + "\"";
      }
    }
  }
  return status;
}

// Reloads goods and the handed-over amount using the log-in path shape. goods and handedOver
// change only when the reply has status 1 and a data object.
bool THttp::RefreshGoods(const std::string& netBar, const std::string& ip, const std::string& user,
                         const std::string& password, TGoodsTable& goods, double& handedOver) {
  std::string reply;
  Json::Value root;
  if (!text(loginPath("/Iapplication/refreshgoods", user, password, ip, netBar), reply) || !readObject(reply, root))
    return false;
  const Json::Value& data = root["data"];
  if (JsonInt(root["status"]) != 1 || !data.isObject()) return false;
  goods.Fill(data["goods_list"]);
  handedOver = JsonReal(data["bill_upMoney"]);
  return true;
}

// printUrl and printType are reset first, so every failure leaves them empty and 0. Status 1
// without data also returns true, with them unset.
bool THttp::GetApplicationData(const THandOverValues& v, std::string& printUrl, int& printType) {
  printUrl.clear();
  printType = 0;
  // Quoted segments carry their own leading "/", hence "/bill_memo" with no slash after it. An
  // empty memo is sent as a fixed text so the quoted item is never empty.
  const std::string path =
      loginPath("/Iapplication/getApplicationData", v.user, v.password, v.ip, v.netBar) + "/app_order/1" +
      "/goods_list/" + Encoded(v.goodsList) + "/bill_nextRelief/" + std::to_string(v.nextRelief) + "/bill_memo" +
      Quoted(v.memo.empty() ? "无" : v.memo) + "/bill_money/" + Money(v.money) + "/bill_balanceMoney/" +
      Money(v.balanceMoney) + "/bill_turnMoney/" + Money(v.turnMoney) + "/bill_remainingMoney/" +
      Money(v.remainingMoney) + "/bill_realityMoney/" + Money(v.realityMoney) + "/bill_errorMoney/" +
      Money(v.errorMoney) + "/counterId/" + std::to_string(v.counterId) + "/bill_code/" + Encoded(v.billCode) +
      "/bill_begindate" + Quoted(v.billBeginDate) + "/other_money/" + Money(v.otherMoney) + "/sw_money/" +
      Money(v.swMoney) + "/callinfo" + Quoted(v.callInfo) + "/card_money/" + Money(v.cardMoney);
  std::string reply;
  Json::Value root;
  if (!notFailed(path, reply) || !readObject(reply, root) || JsonInt(root["status"]) != 1) return false;
  const Json::Value& data = root["data"];
  if (data.isObject()) {
    printUrl = JsonText(data["print_url"]);
    printType = JsonInt(data["print_type"]);
  }
  return true;
}

// A missing reply, a reply of "-1" or one that is not a JSON object all give -99; otherwise ip is
// filled and the status returned.
int THttp::LocalLogin(const std::string& user, const std::string& password, std::string& ip) {
  std::string reply;
  if (!text("/Console/LocalLogin" + Quoted(user) + Quoted(password), reply) || trim(reply) == "-1") return -99;
  Json::Value root;
  if (!readObject(reply, root)) return -99;
  ip = JsonText(root["Ip"]);
  return JsonInt(root["status"]);
}

bool THttp::GetCallInfoByCardId(const std::string& key, int kind, std::string& reply) {
  return text("/Console/GetCallInfoByCardId/" + Encoded(key) + "/" + std::to_string(kind), reply);
}

// The reply is compared untrimmed: "1" and "2" return as they are. A reply starting with '0'
// returns 0 and puts its text from the third character into name, so "0,Amy" gives "Amy" and "0"
// gives an empty name. Anything else, or no reply, is -1, and name changes only in the 0 case.
int THttp::answer(const std::string& command, int type, const std::string& callId, std::string& name,
                  const std::string& answerText, const std::string& ip, const std::string& key) {
  const std::string path = command + "/" + std::to_string(type) + "/" + Encoded(callId) + "/" + Encoded(key) + "/" +
                           Encoded(name) + "/" + Encoded(ip) + Quoted(answerText);
  std::string reply;
  if (!text(path, reply)) return -1;
  // Compared as received: "1\n" is not "1".
  if (reply == "1") return 1;
  if (reply == "2") return 2;
  if (!reply.empty() && reply[0] == '0') {
    name = reply.size() > 2 ? reply.substr(2) : std::string();
    return 0;
  }
  return -1;
}

int THttp::ReturnCallInfo(int type, const std::string& callId, std::string& name, const std::string& answerText,
                          const std::string& ip, const std::string& key) {
  return answer("/Console/ReturnCallInfo", type, callId, name, answerText, ip, key);
}

int THttp::ReturnGoodsOrder(int type, const std::string& callId, std::string& name, const std::string& answerText,
                            const std::string& ip, const std::string& key) {
  return answer("/Console/ReturnGoodsOrder", type, callId, name, answerText, ip, key);
}

bool THttp::GetUpdateInfo(std::string& reply) { return notFailed("/Console/GetUpdateInfo", reply); }
bool THttp::GetRewardInfo(std::string& reply) { return notFailed("/Reward/GetRewardInfo", reply); }
bool THttp::GetRewardOverInfo(int taskId, std::string& reply) {
  return notFailed("/Reward/GetRewardOverInfo/" + std::to_string(taskId), reply);
}
bool THttp::SetRewardBegin(std::string& reply) { return notFailed("/Reward/SetRewardBegin", reply); }
bool THttp::SetRewardEnd(std::string& reply) { return notFailed("/Reward/SetRewardEnd", reply); }

// The counter, the shift start and now go as plain decimal segments.
bool THttp::GetSell(int counterId, int shiftStart, long long now, std::string& reply) {
  return notFailed("/Iapplication/getsell/" + std::to_string(counterId) + "/" + std::to_string(shiftStart) + "/" +
                       std::to_string(now),
                   reply);
}

// Success only when the trimmed reply is exactly "1".
bool THttp::SetOneSellOfJson(const std::string& json) {
  std::string reply;
  return text("/Iapplication/setonesellofjson/" + Encoded(json), reply) && trim(reply) == "1";
}

// The reply is first read as JSON. A missing or null status fails; otherwise its value goes
// through JsonInt with -1 as the fallback.
bool THttp::ReplyStatus(const std::string& reply, int& status) {
  Json::Value root;
  if (platform::JsonRead(reply, root)) {
    const Json::Value& member = platform::JsonMember(root, "status");
    if (member.isNull()) return false;
    status = JsonInt(member, -1);
    return true;
  }
  // The core's own texts are read as they come: '{', "status", ':', a whole number, then ',' or
  // '}' (blanks allowed between).
  const std::string_view text(reply);
  constexpr std::string_view kKey = "\"status\"";
  // Example: { "status" : 2 , ...} gives 2 whatever follows the comma. {"status":1x} fails, and so
  // does a status that is not the first key. from_chars accepts a leading '-' but no '+'.
  std::size_t at = skipBlanks(text, 0);
  if (at >= text.size() || text[at] != '{') return false;
  at = skipBlanks(text, at + 1);
  if (text.substr(at, kKey.size()) != kKey) return false;
  at = skipBlanks(text, at + kKey.size());
  if (at >= text.size() || text[at] != ':') return false;
  at = skipBlanks(text, at + 1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (ec != std::errc()) return false;
  at = skipBlanks(text, static_cast<std::size_t>(end - text.data()));
  if (at >= text.size() || (text[at] != ',' && text[at] != '}')) return false;
  status = value;
  return true;
}

// Only status 1 or 2 counts, and reply is set only then, to the whole converted text.
bool THttp::SelectSell(const std::string& json, std::string& reply) {
  std::string got;
  int status = 0;
  if (!notFailed("/Iapplication/selectsell/" + Encoded(json), got) || !ReplyStatus(got, status)) return false;
  if (status != 1 && status != 2) return false;
  reply = got;
  return true;
}

// The kind goes first as its own quoted segment. The reply's status is returned, or 0 when there
// is no JSON object.
int THttp::ConsoleCallHelp(const std::string& callText, int kind) {
  std::string path = "/Console/ConsoleCallHelp" + Quoted(std::to_string(kind));
  // For kind 4 each seat becomes its own segment: "A1, A2 B3" splits on commas and blanks into A1,
  // A2 and B3, and the empty piece inside ", " is dropped.
  if (kind == 4) {
    // Seats are separated by commas or blanks, as the staff type them.
    for (const QString& seat : QString::fromStdString(callText).split(QRegularExpression("[, ]"), Qt::SkipEmptyParts))
      path += Quoted(seat.toStdString());
  } else {
    path += Quoted(callText);
  }
  std::string reply;
  Json::Value root;
  if (!text(path, reply) || !readObject(reply, root)) return 0;
  return JsonInt(root["status"]);
}

// Compared untrimmed: only "1" and "0" are answers, and any other text or no reply is -1.
int THttp::ControlCustomCall(const std::string& id, int volume, const std::string& callText,
                             const std::string& background) {
  std::string reply;
  if (!text("/Console/ControlCustomCall" + Quoted(id) + "/" + std::to_string(volume) + Quoted(callText) +
                Quoted(background),
            reply))
    return -1;
  if (reply == "1") return 1;
  if (reply == "0") return 0;
  return -1;
}

// True only when the reply is a JSON object with status 1.
bool THttp::ClientControl(const std::string& seatName, const std::string& seatItem, int command) {
  std::string reply;
  Json::Value root;
  return text("/Console/ClientControl" + Quoted(seatName) + Quoted(seatItem) + "/" + std::to_string(command), reply) &&
         readObject(reply, root) && JsonInt(root["status"]) == 1;
}

// The whole reply, which must not be "-1", becomes address.
bool THttp::GetBackLogin(const std::string& user, const std::string& password, int page, std::string& address) {
  return notFailed("/Console/GetBackLogin" + Quoted(user) + Quoted(password) + "/" + std::to_string(page), address);
}

// Uses kPcStatusTimeoutMs rather than m_timeoutMs, so it calls fetch directly and converts from
// GBK itself. info gets the reply's info member written back out as JSON text.
bool THttp::GetPcStatusList(std::string& info) const {
  std::string raw;
  Json::Value root;
  if (!fetch("/Console/GetPcStatusList", kPcStatusTimeoutMs, raw) ||
      !readObject(platform::GbkToUtf8(raw), root) || JsonInt(root["status"]) != 1)
    return false;
  info = platform::JsonWrite(root["info"]);
  return true;
}

}  // namespace quorvan::console
