/*
 * Drives the console channel and the voice link through port lambdas that record every outgoing
 * write, per destination, in the fixture's vectors: the voice program, all consoles, billing, and
 * a single console. The `linked` flag both answers isVoiceLinked and decides whether voice writes
 * are kept, standing for the socket being up. Each test feeds packets built by TPacketBuilder into
 * the DoReadOneInfo or socket handlers, or fires a timer by hand, then reads the recorded writes
 * back by header code or with ReadRec. Together they check how volumes are derived and spread, how
 * the song queue moves through introduction, play, removal and link loss, how idle reports are
 * timed, and how the seat help command answers.
 */
#include "coreservice/calls/TCallHelpCommand.h"
#include "coreservice/calls/TCallHelpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/console/TConsoleChannel.h"
#include "coreservice/TFrm_VexoServer.h"
#include "coreservice/voice/TVoiceLink.h"
#include "coreservice/activities/TCallMusicCSList.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/storage/TDMOperate.h"
#include "platform/Clock.h"
#include "tests/coreservice/CallsFixture.h"
#include "support/UnwiredLinks.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvan::core {
namespace {

// Splits joined packets by the code table lengths of the test's own packets.
std::vector<std::uint32_t> codesOf(const std::vector<std::string>& sent) {
  std::vector<std::uint32_t> codes;
  // Each recorded write adds only the code read from its header, one entry per write.
  for (const auto& s : sent) codes.push_back(common::TPacketHeaderRec::CodeOf(s));
  return codes;
}

class ChannelFixture : public test::CallsFixture {
 protected:
  void SetUp() override {
    CallsFixture::SetUp();
    // If the base SetUp failed fatally, the shared config and calls may be unusable, so nothing
    // more is built.
    if (HasFatalFailure()) return;
    // Starting volumes are 80, 80, 55, 80; the later tests check against these values.
    config->SetVolumes(TConfigCSList::PackVolumes(80, 80, 55, 80));

    TVoiceLinkPorts vp{
        .sendVoice =
            [this](const std::string& p) {
              // While unlinked, voice writes are dropped, as they would be on a closed socket.
              if (linked) toVoice.push_back(p);
            },
        .sendConsoles = [this](const std::string& p) { toConsoles.push_back(p); },
        .sendBilling = [this](const std::string& p) { toBilling.push_back(p); },
        .isVoiceLinked = [this] { return linked; },
        .writeVolumes =
            [this](std::uint8_t c, std::uint8_t b, std::uint8_t m) {
              // Only three of the four volume fields are written: for {50, 80, 55, 60}, the test
              // at 399 sees 50, 80, 60.
              written = {c, b, m};
              return true;
            },
        .log = test::kIgnored,
        .clock = &clock,
    };
    voice = std::make_unique<TVoiceLink>(*config, *calls, music, vp);

    TConsoleChannelPorts cp{
        .sendTo = [this](const TConsolePeer&, const std::string& p) { toOne.push_back(p); },
        .sendAll = [this](const std::string& p) { toConsoles.push_back(p); },
        .messageCountPacket = [] { return std::string(); },  // no stored count
        .writeAutoMusic =
            [this](bool on) {
              // Left at -1 until the port is called, so a test can tell "never written" from
              // "written off".
              writtenAuto = on ? 1 : 0;
              return true;
            },
        .log = test::kIgnored,
        .isOpen = {},        // every console there,
        .waitingBytes = {},  // taking what it is sent at once
        .sharedQueueBytes = {},
        .sharedQueueBound = {},  // with no bound on the listener's queue
    };
    // Built after the voice link because the channel takes it by reference.
    consoles = std::make_unique<TConsoleChannel>(*config, *calls, music, *voice, clock, cp);
  }

  // Name and URL are derived from the id, which the play test relies on at 470. The status is
  // passed through: the tests use 0 for queued songs, 1 for one already playing, and -1 for songs
  // not yet shown to consoles. AddRow returns 0 on success.
  void addSong(const std::string& id, const std::string& pc, const std::string& to, std::int32_t status) {
    TCallMusicRow row;
    row.id = id;
    row.pcname = pc;
    row.topcname = to;
    row.name = id;
    row.url = "http://h/" + id + ".mp3";
    row.status = status;
    std::int32_t pos = 0;
    ASSERT_EQ(music.AddRow(row, 0, pos), 0);
  }

