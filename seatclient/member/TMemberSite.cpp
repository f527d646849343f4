/*
 * Talks to the member web site over libcurl. Each action posts to index.php with the action name,
 * may carry the PHP session cookie, and reads a JSON reply that is often enciphered. post collects
 * the body and every Set-Cookie header; SessionOfCookies picks the session id out of those, and
 * ReadLoginReply turns a login reply into a new TUserInfo. Most actions change the caller's
 * TUserInfo only for the statuses they accept. They return the site's status, or 0 when the
 * transfer, the HTTP status or the reply fails.
 */
#include "seatclient/member/TMemberSite.h"

#include "seatclient/THttp.h"

#include "common/CurlTransfer.h"
#include "platform/Json.h"
#include "platform/JsonFields.h"
#include "seatclient/SeatPublic.h"

#include <curl/curl.h>

#include <cstdlib>

namespace quorvan::seat {
namespace {

// A libcurl write callback; returning the full size tells curl that every byte was taken.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::size_t collectCookie(char* data, std::size_t size, std::size_t count, void* out) {
  const std::string line(data, size * count);
  constexpr std::string_view kName = "set-cookie:";
  // Header lines no longer than the name are skipped. The name is matched in any case, and the
  // value is kept with its leading space and line end, which SessionOfCookies trims off.
  if (line.size() > kName.size()) {
    std::string head = line.substr(0, kName.size());
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == kName) static_cast<std::vector<std::string>*>(out)->push_back(line.substr(kName.size()));
  }
  return size * count;
}

// Replies are read leniently: a member of the wrong type (a PHP site writes an empty object as
// "[]") reads as absent, and nothing in a reply can throw.
std::string textOf(const Json::Value& v) { return platform::JsonText(v); }
int intOf(const Json::Value& v) { return platform::JsonInt(v); }
const Json::Value& member(const Json::Value& v, const char* key) { return platform::JsonMember(v, key); }

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // For example, "  ab \r\n" becomes "ab".
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A reply as JSON: deciphered when enciphered, as it stands when plain.
bool readReply(const std::string& body, Json::Value& json, bool enciphered) {
  // An enciphered body is trimmed before decoding; an empty result counts as a failure.
  const std::string text = enciphered ? DecodeMemberReply(trim(body)) : body;
  return !text.empty() && platform::JsonRead(text, json) && json.isObject();
}

}  // namespace

std::string TMemberSite::LoginText(const TLocalInfo& info, const std::string& name, const std::string& password) {
  // Comma-separated name=value pairs with the values as given; Login enciphers the whole text.
  std::string text = "netbarid=" + std::to_string(info.netbarId) + ",username=" + name + ",password=" + password +
                     ",db_name=" + info.netbarDbName + ",client_pcname=" + info.pcName;
  if (!info.loginText.empty()) text += ",v=" + info.loginText;
  return text;
}

