#pragma once

#include "common/storage/TDMOperate.h"
#include "coreservice/calls/TCallHelpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "platform/Clock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <memory>

namespace quorvan::test {

// The call object on real storage: both database files created and upgraded in a temporary
// folder, the configuration cache, and a clock standing at 2024-05-01 10:00. A derived fixture
// that adds its own set-up calls CallsFixture::SetUp() first.
class CallsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.setLocalNow(QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
    storage = std::make_unique<storage::TDMOperate>(dir / "Cashier.db", dir / "Music.db", &clock);
    ASSERT_TRUE(storage->Create());
    ASSERT_TRUE(storage->UpgradeDb());
    config = std::make_unique<core::TConfigCSList>(clock);
    calls = std::make_unique<core::TCallHelpObject>(clock);
    calls->SetConfig(config.get());
    calls->SetStorage(storage.get());
  }

  TempDir dir;
  platform::ManualClock clock;
  std::unique_ptr<storage::TDMOperate> storage;
  std::unique_ptr<core::TConfigCSList> config;
  std::unique_ptr<core::TCallHelpObject> calls;
};

}  // namespace quorvan::test