  TCallMusicCSList music;
  std::unique_ptr<TVoiceLink> voice;
  std::unique_ptr<TConsoleChannel> consoles;
  bool linked = true;
  std::vector<std::string> toVoice, toConsoles, toBilling, toOne;
  std::vector<int> written;
  int writtenAuto = -1;
};

TEST_F(ChannelFixture, ConsoleVolumesDeriveBackgroundAndReachEveryone) {
  common::TVolumeSetRec rec{50, 80, 99, 60};
  // The console sends 99 as the third field, but 55 goes out to consoles and to the voice program
  // alike. That field is worked out by the code, not copied from the request.
  consoles->DoReadOneInfo_Console({}, common::MSG_CON_SET_VOLUMES,
                                  common::TPacketBuilder::MakeRec(common::MSG_CON_SET_VOLUMES, rec));
  const common::TVolumeSetRec expected{50, 80, 55, 60};
  ASSERT_EQ(toConsoles.size(), 1u);
  common::TVolumeSetRec got;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toConsoles[0], got));
  EXPECT_EQ(got, expected);
  ASSERT_EQ(codesOf(toVoice), std::vector<std::uint32_t>{common::MSG_VOI_SET_VOLUMES});
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toVoice[0], got));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(written, (std::vector<int>{50, 80, 60}));
  EXPECT_EQ(voice->CurrentVolumes(), expected);

  // The voice program's own change goes to consoles and the ini, not back to it.
  toVoice.clear();
  voice->DoReadOneInfo_Voice(common::MSG_VOI_VOLUMES,
                             common::TPacketBuilder::MakeRec(common::MSG_VOI_VOLUMES, common::TVolumeSetRec{1, 100, 0, 3}));
  EXPECT_TRUE(toVoice.empty());
  // Here the third field sent was 0 and the link keeps 69, again derived rather than copied.
  EXPECT_EQ(voice->CurrentVolumes(), (common::TVolumeSetRec{1, 100, 69, 3}));
}

TEST_F(ChannelFixture, ShortOrUnknownPacketsChangeNothing) {
  // A header plus two bytes is too short for the record. With the unknown code and the too-short
  // play-done, the test shows that no packet goes out and no volumes are written.
  const std::string truncated = common::TPacketBuilder::HeaderOnly(common::MSG_CON_SET_VOLUMES) + "ab";
  consoles->DoReadOneInfo_Console({}, common::MSG_CON_SET_VOLUMES, truncated);
  consoles->DoReadOneInfo_Console({}, 0x20399, "garbage");
  voice->DoReadOneInfo_Voice(common::MSG_VOI_PLAY_DONE, "x");
  EXPECT_TRUE(toConsoles.empty());
  EXPECT_TRUE(toVoice.empty());
  EXPECT_TRUE(written.empty());
}

TEST_F(ChannelFixture, AutoMusicSwitchIsEchoedAndWritten) {
  consoles->DoReadOneInfo_Console({}, common::MSG_CON_SET_AUTO_MUSIC,
                                  common::TPacketBuilder::MakeRec(common::MSG_CON_SET_AUTO_MUSIC, common::TAutoMusicRec{1, 0}));
  EXPECT_TRUE(music.GetAutoMusic());
  EXPECT_EQ(writtenAuto, 1);
  // The switch is echoed to every console as MSG_CON_AUTO_MUSIC, not to the sender alone.
  ASSERT_EQ(codesOf(toConsoles), std::vector<std::uint32_t>{common::MSG_CON_AUTO_MUSIC});
}

