#pragma once

#include "coreservice/Required.h"
#include "common/protocol/TPubwinChunkJoin.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "coreservice/web/TTickThread.h"

#include <QDate>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorvan::platform {
class Clock;
}
namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TConfigCSList;

// The two piece queues of the billing statistics answers, each under its own lock. Fed from the
// billing link, so each is bounded: pieces beyond the cap are dropped (and counted).
class TStatisticsList {
 public:
  static constexpr std::size_t kMaxQueued = 4096;

  bool AddStatsChunk(const common::TPubwinChunkRec& chunk);
  bool AddOnlineStatsChunk(const common::TPubwinChunkRec& chunk);
  bool TakeStatsChunk(common::TPubwinChunkRec& chunk);
  bool TakeOnlineStatsChunk(common::TPubwinChunkRec& chunk);
  std::uint64_t Dropped() const;

 private:
  struct Queue {
    mutable std::mutex lock;  // guards items
    std::deque<common::TPubwinChunkRec> items;
  };
  bool add(Queue& queue, const common::TPubwinChunkRec& chunk);
  static bool take(Queue& queue, common::TPubwinChunkRec& chunk);

  Queue m_daily;
  Queue m_online;
  std::atomic<std::uint64_t> m_dropped{0};
};

// What the statistics threads use: the machine's clock (never the kept clock: the days are the
// computer's), the web link state, storage, the billing link and the two web actions.
struct TStatisticsLinks {
  Required<const platform::Clock*> clock;
  Required<TConfigCSList*> config;
  storage::TDMOperate* storage = nullptr;  // null: daily statistics are not collected
  // False when no link to the billing interface is up: the query is asked again at the next tick,
  // not a whole request period later.
  Required<std::function<bool(const std::string& packet)>> sendToBilling;
  // The web actions; true with reply when the web service answered.
  Required<std::function<bool(const std::string& text, std::string& reply)>> addNetData;
  Required<std::function<bool(const std::string& text, std::string& reply)>> addOnLine;
  Required<std::function<void(int level, const std::string& text)>> log;
};

// The day's business statistics: catches up from the last stored day (or two months back) one
// day at a time, each requested, stored and accepted by the web service before the next; today's
// waits for 09:00.
class TStatisticsThread {
 public:
  static constexpr std::int64_t kRequestEveryMs = 300000;
  static constexpr std::int64_t kPostEveryMs = 60000;
  static constexpr std::int64_t kDayReadySeconds = 9 * 3600;

  TStatisticsThread(TStatisticsList& list, TStatisticsLinks links);
  void Start(int tickMs = 100);
  void Stop();
  // One turn of the loop.
  void Tick();

  // For the owner's log and the tests.
  std::int32_t Day() const { return m_day; }
  bool Have() const { return m_have; }
  bool Submitted() const { return m_submitted; }
  bool Disabled() const { return m_disabled; }

 private:
  void load();

  TStatisticsList& m_list;
  TStatisticsLinks m_links;
  TTickThread m_ticker;
  bool m_loaded = false;
  bool m_disabled = false;
  std::atomic<std::int32_t> m_day{0};
  std::atomic<bool> m_have{false};
  bool m_tookPiece = false;  // the last tick took a piece of an answer (loop thread only)
  std::atomic<bool> m_submitted{false};
  std::string m_text;
  common::TPubwinChunkJoin m_join;
  bool m_requested = false;
  std::uint64_t m_requestTick = 0;
  bool m_posted = false;
  std::uint64_t m_postTick = 0;
};

// The current on-line figures, once per clock hour at most, after the last were accepted.
class TStatisticsOnLineThread {
 public:
  TStatisticsOnLineThread(TStatisticsList& list, TStatisticsLinks links);
  void Start(int tickMs = 100);
  void Stop();
  void Tick();

  bool Have() const { return m_have; }
  bool Submitted() const { return m_submitted; }

 private:
  TStatisticsList& m_list;
  TStatisticsLinks m_links;
  TTickThread m_ticker;
  std::atomic<bool> m_have{false};
  bool m_tookPiece = false;  // the last tick took a piece of an answer (loop thread only)
  std::atomic<bool> m_submitted{false};
  common::TPubwinChunkJoin m_join;
  bool m_requested = false;
  std::uint64_t m_requestTick = 0;
  std::int64_t m_requestLocal = 0;  // local seconds counted as UTC
  bool m_posted = false;
  std::uint64_t m_postTick = 0;
};

// Owner of the queues and both threads; the billing dispatch hands it the answer pieces.
class TStatisticsObject {
 public:
  explicit TStatisticsObject(TStatisticsLinks links);
  ~TStatisticsObject();
  void Start(int tickMs = 100);
  void Stop();
  void AddStatsChunk(const common::TPubwinChunkRec& chunk) { m_list.AddStatsChunk(chunk); }
  void AddOnlineStatsChunk(const common::TPubwinChunkRec& chunk) { m_list.AddOnlineStatsChunk(chunk); }
  // The day value (local midnight counted as UTC, minus 28,800) of a local time's date.
  static std::int32_t DayValue(const QDate& date);

  TStatisticsThread& Daily() { return m_daily; }
  TStatisticsOnLineThread& Online() { return m_online; }

 private:
  TStatisticsList m_list;
  TStatisticsThread m_daily;
  TStatisticsOnLineThread m_online;
};

}  // namespace quorvan::core
