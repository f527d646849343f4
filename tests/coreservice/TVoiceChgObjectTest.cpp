// The custom broadcast that waits for its speech conversion: one at a time, handed out once to
// its own job, forgotten at the expiry.

#include "CallsFixture.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "coreservice/activities/TCallMusicCSList.h"
#include "coreservice/voice/TVoiceChgObject.h"
#include "coreservice/voice/TVoiceLink.h"
#include "platform/Clock.h"
#include "support/WaitFor.h"
#include "support/UnwiredLinks.h"

#include <gtest/gtest.h>

namespace quorvan::core {
namespace {

// Checks the single slot. The add's second and third arguments become the record's volume and
// background volume, and the text and background file go into playInfo. A second add while one
// broadcast is held fails and leaves its out string empty.
TEST(TVoiceChgObjectTest, OneWaitsAndOnlyItsOwnJobTakesIt) {
  platform::ManualClock clock;
  TVoiceChgObject chg(clock);
  std::string job;
  ASSERT_TRUE(chg.AddVoiceChg("", 60, 30, "请注意", "bg.mp3", job));
  // The job id starts with "VCT", while the record handed out carries its own id starting with
  // "CHT", so the two ids never match.
  EXPECT_EQ(job.rfind("VCT", 0), 0u) << job;
  std::string second;
  EXPECT_FALSE(chg.AddVoiceChg("", 60, 30, "again", "", second));
  EXPECT_TRUE(second.empty());

  common::TVoicePlayRec rec;
  // A take that names another job's id leaves the held broadcast in place, as the next take shows
  // by succeeding.
  EXPECT_FALSE(chg.TakeVoiceChg("VCT-other", rec));
  ASSERT_TRUE(chg.TakeVoiceChg(job, rec));
  EXPECT_EQ(rec.id.rfind("CHT", 0), 0u) << rec.id;
  // These checks pin the fixed fields the record is built with: priority 4, type 3 and no break.
  // playInfo quotes the text and the background file between a leading 1 and a trailing 2000.
  EXPECT_EQ(rec.playPriority, 4);
  EXPECT_EQ(rec.playType, 3);
  EXPECT_EQ(rec.isBreak, 0);
  EXPECT_EQ(rec.volume, 60);
  EXPECT_EQ(rec.backgroundVolume, 30);
  EXPECT_EQ(rec.bindId, "");
  EXPECT_EQ(rec.playInfo, "1,\"请注意\",\"bg.mp3\",2000");
  // Handed out once; a new one is taken at once.
  EXPECT_FALSE(chg.TakeVoiceChg(job, rec));
  // After the take nothing is held, so an add succeeds at once and gets a new job id.
  EXPECT_TRUE(chg.AddVoiceChg("", 60, 30, "next", "", second));
  EXPECT_NE(second, job);
}

TEST(TVoiceChgObjectTest, ExpiryForgetsTheWaitingBroadcast) {
  platform::ManualClock clock;
  // The second argument sets the expiry.
  TVoiceChgObject chg(clock, 100);
  std::string job;
  ASSERT_TRUE(chg.AddVoiceChg("", 60, 30, "text", "", job));
  // The manual clock is never moved in this test, so it is serving events alone that lets the
  // expiry fire.
  ASSERT_TRUE(test::waitFor([&] {
    test::serveEventsFor(10);
    return !chg.IsWaiting();
  }));
  common::TVoicePlayRec rec;
  // Once expired, the broadcast is gone even for its own job, and the slot takes a new add.
  EXPECT_FALSE(chg.TakeVoiceChg(job, rec));
  std::string next;
  EXPECT_TRUE(chg.AddVoiceChg("", 60, 30, "text", "", next));
}

// The voice link releases the held broadcast only for a successful conversion of its own job,
// and only while it is still held.
class VoiceChgLinkTest : public test::CallsFixture {
 protected:
  void SetUp() override {
    CallsFixture::SetUp();
    // Only packets meant for the voice program are captured, in toVoice. Consoles, billing and the
    // log are ignored, volume writes are refused, and the voice program always counts as linked.
    link = std::make_unique<TVoiceLink>(*config, *calls, music,
                                        TVoiceLinkPorts{
                                            .sendVoice = [this](const std::string& packet) { toVoice.push_back(packet); },
                                            .sendConsoles = test::kIgnored,
                                            .sendBilling = test::kIgnored,
                                            .isVoiceLinked = [] { return true; },
                                            .writeVolumes = test::kRefused,
                                            .log = test::kIgnored,
                                            .clock = &clock,
                                        });
    // Without this hook the link has no held broadcast to release when a conversion report comes
    // in.
    link->SetVoiceChg(&chg);
  }
  // Builds a conversion-done record with the job id as its id and the result in kind, then feeds
  // it to the link as if the voice program had sent it.
  void report(const std::string& job, std::uint8_t result) {
    common::TVoiceIdRec rec;
    rec.id = job;
    rec.kind = result;
    link->DoReadOneInfo_Voice(common::MSG_VOI_TTS_DONE, common::TPacketBuilder::MakeRec(common::MSG_VOI_TTS_DONE, rec));
  }

  // An expiry of 150 for the held broadcast; the late case at the end of the test waits it out.
  TVoiceChgObject chg{clock, 150};
  TCallMusicCSList music;
  std::unique_ptr<TVoiceLink> link;
  std::vector<std::string> toVoice;
};

TEST_F(VoiceChgLinkTest, OnlyItsOwnSuccessfulConversionWithinTheLimitPlays) {
  std::string job;
  ASSERT_TRUE(chg.AddVoiceChg("", 60, 30, "text", "", job));
  // A success for another job and then a failure for the held job both send nothing. Only the
  // third report, a success for the held job, sends one play packet.
  report("VCT-other", 1);
  report(job, 0);
  EXPECT_TRUE(toVoice.empty());
  report(job, 1);
  ASSERT_EQ(toVoice.size(), 1u);
  common::TVoicePlayRec play;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toVoice.front(), play));
  // The empty background file leaves an empty field between the commas.
  EXPECT_EQ(play.playInfo, "1,\"text\",,2000");

  // Past the limit the report finds nothing held.
  ASSERT_TRUE(chg.AddVoiceChg("", 60, 30, "late", "", job));
  // The test waits for the expiry before reporting, so the job's success finds nothing held and
  // toVoice stays at one packet.
  ASSERT_TRUE(test::waitFor([&] {
    test::serveEventsFor(10);
    return !chg.IsWaiting();
  }));
  report(job, 1);
  EXPECT_EQ(toVoice.size(), 1u);
}

}  // namespace
}  // namespace quorvan::core
