#pragma once

#include "coreservice/web/TTickThread.h"
#include "coreservice/web/TWebLinks.h"

#include <QDateTime>

#include <cstdint>
#include <string>

namespace quorvan::core {

// Quiz notices to the seats: when the quizzes_time stamp changes, fetches the announced answers
// (announceQuizzes) and sends each to every online seat as MSG_CLT_QUIZ_NOTICE, 100 ms apart.
// A stamp is accepted only once a reply with status 1 or -1 and a non-empty data text came;
// until then it is fetched again at every check.
// Threads: Tick on this object's own thread.
class TGuessOutThread {
 public:
  static constexpr int kTickMs = 1000;
  static constexpr std::int64_t kCheckMs = 5000;  // of the kept clock
  static constexpr int kNoticeGapMs = 100;

  explicit TGuessOutThread(TWebLinks links);
  ~TGuessOutThread();
  void Start();
  void Stop();
  void Tick();

  // The notice: {"info","answer","count","type"} in one ShortString[255] (GBK, cut at 255).
  static std::string QuizNoticePacket(std::int32_t type, const std::string& info, const std::string& answer,
                                      std::int64_t count);
  // A new quiz title (type 1) to every online seat; used by the flash-sale settings.
  void SendQuizTitle(const std::string& title);

 private:
  void sendToOnlineSeats(const std::string& packet);

  TWebLinks m_links;
  TTickThread m_loop;
  // Worker thread only.
  QDateTime m_lastCheck;
  std::int32_t m_accepted = 0;
};

}  // namespace quorvan::core
