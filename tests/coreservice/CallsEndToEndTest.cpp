// Calls for service, the console channel and the voice link, through the real QuorvanServer:
// seats call over HTTP, fake consoles and a fake voice program speak the binary protocol on
// 127.0.0.1, every port free.

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "coreservice/ServerSettings.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/voice/TVoiceLink.h"
#include "coreservice/TFrm_VexoServer.h"
#include "platform/IniFile.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/FakeVoice.h"
#include "support/FreePort.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTime>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::core {
namespace {

using common::TPacketBuilder;
using test::FakeConsole;
using test::FakeVoice;
using test::RecordedPacket;

constexpr int kStopTimeoutMs = test::kChildWaitMs;
constexpr int kWaitMs = test::kChildWaitMs;
// Volumes of the test's ini: call, broadcast (custom), music.
constexpr std::uint8_t kIniCall = 70;
constexpr std::uint8_t kIniBroadcast = 60;
constexpr std::uint8_t kIniMusic = 50;

template <typename Rec>
Rec bodyOf(const RecordedPacket& packet) {
  Rec rec;
  EXPECT_TRUE(TPacketBuilder::ReadRec(packet.bytes, rec)) << std::hex << packet.code;
  return rec;
}

std::vector<std::uint32_t> codesOf(const std::vector<RecordedPacket>& packets) {
  std::vector<std::uint32_t> codes;
  for (const auto& p : packets) codes.push_back(p.code);
  return codes;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The seat's call as the voice program should receive it: staff attention, the seat's name as
// wave files, the kind's wave, all in the default speaking voice.
std::string seatCallPlayInfo(const std::string& pcName, const std::string& kindWave) {
  std::vector<std::string> files{"工作人员请注意.wav"};
  common::PcNameToWavList(pcName, 2, 2, "", files);  // the cache's default speaking rules
  files.push_back(kindWave);
  std::string list;
  for (const auto& f : files) list += (list.empty() ? "" : "|") + std::string("xiaoyan\\") + f;
  return "3,\"" + list + "\",,2000";
}

class CallsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(voice.listening());
    ports.voice = voice.port();
    ports.writeIni(dir.path(), {{"Settings", "VoiceIp", "127.0.0.1"},
                                {"Settings", "BillingIp", "127.0.0.1"},
                                {"Volume", "CallVolume", std::to_string(kIniCall)},
                                {"Volume", "CustomVolume", std::to_string(kIniBroadcast)},
                                {"Volume", "MusicVolume", std::to_string(kIniMusic)},
                                {"AutoMusic", "IsAutoMusic", "0"}});
    ASSERT_TRUE(daemon.start({"--home", dir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.console))) << daemon.output();
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
    ASSERT_TRUE(voice.waitForConnections(1)) << "the core's voice link did not come up";
    // The volumes are the core's first words on a new link: it has taken the link as up.
    ASSERT_TRUE(voice.received().waitForCount(common::MSG_VOI_SET_VOLUMES, 1));
  }

  void TearDown() override {
    for (auto& console : consoles) {
      EXPECT_TRUE(console->received().violations().empty())
          << "a console could not frame: " << console->received().violations().front();
    }
    EXPECT_TRUE(voice.received().violations().empty())
        << "the voice program could not frame: " << voice.received().violations().front();
    consoles.clear();
    EXPECT_TRUE(daemon.terminate(kStopTimeoutMs)) << "still running after SIGTERM";
    EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
  }

  FakeConsole& connectConsole(int heartbeatMs = FakeConsole::kDefaultHeartbeatMs) {
    consoles.push_back(std::make_unique<FakeConsole>(heartbeatMs));
    EXPECT_TRUE(consoles.back()->connect(static_cast<std::uint16_t>(ports.console)));
    // The core has taken the console in once its greeting (the message count) arrives; a call
    // pushed before that would miss it on a slow machine.
    EXPECT_TRUE(consoles.back()->received().waitForCount(common::MSG_CON_MESSAGE_COUNT, 1, kWaitMs));
    return *consoles.back();
  }

  // One GET; the body, or a marker when no answer came.
  std::string get(const std::string& target) {
    try {
      return test::rawRequest(ports.http, target).body;
    } catch (const std::exception& e) {
      return std::string("<no answer: ") + e.what() + ">";
    }
  }
  std::string callHelp(const std::string& key, const std::string& pc, int kind, const std::string& tail = "") {
    return get("/Client/CallHelp/" + key + "/" + pc + "/" + std::to_string(kind) + tail);
  }
  // A song request from PC01 for nobody; the address goes percent-encoded, as the seat sends it.
  std::string requestSong(const std::string& name) {
    return get("/Client/CallMusic/PC01//127.0.0.1/" + name + "/singer/180/%22http:%2F%2Fsongs%2F" + name + ".mp3%22");
  }

