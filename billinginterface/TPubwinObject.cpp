#include "billinginterface/TPubwinObject.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/protocol/TPubwinMemberRec.h"
#include "common/protocol/TextPieces.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <QDateTime>

#include <cmath>

namespace quorvan::billing {

namespace {

constexpr int kLevelLog = 0;
// Lines of one source the workers write a second at most (a flood of requests writes a few).
constexpr int kRequestLinesPerSecond = 20;
constexpr int kAbandonAgainMs = 100;
constexpr std::int64_t kHourMs = 3600000;
constexpr std::int64_t kDayMs = 86400000;

using platform::JsonArrayWriter;
using platform::JsonObjectWriter;

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// A column read as a number and truncated toward zero; false when it is not a number. A tiny
// allowance keeps 0.29 * 100 from becoming 28.
bool readNumber(const QVariant& value, double& out) {
  if (!value.isValid() || value.isNull()) return false;
  bool ok = false;
  out = value.toString().trimmed().toDouble(&ok);
  return ok;
}
std::int64_t truncated(double value) {
  const double nudged = value + (value >= 0 ? 1e-9 : -1e-9) * std::max(1.0, std::fabs(value));
  return static_cast<std::int64_t>(std::trunc(nudged));
}
std::int64_t int64Or0(const QVariant& value) {
  double number = 0;
  return readNumber(value, number) ? truncated(number) : 0;
}

// The text between two tags, trimmed, as a truncated number (0 when missing or not a number).
std::int64_t tagAmount(const std::string& content, const std::string& open, const std::string& close) {
  const auto from = content.find(open);
  if (from == std::string::npos) return 0;
  const auto start = from + open.size();
  const auto to = content.find(close, start);
  if (to == std::string::npos) return 0;
  bool ok = false;
  const double value = QString::fromStdString(content.substr(start, to - start)).trimmed().toDouble(&ok);
  return ok ? truncated(value) : 0;
}

bool contentProduct(int product) {
  return product == 1 || product == 2 || product == 3 || product == 4 || product == 6 || product == 10;
}

// A date-time column as cafe milliseconds (0 when it is not one).
std::int64_t dateTimeMs(const QVariant& value) {
  QDateTime time = value.toDateTime();
  if (!time.isValid()) time = QDateTime::fromString(value.toString().trimmed(), "yyyy-MM-dd hh:mm:ss");
  if (!time.isValid()) return 0;
  return TPubwinDB::MsOf(QDateTime(time.date(), QTime(time.time().hour(), time.time().minute(), time.time().second())));
}

std::int64_t localMs(const QDate& day, int hour = 0) { return common::LocalToUnix(QDateTime(day, QTime(hour, 0))) * 1000; }

std::string zeros(int n) {
  JsonArrayWriter array;
  for (int i = 0; i < n; ++i) array.add(0);
  return array.str();
}

}  // namespace

std::string TPubwinRequest::Text() const {
  if (queueCode == 1 || queueCode == 2 || queueCode == 7)
    return std::to_string(queueCode) + "," + name + "," + ip;
  return std::to_string(queueCode) + "," + std::to_string(a) + "," + std::to_string(b);
}

// ---------------------------------------------------------------------------------------------
// Answer writers

bool WritePieces(std::uint32_t code, const TPubwinClient& to, const std::string& json, const TSendFn& send,
                 const TPauseFn& pause) {
  if (to.ip.empty() || trimmed(json).empty()) return true;
  // Cut on character boundaries: a piece never ends inside a double-byte character.
  const auto pieces = common::TextPieces::SplitGbk(platform::Utf8ToGbk(json), common::kPieceTextBytes);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    if (number % 5 == 0 && pause && !pause(50)) return false;
    common::TPubwinChunkRec rec;
    rec.tag = to.tag;
    rec.pieceNumber = number;
    rec.flag = i + 1 == pieces.size() ? 1 : 0;
    rec.pieceGbk = pieces[i];
    send(to, common::TPacketBuilder::MakeRec(code, rec));
  }
  return true;
}

