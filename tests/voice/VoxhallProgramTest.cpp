// The Voxhall program as a child process on free loopback ports: done reports after the sound
// really played, idle reports, speech converted ahead and played, bad input, the queue file
// across a restart, discovery answers and the single instance.

#include "VoxhallFixture.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "support/ChildProgram.h"
#include "support/DesktopWindowManager.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/RawSocket.h"
#include "support/SilentPeer.h"
#include "support/TempDir.h"
#include "support/TestFileServer.h"
#include "support/WaitFor.h"
#include "support/Xdotool.h"
#include "seatclient/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace quorvan::voice {
namespace {

using common::TPacketBuilder;
using test::waitFor;

using test::bodyOf;
using test::playPacket;
using test::sendServingEvents;

using VoxhallProgram = test::VoxhallFixture;

// What the program answers a discovery probe on its port; empty when it does not within the wait.
std::string discoveryAnswer(int port) {
  test::RawSocket udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in me = test::loopback(0);
  if (::bind(udp.fd(), reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) return {};
  socklen_t len = sizeof me;
  ::getsockname(udp.fd(), reinterpret_cast<sockaddr*>(&me), &len);
  const std::string probe = TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, ntohs(me.sin_port));
  const sockaddr_in target = test::loopback(port);
  std::string answer;
  waitFor([&] {
    ::sendto(udp.fd(), probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    pollfd p{udp.fd(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) return false;
    char buffer[64];
    const ssize_t n = ::recv(udp.fd(), buffer, sizeof buffer, 0);
    answer.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return true;
  });
  return answer;
}

// The program's resident memory in KiB, from /proc; -1 when it cannot be read.
long residentKiB(std::int64_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST_F(VoxhallProgram, DoneComesAfterTheSoundThenIdleReportsFollow) {
  test::writeWaveMs(voice("one.wav"), 1000);
  startProgram();
  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(link.send(playPacket("CCT1", "2,one.wav,,200")));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_PLAY_DONE, 1));
  EXPECT_GE(timer.elapsed(), 1000 + 200) << "the done report waited for the sound and its pause";
  EXPECT_EQ(bodyOf<common::TVoiceIdRec>(link.received().packetsOf(common::MSG_VOI_PLAY_DONE)[0]),
            (common::TVoiceIdRec{"CCT1", 3}));

  // The emptied queue is reported after 10 to 15 seconds, then every 5 seconds with the count.
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_IDLE, 2, 40000));
  const auto idle = link.received().packetsOf(common::MSG_VOI_IDLE);
  const auto first = bodyOf<common::TVoiceIdleRec>(idle[0]);
  const auto second = bodyOf<common::TVoiceIdleRec>(idle[1]);
  EXPECT_GE(first.idleSeconds, 10);
  EXPECT_LE(first.idleSeconds, 16);
  EXPECT_NEAR(second.idleSeconds - first.idleSeconds, 5, 1);

  // A sound heard between two checks starts the count again: the next report counts from its
  // end, not from the idle time before it (the core drops the songs it has shown as playing).
  ASSERT_TRUE(link.send(playPacket("CCT2", "2,one.wav,,0")));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_PLAY_DONE, 2));
  QElapsedTimer sinceDone;
  sinceDone.start();
  std::optional<common::TVoiceIdleRec> next;
  ASSERT_TRUE(link.received().waitUntil(
      [&](const std::vector<test::RecordedPacket>& packets) {
        std::size_t dones = 0;
        for (const auto& p : packets) {
          if (p.code == common::MSG_VOI_PLAY_DONE) ++dones;
          if (dones == 2 && p.code == common::MSG_VOI_IDLE) {
            next = bodyOf<common::TVoiceIdleRec>(p);
            return true;
          }
        }
        return false;
      },
      40000));
  EXPECT_LE(next->idleSeconds, sinceDone.elapsed() / 1000 + 2) << "idle time counted from before the sound";
  EXPECT_GE(next->idleSeconds, 10);
  EXPECT_TRUE(link.received().violations().empty());
}

