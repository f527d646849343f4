#pragma once

#include "common/storage/TDMOperate.h"
#include "platform/Clock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvan::test {

// A TDMOperate on fresh Cashier.db and Music.db files in a temporary folder, created and
// upgraded, with a clock the test can set.
class StorageFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(reopen(true)); }

  bool reopen(bool upgrade) {
    db.reset();
    db = std::make_unique<storage::TDMOperate>(dir / "Cashier.db", dir / "Music.db", &clock);
    std::string error;
    if (!db->Create(&error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return !upgrade || db->UpgradeDb();
  }

  // Runs raw SQL on the cashier file (for setting up rows the operations cannot make).
  void exec(const std::string& sql) { ASSERT_TRUE(db->CashierConnection().Exec(sql)) << sql << ": " << db->CashierConnection().LastError(); }
  std::vector<storage::SqlRow> query(const std::string& sql) {
    std::vector<storage::SqlRow> rows;
    EXPECT_TRUE(db->CashierConnection().Query(sql, {}, rows)) << sql << ": " << db->CashierConnection().LastError();
    return rows;
  }
  std::string value(const std::string& sql) {
    const auto rows = query(sql);
    return rows.empty() || rows.front().empty() ? std::string("<no row>") : rows.front().front();
  }

  TempDir dir;
  platform::ManualClock clock;
  std::unique_ptr<storage::TDMOperate> db;
};

}  // namespace quorvan::test
