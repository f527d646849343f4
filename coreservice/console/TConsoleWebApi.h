#pragma once

#include <cstdint>
#include <string>

namespace quorvan::core {

// The shift hand-over as the web action consoleLogin with type 2 takes it. Texts are UTF-8.
struct TConsoleHandOver {
  std::string user;
  std::string password;
  std::int32_t netbarId = 0;
  std::string marketIp;
  std::string goodsList;
  std::int32_t nextRelief = 0;
  std::string memo;
  std::string billCode;
  std::string beginDate;
  std::string callInfo;
  double money = 0;
  double balanceMoney = 0;
  double turnMoney = 0;
  double remainingMoney = 0;
  double realityMoney = 0;
  double errorMoney = 0;
  double otherMoney = 0;
  double swMoney = 0;
  double cardMoney = 0;
};

// What the console's log-in, goods, hand-over and back-office commands need of the web
// service. Each call makes one request on the calling thread; false means no usable reply.
// Implementations must be safe to call from several HTTP connection threads at once.
class TConsoleWebApi {
 public:
  virtual ~TConsoleWebApi() = default;
  // consoleLogin, type 1.
  virtual bool ConsoleLogin(const std::string& user, const std::string& password, std::int32_t netbarId,
                            const std::string& marketIp, std::string& reply) = 0;
  // consoleLogin, type 2.
  virtual bool ConsoleHandOver(const TConsoleHandOver& handOver, std::string& reply) = 0;
  // buildLoginKey.
  virtual bool BuildLoginKey(const std::string& preUsername, const std::string& user, const std::string& password,
                             std::int32_t toType, std::string& reply) = 0;
  // Why the calling thread's last failed call failed, for the log; empty when not known.
  virtual std::string LastError() const { return {}; }
};

}  // namespace quorvan::core
