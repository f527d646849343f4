#pragma once

#include <cstdint>
#include <string>

namespace quorvan::platform {
class Clock;
}

namespace quorvan::storage {

class TSqliteConnection;

// The small remaining needs of the core service in Cashier.db: daily billing statistics
// (Tb_Billing_Statistics, JSON stored as GBK), the three console-news stamps
// (Tb_ConsoleNoticeInfo), console operators for the offline log-in (Tb_UserInfo, names in
// UTF-8, passwords only as their MD5) and the daily purge of old records. Any thread may call;
// each operation holds the cashier connection's lock for its database work. Lives inside
// TDMOperate.
class TDMHousekeepingStore {
 public:
  TDMHousekeepingStore(TSqliteConnection& cashier, const platform::Clock& clock);

  // False when the day is already stored.
  bool AddBillingStatistics(std::int32_t day, const std::string& statisticsJson);
  bool SetStatisticsSubmitted(std::int32_t day);
  // The latest day: 1 found, 0 none (outputs unchanged), -1 failure.
  std::int32_t GetLastBillingStatistics(std::int32_t& day, std::string& statistics, bool& uploaded);

  // Each stamp 0 when empty or not a number; all 0 without a row.
  bool GetConsoleNoticeTimes(std::int32_t& time1, std::int32_t& time2, std::int32_t& time3);
  // One transaction each: the row is made with that stamp alone, or that stamp is updated.
  bool SetConsoleNoticeTime1(std::int32_t stamp);
  bool SetConsoleNoticeTime2(std::int32_t stamp);
  bool SetConsoleNoticeTime3(std::int32_t stamp);

  // Replaces the operator's row with the password's MD5 and the current time.
  bool SaveUserInfo(const std::string& userName, const std::string& password);
  // 1 when the password's MD5 matches, 0 when it does not, -1 for an unknown name or a failure.
  std::int32_t CheckUserInfo(const std::string& userName, const std::string& password);

  // Deletes calls, replies, draws and sales history at or before the limit time; each of the
  // seven statements runs by itself, and the first failure ends the purge.
  bool DeleteOldRecords(std::int32_t limitTime);

 private:
  bool setConsoleNoticeTime(const char* insertSql, const char* updateSql, std::int32_t stamp);

  TSqliteConnection& m_cashier;
  const platform::Clock& m_clock;
};

}  // namespace quorvan::storage
