/*
 * Seat reports of quest time come in through AddQuest and wait in a deque under m_queueLock,
 * capped at kMaxQueued. The intake thread swaps the whole queue out, parses each report and adds
 * its time in storage within m_bounds. The posting thread reads every row every kPostEveryMs of
 * the config clock, posts them in batches of kBatchRows and applies each reply. A reply row with
 * status 1 takes the posted time off; status 2 or 3 deletes the row and sends a state packet to
 * the seat address the row was stored with. Start() runs both threads and Stop() ends them.
 */
#include "coreservice/activities/TQuestObject.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/storage/TDMOperate.h"
#include "common/webapi/THttpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebReply.h"
#include "platform/Json.h"

#include <QHostAddress>

#include <algorithm>

namespace quorvan::core {

namespace {
constexpr const char* kSource = "TQuestObject";
// Ids in log lines are cut to their first 60 bytes.
constexpr std::size_t kShownIdBytes = 60;

// A member or quest id from a seat, as a log shows it.
std::string shown(const std::string& id) { return common::LogSafeText(common::TextHead(id, kShownIdBytes)); }

std::string memberQuest(const std::string& userId, const std::string& questId) {
  return "member " + shown(userId) + " quest " + shown(questId);
}
}  // namespace

TQuestObject::TQuestObject(Links links, TQuestBounds bounds) : m_links(std::move(links)), m_bounds(bounds) {}
TQuestObject::~TQuestObject() { Stop(); }

void TQuestObject::Start() {
  // The intake runs every kIntakeMs, and AddQuest wakes it at once through Wake(). Both failure
  // callbacks only log, at level 1.
  m_intake.Start(kIntakeMs, [this] { TakeReports(); },
                 [this](const char* what) { log(1, std::string("intake failed: ") + what); });
  m_post.Start(kPostTickMs, [this] { PostTick(); },
               [this](const char* what) { log(1, std::string("posting failed: ") + what); });
}

void TQuestObject::Stop() {
  m_intake.Stop();
  m_post.Stop();
}

void TQuestObject::log(int level, std::string_view text) const {
  if (m_links.log) m_links.log(level, kSource, text);
}

void TQuestObject::countedLine(common::TRateLimit& kind, const std::string& text) {
  std::uint64_t suppressed = 0;
  if (kind.Hit(suppressed)) log(1, text + common::NotLoggedSuffix(suppressed));
}

// The lock covers only the push and the drop count, so the intake is woken outside it. m_dropped
// only grows, so the line tells the total so far: with 10,000 reports waiting, the next report
// makes it 1 and the one after makes it 2.
bool TQuestObject::AddQuest(const std::string& seatIp, const std::string& reportText, std::int32_t receiveTime) {
  std::uint64_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_queue.size() < kMaxQueued) {
      m_queue.push_back({seatIp, reportText, receiveTime});
    } else {
      dropped = ++m_dropped;
    }
  }
  if (dropped == 0) {
    m_intake.Wake();
    return true;
  }
  countedLine(m_queueFullLog, "quest report queue full (" + std::to_string(kMaxQueued) + "): report from " + seatIp +
                                  " dropped, " + std::to_string(dropped) + " dropped so far");
  return false;
}

// The time defaults to -1 when absent, so a missing time fails the range check just like 0 does.
// The upper bound keeps the int32 cast exact: 2147483648 is refused, not wrapped.
bool TQuestObject::ParseReport(const std::string& text, TQuestReport& report, std::string& why) {
  Json::Value value;
  if (!platform::JsonRead(text, value) || !value.isObject()) {
    why = "no JSON object";
    return false;
  }
  report.userId = TWebReply::TextOf(value["userid"]);
  report.questId = TWebReply::TextOf(value["questid"]);
  const std::int64_t time = TWebReply::IntOf(value["time"], -1);
  if (report.userId.empty() || report.questId.empty()) {
    why = "userid or questid missing";
    return false;
  }
  // A negative time would take time off a member's quest.
  if (time <= 0 || time > INT32_MAX) {
    why = "time is no positive number";
    return false;
  }
  report.time = static_cast<std::int32_t>(time);
  return true;
}

