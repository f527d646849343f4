/*
 * Keeps activity state in the cashier database through one shared TSqliteConnection. UTF-8
 * arguments are turned into GBK before binding, and GBK columns are turned back into UTF-8 when
 * read. Single statements go straight to Exec or Query. Sequences whose steps depend on each other
 * take the connection's lock for the whole sequence, and the luck-point and quest writes also run
 * inside a TDbTransaction, so an early false return keeps nothing of them. The scan time written
 * by AddGoodLuckGetAmount is read back by GetGoodLuckAmountTime, and the latest time from
 * GetGoodLuckGetAmountJson bounds the ranged delete.
 */
#include "common/storage/TDMActivityStore.h"

#include "common/storage/TDbTransaction.h"
#include "common/storage/TDbValue.h"
#include "common/storage/TSqliteConnection.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <algorithm>

namespace quorvan::storage {

namespace {

std::string gbk(const std::string& text) { return platform::Utf8ToGbk(text); }
std::string utf8(const std::string& text) { return platform::GbkToUtf8(text); }

// A column that is empty or is not a 32-bit number reads as 0, so one bad cell does not fail a
// whole listing.
std::int32_t int32OrZero(const std::string& text) {
  std::int32_t value = 0;
  return TDbValue::ToInt32(text, value) ? value : 0;
}

}  // namespace

TDMActivityStore::TDMActivityStore(TSqliteConnection& cashier) : m_cashier(cashier) {}

bool TDMActivityStore::AddSeckill(std::int32_t taskId, std::int32_t billDate, std::int32_t prizeCount,
                                  std::int32_t winCount, const std::string& info) {
  return m_cashier.Exec("insert into Tb_Seckill (Task_Id,Bill_Date,Prize_Count,Win_Count,Josn_Info) values(?,?,?,?,?)",
                        {std::int64_t{taskId}, std::int64_t{billDate}, std::int64_t{prizeCount},
                         std::int64_t{winCount}, gbk(info)});
}

bool TDMActivityStore::DeleteSeckill(std::int32_t taskId) {
  return m_cashier.Exec("delete from Tb_Seckill where Task_Id=?", {std::int64_t{taskId}});
}

// Appends to list without clearing it first; the ids stay the stored text.
bool TDMActivityStore::GetSeckillList(std::vector<std::string>& list) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select Task_Id from Tb_Seckill", {}, rows)) return false;
  for (const SqlRow& row : rows) list.push_back(row[0]);
  return true;
}

bool TDMActivityStore::AddGoodLuckGetAmount(const std::string& memberId, const std::string& certificate,
                                            std::int32_t points, double amount, std::int64_t time) {
  // The amount is stored as the decimal text with 15 significant digits would store it.
  double rounded = 0;
  // For example, 1.1 + 2.2 = 3.3000000000000003 comes back as 3.3. If the text does not parse, the
  // call fails before any lock is taken.
  if (!TDbValue::ToReal(TDbValue::FormatReal(amount), rounded)) return false;
  // The lock is taken before the transaction begins, so the begin and the commit run under it.
  auto guard = m_cashier.Lock();
  TDbTransaction transaction(m_cashier);
  if (!transaction.Begun()) return false;
  // With points at 0 or below no row is written, but the scan time is still moved forward.
  if (points > 0 &&
      !m_cashier.Exec("insert into Tb_GoodLuck_GetAmount (UniqueId,CertificateID,GoodLuckNumber,GoodLuckMoney,"
                      "GoodLuckTime) values(?,?,?,?,?)",
                      {gbk(memberId), gbk(certificate), std::int64_t{points}, rounded, time}))
    return false;
  // The stored scan time is where the next query starts after a restart: an answer whose
  // recharges come out of order must not move it back to an earlier one (which would hand
  // the later recharges out twice).
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select UpdateTime from Tb_GoodLuck_Amount", {}, rows)) return false;
  std::int64_t scanTime = time;
  std::int64_t stored = 0;
  // For example, a stored time of 500 and a time of 450 keep 500. A stored value that is not a
  // number leaves time as the scan time.
  if (!rows.empty() && TDbValue::ToInt64(rows.front()[0], stored)) scanTime = std::max(scanTime, stored);
  // Deleting and then inserting keeps the table at one row, which is the row GetGoodLuckAmountTime
  // reads.
  if (!m_cashier.Exec("delete from Tb_GoodLuck_Amount")) return false;
  if (!m_cashier.Exec("insert into Tb_GoodLuck_Amount (UpdateTime) values(?)", {std::to_string(scanTime)}))
    return false;
  return transaction.Commit();
}

