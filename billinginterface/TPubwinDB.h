#pragma once

#include "billinginterface/TDbConnection.h"

#include <QDate>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::billing {

// Database kinds (DbType).
inline constexpr int kDbSqlServer = 1;
inline constexpr int kDbMySql = 2;
inline constexpr int kDbOdbc = 3;

// The product defaults that BillingDb.Ini may replace.
struct TProductDefaults {
  std::string wsDbName = "wx2008db";
  std::string lgjDbName = "rzxServerDB";
  std::string ddnPort = "3308";
  // Settings in place of the products' built-in credentials (same values by default).
  std::string hengxinAccessPassword = "QTrw5804p";
  std::string aikebaAccessUser = "ahnhn";
};

// What the window hands every database object.
struct TDbInfo {
  std::string address = "127.0.0.1";
  std::string user;
  std::string password;  // a secret: never logged
  std::string dbName;    // carried; the product's own name is used
  std::string fileName;
  int linkMode = 2;
  std::filesystem::path programFolder;
  TProductDefaults defaults;
};

// A member as the lookups find it.
struct TMemberData {
  std::string cardNumber;  // at most 20 characters
  std::int32_t score = 0;
  std::string password;       // at most 50 characters; never logged
  std::string realName;       // at most 100 characters; never logged
  std::string certificateId;  // at most 100 characters; never logged
  std::uint8_t tempCard = 0;
  std::int32_t productGroup = 0;
};

// The two member classes of the statistics.
struct TClassPair {
  std::int64_t vip = 0;
  std::int64_t other = 0;
};

// The business-statistics counts of one visit-length band.
struct TPlayBand {
  std::int64_t overnightVip = 0, overnightOther = 0, dayVip = 0, dayOther = 0;
};

// The expenses of yesterday.
struct TExpenses {
  std::int64_t amountVip = 0, amountOther = 0, minutesVip = 0, minutesOther = 0;
};

// The billing product's database, read through one main connection (and, for Pubwin on SQL
// Server, an event connection). Every reader builds its product's statement with every value
// bound, runs it, logs it and turns an error into a false result after closing the connection.
// Used by the one thread that owns it, but for Abandon, which any thread may call while it lives.
class TPubwinDB {
 public:
  using LogFn = std::function<void(int level, std::string_view source, std::string_view text)>;

  // factory: the connections; empty uses Qt SQL.
  TPubwinDB(int dbType, int dbFactory, LogFn log, TDbConnectionFactory factory = {});
  ~TPubwinDB();
  TPubwinDB(const TPubwinDB&) = delete;
  TPubwinDB& operator=(const TPubwinDB&) = delete;

  void SetDbInfo(const TDbInfo& info);
  const std::vector<std::string>& MainParams() const { return m_mainParams; }
  const std::vector<std::string>& EventParams() const { return m_eventParams; }
  // The database name the product uses.
  static std::string DatabaseName(int product, const TProductDefaults& defaults);

  // The product's test query; on failure error and nativeError (when given) take the driver's
  // message and its own error code.
  bool CheckConnect(std::string* error = nullptr, std::string* nativeError = nullptr);
  bool CheckDb();
  bool CheckAndConnectDb();
  bool CheckAndConnedtDb_Event();
  // 1 exists, 0 missing, -1 closed connection or failed query.
  int CheckTableExist(const std::string& name);
  bool IsConnected() const;
  // The program is stopping (any thread): the statement under way and every later one fail at
  // once, are not run again, and are logged as abandoned.
  void Abandon();
  bool Abandoned() const;

  int DbType() const { return m_dbType; }
  int Product() const { return m_product; }
  // Pubwin on SQL Server reads recharges on its event connection.
  bool UsesEventConnection() const;

  // Member lookups.
  bool GetPubwinCard(const std::string& pcName, const std::string& ip, TMemberData& member);
  bool GetPubwinCardNumber(const std::string& cardNumber, TMemberData& member);

  // Lists. today: the local date that picks Pubwin2009's monthly tables.
  bool GetPubwinDbEventInfo(std::int64_t sinceMs, const QDate& today, TDbRows& rows, int& product);
  bool GetPubwinOnLineInfo(TDbRows& rows, int& product);
  bool GetOnLinePcInfo(int kind, TDbRows& rows);

  // Statistics readers; t2 empty when one table is read; times in Unix milliseconds (cafe time).
  bool GetNetPlayTime_Sum(const std::string& t1, const std::string& t2, std::int64_t d0, TClassPair& minutes);
  bool GetNetPlayTime(const std::string& t1, const std::string& t2, std::int64_t upper, std::int64_t lower,
                      std::int64_t d0, TPlayBand& band);
  bool GetActiveUser(const std::string& t1, const std::string& t2, std::int64_t d0, std::int64_t start,
                     std::int64_t end, std::int64_t counts[3]);
  bool GetExpenseIndexRank(int kind, const std::string& t1, const std::string& t2, std::int64_t from,
                           std::int64_t to, TDbRows& rows);
  bool GetOnLineUser(const std::string& t1, const std::string& t2, std::int64_t moment, TClassPair& counts);
  bool GetExpenseStatistics(const std::string& t1, const std::string& t2, std::int64_t d0, TExpenses& expenses);

  // The local wall-clock time of a cafe millisecond value (ms / 1000 + 28,800 s, plus the rest).
  static QDateTime LocalOf(std::int64_t ms);
  // The reverse for a date-time read from the database.
  static std::int64_t MsOf(const QDateTime& local);

 private:
  bool run(TDbConnection& connection, const char* reader, const TDbStatement& statement, TDbRows& rows,
           const char* okText);
  // Runs a statement; a connection found lost is reopened and the statement run again once.
  // After a failure the connection is closed only when it was lost, so a statement that fails
  // on its input does not count as a lost database.
  bool execOnce(TDbConnection& connection, const char* reader, const TDbStatement& statement, TDbRows& rows,
                std::string& error);
  void log(int level, const char* reader, const std::string& text) const;
  // The failure line of a reader; once the connection is abandoned, a line naming what was
  // abandoned instead.
  void failed(const TDbConnection& connection, const char* reader, const std::string& what,
              const std::string& failureLine) const;
  bool ready(TDbConnection& connection) const { return connection.IsOpen(); }
  // The class of a statistics row: true for vip.
  bool isVip(const QVariant& classValue) const;

  const int m_dbType;
  int m_product;
  bool m_variantChecked = false;
  LogFn m_log;
  std::unique_ptr<TDbConnection> m_main;
  std::unique_ptr<TDbConnection> m_event;
  std::vector<std::string> m_mainParams;
  std::vector<std::string> m_eventParams;
  TProductDefaults m_defaults;
};

}  // namespace quorvan::billing
