#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/transport/RawSockets.h"
#include "coreservice/TFrm_VexoServer.h"
#include "platform/TextCodec.h"
#include "support/ChildProgram.h"
#include "support/FreePort.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::core {
namespace {

using common::TPacketBuilder;
using test::RawSocket;
using test::waitFor;

constexpr int kIdleSeconds = 1;

std::string readLogs(const std::filesystem::path& folder) {
  std::string all;
  std::error_code ec;
  if (!std::filesystem::exists(folder / "Log", ec)) return all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "Log", ec))
    if (entry.is_regular_file()) all += platform::GbkToUtf8(test::readFile(entry.path()));
  return all;
}

// Lets the event loop run (socket reads happen there) for ms.
void pause(int ms) { waitFor([] { return false; }, ms); }

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// A console broadcast request: a known code with a body, long enough to split.
std::string broadcastPacket(char fill) {
  const std::size_t length = common::TPacketFramer::ForProgram(common::TProgramKind::CoreService)
                                 .LengthOf(common::MSG_CON_BROADCAST_PLAY);
  return TPacketBuilder::Make(common::MSG_CON_BROADCAST_PLAY, std::string(length - 8, fill));
}

// The window in this process on free ports, with the idle limit and ticks shortened.
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    consolePort = test::freePort();
    voicePort = test::freePort();
    billingPort = test::freePort();
    udpPort = test::freePort();
    httpPort = test::freePort();
  }

  void TearDown() override {
    if (window) window->Destroy();
  }

  void writeSettings() {
    test::writeIni(dir / "VexoServer.Ini", {{"Settings", "ServerPort_Console", std::to_string(consolePort)},
                                            {"Settings", "VoicePort", std::to_string(voicePort)},
                                            {"Settings", "BillingPort", std::to_string(billingPort)},
                                            {"Settings", "ServerUdpPort", std::to_string(udpPort)},
                                            {"Settings", "ServerHttpPort", std::to_string(httpPort)},
                                            {"Settings", "LocalIp", "127.0.0.1"}});
  }

  void create() {
    writeSettings();
    TFrm_VexoServer::Options options;
    options.programFolder = dir.path();
    options.consoleIdleSeconds = kIdleSeconds;
    options.consoleSettings.idleTickMs = 1;
    options.consoleSettings.recvTickMs = 5;
    options.linkSettings.reconnectPeriodMs = 200;
    options.linkSettings.recvTickMs = 5;
    options.linkSettings.sendTickMs = 5;
    window = std::make_unique<TFrm_VexoServer>(options);
    window->SetConsoleHandler(common::MSG_CON_BROADCAST_PLAY, [this](const TConsolePeer&, const std::string& p) {
      consolePackets.push_back(p);
    });
    window->Create();
  }

  // Stops the window so that every log line is on disk.
  std::string stopAndReadLogs() {
    window->Destroy();
    return readLogs(dir.path());
  }

  test::TempDir dir;
  int consolePort = 0;
  int voicePort = 0;
  int billingPort = 0;
  int udpPort = 0;
  int httpPort = 0;
  std::unique_ptr<TFrm_VexoServer> window;
  std::vector<std::string> consolePackets;
};

TEST_F(WindowFixture, ConsoleStreamIsFramedAcrossReadsAndUnknownBytesAreLoggedWithoutClosing) {
  create();
  RawSocket console = RawSocket::ConnectTcp(consolePort);
  ASSERT_TRUE(console.valid());

  // One packet split over two writes with a pause: received once and whole.
  const std::string first = broadcastPacket('a');
  ASSERT_TRUE(console.send(first.substr(0, 100)));
  pause(150);
  ASSERT_TRUE(console.send(first.substr(100)));
  ASSERT_TRUE(waitFor([&] { return consolePackets.size() == 1; }));
  EXPECT_EQ(consolePackets[0], first);

  // Two packets in one write, with a heartbeat between them: two reads in order.
  const std::string second = broadcastPacket('b');
  const std::string third = broadcastPacket('c');
  ASSERT_TRUE(console.send(second + TPacketBuilder::HeaderOnly(common::MSG_CON_HEARTBEAT) + third));
  ASSERT_TRUE(waitFor([&] { return consolePackets.size() == 3; }));
  EXPECT_EQ(consolePackets[1], second);
  EXPECT_EQ(consolePackets[2], third);

  // An unknown code: logged as lost, the connection stays and keeps working.
  ASSERT_TRUE(console.send(TPacketBuilder::HeaderOnly(0x12345678) + "zz"));
  const std::string fourth = broadcastPacket('d');
  pause(50);
  ASSERT_TRUE(console.send(fourth));
  ASSERT_TRUE(waitFor([&] { return consolePackets.size() == 4; }));
  EXPECT_EQ(consolePackets[3], fourth);
  std::string ignored;
  EXPECT_TRUE(console.readReady(ignored));

  const std::string logs = stopAndReadLogs();
  EXPECT_EQ(countOf(logs, "(TFrm_VexoServer.DoLostReadInfo_Console) 解析控制台信息失败：127.0.0.1,"), 1u) << logs;
  EXPECT_NE(logs.find(",78563412000000007A7A\r\n"), std::string::npos) << logs;
}