TEST_F(VoxhallProgram, SpeechConvertedAheadPlaysFromCustomVoice) {
  startProgram();
  const std::string text = "请三号机的顾客到前台";
  common::TVoiceTtsRec tts;
  tts.id = "VCT1";
  tts.text = text;
  ASSERT_TRUE(link.send(TPacketBuilder::MakeRec(common::MSG_VOI_TTS, tts)));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_TTS_DONE, 1));
  EXPECT_EQ(bodyOf<common::TVoiceIdRec>(link.received().packetsOf(common::MSG_VOI_TTS_DONE)[0]),
            (common::TVoiceIdRec{"VCT1", 1}));
  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(link.send(playPacket("CCT2", "1,\"" + text + "\",,0")));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_PLAY_DONE, 1));
  EXPECT_GE(timer.elapsed(), 1000) << "the converted speech was heard, not skipped";

  // A text with no converter output fails; "-w evil.wav" is text, not an option.
  common::TVoiceTtsRec evil;
  evil.id = "VCT2";
  evil.text = "-w evil.wav";
  ASSERT_TRUE(link.send(TPacketBuilder::MakeRec(common::MSG_VOI_TTS, evil)));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_TTS_DONE, 2));
  for (const auto& folder : {dir.path(), dir.path() / "Converter", dir.path() / "CustomVoice"})
    EXPECT_FALSE(std::filesystem::exists(folder / "evil.wav")) << folder;
}

TEST_F(VoxhallProgram, BadInputIsLoggedAndTheProgramKeepsServing) {
  test::writeWaveMs(voice("ok.wav"), 200);
  startProgram();
  ASSERT_TRUE(link.send(std::string("\x09\x08\x07\x06junkjunk", 12)));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "解析信息失败"); }));
  ASSERT_TRUE(link.send(playPacket("FEW", "2,ok.wav")));          // fewer than four fields: dropped
  ASSERT_TRUE(link.send(playPacket("GONE", "2,missing.wav,,0")));  // never sounds: no done report
  test::writeFile(voice("bad.mp3"), "ID3 not really an mp3");
  ASSERT_TRUE(link.send(playPacket("BADMP3", "2,\"" + voice("bad.mp3").string() + "\",,0", 2)));
  // A song address where nothing answers.
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::freePort()) + "/song.mp3";
  ASSERT_TRUE(link.send(playPacket("DEADSONG", "2," + dead + ",,0", 2)));
  ASSERT_TRUE(link.send(playPacket("OK", "2,ok.wav,,0")));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_PLAY_DONE, 3));
  std::vector<std::string> ids;
  for (const auto& p : link.received().packetsOf(common::MSG_VOI_PLAY_DONE)) ids.push_back(bodyOf<common::TVoiceIdRec>(p).id);
  // Songs that cannot play are reported done at once (the core then drops them); a broadcast
  // that never sounded is not reported as heard. The log writer may trail the report.
  EXPECT_EQ(ids, (std::vector<std::string>{"BADMP3", "DEADSONG", "OK"}));
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "announcement GONE not heard"); }));
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "announcement BADMP3 not heard"); }));
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "announcement DEADSONG not heard"); }));
  // Half a packet now and the rest later is still one packet.
  const std::string whole = playPacket("SPLIT", "2,ok.wav,,0");
  ASSERT_TRUE(link.send(whole.substr(0, 100)));
  test::serveEventsFor(200);
  ASSERT_TRUE(link.send(whole.substr(100)));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_PLAY_DONE, 4));
  EXPECT_TRUE(program.isRunning());
}

// Control bytes (NUL and a line break among them) in an announcement's ID and file name reach the
// log as \xNN: every line stays one line, readable, with nothing raw of the sender's in it.
TEST_F(VoxhallProgram, ControlBytesOfAnAnnouncementAreLoggedEscaped) {
  startProgram();
  const std::string id("J\0\x01\n\x1b" "4", 6);
  ASSERT_TRUE(link.send(playPacket(id, "2,\"..\\\x07up\r\n.wav\",,0")));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "announcement J\\x00\\x01\\x0A\\x1B4 not heard"); }))
      << program.output();
  EXPECT_TRUE(test::logContains(dir.path(), "outside DefaultVoice: ..\\\\x07up\\x0D\\x0A.wav"));
  for (const auto& line : test::readLogLines(dir.path()))
    for (const char c : line)
      ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\t') << "a raw control byte in: " << line;
  EXPECT_TRUE(program.isRunning());
}

