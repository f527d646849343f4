/*
 * Sends the seat's commands to the core over HTTP and reads the replies. Each command appends its
 * encoded path items to the base URL. getText fetches the URL with one libcurl GET and turns the
 * GBK reply into UTF-8, and a parser per command turns the text into the result. Replies come in
 * three forms: a number (CallHelp, CallMusic), a raw text judged by being empty, being "-1" or by
 * its first character, and a JSON object whose "status" must be 1. When the stop signal cuts a
 * request short, Abandoned is told its command.
 */
#include "seatclient/THttp.h"

#include "common/CurlTransfer.h"
#include "common/UPublic.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <curl/curl.h>

#include <mutex>

namespace quorvan::seat {

namespace {

constexpr long kHttpOk = 200;
constexpr long kMaxRedirects = 5;

// libcurl's write callback appends each chunk to the body. Returning the full byte count tells
// libcurl the chunk was taken; any smaller count would make it abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  // Strips both ends. A text of only blanks gives an empty string.
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The whole text as a decimal integer.
bool toInt(const std::string& text, int& value) {
  const std::string t = trim(text);
  if (t.empty()) return false;
  std::size_t used = 0;
  try {
    value = std::stoi(t, &used);
  } catch (...) {
    return false;
  }
  // Only the whole trimmed text counts. " 12 " gives 12 and true, while "12a" gives false because
  // stoi used 2 of 3 characters. No digits or an out-of-range value make stoi throw, which is
  // caught as false.
  return used == t.size();
}

bool statusIsOne(const std::string& reply, Json::Value* root = nullptr) {
  Json::Value value;
  if (!platform::JsonRead(reply, value) || !value.isObject()) return false;
  const Json::Value& status = value["status"];
  // Status 1 counts whether it comes as a number or as the string "1". root is filled only on
  // success.
  const bool one = (status.isIntegral() && status.asInt() == 1) || (status.isString() && status.asString() == "1");
  if (one && root) *root = value;
  return one;
}

}  // namespace

THttp::THttp(std::string baseUrl) : m_baseUrl(std::move(baseUrl)) {
  static std::once_flag once;
  // curl_global_init runs once per process, however many THttp objects are made; call_once keeps
  // concurrent constructors from calling it twice.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string THttp::Encoded(const std::string& text) {
  // A blank as "%20": the core keeps a "+" outside quoted items as it is.
  return common::PercentEncode(text);
}

std::string THttp::FormEncoded(const std::string& text) { return common::PercentEncode(text, common::BlankAs::Plus); }

std::string THttp::Quoted(const std::string& text) {
  std::string inner;
  for (char c : text) {
    inner += c;
    // Doubles each inner quote: a"b becomes "a""b" before encoding.
    if (c == '"') inner += '"';
  }
  return Encoded("\"" + inner + "\"");
}

std::string THttp::UrlOf(const std::string& commandPath, std::initializer_list<std::string> items) const {
  std::string url = m_baseUrl + commandPath;
  // Every item gets a slash before it, even an empty one, so an empty item gives "//" in the URL,
  // as in CallMusic's second item.
  for (const auto& item : items) url += "/" + item;
  return url;
}

bool THttp::Get(const std::string& url, int timeoutMs, std::string& reply, const std::string& sourceAddress) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Follows at most five redirects, and CURLOPT_PROTOCOLS_STR limits the request and any redirect
  // to http and https.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Forbids reuse, so each connection is closed after its transfer and the next call opens a new
  // one.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  std::string source;
  if (!sourceAddress.empty()) {
    // The "host!" prefix tells libcurl the value is a local address or host name, not an interface
    // name.
    source = "host!" + sourceAddress;
    curl_easy_setopt(curl, CURLOPT_INTERFACE, source.c_str());
  }
  const CURLcode result = common::PerformTransfer(curl, {.totalMs = timeoutMs});
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The status is read before cleanup. Any failure or any status other than 200 leaves reply as it
  // was.
  if (result != CURLE_OK || status != kHttpOk) return false;
  reply = std::move(body);
  return true;
}

bool THttp::getText(const std::string& url, int timeoutMs, std::string& reply) const {
  std::string raw;
  if (!Get(url, timeoutMs, raw, m_sourceAddress)) {
    if (common::TransferStopped() && Abandoned)
      Abandoned(common::CommandOfPath(std::string_view(url).substr(std::min(url.size(), m_baseUrl.size()))));
    return false;
  }
  reply = platform::GbkToUtf8(raw);
  return true;
}

int THttp::CallHelp(const std::string& clientKey, const std::string& pcName, int kind, int count,
                    const std::string& text, std::string& message) {
  std::string url = UrlOf("/Client/CallHelp", {Encoded(clientKey), Encoded(pcName), std::to_string(kind)});
  // Only typed messages (4) and goods orders (5) carry the count and the quoted text.
  if (kind == 4 || kind == 5) url += "/" + std::to_string(count) + "/" + Quoted(text);
  std::string reply;
  if (!getText(url, kCallTimeoutMs, reply)) return -1;
  if (reply.rfind("-3", 0) == 0) {
    // A reply starting with "-3" carries the hours text after its first three characters, that is,
    // after the "-3" and one separator.
    message = reply.size() > 3 ? reply.substr(3) : std::string();
    return -3;
  }
  int value = -1;
  return toInt(reply, value) ? value : -1;
}

