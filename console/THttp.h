#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvan::console {

class TGoodsTable;

// The console's shift record from the log-in reply; read by the cashier and the hand-over.
struct TWorkGroupInfo {
  std::string bill_code;
  std::string bill_begindate;
  int bill_begindate_int = 0;
  std::string relief_name;
  int relief_id = 0;
  std::string market_name;
  int market_id = 0;
  double bill_upMoney = 0.0;
  std::string bill_usernickname;
  int bill_userid = 0;
  std::string relief_list;
};

// What a cloud log-in gives back besides its status.
struct TLoginReply {
  bool autoAlert = true;
  std::string info;
  std::string ip;
  std::string clientUrl;
  std::string netBar;
  TWorkGroupInfo shift;
  std::vector<std::string> classes;
};

// What the shift hand-over sends with the operator's credentials (the hand-over window fills it).
struct THandOverValues {
  std::string user;
  std::string password;
  std::string ip;       // the console's address as the core sees it
  std::string netBar;   // the cafe name
  std::string goodsList;
  int nextRelief = 0;   // the next shift's id
  std::string memo;     // empty goes as "无"
  double money = 0;
  double balanceMoney = 0;
  double turnMoney = 0;
  double remainingMoney = 0;
  double realityMoney = 0;
  double errorMoney = 0;
  int counterId = 0;
  std::string billCode;
  std::string billBeginDate;
  double otherMoney = 0;
  double swMoney = 0;
  std::string callInfo;  // the shift's call summary
  double cardMoney = 0;
};

// The console's blocking client of the core service's HTTP interface: one method per command.
// Every request is one GET on a connection of its own, closed afterwards; any failure (refused,
// timed out, HTTP error, unreadable reply) gives the method's failure result and nothing throws.
// Replies come GBK from the core and are handed back as UTF-8. Text items travel as
// percent-encoded UTF-8, quoted items with an inner quote doubled. A stop signal ends the request
// under way at once (a failure) and says so through Abandoned.
//
// Main thread, except GetPcStatusList, which any thread may call (it keeps no state).
class THttp {
 public:
  static constexpr int kDefaultReadTimeoutMs = 10000;
  static constexpr int kPcStatusTimeoutMs = 5000;

  // baseUrl: "http://" + host + ":" + port, without a trailing slash.
  explicit THttp(std::string baseUrl);
  const std::string& BaseUrl() const { return m_baseUrl; }

  // Told the command (common::CommandOfPath; never the items, which carry passwords) of a
  // request the stop signal cut short. Any thread; set before the first request.
  std::function<void(const std::string& command)> Abandoned;

  // Clamped to 1000..30000 ms.
  void SetReadTimeout(int ms);
  int ReadTimeout() const { return m_timeoutMs; }

  // 1 and the reply filled; -99 no answer; -999 the core's web service did not answer ("-1");
  // 0 not JSON or status 1 without data; any other status as the core gave it. With status 1 the
  // goods table (when given) is refilled from "data"."goods_list".
  int CheckLogin(const std::string& user, const std::string& password, TLoginReply& reply,
                 TGoodsTable* goods = nullptr);
  // The stock refresh: the same log-in asked again. True when "status" is 1 with "data"; the
  // goods table is then refilled and handedOver is "data"."bill_upMoney". The reply's ip and cafe
  // name are the ones of the log-in.
  bool RefreshGoods(const std::string& netBar, const std::string& ip, const std::string& user,
                    const std::string& password, TGoodsTable& goods, double& handedOver);
  // The shift hand-over: true when the core's web service took it ("status" 1), with the
  // receipt's print address and print type; false otherwise (print type 0, no address).
  bool GetApplicationData(const THandOverValues& values, std::string& printUrl, int& printType);
  // The local status (1 right, 0 wrong password, others); -99 no answer, "-1" or not JSON.
  int LocalLogin(const std::string& user, const std::string& password, std::string& ip);
  bool GetCallInfoByCardId(const std::string& key, int kind, std::string& text);
  // 1 delivered, 2 not acknowledged by the seat, 0 someone else first (name = who), -1 failure.
  int ReturnCallInfo(int type, const std::string& callId, std::string& name, const std::string& text,
                     const std::string& ip, const std::string& key);
  int ReturnGoodsOrder(int type, const std::string& callId, std::string& name, const std::string& text,
                       const std::string& ip, const std::string& key);
  bool GetUpdateInfo(std::string& text);
  bool GetRewardInfo(std::string& text);
  bool GetRewardOverInfo(int taskId, std::string& text);
  bool SetRewardBegin(std::string& text);
  bool SetRewardEnd(std::string& text);
  bool GetSell(int counterId, int shiftStart, long long now, std::string& text);
  bool SetOneSellOfJson(const std::string& json);
  bool SelectSell(const std::string& json, std::string& text);
  // Kind 4: the text is a comma list of seats, each its own item.
  int ConsoleCallHelp(const std::string& text, int kind);
  int ControlCustomCall(const std::string& id, int volume, const std::string& text, const std::string& background);
  bool ClientControl(const std::string& seatName, const std::string& seatItem, int command);
  bool GetBackLogin(const std::string& user, const std::string& password, int page, std::string& address);
  bool GetPcStatusList(std::string& info) const;

  // A text item as the core reads it: UTF-8, letters and digits as they are, every other byte
  // (a blank too) as %XX (upper case).
  static std::string Encoded(const std::string& text);
  // Money as the core reads it: two decimals.
  static std::string Money(double value);
  // A quoted item: "/" + the encoding of the text between double quotes, an inner quote doubled.
  static std::string Quoted(const std::string& text);
  // The "status" of a core reply: the member of a JSON object, or the number of the leading
  // {"status":N of the texts the core sends as they are though they are no valid JSON
  // ({"status":2,"data":} when a sales query finds nothing). False for anything else ("-1", an
  // empty reply, a page).
  static bool ReplyStatus(const std::string& reply, int& status);
  // One GET of a whole URL: true with the raw reply when the server answered 200.
  static bool Get(const std::string& url, int timeoutMs, std::string& reply);

 private:
  // Get of base + path, telling Abandoned when the stop cut it short.
  bool fetch(const std::string& path, int timeoutMs, std::string& raw) const;
  bool text(const std::string& path, std::string& reply) const;
  static std::string loginPath(const std::string& command, const std::string& user, const std::string& password,
                               const std::string& ip, const std::string& netBar);
  bool notFailed(const std::string& path, std::string& reply) const;
  int answer(const std::string& command, int type, const std::string& callId, std::string& name,
             const std::string& text, const std::string& ip, const std::string& key);

  std::string m_baseUrl;
  int m_timeoutMs = kDefaultReadTimeoutMs;
};

}  // namespace quorvan::console