TEST_F(WindowFixture, HeartbeatKeepsAConsoleAndASilentOneIsClosedAfterTheIdleLimit) {
  create();
  RawSocket talker = RawSocket::ConnectTcp(consolePort);
  RawSocket silent = RawSocket::ConnectTcp(consolePort);
  ASSERT_TRUE(talker.valid() && silent.valid());

  std::string scratch;
  bool talkerOpen = true;
  QElapsedTimer sinceBeat;
  sinceBeat.start();
  const bool silentClosed = waitFor(
      [&] {
        if (sinceBeat.elapsed() >= 250) {
          talker.send(TPacketBuilder::HeaderOnly(common::MSG_CON_HEARTBEAT));
          sinceBeat.restart();
        }
        talkerOpen = talkerOpen && talker.readReady(scratch);
        return !silent.readReady(scratch);
      },
      (kIdleSeconds + 3) * 1000);
  EXPECT_TRUE(silentClosed);
  // The talker outlived the silent one by the whole idle limit.
  for (int i = 0; i < 6; ++i) {
    talker.send(TPacketBuilder::HeaderOnly(common::MSG_CON_HEARTBEAT));
    pause(250);
    talkerOpen = talkerOpen && talker.readReady(scratch);
  }
  EXPECT_TRUE(talkerOpen);
}

TEST_F(WindowFixture, DatagramsAreCutIntoEveryPacketAndGarbageIsAnErrorLine) {
  create();
  std::vector<std::string> seen;
  for (std::uint32_t code : {common::MSG_CLT_HANDSHAKE, common::MSG_DISCOVER})
    window->SetUdpHandler(code, [&seen](const TDatagramPeer& peer, const std::string& p) {
      seen.push_back(std::to_string(common::TPacketHeaderRec::CodeOf(p)) + "@" + peer.ip);
    });
  RawSocket seat = RawSocket::BindUdp(0);
  const std::string handshake = TPacketBuilder::Make(common::MSG_CLT_HANDSHAKE, std::string(31, '\0'), 1);
  ASSERT_TRUE(seat.sendTo(udpPort, handshake + TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, 1234)));
  ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[0], std::to_string(common::MSG_CLT_HANDSHAKE) + "@127.0.0.1");
  EXPECT_EQ(seen[1], std::to_string(common::MSG_DISCOVER) + "@127.0.0.1");

  ASSERT_TRUE(seat.sendTo(udpPort, "garbage"));
  const std::string logs = [&] {
    pause(200);
    return stopAndReadLogs();
  }();
  EXPECT_NE(logs.find("[Error]  [0] (TFrm_VexoServer.DoLostReadInfo_Udp) 解析信息失败：127.0.0.1," +
                      std::to_string(seat.localPort()) + ",67617262616765"),
            std::string::npos)
      << logs;
}

