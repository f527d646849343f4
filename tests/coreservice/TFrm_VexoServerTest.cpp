#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TAutoMusicRec.h"
#include "common/protocol/TVolumeSetRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "coreservice/billing/TBillingLink.h"
#include "coreservice/TFrm_VexoServer.h"
#include "coreservice/activities/TCallMusicCSList.h"
#include "coreservice/activities/TRewardList.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "support/CoreServicePorts.h"
#include "support/PacketRecorder.h"
#include "support/RawSocket.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::core {
namespace {

using common::TPacketBuilder;
using test::RawSocket;
using test::serveEventsFor;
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

// Serves the event loop, feeding what the peer received into the recorder, until it holds count
// packets of the code.
bool receiveUntil(const RawSocket& peer, test::PacketRecorder& recorder, std::uint32_t code, std::size_t count) {
  return waitFor([&] {
    std::string bytes;
    peer.readReady(bytes);
    if (!bytes.empty()) recorder.feed(bytes);
    return recorder.countOf(code) >= count;
  });
}

// Accepts the window's link on a listening socket.
RawSocket acceptLink(const RawSocket& listener) {
  RawSocket peer;
  waitFor([&] { return (peer = listener.accept()).valid(); });
  return peer;
}

// The window in this process on free ports, with the idle limit and ticks shortened.
class WindowFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (window) window->Destroy();
  }

  void create() {
    ports.writeIni(dir.path());
    TFrm_VexoServer::Options options;
    options.programFolder = dir.path();
    options.consoleIdleSeconds = kIdleSeconds;
    options.consoleSettings.idleTickMs = 1;
    options.consoleSettings.recvTickMs = 5;
    options.linkSettings.reconnectPeriodMs = 200;
    options.linkSettings.recvTickMs = 5;
    options.linkSettings.sendTickMs = 5;
    options.songSaveMs = 50;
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
  test::CoreServicePorts ports;
  std::unique_ptr<TFrm_VexoServer> window;
  std::vector<std::string> consolePackets;
};

// Each kind of line a peer can cause is rate-limited, but not their sum nor their size: however
// much the core logs, its log keeps to the day's bound (a burst, then its share of the day) and
// tells what it left out. Before, all of it was written.
TEST_F(WindowFixture, TheLogKeepsToItsDayBoundAndTellsWhatItLeftOut) {
  constexpr auto kBurstBytes = static_cast<double>(TFrm_VexoServer::kLogBurstBytes);
  constexpr double kBytesAMs =
      (static_cast<double>(TFrm_VexoServer::kLogBytesADay) - kBurstBytes) / (24.0 * 60 * 60 * 1000);
  QElapsedTimer sinceStart;
  sinceStart.start();
  create();
  const std::string text(1000, 'x');
  for (std::uint64_t bytes = 0; bytes < 4 * TFrm_VexoServer::kLogBurstBytes; bytes += text.size())
    window->logLine(0, "WindowFixture", text);
  const std::string logs = stopAndReadLogs();
  const auto elapsedMs = static_cast<double>(sinceStart.elapsed());
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "Log"))
    if (entry.is_regular_file()) bytes += entry.file_size();
  // The bound, with one notice's debt.
  EXPECT_LE(static_cast<double>(bytes), kBurstBytes + kBytesAMs * elapsedMs + 512);
  const auto at = logs.find("log bound (");
  ASSERT_NE(at, std::string::npos) << "no line tells what the bound left out";
  EXPECT_GT(std::stoull(logs.substr(logs.find("): ", at) + 3)), 0u);
}