TEST_F(VoxhallProgram, FloodsOfHeartbeatsAndJunkWriteAFewCountedLines) {
  test::writeWaveMs(voice("ok.wav"), 200);
  startProgram();
  test::VoiceLinkClient junkLink;
  ASSERT_TRUE(junkLink.connect(port));
  constexpr int kHeartbeats = 100000;
  constexpr std::size_t kJunkBytes = 256 * 1024;
  std::string heartbeats;
  for (int i = 0; i < kHeartbeats; ++i) heartbeats += TPacketBuilder::HeaderOnly(common::MSG_VOI_HEARTBEAT);
  ASSERT_TRUE(junkLink.send(std::string(kJunkBytes, '\x5a')));
  ASSERT_TRUE(link.send(heartbeats));
  // Behind the flood on the same connection: done once every heartbeat was read.
  ASSERT_TRUE(link.send(playPacket("AFTER", "2,ok.wav,,0")));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_PLAY_DONE, 1, 60000));
  const auto lines = test::readLogLines(dir.path());
  std::size_t longest = 0;
  for (const auto& line : lines) longest = std::max(longest, line.size());
  EXPECT_LT(lines.size(), 300u) << "one line per heartbeat or per junk read";
  EXPECT_LT(longest, 5000u) << "a line carried the whole junk";
  junkLink.close();
  EXPECT_TRUE(program.isRunning());
}

// Any peer may fill the download queue: 30,000 records of 137 stock files, each naming another
// server (one that takes connections and never answers, the rest refusing them), leave memory
// and the log bounded, and the program answers discovery and serves the core's link meanwhile.
TEST_F(VoxhallProgram, AFloodOfDownloadRecordsLeavesMemoryAndLogBounded) {
  test::writeWaveMs(voice("ok.wav"), 200);
  test::SilentPeer silent;
  ASSERT_TRUE(silent.Listen());
  startProgram();
  ASSERT_TRUE(link.send(playPacket("BEFORE", "2,ok.wav,,0")));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_PLAY_DONE, 1));
  const long before = residentKiB(program.pid());
  ASSERT_GT(before, 0);

  constexpr int kRecords = 30000;
  std::string flood;
  for (int i = 0; i < kRecords; ++i) {
    const std::string host = i % 10 == 0 ? "127.0.0.1" : "127.0." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1);
    const std::string url = "http://" + host + ":" + std::to_string(silent.port()) + "/v" + std::to_string(i) + "/";
    flood += TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD, common::TVoiceDownloadRec{3, "x", url});
  }
  QElapsedTimer timer;
  timer.start();
  test::VoiceLinkClient stranger;
  ASSERT_TRUE(stranger.connect(port));
  std::thread sender([&] { stranger.send(flood); });
  EXPECT_EQ(discoveryAnswer(port), common::kDiscoverAnswer) << "during the flood";
  sender.join();
  // Behind the flood on its connection: read once the whole flood was.
  ASSERT_TRUE(stranger.send(playPacket("AFTER", "2,ok.wav,,0")));
  ASSERT_TRUE(stranger.received().waitForCount(common::MSG_VOI_PLAY_DONE, 1, 120000));
  const long after = residentKiB(program.pid());
#if !defined(__SANITIZE_ADDRESS__)
  // Unbounded, the records' 4.1 million entries took some 500 MB.
  EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
#endif
  std::cout << "resident memory: " << before / 1024 << " MiB before, " << after / 1024 << " MiB after the flood\n";

  EXPECT_EQ(discoveryAnswer(port), common::kDiscoverAnswer) << "after the flood";
  ASSERT_TRUE(link.send(playPacket("CORE", "2,ok.wav,,0")));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_PLAY_DONE, 2));

  // One counted line tells the dropped entries; the log grows with time, not with the flood.
  test::CountedLines counted;
  EXPECT_TRUE(waitFor([&] {
    counted = test::countedLines(test::readLogLines(dir.path()), "download queue full, dropped: ");
    return counted.AllTold();
  })) << counted.Describe();
  EXPECT_GT(counted.lastInAll, static_cast<std::uint64_t>(kRecords) * 137 / 2) << counted.Describe();
  EXPECT_LT(counted.shown, 10 + static_cast<std::size_t>(timer.elapsed() / 1000)) << counted.Describe();
  const auto lines = test::readLogLines(dir.path());
  EXPECT_LT(lines.size(), 200 + 80 * static_cast<std::size_t>(timer.elapsed() / 1000));
  EXPECT_TRUE(program.isRunning());
}

