#pragma once

#include "common/TRateLimit.h"
#include "coreservice/Required.h"
#include "coreservice/web/TTickThread.h"

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::storage {
class TDMOperate;
struct TQuestRecord;
struct TQuestAdded;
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

// How much quest state any address on the network can make the core keep. Reports come from
// any address, so the stored rows have a bound: a busy cafe's day is about 300 seats x 4
// members a seat x 4 quests a member, 4,800 rows (far fewer while the web link is up: posted
// rows go), and the bound is four times that. A posting of the full table is 2,000 posts.
struct TQuestBounds {
  static constexpr std::size_t kMaxRows = 20'000;
  // A seat reports a playing member's time every minute: a row without a report for an hour
  // is a game the member has left, and may give way to a new one in a full table.
  static constexpr std::int32_t kGiveWayAfterSeconds = 3600;
  // A posting ends when the next one would be due.
  static constexpr std::chrono::milliseconds kPostingMax{300'000};

  std::size_t maxRows = kMaxRows;
  std::int32_t giveWayAfterSeconds = kGiveWayAfterSeconds;
  std::chrono::milliseconds postingMax = kPostingMax;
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

  // bounds: the production values unless a test makes them small.
  explicit TQuestObject(Links links, TQuestBounds bounds = {});
  ~TQuestObject();
  TQuestObject(const TQuestObject&) = delete;
  TQuestObject& operator=(const TQuestObject&) = delete;
  void Start();
  void Stop();

  // Queues one report; false when the queue is full (a few counted lines a second).
  bool AddQuest(const std::string& seatIp, const std::string& reportText, std::int32_t receiveTime);
  // Takes every queued report into storage within the bounds; returns how many were stored.
  int TakeReports();
  // One pass of the posting thread: posts when the web link is up and 5 minutes of the kept clock
  // have passed since the last posting. True when it posted.
  bool PostTick();
  // Posts every stored row now and applies the replies; returns the number of posts made. A
  // posting that runs past bounds.postingMax ends with one line; the next starts at the first
  // row it left.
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
  // A line about one report, which any sender may cause: a few a second of each kind, then a
  // count.
  void countedLine(common::TRateLimit& kind, const std::string& text);
  void storeReport(const Entry& entry, const TQuestReport& report, int& stored);

  Links m_links;
  const TQuestBounds m_bounds;
  static constexpr int kReportLinesPerSecond = 5;
  common::TRateLimit m_reportLog{std::chrono::seconds(1), kReportLinesPerSecond};
  common::TRateLimit m_queueFullLog{std::chrono::seconds(1), kReportLinesPerSecond};
  common::TRateLimit m_rowsFullLog{std::chrono::seconds(1), kReportLinesPerSecond};
  common::TRateLimit m_gaveWayLog{std::chrono::seconds(1), kReportLinesPerSecond};
  TTickThread m_intake;
  TTickThread m_post;

  std::mutex m_queueLock;  // guards m_queue and m_dropped; the dispatch adds, the intake takes
  std::deque<Entry> m_queue;
  std::uint64_t m_dropped = 0;

  // Posting thread only.
  QDateTime m_lastPost;
  // The first row a posting cut short left (member, quest): the next posting starts there.
  std::pair<std::string, std::string> m_resumeAt;
};

}  // namespace quorvan::core