void WriteFailurePiece(std::uint32_t code, const TPubwinClient& to, const TSendFn& send) {
  if (to.ip.empty()) return;
  common::TPubwinChunkRec rec;
  rec.tag = to.tag;
  rec.pieceNumber = 1;
  rec.flag = 2;
  send(to, common::TPacketBuilder::MakeRec(code, rec));
}

void WriteMemberReply(std::uint32_t code, const TPubwinClient& to, const std::string& queryName, const std::string& ip,
                      const TMemberData& member, std::int32_t productGroup, const TSendFn& send) {
  if (to.ip.empty()) return;
  common::TPubwinMemberRec rec;
  rec.tag = to.tag;
  rec.queryName = queryName;
  rec.seatAddress = ip;
  rec.cardNumber = member.cardNumber;
  rec.password = member.password;
  rec.memberName = member.realName;
  rec.hkid = member.certificateId;
  rec.score = member.score;
  rec.tempCard = member.tempCard;
  rec.kind = productGroup;
  send(to, common::TPacketBuilder::MakeRec(code, rec));
}

// ---------------------------------------------------------------------------------------------
// Builders

TPubwinBuilders::TPubwinBuilders(TPubwinDB& db, TPauseFn pause, const platform::Clock& clock)
    : m_db(db), m_pause(std::move(pause)), m_clock(clock) {}

bool TPubwinBuilders::BuildRechargeJson(std::int64_t sinceMs, std::string& json) {
  TDbRows rows;
  int product = 0;
  if (!m_db.GetPubwinDbEventInfo(sinceMs, m_clock.localNow().date(), rows, product)) return false;
  if (rows.empty()) {
    json = "[]";
    return true;
  }
  const bool content = contentProduct(product);
  auto momentOf = [&](std::size_t row) -> std::int64_t {
    if (content) {
      bool ok = false;
      const qlonglong value = rows.Value(row, "updatetm").toString().trimmed().toLongLong(&ok);
      return ok ? value : 0;
    }
    return dateTimeMs(rows.Value(row, "updatetm")) + int64Or0(rows.Value(row, "MsCount"));
  };
  auto object = [&](std::size_t row) {
    JsonObjectWriter o;
    o.add("uniqueid", rows.Text(row, "uniqueid"));
    if (content) {
      const std::string text = rows.Text(row, "content");
      o.add("rechargeAmount", tagAmount(text, "<rechargeAmount>", "</rechargeAmount>"));
      o.add("bountyAmount", tagAmount(text, "<bountyAmount>", "</bountyAmount>"));
      o.add("updatetm", rows.Text(row, "updatetm"));
    } else {
      double value = 0;
      o.add("rechargeAmount", readNumber(rows.Value(row, "rechargeAmount"), value) ? truncated(value * 100) : 0);
      value = 0;
      o.add("bountyAmount", readNumber(rows.Value(row, "bountyAmount"), value) ? truncated(value * 100) : 0);
      o.add("updatetm", std::to_string(momentOf(row)));
    }
    o.add("certificateid", rows.Text(row, "certificateid"));
    o.add("ip", rows.Text(row, "ipaddr"));
    if (product == 7) {
      o.add("pcname", rows.Text(row, "pcname"));
      o.add("checkpcname", 1);
    }
    return o.str();
  };
  const std::size_t last = rows.size() - 1;
  const std::int64_t newest = momentOf(last);
  JsonArrayWriter array;
  if (newest < sinceMs || newest - sinceMs > kHourMs) {
    array.addRaw(object(last));
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i % 10 == 0 && !m_pause(50)) return false;
      array.addRaw(object(i));
    }
  }
  json = array.str();
  return true;
}