std::string TMemberSite::SessionOfCookies(const std::vector<std::string>& setCookies) {
  std::string joined;
  for (const std::string& c : setCookies) joined += c + ";";
  std::size_t from = 0;
  while (from < joined.size()) {
    const std::size_t end = joined.find(';', from);
    const std::string entry = trim(joined.substr(from, end - from));
    // Each header value is joined with ';' and split again, so " PHPSESSID=abc; path=/\r\n" yields
    // the entry "PHPSESSID=abc" and returns "abc". The first match wins.
    if (entry.rfind("PHPSESSID=", 0) == 0) return entry.substr(10);
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return {};
}

const char* TMemberSite::RegisterFailureText(int status) {
  switch (status) {
    case -5: return "验证码不正确";
    case -3: return "用户名已使用";
    case -2: return "密码格式错误";
    case -1: return "用户名不是邮箱";
    default: return "注册失败";
  }
}

int TMemberSite::ReadLoginReply(const std::string& json, TUserInfo& user) {
  Json::Value root;
  // Text that is not a JSON object gives 0. Statuses other than 1, -1 and -3 come back without
  // touching user.
  if (!platform::JsonRead(json, root) || !root.isObject()) return 0;
  const int status = intOf(member(root, "status"));
  if (status != 1 && status != -1 && status != -3) return status;
  const Json::Value& data = member(root, "data");
  const Json::Value& info = member(data, "info");
  const Json::Value& account = member(data, "account");
  TUserInfo next;
  next.loggedIn = true;
  // The reply carries no session, so the one the caller put in user is kept.
  next.sessionId = user.sessionId;
  next.userId = textOf(member(data, "user_id"));
  next.email = textOf(member(data, "email"));
  next.realName = textOf(member(info, "realname"));
  next.idCard = textOf(member(info, "id_card"));
  next.photoUrl = textOf(member(info, "image"));
  if (next.photoUrl == "null") next.photoUrl.clear();
  next.luck = intOf(member(data, "good_luck"));
  next.letters = intOf(member(data, "letter"));
  next.tempCard = intOf(member(account, "istempcard")) != 0;
  // -1 means logged in without a bound card. 1 means bound with bindState 1, and -3 means bound
  // with bindState 0.
  if (status == -1) {
    next.cardBound = false;
    next.bindState = -1;
  } else {
    next.cardBound = true;
    next.bindState = status == 1 ? 1 : 0;
    next.cardNumber = textOf(member(account, "card_number"));
    next.score = intOf(member(account, "score"));
    next.consumed = intOf(member(account, "consume_score"));
  }
  // user is replaced whole, so fields missing from the reply return to their defaults.
  user = next;
  return status;
}

std::string TMemberSite::action(const char* name) const { return m_site + "index.php?m=User&a=" + name; }

TMemberSite::Reply TMemberSite::post(const std::string& url, const std::vector<std::pair<std::string, std::string>>& form,
                                     const std::string& sessionId, int timeoutMs, bool get) const {
  Reply reply;
  CURL* curl = curl_easy_init();
  // If curl cannot start, the reply stays not ok and the result is 0.
  if (!curl) return reply;
  std::string fields;
  for (const auto& [name, value] : form) {
    // Only the values are escaped, not the names.
    char* escaped = curl_easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
    if (!fields.empty()) fields += "&";
    fields += name + "=" + (escaped ? escaped : "");
    curl_free(escaped);
  }
  const std::string cookie = sessionId.empty() ? std::string() : "PHPSESSID=" + sessionId;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (!get) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, fields.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Transfers are limited to http and https, with at most 5 redirects followed.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectCookie);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.cookies);
  if (!cookie.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
  if (!m_source.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, m_source.c_str());
  long code = 0;
  // ok only when the final response is 200; other codes may still leave a body, which the callers
  // do not read.
  if (common::PerformTransfer(curl, {.totalMs = timeoutMs}) == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK)
    reply.ok = code == 200;
  curl_easy_cleanup(curl);
  return reply;
}

namespace {
std::string giveLuckValue(bool giveLuck) { return giveLuck ? "1" : "0"; }
}  // namespace

int TMemberSite::Login(const TLocalInfo& info, const std::string& name, const std::string& password, bool giveLuck,
                       TUserInfo& user) {
  // Only the log-in text is enciphered; is_giveluck is sent plain.
  const Reply reply = post(action("login"),
                           {{"v", EncodeMemberRequest(LoginText(info, name, password))}, {"is_giveluck", giveLuckValue(giveLuck)}},
                           {}, kTimeoutMs);
  if (!reply.ok) return 0;
  const std::string text = DecodeMemberReply(trim(reply.body));
  TUserInfo next;
  next.sessionId = SessionOfCookies(reply.cookies);
  const int status = ReadLoginReply(text, next);
  // user changes only when IsLoginAccepted accepts the status.
  if (IsLoginAccepted(status)) user = next;
  return status;
}

int TMemberSite::QqLogin(const std::string& text, TUserInfo& user) {
  // The text is the session id, a slash, then the enciphered reply; without a slash the result is
  // 0.
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return 0;
  TUserInfo next;
  next.sessionId = text.substr(0, slash);
  const int status = ReadLoginReply(DecodeMemberReply(trim(text.substr(slash + 1))), next);
  if (IsLoginAccepted(status)) user = next;
  return status;
}

std::string TMemberSite::RegisterPage(const std::string& site, const TLocalInfo& info, bool qq, bool giveLuck) {
  // The log-in text is Base64: encoded so its "+" and "/" reach the site as they are.
  return site + (qq ? "index.php?m=QqLogin&a=regQqIndex" : "index.php?m=User&a=toRegister") +
         "&db_name=" + THttp::FormEncoded(info.netbarDbName) + "&netbarid=" + std::to_string(info.netbarId) +
         "&p_v=" + THttp::FormEncoded(info.loginText) + "&is_giveluck=" + giveLuckValue(giveLuck);
}

int TMemberSite::AutoLogin(const TLocalInfo& info, bool giveLuck, TUserInfo& user) {
  const Reply reply = post(action("autoLogin"),
                           {{"v", info.loginText}, {"client_pcname", info.pcName}, {"is_giveluck", giveLuckValue(giveLuck)}},
                           {}, kTimeoutMs);
  if (!reply.ok) return 0;
  TUserInfo next;
  next.sessionId = SessionOfCookies(reply.cookies);
  const int status = ReadLoginReply(DecodeMemberReply(trim(reply.body)), next);
  // Only status 1 is taken, and it marks the card as bound whatever the reply says.
  if (status == 1) {
    next.cardBound = true;
    next.bindState = 1;
    user = next;
  }
  return status;
}