TEST_F(ChannelFixture, ConnectPushesCallsVolumesAndSongsInOrder) {
  bool announce = false;
  std::string hours;
  // {OLD} is nine hours old and {NEW} one minute old; only {NEW} is pushed on connect.
  ASSERT_EQ(calls->AddClientCall("{OLD}", "K0", 4, 1, "t", "PC0", "1.1.1.1", "CHT0",
                                 static_cast<std::int32_t>(common::LocalUnixNow(clock)) - 9 * 3600, announce, hours), 0);
  ASSERT_EQ(calls->AddClientCall("{NEW}", "K1", 4, 1, "t", "PC1", "1.1.1.1", "CHT1",
                                 static_cast<std::int32_t>(common::LocalUnixNow(clock)) - 60, announce, hours), 0);
  for (int i = 0; i < 12; ++i) addSong("CMT" + std::to_string(i), "PC" + std::to_string(i), "", 0);
  consoles->DoSocketOpen_Console({});
  // One recent call, the volumes, the switch, then songs in 10 + 2; sent on the next ticks.
  ASSERT_TRUE(test::waitFor([&] { return toOne.size() >= 5; }));
  test::serveEventsFor(50);
  ASSERT_EQ(toOne.size(), 5u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toOne[0]), common::MSG_CON_CALL_LIST);
  common::TCallInfoRec call;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toOne[0], call));
  EXPECT_EQ(call.callId, "{NEW}");
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toOne[1]), common::MSG_CON_VOLUMES);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toOne[2]), common::MSG_CON_AUTO_MUSIC);
  // Twelve songs go out as a write of 10 and a write of 2. Each song is an 8-byte header plus a
  // TSongRowRec, joined into one write.
  EXPECT_EQ(toOne[3].size(), 10 * (8 + common::TSongRowRec::kSize));
  EXPECT_EQ(toOne[4].size(), 2 * (8 + common::TSongRowRec::kSize));
}

TEST_F(ChannelFixture, SongGoesOutWithIntroductionThenLeavesWhenDone) {
  addSong("CMT1", "A01", "B02", 0);
  // CMT1, sent from A01 to B02, gets a spoken introduction; the random-music song gets none, as
  // 482 shows.
  addSong("CMT2", TCallMusicCSList::kRandomMusic, "", 0);
  voice->Timer_MusicPlayCheck();
  ASSERT_EQ(toVoice.size(), 1u);  // the pair in one write
  const std::string& pair = toVoice[0];
  // The intro and the song are two packets, each an 8-byte header plus a TVoicePlayRec. The intro
  // record starts at offset 8, and the song record after the second header, at 16 + kSize.
  ASSERT_EQ(pair.size(), 2 * (8 + common::TVoicePlayRec::kSize));
  common::TVoicePlayRec intro, song;
  ASSERT_TRUE(intro.Decode(pair.substr(8, common::TVoicePlayRec::kSize)));
  ASSERT_TRUE(song.Decode(pair.substr(16 + common::TVoicePlayRec::kSize)));
  EXPECT_EQ(intro.id.rfind("CMC", 0), 0u);
  EXPECT_EQ(intro.playPriority, 10);
  EXPECT_NE(intro.playInfo.find("xiaoyan\\下面请欣赏.wav"), std::string::npos);
  EXPECT_NE(intro.playInfo.find("xiaoyan\\为.wav"), std::string::npos);
  EXPECT_NE(intro.playInfo.find("xiaoyan\\点播的歌曲.wav\",,2000"), std::string::npos);
  EXPECT_EQ(song.id, "CMT1");
  // The song is bound to the introduction's id, and isBreak is set.
  EXPECT_EQ(song.bindId, intro.id);
  EXPECT_EQ(song.playType, 2);
  EXPECT_EQ(song.isBreak, 1);
  EXPECT_EQ(song.playInfo, "2,\"http://h/CMT1.mp3\",,2000");

  // Nothing more while one plays.
  voice->Timer_MusicPlayCheck();
  EXPECT_EQ(toVoice.size(), 1u);

  voice->DoReadOneInfo_Voice(common::MSG_VOI_PLAY_DONE,
                             common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY_DONE, common::TVoiceIdRec{"CMT1", 2}));
  // The play-done for CMT1 removes it from every console and frees the player for the next song.
  ASSERT_EQ(codesOf(toConsoles), std::vector<std::uint32_t>{common::MSG_CON_SONG_REMOVE});
  // The random song has no introduction.
  voice->Timer_MusicPlayCheck();
  ASSERT_EQ(toVoice.size(), 2u);
  EXPECT_EQ(toVoice[1].size(), 8 + common::TVoicePlayRec::kSize);
}

