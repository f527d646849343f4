// The Access products' statements on real Access files: files written by the Jet 4 writer of the
// test support and read back with MDBTools, then every statement of 恒信一卡通 on Access and of
// 爱克吧 run through the billing interface's own database object and its Access connection.

#include "AccessFixtures.h"
#include "BillingSchemas.h"

#include "billinginterface/TAccessConnection.h"
#include "billinginterface/TAccessSql.h"
#include "billinginterface/TPubwinDB.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::billing {
namespace {

using test::CafeMs;

// Milliseconds in an hour, 3600 s times 1000, matching the millisecond moments that CafeMs
// returns.
constexpr std::int64_t kHour = 3600000;
// The midnight that starts day D, which the report statements take as their day. "Yesterday" in
// the case names is the day before D.
const std::int64_t kD0 = CafeMs("2026-12-10 00:00:00");

// Renders a column value for comparison. An invalid or null value becomes NULL, a date-time
// becomes yyyy-MM-dd hh:mm:ss, and a double gets up to 15 significant digits, so 30.5 stays
// "30.5". Anything else goes through toString.
std::string text(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return "NULL";
  if (value.typeId() == QMetaType::QDateTime) return value.toDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString();
  if (value.typeId() == QMetaType::Double) return QString::number(value.toDouble(), 'g', 15).toStdString();
  return value.toString().toStdString();
}

// Rows as "a,b;c,d" over the named columns.
std::string rowsOf(const TDbRows& rows, const std::vector<QString>& columns) {
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r) out += ";";
    for (std::size_t c = 0; c < columns.size(); ++c) out += (c ? "," : "") + text(rows.Value(r, columns[c]));
  }
  return out;
}

// Seven fields in a fixed order: card, score, password, real name, certificate, temporary-card
// flag and product group. Numbers print in decimal and empty texts leave adjacent commas.
std::string memberOf(const TMemberData& m) {
  return m.cardNumber + "," + std::to_string(m.score) + "," + m.password + "," + m.realName + "," + m.certificateId +
         "," + std::to_string(m.tempCard) + "," + std::to_string(m.productGroup);
}

TDbInfo infoFor(const std::filesystem::path& file) {
  TDbInfo info;
  info.fileName = file.string();
  info.programFolder = file.parent_path();  // no System.mdw there: it is not used
  return info;
}

// One temporary folder serves the whole suite, and the two product file paths are fixed once. Each
// test writes the files it reads before using them, so no test relies on another having run first.
class AccessFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created with new so it lives from the first test until TearDownTestSuite deletes it.
    s_dir = new test::TempDir;
    hengxin = s_dir->path() / "bardb.mdb";
    aikeba = s_dir->path() / "nethouseser.mdb";
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  static test::TempDir* s_dir;
  static std::filesystem::path hengxin, aikeba;
};
test::TempDir* AccessFiles::s_dir = nullptr;
std::filesystem::path AccessFiles::hengxin, AccessFiles::aikeba;

// Every fixture is what MDBTools itself reads back: the tables listed, every row exported as written.
TEST_F(AccessFiles, FixturesReadBackWithMdbTools) {
  // An empty result is the pass: MDBTools listed the tables and exported every row as written.
  EXPECT_EQ(test::WriteAndCheckJetFile(hengxin, test::HengxinAccessTables()), "");
  EXPECT_EQ(test::WriteAndCheckJetFile(aikeba, test::AikebaAccessTables()), "");
  // A table of several pages and every column type.
  test::JetTable big{"Big",
                     {{"t", test::JetType::Text, 255},
                      {"l", test::JetType::Long},
                      {"i", test::JetType::Integer},
                      {"m", test::JetType::Currency},
                      {"d", test::JetType::Double},
                      {"w", test::JetType::DateTime},
                      {"b", test::JetType::Boolean}},
                     {}};
  // 3000 rows spanning several pages. The texts contain commas, quotes and newlines and repeat one
  // to seven times. Longs start at -7, integers run from -150 to 149, currency is two-decimal text
  // and doubles step in eighths. Moments are 3671 s apart, and the boolean is true on every third
  // row.
  for (int i = 0; i < 3000; ++i)
    big.rows.push_back({QString("行 %1, \"q\"\n").arg(i).repeated(1 + i % 7), i * 1000 - 7, i % 300 - 150,
                        QString::number(i / 100.0, 'f', 2), i / 8.0,
                        QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0)).addSecs(i * 3671), i % 3 == 0});
  // A final row holding null in every column type.
  big.rows.push_back({QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});
  EXPECT_EQ(test::WriteAndCheckJetFile(s_dir->path() / "big.mdb", {big}), "");
}

