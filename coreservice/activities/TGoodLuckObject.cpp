/*
 * Turns billing top-ups and seat reports into luck points and on-line time for the web service,
 * using three tick workers. The query worker asks billing for recharges since m_since, joins the
 * answer pieces, stores each recharge's points and tells the member's seat. The queue worker folds
 * on-line reports into the m_onLine table and hands a confirmed member's stored points to the web
 * service. The timed worker expires stale table rows and posts the table in batches. The Add*
 * entries only queue under their own lock and wake a worker, so dispatch does no storage or web
 * work.
 */
#include "coreservice/activities/TGoodLuckObject.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/storage/TDMOperate.h"
#include "common/webapi/THttpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebReply.h"
#include "platform/Clock.h"
#include "platform/Json.h"

#include <algorithm>

namespace quorvan::core {

namespace {

constexpr const char* kSource = "TGoodLuckObject";
// A GOODLUCK switch key (AMOUNT_START, AMOUNT_BOUNTY, SPACE_START) counts as on only at this
// value; every other value is off.
constexpr int kSwitchOn = 2;
constexpr std::int32_t kSeatKind = 3;
// Pause between two on-line batch posts; the wait ends early at the timed worker's stop.
constexpr int kReportGapMs = 30;

// A seat may send ison as a JSON bool or as a number; for anything but a bool it is on only when
// TWebReply::IntOf reads 1.
bool isOn(const Json::Value& v) {
  if (v.isBool()) return v.asBool();
  return TWebReply::IntOf(v) == 1;
}

}  // namespace

TGoodLuckObject::TGoodLuckObject(Links links) : m_links(std::move(links)) {
  // Expiry and the first report are timed from construction until Start sets these ticks again.
  m_startTick = m_links.clock->tickMs();
  m_lastExpiry = m_startTick;
}

// The workers are stopped here, before the members their ticks use are destroyed.
TGoodLuckObject::~TGoodLuckObject() { Stop(); }

void TGoodLuckObject::Start() {
  m_startTick = m_links.clock->tickMs();
  m_lastExpiry = m_startTick;
  // A failed tick is logged with its message; the worker goes on ticking.
  const auto failed = [this](const char* what) { log(1, std::string("tick failed: ") + what); };
  m_query.Start(kQueryTickMs, [this] { QueryTick(); }, failed);
  m_queues.Start(kQueueTickMs, [this] { QueueTick(); }, failed);
  m_timed.Start(kTimedTickMs, [this] { TimedTick(); }, failed);
}

void TGoodLuckObject::Stop() {
  m_query.Stop();
  m_queues.Stop();
  m_timed.Stop();
}

void TGoodLuckObject::log(int level, std::string_view text) const {
  if (m_links.log) m_links.log(level, kSource, text);
}

// Only lines the limit lets through are logged, and the count it reports as held back is added to
// that line.
void TGoodLuckObject::logCounted(common::TRateLimit& limit, int level, const std::string& text) {
  std::uint64_t suppressed = 0;
  if (limit.Hit(suppressed)) log(level, text + common::NotLoggedSuffix(suppressed));
}

// --- dispatch entries --------------------------------------------------------------------------

template <typename T>
static bool pushBounded(std::mutex& lock, std::deque<T>& queue, T item, std::size_t cap) {
  std::lock_guard<std::mutex> guard(lock);
  // Refuses at the cap, so a flood from the seats or billing cannot grow a queue without end; the
  // caller logs the drop.
  if (queue.size() >= cap) return false;
  queue.push_back(std::move(item));
  return true;
}

bool TGoodLuckObject::AddAmountInfo(const common::TPubwinChunkRec& chunk) {
  // The wake lets the query worker take this piece without waiting out its one-second tick.
  if (pushBounded(m_chunkLock, m_chunks, chunk, kMaxQueued)) {
    m_query.Wake();
    return true;
  }
  logCounted(m_queueFullLog, 1, "recharge piece dropped: queue full");
  return false;
}

bool TGoodLuckObject::AddOnLine(const TGoodLuckOnLine& report) {
  if (pushBounded(m_reportLock, m_reports, report, kMaxQueued)) {
    m_queues.Wake();
    return true;
  }
  logCounted(m_queueFullLog, 1, "on-line report dropped: queue full");
  return false;
}

bool TGoodLuckObject::AddGetAmount(const TGoodLuckMatch& match) {
  if (pushBounded(m_matchLock, m_matches, match, kMaxQueued)) {
    m_queues.Wake();
    return true;
  }
  logCounted(m_queueFullLog, 1, "luck match dropped: queue full");
  return false;
}

// report.ip and report.tick are not set from the body. On a missing id the other fields have
// already been overwritten.
bool TGoodLuckObject::ParseOnLine(const std::string& text, TGoodLuckOnLine& report, std::string& why) {
  Json::Value v;
  if (!platform::JsonRead(text, v) || !v.isObject()) {
    why = "no JSON object";
    return false;
  }
  report.id = TWebReply::TextOf(v["id"]);
  report.name = TWebReply::TextOf(v["name"]);
  report.nick = TWebReply::TextOf(v["nick"]);
  report.pcname = TWebReply::TextOf(v["pcname"]);
  report.ison = isOn(v["ison"]);
  if (report.id.empty()) {
    why = "no member id";
    return false;
  }
  return true;
}

bool TGoodLuckObject::ParseMatch(const std::string& text, TGoodLuckMatch& match, std::string& why) {
  Json::Value v;
  if (!platform::JsonRead(text, v) || !v.isObject()) {
    why = "no JSON object";
    return false;
  }
  match.id = TWebReply::TextOf(v["id"]);
  match.name = TWebReply::TextOf(v["name"]);
  match.nick = TWebReply::TextOf(v["nick"]);
  match.cardid = TWebReply::TextOf(v["cardid"]);
  match.hkid = TWebReply::TextOf(v["hkid"]);
  // Only the card id is required; the hand-over reads the stored points by it.
  if (match.cardid.empty()) {
    why = "no card id";
    return false;
  }
  return true;
}

// --- top-up query ------------------------------------------------------------------------------

std::int32_t TGoodLuckObject::PointsOf(std::int64_t rechargeCents, std::int64_t bountyCents,
                                        const TGoodLuckInfo& keys) {
  // Amounts are cut to whole units before the minimum is checked. With AMOUNT_MIN 10, AMOUNT_POINT
  // 2 and the bounty switch on, 5050 and 1000 cents give 50 and 10, so 2 × 60 = 120 points; with
  // the switch off, 100; 950 cents gives 9, below the minimum, so 0.
  const std::int64_t amount = rechargeCents / 100;
  const std::int64_t bounty = bountyCents / 100;
  if (amount < keys.AMOUNT_MIN) return 0;
  const std::int64_t points = keys.AMOUNT_POINT * (keys.AMOUNT_BOUNTY == kSwitchOn ? amount + bounty : amount);
  // Negative products give 0 and very large ones INT32_MAX.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(points, 0, INT32_MAX));
}

std::int64_t TGoodLuckObject::SinceMs() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_since;
}