  test::TempDir dir;
  FakeVoice voice;
  test::ChildProgram daemon{"QuorvanServer"};
  std::vector<std::unique_ptr<FakeConsole>> consoles;
  test::CoreServicePorts ports;
};

TEST_F(CallsEndToEnd, ConnectingConsoleGetsRecentCallsVolumesAndSongsInOrder) {
  FakeConsole& watcher = connectConsole();
  // Two calls stored: typed messages are never held back by the call intervals.
  ASSERT_EQ(callHelp("K1", "PC01", 4, "/1/%22hello%22"), "0");
  ASSERT_EQ(callHelp("K2", "PC02", 4, "/1/%22again%22"), "0");
  // Twelve songs, each shown to the consoles before the newcomer connects.
  std::vector<std::string> songs;
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "song" + std::to_string(i);
    ASSERT_TRUE(startsWith(requestSong(name), "0,")) << name;
    songs.push_back(name);
  }
  ASSERT_TRUE(watcher.received().waitForCount(common::MSG_CON_SONG_ADD, songs.size(), 6000));

  FakeConsole& newcomer = connectConsole();
  const std::size_t expected = 1 + 2 + 1 + 1 + songs.size();  // message count, calls, volumes, auto-music, songs
  ASSERT_TRUE(newcomer.received().waitUntil([&](const auto& all) { return all.size() >= expected; }, kWaitMs))
      << newcomer.received().packets().size() << " packets";

  auto got = newcomer.received().packets();
  std::vector<std::uint32_t> want{common::MSG_CON_MESSAGE_COUNT, common::MSG_CON_CALL_LIST, common::MSG_CON_CALL_LIST,
                                  common::MSG_CON_VOLUMES, common::MSG_CON_AUTO_MUSIC};
  want.insert(want.end(), songs.size(), common::MSG_CON_SONG_ADD);
  ASSERT_EQ(codesOf(got), want);
  got.erase(got.begin());  // the message count, nothing stored yet

  // The stored calls, oldest first, as they came in.
  const auto first = bodyOf<common::TCallInfoRec>(got[0]);
  const auto second = bodyOf<common::TCallInfoRec>(got[1]);
  EXPECT_EQ(first.cardNumber, "K1");
  EXPECT_EQ(first.computerName, "PC01");
  EXPECT_EQ(first.callText, "hello");
  EXPECT_EQ(first.seatAddress, "127.0.0.1");
  EXPECT_EQ(second.cardNumber, "K2");

  // The ini's volumes with the background derived from the broadcast volume.
  const auto volumes = bodyOf<common::TVolumeSetRec>(got[2]);
  EXPECT_EQ(volumes, (common::TVolumeSetRec{kIniCall, kIniBroadcast, ServerSettings::backgroundVolumeOf(kIniBroadcast),
                                            kIniMusic}));
  EXPECT_EQ(bodyOf<common::TAutoMusicRec>(got[3]), (common::TAutoMusicRec{0, 1}));

  // Every queued song in queue order, each row naming the one before it.
  std::string previous;
  for (std::size_t i = 0; i < songs.size(); ++i) {
    const auto row = bodyOf<common::TSongRowRec>(got[4 + i]);
    EXPECT_EQ(row.songName, songs[i]);
    EXPECT_EQ(row.previousId, previous) << "row " << i;
    EXPECT_TRUE(startsWith(row.requestId, "CMT"));
    previous = row.requestId;
  }
}