// One statement check. Product 5 or 7 selects which database runs it, and run returns the rendered
// result, or "false" when the call failed.
struct Case {
  const char* name;
  int product;
  std::function<std::string(TPubwinDB&)> run;  // what the reader gives
  std::string expected;
};

std::vector<Case> accessCases() {
  // Each helper returns a closure that captures its arguments by value, because the closure runs
  // after the helper has returned.
  auto card = [](std::string pc, std::string ip) {
    return [=](TPubwinDB& db) {
      TMemberData m;
      // The group is preset to 99, so the 0 in results such as ",0,,,,1,0" shows that the reader
      // wrote it.
      m.productGroup = 99;
      return db.GetPubwinCard(pc, ip, m) ? memberOf(m) : "false";
    };
  };
  auto cardNumber = [](std::string number) {
    return [=](TPubwinDB& db) {
      TMemberData m;
      m.productGroup = 99;
      return db.GetPubwinCardNumber(number, m) ? memberOf(m) : "false";
    };
  };
  auto recharges = [](std::int64_t since, std::vector<QString> columns) {
    return [=](TPubwinDB& db) {
      TDbRows rows;
      int product = 0;
      // The product out-parameter is filled but not checked here.
      return db.GetPubwinDbEventInfo(since, QDate(2026, 12, 10), rows, product) ? rowsOf(rows, columns) : "false";
    };
  };
  auto onlinePcs = [](int kind) {
    return [=](TPubwinDB& db) {
      TDbRows rows;
      // In these fixtures, kinds 0 and 1 list every occupied seat, while kind 2 leaves out the
      // temporary cards.
      return db.GetOnLinePcInfo(kind, rows) ? rowsOf(rows, {"PcName", "ip", "CardId"}) : "false";
    };
  };
  auto band = [](std::int64_t upper, std::int64_t lower) {
    return [=](TPubwinDB& db) {
      TPlayBand b;
      // The upper bound comes first, then the lower, both in milliseconds. The four counts print
      // as overnight VIP, overnight other, day VIP and day other.
      if (!db.GetNetPlayTime("SeatHistory", "", upper, lower, kD0, b)) return std::string("false");
      return std::to_string(b.overnightVip) + "," + std::to_string(b.overnightOther) + "," + std::to_string(b.dayVip) +
             "," + std::to_string(b.dayOther);
    };
  };
  auto active = [](const char* from, const char* to) {
    return [=](TPubwinDB& db) {
      // Preset to -1 so that any count the reader never wrote shows up.
      std::int64_t counts[3] = {-1, -1, -1};
      if (!db.GetActiveUser("SeatHistory", "", kD0, CafeMs(from), CafeMs(to), counts)) return std::string("false");
      return std::to_string(counts[0]) + "," + std::to_string(counts[1]) + "," + std::to_string(counts[2]);
    };
  };
  auto rank = [](int kind) {
    return [=](TPubwinDB& db) {
      TDbRows rows;
      // Ranks over November. Kind 1 orders by amount and kind 2 by time, as the two ranking cases
      // show.
      if (!db.GetExpenseIndexRank(kind, "SeatHistory", "", CafeMs("2026-11-01 00:00:00"), CafeMs("2026-12-01 00:00:00"),
                                  rows))
        return std::string("false");
      return rowsOf(rows, {"userUniqueId", "level", "score", "amount", "MySum", "MyCount"});
    };
  };
  auto online = [](std::int64_t moment) {
    return [=](TPubwinDB& db) {
      TClassPair p;
      return db.GetOnLineUser("SeatHistory", "", moment, p) ? std::to_string(p.vip) + "," + std::to_string(p.other)
                                                            : "false";
    };
  };
  // Product 5 rows carry an id and product 7 rows a pcname, so the column lists differ.
  const std::vector<QString> hengxinRecharge = {"uniqueid", "id", "rechargeAmount", "bountyAmount", "updatetm",
                                                "ipaddr", "certificateid", "MsCount"};
  const std::vector<QString> aikebaRecharge = {"uniqueid", "rechargeAmount", "bountyAmount", "updatetm", "ipaddr",
                                               "certificateid", "pcname", "MsCount"};
  // Card numbers are bound rather than spliced into the statement text. So O'B1 is found, and a
  // number holding quotes and an or-clause matches nothing. Product 7's bounty is read from text
  // and rounded half to even, and a missing bounty counts as 0.
  return {
      // 恒信一卡通 on Access: seats by IP (status 0 is in use), scores from the member the seat's card names.
      {"seat of a member", 5, card("", "192.168.0.11"), "C1001,120,C1001,张三,110101199001011234,0,1"},
      {"seat of a temporary card", 5, card("", "192.168.0.12"), "T2001,0,T2001,临时卡,,1,1"},
      {"member flag in lower case, member without a score", 5, card("", "192.168.0.14"),
       "C1003,0,C1003,王五,330103197707073333,0,1"},
      {"seat not in use", 5, card("", "192.168.0.13"), ",0,,,,1,0"},
      {"unknown seat", 5, card("", "10.9.9.9"), ",0,,,,1,0"},
      {"card number", 5, cardNumber("C1002"), "C1002,80,C1002,李四,220102198505051111,0,1"},
      {"card number with a quote, bound", 5, cardNumber("O'B1"), "O'B1,7,O'B1,O'Brien \"OB\",440104198808084444,0,1"},
      {"unknown card number", 5, cardNumber("X' or '1'='1"), ",0,,,,0,0"},
      {"recharges after 09:00, oldest first, seat's address when online", 5,
       recharges(CafeMs("2026-12-10 09:00:00"), hengxinRecharge),
       "C1001,1,50,5,2026-12-10 10:00:00,192.168.0.11,110101199001011234,0;"
       "C1002,2,30.5,0,2026-12-10 10:30:00,NULL,220102198505051111,0"},
      {"no recharge after the newest", 5, recharges(CafeMs("2026-12-10 10:30:00"), hengxinRecharge), ""},
      {"online members", 5,
       [](TPubwinDB& db) {
         TDbRows rows;
         int product = 0;
         // Product 5 lists three online members. T2001 has no certificate, so that column renders
         // as NULL.
         return db.GetPubwinOnLineInfo(rows, product) ? rowsOf(rows, {"uniqueid", "begintm", "ip", "CertificateID"})
                                                      : "false";
       },
       "C1001,2026-12-10 08:30:00,192.168.0.11,110101199001011234;T2001,2026-12-10 09:00:00,192.168.0.12,NULL;"
       "C1003,2026-12-10 07:00:00,192.168.0.14,330103197707073333"},
      {"online seats", 5, onlinePcs(0), "A01,192.168.0.11,C1001;A02,192.168.0.12,T2001;A04,192.168.0.14,C1003"},
      {"online seats by card", 5, onlinePcs(1), "A01,192.168.0.11,C1001;A02,192.168.0.12,T2001;A04,192.168.0.14,C1003"},
      {"online seats of members", 5, onlinePcs(2), "A01,192.168.0.11,C1001;A04,192.168.0.14,C1003"},
      {"minutes played yesterday", 5,
       [](TPubwinDB& db) {
         TClassPair p;
         // Sums the minutes played on the day before D: 210 for VIP and 75 for the rest, the same
         // minutes the expense case reports.
         return db.GetNetPlayTime_Sum("SeatHistory", "", kD0, p) ? std::to_string(p.vip) + "," + std::to_string(p.other)
                                                                 : "false";
       },
       "210,75"},
      {"band 1 to 2 hours", 5, band(2 * kHour, 1 * kHour), "0,0,1,1"},
      {"band 2 to 3 hours", 5, band(3 * kHour, 2 * kHour), "0,0,1,0"},
      {"band 4 to 5 hours: exactly 5 h ending 07:30 is overnight, 4.5 h is day", 5, band(5 * kHour, 4 * kHour),
       "1,0,0,1"},
      {"band 5 to 6 hours", 5, band(6 * kHour, 5 * kHour), "1,0,0,0"},
      {"band over 12 hours", 5, band(0, 12 * kHour), "0,0,0,0"},
      {"active cards yesterday", 5, active("2026-12-09 00:00:00", "2026-12-10 00:00:00"), "2,1,1"},
      {"active cards last month", 5, active("2026-11-01 00:00:00", "2026-12-01 00:00:00"), "2,1,1"},
      {"ranking by amount", 5, rank(1), "C1001,C,120,1000,7200000,1;C1002,C,80,400,14400000,2"},
      {"ranking by time", 5, rank(2), "C1002,C,80,400,14400000,2;C1001,C,120,1000,7200000,1"},
      {"online at 07:00 of D", 5, online(kD0 + 7 * kHour), "3,1"},
      {"online at 12:00 of the day before", 5, online(kD0 - 12 * kHour), "1,0"},
      {"expenses yesterday", 5,
       [](TPubwinDB& db) {
         TExpenses e;
         if (!db.GetExpenseStatistics("SeatHistory", "", kD0, e)) return std::string("false");
         // Amounts first, then minutes, each split into VIP and other.
         return std::to_string(e.amountVip) + "," + std::to_string(e.amountOther) + "," + std::to_string(e.minutesVip) +
                "," + std::to_string(e.minutesOther);
       },
       "7,3,210,75"},
      // 爱克吧: seats by PC name (compared without case, as Access does), the administrator left out.
      {"seat of a member", 7, card("PC-01", ""), "K1001,0,pw1,赵六,K1001,0,2"},
      {"seat name in another case", 7, card("pc-01", ""), "K1001,0,pw1,赵六,K1001,0,2"},
      {"seat of a temporary card", 7, card("PC-02", ""), "K2002,0,pw2,临时,K2002,1,2"},
      {"administrator's seat", 7, card("PC-09", ""), ",0,,,,1,0"},
      {"no card lookup", 7, cardNumber("K1001"), "false"},
      {"recharges after 09:30: bounty from text, halves to even, missing bounty 0", 7,
       recharges(CafeMs("2026-12-10 09:30:00"), aikebaRecharge),
       "K1001,100,10,2026-12-10 10:00:00,127.0.0.1,K1001,PC-01,0;K2002,50,0,2026-12-10 10:30:00,127.0.0.1,K2002,PC-02,0;"
       "K3003,30,0,2026-12-10 11:00:00,127.0.0.1,K3003,NULL,0;K1001,25,2,2026-12-10 12:05:00,127.0.0.1,K1001,PC-01,0"},
      {"online seats", 7, onlinePcs(0), "PC-01,127.0.0.1,K1001;PC-02,127.0.0.1,K2002"},
      {"online seats of members", 7, onlinePcs(2), "PC-01,127.0.0.1,K1001"},
      {"no online members", 7,
       [](TPubwinDB& db) {
         TDbRows rows;
         int product = 0;
         // Product 7 gives no online-member rows, and the call reports false rather than an empty
         // success.
         return db.GetPubwinOnLineInfo(rows, product) ? "true" : "false";
       },
       "false"},
  };
}

