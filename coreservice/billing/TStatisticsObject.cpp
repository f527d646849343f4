/*
 * Collects billing statistics in two loops and passes them on to the web service. The billing
 * dispatch feeds answer pieces into TStatisticsList's two bounded queues. TStatisticsThread and
 * TStatisticsOnLineThread each run on their own TTickThread: they send a query under a fresh tag,
 * join the pieces with TPubwinChunkJoin, then post the joined text through a web action until the
 * reply is accepted. The daily loop stores each day's text and walks forward one day at a time.
 * The on-line loop repeats once the clock hour has moved past its last request. TStatisticsObject
 * owns the queues and both loops, and its destructor stops them.
 */
#include "coreservice/billing/TStatisticsObject.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/config/TConfigCSList.h"
#include "platform/Json.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"

namespace quorvan::core {

namespace {

constexpr std::size_t kTagChars = 30;
constexpr std::int64_t kDaySeconds = 86400;

// A reply that fails to parse, or that is not a JSON object, also counts as refused, so the caller
// keeps its not-submitted state and posts again after the post period.
bool isAccepted(const std::string& reply) {
  Json::Value doc;
  // The status must be the integer 1 itself, not a text that reads as one.
  return platform::JsonRead(reply, doc) && doc.isObject() && doc["status"].isIntegral() && doc["status"].asInt64() == 1;
}

// Unique identifiers are cut to kTagChars characters before they become a query's tag.
std::string newTag() { return common::NewUniqueId("VPS").substr(0, kTagChars); }

// The tag is the one the join was just reset to, first carries the day value and second is always
// 0.
std::string query(std::uint32_t code, const std::string& tag, std::int32_t day) {
  common::TPubwinListQueryRec rec;
  rec.tag = tag;
  rec.first = day;
  rec.second = 0;
  return common::TPacketBuilder::MakeRec(code, rec);
}

// Due when the action has never run, when the tick counter went backwards (which also keeps now -
// last from wrapping), or when everyMs has passed. Example: last 1000 and everyMs 300000 give due
// at now 301000, but not at 300999 (299999 elapsed).
bool due(bool done, std::uint64_t last, std::uint64_t now, std::int64_t everyMs) {
  return !done || now < last || now - last >= static_cast<std::uint64_t>(everyMs);
}

}  // namespace

// ---- queues

bool TStatisticsList::add(Queue& queue, const common::TPubwinChunkRec& chunk) {
  std::lock_guard lock(queue.lock);
  // At kMaxQueued pieces the new piece is refused rather than queued, and the single m_dropped
  // counter counts drops from both queues.
  if (queue.items.size() >= kMaxQueued) {
    ++m_dropped;
    return false;
  }
  queue.items.push_back(chunk);
  return true;
}

bool TStatisticsList::take(Queue& queue, common::TPubwinChunkRec& chunk) {
  std::lock_guard lock(queue.lock);
  // Pieces leave in arrival order; false on an empty queue lets the tick fall through to its
  // request step.
  if (queue.items.empty()) return false;
  chunk = std::move(queue.items.front());
  queue.items.pop_front();
  return true;
}

bool TStatisticsList::AddStatsChunk(const common::TPubwinChunkRec& chunk) { return add(m_daily, chunk); }
bool TStatisticsList::AddOnlineStatsChunk(const common::TPubwinChunkRec& chunk) { return add(m_online, chunk); }
bool TStatisticsList::TakeStatsChunk(common::TPubwinChunkRec& chunk) { return take(m_daily, chunk); }
bool TStatisticsList::TakeOnlineStatsChunk(common::TPubwinChunkRec& chunk) { return take(m_online, chunk); }
std::uint64_t TStatisticsList::Dropped() const { return m_dropped.load(); }

// ---- joining

// ---- day values

std::int32_t TStatisticsObject::DayValue(const QDate& date) {
  // Local midnight is read as if it were UTC seconds, so consecutive dates differ by exactly
  // kDaySeconds; the daily loop relies on this when it steps with m_day + kDaySeconds.
  return static_cast<std::int32_t>(common::LocalSecondsAsUtc(QDateTime(date, QTime(0, 0))) -
                                   common::kCafeUtcOffsetSeconds);
}

// ---- daily

TStatisticsThread::TStatisticsThread(TStatisticsList& list, TStatisticsLinks links)
    : m_list(list), m_links(std::move(links)) {}

void TStatisticsThread::Start(int tickMs) {
  // An answer's pieces are taken at the tick; otherwise the loop turns once a second.
  m_ticker.StartTimed(tickMs, [this, tickMs] {
    Tick();
    return TTickThread::Paced(m_tookPiece, tickMs);
  });
}

void TStatisticsThread::Stop() { m_ticker.Stop(); }

void TStatisticsThread::load() {
  // Set first, so load runs only once; a failed read is not retried.
  m_loaded = true;
  std::int32_t day = 0;
  std::string text;
  bool uploaded = false;
  // With no storage, found is -1 and the daily loop is disabled for good.
  const std::int32_t found = m_links.storage ? m_links.storage->GetLastBillingStatistics(day, text, uploaded) : -1;
  if (found < 0) {
    m_disabled = true;
    if (m_links.log) m_links.log(1, "billing statistics not collected: the stored days cannot be read");
    return;
  }
  if (found == 0) {
    // Nothing stored yet: start at the date GetMonthStart gives for 2 and the local now.
    m_day = TStatisticsObject::DayValue(common::GetMonthStart(2, m_links.clock->localNow()).date());
    return;
  }
  // A stored day resumes where it left off: with its text it goes straight to posting, or, if
  // already uploaded, to waiting for the next day.
  m_day = day;
  m_text = text;
  m_have = true;
  m_submitted = uploaded;
}


void TStatisticsThread::Tick() {
  m_tookPiece = false;
  if (!m_loaded) load();
  if (m_disabled) return;
  const std::uint64_t tick = m_links.clock->tickMs();
  // First phase: there is no text for m_day yet. Each tick takes at most one piece; only when no
  // piece is waiting is the query sent, and then only when due.
  if (!m_have) {
    common::TPubwinChunkRec chunk;
    if (m_list.TakeStatsChunk(chunk)) {
      m_tookPiece = true;
      // Storage is non-null here because load disables the loop without it. The day counts as had
      // only once the joined text is also stored; a failed store leaves m_have false, so the day
      // is queried again when the request period comes round.
      if (m_join.Add(chunk) == common::TPubwinChunkJoin::Step::Complete && m_links.storage->AddBillingStatistics(m_day, m_join.Text())) {
        m_text = m_join.Text();
        m_have = true;
        m_join.Reset(std::string());
      }
      return;
    }
    if (!due(m_requested, m_requestTick, tick, kRequestEveryMs)) return;
    m_join.Reset(newTag());
    // A failed send leaves m_requested and m_requestTick unchanged, so the next tick tries again
    // instead of waiting kRequestEveryMs.
    if (!m_links.sendToBilling(query(common::MSG_BIL_STATS_QUERY, m_join.Tag(), m_day))) return;
    m_requested = true;
    m_requestTick = tick;
    return;
  }
  if (!m_submitted) {
    // Second phase: post at most once per kPostEveryMs. The time is recorded before the web-link
    // check, so a tick with the link down still waits a full period.
    if (!due(m_posted, m_postTick, tick, kPostEveryMs)) return;
    m_posted = true;
    m_postTick = tick;
    if (!m_links.config->GetIsWebLink() || !m_links.addNetData) return;
    std::string reply;
    // Submitted only when the web action answered, the reply is accepted and storage marks the
    // day; if any of these fails, the day is posted again next period.
    if (m_links.addNetData(m_text, reply) && isAccepted(reply) && m_links.storage->SetStatisticsSubmitted(m_day)) {
      m_submitted = true;
    }
    return;
  }
  // Third phase: move to the next day. If m_day is two or more days back, today > next and the
  // loop advances at once. If m_day is yesterday, it waits until sinceMidnight reaches
  // kDayReadySeconds: at 08:59 that is 32340 < 32400, so it waits.
  const QDateTime now = m_links.clock->localNow();
  const std::int32_t today = TStatisticsObject::DayValue(now.date());
  const std::int32_t next = static_cast<std::int32_t>(m_day + kDaySeconds);
  // Both times are in local seconds counted as UTC, so the difference is wall-clock seconds since
  // midnight.
  const std::int64_t sinceMidnight = common::LocalSecondsAsUtc(now) - common::LocalSecondsAsUtc(QDateTime(now.date(), QTime(0, 0)));
  if (today > next || (today == next && sinceMidnight >= kDayReadySeconds)) {
    m_day = next;
    m_have = false;
    m_submitted = false;
    m_text.clear();
    m_requested = false;
    m_posted = false;
  }
}

// ---- on-line

TStatisticsOnLineThread::TStatisticsOnLineThread(TStatisticsList& list, TStatisticsLinks links)
    : m_list(list), m_links(std::move(links)) {}

void TStatisticsOnLineThread::Start(int tickMs) {
  m_ticker.StartTimed(tickMs, [this, tickMs] {
    Tick();
    return TTickThread::Paced(m_tookPiece, tickMs);
  });
}

void TStatisticsOnLineThread::Stop() { m_ticker.Stop(); }

void TStatisticsOnLineThread::Tick() {
  m_tookPiece = false;
  const std::uint64_t tick = m_links.clock->tickMs();
  if (!m_have) {
    common::TPubwinChunkRec chunk;
    if (m_list.TakeOnlineStatsChunk(chunk)) {
      m_tookPiece = true;
      // No storage step here: a completed join is enough.
      if (m_join.Add(chunk) == common::TPubwinChunkJoin::Step::Complete) m_have = true;
      return;
    }
    if (!due(m_requested, m_requestTick, tick, TStatisticsThread::kRequestEveryMs)) return;
    const QDateTime now = m_links.clock->localNow();
    m_join.Reset(newTag());
    // The query always asks for today's day value.
    if (!m_links.sendToBilling(query(common::MSG_BIL_ONLINE_STATS_QUERY, m_join.Tag(), TStatisticsObject::DayValue(now.date()))))
      return;
    m_requested = true;
    m_requestTick = tick;
    // The wall time of the last successful send; the repeat test below compares clock hours
    // against it.
    m_requestLocal = common::LocalSecondsAsUtc(now);
    return;
  }
  if (!m_submitted) {
    if (!due(m_posted, m_postTick, tick, TStatisticsThread::kPostEveryMs)) return;
    m_posted = true;
    m_postTick = tick;
    if (!m_links.config->GetIsWebLink() || !m_links.addOnLine) return;
    std::string reply;
    if (m_links.addOnLine(m_join.Text(), reply) && isAccepted(reply)) m_submitted = true;
    return;
  }
  // Both in local seconds counted as UTC: whole days and hours fall on the wall clock's.
  const std::int64_t now = common::LocalSecondsAsUtc(m_links.clock->localNow());
  const std::int64_t nowDay = now / kDaySeconds;
  const std::int64_t lastDay = m_requestLocal / kDaySeconds;
  // Example: a request sent at 14:20 is not repeated at 14:59 (hour 14 is not > 14) but is at
  // 15:00, and any time after midnight. This runs only after a submit succeeded; a failed post
  // keeps retrying every kPostEveryMs.
  if (nowDay > lastDay || (nowDay == lastDay && (now % kDaySeconds) / 3600 > (m_requestLocal % kDaySeconds) / 3600)) {
    m_have = false;
    m_submitted = false;
    m_requested = false;
    m_posted = false;
  }
}

// ---- owner

TStatisticsObject::TStatisticsObject(TStatisticsLinks links) : m_daily(m_list, links), m_online(m_list, links) {}

// Both tickers stop before the members go, so no tick runs on a loop being destroyed.
TStatisticsObject::~TStatisticsObject() { Stop(); }

void TStatisticsObject::Start(int tickMs) {
  m_daily.Start(tickMs);
  m_online.Start(tickMs);
}

void TStatisticsObject::Stop() {
  m_daily.Stop();
  m_online.Stop();
}

}  // namespace quorvan::core