// Swapping under the lock leaves parsing and storage outside it, so AddQuest never waits on the
// database. Reports queued during the pass wait for the next wake.
int TQuestObject::TakeReports() {
  std::deque<Entry> taken;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    taken.swap(m_queue);
  }
  int stored = 0;
  for (const Entry& entry : taken) {
    TQuestReport report;
    std::string why;
    if (!ParseReport(entry.text, report, why)) {
      countedLine(m_reportLog, "quest report from " + entry.ip + " dropped: " + why);
      continue;
    }
    storeReport(entry, report, stored);
  }
  return stored;
}

// Only a write error or Refused leaves the report unstored. GaveWay still stores the new report,
// after an older row has been pushed out, so it counts in stored just like Stored.
void TQuestObject::storeReport(const Entry& entry, const TQuestReport& report, int& stored) {
  storage::TQuestAdded added;
  if (!m_links.storage->AddQuestTime(report.userId, report.questId, entry.ip, report.time, entry.receiveTime,
                                     m_bounds.maxRows, m_bounds.giveWayAfterSeconds, added)) {
    countedLine(m_reportLog, "quest report from " + entry.ip + " could not be stored");
    return;
  }
  const std::string full = "quest rows full (" + std::to_string(m_bounds.maxRows) + " rows";
  switch (added.outcome) {
    case storage::TQuestAdded::Outcome::Refused:
      countedLine(m_rowsFullLog, full + ", each reported within " + std::to_string(m_bounds.giveWayAfterSeconds) +
                                     " s): report from " + entry.ip + " for " +
                                     memberQuest(report.userId, report.questId) + " refused");
      return;
    case storage::TQuestAdded::Outcome::GaveWay:
      countedLine(m_gaveWayLog, full + "): " + memberQuest(added.gaveWay.userId, added.gaveWay.questId) +
                                    ", last reported at " + std::to_string(added.gaveWay.time) + " with " +
                                    std::to_string(added.gaveWay.questTime) + " not posted, gave way to " +
                                    memberQuest(report.userId, report.questId) + " from " + entry.ip);
      break;
    case storage::TQuestAdded::Outcome::Stored:
      break;
  }
  ++stored;
}

// The rows go out in slices of at most kBatchRows. For example, 25 rows make three batches of 10,
// 10 and 5. The quest id goes out as child_id, the seat address as info, and the time as text.
std::vector<std::string> TQuestObject::Batches(const std::vector<storage::TQuestRecord>& rows) {
  std::vector<std::string> batches;
  for (std::size_t at = 0; at < rows.size(); at += kBatchRows) {
    platform::JsonArrayWriter array;
    for (std::size_t i = at; i < rows.size() && i < at + kBatchRows; ++i) {
      const auto& row = rows[i];
      array.addRaw(platform::JsonObjectWriter()
                       .add("user_id", row.userId)
                       .add("child_id", row.questId)
                       .add("sum_time", std::to_string(row.questTime))
                       .add("info", row.ip)
                       .str());
    }
    batches.push_back(array.str());
  }
  return batches;
}

std::string TQuestObject::StatePacket(const std::string& userId, const std::string& questId, std::int32_t status,
                                      std::int64_t downTime) {
  platform::JsonObjectWriter notice;
  notice.add("userid", userId).add("questid", questId).add("status", status);
  // dt is only sent with status 1.
  if (status == 1) notice.add("dt", downTime);
  return common::TPacketBuilder::MakeRec(common::MSG_CLT_QUEST_STATE, common::TJsonTextRec{notice.str()});
}

// m_lastPost is set before posting, so a posting that fails still waits a full interval. A
// negative gap means the kept clock went back, and it posts at once rather than waiting until the
// clock catches up.
bool TQuestObject::PostTick() {
  TConfigCSList& config = *m_links.config;
  if (!config.GetIsWebLink()) return false;
  const QDateTime now = config.GetNowTime();
  if (m_lastPost.isValid()) {
    const std::int64_t since = m_lastPost.msecsTo(now);
    if (since >= 0 && since < kPostEveryMs) return false;
  }
  m_lastPost = now;
  return PostAll() > 0;
}

