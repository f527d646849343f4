// Voxhall with the real core service (QuorvanServer), each in its own program folder on free
// loopback ports: a seat's call is joined from stock voice files and spoken, its done report
// lets the next call through; a requested song plays to its end and the end reaches the
// consoles through the core.

#include "PulseSink.h"
#include "VoiceTestSupport.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "voice/TFrm_Voxhall.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUrl>

#include <algorithm>
#include <string>

namespace quorvan::voice {
namespace {

using test::waitFor;

class VoxhallWithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The stock voice set the core names in its calls, short so the test stays quick.
    for (const auto& name : TFrm_Voxhall::StockVoiceFiles())
      test::writeWaveMs(voiceDir.path() / "DefaultVoice" / "xiaoyan" / name, 150);
    test::writeIni(voiceDir.path() / "Voice.Ini", {{"Settings", "ServerPort", std::to_string(ports.voice)}});
    ASSERT_TRUE(test::installConverter(voiceDir.path()));
    ASSERT_TRUE(voxhall.start({"--home", voiceDir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.voice))) << voxhall.output();

    ports.writeIni(coreDir.path(), {{"Settings", "VoiceIp", "127.0.0.1"}, {"AutoMusic", "IsAutoMusic", "0"}});
    ASSERT_TRUE(core.start({"--home", coreDir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << core.output();
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.console))) << core.output();
    // The core's link is up once Voxhall has logged its first packet (the volumes).
    // (The connection line alone comes from the listen probe above as well.)
    ASSERT_TRUE(waitFor([&] { return test::logContains(voiceDir.path(), "(TFrm_Voxhall.DoReadOneInfo)"); }));
  }
  void TearDown() override {
    EXPECT_TRUE(core.terminate()) << "core still running after SIGTERM";
    EXPECT_TRUE(voxhall.terminate()) << "Voxhall still running after SIGTERM";
  }
  std::string get(const std::string& target) {
    try {
      return test::rawRequest(ports.http, target).body;
    } catch (const std::exception& e) {
      return std::string("<no answer: ") + e.what() + ">";
    }
  }
  std::string callHelp(const std::string& key, const std::string& pc, int kind) {
    return get("/Client/CallHelp/" + key + "/" + pc + "/" + std::to_string(kind));
  }

  test::TempDir coreDir;
  test::TempDir voiceDir;
  test::CoreServicePorts ports;
  test::ChildProgram voxhall{"Voxhall"};
  test::ChildProgram core{"QuorvanServer"};
};

// A core just started has no configuration yet: at link-up it sends its cached voice list with an
// empty folder address. That start is a normal one: the voice program notes the record and logs
// no error (a machine without a sound server has that error of its own).
TEST_F(VoxhallWithCore, ACoreStartedWithoutItsConfigurationLeavesNoErrorInTheVoiceLog) {
  const bool noted = waitFor([&] { return test::logContains(voiceDir.path(), "the core has no address for it yet"); });
  for (const auto& line : test::readLogLines(voiceDir.path())) {
    if (line.find("no sound server") != std::string::npos) continue;
    EXPECT_EQ(line.find("[Error]"), std::string::npos) << line;
  }
  EXPECT_TRUE(noted) << "the core's voice list without an address was not noted";
}

TEST_F(VoxhallWithCore, ASeatCallIsSpokenAndItsDoneReportLetsTheNextOneThrough) {
  ASSERT_EQ(callHelp("K1", "PC01", 1), "0");
  // While the first call is spoken, the core holds other seats back.
  EXPECT_EQ(callHelp("K2", "PC02", 3), "-2");
  // Voxhall joined the group of stock files into one wave and played it.
  ASSERT_TRUE(waitFor([&] { return test::logContains(voiceDir.path(), "(TFrm_Voxhall.DoVoiceEnd) CHT"); }));
  EXPECT_FALSE(std::filesystem::is_empty(voiceDir.path() / "DefaultVoice" / "ConVoice"));
  // The done report reached the core well before any idle report could: the next seat gets through.
  ASSERT_TRUE(waitFor([&] { return callHelp("K2", "PC02", 3) == "0"; }, 9000));
  ASSERT_TRUE(waitFor([&] {
    const auto lines = test::readLogLines(voiceDir.path());
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("(TFrm_Voxhall.DoVoiceEnd) CHT") != std::string::npos; }) >= 2;
  }));
}

TEST_F(VoxhallWithCore, AConsoleBroadcastIsConvertedAheadAndPlaysFromCustomVoice) {
  const auto quoted = [](const std::string& text) {
    return "/" + QUrl::toPercentEncoding(QString::fromStdString("\"" + text + "\"")).toStdString();
  };
  // The core asks Voxhall to convert the text first and plays it only once the conversion is done.
  // It takes broadcasts once its side of the voice link is up.
  const std::string broadcast = "/Console/ControlCustomCall/%22%22/60" + quoted("请三号机的顾客到前台") + quoted("");
  ASSERT_TRUE(waitFor([&] { return get(broadcast) == "1"; }));
  ASSERT_TRUE(waitFor([&] {
    const auto folder = voiceDir.path() / "CustomVoice";
    return std::filesystem::exists(folder) && !std::filesystem::is_empty(folder);
  }));
  ASSERT_TRUE(waitFor([&] { return test::logContains(voiceDir.path(), "(TFrm_Voxhall.DoVoiceEnd) CHT"); }, 30000));
  // The hand-out is free again once the broadcast was played.
  EXPECT_TRUE(waitFor([&] { return get("/Console/ControlCustomCall/%22%22/60" + quoted("再见") + quoted("")) == "1"; }));
}