bool TPubwinBuilders::BuildOnlineMembersJson(std::string& json) {
  TDbRows rows;
  int product = 0;
  if (!m_db.GetPubwinOnLineInfo(rows, product)) return false;
  JsonArrayWriter array;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 10 == 0 && !m_pause(50)) return false;
    JsonObjectWriter o;
    o.add("uniqueid", rows.Text(i, "uniqueid"));
    if (product == 5) {
      const QDateTime time = rows.Value(i, "begintm").toDateTime();
      o.add("begintm", std::to_string(dateTimeMs(rows.Value(i, "begintm")) + (time.isValid() ? time.time().msec() : 0)));
    } else {
      o.add("begintm", rows.Text(i, "begintm"));
    }
    o.add("ip", rows.Text(i, "ip"));
    o.add("CertificateID", rows.Text(i, "CertificateID"));
    array.addRaw(o.str());
  }
  json = array.str();
  return true;
}

bool TPubwinBuilders::BuildOnlinePcJson(int kind, std::string& json) {
  TDbRows rows;
  if (!m_db.GetOnLinePcInfo(kind, rows)) return false;
  JsonArrayWriter array;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 10 == 0 && !m_pause(50)) return false;
    JsonObjectWriter o;
    o.add("pcname", rows.Text(i, "PcName"));
    if (kind == 0)
      o.add("ip", rows.Text(i, "ip"));
    else
      o.add("cardid", rows.Text(i, "CardId"));
    array.addRaw(o.str());
  }
  json = array.str();
  return true;
}

bool TPubwinBuilders::pickTables(const QDate& day, std::string& t1, std::string& t2) {
  t1.clear();
  t2.clear();
  const int product = m_db.Product();
  if (product == 1) {
    t1 = "hst_dealrecord";
  } else if (product == 2) {
    const QDate first(day.year(), day.month(), 1);
    const std::string last = "hst_dealrecord" + first.addMonths(-1).toString("yyyyMM").toStdString();
    const std::string current = "hst_dealrecord" + first.toString("yyyyMM").toStdString();
    const int hasLast = m_db.CheckTableExist(last);
    if (hasLast < 0) return false;
    const int hasCurrent = m_db.CheckTableExist(current);
    if (hasCurrent < 0) return false;
    if (hasLast == 1) t1 = last;
    if (hasCurrent == 1) (t1.empty() ? t1 : t2) = current;
  } else if (product == 3 || product == 6 || product == 10) {
    t1 = "tLogs";
  } else if (product == 4) {
    t1 = "bSJJL";
  } else if (product == 5) {
    t1 = "SeatHistory";
  } else {
    return false;
  }
  return true;
}

bool TPubwinBuilders::rankings(int kind, const std::string& t1, const std::string& t2, std::int64_t from,
                               std::int64_t to, std::string& array) {
  TDbRows rows;
  if (!m_db.GetExpenseIndexRank(kind, t1, t2, from, to, rows)) return false;
  JsonArrayWriter list;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 10 == 0 && !m_pause(50)) return false;
    double score = 0, amount = 0, sum = 0;
    if (!readNumber(rows.Value(i, "score"), score) || !readNumber(rows.Value(i, "amount"), amount) ||
        !readNumber(rows.Value(i, "MySum"), sum))
      return false;
    JsonObjectWriter o;
    o.add("id", rows.Text(i, "userUniqueId"));
    o.add("level", rows.Text(i, "level"));
    o.add("score", truncated(score));
    o.add("amount", truncated(amount) / 100);
    o.add("sumtime", truncated(sum) / 1000 / 60);
    o.add("count", int64Or0(rows.Value(i, "MyCount")));
    list.addRaw(o.str());
  }
  array = list.str();
  return true;
}

