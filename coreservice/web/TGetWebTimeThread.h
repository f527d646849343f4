#pragma once

#include "coreservice/web/TTickThread.h"
#include "coreservice/web/TWebLinks.h"

#include <QDateTime>

#include <jsoncpp/json/value.h>

#include <cstddef>
#include <cstdint>

namespace quorvan::core {

// Fetches the web server's time every 600 seconds of kept clock while the link is up, for the
// seats' pages (getservertime). Threads: Tick on this object's own thread.
class TGetWebTimeThread {
 public:
  static constexpr int kTickMs = 1000;
  static constexpr int kFetchSeconds = 600;
  static constexpr int kRetryWaitMs = 4000;
  static constexpr std::int64_t kUtc8Ms = 28800000;
  static constexpr std::size_t kShownDataChars = 64;  // of an unreadable time, in its log line

  explicit TGetWebTimeThread(TWebLinks links);
  ~TGetWebTimeThread();
  void Start();
  void Stop();
  void Tick();
  void SetRetryWaitMs(int ms) { m_retryWaitMs = ms; }

  // Milliseconds since 1970 UTC as the date-time of UTC+8.
  static QDateTime WebTimeOf(std::int64_t ms);
  // The reply's data as a positive millisecond count (a number or a text of digits); false
  // for anything else.
  static bool ReadWebMs(const Json::Value& data, std::int64_t& ms);

 private:
  TWebLinks m_links;
  TTickThread m_loop;
  int m_retryWaitMs = kRetryWaitMs;
  QDateTime m_lastFetch;  // worker thread only
};

}  // namespace quorvan::core