TEST_F(VoxhallWithCore, ARequestedSongPlaysToItsEndAndTheEndReachesTheCore) {
  test::FakeConsole console;
  ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
  const auto song = voiceDir.path() / "songs" / "one.mp3";
  ASSERT_TRUE(test::writeMp3(song, 2.0));
  const std::string address = QUrl::toPercentEncoding(QString::fromStdString("\"" + song.string() + "\"")).toStdString();
  QElapsedTimer timer;
  timer.start();
  const std::string answer = get("/Client/CallMusic/PC01//127.0.0.1/one/singer/2/" + address);
  ASSERT_EQ(answer.rfind("0,", 0), 0u) << answer;
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_SONG_ADD, 1));
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_SONG_REMOVE, 1, 30000));
  EXPECT_GE(timer.elapsed(), 2000) << "the song was heard to its end";
  const auto removed = console.received().packetsOf(common::MSG_CON_SONG_REMOVE).front();
  common::TSongIdRec id;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(removed.bytes, id));
  EXPECT_EQ(id.text.rfind("CMT", 0), 0u);
  EXPECT_TRUE(waitFor([&] { return test::logContains(voiceDir.path(), "(TFrm_Voxhall.DoVoiceEnd) " + id.text); }));
}

// The same on a private PulseAudio server, recorded from its null sink fast enough to hear a
// background tone above everything the speech converter makes (its speech stops at 11 kHz).
class VoxhallWithCoreOnPulse : public VoxhallWithCore {
 protected:
  static constexpr int kRecordRate = 48000;
  static constexpr int kBedHz = 16000;

  void SetUp() override {
    ASSERT_TRUE(pulse.start(kRecordRate)) << pulse.output();
    VoxhallWithCore::SetUp();
  }
  void TearDown() override {
    VoxhallWithCore::TearDown();
    pulse.stop();
  }
  int doneCount() {
    const auto lines = test::readLogLines(voiceDir.path());
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("(TFrm_Voxhall.DoVoiceEnd)") != std::string::npos;
    }));
  }
  test::PulseSink pulse;
};

TEST_F(VoxhallWithCoreOnPulse, ASeatCallAndABroadcastOverItsBackgroundAreHeardWhole) {
  // Longer stock parts than the fixture's, so that 5 % is more than a window of the measure.
  for (const auto& name : TFrm_Voxhall::StockVoiceFiles())
    test::writeToneMs(voiceDir.path() / "DefaultVoice" / "xiaoyan" / name, 400);
  test::writeToneMs(voiceDir.path() / "DefaultVoice" / "bed.wav", 700, kBedHz, kRecordRate);
  const auto conVoice = voiceDir.path() / "DefaultVoice" / "ConVoice";
  ASSERT_EQ(callHelp("K1", "PC01", 1), "0");
  ASSERT_TRUE(waitFor([&] { return doneCount() >= 1; }));
  double callS = 0;
  for (const auto& entry : std::filesystem::directory_iterator(conVoice))
    callS += test::waveSeconds(entry.path());
  ASSERT_GT(callS, 0.8);

  const auto quoted = [](const std::string& text) {
    return "/" + QUrl::toPercentEncoding(QString::fromStdString("\"" + text + "\"")).toStdString();
  };
  ASSERT_TRUE(waitFor([&] {
    return get("/Console/ControlCustomCall/%22%22/60" + quoted("请三号机的顾客到前台") + quoted("bed.wav")) == "1";
  }));
  ASSERT_TRUE(waitFor([&] { return doneCount() >= 2; }, 30000));
  double speechS = 0;
  for (const auto& entry : std::filesystem::directory_iterator(voiceDir.path() / "CustomVoice"))
    speechS += test::waveSeconds(entry.path());
  test::serveEventsFor(300);
  pulse.stopRecording();
  // On a busy machine a player starved for a moment leaves a short gap (the sound server fills
  // silence, and the rest is heard late but whole), as may a seam of the looping background:
  // neither ends a sound. The two announcements are seconds apart.
  constexpr double kJoinS = 0.5;
  const auto sounds = test::soundsInWave(pulse.recording(), kJoinS);
  const auto bed = test::toneInWave(pulse.recording(), kBedHz, kJoinS);
  const auto describe = [&] {
    std::string text = "sound:";
    for (const auto& sound : sounds) text += " " + std::to_string(sound.startS) + "+" + std::to_string(sound.lengthS);
    text += "; background:";
    for (const auto& b : bed) text += " " + std::to_string(b.startS) + "+" + std::to_string(b.lengthS);
    return text + "; speech " + std::to_string(speechS);
  };
  ASSERT_EQ(sounds.size(), 2u) << describe();
  EXPECT_NEAR(sounds[0].lengthS, callS, callS * 0.05) << describe();
  // The broadcast heard whole, with nothing of the background alone before or after it.
  EXPECT_NEAR(sounds[1].lengthS, speechS, speechS * 0.05) << describe();
  // The background sounds under the speech from its start to its end, and only then: one
  // stretch, which begins and ends with the broadcast's sound.
  ASSERT_EQ(bed.size(), 1u) << describe();
  const double edgeS = speechS * 0.05;
  EXPECT_NEAR(bed[0].startS, sounds[1].startS, edgeS) << describe();
  EXPECT_NEAR(bed[0].startS + bed[0].lengthS, sounds[1].startS + sounds[1].lengthS, edgeS) << describe();
}

}  // namespace
}  // namespace quorvan::voice