TEST_F(CallsEndToEnd, CallIsAdmittedSpokenPushedAndHeldByTheIntervals) {
  FakeConsole& a = connectConsole();
  FakeConsole& b = connectConsole();

  ASSERT_EQ(callHelp("K1", "PC01", 1), "0");
  ASSERT_TRUE(voice.waitForPlays(1));
  const auto call = voice.plays().front();
  EXPECT_TRUE(startsWith(call.id, "CHT")) << call.id;
  EXPECT_EQ(call.playPriority, 4);
  EXPECT_EQ(call.playType, 1);
  EXPECT_EQ(call.volume, kIniCall);
  EXPECT_EQ(call.playInfo, seatCallPlayInfo("PC01", "需要服务员帮助.wav"));

  for (FakeConsole* console : {&a, &b}) {
    ASSERT_TRUE(console->received().waitForCount(common::MSG_CON_CALL_NEW, 1));
    const auto rec = bodyOf<common::TCallInfoRec>(console->received().packetsOf(common::MSG_CON_CALL_NEW).front());
    EXPECT_EQ(rec.cardNumber, "K1");
    EXPECT_EQ(rec.computerName, "PC01");
    EXPECT_EQ(rec.seatAddress, "127.0.0.1");
    EXPECT_EQ(rec.callType, 1);
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(rec.status, 0);
    EXPECT_EQ(rec.callId.size(), 38u) << rec.callId;  // a GUID text in braces
  }

  // The same seat must wait; another seat is held while the first announcement is pending.
  const std::string again = callHelp("K1", "PC01", 2);
  const int wait = std::atoi(again.c_str());
  EXPECT_TRUE(wait > 0 && wait <= 30) << again;
  EXPECT_EQ(callHelp("K2", "PC02", 3), "-2");

  // The voice program reports the call spoken: the other seat gets through and is spoken too.
  ASSERT_TRUE(voice.reportDone(call.id, 1));
  ASSERT_TRUE(test::waitFor([&] { return callHelp("K2", "PC02", 3) == "0"; }, kWaitMs));
  ASSERT_TRUE(voice.waitForPlays(2));
  EXPECT_EQ(voice.plays()[1].playInfo, seatCallPlayInfo("PC02", "需要技术员帮助.wav"));

  // A typed message is stored and pushed, never spoken, and holds nobody back.
  ASSERT_TRUE(voice.reportDone(voice.plays()[1].id, 1));
  ASSERT_EQ(callHelp("K3", "PC03", 4, "/1/%22%E4%BD%A0%E5%A5%BD%22"), "0");
  ASSERT_TRUE(a.received().waitForCount(common::MSG_CON_CALL_NEW, 3));
  const auto text = bodyOf<common::TCallInfoRec>(a.received().packetsOf(common::MSG_CON_CALL_NEW).back());
  EXPECT_EQ(text.callType, 4);
  EXPECT_EQ(text.callText, "你好");
  // The refused calls reached no console: the stream holds exactly the three admitted ones.
  EXPECT_EQ(a.received().countOf(common::MSG_CON_CALL_NEW), 3u);
  // The done report travels apart from the HTTP request: retry until it has arrived.
  ASSERT_TRUE(test::waitFor([&] { return callHelp("K4", "PC04", 1) == "0"; }, kWaitMs));
  ASSERT_TRUE(voice.waitForPlays(3));
  EXPECT_EQ(voice.plays().size(), 3u) << "the typed message was spoken";

  // Everything spoken went out as one 0x20401 each.
  EXPECT_EQ(voice.received().countOf(common::MSG_VOI_PLAY), 3u);

  // A console that connects now finds the calls stored.
  FakeConsole& late = connectConsole();
  EXPECT_TRUE(late.received().waitForCount(common::MSG_CON_CALL_LIST, 4));

  // Requests that fall short are refused without reaching anyone.
  const std::size_t pushed = a.received().countOf(common::MSG_CON_CALL_NEW);
  for (const char* bad : {"/Client/CallHelp/K9/PC09", "/Client/CallHelp/K9/PC09/x", "/Client/CallHelp/K9/PC09/4/1"})
    EXPECT_EQ(get(bad), "-1") << bad;
  EXPECT_EQ(a.received().countOf(common::MSG_CON_CALL_NEW), pushed);
}

