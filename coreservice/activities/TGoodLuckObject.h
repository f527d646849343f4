#pragma once

#include "common/TRateLimit.h"
#include "coreservice/Required.h"
#include "common/protocol/TPubwinChunkJoin.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "coreservice/web/TTickThread.h"

#include <QDateTime>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::platform {
class Clock;
}
namespace quorvan::storage {
class TDMOperate;
}
namespace quorvan::webapi {
class THttpObject;
}

namespace quorvan::core {

class TConfigCSList;
struct TGoodLuckInfo;

// A seat's report that a member logged in or out there (MSG_CLT_LUCK_ONLINE).
struct TGoodLuckOnLine {
  std::string id, name, nick, ip, pcname;
  std::uint64_t tick = 0;  // core's tick count at receipt
  bool ison = false;
};

// A seat's report that the member of a top-up is logged in there (MSG_CLT_LUCK_MATCH).
struct TGoodLuckMatch {
  std::string id, name, nick, cardid, hkid;
};

// One member on-line at a seat.
struct TGoodLuckOnLineRow {
  std::string id, nickName, ip, pcName;
  std::uint64_t time = 0;  // receive tick of the last report
};

// Luck points. Top-ups: every minute the billing interface is asked for the recharges since the
// last one handled (MSG_BIL_RECHARGE_QUERY, answered in MSG_BIL_RECHARGE_CHUNK pieces); each
// becomes points by the GOODLUCK keys, kept in storage, and the member's seat is told
// (MSG_CLT_LUCK_USER); once the seat confirms the member (MSG_CLT_LUCK_MATCH) the points go to the
// web service (addTopUpLuck) and exactly the posted rows are deleted. On-line time: the members
// the seats report logged in are sent to the web service every 5 minutes (addLineTimeLuck).
//
// Threads: the Add* entries come from the datagram and billing dispatch (main thread); three
// workers run the query, the queues and the timed parts. Each queue and the on-line table has
// its own lock. Lifetime: owned by the main window; Stop() before the storage and web client go.
class TGoodLuckObject {
 public:
  // Long ticks: every queued piece or report wakes its worker at once.
  static constexpr int kQueryTickMs = 1000;
  static constexpr int kQueueTickMs = 1000;
  static constexpr int kTimedTickMs = 1000;
  static constexpr std::int64_t kQueryEverySeconds = 60;
  static constexpr std::uint64_t kOnLineExpiryMs = 300'000;
  static constexpr std::uint64_t kExpiryEveryMs = 30'000;
  static constexpr std::uint64_t kFirstReportMs = 60'000;
  static constexpr std::uint64_t kReportEveryMs = 300'000;
  static constexpr std::size_t kReportBatch = 50;
  static constexpr std::size_t kMaxQueued = 10'000;

  struct Links {
    Required<TConfigCSList*> config;
    Required<storage::TDMOperate*> storage;
    Required<webapi::THttpObject*> web;
    Required<const platform::Clock*> clock;
    Required<std::function<void(const std::string& packet)>> sendToBilling;
    Required<std::function<void(const std::string& ip, const std::string& packet)>> sendToSeat;
    Required<std::function<void(int level, std::string_view source, std::string_view text)>> log;
  };

  explicit TGoodLuckObject(Links links);
  ~TGoodLuckObject();
  TGoodLuckObject(const TGoodLuckObject&) = delete;
  TGoodLuckObject& operator=(const TGoodLuckObject&) = delete;
  void Start();
  void Stop();

  // Dispatch entries; false (logged) when the record is dropped.
  bool AddAmountInfo(const common::TPubwinChunkRec& chunk);
  bool AddOnLine(const TGoodLuckOnLine& report);
  bool AddGetAmount(const TGoodLuckMatch& match);
  // The seats' JSON bodies; false with the reason when unusable.
  static bool ParseOnLine(const std::string& text, TGoodLuckOnLine& report, std::string& why);
  static bool ParseMatch(const std::string& text, TGoodLuckMatch& match, std::string& why);

  // The top-up query: one tick (takes one queued piece, or asks again after a minute).
  void QueryTick();
  // The recharges of one joined answer; false when it could not be handled whole.
  bool ProcessRecharges(const std::string& json);
  // Points of one recharge (amounts in cents).
  static std::int32_t PointsOf(std::int64_t rechargeCents, std::int64_t bountyCents, const TGoodLuckInfo& keys);
  std::int64_t SinceMs() const;
  bool IsWaiting() const;

  // The queues: every queued on-line report into the table, every match handed over.
  void QueueTick();
  // The timed parts: expiry every 30 s; the on-line report 60 s after start, then every 5 min.
  void TimedTick();
  void ExpireOnLine();
  int ReportOnLine();
  std::vector<TGoodLuckOnLineRow> OnLineRows() const;
  static std::vector<std::string> OnLineBatches(const std::vector<TGoodLuckOnLineRow>& rows);

 private:
  void handOver(const TGoodLuckMatch& match);
  void applyOnLine(const TGoodLuckOnLine& report);
  std::int64_t storedSince();
  void sendQuery();
  void log(int level, std::string_view text) const;
  // A line that seats' reports cause, one per report: a few a second for each limit, then a count.
  void logCounted(common::TRateLimit& limit, int level, const std::string& text);

  Links m_links;
  static constexpr int kReportLinesPerSecond = 5;
  common::TRateLimit m_queueFullLog{std::chrono::seconds(1), kReportLinesPerSecond};
  common::TRateLimit m_memberLog{std::chrono::seconds(1), kReportLinesPerSecond};
  common::TRateLimit m_pointsLog{std::chrono::seconds(1), kReportLinesPerSecond};
  TTickThread m_query;
  TTickThread m_queues;
  TTickThread m_timed;

  mutable std::mutex m_chunkLock;  // guards m_chunks; billing dispatch adds, the query takes
  std::deque<common::TPubwinChunkRec> m_chunks;
  mutable std::mutex m_reportLock;  // guards m_reports; seat dispatch adds, the queue worker takes
  std::deque<TGoodLuckOnLine> m_reports;
  mutable std::mutex m_matchLock;  // guards m_matches; seat dispatch adds, the queue worker takes
  std::deque<TGoodLuckMatch> m_matches;
  mutable std::mutex m_tableLock;  // guards m_onLine; the queue worker changes, the timed worker copies
  std::vector<TGoodLuckOnLineRow> m_onLine;

  // Query worker only, but read by the tests through the accessors.
  mutable std::mutex m_stateLock;  // guards the query state below
  std::int64_t m_since = 0;
  bool m_enabled = false;
  bool m_waiting = false;
  common::TPubwinChunkJoin m_join;
  QDateTime m_lastQuery;

  // Timed worker only.
  std::uint64_t m_startTick = 0;
  std::uint64_t m_lastExpiry = 0;
  std::uint64_t m_lastReport = 0;
  bool m_reported = false;
};

}  // namespace quorvan::core
