#pragma once

#include "common/webapi/TDllHttp.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::webapi {

// The shift hand-over sent with consoleLogin type 2. Money amounts are sent with two decimals.
struct TConsoleHandOverInfo {
  std::string username;
  std::string password;
  std::string netbar_id;
  std::string market_ip;
  std::string bill_code;
  std::int32_t bill_nextRelief = 0;
  std::string goods_list;
  std::string bill_memo;
  double bill_money = 0;
  double bill_balanceMoney = 0;
  double bill_turnMoney = 0;
  double bill_remainingMoney = 0;
  double bill_realityMoney = 0;
  double bill_errorMoney = 0;
  std::string bill_begindate;
  double other_money = 0;
  double sw_money = 0;
  double card_money = 0;
  std::string callinfo;
};

// The catalogue of web actions: one method per action of the web API, each building the
// action's parameters and calling the transport. Every method takes decode (true: the reply is
// opened with DecodeReply and an empty result fails) and returns the transport's result, the
// reply body in reply. No state of its own: any thread may call any method at once.
class THttpObject {
 public:
  static constexpr const char* kActionPrefix = "m=ServerIapp&a=";
  static constexpr int kSmsTimeoutMs = 30000;

  // Sets the transport's base address.
  explicit THttpObject(const std::string& baseUrl, TDllHttp& transport = TDllHttp::Process());

  void SetBaseUrl(const std::string& url);
  std::string GetBaseUrl() const;
  TDllHttp& transport() const { return m_http; }

  // The server-address lookup: a plain GET of the complete address.
  bool GetServerUrl(bool decode, const std::string& url, std::string& reply,
                    int readLimitMs = 0);  // 0: the transport's read limit

  // The query prefix of an action: "m=ServerIapp&a=" + name + "&".
  static std::string Action(std::string_view name);
  // A money amount as the web service reads it: two decimals.
  static std::string Money(double value);

  bool GetConfig(bool decode, const std::string& netbar_id, const std::string& db_name, bool updateOnline, std::string& reply);
  bool GetRandomMusic(bool decode, const std::string& netbar_id, const std::string& db_name, std::string& reply);
  bool GetTaskList(bool decode, const std::string& netbar_id, const std::string& db_name, std::string& reply);
  bool GetGoodsList(bool decode, const std::string& netbar_id, const std::string& db_name, std::string& reply);
  bool GetMovieList(bool decode, const std::string& netbar_id, const std::string& db_name, std::string& reply);
  bool ActivityConfig(bool decode, const std::string& netbar_id, const std::string& db_name, std::string& reply);
  bool GetConfigTime(bool decode, const std::string& netbar_id, const std::string& db_name, bool updateOnline, std::string& reply);

  // Actions without parameters: the cafe is known by the session cookie of NetbarLogin.
  bool GetComputerList(bool decode, std::string& reply);
  bool GetHardWareList(bool decode, std::string& reply);
  bool GetTemperatureList(bool decode, std::string& reply);
  bool GetMessageList(bool decode, std::string& reply);
  bool GetSysUrl(bool decode, std::string& reply);
  bool GetNotice(bool decode, std::string& reply);
  bool GetTsNotice(bool decode, std::string& reply);
  bool GetVipMessage(bool decode, std::string& reply);
  bool GetWinCountInfo(bool decode, std::string& reply);
  bool GetServerTime(bool decode, std::string& reply);
  bool GetLetterList(bool decode, std::string& reply);
  bool AnnounceQuizzes(bool decode, std::string& reply);
  bool GetImageList(bool decode, std::string& reply);
  bool GetLwVoiceList(bool decode, std::string& reply);

  // Actions that post a JSON text built by the caller.
  bool AddNetData(bool decode, const std::string& data, std::string& reply);
  bool AddOnLine(bool decode, const std::string& data, std::string& reply);
  bool UpdateComputerList(bool decode, const std::string& data, std::string& reply);
  bool AddExpLog(bool decode, const std::string& data, std::string& reply);
  bool UpdateExpLog(bool decode, const std::string& data, std::string& reply);
  bool AddHardWareData(bool decode, const std::string& data, std::string& reply);
  bool AddTemperature(bool decode, const std::string& data, std::string& reply);
  bool UpdateTaskStatus(bool decode, const std::string& data, std::string& reply);
  bool SeckillRecord(bool decode, const std::string& data, std::string& reply);
  bool AutoSeckill(bool decode, const std::string& data, std::string& reply);
  bool AddGoodsDng(bool decode, const std::string& data, std::string& reply);
  bool AddTopUpLuck(bool decode, const std::string& data, std::string& reply);
  bool AddLineTimeLuck(bool decode, const std::string& data, std::string& reply);
  bool AddGameLineTime(bool decode, const std::string& data, std::string& reply);

  bool ConsoleLogin(bool decode, const std::string& username, const std::string& password,
                    const std::string& netbar_id, const std::string& market_ip, std::string& reply);
  bool ConsoleHandOver(bool decode, const TConsoleHandOverInfo& info, std::string& reply);
  // version is sent only when not empty.
  bool NetbarLogin(bool decode, const std::string& username, const std::string& password,
                   const std::string& version, std::string& reply);
  bool BuildLoginKey(bool decode, const std::string& pre_username, const std::string& username,
                     const std::string& password, std::int32_t to_type, std::string& reply);
  // The timed request: base address + "m=ServerIapp&a=sendSms", read time-out 30 s.
  bool SendSms(bool decode, std::string& reply);

 private:
  bool get(bool decode, std::string_view action, const TParams& params, std::string& reply);
  bool post(bool decode, std::string_view action, const std::string& data, std::string& reply);
  bool finish(bool ok, bool decode, std::string& reply) const;

  TDllHttp& m_http;
};

}  // namespace quorvan::webapi
