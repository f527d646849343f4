#include "common/storage/TSqliteConnection.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using quorvan::storage::SqlRow;
using quorvan::storage::SqlValue;
using quorvan::storage::TSqliteConnection;

namespace {

class SqliteConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(conn.Open(dir / "t.db")) << conn.LastError();
    ASSERT_TRUE(conn.Exec("create table T (\"I\" INTEGER, \"R\" REAL(18,2), \"S\" TEXT(20))"));
  }
  quorvan::test::TempDir dir;
  TSqliteConnection conn;
};

TEST_F(SqliteConnectionTest, OpenSetsPragmas) {
  std::string value;
  ASSERT_TRUE(conn.QueryValue("PRAGMA synchronous", {}, value));
  EXPECT_EQ(value, "1");  // NORMAL
  ASSERT_TRUE(conn.QueryValue("PRAGMA temp_store", {}, value));
  EXPECT_EQ(value, "2");  // MEMORY
  ASSERT_TRUE(conn.QueryValue("PRAGMA journal_mode", {}, value));
  EXPECT_EQ(value, "wal");
}

TEST_F(SqliteConnectionTest, OpenFailsOnMissingFolder) {
  TSqliteConnection other;
  EXPECT_FALSE(other.Open(dir / "no" / "such" / "x.db"));
  EXPECT_FALSE(other.IsOpen());
  EXPECT_NE(other.LastError().find("x.db"), std::string::npos);
  EXPECT_FALSE(other.Exec("select 1"));
}

