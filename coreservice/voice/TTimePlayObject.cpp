/*
 * Plays timed voice announcements. A JSON timing list from config is rebuilt into rows sorted by
 * time of day, and a check loop hands the first due row to OnTimePlay. Start runs two periodic
 * loops: one polls config for a changed list, the other checks for due rows, and both share m_rows
 * under m_lock. Each row records the day it was used, so it fires at most once a day and is
 * skipped when more than kLateSeconds late. Stop keeps serving main-thread hand-overs until both
 * loops end.
 */
#include "coreservice/voice/TTimePlayObject.h"

#include "coreservice/config/TConfigCSList.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/MainThread.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <exception>

namespace quorvan::core {

namespace {

// In a paced rebuild every 10th element pauses 30 ms; a pause that reports a stop ends the rebuild
// and keeps the old rows.
constexpr int kPauseEvery = 10;
constexpr int kPauseMs = 30;

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Numbers are taken as text too, so a numeric id or time still counts; any other type gives an
// empty string.
std::string textOf(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isNumeric()) return value.asString();
  return {};
}

}  // namespace

TTimePlayObject::TTimePlayObject(TConfigCSList& config, const platform::Clock& clock,
                                 platform::MainThread* mainThread)
    : m_config(config), m_clock(clock), m_mainThread(mainThread) {}

TTimePlayObject::~TTimePlayObject() { Stop(); }

// A second Start while either loop runs does nothing.
void TTimePlayObject::Start() {
  if (m_update.IsRunning() || m_check.IsRunning()) return;
  // A failed cycle is tried again at the next one.
  m_update.Start(kUpdateSteps * kStepMs, [this] { UpdateOnce(true); });
  m_check.Start(kCheckSteps * kStepMs, [this] { checkStep(); });
}

void TTimePlayObject::Stop() {
  m_update.RequestStop();
  m_check.RequestStop();
  // The check thread may wait in a hand-over to the main thread: keep serving it until both end.
  if (m_mainThread && m_mainThread->isMainThread())
    m_mainThread->serveUntil([this] { return m_update.HasEnded() && m_check.HasEnded(); });
  m_update.Stop();
  m_check.Stop();
}

// When a row is due, OnTimePlay runs on the main thread through synchronize, which captures the
// local url and bgUrl by reference.
void TTimePlayObject::checkStep() {
  std::string url;
  std::string bgUrl;
  if (!CheckOnce(url, bgUrl) || !OnTimePlay) return;
  if (m_mainThread) {
    m_mainThread->synchronize([this, &url, &bgUrl] { OnTimePlay(url, bgUrl); });
  } else {
    OnTimePlay(url, bgUrl);
  }
}

// Days since 1899-12-30 by the local date, so the day changes at local midnight.
std::int32_t TTimePlayObject::DayNumber(const platform::Clock& clock) {
  return static_cast<std::int32_t>(QDate(1899, 12, 30).daysTo(clock.localNow().date()));
}

std::int32_t TTimePlayObject::SecondsOfDay(const platform::Clock& clock) {
  const QTime t = clock.localNow().time();
  // Rounded to the nearest second: 10:00:00.600 gives 36001.
  return t.hour() * 3600 + t.minute() * 60 + t.second() + (t.msec() >= 500 ? 1 : 0);
}

std::int32_t TTimePlayObject::ParseTimeOfDay(std::string_view text) {
  const QString s = QString::fromStdString(trimmed(text));
  // Formats are tried in order and the first valid one wins: "7:05" gives 25500, while an
  // unmatched text gives -1.
  for (const char* format : {"H:mm:ss", "H:mm", "HH:mm:ss", "HH:mm", "H:m:s", "H:m"}) {
    const QTime t = QTime::fromString(s, QString::fromLatin1(format));
    if (t.isValid()) return t.hour() * 3600 + t.minute() * 60 + t.second();
  }
  return -1;
}

bool TTimePlayObject::UpdateOnce(bool paced) {
  std::string text;
  if (!m_config.GetTimingListIfChanged(text)) return false;
  return Rebuild(text, paced);
}

bool TTimePlayObject::Rebuild(std::string_view listText, bool paced) {
  Json::Value list;
  if (!platform::JsonRead(listText, list) || !list.isArray()) return false;
  const std::int32_t now = SecondsOfDay(m_clock);
  const std::int32_t today = DayNumber(m_clock);
  std::vector<TTimePlayRow> rows;
  int seen = 0;
  for (const Json::Value& element : list) {
    if (paced && ++seen % kPauseEvery == 0 && m_update.Pause(kPauseMs)) return false;
    if (!element.isObject()) continue;
    const std::int32_t time = ParseTimeOfDay(textOf(element["play_date"]));
    if (time <= 0) continue;  // unreadable, or 0:00:00
    TTimePlayRow row;
    row.time = time;
    const std::string voiceId = textOf(element["voice_id"]);
    const std::string url = textOf(element["url"]);
    // With a voice id the url becomes the id, a backslash, then the url.
    row.url = voiceId.empty() ? url : voiceId + "\\" + url;
    row.bgUrl = textOf(element["bg_music_id"]);
    // A rebuild during the day counts the entries already past as done.
    row.playDate = time >= now ? 0 : today;
    rows.push_back(std::move(row));
  }
  // The sort is stable, so entries with equal times keep their list order; CheckOnce needs
  // ascending times.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TTimePlayRow& a, const TTimePlayRow& b) { return a.time < b.time; });
  // Rows are swapped in under the lock only after the whole list is read.
  std::lock_guard lock(m_lock);
  m_rows = std::move(rows);
  return true;
}

// Walks the rows in time order. For example, at now 36005 a row at 36000 not yet used today is
// marked used and returned when it is within kLateSeconds.
bool TTimePlayObject::CheckOnce(std::string& url, std::string& bgUrl) {
  const std::int32_t today = DayNumber(m_clock);
  const std::int32_t now = SecondsOfDay(m_clock);
  std::lock_guard lock(m_lock);
  for (TTimePlayRow& row : m_rows) {
    if (row.playDate == today) continue;
    // Only the earliest entry not yet consumed today is looked at.
    if (now < row.time) return false;
    row.playDate = today;
    // A row that is too late is still marked used, so it is skipped rather than played late.
    if (now > row.time + kLateSeconds) return false;
    url = row.url;
    bgUrl = row.bgUrl;
    return true;
  }
  return false;
}

// Returns a copy taken under the lock.
std::vector<TTimePlayRow> TTimePlayObject::Rows() const {
  std::lock_guard lock(m_lock);
  return m_rows;
}

}  // namespace quorvan::core