// Download records that are refused (no web address) or wait (the core has no address yet) come
// by the thousand from any peer: a few counted lines a second of each, and their count once they
// stop; a refused record after the flood has its own line again.
TEST_F(VoxhallProgram, AFloodOfRefusedOrWaitingDownloadRecordsWritesAFewCountedLines) {
  test::writeWaveMs(voice("ok.wav"), 200);
  startProgram();
  constexpr std::uint64_t kRecords = 20000;
  std::string flood;
  for (std::uint64_t i = 0; i < kRecords; ++i) {
    flood += TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD,
                                     common::TVoiceDownloadRec{1, "x", "ftp://h/v" + std::to_string(i) + ".wav"});
    flood += TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD, common::TVoiceDownloadRec{3, "x", ""});
  }
  test::VoiceLinkClient stranger;
  ASSERT_TRUE(stranger.connect(port));
  ASSERT_EQ(sendServingEvents(stranger, flood + playPacket("AFTER", "2,ok.wav,,0")), 1u);
  ASSERT_TRUE(waitFor([&] { return stranger.received().countOf(common::MSG_VOI_PLAY_DONE) == 1; }, 120000));
  for (const char* kind : {"voice download refused: ", "voice download waits: "}) {
    const auto counted = test::waitForAllCounted(dir.path(), kind, kRecords);
    EXPECT_TRUE(counted.AllTold() && counted.lastInAll == kRecords) << kind << counted.Describe();
    EXPECT_LT(counted.shown, 200u) << kind << counted.Describe();
  }
  ASSERT_TRUE(link.send(TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD, common::TVoiceDownloadRec{1, "x", "ftp://after/a.wav"})));
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "voice download refused: folder \"x\", address \"ftp://after/a.wav\""); }));
  EXPECT_TRUE(program.isRunning());
}

// A flood of play requests from any peer, as fast as the program reads them: the log keeps to
// its bound (a burst, then its share of the day's bytes) and tells what it left out, and a call
// from the core that comes once the announcement table is full is still played and reported.
TEST_F(VoxhallProgram, AFloodOfPlayRequestsKeepsTheLogToItsBoundAndACallStillPlays) {
  // The program's bound: 64 MiB a day, 256 KiB of it at once.
  constexpr double kBurstBytes = 256 * 1024;
  constexpr double kBytesAMs = (64.0 * 1024 * 1024 - kBurstBytes) / (24.0 * 60 * 60 * 1000);
  constexpr int kFloodMs = 15000;
  test::writeWaveMs(voice("peer.wav"), 3000);
  test::writeWaveMs(voice("call.wav"), 200);
  QElapsedTimer sinceStart;
  sinceStart.start();
  startProgram();
  // An ordinary announcement's line shows the head of its packet.
  ASSERT_TRUE(link.send(playPacket("FIRST", "2,call.wav,,0", 1, 1)));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_PLAY_DONE, 1));
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "bytes not shown)"); }));

  test::VoiceLinkClient stranger;
  ASSERT_TRUE(stranger.connect(port));
  std::string batch;
  for (int i = 0; i < 50; ++i) batch += playPacket("PEER" + std::to_string(i), "2,peer.wav,,0", 3, 9);
  const std::size_t sent = 50 * sendServingEvents(stranger, batch, kFloodMs);
  ASSERT_GT(sent, 0u);
  ASSERT_TRUE(link.send(playPacket("CALL", "2,call.wav,,0", 1, 0)));
  const bool called = waitFor([&] { return link.received().countOf(common::MSG_VOI_PLAY_DONE) == 2; }, 30000);
  EXPECT_TRUE(called) << "the core's call was dropped for the peer's flood";
  if (called) EXPECT_EQ(bodyOf<common::TVoiceIdRec>(link.received().packetsOf(common::MSG_VOI_PLAY_DONE).back()).id, "CALL");
  test::serveEventsFor(2500);  // the log's writer pauses between its batches
  const double elapsedMs = static_cast<double>(sinceStart.elapsed());
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "Log"))
    if (entry.is_regular_file()) bytes += entry.file_size();
  std::cout << sent << " play requests (" << sent * batch.size() / 50 / 1024 << " KiB) in " << kFloodMs / 1000
            << " s: log " << bytes << " bytes after " << elapsedMs / 1000 << " s\n";
  // The bound, with one notice's debt.
  EXPECT_LE(static_cast<double>(bytes), kBurstBytes + kBytesAMs * elapsedMs + 512);
  ASSERT_TRUE(program.terminate());
  std::uint64_t leftOut = 0;
  for (const auto& line : test::readLogLines(dir.path())) {
    const auto at = line.find("log bound (");
    if (at != std::string::npos) leftOut += std::stoull(line.substr(line.find("): ", at) + 3));
  }
  EXPECT_GT(leftOut, 0u) << "no line tells what the bound left out";
}