std::string contentOf(const std::filesystem::path& file) { return test::readFile(file); }

// Every Access statement of both products gives the rows it means, and the files are never written.
TEST_F(AccessFiles, EveryStatementOfBothProductsGivesItsRows) {
  ASSERT_EQ(test::WriteAndCheckJetFile(hengxin, test::HengxinAccessTables()), "");
  ASSERT_EQ(test::WriteAndCheckJetFile(aikeba, test::AikebaAccessTables()), "");
  // The modification times and bytes taken here are compared once every statement has run, showing
  // that nothing wrote the files.
  struct stat before5 {}, before7 {};
  ASSERT_EQ(stat(hengxin.c_str(), &before5), 0);
  ASSERT_EQ(stat(aikeba.c_str(), &before7), 0);
  const std::string bytes5 = contentOf(hengxin), bytes7 = contentOf(aikeba);
  // The files are read-only while the statements run, so a write attempt fails instead of passing
  // unseen. 0644 is restored at the end so that later tests can rewrite the files.
  chmod(hengxin.c_str(), 0444);
  chmod(aikeba.c_str(), 0444);

  std::vector<std::string> errors;
  // Any log line above level 0 is kept and later reported as a test failure.
  TPubwinDB::LogFn log = [&](int level, std::string_view, std::string_view line) {
    if (level != 0) errors.emplace_back(line);
  };
  TPubwinDB db5(kDbOdbc, 5, log), db7(kDbOdbc, 7, log);
  db5.SetDbInfo(infoFor(hengxin));
  db7.SetDbInfo(infoFor(aikeba));
  // CheckDb and then CheckAndConnectDb must both succeed before any statement runs.
  ASSERT_TRUE(db5.CheckDb());
  ASSERT_TRUE(db7.CheckDb());
  ASSERT_TRUE(db5.CheckAndConnectDb());
  ASSERT_TRUE(db7.CheckAndConnectDb());
  for (const auto& c : accessCases()) {
    SCOPED_TRACE(std::to_string(c.product) + ": " + c.name);
    EXPECT_EQ(c.run(c.product == 5 ? db5 : db7), c.expected);
  }
  for (const auto& e : errors) ADD_FAILURE() << e;
  // Both connections are still open after every statement, so no case lost its connection.
  EXPECT_TRUE(db5.IsConnected());
  EXPECT_TRUE(db7.IsConnected());

  struct stat after5 {}, after7 {};
  ASSERT_EQ(stat(hengxin.c_str(), &after5), 0);
  ASSERT_EQ(stat(aikeba.c_str(), &after7), 0);
  EXPECT_EQ(after5.st_mtim.tv_nsec, before5.st_mtim.tv_nsec);
  EXPECT_EQ(after5.st_mtim.tv_sec, before5.st_mtim.tv_sec);
  EXPECT_EQ(after7.st_mtim.tv_sec, before7.st_mtim.tv_sec);
  EXPECT_EQ(contentOf(hengxin), bytes5);
  EXPECT_EQ(contentOf(aikeba), bytes7);
  chmod(hengxin.c_str(), 0644);
  chmod(aikeba.c_str(), 0644);
}