bool TGoodLuckObject::IsWaiting() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_waiting;
}

std::int64_t TGoodLuckObject::storedSince() {
  std::int64_t stored = 0;
  // A failed read or a stored time of 0 or less falls back to the configured clock's now in Unix
  // milliseconds, so a first run asks only for recharges from now on.
  if (m_links.storage->GetGoodLuckAmountTime(stored) && stored > 0) return stored;
  return common::LocalToUnix(m_links.config->GetNowTime()) * 1000;
}

void TGoodLuckObject::sendQuery() {
  common::TPubwinListQueryRec query;
  std::int64_t since = 0;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Each query gets a new join whose tag also goes out in the query.
    m_join.Reset(common::NewUniqueId("VPS", *m_links.clock));
    m_waiting = true;
    query.tag = m_join.Tag();
    since = m_since;
  }
  // The 64-bit millisecond start is split into its high and low 32-bit halves: 0x100000005 gives
  // first 1 and second 5.
  query.first = static_cast<std::int32_t>(static_cast<std::uint64_t>(since) >> 32);
  query.second = static_cast<std::int32_t>(static_cast<std::uint64_t>(since) & 0xFFFFFFFFu);
  if (m_links.sendToBilling)
    m_links.sendToBilling(common::TPacketBuilder::MakeRec(common::MSG_BIL_RECHARGE_QUERY, query));
}

