#pragma once

#include "coreservice/console/TConsoleWebApi.h"

namespace quorvan::webapi {
class THttpObject;
}

namespace quorvan::core {

// The console commands' web actions over the web API client. Stateless besides the client,
// which any thread may use at once.
class TConsoleWebLink : public TConsoleWebApi {
 public:
  explicit TConsoleWebLink(webapi::THttpObject& http) : m_http(http) {}

  bool ConsoleLogin(const std::string& user, const std::string& password, std::int32_t netbarId,
                    const std::string& marketIp, std::string& reply) override;
  bool ConsoleHandOver(const TConsoleHandOver& handOver, std::string& reply) override;
  bool BuildLoginKey(const std::string& preUsername, const std::string& user, const std::string& password,
                     std::int32_t toType, std::string& reply) override;
  std::string LastError() const override;

 private:
  webapi::THttpObject& m_http;
};

}  // namespace quorvan::core
