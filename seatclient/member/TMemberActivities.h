#pragma once

#include <cstdint>
#include <string>

namespace quorvan::seat {

// The logged-in member's time task and game quest, without their requests and timers: the
// window's 1 s timers call the ticks, queues what they ask for and hands the replies back.
// Task times are seconds since boot, quest times milliseconds since boot.
//
// Main thread.
class TMemberActivities {
 public:
  static constexpr std::int64_t kTaskIntervalSeconds = 600;
  // A quest check runs when more than this has passed since the last one.
  static constexpr std::int64_t kQuestCheckMs = 59999;
  static constexpr std::int64_t kQuestAskMs = 179999;
  // Play time is reported in portions of this; the rest waits for the next check.
  static constexpr std::int32_t kQuestReportSeconds = 60;

  // Requests of the task thread (their types).
  static constexpr int kGetMyTask = 1;
  static constexpr int kAddTotalTime = 2;
  static constexpr int kGetMyGameTask = 5;

  // The intervals above, which a seat's settings may shorten (tests).
  struct TIntervals {
    std::int64_t taskSeconds = kTaskIntervalSeconds;
    std::int64_t questCheckMs = kQuestCheckMs;
    std::int64_t questAskMs = kQuestAskMs;
    std::int32_t questReportSeconds = kQuestReportSeconds;
  };

  enum class TTaskState { None = 0, Ask = 1, Running = 2 };
  enum class TQuestState { None = 0, Active = 1, Ask = 2 };

  // What a tick or a reply asks the window to do.
  struct TStep {
    int request = 0;              // a task-thread type to queue, 0 none
    std::int32_t totalSeconds = 0;  // with kAddTotalTime
    std::int32_t notifySeconds = 0; // > 0: the task's new interval to show (page, notice, sound)
    std::int32_t questSeconds = 0;  // > 0: play time to report (0x20245)
  };

  // A member logged in; the time task asks first when taskStart is 2.
  void Start(int taskStart);
  // Ends the member's task and quest; the intervals and the game notice's silence stay.
  void Clear();
  void SetIntervals(const TIntervals& intervals) { m_intervals = intervals; }
  const TIntervals& Intervals() const { return m_intervals; }

  // Timer_TaskSys.
  TStep TaskTick(std::int64_t nowSeconds);
  // A reply to kGetMyTask or kAddTotalTime.
  TStep TaskReply(int type, bool success, const std::string& reply, std::int64_t nowSeconds);
  // Page command taskisget with the task's id; false when the id is no number.
  bool TaskTaken(const std::string& id, std::int64_t nowSeconds);
  // Page command taskiscancel.
  void TaskCancelled();

  // Timer_QuestOperate; gameRunning is asked only when a check is due.
  template <typename GameRunning>
  TStep QuestTick(std::int64_t nowMs, GameRunning&& gameRunning);
  // A reply to kGetMyGameTask.
  void QuestReply(bool success, const std::string& reply, std::int64_t nowMs);
  // The core's quest state (0x20246) for the member userId; false when it is not this quest's.
  bool QuestStateReport(const std::string& json, const std::string& userId, std::int64_t nowMs);
  // Messages 2043 and 2044.
  void QuestStarted(const std::string& questId);
  void QuestEnded();

  TTaskState TaskState() const { return m_taskState; }
  const std::string& ChildId() const { return m_childId; }
  std::int64_t TaskInterval() const { return m_taskInterval; }
  bool TaskInFlight() const { return m_taskInFlight; }
  TQuestState QuestState() const { return m_questState; }
  const std::string& QuestId() const { return m_questId; }
  std::int32_t PlayedSeconds() const { return m_played; }
  // Whether the last check saw the game.
  bool GameSeen() const { return m_playStart != 0; }
  std::int64_t NextQuestAsk() const { return m_nextAsk; }
  // Set once a quest answer came: the game notice then stays away for the rest of the run (a
  // log-out or the next member's start keeps it).
  bool QuestNoticeDone() const { return m_questNoticeDone; }

 private:
  void questCounters();

  TIntervals m_intervals;
  TTaskState m_taskState = TTaskState::None;
  std::int64_t m_taskStart = 0;
  std::int64_t m_taskInterval = 0;
  std::int32_t m_total = 0;
  std::string m_childId;
  std::int32_t m_lastValue = 0;
  bool m_taskInFlight = false;

  TQuestState m_questState = TQuestState::None;
  std::string m_questId;
  std::int64_t m_playStart = 0;
  std::int64_t m_nextAsk = 0;
  std::int64_t m_lastCheck = 0;
  std::int32_t m_played = 0;
  bool m_questNoticeDone = false;
};

template <typename GameRunning>
TMemberActivities::TStep TMemberActivities::QuestTick(std::int64_t nowMs, GameRunning&& gameRunning) {
  TStep step;
  if (m_questState == TQuestState::Active && nowMs - m_lastCheck > m_intervals.questCheckMs) {
    m_lastCheck = nowMs;
    if (!gameRunning()) {
      m_playStart = 0;
    } else if (m_playStart == 0) {
      m_playStart = nowMs;
    } else {
      m_played += static_cast<std::int32_t>((nowMs - m_playStart) / 1000);
      m_playStart = nowMs;
      if (m_played >= m_intervals.questReportSeconds) {
        step.questSeconds = m_intervals.questReportSeconds;
        m_played -= m_intervals.questReportSeconds;
      }
    }
  } else if (m_questState == TQuestState::Ask && nowMs > m_nextAsk && nowMs - m_lastCheck > m_intervals.questAskMs) {
    m_lastCheck = nowMs;
    step.request = kGetMyGameTask;
  }
  return step;
}

}  // namespace quorvan::seat