TEST_F(CallsEndToEnd, VolumesAndAutomaticMusicReachEveryoneAndTheIni) {
  FakeConsole& a = connectConsole();
  FakeConsole& b = connectConsole();
  ASSERT_TRUE(b.received().waitForCount(common::MSG_CON_AUTO_MUSIC, 1));
  const auto settingsBefore = platform::IniFile(dir / "VexoServer.Ini").keyNames("Settings");

  ASSERT_TRUE(a.send(TPacketBuilder::MakeRec(common::MSG_CON_SET_VOLUMES, common::TVolumeSetRec{50, 80, 99, 60})));
  const common::TVolumeSetRec applied{50, 80, ServerSettings::backgroundVolumeOf(80), 60};
  for (FakeConsole* console : {&a, &b}) {
    ASSERT_TRUE(console->received().waitForCount(common::MSG_CON_VOLUMES, 2));
    EXPECT_EQ(bodyOf<common::TVolumeSetRec>(console->received().packetsOf(common::MSG_CON_VOLUMES).back()), applied);
  }
  ASSERT_TRUE(voice.received().waitForCount(common::MSG_VOI_SET_VOLUMES, 2));
  EXPECT_EQ(bodyOf<common::TVolumeSetRec>(voice.received().packetsOf(common::MSG_VOI_SET_VOLUMES).back()), applied);
  const platform::IniFile ini(dir / "VexoServer.Ini");
  // The three keys are written one after the other: wait for the last of them.
  EXPECT_TRUE(test::waitFor([&] { return ini.readInteger("Volume", "MusicVolume", 0) == 60; }, kWaitMs));
  EXPECT_EQ(ini.readInteger("Volume", "CallVolume", 0), 50);
  EXPECT_EQ(ini.readInteger("Volume", "CustomVolume", 0), 80);

  // Volumes changed at the voice program reach the consoles and are not sent back.
  ASSERT_TRUE(voice.reportVolumes(common::TVolumeSetRec{10, 20, 0, 30}));
  ASSERT_TRUE(b.received().waitForCount(common::MSG_CON_VOLUMES, 3));
  EXPECT_EQ(bodyOf<common::TVolumeSetRec>(b.received().packetsOf(common::MSG_CON_VOLUMES).back()),
            (common::TVolumeSetRec{10, 20, ServerSettings::backgroundVolumeOf(20), 30}));
  EXPECT_TRUE(test::waitFor([&] { return ini.readInteger("Volume", "MusicVolume", 0) == 30; }, kWaitMs));

  // Automatic music: echoed to every console and kept in the ini.
  ASSERT_TRUE(b.send(TPacketBuilder::MakeRec(common::MSG_CON_SET_AUTO_MUSIC, common::TAutoMusicRec{1, 0})));
  for (FakeConsole* console : {&a, &b}) {
    ASSERT_TRUE(console->received().waitForCount(common::MSG_CON_AUTO_MUSIC, 2));
    EXPECT_EQ(bodyOf<common::TAutoMusicRec>(console->received().packetsOf(common::MSG_CON_AUTO_MUSIC).back()),
              (common::TAutoMusicRec{1, 0}));
  }
  EXPECT_TRUE(test::waitFor([&] { return ini.readBool("AutoMusic", "IsAutoMusic", false); }, kWaitMs));
  EXPECT_EQ(voice.received().countOf(common::MSG_VOI_SET_VOLUMES), 2u);

  // Nothing but those two sections was written back.
  EXPECT_EQ(ini.keyNames("Settings"), settingsBefore);
  const auto sections = ini.sectionNames();
  EXPECT_EQ(std::count_if(sections.begin(), sections.end(),
                          [](const std::string& s) { return s != "Settings" && s != "Volume" && s != "AutoMusic"; }),
            0);
}