// The copies follow the file: a new row written by the billing product is seen by the next statement.
TEST_F(AccessFiles, ATableIsReadAgainWhenTheFileChanged) {
  auto tables = test::AikebaAccessTables();
  const auto file = s_dir->path() / "changing.mdb";
  ASSERT_EQ(test::WriteAndCheckJetFile(file, tables), "");
  TPubwinDB db(kDbOdbc, 7, {});
  db.SetDbInfo(infoFor(file));
  ASSERT_TRUE(db.CheckAndConnectDb());
  TDbRows rows;
  ASSERT_TRUE(db.GetOnLinePcInfo(0, rows));
  EXPECT_EQ(rows.size(), 2u);
  // A third member seated at PC-04 is added, and the file is rewritten under the open connection.
  // The next call must read the table again and list three seats.
  tables[0].rows.push_back({QString("K4004"), QString("pw4"), QString("周八"), true, QString("会员"), QString("PC-04")});
  ASSERT_EQ(test::WriteAndCheckJetFile(file, tables), "");
  ASSERT_TRUE(db.GetOnLinePcInfo(0, rows));
  EXPECT_EQ(rowsOf(rows, {"PcName"}), "PC-01;PC-02;PC-04");
}

// A missing file, a file that is no Access file, a table the file lacks: each a clear failure.
TEST_F(AccessFiles, WhatCannotBeReadFailsWithTheReason) {
  // 10000 filler bytes that do not form an Access file.
  const auto garbage = s_dir->path() / "garbage.mdb";
  test::writeFile(garbage, std::string(10000, '\x7f'));
  // lost is whether ConnectionLost is set after the failure. File-level failures set it, while
  // statement-level errors leave it clear.
  struct Row {
    const char* name;
    std::filesystem::path file;
    std::string statement;
    std::string reason;  // a part of the error
    bool lost;
  };
  // This file has no member table, which the no-such-table row relies on.
  ASSERT_EQ(test::WriteAndCheckJetFile(aikeba, test::AikebaAccessTables()), "");
  const Row rows[] = {
      {"missing file", s_dir->path() / "none.mdb", "select top 1 * from member", "cannot be read", true},
      {"not an Access file", garbage, "select top 1 * from member", "mdb-schema", true},
      {"no such table", aikeba, "select top 1 * from member", "has no table member", false},
      {"bad statement", aikeba, "select nothing( from usinguser", "syntax error", false},
      {"bad date literal", aikeba, "select * from usinguser where #2026-13-45# > 1", "not a date", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TAccessConnection connection;
    // A read-only connection string that names the file through DBQ.
    connection.SetParams({"DriverName=OpenOdbc", "Database=DRIVER={Microsoft Access Driver (*.mdb)};DBQ=" +
                                                     row.file.string() + ";ReadOnly=1"});
    TDbRows rows;
    std::string error;
    EXPECT_FALSE(connection.Exec({row.statement, {}}, rows, &error));
    EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    EXPECT_EQ(connection.ConnectionLost(), row.lost);
  }
}

// A stop abandons the read in flight: the reader child is killed and the statement fails at once
// as abandoned, not as a lost file (no second try); after Resume statements run again.
TEST_F(AccessFiles, AbandonEndsTheReadInFlight) {
  test::JetTable big{"SeatHistory", {{"labelnub", test::JetType::Text, 20}, {"paytime", test::JetType::DateTime}}, {}};
  // 200000 rows keep the count running long enough for Abandon, called at once from the main
  // thread, to land while the read is still in flight.
  for (int i = 0; i < 200000; ++i)
    big.rows.push_back({QString("M%1").arg(i), QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(i)});
  const auto file = s_dir->path() / "abandon.mdb";
  test::WriteJetFile(file, {big});
  TAccessConnection connection;
  connection.SetParams({"DriverName=OpenOdbc", "Database=DRIVER={Microsoft Access Driver (*.mdb)};DBQ=" + file.string()});
  ASSERT_TRUE(connection.Open(nullptr));
  bool ok = true;
  std::string error;
  std::thread worker([&] {
    TDbRows rows;
    ok = connection.Exec({"select count(*) as n from SeatHistory", {}}, rows, &error);
  });
  // Called without waiting on the worker. The read must still be running for the abandoned error
  // to appear.
  connection.Abandon();
  worker.join();
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("abandoned"), std::string::npos) << error;
  EXPECT_FALSE(connection.ConnectionLost());
  TDbRows rows;
  // The connection stays abandoned: another statement fails at once, and Abandoned reports true.
  EXPECT_FALSE(connection.Exec({"select count(*) as n from SeatHistory", {}}, rows, &error));
  EXPECT_TRUE(connection.Abandoned());
  // The file's shared copy is whole for the next connection.
  TAccessConnection next;
  next.SetParams({"DriverName=OpenOdbc", "Database=DRIVER={Microsoft Access Driver (*.mdb)};DBQ=" + file.string()});
  // A fresh connection counts all 200000 rows, so the abandoned read left the shared copy whole.
  ASSERT_TRUE(next.Exec({"select count(*) as n from SeatHistory", {}}, rows, &error)) << error;
  EXPECT_EQ(text(rows.Value(0, "n")), "200000");
}

