/*
 * Builds the request of each web action and hands it to a TDllHttp transport, by default the
 * process's shared one. Every public method names its action and either builds a TParams list
 * (sent as a GET) or passes the caller's text (sent as a POST). get and post put kActionPrefix in
 * front of the action with Action, then pass the transport's result to finish, which opens the
 * reply when decode is set. The only member is the transport reference, so the base address and
 * the cookie session live in the transport and are shared by every THttpObject built on it.
 */
#include "common/webapi/THttpObject.h"

#include <cstdio>

namespace quorvan::webapi {

THttpObject::THttpObject(const std::string& baseUrl, TDllHttp& transport) : m_http(transport) {
  // This writes into the transport, not into this object. With the shared Process() transport, the
  // last object built sets the base address for every other user of it.
  m_http.SetBaseUrl(baseUrl);
}

// Works like the constructor: every object on this transport sees the new address at its next
// request.
void THttpObject::SetBaseUrl(const std::string& url) { m_http.SetBaseUrl(url); }
std::string THttpObject::GetBaseUrl() const { return m_http.GetBaseUrl(); }

// Example: Action("getConfig") gives "m=ServerIapp&a=getConfig&". The trailing "&" lets the
// transport append "v=" and the envelope directly.
std::string THttpObject::Action(std::string_view name) {
  return std::string(kActionPrefix) + std::string(name) + "&";
}

// Fixed notation with exactly two decimals, so 3.5 becomes "3.50" and 10 becomes "10.00".
std::string THttpObject::Money(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// There are three outcomes. A transport failure returns false with reply as the transport left it.
// decode false returns true with the raw body. decode true replaces reply with DecodeReply's text,
// so a body that cannot be opened leaves reply empty, the call fails and the raw body is lost.
bool THttpObject::finish(bool ok, bool decode, std::string& reply) const {
  if (!ok || !decode) return ok;
  reply = m_http.DecodeReply(reply);
  return !reply.empty();
}

// The parameters travel in the query: the transport joins them into the parameter text and wraps
// that text in the envelope.
bool THttpObject::get(bool decode, std::string_view action, const TParams& params, std::string& reply) {
  return finish(m_http.GetWithParams(Action(action), params, reply), decode, reply);
}

// data goes unchanged to the transport, which sends its envelope as the single form field; nothing
// here checks that it is JSON.
bool THttpObject::post(bool decode, std::string_view action, const std::string& data, std::string& reply) {
  return finish(m_http.PostWithParams(Action(action), data, reply), decode, reply);
}

// This is the only call that skips both Action and the base address, so url must be a complete
// address.
bool THttpObject::GetServerUrl(bool decode, const std::string& url, std::string& reply, int readLimitMs) {
  return finish(m_http.GetUrl(url, reply, readLimitMs), decode, reply);
}

// The parameter order is fixed and carried into the parameter text. For example, netbar_id 7,
// db_name "x" and updateOnline true give "netbar_id=7,db_name=x,update_online=1". With
// updateOnline false the third pair is absent rather than sent as 0.
bool THttpObject::GetConfig(bool decode, const std::string& netbar_id, const std::string& db_name, bool updateOnline, std::string& reply) {
  TParams params{{"netbar_id", netbar_id}, {"db_name", db_name}};
  if (updateOnline) params.emplace_back("update_online", "1");
  return get(decode, "getConfig", params, reply);
}

// These five actions send the same two pairs, netbar_id then db_name, and differ only in the
// action name.
bool THttpObject::GetRandomMusic(bool decode, const std::string& netbar_id, const std::string& db_name, std::string& reply) {
  return get(decode, "getRandomMusic", {{"netbar_id", netbar_id}, {"db_name", db_name}}, reply);
}

bool THttpObject::GetTaskList(bool decode, const std::string& netbar_id, const std::string& db_name, std::string& reply) {
  return get(decode, "getTaskList", {{"netbar_id", netbar_id}, {"db_name", db_name}}, reply);
}

bool THttpObject::GetGoodsList(bool decode, const std::string& netbar_id, const std::string& db_name, std::string& reply) {
  return get(decode, "getGoodsList", {{"netbar_id", netbar_id}, {"db_name", db_name}}, reply);
}

bool THttpObject::GetMovieList(bool decode, const std::string& netbar_id, const std::string& db_name, std::string& reply) {
  return get(decode, "getMovieList", {{"netbar_id", netbar_id}, {"db_name", db_name}}, reply);
}

bool THttpObject::ActivityConfig(bool decode, const std::string& netbar_id, const std::string& db_name, std::string& reply) {
  return get(decode, "activityConfig", {{"netbar_id", netbar_id}, {"db_name", db_name}}, reply);
}

// Same parameters and update_online rule as GetConfig, under the action getConfigTime.
bool THttpObject::GetConfigTime(bool decode, const std::string& netbar_id, const std::string& db_name, bool updateOnline, std::string& reply) {
  TParams params{{"netbar_id", netbar_id}, {"db_name", db_name}};
  if (updateOnline) params.emplace_back("update_online", "1");
  return get(decode, "getConfigTime", params, reply);
}

// These pass an empty TParams, so the request carries only the action and the envelope. Call order
// matters: the session cookie must already be in the transport's store.
bool THttpObject::GetComputerList(bool decode, std::string& reply) { return get(decode, "getComputerList", {}, reply); }

bool THttpObject::GetHardWareList(bool decode, std::string& reply) { return get(decode, "getHardWareList", {}, reply); }

bool THttpObject::GetTemperatureList(bool decode, std::string& reply) { return get(decode, "getTemperatureList", {}, reply); }

bool THttpObject::GetMessageList(bool decode, std::string& reply) { return get(decode, "getMessageList", {}, reply); }

bool THttpObject::GetSysUrl(bool decode, std::string& reply) { return get(decode, "getSysUrl", {}, reply); }

bool THttpObject::GetNotice(bool decode, std::string& reply) { return get(decode, "getNotice", {}, reply); }

bool THttpObject::GetTsNotice(bool decode, std::string& reply) { return get(decode, "getTsNotice", {}, reply); }

bool THttpObject::GetVipMessage(bool decode, std::string& reply) { return get(decode, "getVipMessage", {}, reply); }

bool THttpObject::GetWinCountInfo(bool decode, std::string& reply) { return get(decode, "getWinCountInfo", {}, reply); }

bool THttpObject::GetServerTime(bool decode, std::string& reply) { return get(decode, "getServerTime", {}, reply); }

bool THttpObject::GetLetterList(bool decode, std::string& reply) { return get(decode, "getLetterList", {}, reply); }

bool THttpObject::AnnounceQuizzes(bool decode, std::string& reply) { return get(decode, "announceQuizzes", {}, reply); }

bool THttpObject::GetImageList(bool decode, std::string& reply) { return get(decode, "getImageList", {}, reply); }

bool THttpObject::GetLwVoiceList(bool decode, std::string& reply) { return get(decode, "getLwVoiceList", {}, reply); }

// The posting actions differ only in their action name. Each forwards the caller's text as it is,
// so building the JSON is the caller's job.
bool THttpObject::AddNetData(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "addNetData", data, reply);
}

bool THttpObject::AddOnLine(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "addOnLine", data, reply);
}

