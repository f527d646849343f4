/*
 * Forwards the console's login, hand-over and login-key requests to the shared web API client,
 * always with kDecode false so each reply comes back as the service's plain JSON text. The numeric
 * netbar id is sent as decimal text, and the hand-over record is copied field by field into the
 * client's own info structure before the call. LastError reads the static error of
 * webapi::TDllHttp rather than asking the held client object.
 */
#include "coreservice/console/TConsoleWebLink.h"

#include "common/webapi/THttpObject.h"

namespace quorvan::core {

// The web service answers plain JSON: no reply is opened as an envelope.
constexpr bool kDecode = false;

bool TConsoleWebLink::ConsoleLogin(const std::string& user, const std::string& password, std::int32_t netbarId,
                                   const std::string& marketIp, std::string& reply) {
  // The id goes out as decimal text, so netbarId 1024 is sent as "1024".
  return m_http.ConsoleLogin(kDecode, user, password, std::to_string(netbarId), marketIp, reply);
}

bool TConsoleWebLink::ConsoleHandOver(const TConsoleHandOver& h, std::string& reply) {
  // Each field of the hand-over record maps to one field of the client's structure; a field added
  // to TConsoleHandOver is not sent unless it is copied here too.
  webapi::TConsoleHandOverInfo info;
  info.username = h.user;
  info.password = h.password;
  info.netbar_id = std::to_string(h.netbarId);
  info.market_ip = h.marketIp;
  info.bill_code = h.billCode;
  info.bill_nextRelief = h.nextRelief;
  info.goods_list = h.goodsList;
  info.bill_memo = h.memo;
  info.bill_money = h.money;
  info.bill_balanceMoney = h.balanceMoney;
  info.bill_turnMoney = h.turnMoney;
  info.bill_remainingMoney = h.remainingMoney;
  info.bill_realityMoney = h.realityMoney;
  info.bill_errorMoney = h.errorMoney;
  info.bill_begindate = h.beginDate;
  info.other_money = h.otherMoney;
  info.sw_money = h.swMoney;
  info.card_money = h.cardMoney;
  info.callinfo = h.callInfo;
  return m_http.ConsoleHandOver(kDecode, info, reply);
}

bool TConsoleWebLink::BuildLoginKey(const std::string& preUsername, const std::string& user,
                                    const std::string& password, std::int32_t toType, std::string& reply) {
  return m_http.BuildLoginKey(kDecode, preUsername, user, password, toType, reply);
}

std::string TConsoleWebLink::LastError() const { return webapi::TDllHttp::LastError(); }

}  // namespace quorvan::core