// Access's dialect in SQLite's form: the rewrites that differ, one table of cases.
TEST(AccessSql, DialectIsCarriedOver) {
  // Each row pairs an Access statement with its SQLite form and the tables it names. Tables are
  // listed in order of first appearance, with their case kept and aliases left out.
  struct Row {
    const char* access;
    const char* sqlite;
    std::vector<std::string> tables;
  };
  // The rewrites shown: top N moves to a limit N at the end, and #...# dates become quoted text. A
  // + joining texts and & become ||, while n + 1 and the '+' literal stay as written. ?
  // placeholders pass through unchanged.
  const Row rows[] = {
      {"select top 50 a.x from t a order by a.x desc", "select a.x from t a order by a.x desc limit 50", {"t"}},
      {"select count(x) from (select distinct x from T1 where d >= #2011-09-01 06:00:00#)",
       "select count(x) from (select distinct x from T1 where d >= '2011-09-01 06:00:00')",
       {"T1"}},
      {"select mid(b,1,4) + '-' + mid(b,5,2), n + 1, 'a' & x from (((A a left join B b on a.i=b.i) left join c on "
       "(a.j = c.j)) left join D d on a.k=d.k), E e where a.s = '+'",
       "select mid(b,1,4) || '-' || mid(b,5,2), n + 1, 'a' || x from (((A a left join B b on a.i=b.i) left join c on "
       "(a.j = c.j)) left join D d on a.k=d.k), E e where a.s = '+'",
       {"A", "B", "c", "D", "E"}},
      {"select * from member a,card l where a.id = l.id and l.labelnub =?",
       "select * from member a,card l where a.id = l.id and l.labelnub =?",
       {"member", "card"}},
  };
  for (const auto& row : rows) {
    TAccessQuery query;
    std::string error;
    ASSERT_TRUE(TranslateAccessSql(row.access, query, error)) << error;
    EXPECT_EQ(query.sql, row.sqlite);
    EXPECT_EQ(query.tables, row.tables);
  }
}

}  // namespace
}  // namespace quorvan::billing
