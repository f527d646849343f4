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

constexpr int kPauseEvery = 10;
constexpr int kPauseMs = 30;

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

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

void TTimePlayObject::Start() {
  if (m_updateThread.joinable() || m_checkThread.joinable()) return;
  m_stopping = false;
  m_updateThread = std::thread([this] { updateLoop(); });
  m_checkThread = std::thread([this] { checkLoop(); });
}

void TTimePlayObject::Stop() {
  {
    std::lock_guard lock(m_stopLock);
    m_stopping = true;
  }
  m_stopWake.notify_all();
  // The check thread may wait in a hand-over to the main thread: keep serving it while joining.
  for (std::thread* t : {&m_updateThread, &m_checkThread}) {
    if (!t->joinable()) continue;
    if (m_mainThread && m_mainThread->isMainThread()) {
      std::atomic<bool> joined{false};
      std::thread joiner([t, &joined] {
        t->join();
        joined = true;
      });
      m_mainThread->serveUntil([&joined] { return joined.load(); });
      joiner.join();
    } else {
      t->join();
    }
  }
}

bool TTimePlayObject::pause(int steps) {
  std::unique_lock lock(m_stopLock);
  return !m_stopWake.wait_for(lock, std::chrono::milliseconds(steps * kStepMs), [this] { return m_stopping.load(); });
}

void TTimePlayObject::updateLoop() {
  while (pause(kUpdateSteps)) {
    try {
      UpdateOnce(true);
    } catch (const std::exception&) {
      // The next cycle tries again.
    }
  }
}

void TTimePlayObject::checkLoop() {
  while (pause(kCheckSteps)) {
    try {
      std::string url;
      std::string bgUrl;
      if (!CheckOnce(url, bgUrl) || !OnTimePlay) continue;
      if (m_mainThread) {
        m_mainThread->synchronize([this, &url, &bgUrl] { OnTimePlay(url, bgUrl); });
      } else {
        OnTimePlay(url, bgUrl);
      }
    } catch (const std::exception&) {
      // The next cycle goes on.
    }
  }
}

std::int32_t TTimePlayObject::DayNumber(const platform::Clock& clock) {
  return static_cast<std::int32_t>(QDate(1899, 12, 30).daysTo(clock.localNow().date()));
}

std::int32_t TTimePlayObject::SecondsOfDay(const platform::Clock& clock) {
  const QTime t = clock.localNow().time();
  return t.hour() * 3600 + t.minute() * 60 + t.second() + (t.msec() >= 500 ? 1 : 0);
}

std::int32_t TTimePlayObject::ParseTimeOfDay(std::string_view text) {
  const QString s = QString::fromStdString(trimmed(text));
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
    if (paced && ++seen % kPauseEvery == 0) {
      if (m_stopping) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    }
    if (!element.isObject()) continue;
    const std::int32_t time = ParseTimeOfDay(textOf(element["play_date"]));
    if (time <= 0) continue;  // unreadable, or 0:00:00
    TTimePlayRow row;
    row.time = time;
    const std::string voiceId = textOf(element["voice_id"]);
    const std::string url = textOf(element["url"]);
    row.url = voiceId.empty() ? url : voiceId + "\\" + url;
    row.bgUrl = textOf(element["bg_music_id"]);
    // A rebuild during the day counts the entries already past as done.
    row.playDate = time >= now ? 0 : today;
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TTimePlayRow& a, const TTimePlayRow& b) { return a.time < b.time; });
  std::lock_guard lock(m_lock);
  m_rows = std::move(rows);
  return true;
}

bool TTimePlayObject::CheckOnce(std::string& url, std::string& bgUrl) {
  const std::int32_t today = DayNumber(m_clock);
  const std::int32_t now = SecondsOfDay(m_clock);
  std::lock_guard lock(m_lock);
  for (TTimePlayRow& row : m_rows) {
    if (row.playDate == today) continue;
    // Only the earliest entry not yet consumed today is looked at.
    if (now < row.time) return false;
    row.playDate = today;
    if (now > row.time + kLateSeconds) return false;
    url = row.url;
    bgUrl = row.bgUrl;
    return true;
  }
  return false;
}

std::vector<TTimePlayRow> TTimePlayObject::Rows() const {
  std::lock_guard lock(m_lock);
  return m_rows;
}

}  // namespace quorvan::core