int TMemberSite::Register(const TLocalInfo& info, const std::string& formText, TUserInfo& user) {
  // Everything goes in the query string, with formText appended as it stands, and the POST body is
  // empty.
  const std::string url = action("register") + "&" + formText + "&db_name=" + info.netbarDbName +
                          "&netbarid=" + std::to_string(info.netbarId) + "&client_pcname=" + info.pcName;
  const Reply reply = post(url, {}, {}, kTimeoutMs);
  Json::Value json;
  if (!reply.ok || !readReply(reply.body, json, true)) return 0;
  const int status = intOf(member(json, "status"));
  if (status != 1) return status;
  const Json::Value& data = member(json, "data");
  TUserInfo next;
  next.loggedIn = true;
  next.cardBound = false;
  next.bindState = 1;
  next.userId = textOf(member(data, "user_id"));
  next.email = textOf(member(data, "email"));
  next.realName = textOf(member(member(data, "info"), "realname"));
  next.idCard = textOf(member(member(data, "info"), "id_card"));
  next.photoUrl = textOf(member(member(data, "info"), "image"));
  if (next.photoUrl == "null") next.photoUrl.clear();
  next.sessionId = SessionOfCookies(reply.cookies);
  user = next;
  return status;
}

int TMemberSite::BindNumber(const TLocalInfo& info, TUserInfo& user) {
  // -99 without a log-in text and -98 for a temporary card that may not bind; both return before
  // any request.
  if (info.loginText.empty()) return -99;
  if (info.tempCard == 1 && info.tempCardBind != 1) return -98;
  const Reply reply = post(action("bindNumber"), {{"db_name", info.netbarDbName}, {"v", info.loginText}}, user.sessionId,
                           kTimeoutMs);
  Json::Value json;
  if (!reply.ok || !readReply(reply.body, json, true)) return 0;
  const int status = intOf(member(json, "status"));
  if (status == 1) {
    const Json::Value& account = member(member(json, "data"), "account");
    user.cardBound = true;
    user.bindState = 1;
    user.cardNumber = textOf(member(account, "card_number"));
    user.score = intOf(member(account, "score"));
    user.consumed = intOf(member(account, "consume_score"));
  }
  return status;
}

int TMemberSite::RemoveBind(TUserInfo& user) {
  const Reply reply = post(action("removeBind"), {}, user.sessionId, kTimeoutMs);
  // The binding is gone locally whatever the site says.
  user.cardBound = false;
  user.bindState = -1;
  Json::Value json;
  // This reply is read as plain JSON, not enciphered.
  if (!reply.ok || !readReply(reply.body, json, false)) return 0;
  return intOf(member(json, "status"));
}

int TMemberSite::UpdateAcount(const std::string& answerText, TUserInfo& user) {
  const Reply reply = post(action("updateAcount"), {{"v", answerText}}, user.sessionId, kTimeoutMs);
  Json::Value json;
  if (!reply.ok || !readReply(reply.body, json, true)) return 0;
  const int status = intOf(member(json, "status"));
  if (status == 1) {
    // The site's sum_score becomes the member's score.
    user.score = intOf(member(member(json, "data"), "sum_score"));
    user.consumed = intOf(member(member(json, "data"), "consume_score"));
    user.bindState = 1;
  }
  return status;
}

int TMemberSite::LoginOut(const TUserInfo& user) {
  // 1 means only that the site answered 200; the body is not read.
  return post(action("loginOut"), {}, user.sessionId, kTimeoutMs).ok ? 1 : 0;
}

int TMemberSite::GetGoodsLuck(int flags, TUserInfo& user) {
  if (!user.loggedIn) return 0;
  // A GET with the session in the query string instead of a cookie, under kLuckTimeoutMs.
  const Reply reply = post(action("clientGetGoodsLuck") + "&PHPSESSID=" + user.sessionId, {}, {}, kLuckTimeoutMs, true);
  Json::Value json;
  if (!reply.ok || !readReply(reply.body, json, false) || intOf(member(json, "status")) != 1) return 0;
  // Bit 1 takes luck from data and bit 2 takes letters from data1. Flags 0 update nothing but
  // still return 1.
  if (flags & 1) user.luck = intOf(member(json, "data"));
  if (flags & 2) user.letters = intOf(member(json, "data1"));
  return 1;
}

}  // namespace quorvan::seat