// Never-answering servers fill the download queue (and its room for more); a file the core sends
// after them is not dropped but fetched once each of them has failed once, before any of them is
// tried again.
TEST_F(VoxhallProgram, TheCoresFileAfterAFloodOfSilentServersIsFetchedOnceEachFailedOnce) {
  test::writeWaveMs(voice("ok.wav"), 200);
  constexpr int kServers = 4;
  constexpr int kRecords = 60;  // of 137 stock files each: past the queue's 8192
  constexpr int kOnceFailedBoundMs = 60000;
  std::vector<std::unique_ptr<test::SilentPeer>> silent;
  for (int i = 0; i < kServers; ++i) {
    silent.push_back(std::make_unique<test::SilentPeer>());
    ASSERT_TRUE(silent.back()->Listen());
  }
  test::TestFileServer server;
  server.setBody("/voice/a.wav", test::waveBytes(500));
  startProgram();
  std::string flood;
  for (int i = 0; i < kRecords; ++i) {
    const std::string url = "http://127.0.0.1:" + std::to_string(silent[i % kServers]->port()) + "/v" + std::to_string(i) + "/";
    flood += TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD, common::TVoiceDownloadRec{3, "x", url});
  }
  test::VoiceLinkClient stranger;
  ASSERT_TRUE(stranger.connect(port));
  ASSERT_TRUE(stranger.send(flood));
  // Behind the flood on its connection: read once the whole flood was.
  ASSERT_TRUE(stranger.send(playPacket("AFTER", "2,ok.wav,,0")));
  ASSERT_TRUE(stranger.received().waitForCount(common::MSG_VOI_PLAY_DONE, 1, 60000));
  ASSERT_TRUE(link.send(TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD,
                                                common::TVoiceDownloadRec{1, "xiaoyan", server.base() + "/voice/a.wav"})));
  ASSERT_TRUE(waitFor([&] {
    return std::all_of(silent.begin(), silent.end(), [](const auto& peer) { return peer->connections() >= 1; });
  }, 60000));
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(dir.path() / "DefaultVoice" / "xiaoyan" / "a.wav"); },
                      kOnceFailedBoundMs));
  EXPECT_EQ(server.count("GET /voice/a.wav"), 1);
  EXPECT_FALSE(test::logContains(dir.path(), "download queue full, dropped: "));
  EXPECT_TRUE(test::logContains(dir.path(), "download queue full, set aside for a server that did not answer, gave way: "));
}

// Any PC may connect to the voice program and close at speed: a few counted lines a second, and
// the count of those left out once the churn is over, without another connection, and at the
// stop right after a churn.
TEST_F(VoxhallProgram, ConnectionChurnWritesAFewCountedLinesAndTheirCountOnceItEndsAndAtTheStop) {
  startProgram();  // a probe of the port, then the core's link, which stays
  constexpr int kChurn = 300;
  ASSERT_EQ(test::connectAndClose(port, kChurn), kChurn);
  const struct {
    const char* kind;
    std::uint64_t churned;
  } kinds[] = {{"客户端连接：", kChurn + 2}, {"客户端断开连接：", kChurn + 1}};
  for (const auto& [kind, churned] : kinds) {
    const auto counted = test::waitForAllCounted(dir.path(), kind, churned);
    EXPECT_TRUE(counted.AllTold() && counted.lastInAll == churned) << kind << ": " << counted.Describe();
    EXPECT_LT(counted.shown, static_cast<std::size_t>(kChurn) / 4) << kind;
  }

  // Another churn, and the stop signal at once: within the second its rest would wait for.
  ASSERT_EQ(test::connectAndClose(port, kChurn), kChurn);
  ASSERT_TRUE(program.terminate());
  const auto lines = test::readLogLines(dir.path());
  for (const auto& [kind, churned] : kinds) {
    const auto counted = test::countedLines(lines, kind);
    EXPECT_TRUE(counted.AllTold()) << kind << ": " << counted.Describe();
    EXPECT_GT(counted.lastInAll, churned) << kind << ": no count at the stop";
  }
}