bool TPubwinBuilders::BuildStatisticsJson(std::int32_t daySeconds, std::string& json) {
  const int product = m_db.Product();
  if ((product < 1 || product > 6) && product != 10) return false;
  const QDate day = common::UnixToLocal(daySeconds).date();
  const std::int64_t d0 = localMs(day);
  const QDate monday = day.addDays(1 - day.dayOfWeek());
  const QDate monthStart(day.year(), day.month(), 1);
  const std::int64_t yesterdayFrom = d0 - kDayMs;
  const std::int64_t weekFrom = localMs(monday.addDays(-7));
  const std::int64_t weekTo = localMs(monday);
  const std::int64_t monthFrom = localMs(monthStart.addMonths(-1));
  const std::int64_t monthTo = localMs(monthStart);
  const std::int64_t nextMonth = localMs(monthStart.addMonths(1));

  std::string t1, t2;
  if (!pickTables(day, t1, t2)) return false;

  JsonObjectWriter date;
  date.add("nowdate", yesterdayFrom / 1000)
      .add("monthbegin", monthFrom / 1000)
      .add("monthend", monthTo / 1000)
      .add("weekbegin", weekFrom / 1000)
      .add("weekend", weekTo / 1000);

  if (t1.empty()) {
    JsonObjectWriter out;
    out.addRaw("date", date.str());
    out.addRaw("netplaytime", JsonObjectWriter()
                                  .add("sumtime_vip", 0)
                                  .add("sumtime_other", 0)
                                  .addRaw("overnight_vip", zeros(13))
                                  .addRaw("overnight_other", zeros(13))
                                  .addRaw("day_vip", zeros(13))
                                  .addRaw("day_other", zeros(13))
                                  .str());
    out.addRaw("activeuser",
               JsonObjectWriter().addRaw("month", zeros(3)).addRaw("week", zeros(3)).addRaw("day", zeros(3)).str());
    out.addRaw("expenseindexbank", JsonObjectWriter()
                                       .addRaw("month_amount", "[]")
                                       .addRaw("month_sumtime", "[]")
                                       .addRaw("week_amount", "[]")
                                       .addRaw("week_sumtime", "[]")
                                       .str());
    out.addRaw("nowexpenseindexbank", JsonObjectWriter().addRaw("month_amount", "[]").addRaw("month_sumtime", "[]").str());
    out.addRaw("onlineuser", JsonObjectWriter().addRaw("vip", zeros(25)).addRaw("other", zeros(25)).str());
    out.addRaw("expensestatistics", JsonObjectWriter()
                                        .add("amount_vip", 0)
                                        .add("amount_other", 0)
                                        .add("sumtime_vip", 0)
                                        .add("sumtime_other", 0)
                                        .str());
    json = out.str();
    return true;
  }

  // Play time: yesterday's sums, then the 13 visit-length bands.
  TClassPair minutes;
  if (!m_db.GetNetPlayTime_Sum(t1, t2, d0, minutes)) return false;
  JsonArrayWriter overnightVip, overnightOther, dayVip, dayOther;
  for (int i = 0; i <= 12; ++i) {
    if (i % 5 == 0 && !m_pause(50)) return false;
    const std::int64_t upper = i < 12 ? (i + 1) * kHourMs : 0;
    TPlayBand band;
    if (!m_db.GetNetPlayTime(t1, t2, upper, i * kHourMs, d0, band)) return false;
    overnightVip.add(band.overnightVip);
    overnightOther.add(band.overnightOther);
    dayVip.add(band.dayVip);
    dayOther.add(band.dayOther);
  }

  // Active users of last month, last week and yesterday.
  std::string active[3];
  const std::int64_t periods[3][2] = {{monthFrom, monthTo}, {weekFrom, weekTo}, {yesterdayFrom, d0}};
  for (int p = 0; p < 3; ++p) {
    std::int64_t counts[3];
    if (!m_db.GetActiveUser(t1, t2, d0, periods[p][0], periods[p][1], counts)) return false;
    active[p] = JsonArrayWriter().add(counts[0]).add(counts[1]).add(counts[2]).str();
  }

  // Rankings of last month and last week.
  std::string ranks[4];
  const struct {
    int kind;
    std::int64_t from, to;
  } lists[4] = {{1, monthFrom, monthTo}, {2, monthFrom, monthTo}, {1, weekFrom, weekTo}, {2, weekFrom, weekTo}};
  for (int r = 0; r < 4; ++r) {
    if (!m_pause(50)) return false;
    if (!rankings(lists[r].kind, t1, t2, lists[r].from, lists[r].to, ranks[r])) return false;
  }

  // This month's rankings over one table.
  std::string nowRanks[2] = {"[]", "[]"};
  std::string nowTable = t1;
  if (product == 2) {
    nowTable = "hst_dealrecord" + monthStart.toString("yyyyMM").toStdString();
    const int exists = m_db.CheckTableExist(nowTable);
    if (exists < 0) return false;
    if (exists == 0) nowTable.clear();
  }
  if (!nowTable.empty()) {
    for (int kind = 1; kind <= 2; ++kind)
      if (!rankings(kind, nowTable, "", monthTo, nextMonth, nowRanks[kind - 1])) return false;
  }

  // Online users at the full hours from 08:00 of the day before to 08:00 of the day.
  JsonArrayWriter onlineVip, onlineOther;
  for (int k = 0; k <= 24; ++k) {
    if (k % 4 == 0 && !m_pause(50)) return false;
    TClassPair counts;
    if (!m_db.GetOnLineUser(t1, t2, d0 - 16 * kHourMs + k * kHourMs, counts)) return false;
    onlineVip.add(counts.vip);
    onlineOther.add(counts.other);
  }

  TExpenses expenses;
  if (!m_db.GetExpenseStatistics(t1, t2, d0, expenses)) return false;

  JsonObjectWriter out;
  out.addRaw("date", date.str());
  out.addRaw("netplaytime", JsonObjectWriter()
                                .add("sumtime_vip", minutes.vip)
                                .add("sumtime_other", minutes.other)
                                .addRaw("overnight_vip", overnightVip.str())
                                .addRaw("overnight_other", overnightOther.str())
                                .addRaw("day_vip", dayVip.str())
                                .addRaw("day_other", dayOther.str())
                                .str());
  out.addRaw("activeuser",
             JsonObjectWriter().addRaw("month", active[0]).addRaw("week", active[1]).addRaw("day", active[2]).str());
  out.addRaw("expenseindexbank", JsonObjectWriter()
                                     .addRaw("month_amount", ranks[0])
                                     .addRaw("month_sumtime", ranks[1])
                                     .addRaw("week_amount", ranks[2])
                                     .addRaw("week_sumtime", ranks[3])
                                     .str());
  out.addRaw("nowexpenseindexbank",
             JsonObjectWriter().addRaw("month_amount", nowRanks[0]).addRaw("month_sumtime", nowRanks[1]).str());
  out.addRaw("onlineuser", JsonObjectWriter().addRaw("vip", onlineVip.str()).addRaw("other", onlineOther.str()).str());
  out.addRaw("expensestatistics", JsonObjectWriter()
                                      .add("amount_vip", expenses.amountVip)
                                      .add("amount_other", expenses.amountOther)
                                      .add("sumtime_vip", expenses.minutesVip)
                                      .add("sumtime_other", expenses.minutesOther)
                                      .str());
  json = out.str();
  return true;
}