TEST_F(ChannelFixture, DroppedLinkEndsThePlayingSongAndHoldsTheNext) {
  addSong("CMT1", "A01", "", 1);
  addSong("CMT2", "A02", "", 0);
  // The link is marked down before the close, so the voice port drops writes from here on. The
  // close ends CMT1, which was playing with status 1.
  linked = false;
  voice->DoSocketClose_Voice();
  ASSERT_EQ(codesOf(toConsoles), std::vector<std::uint32_t>{common::MSG_CON_SONG_REMOVE});
  common::TSongIdRec removed;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toConsoles[0], removed));
  EXPECT_EQ(removed.text, "CMT1");
  voice->Timer_MusicPlayCheck();
  std::string playing;
  EXPECT_FALSE(music.GetPlayingMusicId(playing));  // the next song waits for the link

  linked = true;
  // On reconnect the volumes go out first, then a download, and only the next timer tick starts
  // CMT2.
  voice->DoSocketOpen_Voice();
  ASSERT_GE(toVoice.size(), 2u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toVoice[0]), common::MSG_VOI_SET_VOLUMES);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toVoice[1]), common::MSG_VOI_DOWNLOAD);
  voice->Timer_MusicPlayCheck();
  EXPECT_TRUE(music.GetPlayingMusicId(playing));
  EXPECT_EQ(playing, "CMT2");
}

// The voice program reports itself idle every 5 s once nothing was queued for 10 s: a report
// written before a song reached it arrives after the song was handed over and is not about it.
TEST_F(ChannelFixture, AnIdleReportThatCrossedASongLeavesItPlayingALaterOneEndsIt) {
  addSong("CMT1", "A01", "", 0);
  addSong("CMT2", "A02", "", 0);
  voice->Timer_MusicPlayCheck();
  ASSERT_EQ(toVoice.size(), 1u);
  const std::string idle = common::TPacketBuilder::MakeRec(common::MSG_VOI_IDLE, common::TVoiceIdleRec{10, 0});
  // One millisecond short of kIdleCrossMs after the hand-over, the idle report counts as written
  // before the song arrived and is ignored.
  clock.advanceMs(TVoiceLink::kIdleCrossMs - 1);
  voice->DoReadOneInfo_Voice(common::MSG_VOI_IDLE, idle);
  std::string playing;
  EXPECT_TRUE(music.GetPlayingMusicId(playing));
  EXPECT_EQ(playing, "CMT1");
  EXPECT_TRUE(toConsoles.empty());
  voice->Timer_MusicPlayCheck();
  EXPECT_EQ(toVoice.size(), 1u) << "the next song would cut the one playing";

  // Idle after the song's hand-over: the song is over, the next goes out.
  clock.advanceMs(1);
  voice->DoReadOneInfo_Voice(common::MSG_VOI_IDLE, idle);
  ASSERT_EQ(codesOf(toConsoles), std::vector<std::uint32_t>{common::MSG_CON_SONG_REMOVE});
  voice->Timer_MusicPlayCheck();
  ASSERT_TRUE(music.GetPlayingMusicId(playing));
  EXPECT_EQ(playing, "CMT2");
}

TEST_F(ChannelFixture, CallCheckShowsOneNewSongPerTick) {
  addSong("CMT1", "A01", "", -1);
  addSong("CMT2", "A02", "", -1);
  // Each tick shows one new song. The second tick's row names CMT1 as previousId, and CMT1 stays
  // first in the queue.
  consoles->Timer_CallCheck();
  ASSERT_EQ(toConsoles.size(), 1u);
  common::TSongRowRec row;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toConsoles[0], row));
  EXPECT_EQ(row.requestId, "CMT1");
  consoles->Timer_CallCheck();
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toConsoles[1], row));
  EXPECT_EQ(row.previousId, "CMT1");
  TCallMusicRow next;
  ASSERT_TRUE(music.GetNextMusic(next));
  EXPECT_EQ(next.id, "CMT1");
}