TEST_F(VoxhallProgram, WithoutTheMediaLibrarysPluginsItSaysSoAndReportsNothingAsHeard) {
  test::writeWaveMs(voice("ok.wav"), 300);
  // An empty plugin folder and a registry of its own: no player, no sink, no decoder.
  const auto none = dir.path() / "no-plugins";
  std::filesystem::create_directories(none);
  qputenv("GST_PLUGIN_SYSTEM_PATH_1_0", QByteArray::fromStdString(none.string()));
  qputenv("GST_PLUGIN_PATH_1_0", QByteArray::fromStdString(none.string()));
  qputenv("GST_REGISTRY_1_0", QByteArray::fromStdString((dir.path() / "registry.bin").string()));
  startProgram();
  qunsetenv("GST_PLUGIN_SYSTEM_PATH_1_0");
  qunsetenv("GST_PLUGIN_PATH_1_0");
  qunsetenv("GST_REGISTRY_1_0");
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "no media player can be made"); }));
  ASSERT_TRUE(link.send(playPacket("NOPLAYER", "2,ok.wav,,0")));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "announcement NOPLAYER not heard"); }));
  test::serveEventsFor(300);
  EXPECT_EQ(link.received().packetsOf(common::MSG_VOI_PLAY_DONE).size(), 0u);
  EXPECT_TRUE(program.isRunning());
}

TEST_F(VoxhallProgram, ARestartPlaysTheQueueFileAgain) {
  test::writeWaveMs(voice("long.wav"), 3000);
  startProgram();
  ASSERT_TRUE(link.send(playPacket("R1", "2,long.wav,,0") + playPacket("R2", "2,long.wav,,0")));
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir.path() / "TtsSaveList.tsl"); }));
  ASSERT_TRUE(program.terminate());
  link.close();
  EXPECT_FALSE(test::logContains(dir.path(), "(TFrm_Voxhall.DoVoiceEnd) R1"));

  test::ChildProgram again("Voxhall");
  ASSERT_TRUE(again.start({"--home", dir.str()}));
  // Both come round again; their requester is gone, so the ends are only logged.
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "(TFrm_Voxhall.DoVoiceEnd) R2"); }, 30000));
  EXPECT_TRUE(test::logContains(dir.path(), "(TFrm_Voxhall.DoVoiceEnd) R1"));
  EXPECT_TRUE(again.terminate());
}

TEST_F(VoxhallProgram, AnswersDiscoveryAndRunsOnceAFolder) {
  startProgram();
  const std::string answer = discoveryAnswer(port);
  EXPECT_EQ(answer, common::kDiscoverAnswer);

  // A second start in the same folder hands over to the first and ends.
  test::ChildProgram second("Voxhall");
  ASSERT_TRUE(second.start({"--home", dir.str()}));
  ASSERT_TRUE(second.waitForExit(test::kChildWaitMs));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(program.isRunning());
}

// A stranger on the LAN (127.0.0.77 here) sends an update notice naming its own web server: with
// the default settings the program fetches nothing, does not end, and logs the refusal once.
// Its announcements are still played.
TEST_F(VoxhallProgram, AStrangersUpdateNoticeIsRefused) {
  // Run from a folder of its own: whatever an update restarted would stay in there.
  std::filesystem::copy_file(test::ChildProgram::BinaryPath("Voxhall"), dir.path() / "Voxhall");
  test::writeWaveMs(voice("v.wav"), 1000);
  QProcess voxhall;
  voxhall.setProcessChannelMode(QProcess::MergedChannels);
  voxhall.start(QString::fromStdString((dir.path() / "Voxhall").string()), {});
  ASSERT_TRUE(voxhall.waitForStarted());
  ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(port)));
  test::TestFileServer strangersWeb("127.0.0.77");
  strangersWeb.setBody("/u/Voice_99.rar", "Rar!");
  const common::TUpdateNoticeRec notice{"99.0.0.0", strangersWeb.port(), "u/", "Voice_99.rar"};
  test::VoiceLinkClient stranger;
  ASSERT_TRUE(stranger.connect(port, "127.0.0.77"));
  ASSERT_TRUE(stranger.send(TPacketBuilder::MakeRec(common::MSG_VOI_UPDATE_INFO, notice)));
  ASSERT_TRUE(stranger.send(TPacketBuilder::MakeRec(common::MSG_VOI_UPDATE_INFO, notice)));
  // An update would have ended the program before this sound is over.
  ASSERT_TRUE(stranger.send(playPacket("CCT1", "2,v.wav,,200")));
  EXPECT_TRUE(stranger.received().waitForCount(common::MSG_VOI_PLAY_DONE, 1)) << voxhall.readAll().toStdString();
  EXPECT_EQ(voxhall.state(), QProcess::Running);
  EXPECT_TRUE(strangersWeb.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Update" / "Update_Quorvan"));
  std::size_t refusals = 0;
  for (const auto& line : test::readLogLines(dir.path()))
    refusals += line.find("update notice from 127.0.0.77 refused") != std::string::npos;
  EXPECT_EQ(refusals, 1u);
  stranger.close();
  voxhall.terminate();
  EXPECT_TRUE(voxhall.waitForFinished(test::kChildWaitMs));
}

