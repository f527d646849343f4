/*
 * Exercises TDMOperate on two fresh files in a temporary folder, created and upgraded in SetUp.
 * The tests check that its forwarding methods reach the right tables, that concurrent calls across
 * both files lose no update, and that the shutdown flag reaches the long list operations of both
 * files.
 */
#include "common/storage/TDMOperate.h"

#include "platform/Clock.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using quorvan::storage::TDMOperate;
using quorvan::storage::TQuestRecord;

namespace {

class OperateFamiliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(db.Create(&error)) << error;
    ASSERT_TRUE(db.UpgradeDb());
  }
  // Uses EXPECT, not ASSERT, so a failed query is recorded and an empty text is returned instead
  // of aborting the test.
  std::string value(quorvan::storage::TSqliteConnection& conn, const std::string& sql) {
    std::string v;
    EXPECT_TRUE(conn.QueryValue(sql, {}, v)) << sql;
    return v;
  }

  quorvan::test::TempDir dir;
  quorvan::platform::ManualClock clock;
  TDMOperate db{dir / "Cashier.db", dir / "Music.db", &clock};
};

// Many threads on both files at once: every row arrives, nothing deadlocks, and the music file
// is used apart from the cashier file.
TEST_F(OperateFamiliesTest, ThreadsOnBothFilesLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 8;
  ASSERT_TRUE(db.AddMusic("S", "S", "N", "N", "n.mp3", 0));
  std::atomic<int> failures{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string reply;
        std::vector<TQuestRecord> quests;
        // The && chain stops a round at its first failing call. Goods id t, user U with quest Q,
        // song S/N and the one console row are each hit again and again, while singer t with name
        // i is new every round, so every audit add must return 1.
        const bool ok = db.AddGoodsDng(t, 1) && db.AddQuestTime("U", "Q", "10.0.0.1", 1, i) &&
                        db.AddMusicClick("S", "N") &&
                        db.AddAuditMusic("singer" + std::to_string(t), std::to_string(i), i) == 1 &&
                        db.GetMusicByName("N", "", 5, reply) && db.GetQuestList(quests) &&
                        db.SetConsoleNoticeTime1(i);
        if (!ok) ++failures;
      }
      ++done;
    });
  }
  const bool finished = quorvan::test::waitFor([&] { return done == kThreads; }, 60000);
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(failures, 0);

  auto& cashier = db.CashierConnection();
  auto& music = db.MusicConnection();
  // One row per goods, holding every count.
  EXPECT_EQ(value(cashier, "select count(*) || ',' || sum(Count) from Tb_GoodsDng"),
            std::to_string(kThreads) + "," + std::to_string(kThreads * kRounds));
  // 8 threads × 8 rounds gives 64. There is one Tb_Quest row whose Quest_Time sums 64 additions of
  // 1, the single song's click count is 64, and there are 64 distinct audit rows.
  EXPECT_EQ(value(cashier, "select Quest_Time from Tb_Quest"), std::to_string(kThreads * kRounds));
  EXPECT_EQ(value(cashier, "select count(*) from Tb_ConsoleNoticeInfo"), "1");
  EXPECT_EQ(value(music, "select Music_CallCount from Tb_Music"), std::to_string(kThreads * kRounds));
  EXPECT_EQ(value(music, "select count(*) from Tb_AuditMusic"), std::to_string(kThreads * kRounds));
  EXPECT_FALSE(cashier.InTransaction());
  EXPECT_FALSE(music.InTransaction());
}

// The operations of these families reach their tables through TDMOperate.
TEST_F(OperateFamiliesTest, ForwardsToEachFamily) {
  ASSERT_TRUE(db.AddPc("pc1", "10.0.0.9", ""));
  std::vector<std::string> list;
  ASSERT_TRUE(db.GetPcList(list));
  // AddPc upper-cases the name. The entry puts double quotes around keys and single quotes around
  // values.
  EXPECT_EQ(list, (std::vector<std::string>{R"({"pcname":'PC1',"ip":'10.0.0.9',"mac":''})"}));

  EXPECT_EQ(db.AddAuditMusic("a", "b", 5), 1);
  list.clear();
  ASSERT_TRUE(db.GetAuditMusicList(list, 50));
  EXPECT_EQ(list, (std::vector<std::string>{R"({"s":"a","m":"b","t":5})"}));

  ASSERT_TRUE(db.AddGoodsDng(3, 2));
  std::string json;
  ASSERT_TRUE(db.GetGoodsDngJson(json));
  EXPECT_EQ(json, R"([{"goods_id":3,"dng_count":2}])");

  ASSERT_TRUE(db.SaveUserInfo("op", "pw"));
  // Returns 1 for the pair just saved.
  EXPECT_EQ(db.CheckUserInfo("op", "pw"), 1);

  // Shutting down reaches the long list operations of both files.
  db.SetShuttingDown(true);
  std::vector<quorvan::storage::TMusicFileRecord> songs;
  // Both calls report success while shutting down, yet no song is added and the quest list comes
  // back empty.
  ASSERT_TRUE(db.AddMusicList({{R"("s"|"S"|"n"|"N"|"p")", 0}}));
  EXPECT_EQ(value(db.MusicConnection(), "select count(*) from Tb_Music"), "0");
  ASSERT_TRUE(db.AddQuestTime("u", "q", "", 5, 1));
  std::vector<TQuestRecord> quests;
  ASSERT_TRUE(db.GetQuestList(quests));
  EXPECT_TRUE(quests.empty());
}

}  // namespace