bool TDMActivityStore::GetGoodLuckAmountTime(std::int64_t& time) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select UpdateTime from Tb_GoodLuck_Amount", {}, rows)) return false;
  std::int64_t value = 0;
  // An empty table or a value that is not a number gives 0 and still returns true; only a failed
  // query leaves time unchanged.
  if (rows.empty() || !TDbValue::ToInt64(rows.front()[0], value)) value = 0;
  time = value;
  return true;
}

bool TDMActivityStore::GetGoodLuckGetAmountJson(const std::string& memberId, const std::string& certificate,
                                                std::int64_t since, std::int32_t& totalPoints, std::string& json,
                                                std::int64_t* latestTime) {
  std::vector<SqlRow> rows;
  // since is inclusive.
  if (!m_cashier.Query("select GoodLuckNumber,GoodLuckMoney,GoodLuckTime from Tb_GoodLuck_GetAmount where "
                       "UniqueId=? and GoodLuckTime >= ?",
                       {gbk(memberId), since}, rows))
    return false;
  platform::JsonArrayWriter array;
  std::int64_t total = 0;
  std::int64_t latest = 0;
  for (const SqlRow& row : rows) {
    std::int32_t points = 0;
    double money = 0;
    std::int64_t time = 0;
    // One row that does not parse fails the whole call, and totalPoints, json and latestTime all
    // stay unchanged.
    if (!TDbValue::ToInt32(row[0], points) || !TDbValue::ToReal(row[1], money) || !TDbValue::ToInt64(row[2], time))
      return false;
    // UniqueId and CertificateID echo the arguments, not the stored columns. The money is written
    // through addRaw from FormatReal's text.
    array.addRaw(platform::JsonObjectWriter()
                     .add("UniqueId", memberId)
                     .add("CertificateID", certificate)
                     .add("GoodLuckNumber", points)
                     .addRaw("money", TDbValue::FormatReal(money))
                     .add("GoodLuckTime", time)
                     .str());
    total += points;
    // The first row sets latest outright, so it does not depend on the starting 0. For example,
    // times 30 and then 10 give 30.
    latest = array.size() == 1 ? time : std::max(latest, time);
  }
  // The points are summed in 64 bits and narrowed only once at the end.
  totalPoints = static_cast<std::int32_t>(total);
  json = array.str();
  if (latestTime && !rows.empty()) *latestTime = latest;
  return true;
}

bool TDMActivityStore::DeleteGoodLuckGetAmount(const std::string& memberId) {
  return m_cashier.Exec("delete from Tb_GoodLuck_GetAmount where UniqueId=?", {gbk(memberId)});
}

// Both bounds are inclusive, matching the since and latestTime that GetGoodLuckGetAmountJson
// reported.
bool TDMActivityStore::DeleteGoodLuckGetAmount(const std::string& memberId, std::int64_t since, std::int64_t until) {
  return m_cashier.Exec(
      "delete from Tb_GoodLuck_GetAmount where UniqueId=? and GoodLuckTime >= ? and GoodLuckTime <= ?",
      {gbk(memberId), since, until});
}