void TGoodLuckObject::QueryTick() {
  bool handled = false;
  common::TPubwinChunkRec chunk;
  bool haveChunk = false;
  // Pieces are taken only while an answer is awaited; pieces arriving otherwise stay queued until
  // a query is waiting.
  if (IsWaiting()) {
    std::lock_guard<std::mutex> lock(m_chunkLock);
    if (!m_chunks.empty()) {
      chunk = std::move(m_chunks.front());
      m_chunks.pop_front();
      haveChunk = true;
      // One piece a tick; the rest of an answer follows at once.
      if (!m_chunks.empty()) m_query.Wake();
    }
  }
  if (haveChunk) {
    handled = true;
    std::string text;
    bool complete = false;
    {
      std::lock_guard<std::mutex> lock(m_stateLock);
      const auto step = m_join.Add(chunk);
      if (step == common::TPubwinChunkJoin::Step::Complete) {
        complete = true;
        text = m_join.Text();
      } else if (step == common::TPubwinChunkJoin::Step::Failed) {
        // The billing interface could not answer; the next query asks again.
        m_waiting = false;
      }
    }
    // When the answer could not be handled whole, m_waiting stays set; the query a minute later
    // starts a new join from m_since, which has moved only past recharges already stored.
    if (complete && ProcessRecharges(text)) {
      std::lock_guard<std::mutex> lock(m_stateLock);
      m_waiting = false;
    }
  }
  // A tick that took a piece does not also query.
  if (handled) return;

  const QDateTime now = m_links.clock->localNow();
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_lastQuery.isValid()) {
      const std::int64_t since = m_lastQuery.secsTo(now);
      // A clock set back (negative seconds) lets the query go at once instead of holding it.
      if (since >= 0 && since < kQueryEverySeconds) return;
    }
  }
  const TGoodLuckInfo keys = m_links.config->GetConfigInfo().GoodLuckInfo;
  bool enable = false;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (keys.AMOUNT_START != kSwitchOn) {
      // Looked at again at the next tick: switching on asks at once.
      m_enabled = false;
      m_waiting = false;
      return;
    }
    // enable is true only on the tick the switch turns on, so the start time is read from storage
    // once per switch-on, not every minute.
    enable = !m_enabled;
    m_enabled = true;
    m_lastQuery = now;
  }
  if (enable) {
    std::int64_t since = storedSince();
    // The start is never before the configured UPDATETIME, which is given in seconds.
    since = std::max<std::int64_t>(since, static_cast<std::int64_t>(keys.UPDATETIME) * 1000);
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_since = since;
  }
  sendQuery();
}

