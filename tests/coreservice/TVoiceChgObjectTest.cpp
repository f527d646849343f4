// The custom broadcast that waits for its speech conversion: one at a time, handed out once to
// its own job, forgotten at the expiry.

#include "coreservice/voice/TVoiceChgObject.h"
#include "platform/Clock.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

namespace quorvan::core {
namespace {

TEST(TVoiceChgObjectTest, OneWaitsAndOnlyItsOwnJobTakesIt) {
  platform::ManualClock clock;
  TVoiceChgObject chg(clock);
  std::string job;
  ASSERT_TRUE(chg.AddVoiceChg("", 60, 30, "请注意", "bg.mp3", job));
  EXPECT_EQ(job.rfind("VCT", 0), 0u) << job;
  std::string second;
  EXPECT_FALSE(chg.AddVoiceChg("", 60, 30, "again", "", second));
  EXPECT_TRUE(second.empty());

  common::TVoicePlayRec rec;
  EXPECT_FALSE(chg.TakeVoiceChg("VCT-other", rec));
  ASSERT_TRUE(chg.TakeVoiceChg(job, rec));
  EXPECT_EQ(rec.id.rfind("CHT", 0), 0u) << rec.id;
  EXPECT_EQ(rec.playPriority, 4);
  EXPECT_EQ(rec.playType, 3);
  EXPECT_EQ(rec.isBreak, 0);
  EXPECT_EQ(rec.volume, 60);
  EXPECT_EQ(rec.backgroundVolume, 30);
  EXPECT_EQ(rec.bindId, "");
  EXPECT_EQ(rec.playInfo, "1,\"请注意\",\"bg.mp3\",2000");
  // Handed out once; a new one is taken at once.
  EXPECT_FALSE(chg.TakeVoiceChg(job, rec));
  EXPECT_TRUE(chg.AddVoiceChg("", 60, 30, "next", "", second));
  EXPECT_NE(second, job);
}

TEST(TVoiceChgObjectTest, ExpiryForgetsTheWaitingBroadcast) {
  platform::ManualClock clock;
  TVoiceChgObject chg(clock, 100);
  std::string job;
  ASSERT_TRUE(chg.AddVoiceChg("", 60, 30, "text", "", job));
  ASSERT_TRUE(test::waitFor([&] {
    test::serveEventsFor(10);
    return !chg.IsWaiting();
  }));
  common::TVoicePlayRec rec;
  EXPECT_FALSE(chg.TakeVoiceChg(job, rec));
  std::string next;
  EXPECT_TRUE(chg.AddVoiceChg("", 60, 30, "text", "", next));
}

}  // namespace
}  // namespace quorvan::core