bool TDMActivityStore::AddQuestTime(const std::string& userId, const std::string& questId, const std::string& ip,
                                    std::int32_t seconds, std::int32_t reportTime) {
  TQuestAdded added;
  // A maxRows of 0 skips the bound (see the maxRows > 0 test below), so giveWayAfterSeconds is not
  // used, and the outcome is dropped.
  return AddQuestTime(userId, questId, ip, seconds, reportTime, 0, 0, added);
}

bool TDMActivityStore::AddQuestTime(const std::string& userId, const std::string& questId, const std::string& ip,
                                    std::int32_t seconds, std::int32_t reportTime, std::size_t maxRows,
                                    std::int32_t giveWayAfterSeconds, TQuestAdded& added) {
  // Reset first so that an early false return never leaves an earlier call's outcome in added.
  added = TQuestAdded{};
  auto guard = m_cashier.Lock();
  TDbTransaction transaction(m_cashier);
  if (!transaction.Begun()) return false;
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select User_Id from Tb_Quest where User_Id = ? and Quest_Id = ?", {gbk(userId), gbk(questId)},
                       rows))
    return false;
  // A stored row adds the seconds and takes the new report time and IP whatever the bound, so it
  // is never refused.
  if (!rows.empty()) {
    return m_cashier.Exec("update Tb_Quest set Quest_Time = Quest_Time + ?,Time = ?,Ip = ? where User_Id = ? and "
                          "Quest_Id = ?",
                          {std::int64_t{seconds}, std::int64_t{reportTime}, gbk(ip), gbk(userId), gbk(questId)}) &&
           transaction.Commit();
  }
  if (maxRows > 0) {
    std::string count;
    if (!m_cashier.QueryValue("select count(*) from Tb_Quest", {}, count)) return false;
    std::int64_t stored = 0;
    if (!TDbValue::ToInt64(count, stored)) return false;
    if (stored >= static_cast<std::int64_t>(maxRows)) {
      // The oldest row is the one with the smallest Time, with rowid breaking ties, so the choice
      // is stable.
      if (!m_cashier.Query("select rowid,User_Id,Quest_Id,Quest_Time,Time,Ip from Tb_Quest order by Time,rowid limit 1",
                           {}, rows) ||
          rows.empty())
        return false;
      const SqlRow& oldest = rows.front();
      std::int64_t rowId = 0;
      std::int64_t lastReport = 0;
      if (!TDbValue::ToInt64(oldest[0], rowId)) return false;
      // If Time does not parse, lastReport stays 0 and that row gives way once reportTime is above
      // giveWayAfterSeconds. For example, with lastReport 1000 and a give-way of 600, a reportTime
      // of 1500 is refused (1600 >= 1500) but 1700 takes the row's place.
      TDbValue::ToInt64(oldest[4], lastReport);
      // The transaction is rolled back: a refused report changes nothing.
      if (lastReport + giveWayAfterSeconds >= reportTime) {
        added.outcome = TQuestAdded::Outcome::Refused;
        return true;
      }
      if (!m_cashier.Exec("delete from Tb_Quest where rowid = ?", {rowId})) return false;
      added.outcome = TQuestAdded::Outcome::GaveWay;
      // The removed row is returned in TQuestRecord order, so the caller can still post its time.
      added.gaveWay = {utf8(oldest[1]), utf8(oldest[2]), utf8(oldest[5]), int32OrZero(oldest[3]),
                       int32OrZero(oldest[4])};
    }
  }
  return m_cashier.Exec("insert into Tb_Quest (User_Id,Quest_Id,Quest_Time,Time,Ip) values(?,?,?,?,?)",
                        {gbk(userId), gbk(questId), std::int64_t{seconds}, std::int64_t{reportTime}, gbk(ip)}) &&
         transaction.Commit();
}

bool TDMActivityStore::SubQuestTime(const std::string& userId, const std::string& questId, std::int32_t seconds) {
  // The time can drop to 0 or below; GetQuestList deletes such rows the next time it runs.
  return m_cashier.Exec("update Tb_Quest set Quest_Time = Quest_Time -? where User_Id = ? and Quest_Id = ?",
                        {std::int64_t{seconds}, gbk(userId), gbk(questId)});
}

