#pragma once

#include "common/storage/TDMSchema.h"
#include "common/storage/TSqliteConnection.h"
#include "platform/Clock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <string>
#include <vector>

namespace quorvan::test {

// Both database files of the core service at the latest schema, in a fresh temporary folder,
// with a settable clock, for the table-family tests.
struct StoreTestDb {
  StoreTestDb() : clock(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)), 123456) {
    std::string error;
    EXPECT_TRUE(cashier.Open(dir / "Cashier.db")) << cashier.LastError();
    EXPECT_TRUE(music.Open(dir / "Music.db")) << music.LastError();
    EXPECT_TRUE(storage::TDMSchema::CreateTables(cashier, "Cashier.db", music, "Music.db", &error)) << error;
    for (std::int32_t step = 202; step <= storage::TDMSchema::kLatestVersion; ++step)
      EXPECT_TRUE(storage::TDMSchema::RunStep(cashier, step)) << step;
  }

  // Every row of a query, for looking at what was stored.
  static std::vector<storage::SqlRow> rows(storage::TSqliteConnection& db, const std::string& sql) {
    std::vector<storage::SqlRow> result;
    EXPECT_TRUE(db.Query(sql, {}, result)) << sql << ": " << db.LastError();
    return result;
  }
  // Makes every insert into the table fail, to see a failing statement inside an operation.
  static void failInserts(storage::TSqliteConnection& db, const std::string& table) {
    ASSERT_TRUE(db.Exec("create trigger FailInsert_" + table + " before insert on " + table +
                        " begin select raise(abort, 'refused'); end"));
  }

  TempDir dir;
  storage::TSqliteConnection cashier;
  storage::TSqliteConnection music;
  platform::ManualClock clock;
};

}  // namespace quorvan::test