bool TPubwinBuilders::BuildOnlineStatsJson(std::int32_t daySeconds, std::string& json) {
  const QDate day = common::UnixToLocal(daySeconds).date();
  const std::int64_t d0 = localMs(day);
  std::string t1, t2;
  if (!pickTables(day, t1, t2)) return false;
  JsonArrayWriter vip, other;
  for (int k = 0; k <= 24; ++k) {
    if (k % 4 == 0 && !m_pause(50)) return false;
    TClassPair counts;
    if (!m_db.GetOnLineUser(t1, t2, d0 + k * kHourMs, counts)) return false;
    vip.add(counts.vip);
    other.add(counts.other);
  }
  json = JsonObjectWriter()
             .addRaw("date", JsonObjectWriter().add("nowdate", d0 / 1000).str())
             .addRaw("onlineuser", JsonObjectWriter().addRaw("vip", vip.str()).addRaw("other", other.str()).str())
             .str();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Worker object

TPubwinObject::TPubwinObject(LogFn log, bool statistics, TSendFn send, int dbFactory, int dbType,
                             const platform::Clock& clock, Settings settings)
    : m_log(std::move(log)),
      m_requestLog(std::make_shared<common::TCountedLog>(m_log, std::chrono::seconds(1), kRequestLinesPerSecond,
                                                         settings.lineBudget)),
      m_workerLog([limited = m_requestLog](int level, std::string_view source, std::string_view text) {
        (*limited)(level, source, text);
      }),
      m_statistics(statistics),
      m_send(std::move(send)),
      m_dbFactory(dbFactory),
      m_dbType(dbType),
      m_clock(clock),
      m_settings(std::move(settings)),
      m_list(m_settings.workerCount) {}

TPubwinObject::TPubwinObject(LogFn log, bool statistics, TSendFn send, int dbFactory, int dbType,
                             const platform::Clock& clock)
    : TPubwinObject(std::move(log), statistics, std::move(send), dbFactory, dbType, clock, Settings{}) {}

class TPubwinObject::TRegisteredDb {
 public:
  TRegisteredDb(TPubwinObject& owner, TPubwinDB& db) : m_owner(owner), m_db(db) {
    std::lock_guard<std::mutex> lock(m_owner.m_dbsLock);
    m_owner.m_dbs.push_back(&m_db);
    if (m_owner.m_stop) m_db.Abandon();
  }
  ~TRegisteredDb() {
    {
      std::lock_guard<std::mutex> lock(m_owner.m_dbsLock);
      std::erase(m_owner.m_dbs, &m_db);
    }
    m_owner.m_dbsGone.notify_all();
  }
  TRegisteredDb(const TRegisteredDb&) = delete;
  TRegisteredDb& operator=(const TRegisteredDb&) = delete;

 private:
  TPubwinObject& m_owner;
  TPubwinDB& m_db;
};

TPubwinObject::~TPubwinObject() {
  {
    std::lock_guard<std::mutex> lock(m_stopLock);
    m_stop = true;
  }
  m_stopWake.notify_all();
  m_list.WakeAll();
  {
    // A statement waiting for a database that does not answer (a locked table, a hung server)
    // would hold the stop for its read time-out, and then be run again. Abandoned again until
    // every thread is done with its database, which costs nothing: an interrupted connection
    // stays interrupted.
    std::unique_lock<std::mutex> lock(m_dbsLock);
    while (!m_dbs.empty()) {
      for (TPubwinDB* db : m_dbs) db->Abandon();
      m_dbsGone.wait_for(lock, std::chrono::milliseconds(kAbandonAgainMs));
    }
  }
  for (auto& thread : m_threads)
    if (thread.joinable()) thread.join();
  if (const std::size_t left = m_list.Count(); left > 0)
    log(kLevelLog, "TPubwinObject.Stop", "requests left unanswered at the stop: " + std::to_string(left));
}

void TPubwinObject::log(int level, const char* source, const std::string& text) const {
  if (m_log) m_log(level, source, text);
}

bool TPubwinObject::pause(int ms) {
  std::unique_lock<std::mutex> lock(m_stopLock);
  m_stopWake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stop.load(); });
  return !m_stop;
}