TEST_F(WindowFixture, ConsoleStreamIsFramedAcrossReadsAndUnknownBytesAreLoggedWithoutClosing) {
  create();
  RawSocket console = RawSocket::ConnectTcp(ports.console);
  ASSERT_TRUE(console.valid());

  // One packet split over two writes with a pause: received once and whole.
  const std::string first = broadcastPacket('a');
  ASSERT_TRUE(console.send(first.substr(0, 100)));
  serveEventsFor(150);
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
  serveEventsFor(50);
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
  RawSocket talker = RawSocket::ConnectTcp(ports.console);
  RawSocket silent = RawSocket::ConnectTcp(ports.console);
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
    serveEventsFor(250);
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
  ASSERT_TRUE(seat.sendTo(ports.serverUdp, handshake + TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, 1234)));
  ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[0], std::to_string(common::MSG_CLT_HANDSHAKE) + "@127.0.0.1");
  EXPECT_EQ(seen[1], std::to_string(common::MSG_DISCOVER) + "@127.0.0.1");

  ASSERT_TRUE(seat.sendTo(ports.serverUdp, "garbage"));
  const std::string logs = [&] {
    serveEventsFor(200);
    return stopAndReadLogs();
  }();
  EXPECT_NE(logs.find("[Error]  [0] (TFrm_VexoServer.DoLostReadInfo_Udp) 解析信息失败：127.0.0.1," +
                      std::to_string(seat.localPort()) + ",67617262616765"),
            std::string::npos)
      << logs;
}

// A seat's reports are handled where they are read: the main thread, not served here, is not
// needed for a report to be judged (this one is refused, which the log shows).
TEST_F(WindowFixture, SeatReportsAreHandledWithoutTheMainThread) {
  create();
  RawSocket seat = RawSocket::BindUdp(0);
  common::TTwoPieceTextRec status;
  status.text = "{pcname:";
  common::THardwareInfoRec hardware;
  hardware.text = "{pcname:";
  ASSERT_TRUE(seat.sendTo(ports.serverUdp, TPacketBuilder::MakeRec(common::MSG_CLT_PC_STATUS, status)));
  ASSERT_TRUE(seat.sendTo(ports.serverUdp, TPacketBuilder::MakeRec(common::MSG_CLT_HARDWARE_INFO, hardware)));
  auto bothRefused = [&] {
    const std::string logs = readLogs(dir.path());
    return logs.find("status report from 127.0.0.1 is no JSON object: dropped") != std::string::npos &&
           logs.find("hardware report from 127.0.0.1 is no JSON object: dropped") != std::string::npos;
  };
  QElapsedTimer timer;
  timer.start();
  while (!bothRefused() && timer.elapsed() < test::kChildWaitMs) QThread::msleep(10);
  EXPECT_TRUE(bothRefused()) << readLogs(dir.path());
}

TEST_F(WindowFixture, LinksConnectInTheBackgroundAndDispatchTheirPackets) {
  RawSocket voice = RawSocket::ListenTcp(ports.voice);
  ASSERT_TRUE(voice.valid());
  create();
  // The billing interface is absent: start-up completes and shows both links as down at first.
  EXPECT_EQ(window->statusText(TFrm_VexoServer::PanelBilling), " 与语音转换服务断开连接");
  EXPECT_EQ(window->statusText(TFrm_VexoServer::PanelConsole), " 监听控制台[" + std::to_string(ports.console) + "]...");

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
  serveEventsFor(50);
  ASSERT_TRUE(voicePeer.send(idle.substr(5) + "\x01\x02\x03\x04\x05\x06\x07\x08"));
  ASSERT_TRUE(waitFor([&] { return voicePackets.size() == 1; }));
  EXPECT_EQ(voicePackets[0], idle);

  // The billing interface comes up later: the link finds it by itself.
  RawSocket billing = RawSocket::ListenTcp(ports.billing);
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

  serveEventsFor(200);
  const std::string logs = stopAndReadLogs();
  EXPECT_NE(logs.find("(TFrm_VexoServer.DoLostReadInfo_Voice) \r\n"), std::string::npos) << logs;
  EXPECT_NE(logs.find("(TFrm_VexoServer.DoLostReadInfo_Pubwin) 计费接口解析信息失败：FFFFFFFF00000000\r\n"),
            std::string::npos)
      << logs;
}

TEST_F(WindowFixture, APortInUseEndsTheStartUp) {
  RawSocket takenTcp = RawSocket::ListenTcp(ports.console);
  ASSERT_TRUE(takenTcp.valid());
  create();
  EXPECT_FALSE(window->isCreated() && window->startError().empty());
  EXPECT_EQ(window->statusText(TFrm_VexoServer::PanelConsole), " 监听控制台[" + std::to_string(ports.console) + "]失败");
  EXPECT_NE(window->startError().find("console listener: "), std::string::npos) << window->startError();
  EXPECT_NE(window->startError().find(":" + std::to_string(ports.console) + ": Address already in use"),
            std::string::npos)
      << window->startError();
  const std::string logs = stopAndReadLogs();
  EXPECT_NE(logs.find("[Error]  [0] (TFrm_VexoServer.Create) console listener: "), std::string::npos) << logs;
}

