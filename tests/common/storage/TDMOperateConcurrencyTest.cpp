/*
 * Runs store operations from many threads against both database files of a StorageFixture, then
 * checks that every write landed and that the music file can be written while the cashier file's
 * lock is held.
 */
#include "StorageFixture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using quorvan::test::StorageFixture;

namespace {

using ConcurrencyTest = StorageFixture;

// Request threads and workers call operations on both files at once: every row arrives and
// no thread waits on another forever.
TEST_F(ConcurrencyTest, ManyThreadsOnBothFilesLoseNoRow) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        bool ok = true;
        // Each thread runs 20 rounds, so (t + i) % 4 hits every kind 5 times per thread, giving
        // perKind = 8 × 5 = 40 calls of each.
        switch ((t + i) % 4) {
          case 0:
            // A call of type 4 adds one row to Tb_Client_Call and one to Tb_Return_Call, as the
            // counts below expect.
            ok = db->AddClientCall("C" + id, "K" + id, 4, "text", "PC", "ip", i, 0, 1);
            break;
          case 1:
            ok = db->AddSellOfJson("{\"CounterId\":1,\"ID\":\"S" + id +
                                   "\",\"Sum\":1,\"ListInfo\":[{\"ListId\":1,\"Sum\":1}]}");
            break;
          case 2:
            ok = db->AddMusic("singer" + id, "s", "song" + id, "s", "p/" + id + ".mp3", 0);
            break;
          default: {
            ok = db->AddMonitorInfoSubmit("M" + id, "{}", 2);
            std::vector<std::string> records;
            ok = ok && db->GetClientCallList(records, 0);
            std::vector<std::string> audit;
            ok = ok && db->GetAuditMusicList(audit, 0);
            break;
          }
        }
        if (!ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const int perKind = kThreads * kRounds / 4;
  EXPECT_EQ(value("select count(*) from Tb_Client_Call"), std::to_string(perKind));
  EXPECT_EQ(value("select count(*) from Tb_Return_Call"), std::to_string(perKind));
  EXPECT_EQ(value("select count(*) from Tb_Sell_Main"), std::to_string(perKind));
  EXPECT_EQ(value("select count(*) from Tb_Sell_Sub_B"), std::to_string(perKind));
  EXPECT_EQ(value("select count(*) from Tb_MonitorInfo_Submit"), std::to_string(perKind));
  std::string music;
  // Tb_Music lives in the music file, so it is counted through that connection.
  ASSERT_TRUE(db->MusicConnection().QueryValue("select count(*) from Tb_Music", {}, music));
  EXPECT_EQ(music, std::to_string(perKind));
}

// An operation on one file never waits for the other file's lock.
TEST_F(ConcurrencyTest, FilesAreUsedIndependently) {
  // While this guard holds the cashier lock, an AddMusic that needed it would leave done false
  // until waitFor gives up after 2000 ms. The guard is released before join so that such a failure
  // cannot hang the test.
  auto cashierGuard = db->CashierConnection().Lock();
  std::atomic<bool> done{false};
  std::thread music([&] {
    db->AddMusic("a", "a", "b", "b", "a/b.mp3", 0);
    done = true;
  });
  EXPECT_TRUE(quorvan::test::waitFor([&] { return done.load(); }, 2000));
  cashierGuard.unlock();
  music.join();
}

}  // namespace
