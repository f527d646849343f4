#pragma once

#include "coreservice/web/TTickThread.h"
#include "coreservice/web/TWebLinks.h"

#include <QDateTime>
#include <jsoncpp/json/value.h>

#include <cstdint>
#include <string>

namespace quorvan::core {

struct TChangeTimes;

// Holds the web link: looks the web API's address up, logs the cafe in while the link is down
// and polls the change stamps of getConfigTime every 10 seconds of kept clock.
// Threads: Tick() runs on this object's own thread (a tick a second); SetLoginInfo before Start.
class TGetConfigUpdateTimeThread {
 public:
  static constexpr int kTickMs = 1000;
  static constexpr int kCycleSeconds = 10;
  static constexpr int kOnlineSeconds = 300;
  static constexpr int kFailLimit = 2;
  static constexpr int kRetryWaitMs = 5000;
  static constexpr std::int64_t kStatusRelogin = -777;

  explicit TGetConfigUpdateTimeThread(TWebLinks links);
  ~TGetConfigUpdateTimeThread();

  void SetLoginInfo(std::string userName, std::string password, std::string version);
  void Start();
  void Stop();
  // One tick of the loop.
  void Tick();
  // Tests shorten the 5-second waits.
  void SetRetryWaitMs(int ms) { m_retryWaitMs = ms; }

  // Reads the stamps of data into times: a present value that is not 0 and differs replaces
  // the stamp. True when any stamp changed.
  static bool CompareStamps(const Json::Value& data, TChangeTimes& times);

  std::int64_t lastLoginStatus() const { return m_loginStatus; }

 private:
  bool login();
  bool lookup();  // false: the tick ends

  TWebLinks m_links;
  TTickThread m_loop;
  int m_retryWaitMs = kRetryWaitMs;
  // Only the worker thread touches the fields below once started.
  std::string m_userName;
  std::string m_password;  // a secret: never logged
  std::string m_version;
  bool m_loggedInOnce = false;
  std::int64_t m_loginStatus = 0;
  int m_failCount = kFailLimit + 1;
  std::string m_lastServerUrl;
  std::int32_t m_seenGeneration = 0;
  QDateTime m_lastCycle;
  QDateTime m_lastOnline;
};

}  // namespace quorvan::core