bool THttpObject::UpdateComputerList(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "updateComputerList", data, reply);
}

bool THttpObject::AddExpLog(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "addExpLog", data, reply);
}

bool THttpObject::UpdateExpLog(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "updateExpLog", data, reply);
}

bool THttpObject::AddHardWareData(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "addHardWareData", data, reply);
}

bool THttpObject::AddTemperature(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "addTemperature", data, reply);
}

bool THttpObject::UpdateTaskStatus(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "updateTaskStatus", data, reply);
}

bool THttpObject::SeckillRecord(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "seckillRecord", data, reply);
}

bool THttpObject::AutoSeckill(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "autoSeckill", data, reply);
}

bool THttpObject::AddGoodsDng(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "addGoodsDng", data, reply);
}

bool THttpObject::AddTopUpLuck(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "addTopUpLuck", data, reply);
}

bool THttpObject::AddLineTimeLuck(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "addLineTimeLuck", data, reply);
}

bool THttpObject::AddGameLineTime(bool decode, const std::string& data, std::string& reply) {
  return post(decode, "addGameLineTime", data, reply);
}
// The type "1" marks a plain log-in; ConsoleHandOver uses the same action with type "2".
bool THttpObject::ConsoleLogin(bool decode, const std::string& username, const std::string& password,
                               const std::string& netbar_id, const std::string& market_ip, std::string& reply) {
  return get(decode, "consoleLogin",
             {{"username", username}, {"password", password}, {"netbar_id", netbar_id}, {"market_ip", market_ip},
              {"type", "1"}},
             reply);
}

