#pragma once

#include "coreservice/web/TTickThread.h"
#include "coreservice/web/TWebLinks.h"

#include <QDate>
#include <QDateTime>

#include <cstdint>

namespace quorvan::core {

// Asks the web service once a day, after SEND_TIME, to send the cafe's daily report; an answer
// other than 1 or -2 is tried again 300 seconds later. Nothing is sent while the web link is
// down or before the cafe's configuration (which gives SEND_TIME) has arrived. Threads: Tick on this object's own thread.
class TSendSMSThread {
 public:
  static constexpr int kTickMs = 1000;
  static constexpr int kReadSendTimeSeconds = 30;
  static constexpr int kRetrySeconds = 300;

  explicit TSendSMSThread(TWebLinks links);
  ~TSendSMSThread();
  void Start();
  void Stop();
  void Tick();

 private:
  TWebLinks m_links;
  TTickThread m_loop;
  // Worker thread only.
  std::int32_t m_sendTime = 0;
  QDateTime m_sendTimeRead;
  bool m_completed = false;
  QDate m_completedDay;
  QDateTime m_lastAttempt;
};

}  // namespace quorvan::core