TEST_F(CallsEndToEnd, SongsFollowTheVoiceProgramsReportsAndStopAtALinkDrop) {
  FakeConsole& console = connectConsole();
  // The link came up: the volumes went first, then the voice-file downloads.
  ASSERT_TRUE(voice.received().waitForCount(common::MSG_VOI_DOWNLOAD, 1));
  const auto linkUp = codesOf(voice.received().packets());
  ASSERT_FALSE(linkUp.empty());
  EXPECT_EQ(linkUp.front(), common::MSG_VOI_SET_VOLUMES);
  EXPECT_EQ(bodyOf<common::TVolumeSetRec>(voice.received().packets().front()),
            (common::TVolumeSetRec{kIniCall, kIniBroadcast, ServerSettings::backgroundVolumeOf(kIniBroadcast),
                                   kIniMusic}));

  for (const char* name : {"one", "two", "three"}) ASSERT_TRUE(startsWith(requestSong(name), "0,")) << name;
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_SONG_ADD, 3));

  // The first song goes out with its spoken introduction; the others wait while it plays.
  ASSERT_TRUE(voice.waitForPlays(2));
  const auto intro = voice.plays()[0];
  const auto first = voice.plays()[1];
  EXPECT_TRUE(startsWith(intro.id, "CMC")) << intro.id;
  EXPECT_TRUE(startsWith(first.id, "CMT")) << first.id;
  EXPECT_EQ(first.bindId, intro.id);
  EXPECT_EQ(first.playType, 2);
  EXPECT_EQ(first.playPriority, 10);
  EXPECT_EQ(first.playInfo, "2,\"http://songs/one.mp3\",,2000");
  // A seat's call still goes before the queued song: the voice program orders by priority.
  ASSERT_EQ(callHelp("K1", "PC01", 1), "0");
  ASSERT_TRUE(voice.waitForPlays(3));
  EXPECT_TRUE(startsWith(voice.queue().front().id, "CHT"));

  // Done for the playing song: the consoles drop its row and the next song goes out.
  ASSERT_TRUE(voice.reportDone(first.id, 2));
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_SONG_REMOVE, 1));
  EXPECT_EQ(bodyOf<common::TSongIdRec>(console.received().packetsOf(common::MSG_CON_SONG_REMOVE).front()).text,
            first.id);
  ASSERT_TRUE(voice.waitForPlays(5));
  const auto second = voice.plays()[4];
  EXPECT_EQ(second.playInfo, "2,\"http://songs/two.mp3\",,2000");
  EXPECT_EQ(voice.plays().size(), 5u);

  // The link drops while the second song plays: the consoles see it ended; the third is kept
  // back, since nothing may go into a dead link.
  const std::size_t before = voice.plays().size();
  voice.dropConnection();
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_SONG_REMOVE, 2));
  EXPECT_EQ(bodyOf<common::TSongIdRec>(console.received().packetsOf(common::MSG_CON_SONG_REMOVE).back()).text,
            second.id);
  // A song request is refused while the link is down; the third song is still queued for a
  // console that connects now.
  EXPECT_EQ(requestSong("four"), "-4");
  FakeConsole& late = connectConsole();
  ASSERT_TRUE(late.received().waitForCount(common::MSG_CON_SONG_ADD, 1));
  EXPECT_EQ(bodyOf<common::TSongRowRec>(late.received().packetsOf(common::MSG_CON_SONG_ADD).front()).songName,
            "three");
  EXPECT_EQ(voice.plays().size(), before);
}

TEST_F(CallsEndToEnd, BroadcastAndSongSkipFromAConsoleAndTheIdleReport) {
  FakeConsole& console = connectConsole();
  ASSERT_TRUE(startsWith(requestSong("one"), "0,"));
  ASSERT_TRUE(voice.waitForPlays(2));  // introduction and song
  QElapsedTimer sinceSong;
  sinceSong.start();
  const std::string song = voice.plays()[1].id;

  // A broadcast at the core's broadcast volume, queued by the voice program before the song.
  common::TBroadcastPlayRec broadcast;
  broadcast.volume = 99;
  broadcast.voiceFile = "theme\\open.wav";
  broadcast.backgroundFile = "bg.wav";
  ASSERT_TRUE(console.send(TPacketBuilder::MakeRec(common::MSG_CON_BROADCAST_PLAY, broadcast)));
  ASSERT_TRUE(voice.waitForPlays(3));
  const auto played = voice.plays()[2];
  EXPECT_TRUE(startsWith(played.id, "CCT")) << played.id;
  EXPECT_EQ(played.playPriority, 4);
  EXPECT_EQ(played.playType, 3);
  EXPECT_EQ(played.volume, kIniBroadcast);
  EXPECT_EQ(played.backgroundVolume, ServerSettings::backgroundVolumeOf(kIniBroadcast));
  EXPECT_EQ(played.playInfo, "2,\"theme\\open.wav\",\"bg.wav\",2000");
  EXPECT_EQ(voice.queue().front().id, played.id);

  // Skip: the voice program is told to stop the song; the row stays until it reports idle.
  ASSERT_TRUE(console.send(TPacketBuilder::MakeRec(common::MSG_CON_SONG_SKIP, common::TSongIdRec{song})));
  ASSERT_TRUE(voice.received().waitForCount(common::MSG_VOI_STOP, 1));
  const auto stop = bodyOf<common::TVoiceIdRec>(voice.received().packetsOf(common::MSG_VOI_STOP).front());
  EXPECT_EQ(stop, (common::TVoiceIdRec{song, 2}));
  EXPECT_EQ(console.received().countOf(common::MSG_CON_SONG_REMOVE), 0u);
  // No sooner than a real voice program could be idle after the song reached it: an earlier report
  // crossed the song on the link and leaves it.
  const auto early = static_cast<std::int64_t>(TVoiceLink::kIdleCrossMs) - sinceSong.elapsed();
  if (early > 0) test::serveEventsFor(static_cast<int>(early));
  ASSERT_TRUE(voice.reportIdle());
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_SONG_REMOVE, 1));
  EXPECT_EQ(bodyOf<common::TSongIdRec>(console.received().packetsOf(common::MSG_CON_SONG_REMOVE).front()).text, song);

  // A converted-speech report with no announcement waiting for it is only logged.
  ASSERT_TRUE(voice.reportConverted("VCTjob1", true));
  EXPECT_TRUE(test::waitFor([&] { return test::logContains(dir.path(), "speech converted: VCTjob1 result 1"); }, kWaitMs));
}