bool TDMActivityStore::DeleteQuest(const std::string& userId, const std::string& questId) {
  return m_cashier.Exec("delete from Tb_Quest where User_Id = ? and Quest_Id = ?", {gbk(userId), gbk(questId)});
}

bool TDMActivityStore::GetQuestList(std::vector<TQuestRecord>& records) {
  records.clear();
  std::vector<SqlRow> rows;
  {
    // Only the delete and the select hold the lock; the GBK conversion below runs after it is
    // released.
    auto guard = m_cashier.Lock();
    if (!m_cashier.Exec("delete from Tb_Quest where Quest_Time <= 0")) return false;
    if (!m_cashier.Query("select User_Id,Quest_Id,Quest_Time,Time,Ip from Tb_Quest", {}, rows)) return false;
  }
  for (const SqlRow& row : rows) {
    // Stopping early still returns true, with a partial list.
    if (m_shuttingDown) break;
    records.push_back({utf8(row[0]), utf8(row[1]), utf8(row[4]), int32OrZero(row[2]), int32OrZero(row[3])});
  }
  return true;
}

bool TDMActivityStore::AddGoodsDng(std::int32_t goodsId, std::int32_t count, std::string* error, std::size_t maxRows,
                                   bool* refused) {
  if (refused) *refused = false;
  auto guard = m_cashier.Lock();
  // The caller keeps a pair that was not stored and stores it later: nothing is lost to report.
  const auto failed = [&] {
    if (error) *error = m_cashier.LastError();
    return false;
  };
  // A table written before rows were kept one per goods may hold several: the count goes to one.
  if (!m_cashier.ExecRetried("update Tb_GoodsDng set Count = Count + ? where rowid = (select min(rowid) from "
                             "Tb_GoodsDng where GoodsId = ?)",
                             {std::int64_t{count}, std::int64_t{goodsId}}))
    return failed();
  // The lock is held, so Changes reports this update. A goods already stored is done here and
  // never meets the bound.
  if (m_cashier.Changes() > 0) return true;
  if (maxRows > 0) {
    std::string rows;
    std::int64_t stored = 0;
    if (!m_cashier.QueryValue("select count(*) from Tb_GoodsDng", {}, rows) || !TDbValue::ToInt64(rows, stored))
      return failed();
    // A refusal returns true with no change, and error is left untouched.
    if (stored >= static_cast<std::int64_t>(maxRows)) {
      if (refused) *refused = true;
      return true;
    }
  }
  if (m_cashier.ExecRetried("insert into  Tb_GoodsDng (GoodsId,Count) values(?,?)",
                            {std::int64_t{goodsId}, std::int64_t{count}}))
    return true;
  return failed();
}

bool TDMActivityStore::GetGoodsDngJson(std::string& json) {
  std::vector<SqlRow> rows;
  // An empty table counts as a failure. The Sum merges the several rows an older table may hold
  // for one goods.
  if (!m_cashier.Query("select GoodsId,Sum(Count) as Count from Tb_GoodsDng group by GoodsId", {}, rows) ||
      rows.empty())
    return false;
  platform::JsonArrayWriter array;
  for (const SqlRow& row : rows) {
    std::int64_t goodsId = 0;
    std::int64_t count = 0;
    // A row that does not parse fails the call with json unchanged.
    if (!TDbValue::ToInt64(row[0], goodsId) || !TDbValue::ToInt64(row[1], count)) return false;
    array.addRaw(platform::JsonObjectWriter().add("goods_id", goodsId).add("dng_count", count).str());
  }
  json = array.str();
  return true;
}

bool TDMActivityStore::ClearGoodsDng() { return m_cashier.Exec("delete from Tb_GoodsDng"); }

}  // namespace quorvan::storage