bool TGoodLuckObject::ProcessRecharges(const std::string& json) {
  Json::Value list;
  if (!platform::JsonRead(json, list) || !list.isArray()) {
    log(1, "recharge answer is no JSON list");
    return false;
  }
  const TGoodLuckInfo keys = m_links.config->GetConfigInfo().GoodLuckInfo;
  for (const Json::Value& item : list) {
    // A stop leaves the list unfinished; false keeps m_waiting set.
    if (m_query.Stopping()) return false;
    if (!item.isObject()) continue;
    const std::string member = TWebReply::TextOf(item["uniqueid"]);
    const std::string certificate = TWebReply::TextOf(item["certificateid"]);
    const std::int64_t recharge = TWebReply::IntOf(item["rechargeAmount"]);
    const std::int64_t bounty = TWebReply::IntOf(item["bountyAmount"]);
    const std::int64_t time = TWebReply::IntOf(item["updatetm"]);
    const std::int32_t points = PointsOf(recharge, bounty, keys);
    // recharge / 100 is integer division, so the stored amount is in whole units. A failed store
    // ends the list with m_since at the last stored recharge's time, so the next query starts from
    // there.
    if (!m_links.storage->AddGoodLuckGetAmount(member, certificate, points, static_cast<double>(recharge / 100),
                                                time)) {
      log(1, "recharge of " + member + " could not be stored");
      return false;
    }
    {
      // The next query starts after the latest recharge seen, whatever the answer's order.
      std::lock_guard<std::mutex> lock(m_stateLock);
      m_since = std::max(m_since, time);
    }
    // Recharges worth no points are stored, but no seat is told.
    if (points <= 0) continue;
    std::string target;
    // With checkpcname 1 the seat is found by computer name in the on-line table, the last
    // matching row winning; otherwise the item's own ip is used.
    if (TWebReply::IntOf(item["checkpcname"]) == 1) {
      const std::string pcname = TWebReply::TextOf(item["pcname"]);
      if (!pcname.empty()) {
        std::lock_guard<std::mutex> lock(m_tableLock);
        for (const auto& row : m_onLine)
          if (row.pcName == pcname) target = row.ip;
      }
    } else {
      target = TWebReply::TextOf(item["ip"]);
    }
    if (target.empty() || !m_links.sendToSeat) continue;
    common::TLuckUserRec rec;
    rec.kind = kSeatKind;
    rec.rechargeId = member;
    rec.certificate = certificate;
    rec.luckPoints = points;
    m_links.sendToSeat(target, common::TPacketBuilder::MakeRec(common::MSG_CLT_LUCK_USER, rec));
  }
  return true;
}

// --- queues ------------------------------------------------------------------------------------

void TGoodLuckObject::applyOnLine(const TGoodLuckOnLine& report) {
  std::string change;
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    // known means this member already sits at this seat.
    const auto same = [&](const auto& row) { return row.ip == report.ip && row.id == report.id; };
    const bool known = std::any_of(m_onLine.begin(), m_onLine.end(), same);
    if (report.ison) {
      // A member sits at one seat, a seat holds one member.
      std::erase_if(m_onLine, [&](const auto& row) { return row.ip == report.ip || row.id == report.id; });
      m_onLine.push_back({report.id, report.nick, report.ip, report.pcname, report.tick});
      // A member moving seats is logged as on line, since the pair is new; a repeated report of a
      // known pair only refreshes its tick.
      if (!known) change = "on line";
    } else if (known) {
      std::erase_if(m_onLine, same);
      change = "off line";
    }
  }
  // Only changes are logged: a seat repeats its member's report every 90 s.
  if (!change.empty())
    logCounted(m_memberLog, 0,
               "member " + common::LogSafeText(report.id) + " " + change + " at " + report.ip + " (" +
                   common::LogSafeText(report.pcname) + ")");
}

void TGoodLuckObject::handOver(const TGoodLuckMatch& match) {
  const TGoodLuckInfo keys = m_links.config->GetConfigInfo().GoodLuckInfo;
  // Points are read back only for the last OVERDUE_CLEAR_DAY days, or 3 days when the key is below
  // 1.
  const std::int32_t days = keys.OVERDUE_CLEAR_DAY < 1 ? 3 : keys.OVERDUE_CLEAR_DAY;
  const std::int64_t since = common::LocalToUnix(m_links.clock->localNow().addDays(-days)) * 1000;
  std::int32_t total = 0;
  std::string rows;
  std::int64_t latest = since;
  // latest starts at since and is filled by the read; the delete below uses since and latest as
  // its range.
  if (!m_links.storage->GetGoodLuckGetAmountJson(match.cardid, match.hkid, since, total, rows, &latest)) {
    logCounted(m_pointsLog, 1, "pending points of " + common::LogSafeText(match.cardid) + " could not be read");
    return;
  }
  if (total <= 0) return;
  const std::string body = platform::JsonObjectWriter()
                               .add("userid", match.id)
                               .add("username", match.name)
                               .add("nickname", match.nick)
                               .addRaw("info", rows)
                               .str();
  std::string reply;
  if (!m_links.web->AddTopUpLuck(false, body, reply)) {
    log(1, "addTopUpLuck failed: " + webapi::TDllHttp::LastError());
    return;
  }
  const TWebReply answer = TWebReply::Read(reply);
  // On an unreadable reply or any status but 1 the points stay stored and are posted again at the
  // member's next match.
  if (!answer.readable || answer.status != 1) return;
  // Only what was posted: a recharge stored meanwhile waits for the next match.
  if (!m_links.storage->DeleteGoodLuckGetAmount(match.cardid, since, latest))
    log(1, "handed-over points of " + match.cardid + " could not be deleted");
}