TEST_F(WindowFixture, LinksConnectInTheBackgroundAndDispatchTheirPackets) {
  RawSocket voice = RawSocket::ListenTcp(voicePort);
  ASSERT_TRUE(voice.valid());
  create();
  // The billing interface is absent: start-up completes and shows both links as down at first.
  EXPECT_EQ(window->statusText(TFrm_VexoServer::PanelBilling), " 与语音转换服务断开连接");
  EXPECT_EQ(window->statusText(TFrm_VexoServer::PanelConsole), " 监听控制台[" + std::to_string(consolePort) + "]...");

  std::vector<std::string> voicePackets, billingPackets;
  window->SetVoiceHandler(common::MSG_VOI_IDLE, [&](const std::string& p) { voicePackets.push_back(p); });
  window->SetPubwinHandler(common::MSG_BIL_LINK_STATE, [&](const std::string& p) { billingPackets.push_back(p); });

  RawSocket voicePeer;
  ASSERT_TRUE(waitFor([&] {
    if (!voicePeer.valid()) voicePeer = voice.accept();
    return voicePeer.valid() && window->isVoiceLinked();
  }));
  EXPECT_EQ(window->statusText(TFrm_VexoServer::PanelVoice), " 连接语音台成功");
  const std::string idle = TPacketBuilder::Make(common::MSG_VOI_IDLE, std::string(8, '\0'));
  ASSERT_TRUE(voicePeer.send(idle.substr(0, 5)));
  pause(50);
  ASSERT_TRUE(voicePeer.send(idle.substr(5) + "\x01\x02\x03\x04\x05\x06\x07\x08"));
  ASSERT_TRUE(waitFor([&] { return voicePackets.size() == 1; }));
  EXPECT_EQ(voicePackets[0], idle);

  // The billing interface comes up later: the link finds it by itself.
  RawSocket billing = RawSocket::ListenTcp(billingPort);
  RawSocket billingPeer;
  ASSERT_TRUE(waitFor([&] {
    if (!billingPeer.valid()) billingPeer = billing.accept();
    return billingPeer.valid();
  }));
  ASSERT_TRUE(billingPeer.send(TPacketBuilder::HeaderOnly(common::MSG_BIL_LINK_STATE, 4)));
  ASSERT_TRUE(waitFor([&] { return billingPackets.size() == 1; }));
  ASSERT_TRUE(billingPeer.send(std::string("\xff\xff\xff\xff\x00\x00\x00\x00", 8)));

  // The voice program goes away: the link is down again.
  voicePeer.reset();
  ASSERT_TRUE(waitFor([&] { return !window->isVoiceLinked(); }));
  EXPECT_EQ(window->statusText(TFrm_VexoServer::PanelVoice), " 与语音台断开连接");

  pause(200);
  const std::string logs = stopAndReadLogs();
  EXPECT_NE(logs.find("(TFrm_VexoServer.DoLostReadInfo_Voice) \r\n"), std::string::npos) << logs;
  EXPECT_NE(logs.find("(TFrm_VexoServer.DoLostReadInfo_Pubwin) 计费接口解析信息失败：FFFFFFFF00000000\r\n"),
            std::string::npos)
      << logs;
}

TEST_F(WindowFixture, APortInUseFailsOnlyItsOwnChannel) {
  // Both the console port and the datagram port are taken by someone else.
  RawSocket takenTcp = RawSocket::ListenTcp(consolePort);
  RawSocket takenUdp = RawSocket::BindUdp(udpPort);
  ASSERT_TRUE(takenTcp.valid() && takenUdp.valid());
  RawSocket voice = RawSocket::ListenTcp(voicePort);
  create();
  EXPECT_EQ(window->statusText(TFrm_VexoServer::PanelConsole), " 监听控制台[" + std::to_string(consolePort) + "]失败");
  // Start-up went on: the voice link still connects.
  RawSocket voicePeer;
  EXPECT_TRUE(waitFor([&] {
    if (!voicePeer.valid()) voicePeer = voice.accept();
    return window->isVoiceLinked();
  }));
  const std::string logs = stopAndReadLogs();
  EXPECT_NE(logs.find("[Error]  [0] (TFrm_VexoServer.Create) seat datagram listener on port " +
                      std::to_string(udpPort)),
            std::string::npos)
      << logs;
}

TEST_F(WindowFixture, DestroyTwiceAndAFailingHandlerAreHarmless) {
  create();
  window->SetConsoleHandler(common::MSG_CON_BROADCAST_PLAY, [](const TConsolePeer&, const std::string&) {
    throw std::runtime_error("broken handler");
  });
  RawSocket console = RawSocket::ConnectTcp(consolePort);
  ASSERT_TRUE(console.send(broadcastPacket('x')));
  std::string scratch;
  pause(200);
  EXPECT_TRUE(console.readReady(scratch));
  const std::string logs = stopAndReadLogs();
  window->Destroy();
  EXPECT_NE(logs.find("broken handler"), std::string::npos) << logs;
  EXPECT_EQ(window->consoleServer(), nullptr);
  EXPECT_EQ(window->log(), nullptr);
}

}  // namespace
}  // namespace quorvan::core