bool THttpObject::ConsoleHandOver(bool decode, const TConsoleHandOverInfo& info, std::string& reply) {
  // Money fields go through Money (12.5 is sent as "12.50") and bill_nextRelief as decimal text.
  // bill_user repeats username. The pairs reach the parameter text in exactly this order.
  const TParams params{{"username", info.username},
                       {"password", info.password},
                       {"netbar_id", info.netbar_id},
                       {"market_ip", info.market_ip},
                       {"type", "2"},
                       {"bill_code", info.bill_code},
                       {"bill_user", info.username},
                       {"bill_nextRelief", std::to_string(info.bill_nextRelief)},
                       {"goods_list", info.goods_list},
                       {"bill_memo", info.bill_memo},
                       {"bill_money", Money(info.bill_money)},
                       {"bill_balanceMoney", Money(info.bill_balanceMoney)},
                       {"bill_turnMoney", Money(info.bill_turnMoney)},
                       {"bill_remainingMoney", Money(info.bill_remainingMoney)},
                       {"bill_realityMoney", Money(info.bill_realityMoney)},
                       {"bill_errorMoney", Money(info.bill_errorMoney)},
                       {"bill_begindate", info.bill_begindate},
                       {"other_money", Money(info.other_money)},
                       {"sw_money", Money(info.sw_money)},
                       {"card_money", Money(info.card_money)},
                       {"callinfo", info.callinfo}};
  // The hand-over is sent as the consoleLogin action; here only the type pair "2" sets it apart
  // from ConsoleLogin.
  return get(decode, "consoleLogin", params, reply);
}

// The session this opens is kept in the transport's shared cookie store. That is how later
// parameterless actions on the same transport are tied to the cafe.
bool THttpObject::NetbarLogin(bool decode, const std::string& username, const std::string& password,
                              const std::string& version, std::string& reply) {
  TParams params{{"username", username}, {"password", password}};
  if (!version.empty()) params.emplace_back("version", version);
  return get(decode, "netbarLogin", params, reply);
}

// to_type is sent as its decimal text: 2 becomes "2" and -1 becomes "-1".
bool THttpObject::BuildLoginKey(bool decode, const std::string& pre_username, const std::string& username,
                                const std::string& password, std::int32_t to_type, std::string& reply) {
  return get(decode, "buildLoginKey",
             {{"pre_username", pre_username}, {"username", username}, {"password", password},
              {"to_type", std::to_string(to_type)}},
             reply);
}

// The action text is built by hand, without Action's trailing "&", and the data is empty.
// kSmsTimeoutMs (30000) is above kReadTimeoutMs (10000), so the longer limit applies.
bool THttpObject::SendSms(bool decode, std::string& reply) {
  return finish(m_http.GetWithTimeout(std::string(kActionPrefix) + "sendSms", std::string_view(), reply, kSmsTimeoutMs),
                decode, reply);
}

}  // namespace quorvan::webapi