// An X tool's standard output; empty when it fails.
std::string runX(const QString& tool, const QStringList& args) {
  return test::runOnDisplay(tool, args).value_or(QString()).toStdString();
}

// On a desktop without a tray host (openbox alone) the window that the start-up sends to the
// tray is minimised instead: the window manager still lists it, so it can be brought back. Its
// close (Alt+F4) minimises it again and the program keeps serving the core; "退出", offered by
// the window's own context menu, ends it.
TEST_F(VoxhallProgram, WithoutATrayClosingMinimisesAndTheWindowsMenuQuits) {
  if (!test::DesktopWindowManager::Available()) GTEST_SKIP() << "openbox, xprop or xdotool is not installed";
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "Xvfb is not installed";
  test::DesktopWindowManager windowManager;
  ASSERT_TRUE(windowManager.Start());
  qunsetenv("QT_QPA_PLATFORM");
  ASSERT_TRUE(program.start({"--home", dir.str()}));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string window;
  const auto iconic = [&] { return runX("xprop", {"-id", QString::fromStdString(window), "WM_STATE"}).find("Iconic") != std::string::npos; };
  ASSERT_TRUE(waitFor([&] {
    window = runX("xdotool", {"search", "--classname", "Voxhall"});
    window = window.substr(0, window.find('\n'));
    return !window.empty() && iconic();
  })) << program.output();
  // Listed by the window manager (a hidden window is not), so the user can bring it back.
  const QString id = QString::fromStdString(window);
  const std::string hex = QString::number(id.toULongLong(), 16).toStdString();
  EXPECT_NE(runX("xprop", {"-root", "_NET_CLIENT_LIST"}).find("0x" + hex), std::string::npos);
  const auto bringBack = [&] {
    runX("xdotool", {"windowactivate", "--sync", id});
    return waitFor([&] { return runX("xprop", {"-id", id, "WM_STATE"}).find("Normal") != std::string::npos; });
  };
  ASSERT_TRUE(bringBack());
  // Alt+F4, the window manager's close: minimised, still serving.
  runX("xdotool", {"key", "--clearmodifiers", "alt+F4"});
  ASSERT_TRUE(waitFor(iconic)) << program.output();
  test::serveEventsFor(500);
  ASSERT_TRUE(program.isRunning()) << program.output();
  ASSERT_TRUE(link.connect(port));
  test::writeWaveMs(voice("ok.wav"), 100);
  ASSERT_TRUE(link.send(playPacket("AFTERCLOSE", "2,ok.wav,,0")));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_PLAY_DONE, 1)) << program.output();

  // The tray menu from the window (the menu key), its last item "退出": the program ends.
  ASSERT_TRUE(bringBack());
  runX("xdotool", {"key", "--clearmodifiers", "--window", id, "Menu"});
  ASSERT_TRUE(waitFor([&] {
    const std::string shown = runX("xdotool", {"search", "--onlyvisible", "--classname", "Voxhall"});
    return std::count(shown.begin(), shown.end(), '\n') >= 2;
  })) << "no menu came up";
  runX("xdotool", {"key", "--clearmodifiers", "Up", "Return"});
  ASSERT_TRUE(program.waitForExit(test::kChildWaitMs)) << program.output();
  EXPECT_EQ(program.exitCode(), 0);
  windowManager.Stop();
}

}  // namespace
}  // namespace quorvan::voice