void TGoodLuckObject::QueueTick() {
  std::deque<TGoodLuckOnLine> reports;
  {
    std::lock_guard<std::mutex> lock(m_reportLock);
    // Swapping under the lock lets the seats' dispatch keep queuing while the reports and matches
    // are worked through.
    reports.swap(m_reports);
  }
  for (const auto& report : reports) applyOnLine(report);
  std::deque<TGoodLuckMatch> matches;
  {
    std::lock_guard<std::mutex> lock(m_matchLock);
    matches.swap(m_matches);
  }
  for (const auto& match : matches) {
    // Stop is checked between matches, since each hand-over makes a web call.
    if (m_queues.Stopping()) return;
    handOver(match);
  }
}

// --- timed parts -------------------------------------------------------------------------------

std::vector<TGoodLuckOnLineRow> TGoodLuckObject::OnLineRows() const {
  std::lock_guard<std::mutex> lock(m_tableLock);
  // A copy, so the posts run without holding m_tableLock.
  return m_onLine;
}

void TGoodLuckObject::ExpireOnLine() {
  const std::uint64_t now = m_links.clock->tickMs();
  std::lock_guard<std::mutex> lock(m_tableLock);
  // Tick difference in unsigned arithmetic; rows not refreshed for 300 s are dropped, about three
  // missed reports at the seats' 90 s repeat.
  std::erase_if(m_onLine, [&](const auto& row) { return now - row.time >= kOnLineExpiryMs; });
}

std::vector<std::string> TGoodLuckObject::OnLineBatches(const std::vector<TGoodLuckOnLineRow>& rows) {
  std::vector<std::string> batches;
  // Groups of kReportBatch: 120 rows give batches of 50, 50 and 20; no rows give no batch and so
  // no post.
  for (std::size_t at = 0; at < rows.size(); at += kReportBatch) {
    platform::JsonArrayWriter array;
    for (std::size_t i = at; i < rows.size() && i < at + kReportBatch; ++i)
      array.addRaw(platform::JsonObjectWriter().add("user_id", rows[i].id).add("nickname", rows[i].nickName).str());
    batches.push_back(array.str());
  }
  return batches;
}

int TGoodLuckObject::ReportOnLine() {
  if (m_links.config->GetConfigInfo().GoodLuckInfo.SPACE_START != kSwitchOn) return 0;
  int posts = 0;
  for (const std::string& batch : OnLineBatches(OnLineRows())) {
    // No pause before the first post; a stop during a pause ends the report with the remaining
    // batches unposted.
    if (posts > 0 && !m_timed.Wait(kReportGapMs)) break;
    std::string reply;
    // A failed post is logged and still counted, so the return counts attempts.
    if (!m_links.web->AddLineTimeLuck(false, batch, reply))
      log(1, "addLineTimeLuck failed: " + webapi::TDllHttp::LastError());
    ++posts;
  }
  return posts;
}

void TGoodLuckObject::TimedTick() {
  const std::uint64_t now = m_links.clock->tickMs();
  if (now - m_lastExpiry >= kExpiryEveryMs) {
    m_lastExpiry = now;
    ExpireOnLine();
  }
  // m_lastReport is set even when the switch is off or the posts fail, so the next report waits a
  // full period.
  const bool due = m_reported ? now - m_lastReport >= kReportEveryMs : now - m_startTick >= kFirstReportMs;
  if (!due) return;
  m_reported = true;
  m_lastReport = now;
  ReportOnLine();
}

}  // namespace quorvan::core