// The voice peer may send speech results at any speed, with line breaks in the identifier: a few
// whole lines a second, their count told once the stream stops, and a lone result after it is
// logged as before.
TEST_F(CallsEndToEnd, SpeechResultsAtSpeedWriteAFewWholeCountedLines) {
  const std::string kLine = "speech converted: ";
  constexpr std::uint64_t kReports = 3000;
  const std::size_t linesBefore = test::readLogLines(dir.path()).size();
  QElapsedTimer watch;
  watch.start();
  for (std::uint64_t i = 0; i < kReports; ++i)
    ASSERT_TRUE(voice.reportConverted("VCT\r\n" + std::to_string(i) + "\nforged", i % 2 == 0));
  const test::CountedLines counted = test::waitForAllCounted(dir.path(), kLine, kReports);
  EXPECT_TRUE(counted.AllTold()) << counted.Describe() << "\n" << test::readLogText(dir.path());
  // Five lines a second while they came, and a count line or two.
  const auto seconds = static_cast<std::size_t>(watch.elapsed() / 1000 + 1);
  EXPECT_LE(counted.shown, 5 * seconds) << counted.Describe();
  const std::vector<std::string> lines = test::readLogLines(dir.path());
  // Other lines the core writes meanwhile (the link, the web) are few.
  EXPECT_LE(lines.size() - linesBefore, 5 * seconds + 20) << test::readLogText(dir.path());
  for (const auto& line : lines) {
    if (line.find("forged") == std::string::npos) continue;
    EXPECT_NE(line.find(kLine + "VCT\\x0D\\x0A"), std::string::npos) << "a split line: " << line;
    EXPECT_NE(line.find("\\x0Aforged result "), std::string::npos) << line;
  }

  test::serveEventsFor(1100);  // past the second of the last stream line
  ASSERT_TRUE(voice.reportConverted("VCTjob2", true));
  EXPECT_TRUE(test::waitFor([&] { return test::logContains(dir.path(), kLine + "VCTjob2 result 1"); }, kWaitMs));
}

TEST_F(CallsEndToEnd, GarbageAndBrokenPacketsAreLoggedAndDisturbNobodyElse) {
  FakeConsole& healthy = connectConsole(100);  // heartbeats all along

  // A console that sends garbage; one that leaves in the middle of a packet.
  FakeConsole& noisy = connectConsole();
  ASSERT_TRUE(noisy.send(std::string("\x01\x02\x03\x04garbage!", 12)));
  FakeConsole& broken = connectConsole();
  const std::string volumes = TPacketBuilder::MakeRec(common::MSG_CON_SET_VOLUMES, common::TVolumeSetRec{1, 2, 3, 4});
  ASSERT_TRUE(broken.send(volumes.substr(0, 9)));
  broken.disconnect();
  // The voice program sends garbage, then a good report.
  ASSERT_TRUE(voice.send(std::string("\x09\x08\x07\x06junk", 8)));
  ASSERT_TRUE(test::waitFor(
      [&] { return test::logContains(dir.path(), "解析控制台信息失败：127.0.0.1,"); }, kWaitMs));
  // The half packet of the console that left is logged as lost with its bytes.
  const std::string halfDump = common::BytesToHex(volumes.substr(0, 9));
  ASSERT_TRUE(test::waitFor([&] { return test::logContains(dir.path(), halfDump); }, kWaitMs));
  ASSERT_TRUE(test::waitFor([&] { return test::logContains(dir.path(), "DoLostReadInfo_Voice"); }, kWaitMs));
  ASSERT_TRUE(voice.reportVolumes(common::TVolumeSetRec{40, 40, 0, 40}));
  ASSERT_TRUE(healthy.received().waitForCount(common::MSG_CON_VOLUMES, 2));
  // The half packet of the console that left changed nothing.
  EXPECT_EQ(bodyOf<common::TVolumeSetRec>(healthy.received().packetsOf(common::MSG_CON_VOLUMES).back()).callVolume, 40);

  // The voice program leaves in the middle of a packet.
  ASSERT_TRUE(voice.send(TPacketBuilder::MakeRec(common::MSG_VOI_PLAY_DONE, common::TVoiceIdRec{"CHTx", 1}).substr(0, 20)));
  voice.dropConnection();
  // Its unfinished packet goes with the link; the drop is logged by the voice status line
  // (once at start-up while the link was still down, once now).
  ASSERT_TRUE(test::waitFor(
      [&] {
        const auto lines = test::readLogLines(dir.path());
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                 return line.find("(TFrm_VexoServer.StatusBar)  与语音台断开连接") != std::string::npos;
               }) >= 2;
      },
      kWaitMs));

  // The consoles and the seats are still served.
  ASSERT_EQ(callHelp("K1", "PC01", 1), "0");
  ASSERT_TRUE(healthy.received().waitForCount(common::MSG_CON_CALL_NEW, 1));
  EXPECT_TRUE(healthy.isConnected());
  EXPECT_GT(healthy.heartbeatsSent(), 0);
  EXPECT_TRUE(daemon.isRunning());
}

