/*
 * Keeps the daily billing statistics, three console notice stamps, offline operator credentials
 * and the purge of old cashier records. Each method runs its own statements on the shared cashier
 * connection. The writes that must first see whether a row exists take the lock and a transaction,
 * so the check and the write stay together. The clock is read only to stamp the operator row's
 * update time.
 */
#include "common/storage/TDMHousekeepingStore.h"

#include "common/MD5_ID.h"
#include "common/storage/TDbTransaction.h"
#include "common/storage/TDbValue.h"
#include "common/storage/TSqliteConnection.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"

namespace quorvan::storage {

namespace {

// The stamps are written as unsigned 32-bit numbers and read back into the same 32 bits.
std::int32_t stampOrZero(const std::string& text) {
  std::int64_t value = 0;
  // -1 is stored as 4294967295 and comes back as -1. Text that is not a number gives 0.
  return TDbValue::ToInt64(text, value) ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value)) : 0;
}

}  // namespace

TDMHousekeepingStore::TDMHousekeepingStore(TSqliteConnection& cashier, const platform::Clock& clock)
    : m_cashier(cashier), m_clock(clock) {}

bool TDMHousekeepingStore::AddBillingStatistics(std::int32_t day, const std::string& statisticsJson) {
  return m_cashier.Exec(
      "insert into Tb_Billing_Statistics (Statistics_Date,Statistics_Info,IsSubmit) values(?,?,0)",
      {std::int64_t{day}, platform::Utf8ToGbk(statisticsJson)});
}

bool TDMHousekeepingStore::SetStatisticsSubmitted(std::int32_t day) {
  // Marks every row of that day; when no row matches, that is not an error.
  return m_cashier.Exec("update Tb_Billing_Statistics set IsSubmit= 1 where Statistics_Date = ?", {std::int64_t{day}});
}

std::int32_t TDMHousekeepingStore::GetLastBillingStatistics(std::int32_t& day, std::string& statistics,
                                                            bool& uploaded) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select Statistics_Date,Statistics_Info,IsSubmit from Tb_Billing_Statistics order by "
                       "Statistics_Date desc limit 1",
                       {}, rows))
    return -1;
  if (rows.empty()) return 0;
  std::int32_t storedDay = 0;
  // The outputs are set only after the day has parsed, so a failure here leaves them unchanged.
  if (!TDbValue::ToInt32(rows.front()[0], storedDay)) return -1;
  day = storedDay;
  statistics = platform::GbkToUtf8(rows.front()[1]);
  // Counts as submitted only when the column reads exactly 1.
  uploaded = rows.front()[2] == "1";
  return 1;
}

bool TDMHousekeepingStore::GetConsoleNoticeTimes(std::int32_t& time1, std::int32_t& time2, std::int32_t& time3) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select Time1,Time2,Time3 from Tb_ConsoleNoticeInfo", {}, rows)) return false;
  if (rows.empty()) {
    time1 = time2 = time3 = 0;
    return true;
  }
  // Only the first row is read.
  time1 = stampOrZero(rows.front()[0]);
  time2 = stampOrZero(rows.front()[1]);
  time3 = stampOrZero(rows.front()[2]);
  return true;
}

bool TDMHousekeepingStore::setConsoleNoticeTime(const char* insertSql, const char* updateSql, std::int32_t stamp) {
  // Stored as the unsigned 32-bit value so that stampOrZero reads back the same int32.
  const std::int64_t value = static_cast<std::uint32_t>(stamp);
  auto guard = m_cashier.Lock();
  TDbTransaction transaction(m_cashier);
  if (!transaction.Begun()) return false;
  std::vector<SqlRow> rows;
  // Whether a row exists decides between insert and update, so the table keeps a single row. An
  // insert sets only this stamp, and the other two then read as 0.
  if (!m_cashier.Query("select Time1 from Tb_ConsoleNoticeInfo", {}, rows)) return false;
  if (!m_cashier.Exec(rows.empty() ? insertSql : updateSql, {value})) return false;
  return transaction.Commit();
}

bool TDMHousekeepingStore::SetConsoleNoticeTime1(std::int32_t stamp) {
  return setConsoleNoticeTime("insert into Tb_ConsoleNoticeInfo (Time1) values(?)",
                              "update Tb_ConsoleNoticeInfo set Time1 = ?", stamp);
}

bool TDMHousekeepingStore::SetConsoleNoticeTime2(std::int32_t stamp) {
  return setConsoleNoticeTime("insert into Tb_ConsoleNoticeInfo (Time2) values(?)",
                              "update Tb_ConsoleNoticeInfo set Time2 = ?", stamp);
}

bool TDMHousekeepingStore::SetConsoleNoticeTime3(std::int32_t stamp) {
  return setConsoleNoticeTime("insert into Tb_ConsoleNoticeInfo (Time3) values(?)",
                              "update Tb_ConsoleNoticeInfo set Time3 = ?", stamp);
}

bool TDMHousekeepingStore::SaveUserInfo(const std::string& userName, const std::string& password) {
  // Time and digest are worked out before the lock is taken, so the lock is held only for the
  // database work.
  const std::int64_t now = TDbValue::StoreSeconds(m_clock.localNow());
  const std::string digest = common::MD5String(password);
  auto guard = m_cashier.Lock();
  TDbTransaction transaction(m_cashier);
  if (!transaction.Begun()) return false;
  // Deleting and then inserting, inside one transaction, keeps one row per name.
  if (!m_cashier.Exec("delete from Tb_UserInfo where User_Name=?", {userName})) return false;
  if (!m_cashier.Exec("insert into Tb_UserInfo (User_Name,User_Pwd,UpdateTime) values(?,?,?)",
                      {userName, digest, now}))
    return false;
  return transaction.Commit();
}

std::int32_t TDMHousekeepingStore::CheckUserInfo(const std::string& userName, const std::string& password) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select User_Pwd from Tb_UserInfo where User_Name=?", {userName}, rows) || rows.empty())
    return -1;
  // Compares the stored digest, as text, with the digest of the given password.
  return rows.front()[0] == common::MD5String(password) ? 1 : 0;
}

bool TDMHousekeepingStore::DeleteOldRecords(std::int32_t limitTime) {
  static const char* const kStatements[] = {
      "delete from Tb_Client_Call where Call_Time <=?",
      "delete from Tb_Return_Call where CallOrReturn_Time <=?",
      "delete from Tb_Reward where Bill_Date <=?",
      "delete from Tb_Reward_Detail where Bill_Date <=?",
      "delete from Tb_Reward_Win where Bill_Date <=?",
      "delete from Tb_Sell_Main_B where Sell_Time <=?",
      "delete from Tb_Sell_Sub_B where Sell_Time <=?",
  };
  // The lock is held across all seven deletes, but there is no transaction, so deletes done before
  // a failure stay done.
  auto guard = m_cashier.Lock();
  for (const char* sql : kStatements)
    if (!m_cashier.Exec(sql, {std::int64_t{limitTime}})) return false;
  return true;
}

}  // namespace quorvan::storage
