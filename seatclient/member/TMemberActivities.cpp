/*
 * Drives the member's time task and game quest as state machines that the window feeds with clock
 * readings and request replies: the ticks decide what to queue, and the replies move the states. A
 * task tick queues kGetMyTask while asking or kAddTotalTime while running. m_taskInFlight blocks a
 * second request until the reply of the matching type arrives. The quest moves between Ask, where
 * its tick queues kGetMyGameTask, and Active, where QuestTick counts play time; QuestReply,
 * QuestStateReport, QuestStarted and QuestEnded move it between the two. Clear resets everything
 * except the intervals and the quest-notice flag.
 */
#include "seatclient/member/TMemberActivities.h"

#include "platform/Json.h"
#include "platform/JsonFields.h"

#include <cstdlib>

namespace quorvan::seat {

namespace {

struct TReply {
  int status = 0;
  Json::Value data;
};

// Only a JSON object counts as a reply; its status and data are read leniently.
bool readReply(const std::string& text, TReply& reply) {
  Json::Value json;
  if (!platform::JsonRead(text, json) || !json.isObject()) return false;
  reply.status = platform::JsonInt(json["status"]);
  reply.data = json["data"];
  return true;
}

// Empty or whitespace-only text counts as blank.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

void TMemberActivities::Start(int taskStart) {
  Clear();
  // Only 2 starts the task by asking; any other value leaves it idle until a TaskTaken.
  m_taskState = taskStart == 2 ? TTaskState::Ask : TTaskState::None;
  m_questState = TQuestState::Ask;
}

void TMemberActivities::Clear() {
  // The game notice's silence holds for the whole run, whichever member earned it.
  const TIntervals intervals = m_intervals;
  const bool questNoticeDone = m_questNoticeDone;
  *this = TMemberActivities();
  m_intervals = intervals;
  m_questNoticeDone = questNoticeDone;
}

TMemberActivities::TStep TMemberActivities::TaskTick(std::int64_t nowSeconds) {
  TStep step;
  // After Start, both m_taskStart and m_taskInterval are 0, so the first tick fires at once.
  if (m_taskInFlight || m_taskState == TTaskState::None || nowSeconds - m_taskStart < m_taskInterval) return step;
  m_taskInFlight = true;
  if (m_taskState == TTaskState::Ask) {
    step.request = kGetMyTask;
  } else {
    // m_total is reset only by a reply with status 1 or 2. After a failed report, the next one
    // therefore carries both periods, for example 600 and then 1200.
    m_total += static_cast<std::int32_t>(nowSeconds - m_taskStart);
    step.request = kAddTotalTime;
    step.totalSeconds = m_total;
  }
  m_taskStart = nowSeconds;
  m_taskInterval = m_intervals.taskSeconds;
  return step;
}

TMemberActivities::TStep TMemberActivities::TaskReply(int type, bool success, const std::string& text,
                                                      std::int64_t nowSeconds) {
  TStep step;
  // The types line up with the state values (Ask is 1, as is kGetMyTask; Running is 2, as is
  // kAddTotalTime). A reply for another state, or one with nothing in flight, is dropped.
  if (!m_taskInFlight || type != static_cast<int>(m_taskState)) return step;
  m_taskInFlight = false;
  TReply reply;
  // A failed or unreadable reply only clears the in-flight flag, so the tick retries after the
  // interval.
  if (!success || !readReply(text, reply)) return step;
  const int value = platform::JsonInt(reply.data);
  // Status -1 stops the task, whether it was asking or running.
  if (reply.status == -1) {
    m_taskState = TTaskState::None;
    m_lastValue = 0;
  } else if (type == kGetMyTask) {
    const std::string child = platform::JsonText(reply.data);
    if (reply.status == 1 && !blank(child)) {
      m_taskState = TTaskState::Running;
      m_taskStart = nowSeconds;
      m_taskInterval = m_intervals.taskSeconds;
      m_total = 0;
      m_childId = child;
      m_lastValue = 0;
    } else if (reply.status == 2 && value > 0) {
      m_taskInterval = value;
      m_lastValue = 0;
    }
  } else if (reply.status == 1) {
    m_total = 0;
    // The same interval again is no news: no second notice.
    if (value > 0 && value != m_lastValue) {
      m_lastValue = value;
      step.notifySeconds = value;
    }
  } else if (reply.status == 2) {
    m_total = 0;
    if (value > 0) {
      // The count restarts from now, with the site's interval replacing the usual one.
      m_taskStart = nowSeconds;
      m_taskInterval = value;
      m_lastValue = 0;
    }
  }
  return step;
}

bool TMemberActivities::TaskTaken(const std::string& id, std::int64_t nowSeconds) {
  char* end = nullptr;
  const long long number = std::strtoll(id.c_str(), &end, 10);
  // Rejects "" and "12a". The stored id is the number printed again, so "007" becomes "7".
  if (id.empty() || end == id.c_str() || *end != '\0') return false;
  m_taskState = TTaskState::Running;
  m_taskStart = nowSeconds;
  m_taskInterval = m_intervals.taskSeconds;
  m_taskInFlight = false;
  m_total = 0;
  m_childId = std::to_string(number);
  m_lastValue = 0;
  return true;
}

void TMemberActivities::TaskCancelled() {
  m_taskState = TTaskState::None;
  m_taskStart = 0;
  m_taskInterval = 0;
  m_total = 0;
  m_childId.clear();
  m_lastValue = 0;
}

void TMemberActivities::QuestReply(bool success, const std::string& text, std::int64_t nowMs) {
  TReply reply;
  // Replies are taken only while asking; one arriving after the quest has started is dropped.
  if (!success || m_questState != TQuestState::Ask || !readReply(text, reply)) return;
  if (reply.status == 1) {
    m_questId = platform::JsonText(reply.data);
    m_questState = TQuestState::Active;
    m_playStart = 0;
    m_lastCheck = 0;
    m_played = 0;
    m_questNoticeDone = true;
  } else if (reply.status == 2) {
    // A negative wait counts by its size: data -30 at 1000 ms gives the next ask at 31000.
    m_nextAsk = nowMs + std::llabs(static_cast<long long>(platform::JsonInt(reply.data))) * 1000;
    m_lastCheck = 0;
    m_questNoticeDone = true;
  }
}

bool TMemberActivities::QuestStateReport(const std::string& text, const std::string& userId, std::int64_t nowMs) {
  Json::Value json;
  if (!platform::JsonRead(text, json) || !json.isObject()) return false;
  // Refused when no quest is known, or when the report names another quest or member.
  if (m_questId.empty() || platform::JsonText(json["questid"]) != m_questId ||
      platform::JsonText(json["userid"]) != userId)
    return false;
  switch (platform::JsonInt(json["status"])) {
    case 1:
      m_questState = TQuestState::Ask;
      // m_lastCheck is set to 0 so that only the dt wait, and not the ask interval, delays the
      // next ask.
      m_nextAsk = nowMs + static_cast<std::int64_t>(platform::JsonInt(json["dt"])) * 1000;
      m_lastCheck = 0;
      return true;
    case 2:
      m_questState = TQuestState::None;
      questCounters();
      return true;
    default: return false;
  }
}

void TMemberActivities::QuestStarted(const std::string& questId) {
  m_questId = questId;
  m_questState = TQuestState::Active;
  m_playStart = 0;
  m_lastCheck = 0;
  m_played = 0;
}

void TMemberActivities::QuestEnded() {
  m_questState = TQuestState::None;
  questCounters();
}

void TMemberActivities::questCounters() {
  m_playStart = 0;
  m_nextAsk = 0;
  m_lastCheck = 0;
  m_played = 0;
}

}  // namespace quorvan::seat
