#pragma once

#include "common/TRateLimit.h"
#include "coreservice/Required.h"
#include "coreservice/web/TTickThread.h"

#include <QDateTime>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::storage {
class TDMOperate;
struct TQuestRecord;
}  // namespace quorvan::storage
namespace quorvan::webapi {
class THttpObject;
}

namespace quorvan::core {

class TConfigCSList;

// One seat report of quest time, as read from its JSON text.
struct TQuestReport {
  std::string userId;
  std::string questId;
  std::int32_t time = 0;
};

// Game quests: seats report the playing time of a member's quests (MSG_CLT_QUEST_TIME); the time
// adds up per member and quest in storage and goes to the web service every 5 minutes of the kept
// clock (addGameLineTime, 10 rows to a post). The reply's states take the posted time off, or
// end the quest and tell the seat (MSG_CLT_QUEST_STATE).
//
// Threads: AddQuest from the datagram dispatch (main thread); the intake and the posting run on
// their own threads; the queue has its own lock. Lifetime: owned by the main window; Stop()
// before the storage and the web client go.
class TQuestObject {
 public:
  static constexpr int kIntakeMs = 1000;  // a queued report wakes the intake at once
  static constexpr int kPostTickMs = 1000;
  static constexpr std::int64_t kPostEveryMs = 300'000;  // of the kept clock
  static constexpr std::size_t kBatchRows = 10;
  static constexpr std::size_t kMaxQueued = 10'000;

  struct Links {
    Required<TConfigCSList*> config;
    Required<storage::TDMOperate*> storage;
    Required<webapi::THttpObject*> web;
    Required<std::function<void(const std::string& ip, const std::string& packet)>> sendToSeat;
    Required<std::function<void(int level, std::string_view source, std::string_view text)>> log;
  };

  explicit TQuestObject(Links links);
  ~TQuestObject();
  TQuestObject(const TQuestObject&) = delete;
  TQuestObject& operator=(const TQuestObject&) = delete;
  void Start();
  void Stop();

  // Queues one report; false (logged) when the queue is full.
  bool AddQuest(const std::string& seatIp, const std::string& reportText, std::int32_t receiveTime);
  // Takes every queued report into storage; returns how many were stored.
  int TakeReports();
  // One pass of the posting thread: posts when the web link is up and 5 minutes of the kept clock
  // have passed since the last posting. True when it posted.
  bool PostTick();
  // Posts every stored row now and applies the replies; returns the number of posts made.
  int PostAll();

  // A report text: a JSON object with userid, questid (texts or numbers) and a time above 0.
  static bool ParseReport(const std::string& text, TQuestReport& report, std::string& why);
  // The rows as addGameLineTime batches of at most kBatchRows items.
  static std::vector<std::string> Batches(const std::vector<storage::TQuestRecord>& rows);
  // The seat notice: status 1 completed (with dt), 2 failed.
  static std::string StatePacket(const std::string& userId, const std::string& questId, std::int32_t status,
                                 std::int64_t downTime);

 private:
  struct Entry {
    std::string ip;
    std::string text;
    std::int32_t receiveTime = 0;
  };
  void applyReply(const std::string& body);
  void log(int level, std::string_view text) const;
  // A line about one report, which any sender may cause: a few a second, then a count.
  void logReport(const std::string& text);

  Links m_links;
  static constexpr int kReportLinesPerSecond = 5;
  common::TRateLimit m_reportLog{std::chrono::seconds(1), kReportLinesPerSecond};
  TTickThread m_intake;
  TTickThread m_post;

  std::mutex m_queueLock;  // guards m_queue and m_dropped; the dispatch adds, the intake takes
  std::deque<Entry> m_queue;
  std::uint64_t m_dropped = 0;

  // Posting thread only.
  QDateTime m_lastPost;
};

}  // namespace quorvan::core
