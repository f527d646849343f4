#include "coreservice/activities/TSeckillSteps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvan::core {
namespace {

TEST(SeckillSteps, CountdownTable) {
  struct Case {
    int state;
    std::int64_t s;
    bool isAuto;
    int next;
    std::vector<std::string> speech;
    bool busy, stop;  // busy: the sale holds the activity-busy flag after the pass
    int music;
    bool notice, autoBuy, mayFetch;
  } cases[] = {
      {0, 300, false, 0, {}, false, false, 0, true, false, true},
      {0, 150, false, 2, {"miaosha3.wav"}, false, false, 0, true, false, false},
      {0, 100, false, 3, {"miaosha2.wav"}, false, false, 0, true, false, false},  // three-minute call skipped
      {0, 150, true, 5, {"seckill2_1.wav"}, false, false, 0, true, false, false},
      {0, 100, true, 5, {}, false, false, 0, true, false, false},
      {0, 30, false, 6, {}, true, true, 1, true, false, false},
      {0, 10, false, 4, {}, true, true, 2, true, false, false},
      {0, 5, false, 4, {}, true, false, 0, true, false, false},
      {2, 121, false, 2, {}, false, false, 0, false, false, false},
      {2, 120, false, 3, {"miaosha2.wav"}, false, false, 0, false, false, false},
      {3, 61, false, 3, {}, false, false, 0, false, false, false},
      {3, 60, false, 6, {}, true, true, 1, false, false, false},
      {6, 12, false, 6, {}, true, false, 0, false, false, false},
      {6, 11, false, 4, {}, true, true, 2, false, false, false},
      {4, -9, false, 4, {}, true, false, 0, false, false, false},
      {4, -10, false, 1, {"秒杀结束1.wav"}, false, false, 0, false, false, false},
      {4, -9, true, 4, {}, false, false, 0, false, false, false},  // bought automatically: never busy
      {4, -10, true, 1, {"seckill2_2.wav"}, false, false, 0, false, false, false},
      {5, 1, true, 5, {}, false, false, 0, false, false, false},
      {5, 0, true, 4, {}, false, false, 0, false, true, false},
  };
  for (const Case& c : cases) {
    TSeckillStepInput in;
    in.state = c.state;
    in.secondsToStart = c.s;
    in.isAuto = c.isAuto;
    in.windowOn = true;
    in.broadcastOn = true;
    const TSeckillStepResult r = SeckillStep(in);
    const std::string at = "state " + std::to_string(c.state) + " S " + std::to_string(c.s);
    EXPECT_EQ(r.state, c.next) << at;
    EXPECT_EQ(r.speech, c.speech) << at;
    EXPECT_EQ(r.busy, c.busy) << at;
    EXPECT_EQ(r.stopVoice, c.stop) << at;
    EXPECT_EQ(r.music, c.music) << at;
    EXPECT_EQ(r.notice, c.notice) << at;
    EXPECT_EQ(r.autoBuy, c.autoBuy) << at;
    EXPECT_EQ(r.mayFetch, c.mayFetch) << at;
  }
}

// A sale first seen after its end (the web service still lists it when the core starts again)
// is dropped: no notice, no speech, no busy flag, no purchase and no second report.
TEST(SeckillSteps, ASaleFirstSeenAfterItsEndIsDroppedSilently) {
  for (const bool isAuto : {false, true}) {
    for (const std::int64_t s : {std::int64_t{-10}, std::int64_t{-960}}) {
      TSeckillStepInput in;
      in.state = 0;
      in.secondsToStart = s;
      in.isAuto = isAuto;
      in.windowOn = true;
      in.broadcastOn = true;
      const TSeckillStepResult r = SeckillStep(in);
      const std::string at = "S " + std::to_string(s) + (isAuto ? " auto" : "");
      EXPECT_TRUE(r.drop) << at;
      EXPECT_FALSE(r.notice) << at;
      EXPECT_TRUE(r.speech.empty()) << at;
      EXPECT_FALSE(r.busy || r.stopVoice || r.music != 0 || r.autoBuy || r.finish) << at;
      EXPECT_TRUE(r.mayFetch) << at;
    }
  }
  TSeckillStepInput running;
  running.secondsToStart = -9;  // still within its ten seconds: noticed and started
  running.windowOn = true;
  const TSeckillStepResult r = SeckillStep(running);
  EXPECT_FALSE(r.drop);
  EXPECT_TRUE(r.notice);
  EXPECT_EQ(r.state, 4);
}

TEST(SeckillSteps, SwitchesGateSpeechAndNotices) {
  TSeckillStepInput in;
  in.secondsToStart = 30;
  TSeckillStepResult r = SeckillStep(in);  // broadcast off: busy still, nothing to the voice program
  EXPECT_EQ(r.state, 6);
  EXPECT_TRUE(r.busy);
  EXPECT_FALSE(r.stopVoice);
  EXPECT_EQ(r.music, 0);
  EXPECT_FALSE(r.notice);
  in.secondsToStart = 400;
  in.windowOn = true;
  in.noticed = true;  // noticed once while far away
  EXPECT_FALSE(SeckillStep(in).notice);
  in.secondsToStart = 170;
  EXPECT_TRUE(SeckillStep(in).notice);  // and once more within 180 s
  in.state = 1;
  r = SeckillStep(in);
  EXPECT_TRUE(r.finish);
  EXPECT_TRUE(r.mayFetch);
}

}  // namespace
}  // namespace quorvan::core