TEST_F(ChannelFixture, HeartbeatsGoToVoiceThenBilling) {
  voice->Timer_VoiceHands();
  EXPECT_EQ(codesOf(toVoice), std::vector<std::uint32_t>{common::MSG_VOI_HEARTBEAT});
  EXPECT_EQ(codesOf(toBilling), std::vector<std::uint32_t>{common::MSG_BIL_HEARTBEAT});
}

TEST_F(ChannelFixture, SeatCallCommandAnswersAndAnnounces) {
  std::vector<std::string> goodsLines;
  // The last argument receives the first line of a goods order, as 594 shows.
  TCallHelpCommand command(*calls, *config, *voice, *consoles, clock,
                           [&](const std::string& line) { goodsLines.push_back(line); });
  const auto ask = [&](std::vector<std::string> items) {
    THttpCommand c;
    c.items = std::move(items);
    c.remoteAddr = "10.0.0.7";
    return command.Handle(c);
  };
  // Calls with the sixth item missing, with "x" there, or with "4" followed by another item all
  // answer "-1" and send nothing.
  EXPECT_EQ(ask({"", "Client", "CallHelp", "K1", "A05"}), "-1");
  EXPECT_EQ(ask({"", "Client", "CallHelp", "K1", "A05", "x"}), "-1");
  EXPECT_EQ(ask({"", "Client", "CallHelp", "K1", "A05", "4", "1"}), "-1");

  // An accepted call answers "0". It sends one CHT play packet to the voice program, at priority 4
  // and volume 80, and a new call to the consoles, with the remote address as the seat address.
  EXPECT_EQ(ask({"", "Client", "CallHelp", "K1", "A05", "1"}), "0");
  ASSERT_EQ(toVoice.size(), 1u);
  common::TVoicePlayRec play;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toVoice[0], play));
  EXPECT_EQ(play.id.rfind("CHT", 0), 0u);
  EXPECT_EQ(play.playPriority, 4);
  EXPECT_EQ(play.playType, 1);
  EXPECT_EQ(play.volume, 80);
  EXPECT_EQ(play.playInfo.rfind("3,\"xiaoyan\\工作人员请注意.wav|", 0), 0u);
  EXPECT_NE(play.playInfo.find("xiaoyan\\需要服务员帮助.wav\",,2000"), std::string::npos);
  ASSERT_EQ(codesOf(toConsoles), std::vector<std::uint32_t>{common::MSG_CON_CALL_NEW});
  common::TCallInfoRec rec;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toConsoles[0], rec));
  EXPECT_EQ(rec.cardNumber, "K1");
  EXPECT_EQ(rec.seatAddress, "10.0.0.7");

  // Another seat while that announcement is pending: -2, nothing sent.
  EXPECT_EQ(ask({"", "Client", "CallHelp", "K2", "A06", "2"}), "-2");
  EXPECT_EQ(toVoice.size(), 1u);
  EXPECT_EQ(toConsoles.size(), 1u);

  // A goods order's first line goes to the web queue; the rest is the text; a silent call
  // clears only its own pending mark.
  EXPECT_EQ(ask({"", "Client", "CallHelp", "K3", "A07", "5", "2", "G1,2,G2,1\r\n两瓶水"}), "0");
  EXPECT_EQ(goodsLines, std::vector<std::string>{"G1,2,G2,1"});
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(toConsoles[1], rec));
  EXPECT_EQ(rec.callText, "两瓶水");
  EXPECT_EQ(rec.count, 2);
  EXPECT_EQ(toVoice.size(), 1u);
  EXPECT_EQ(calls->PendingVoiceId(), play.id);
}

// The format is type, quoted voice file, quoted background file or an empty field, then
// milliseconds. Quotes inside a field are doubled.
TEST(TVoiceLinkBuilderTest, PlayGroupDoublesQuotesInFields) {
  EXPECT_EQ(TVoiceLink::PlayGroup(2, "a\"b", "", 2000), "2,\"a\"\"b\",,2000");
  EXPECT_EQ(TVoiceLink::PlayGroup(2, "v.wav", "bg.wav", 3000), "2,\"v.wav\",\"bg.wav\",3000");
}

}  // namespace
}  // namespace quorvan::core