// The same window as the program's, run in this process so that the voice link's reconnect
// period can be shortened (the program waits 30 seconds).
TEST(CallsInTheWindow, AfterAReconnectTheVolumesGoFirstThenTheDownloadsThenTheWaitingSong) {
  test::TempDir dir;
  FakeVoice voice;
  ASSERT_TRUE(voice.listening());
  test::CoreServicePorts ports;
  ports.voice = voice.port();
  ports.writeIni(dir.path(), {{"Volume", "CallVolume", std::to_string(kIniCall)},
                              {"Volume", "CustomVolume", std::to_string(kIniBroadcast)},
                              {"Volume", "MusicVolume", std::to_string(kIniMusic)}});
  const int consolePort = ports.console;
  const int httpPort = ports.http;
  TFrm_VexoServer::Options options;
  options.programFolder = dir.path();
  options.linkSettings.reconnectPeriodMs = 200;
  options.linkSettings.recvTickMs = 5;
  options.linkSettings.sendTickMs = 5;
  options.callCheckMs = 20;
  options.musicPlayCheckMs = 20;
  TFrm_VexoServer window(options);
  ASSERT_TRUE(window.Create());
  ASSERT_TRUE(test::waitFor([&] { return window.isVoiceLinked(); }, kWaitMs));
  FakeConsole console;
  ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(consolePort)));

  const auto song = [&](const std::string& name) {
    return test::rawRequest(httpPort, "/Client/CallMusic/PC01//127.0.0.1/" + name + "/singer/180/%22http:%2F%2Fsongs%2F" +
                                          name + ".mp3%22")
        .body;
  };
  ASSERT_TRUE(startsWith(song("one"), "0,"));
  ASSERT_TRUE(startsWith(song("two"), "0,"));
  ASSERT_TRUE(test::waitFor([&] { return voice.plays().size() == 2; }, kWaitMs));
  const std::string first = voice.plays()[1].id;

  // Counted from here: on a loaded machine the link may already have been opened twice at start-up.
  const int linksBefore = voice.connections();
  voice.received().clearPackets();
  voice.dropConnection();
  ASSERT_TRUE(test::waitFor([&] { return console.received().countOf(common::MSG_CON_SONG_REMOVE) == 1; }, kWaitMs));
  EXPECT_EQ(bodyOf<common::TSongIdRec>(console.received().packetsOf(common::MSG_CON_SONG_REMOVE).front()).text, first);

  ASSERT_TRUE(test::waitFor([&] { return voice.connections() == linksBefore + 1 && voice.plays().size() == 4; }, kWaitMs))
      << "connections " << linksBefore << " then " << voice.connections() << ", plays " << voice.plays().size() << ", codes "
      << testing::PrintToString(codesOf(voice.received().packets())) << "\n"
      << testing::PrintToString(test::readLogLines(dir.path()));
  const auto codes = codesOf(voice.received().packets());
  const std::vector<std::uint32_t> want{common::MSG_VOI_SET_VOLUMES, common::MSG_VOI_DOWNLOAD, common::MSG_VOI_PLAY,
                                        common::MSG_VOI_PLAY};
  EXPECT_EQ(codes, want);
  EXPECT_EQ(voice.plays()[3].playInfo, "2,\"http://songs/two.mp3\",,2000");
  console.disconnect();
  window.Destroy();
  EXPECT_TRUE(voice.received().violations().empty());
  EXPECT_TRUE(console.received().violations().empty());
}

