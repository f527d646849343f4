#pragma once

#include "coreservice/config/TConfigInfo.h"

#include <QDate>
#include <QDateTime>

#include <json/value.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::core {

// The activities announced on the loudspeakers, in the order each pass handles them.
enum class TSpeechActivity { LuckyWheel, Seckill, Draw, Integral, Task, Quizzes, Pass, Game };
inline constexpr int kSpeechActivityCount = 8;

enum class TSpeechCall { Ahead, Starting, Running };

// One announcement a pass decided on; the caller turns it into the activity's spoken sequence.
struct TSpeechAnnouncement {
  TSpeechActivity activity = TSpeechActivity::LuckyWheel;
  TSpeechCall call = TSpeechCall::Ahead;
  QDateTime windowStart;  // local wall-clock time; feeds the start-time phrase
  // The activity's own value for its sequence: LW_MODEL, SECKILL_IS_AUTO, DRAW_USER_TYPE,
  // EX_TYPE; 0 for the others. prizeMoney: the integer part of DRAW_PRIZE_MONEY.
  std::int64_t value = 0;
  std::int64_t prizeMoney = 0;
};

// A window in wall-clock seconds (local time counted as UTC). hasEnd false: a start instant.
struct TSpeechWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool hasEnd = false;
};

// The next weekly window: days are weekday numbers, 0 = Sunday. Empty list: none.
std::optional<TSpeechWindow> WeeklySpeechWindow(const Json::Value& days, const QDate& today);
// The next monthly window: days of the month, -1 = the month's last day. Empty list: none.
// On the month's last day a list that names that day (or a later number, or -1) runs today.
std::optional<TSpeechWindow> MonthlySpeechWindow(const Json::Value& days, const QDate& today);

// The spoken activity schedule: decides, pass by pass, which activity is announced. Holds only
// the last announcement time of each activity and the time of the last pass; nothing persists.
// Not thread-safe: one worker owns it.
class TActiveSpeechSchedule {
 public:
  // Passes closer together than this are skipped (1/20800 of a day).
  static constexpr std::int64_t kPassGapMs = 86'400'000 / 20'800;
  // An activity is not announced twice within this many seconds.
  static constexpr std::int64_t kRepeatGuardSeconds = 60;

  // One pass at local time now. busy: an activity is being announced right now. activeText:
  // the last activity-settings reply (JSON). Returns the announcements to queue, in order.
  std::vector<TSpeechAnnouncement> Pass(const QDateTime& now, bool busy, const TVoice_ActiveSpeechInfo& info,
                                        const std::string& activeText);

  // The decisions for one parsed "data" object at wall-clock second now (no gap, busy or
  // daily-hours checks).
  std::vector<TSpeechAnnouncement> Decide(std::int64_t now, const Json::Value& data,
                                          const TVoice_ActiveSpeechInfo& info);

 private:
  bool due(TSpeechActivity a, std::int64_t now) const;

  std::array<std::optional<std::int64_t>, kSpeechActivityCount> m_last{};
  std::optional<std::int64_t> m_lastPassMs;
};

}  // namespace quorvan::core