void TPubwinObject::SetDbInfo(const TDbInfo& info) {
  if (!m_threads.empty()) return;
  m_info = info;
  m_threads.emplace_back([this] { checkLoop(); });
  for (int i = 0; i < m_settings.workerCount; ++i) m_threads.emplace_back([this, i] { workerLoop(i); });
  log(kLevelLog, "TPubwinObject.SetDbInfo", "设置信息");
}

TPubwinCSList::Added TPubwinObject::AddRequest(TPubwinRequest request) { return m_list.Add(std::move(request)); }

void TPubwinObject::checkLoop() {
  TPubwinDB db(m_dbType, m_dbFactory, m_log, m_settings.connections);
  db.SetDbInfo(m_info);
  const TRegisteredDb registered(*this, db);
  while (!m_stop) {
    m_list.SetDbFlag(db.CheckDb());
    if (!pause(m_settings.checkPauseMs)) break;
  }
}

void TPubwinObject::failureAnswer(const TPubwinRequest& request) {
  using namespace common;
  if (request.queueCode == 1)
    WriteMemberReply(MSG_BIL_SEAT_MEMBER_REPLY, request.client, request.name, request.ip, TMemberData{}, -1, m_send);
  else if (request.queueCode == 2)
    WriteMemberReply(MSG_BIL_CARD_REPLY, request.client, request.name, request.ip, TMemberData{}, -1, m_send);
  else if (request.queueCode == 6)
    WriteFailurePiece(MSG_BIL_ONLINE_PCS_CHUNK, request.client, m_send);
}