TEST_F(WindowFixture, DestroyTwiceAndAFailingHandlerAreHarmless) {
  create();
  window->SetConsoleHandler(common::MSG_CON_BROADCAST_PLAY, [](const TConsolePeer&, const std::string&) {
    throw std::runtime_error("broken handler");
  });
  RawSocket console = RawSocket::ConnectTcp(ports.console);
  ASSERT_TRUE(console.send(broadcastPacket('x')));
  std::string scratch;
  serveEventsFor(200);
  EXPECT_TRUE(console.readReady(scratch));
  const std::string logs = stopAndReadLogs();
  window->Destroy();
  EXPECT_NE(logs.find("broken handler"), std::string::npos) << logs;
  EXPECT_EQ(window->consoleServer(), nullptr);
  EXPECT_EQ(window->log(), nullptr);
}

TEST_F(WindowFixture, AConsoleVolumeChangeReachesTheVoiceProgramTheConsolesAndTheIni) {
  RawSocket voice = RawSocket::ListenTcp(ports.voice);
  create();
  RawSocket voicePeer = acceptLink(voice);
  ASSERT_TRUE(voicePeer.valid());
  test::PacketRecorder voiceIn(common::TProgramKind::Voice);
  test::PacketRecorder consoleIn(common::TProgramKind::Console);
  // A voice program that connects is given the cafe's volumes; so is a console.
  ASSERT_TRUE(receiveUntil(voicePeer, voiceIn, common::MSG_VOI_SET_VOLUMES, 1));
  RawSocket console = RawSocket::ConnectTcp(ports.console);
  ASSERT_TRUE(receiveUntil(console, consoleIn, common::MSG_CON_VOLUMES, 1));

  common::TVolumeSetRec change;
  change.callVolume = 30;
  change.broadcastVolume = 40;
  change.musicVolume = 50;
  ASSERT_TRUE(console.send(TPacketBuilder::MakeRec(common::MSG_CON_SET_VOLUMES, change)));
  ASSERT_TRUE(receiveUntil(voicePeer, voiceIn, common::MSG_VOI_SET_VOLUMES, 2));
  ASSERT_TRUE(receiveUntil(console, consoleIn, common::MSG_CON_VOLUMES, 2));
  common::TVolumeSetRec toVoice;
  ASSERT_TRUE(TPacketBuilder::ReadRec(voiceIn.packetsOf(common::MSG_VOI_SET_VOLUMES)[1].bytes, toVoice));
  EXPECT_EQ(toVoice.callVolume, 30);
  EXPECT_EQ(toVoice.broadcastVolume, 40);
  EXPECT_EQ(toVoice.musicVolume, 50);

  common::TAutoMusicRec autoMusic;
  autoMusic.autoMusic = 1;
  ASSERT_TRUE(console.send(TPacketBuilder::MakeRec(common::MSG_CON_SET_AUTO_MUSIC, autoMusic)));
  ASSERT_TRUE(waitFor([&] { return window->songs()->GetAutoMusic(); }));
  // The settings file is written off the main thread, after the switch and the volumes took hold.
  EXPECT_TRUE(waitFor([&] {
    const platform::IniFile written(dir / "VexoServer.Ini");
    return written.readBool("AutoMusic", "IsAutoMusic", false) && written.readInteger("Volume", "MusicVolume", 0) == 50;
  }));

  const platform::IniFile ini(dir / "VexoServer.Ini");
  EXPECT_EQ(ini.readInteger("Volume", "CallVolume", 0), 30);
  EXPECT_EQ(ini.readInteger("Volume", "CustomVolume", 0), 40);
  EXPECT_EQ(ini.readInteger("Volume", "MusicVolume", 0), 50);
  EXPECT_TRUE(ini.readBool("AutoMusic", "IsAutoMusic", false));
  // Only those two sections are written back; missing Settings keys stay missing.
  EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"Settings", "Volume", "AutoMusic"}));
  EXPECT_FALSE(ini.keyExists("Settings", "VoiceIp"));
  EXPECT_TRUE(voiceIn.violations().empty());
  EXPECT_TRUE(consoleIn.violations().empty());
}