// The hours rule needs a cafe configuration, which the daemon takes only from the web service,
// and the activity rule a running draw or flash sale;
// here the window's cache is set directly and the seat still calls over HTTP.
TEST(CallsInTheWindow, HoursAndActivityRulesOverHttp) {
  test::TempDir dir;
  FakeVoice voice;
  ASSERT_TRUE(voice.listening());
  test::CoreServicePorts ports;
  ports.voice = voice.port();
  ports.writeIni(dir.path());
  const int consolePort = ports.console;
  const int httpPort = ports.http;
  TFrm_VexoServer::Options options;
  options.programFolder = dir.path();
  TFrm_VexoServer window(options);
  ASSERT_TRUE(window.Create());
  ASSERT_TRUE(test::waitFor([&] { return window.isVoiceLinked(); }, kWaitMs));
  FakeConsole console;
  ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(consolePort)));
  ASSERT_TRUE(test::waitFor([&] { return console.received().countOf(common::MSG_CON_AUTO_MUSIC) == 1; }, kWaitMs));

  // One hour that starts two hours from now: the current time is outside it.
  const QTime now = QTime::currentTime();
  const std::string hours =
      now.addSecs(2 * 3600).toString("hh:mm").toStdString() + "-" + now.addSecs(3 * 3600).toString("hh:mm").toStdString();
  ASSERT_TRUE(window.config()->ParseConfig(
      R"({"SPEECH":{"BROADCAST":{"CALL_TYPETEXT_LIST":{},"CALL_DATE_LIST":")" + hours +
      R"(","CALL_DATE_START":2,"GOODS_DATE_LIST":")" + hours +
      R"(","GOODS_DATE_START":2}},"SYSTEM":{"CLIENT_MODAL":1}})"));

  for (const char* path : {"/Client/CallHelp/K1/PC01/1", "/Client/CallHelp/K2/PC02/5/1/%22tea%22"})
    EXPECT_EQ(test::rawRequest(httpPort, path).body, "-3," + hours) << path;
  // A typed message knows no hours and still goes through to the console.
  EXPECT_EQ(test::rawRequest(httpPort, "/Client/CallHelp/K3/PC03/4/1/%22hi%22").body, "0");
  ASSERT_TRUE(test::waitFor([&] { return console.received().countOf(common::MSG_CON_CALL_NEW) >= 1; }, kWaitMs));
  EXPECT_EQ(console.received().countOf(common::MSG_CON_CALL_NEW), 1u);
  EXPECT_EQ(bodyOf<common::TCallInfoRec>(console.received().packetsOf(common::MSG_CON_CALL_NEW).front()).cardNumber,
            "K3");
  EXPECT_TRUE(voice.plays().empty());

  // While an activity is being announced a call is stored and pushed but not spoken, and holds
  // no other seat back.
  ASSERT_TRUE(window.config()->ParseConfig(
      R"({"SPEECH":{"BROADCAST":{"CALL_TYPETEXT_LIST":{}}},"SYSTEM":{"CLIENT_MODAL":1}})"));
  window.config()->SetActivityBusy(TActivityHolder::FlashSale, true);
  EXPECT_EQ(test::rawRequest(httpPort, "/Client/CallHelp/K4/PC04/1").body, "0");
  EXPECT_EQ(test::rawRequest(httpPort, "/Client/CallHelp/K5/PC05/2").body, "0");
  ASSERT_TRUE(test::waitFor([&] { return console.received().countOf(common::MSG_CON_CALL_NEW) == 3; }, kWaitMs));
  window.config()->SetActivityBusy(TActivityHolder::FlashSale, false);
  EXPECT_EQ(test::rawRequest(httpPort, "/Client/CallHelp/K6/PC06/3").body, "0");
  ASSERT_TRUE(test::waitFor([&] { return voice.plays().size() == 1; }, kWaitMs));
  EXPECT_EQ(voice.plays().front().playInfo, seatCallPlayInfo("PC06", "需要技术员帮助.wav"));
  console.disconnect();
  window.Destroy();
}

}  // namespace
}  // namespace quorvan::core
