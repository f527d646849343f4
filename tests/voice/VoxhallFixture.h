#pragma once

#include "VoiceTestSupport.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "support/ChildProgram.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvan::test {

// A record read back from a packet the voice program sent.
template <typename Rec>
Rec bodyOf(const RecordedPacket& packet) {
  Rec rec;
  EXPECT_TRUE(common::TPacketBuilder::ReadRec(packet.bytes, rec)) << std::hex << packet.code;
  return rec;
}

// A play request as the core sends it: volume 60, no break, no background.
inline common::TVoicePlayRec playRec(const std::string& id, const std::string& playInfo, std::uint8_t type = 3,
                                     std::uint8_t priority = 4) {
  common::TVoicePlayRec rec;
  rec.id = id;
  rec.playPriority = priority;
  rec.playType = type;
  rec.volume = 60;
  rec.playInfo = playInfo;
  return rec;
}

inline std::string playPacket(const common::TVoicePlayRec& rec) {
  return common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY, rec);
}

inline std::string playPacket(const std::string& id, const std::string& playInfo, std::uint8_t type = 3,
                              std::uint8_t priority = 4) {
  return playPacket(playRec(id, playInfo, type, priority));
}

// Voxhall as a child process on a free loopback port with the built converter, and the core's
// end of its link.
class VoxhallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    port = freePort();
    writeIni(dir.path() / "Voice.Ini", {{"Settings", "ServerPort", std::to_string(port)}});
    ASSERT_TRUE(installConverter(dir.path()));
  }
  void TearDown() override {
    link.close();
    if (program.isRunning()) {
      EXPECT_TRUE(program.terminate()) << "still running after SIGTERM";
    }
  }
  void startProgram() {
    ASSERT_TRUE(program.start({"--home", dir.str()}));
    ASSERT_TRUE(waitForTcpListen(static_cast<std::uint16_t>(port))) << program.output();
    ASSERT_TRUE(link.connect(port));
  }
  std::filesystem::path voice(const std::string& name) { return dir.path() / "DefaultVoice" / name; }

  TempDir dir;
  int port = 0;
  ChildProgram program{"Voxhall"};
  VoiceLinkClient link;
};

}  // namespace quorvan::test