// Bound values are stored with the same types and texts as literals written into the statement.
TEST_F(SqliteConnectionTest, BindsStoreLikeLiterals) {
  const std::string hostile = "it's \\ \"q\" %_ '; drop table T; -- \xc4\xe3\xba\xc3";
  ASSERT_TRUE(conn.Exec("insert into T values(?,?,?)", {std::int64_t{7}, 12.0, hostile}));
  ASSERT_TRUE(conn.Exec("insert into T values(?,?,?)", {nullptr, 12.5, std::string("0012")}));
  std::vector<SqlRow> rows;
  ASSERT_TRUE(conn.Query("select I, R, S, typeof(I), typeof(R), typeof(S) from T order by rowid", {}, rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (SqlRow{"7", "12.0", hostile, "integer", "real", "text"}));
  EXPECT_EQ(rows[1], (SqlRow{"", "12.5", "0012", "null", "real", "text"}));
  EXPECT_TRUE(conn.TableExists("t"));
}

TEST_F(SqliteConnectionTest, RefusesSecondStatementAndWrongBindCount) {
  EXPECT_FALSE(conn.Exec("insert into T values(1,1,'a'); drop table T"));
  EXPECT_FALSE(conn.Exec("insert into T values(?,?,?)", {std::int64_t{1}}));
  EXPECT_TRUE(conn.TableExists("T"));
  std::string count;
  ASSERT_TRUE(conn.QueryValue("select count(*) from T", {}, count));
  EXPECT_EQ(count, "0");
  EXPECT_FALSE(conn.QueryValue("select I from T", {}, count));  // no row
}

TEST_F(SqliteConnectionTest, TransactionFlagAndRollback) {
  ASSERT_TRUE(conn.BeginTransaction());
  EXPECT_TRUE(conn.InTransaction());
  EXPECT_FALSE(conn.BeginTransaction());
  EXPECT_EQ(conn.LastError(), "Transaction already open");
  ASSERT_TRUE(conn.Exec("insert into T values(1,1,'a')"));
  ASSERT_TRUE(conn.Rollback());
  EXPECT_FALSE(conn.InTransaction());
  std::string count;
  ASSERT_TRUE(conn.QueryValue("select count(*) from T", {}, count));
  EXPECT_EQ(count, "0");

  ASSERT_TRUE(conn.BeginTransaction());
  ASSERT_TRUE(conn.Exec("insert into T values(1,1,'a')"));
  ASSERT_TRUE(conn.Commit());
  EXPECT_FALSE(conn.InTransaction());
  ASSERT_TRUE(conn.QueryValue("select count(*) from T", {}, count));
  EXPECT_EQ(count, "1");
}

// A commit that fails (deferred foreign key broken) rolls back and leaves no open flag.
TEST_F(SqliteConnectionTest, FailedCommitRollsBack) {
  ASSERT_TRUE(conn.Exec("PRAGMA foreign_keys = ON"));
  ASSERT_TRUE(conn.Exec("create table P (id INTEGER primary key)"));
  ASSERT_TRUE(conn.Exec("create table C (pid INTEGER references P(id) deferrable initially deferred)"));
  ASSERT_TRUE(conn.BeginTransaction());
  ASSERT_TRUE(conn.Exec("insert into C values(5)"));
  EXPECT_FALSE(conn.Commit());
  EXPECT_FALSE(conn.InTransaction());
  std::string count;
  ASSERT_TRUE(conn.QueryValue("select count(*) from C", {}, count));
  EXPECT_EQ(count, "0");
  EXPECT_TRUE(conn.BeginTransaction());
  EXPECT_TRUE(conn.Commit());
}

TEST_F(SqliteConnectionTest, CloseRollsBackOpenTransaction) {
  ASSERT_TRUE(conn.BeginTransaction());
  ASSERT_TRUE(conn.Exec("insert into T values(1,1,'a')"));
  conn.Close();
  EXPECT_FALSE(conn.IsOpen());
  ASSERT_TRUE(conn.Open(dir / "t.db"));
  std::string count;
  ASSERT_TRUE(conn.QueryValue("select count(*) from T", {}, count));
  EXPECT_EQ(count, "0");
}

// Operations hold the lock across their statements, so threads never see each other's
// transactions half done and never find one already open.
TEST_F(SqliteConnectionTest, ThreadsSerialiseWholeTransactions) {
  // What is checked is the locking, not durability: no disk flush on each of the 400 commits.
  ASSERT_TRUE(conn.Exec("PRAGMA synchronous=OFF")) << conn.LastError();
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = conn.Lock();
        bool ok = conn.BeginTransaction();
        ok = ok && conn.Exec("insert into T values(?,?,?)", {std::int64_t{t}, double(i), std::string("x")});
        ok = ok && conn.Exec("insert into T values(?,?,?)", {std::int64_t{t}, double(i), std::string("y")});
        ok = ok && conn.Commit();
        if (!ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::string count;
  ASSERT_TRUE(conn.QueryValue("select count(*) from T", {}, count));
  EXPECT_EQ(count, std::to_string(kThreads * kRounds * 2));
}

}  // namespace

namespace {

// Another connection to the file holding a read transaction, as a backup or a reader does.
class HeldReader {
 public:
  explicit HeldReader(const std::filesystem::path& file) {
    EXPECT_TRUE(m_conn.Open(file));
    EXPECT_TRUE(m_conn.BeginTransaction());
    EXPECT_EQ(count(), "0");  // takes its snapshot
  }
  std::string count() {
    std::string value;
    EXPECT_TRUE(m_conn.QueryValue("select count(*) from T", {}, value));
    return value;
  }

 private:
  TSqliteConnection m_conn;
};

// Another connection to the file in the middle of a write transaction.
class HeldWriter {
 public:
  explicit HeldWriter(const std::filesystem::path& file) {
    EXPECT_TRUE(m_conn.Open(file));
    EXPECT_TRUE(m_conn.BeginTransaction());
    EXPECT_TRUE(m_conn.Exec("insert into T values(0,0,'held')"));
  }

 private:
  TSqliteConnection m_conn;  // rolls the transaction back when closed
};

}  // namespace

// A reader, however long it reads, holds no write up; it keeps seeing what was there when it began.
TEST_F(SqliteConnectionTest, AReaderNeverHoldsAWriteUp) {
  HeldReader reader(dir / "t.db");
  EXPECT_TRUE(conn.Exec("insert into T values(1,1,'a')")) << conn.LastError();
  ASSERT_TRUE(conn.BeginTransaction());
  ASSERT_TRUE(conn.Exec("insert into T values(2,2,'b')"));
  EXPECT_TRUE(conn.Commit()) << conn.LastError();
  std::string count;
  ASSERT_TRUE(conn.QueryValue("select count(*) from T", {}, count));
  EXPECT_EQ(count, "2");
  EXPECT_EQ(reader.count(), "0");
}

// A write that fails is told to the failure log with what was lost: the statement with its
// values when another writer held the file beyond the wait, and every write of a transaction
// whose commit failed.
TEST_F(SqliteConnectionTest, LostWritesAreLogged) {
  std::vector<std::string> lines;
  conn.SetFailureLog([&](const std::string& line) { lines.push_back(line); });
  {
    HeldWriter writer(dir / "t.db");
    EXPECT_FALSE(conn.Exec("insert into T values(?,?,?)", {std::int64_t{7}, 1.5, std::string("加水/续杯")}));
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("t.db: not stored (", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("locked"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("insert into T values(?,?,?) with (7, 1.5, '加水/续杯')"), std::string::npos) << lines[0];

  ASSERT_TRUE(conn.Exec("PRAGMA foreign_keys = ON"));
  ASSERT_TRUE(conn.Exec("create table P (id INTEGER primary key)"));
  ASSERT_TRUE(conn.Exec("create table C (pid INTEGER references P(id) deferrable initially deferred)"));
  ASSERT_TRUE(conn.BeginTransaction());
  ASSERT_TRUE(conn.Exec("insert into T values(8,0,'x')"));
  ASSERT_TRUE(conn.Exec("insert into T values(9,0,?)", {std::string("\xbc\xd3")}));  // GBK "加"
  ASSERT_TRUE(conn.Exec("insert into C values(5)"));
  EXPECT_FALSE(conn.Commit());
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& line : lines) EXPECT_EQ(line.rfind("t.db: not stored (", 0), 0u) << line;
  EXPECT_NE(lines[1].find("values(8,0,'x')"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("with ('加')"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("insert into C values(5)"), std::string::npos) << lines[3];
  std::string count;
  ASSERT_TRUE(conn.QueryValue("select count(*) from T", {}, count));
  EXPECT_EQ(count, "0");
}

// A write waits for another writer that lets go within the wait; the program's stop ends a wait
// under way at once, says so, and later writes to the held file fail without waiting.
TEST_F(SqliteConnectionTest, AWriteWaitsForTheHolderUnlessTheProgramStops) {
  {
    auto writer = std::make_unique<HeldWriter>(dir / "t.db");
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      writer.reset();
    });
    EXPECT_TRUE(conn.Exec("insert into T values(1,0,'waited')")) << conn.LastError();
    release.join();
  }
  std::vector<std::string> lines;
  conn.SetFailureLog([&](const std::string& line) { lines.push_back(line); });
  HeldWriter writer(dir / "t.db");
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    conn.StopWaiting();
  });
  EXPECT_FALSE(conn.Exec("insert into T values(2,0,'cut')"));
  stop.join();
  EXPECT_EQ(conn.LastError(), "database is locked (wait cut short: stopping)");
  EXPECT_FALSE(conn.Exec("insert into T values(3,0,'later')"));
  EXPECT_EQ(conn.LastError(), "database is locked (wait cut short: stopping)");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("(wait cut short: stopping)): insert into T values(2,0,'cut')"), std::string::npos) << lines[0];
}
