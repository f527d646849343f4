/*
 * Works out which marketing activities are due a voice announcement, from a web reply that
 * describes the activities and from local per-activity settings. Pass spaces the calls, skips
 * while busy or outside the allowed hours, parses the reply and hands its data to Decide. Decide
 * builds each activity's window: a fixed begin and end from the web, the next weekly or monthly
 * day, or a countdown moment. It then announces when now falls on a repeat interval inside the
 * window or within a lead time before it. Times are wall seconds, meaning the local date and time
 * counted as if UTC, and m_last holds each activity's last announcement for due().
 */
#include "coreservice/activities/TActiveSpeechSchedule.h"

#include "common/UPublic.h"


#include <json/reader.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quorvan::core {
namespace {

constexpr std::int64_t kDay = 86'400;

// Wall seconds: the date's midnight read as UTC, so every day is exactly kDay long and sums need
// no time-zone rules.
std::int64_t wallSeconds(const QDate& date) {
  return QDateTime(date, QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
}

// Undoes wallSeconds by giving a local QDateTime with the same date and time of day.
QDateTime wallToLocal(std::int64_t wall) {
  const QDateTime utc = QDateTime::fromSecsSinceEpoch(wall, Qt::UTC);
  return QDateTime(utc.date(), utc.time());
}

// Web values come as numbers or as numeric texts; anything else, or a missing key, is 0.
double number(const Json::Value& data, const char* key) {
  const Json::Value& v = data.isObject() ? data[key] : Json::Value::nullSingleton();
  if (v.isNumeric() || v.isBool()) return v.asDouble();
  if (v.isString()) {
    try {
      std::size_t used = 0;
      const std::string s = v.asString();
      // stod takes a leading number and ignores the rest, so "12abc" gives 12. Text with no number
      // throws and gives 0, and inf or nan also give 0.
      const double d = std::stod(s, &used);
      return std::isfinite(d) ? d : 0;
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

std::int64_t integer(const Json::Value& data, const char* key) {
  const double d = number(data, key);
  // Values at or beyond ±9e15 give 0 instead of overflowing. Others are truncated toward zero, so
  // 2.9 gives 2 and -2.9 gives -2.
  if (d >= 9.0e15 || d <= -9.0e15) return 0;
  return static_cast<std::int64_t>(d);
}

// A list value: a JSON array, or a text holding one.
Json::Value list(const Json::Value& data, const char* key) {
  const Json::Value& v = data.isObject() ? data[key] : Json::Value::nullSingleton();
  if (v.isArray()) return v;
  // Text that does not parse to an array, and any other type, fall through to an empty array.
  if (v.isString()) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string s = v.asString();
    Json::Value parsed;
    if (reader->parse(s.data(), s.data() + s.size(), &parsed, nullptr) && parsed.isArray()) return parsed;
  }
  return Json::Value(Json::arrayValue);
}

std::vector<std::int64_t> items(const Json::Value& array) {
  std::vector<std::int64_t> out;
  for (const Json::Value& v : array) {
    // Each element is wrapped in a one-key object so that integer's rules apply: "3" gives 3, and
    // a non-numeric entry gives 0.
    Json::Value holder(Json::objectValue);
    holder["v"] = v;
    out.push_back(integer(holder, "v"));
  }
  return out;
}

// A missing or unreadable switch reads 0 and so counts as off.
bool allowed(std::int64_t sw) { return sw != 0 && sw != 3; }

// Web times are Unix seconds; adding the cafe's fixed offset turns them into wall seconds
// comparable with now.
std::int64_t fromWeb(std::int64_t unixSeconds) { return unixSeconds + common::kCafeUtcOffsetSeconds; }

// Whole minutes from `from` to `to` (fraction dropped); the interval must divide it.
bool onRepeat(std::int64_t from, std::int64_t to, std::int64_t intervalMinutes) {
  if (intervalMinutes <= 0) return false;
  // Integer division drops the fraction, so a match holds for the whole minute: from 10:00:00 to
  // 10:30:45 with interval 15 gives m = 30, which matches. Every pass in that minute matches, and
  // due() decides on repeats.
  const std::int64_t m = (to - from) / 60;
  return m % intervalMinutes == 0;
}

}  // namespace

std::optional<TSpeechWindow> WeeklySpeechWindow(const Json::Value& days, const QDate& today) {
  const std::vector<std::int64_t> d = items(days);
  if (d.empty() || !today.isValid()) return std::nullopt;
  // Qt numbers Monday 1 to Sunday 7; % 7 turns Sunday into 0.
  const std::int64_t c = today.dayOfWeek() % 7;  // 0 = Sunday
  // The first entry in list order that falls on or after today is chosen. When there is none, the
  // schedule wraps to the list's first entry.
  auto it = std::find_if(d.begin(), d.end(), [c](std::int64_t v) { return v >= c; });
  std::int64_t day = std::clamp<std::int64_t>(it != d.end() ? *it : d.front(), 0, 6);
  std::int64_t ahead = 0;
  // Example: Wednesday (c = 3) with [1, 5] picks 5, which is 2 days ahead. With [1] it wraps to 1
  // + 7 - 3 = 5 days ahead, and with [0] Sunday counts as 7, giving 4 days.
  if (c == 0) {
    ahead = day;
  } else {
    if (day == 0) day = 7;
    ahead = day >= c ? day - c : day + 7 - c;
  }
  TSpeechWindow w;
  w.start = wallSeconds(today.addDays(ahead));
  w.end = w.start + kDay;
  w.hasEnd = true;
  return w;
}

std::optional<TSpeechWindow> MonthlySpeechWindow(const Json::Value& days, const QDate& today) {
  const std::vector<std::int64_t> d = items(days);
  if (d.empty() || !today.isValid()) return std::nullopt;
  const bool lastDay = today.day() == today.daysInMonth();
  TSpeechWindow w;
  w.hasEnd = true;
  // A schedule naming today on the month's last day runs today (days past the month's end
  // fall on its last day), whatever the list's order.
  if (lastDay && std::any_of(d.begin(), d.end(), [&](std::int64_t v) { return v == -1 || v >= today.day(); })) {
    w.start = wallSeconds(today);
    w.end = w.start + kDay;
    return w;
  }
  // On the last day with nothing left, b = -1 makes the search take the first entry not below -1,
  // and the move to next month applies: 31 January with [5] gives 5 February.
  const std::int64_t b = lastDay ? -1 : today.day();
  auto it = std::find_if(d.begin(), d.end(), [b](std::int64_t v) { return v >= b; });
  std::int64_t c = it != d.end() ? *it : d.front();
  // -1 stands for the month's last day; other entries are held to 1..31.
  if (c != -1) c = std::clamp<std::int64_t>(c, 1, 31);
  QDate month(today.year(), today.month(), 1);
  if (c == -1) {
    // Reached only when today is not the last day: 20 April with [-1] gives 30 April.
    w.start = wallSeconds(month.addDays(month.daysInMonth() - 1));
  } else {
    // An entry earlier than today rolls to next month and is then cut to that month's length: 20
    // January with [10] gives 10 February, and 5 February with [31] gives 28 February in a common
    // year.
    if (b == -1 || c < b) month = month.addMonths(1);
    c = std::min<std::int64_t>(c, month.daysInMonth());
    w.start = wallSeconds(month.addDays(c - 1));
  }
  w.end = w.start + kDay;
  return w;
}

bool TActiveSpeechSchedule::due(TSpeechActivity a, std::int64_t now) const {
  const auto& last = m_last[static_cast<std::size_t>(a)];
  // An activity never announced is always due; otherwise more than kRepeatGuardSeconds must have
  // passed since its last announcement.
  return !last || now - *last > kRepeatGuardSeconds;
}

std::vector<TSpeechAnnouncement> TActiveSpeechSchedule::Pass(const QDateTime& now, bool busy,
                                                             const TVoice_ActiveSpeechInfo& info,
                                                             const std::string& activeText) {
  if (!now.isValid()) return {};
  // now's date and time are read as UTC, giving wall milliseconds that match wallSeconds.
  const std::int64_t nowMs = QDateTime(now.date(), now.time(), Qt::UTC).toMSecsSinceEpoch();
  if (m_lastPassMs && nowMs - *m_lastPassMs < kPassGapMs) return {};
  // The pass time is recorded before the busy and hours checks, so a skipped pass still starts the
  // gap.
  m_lastPassMs = nowMs;
  if (busy) return {};
  if (!common::IsInTimeRanges(info.IN_TIME, now.time())) return {};
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value reply;
  if (!reader->parse(activeText.data(), activeText.data() + activeText.size(), &reply, nullptr)) return {};
  // Only a reply whose status reads 1 (a number or numeric text) and that has a data object is
  // used.
  if (!reply.isObject() || integer(reply, "status") != 1 || !reply["data"].isObject()) return {};
  return Decide(nowMs / 1000, reply["data"], info);
}

std::vector<TSpeechAnnouncement> TActiveSpeechSchedule::Decide(std::int64_t now, const Json::Value& data,
                                                               const TVoice_ActiveSpeechInfo& info) {
  std::vector<TSpeechAnnouncement> out;
  const QDate today = wallToLocal(now).date();

  auto announce = [&](TSpeechActivity a, TSpeechCall call, const TSpeechWindow& w, std::int64_t value,
                      std::int64_t money = 0) {
    // Announcing records now, which starts the repeat guard for that activity; the announcement
    // carries the window's start as a local date and time.
    m_last[static_cast<std::size_t>(a)] = now;
    out.push_back({a, call, wallToLocal(w.start), value, money});
  };
  // Ahead: within aheadDays before the start, on every interval counted from that moment.
  auto ahead = [&](TSpeechActivity a, const TSpeechWindow& w, std::int64_t open, double days, std::int64_t minutes) {
    // Only an open value of 2 enables the reminder, and the start must still be ahead.
    if (open != 2 || w.start <= now) return false;
    const double span = days * kDay;
    if (static_cast<double>(w.start - now) > span) return false;
    // Intervals count from the moment the lead time opens: a start on Friday at 20:00 with 1 day
    // and 60 minutes fires on Thursday at 20:00, 21:00 and so on.
    const auto from = static_cast<std::int64_t>(std::floor(static_cast<double>(w.start) - span));
    return onRepeat(from, now, minutes) && due(a, now);
  };
  auto running = [&](TSpeechActivity a, const TSpeechWindow& w, std::int64_t open, std::int64_t minutes) {
    // The window is half-open, [start, end), with intervals counted from its start.
    if (open != 2 || !(w.start <= now && now < w.end)) return false;
    return onRepeat(w.start, now, minutes) && due(a, now);
  };
  auto period = [&](const char* chooseKey, const char* weekKey, const char* dayKey, const char* beginKey,
                    const char* endKey) -> std::optional<TSpeechWindow> {
    // With no chooseKey the type reads 0, so the fixed begin and end are used and period always
    // returns a window; the callers that pass null rely on this when they dereference.
    const std::int64_t choose = chooseKey ? integer(data, chooseKey) : 0;
    if (choose == 2) return WeeklySpeechWindow(list(data, weekKey), today);
    if (choose == 3) return MonthlySpeechWindow(list(data, dayKey), today);
    return TSpeechWindow{fromWeb(integer(data, beginKey)), fromWeb(integer(data, endKey)), true};
  };
  auto periodMode = [&](TSpeechActivity a, const TSpeechWindow& w, std::int64_t value, std::int64_t ingOpen,
                        std::int64_t ingMinutes, std::int64_t aheadOpen, double aheadDays, std::int64_t aheadMinutes) {
    // Running is checked first; the lead-time reminder is used only when the activity is not
    // running.
    if (running(a, w, ingOpen, ingMinutes)) announce(a, TSpeechCall::Running, w, value);
    else if (ahead(a, w, aheadOpen, aheadDays, aheadMinutes)) announce(a, TSpeechCall::Ahead, w, value);
  };
  auto startMode = [&](TSpeechActivity a, const char* countdownKey, std::int64_t value, std::int64_t money,
                       std::int64_t beginOpen, double beginHours, std::int64_t beginMinutes, std::int64_t aheadOpen,
                       double aheadDays, std::int64_t aheadMinutes) {
    // Countdown activities have only a start moment, so hasEnd is false.
    const TSpeechWindow w{fromWeb(integer(data, countdownKey)), 0, false};
    // The begin lead is given in hours and turned into days. It is checked before the wider ahead
    // window, so when both match the call is Starting.
    if (ahead(a, w, beginOpen, beginHours / 24.0, beginMinutes)) announce(a, TSpeechCall::Starting, w, value, money);
    else if (ahead(a, w, aheadOpen, aheadDays, aheadMinutes)) announce(a, TSpeechCall::Ahead, w, value, money);
  };

  const auto& s = info;
  if (allowed(integer(data, "LW_ENABLED"))) {
    if (auto w = period("LW_CHOOSE_TYPE", "LW_WEEK_VALUE", "LW_DAY_VALUE", "LW_BEGIN_TIME", "LW_END_TIME"))
      periodMode(TSpeechActivity::LuckyWheel, *w, integer(data, "LW_MODEL"), s.LW_ING_OPEN, s.LW_ING_MINUTE,
                 s.LW_AHEAD_OPEN, s.LW_AHEAD_DAY, s.LW_AHEAD_MINUTE);
  }
  if (allowed(integer(data, "SECKILL_START")))
    startMode(TSpeechActivity::Seckill, "SECKILL_COUNTDOWN", integer(data, "SECKILL_IS_AUTO"), 0,
              s.SECKILL_BEGIN_OPEN, s.SECKILL_BEGIN_TIME, s.SECKILL_BEGIN_MINUTE, s.SECKILL_AHEAD_OPEN,
              s.SECKILL_AHEAD_DAY, s.SECKILL_AHEAD_MINUTE);
  if (allowed(integer(data, "DRAW_START")))
    startMode(TSpeechActivity::Draw, "DRAW_COUNTDOWN", integer(data, "DRAW_USER_TYPE"),
              integer(data, "DRAW_PRIZE_MONEY"), s.DRAW_BEGIN_OPEN, s.DRAW_BEGIN_TIME, s.DRAW_BEGIN_MINUTE,
              s.DRAW_AHEAD_OPEN, s.DRAW_AHEAD_DAY, s.DRAW_AHEAD_MINUTE);
  if (allowed(integer(data, "INTEGRAL_START"))) {
    if (auto w = period("INTEGRAL_CHOOSE_TYPE", "INTEGRAL_WEEK_VALUE", "INTEGRAL_DAY_VALUE", "INTEGRAL_BEGIN_TIME",
                        "INTEGRAL_END_TIME"))
      periodMode(TSpeechActivity::Integral, *w, integer(data, "EX_TYPE"), s.SCORE_ING_OPEN, s.SCORE_ING_MINUTE,
                 s.SCORE_AHEAD_OPEN, s.SCORE_AHEAD_DAY, s.SCORE_AHEAD_MINUTE);
  }
  if (allowed(integer(data, "TASK_START"))) {
    const auto w = *period(nullptr, nullptr, nullptr, "TASK_BEGIN_TIME", "TASK_END_TIME");
    if (running(TSpeechActivity::Task, w, s.TASK_ING_OPEN, s.TASK_ING_MINUTE))
      announce(TSpeechActivity::Task, TSpeechCall::Running, w, 0);
  }
  if (allowed(integer(data, "QUIZZES_START"))) {
    const auto w = *period(nullptr, nullptr, nullptr, "QUIZZES_BEGIN_TIME", "QUIZZES_END_TIME");
    if (running(TSpeechActivity::Quizzes, w, s.QUIZZES_ING_OPEN, s.QUIZZES_ING_MINUTE))
      announce(TSpeechActivity::Quizzes, TSpeechCall::Running, w, 0);
  }
  // This activity is switched on only by the value 4, not through allowed().
  if (integer(data, "PASS_START") == 4) {
    // Always running: from the calendar's day 0 to a day from now.
    const TSpeechWindow w{wallSeconds(QDate(1899, 12, 30)), now + kDay, true};
    if (running(TSpeechActivity::Pass, w, s.PASS_ING_OPEN, s.PASS_ING_MINUTE))
      announce(TSpeechActivity::Pass, TSpeechCall::Running, w, 0);
  }
  if (allowed(integer(data, "GAME_START"))) {
    const auto w = *period(nullptr, nullptr, nullptr, "GAME_BEGIN_TIME", "GAME_END_TIME");
    // Game uses only its fixed begin and end, and announces the value 0.
    periodMode(TSpeechActivity::Game, w, 0, s.GAME_ING_OPEN, s.GAME_ING_MINUTE, s.GAME_AHEAD_OPEN,
               s.GAME_AHEAD_DAY, s.GAME_AHEAD_MINUTE);
  }
  return out;
}

}  // namespace quorvan::core