int THttp::CallMusic(const std::string& pcName, const std::string& seatIp, const std::string& name,
                     const std::string& singer, int seconds, const std::string& url, std::string& message,
                     int& position) {
  const std::string target = UrlOf("/Client/CallMusic", {Encoded(pcName), "", Encoded(seatIp), Quoted(name),
                                                        Quoted(singer), std::to_string(seconds), Quoted(url)});
  std::string reply;
  if (!getText(target, kCallTimeoutMs, reply)) return -1;
  if (reply.rfind("-3", 0) == 0) {
    message = reply.size() > 3 ? reply.substr(3) : std::string();
    return -3;
  }
  // Checked after "-3", so a reply starting with "0" means accepted. The queue position is read
  // from the third character on; "0" alone gives position -1 and still returns 0.
  if (reply.rfind("0", 0) == 0) {
    if (!toInt(reply.size() > 2 ? reply.substr(2) : std::string(), position)) position = -1;
    return 0;
  }
  int value = -1;
  return toInt(reply, value) ? value : -1;
}

bool THttp::listCommand(const std::string& path, std::string& json) {
  std::string reply;
  // A trimmed reply of "-1" is a failure. Any other reply is handed back as it is, without
  // checking that it is JSON.
  if (!getText(m_baseUrl + path, kCallTimeoutMs, reply) || trim(reply) == "-1") return false;
  json = reply;
  return true;
}

bool THttp::GetGoodsList(std::string& json) { return listCommand("/Client/GetGoodsList", json); }
bool THttp::GetMovieList(std::string& json) { return listCommand("/Client/GetMovieList", json); }
bool THttp::GetMusicList(std::string& json) { return listCommand("/Client/GetMusicList", json); }
bool THttp::GetRewardInfo(std::string& reply) { return listCommand("/Reward/GetRewardInfo", reply); }

bool THttp::RewardApply(const std::string& pcName, const std::string& cardNumber, std::string& reply) {
  std::string text;
  if (!getText(UrlOf("/Reward/RewardApply", {Encoded(pcName), Encoded(cardNumber)}), kCallTimeoutMs, text) ||
      trim(text).empty())
    return false;
  reply = text;
  return true;
}

bool THttp::LocalMusicInterFace(int kind, const std::string& text, std::string& json) {
  // Index 0 is never used, and kind 1 (top100) takes no text. Kinds 2 to 5 append the quoted text,
  // so kind 2 with x gives ".../singer_f/%22x%22".
  static const char* const kSub[] = {"", "/top100", "/singer_f/", "/singer/", "/getmusicbyname/", "/getmusicbysinger/"};
  if (kind < 1 || kind > 5) return false;
  std::string url = m_baseUrl + "/Client/LocalMusicInterFace" + kSub[kind];
  if (kind > 1) url += Quoted(text);
  std::string reply;
  Json::Value root;
  if (!getText(url, kCallTimeoutMs, reply) || !statusIsOne(reply, &root)) return false;
  // Only the "data" member is handed back, written out again as JSON text.
  json = platform::JsonWrite(root["data"]);
  return true;
}

bool THttp::GetServerTime(double& now) {
  std::string reply;
  Json::Value root;
  if (!getText(m_baseUrl + "/Client/GetServerTime", kServerTimeTimeoutMs, reply) || !statusIsOne(reply, &root))
    return false;
  const Json::Value& value = root["nowtime"];
  // nowtime may be a number or a numeric string: "123.5" gives 123.5. A missing or non-numeric
  // value makes stod throw, which is caught as false.
  if (value.isNumeric()) {
    now = value.asDouble();
    return true;
  }
  try {
    now = std::stod(value.asString());
  } catch (...) {
    return false;
  }
  return true;
}

bool THttp::RunStart(const std::string& pcName, int mode, std::string& reply) {
  std::string text;
  if (!getText(UrlOf("/Client/RunStart", {Encoded(pcName), std::to_string(mode)}), kRunStartTimeoutMs, text) ||
      text.empty() || text[0] != '1')
    return false;
  reply = text;
  return true;
}

bool THttp::statusCommand(const std::string& url, int timeoutMs) {
  std::string reply;
  return getText(url, timeoutMs, reply) && statusIsOne(reply);
}

bool THttp::LockToLogin(const std::string& pcName) {
  return statusCommand(UrlOf("/Client/LockToLogin", {Encoded(pcName)}), kReportTimeoutMs);
}

bool THttp::SetSelfInfo(const std::string& pcName, const std::string& mac, int a, int b, int c) {
  // Each of a, b and c is reduced to its low byte, so 300 is sent as 44 and -1 as 255.
  return statusCommand(UrlOf("/Client/SetSelfInfo", {Encoded(pcName), Encoded(mac), std::to_string(a & 0xFF),
                                                     std::to_string(b & 0xFF), std::to_string(c & 0xFF)}),
                       kReportTimeoutMs);
}

bool THttp::SetUnlockByPwd(const std::string& password) {
  return statusCommand(UrlOf("/Client/SetUnlockByPwd", {Quoted(password)}), kReportTimeoutMs);
}

}  // namespace quorvan::seat