int TQuestObject::PostAll() {
  std::vector<storage::TQuestRecord> rows;
  if (!m_links.storage->GetQuestList(rows)) {
    log(1, "quest rows could not be read");
    return 0;
  }
  // A posting cut short last time starts where it stopped, so that no row waits for ever.
  const auto resume = std::find_if(rows.begin(), rows.end(), [this](const storage::TQuestRecord& row) {
    return row.userId == m_resumeAt.first && row.questId == m_resumeAt.second;
  });
  if (!m_resumeAt.first.empty() && resume != rows.end()) std::rotate(rows.begin(), resume, rows.end());
  m_resumeAt = {};
  const std::vector<std::string> batches = Batches(rows);
  // The time limit is measured on the steady clock, not on the kept clock that paces the postings.
  const auto started = std::chrono::steady_clock::now();
  int posts = 0;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    // Because i > 0 is required, the first batch is always tried. With i = 3 and kBatchRows = 10,
    // rows 0 to 29 are done and rows[30] becomes the resume point. Since i is smaller than the
    // batch count, that index is a valid row.
    if (i > 0 && std::chrono::steady_clock::now() - started >= m_bounds.postingMax) {
      const std::size_t posted = i * kBatchRows;
      log(1, "quest posting ended after " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_bounds.postingMax).count()) +
                 " s: " + std::to_string(posted) + " rows posted, " + std::to_string(rows.size() - posted) +
                 " rows left for the next posting");
      m_resumeAt = {rows[posted].userId, rows[posted].questId};
      break;
    }
    std::string body;
    const bool posted = !m_post.Stopping() && m_links.web->AddGameLineTime(false, batches[i], body);
    if (!posted && (m_post.Stopping() || webapi::TDllHttp::LastCutByStop())) {
      // The stop fails every request at once: one line for what it left, not one per batch. The
      // rows stay; the next start posts them.
      log(0, "addGameLineTime abandoned at the stop: " + std::to_string(rows.size() - i * kBatchRows) + " of " +
                 std::to_string(rows.size()) + " quest rows not posted");
      break;
    }
    // posts also counts requests that failed, so PostTick reports true for a posting that only
    // failed.
    ++posts;
    if (!posted) {
      // The rows stay; the next posting sends them again.
      log(1, "addGameLineTime failed: " + webapi::TDllHttp::LastError());
      continue;
    }
    applyReply(body);
  }
  return posts;
}

// The data is taken either as an array or as a string that holds one. Status 1 takes off sum_time
// only when it lies between 1 and INT32_MAX. Status 2 maps to seat status 1 and status 3 maps to
// seat status 2. Any other status is ignored.
void TQuestObject::applyReply(const std::string& body) {
  const TWebReply reply = TWebReply::Read(body);
  if (!reply.readable || reply.status != 1) return;
  Json::Value data = reply.data;
  if (data.isString() && !platform::JsonRead(reply.dataText, data)) data = Json::Value();
  if (!data.isArray()) return;
  for (const Json::Value& item : data) {
    if (!item.isObject()) continue;
    const std::string user = TWebReply::TextOf(item["user_id"]);
    const std::string quest = TWebReply::TextOf(item["child_id"]);
    const std::string seat = TWebReply::TextOf(item["info"]);
    const std::int64_t status = TWebReply::IntOf(item["status"]);
    if (status == 1) {
      const std::int64_t sum = TWebReply::IntOf(item["sum_time"]);
      if (sum > 0 && sum <= INT32_MAX) m_links.storage->SubQuestTime(user, quest, static_cast<std::int32_t>(sum));
      continue;
    }
    if (status != 2 && status != 3) continue;
    m_links.storage->DeleteQuest(user, quest);
    // The notice goes to the seat address the row was posted with; anything else is not a seat.
    if (QHostAddress(QString::fromStdString(seat)).protocol() != QAbstractSocket::IPv4Protocol) {
      log(1, "quest " + quest + " of " + user + " ended; no seat address to tell: " + seat.substr(0, 60));
      continue;
    }
    if (m_links.sendToSeat)
      m_links.sendToSeat(seat, StatePacket(user, quest, status == 2 ? 1 : 2, TWebReply::IntOf(item["down_time"])));
  }
}

}  // namespace quorvan::core