void TPubwinObject::workerLoop(int) {
  TPubwinDB db(m_dbType, m_dbFactory, m_workerLog, m_settings.connections);
  db.SetDbInfo(m_info);
  const TRegisteredDb registered(*this, db);
  TPubwinBuilders builders(db, [this](int ms) { return pause(ms); }, m_clock);
  while (!m_stop) {
    TPubwinRequest request;
    std::int64_t release = 0;
    if (!m_list.Take(request, m_settings.pollMs, release)) continue;
    if (release != 0 && OnRoomFor) OnRoomFor(release);
    if (m_stop) break;
    try {
      handle(db, builders, request);
    } catch (...) {
      // One request's failure never ends the worker.
    }
    m_list.Finished(request);
    if (m_stop && db.Abandoned())
      log(kLevelLog, "TPubwinThread.Execute", "request abandoned at the stop: " + common::LogSafeText(request.Text()));
  }
}

void TPubwinObject::handle(TPubwinDB& db, TPubwinBuilders& builders, const TPubwinRequest& request) {
  using namespace common;
  if (!m_list.DbFlag()) {
    m_workerLog(kLevelLog, "TPubwinThread.Execute", "数据库未连上，数据为操作：" + common::LogSafeText(request.Text()));
    failureAnswer(request);
    return;
  }
  if (!db.CheckAndConnectDb()) {
    failureAnswer(request);
    if (!db.IsConnected()) m_list.SetDbFlag(false);
    return;
  }
  if (request.queueCode == 4 && !db.CheckAndConnedtDb_Event()) return;

  std::string json;
  TMemberData member;
  auto pieces = [&](std::uint32_t code) { WritePieces(code, request.client, json, m_send, [this](int ms) { return pause(ms); }); };
  switch (request.queueCode) {
    case 1:
    case 7: {
      const bool ok = db.GetPubwinCard(request.name, request.ip, member);
      WriteMemberReply(request.queueCode == 1 ? MSG_BIL_SEAT_MEMBER_REPLY : MSG_BIL_PROTECT_REPLY, request.client,
                       request.name, request.ip, member, ok ? member.productGroup : -1, m_send);
      break;
    }
    case 2: {
      const bool ok = db.GetPubwinCardNumber(request.name, member);
      WriteMemberReply(MSG_BIL_CARD_REPLY, request.client, "", request.ip, member, ok ? member.productGroup : -1,
                       m_send);
      break;
    }
    case 3:
      if (m_statistics && builders.BuildStatisticsJson(request.a, json)) pieces(MSG_BIL_STATS_CHUNK);
      break;
    case 4:
      if (builders.BuildRechargeJson(request.SinceMs(), json)) pieces(MSG_BIL_RECHARGE_CHUNK);
      break;
    case 5:
      if (builders.BuildOnlineMembersJson(json)) pieces(MSG_BIL_ONLINE_MEMBERS_CHUNK);
      break;
    case 6:
    case 8:
    case 9: {
      const int kind = request.queueCode == 6 ? 0 : request.queueCode == 8 ? 1 : 2;
      const std::uint32_t code = kind == 0   ? MSG_BIL_ONLINE_PCS_CHUNK
                                 : kind == 1 ? MSG_BIL_DRAW_POOL_CHUNK
                                             : MSG_BIL_DRAW_MEMBERS_CHUNK;
      if (builders.BuildOnlinePcJson(kind, json))
        pieces(code);
      else if (!m_stop)
        WriteFailurePiece(code, request.client, m_send);
      break;
    }
    case 10:
      if (m_statistics && builders.BuildOnlineStatsJson(request.a, json)) pieces(MSG_BIL_ONLINE_STATS_CHUNK);
      break;
    default:
      break;
  }
  if (!db.IsConnected()) m_list.SetDbFlag(false);
}

}  // namespace quorvan::billing
