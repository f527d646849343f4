#pragma once

#include "coreservice/web/TTickThread.h"
#include "coreservice/web/TWebLinks.h"

#include <QDateTime>

#include <cstdint>
#include <string>

namespace quorvan::core {

// Fetches news for the staff consoles: the notice list and the win count when their stamps
// change, and the daily member message once a day after 10:00 (kept clock); each goes to every
// console as MSG_CON_NOTICE. The stamps handled last live in storage, so a restart sends nothing twice.
// Threads: Tick on this object's own thread.
class TGetConSoleNewsThread {
 public:
  static constexpr int kTickMs = 1000;
  static constexpr int kStepSeconds = 5;
  static constexpr int kDailyHour = 10;
  static constexpr int kNoticeGapMs = 50;

  explicit TGetConSoleNewsThread(TWebLinks links);
  ~TGetConSoleNewsThread();
  void Start();
  void Stop();
  // Reads the stamps from storage (Start does it first).
  void LoadStamps();
  void Tick();
  void SetNoticeGapMs(int ms) { m_noticeGapMs = ms; }

  // The MSG_CON_NOTICE packet of a text (cut to four pieces).
  static std::string NoticePacket(const std::string& text);

 private:
  void sendNotice(const std::string& text);

  TWebLinks m_links;
  TTickThread m_loop;
  int m_noticeGapMs = kNoticeGapMs;
  // Worker thread only.
  std::int32_t m_time1 = 0;  // tsnotice_time handled last
  std::int32_t m_time2 = 0;  // day of the last daily message
  std::int32_t m_time3 = 0;  // win_time handled last
  QDateTime m_lastStep;
};

}  // namespace quorvan::core
