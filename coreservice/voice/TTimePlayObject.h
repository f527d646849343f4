#pragma once

#include "coreservice/web/TTickThread.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::platform {
class Clock;
class MainThread;
}  // namespace quorvan::platform

namespace quorvan::core {

class TConfigCSList;

// One entry of the daily schedule of timed announcements.
struct TTimePlayRow {
  std::int32_t time = 0;      // time of day, seconds since midnight
  std::string url;            // voice file (voice folder id + "\" + file URL, or the URL alone)
  std::string bgUrl;          // background sound identifier, may be empty
  std::int32_t playDate = 0;  // day (since 1899-12-30) on which it was played or skipped; 0 = not yet
};

// The cafe's timed announcements: the update thread rebuilds the schedule from the
// configuration's list whenever it changes; the check thread, once a second, takes the earliest
// entry not yet consumed today and raises OnTimePlay on the main thread when it is at most
// 5 seconds late (an entry found later is consumed silently). Each entry plays at most once a day.
//
// Threads: the two worker threads and the main thread (OnTimePlay, through a blocking hand-over
// outside the lock); the schedule is touched only under m_lock. UpdateOnce and CheckOnce are one
// cycle of each thread, public so that a test runs them under a set clock.
class TTimePlayObject {
 public:
  using PlayFn = std::function<void(const std::string& url, const std::string& bgUrl)>;
  static constexpr int kUpdateSteps = 40;  // of kStepMs: every 2 s
  static constexpr int kCheckSteps = 20;   // of kStepMs: every 1 s
  static constexpr int kStepMs = 50;
  static constexpr std::int32_t kLateSeconds = 5;

  // mainThread null: OnTimePlay runs on the check thread (tests).
  TTimePlayObject(TConfigCSList& config, const platform::Clock& clock, platform::MainThread* mainThread);
  ~TTimePlayObject();
  TTimePlayObject(const TTimePlayObject&) = delete;
  TTimePlayObject& operator=(const TTimePlayObject&) = delete;

  PlayFn OnTimePlay;  // set before Start

  void Start();
  void Stop();  // tells both threads to stop and waits for them

  // Update cycle: a changed list from the configuration rebuilds the schedule. True when rebuilt.
  // paced: pause 30 ms after every 10th element (the thread does).
  bool UpdateOnce(bool paced = false);
  // Rebuilds the schedule from a list text; false (schedule kept) when it is no JSON array.
  bool Rebuild(std::string_view listText, bool paced = false);
  // Check cycle: true with the entry's texts when one is due now (it is then consumed).
  bool CheckOnce(std::string& url, std::string& bgUrl);

  std::vector<TTimePlayRow> Rows() const;

  // Day number of a local date (days since 1899-12-30) and seconds since midnight, rounded.
  static std::int32_t DayNumber(const platform::Clock& clock);
  static std::int32_t SecondsOfDay(const platform::Clock& clock);
  // "hh:mm" or "hh:mm:ss" as seconds since midnight; -1 when it cannot be read.
  static std::int32_t ParseTimeOfDay(std::string_view text);

 private:
  // One cycle of the check thread: a due entry raises OnTimePlay on the main thread.
  void checkStep();

  TConfigCSList& m_config;
  const platform::Clock& m_clock;
  platform::MainThread* m_mainThread;

  mutable std::mutex m_lock;  // guards m_rows; the update thread replaces, the check thread reads and marks
  std::vector<TTimePlayRow> m_rows;  // kept in time order

  TTickThread m_update;
  TTickThread m_check;
};

}  // namespace quorvan::core