TEST_F(WindowFixture, SeatDatagramsAndBillingPacketsReachTheirAreasAndSecretsStayOutOfTheLog) {
  RawSocket billing = RawSocket::ListenTcp(ports.billing);
  create();
  RawSocket billingPeer = acceptLink(billing);
  ASSERT_TRUE(billingPeer.valid());
  // The link opens with a heartbeat, long before the heartbeat timer's turn, and a request (the
  // protection check that names no PC): the billing interface takes it for the core's from the start.
  test::PacketRecorder billingIn(common::TProgramKind::BillingInterface);
  ASSERT_TRUE(receiveUntil(billingPeer, billingIn, common::MSG_BIL_HEARTBEAT, 1));
  ASSERT_TRUE(receiveUntil(billingPeer, billingIn, common::MSG_BIL_PROTECT_QUERY, 1));

  // A seat's handshake registers it and is answered at ClientUdpPort; a probe gets the answer text.
  RawSocket seatListener = RawSocket::BindUdp(ports.clientUdp);
  RawSocket seat = RawSocket::BindUdp(0);
  ASSERT_TRUE(seatListener.valid() && seat.valid());
  common::THandshakeRec hello;
  hello.text = "PC07";
  ASSERT_TRUE(seat.sendTo(ports.serverUdp, TPacketBuilder::MakeRec(common::MSG_CLT_HANDSHAKE, hello, common::kHandshakeFirst)));
  std::string answer;
  ASSERT_TRUE(waitFor([&] {
    seatListener.readReady(answer);
    return !answer.empty();
  }));
  EXPECT_EQ(answer, TPacketBuilder::HandshakeAnswer());
  EXPECT_TRUE(window->rewards()->IsKnownSeat("127.0.0.1"));
  ASSERT_TRUE(seat.sendTo(ports.serverUdp, TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, seat.localPort())));
  std::string probe;
  ASSERT_TRUE(waitFor([&] {
    seat.readReady(probe);
    return !probe.empty();
  }));
  EXPECT_EQ(probe, common::kDiscoverAnswer);

  ASSERT_TRUE(billingPeer.send(TPacketBuilder::HeaderOnly(common::MSG_BIL_LINK_STATE, common::kBillingLinkStarted)));
  ASSERT_TRUE(waitFor([&] { return window->billing()->LinkState() == common::kBillingLinkStarted; }));
  // Bytes that cannot be framed, with a member's password after them: only the header is shown.
  ASSERT_TRUE(billingPeer.send(TPacketBuilder::HeaderOnly(0x7F000001) + "pw=SECRET"));
  serveEventsFor(200);
  const std::string logs = stopAndReadLogs();
  EXPECT_NE(logs.find("计费接口解析信息失败：0100007F00000000 (+9 bytes not shown)\r\n"), std::string::npos) << logs;
  EXPECT_EQ(logs.find(common::BytesToHex("SECRET")), std::string::npos) << logs;
  EXPECT_EQ(logs.find("SECRET"), std::string::npos) << logs;
}

TEST_F(WindowFixture, QueuedSongsAreSavedAndComeBackAfterARestart) {
  create();
  TCallMusicRow row;
  row.id = "CMT-1";
  row.name = "月亮代表我的心";
  row.singer = "邓丽君";
  row.ip = "127.0.0.1";
  row.pcname = "PC01";
  row.url = "http://127.0.0.1/client/music/a.mp3";
  std::int32_t position = -1;
  ASSERT_EQ(window->songs()->AddRow(row, 0, position), 0);
  const auto file = dir / TCallMusicCSList::kQueueFileName;
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(file); }));

  window->Destroy();
  window.reset();
  create();
  const auto rows = window->songs()->Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "CMT-1");
  EXPECT_EQ(rows[0].name, "月亮代表我的心");
}

}  // namespace
}  // namespace quorvan::core
