#include "coreservice/activities/TCallMusicObject.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/activities/TCallMusicCSList.h"
#include "coreservice/calls/TCallHelpObject.h"
#include "coreservice/voice/TVoiceLink.h"
#include "platform/Json.h"
#include "support/UnwiredLinks.h"
#include "tests/coreservice/WebLinkRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace quorvan::test {
namespace {

namespace fs = std::filesystem;
using core::TCallMusicCSList;
using core::TCallMusicLinks;
using core::TCallMusicRow;
using core::TVoiceLink;
using core::TGetLocalMusicThread;
using core::TRandomPlayThread;

constexpr const char* kPrefix = "http://127.0.0.1:10000/client/music/";

fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "ID3";
}

// The song queue, a real library in SQLite and the stand-in web service under a set clock.
struct MusicRig : WebLinkRig {
  MusicRig() {
    musicDir = folder.path() / "Music";
    fs::create_directories(musicDir);
  }

  TCallMusicLinks musicLinks() {
    return TCallMusicLinks{
        .songs = &songs,
        .config = &config,
        .storage = &storage,
        .web = &web,
        .clock = &clock,
        .musicDir = musicDir,
        .musicUrlPrefix = kPrefix,
        .voiceLinked = [this] { return voiceLinked; },
        .log = [this](int, std::string_view, std::string_view text) { add(logLines, std::string(text)); },
    };
  }

  std::vector<storage::TMusicFileRecord> library() {
    std::vector<storage::TMusicFileRecord> rows;
    EXPECT_TRUE(storage.GetAllMusic(rows));
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return rows;
  }

  TCallMusicCSList songs;
  fs::path musicDir;
  bool voiceLinked = true;
  std::vector<std::string> logLines;
};

TEST(MusicLibraryScan, LinesCarrySingerTitleInitialsAndPath) {
  struct Case {
    const char* folder;
    const char* rel;
    const char* file;
    const char* line;
  };
  const Case cases[] = {
      {"Music", "", "中国 - 北京.mp3", R"("中国"|"ZG"|"北京"|"BJ"|"中国 - 北京.mp3")"},
      {"中国", "中国/", "北京.MP3", R"("中国"|"ZG"|"北京"|"BJ"|"中国/北京.MP3")"},
      {"Music", "", "A-ha - Take On Me.mp3", R"("A"|"A"|"ha - Take On Me"|"ha-TakeOnMe"|"A-ha - Take On Me.mp3")"},
      {"Music", "", "Say \"Hi\".mp3", R"("Music"|"Music"|"Say ""Hi"""|"Say""Hi"""|"Say ""Hi"".mp3")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto line = TGetLocalMusicThread::LineOf(c.folder, c.file, std::string(c.rel) + c.file, 1213080000);
    EXPECT_EQ(line.line, c.line);
    EXPECT_EQ(line.flag, 1213080000);
    // The storage splits it back into the five fields.
    EXPECT_EQ(storage::TDMMusicStore::SplitLine(line.line).size(), 5u);
  }
  EXPECT_EQ(TGetLocalMusicThread::ScanNumber(QDateTime(QDate(2026, 12, 13), QTime(8, 5, 9))), 1213080509);
}

TEST(MusicLibraryScan, TheFolderBecomesTheLibraryAndGoneFilesLeaveIt) {
  MusicRig rig;
  touch(rig.musicDir / u8path("中国") / u8path("北京.MP3"));
  touch(rig.musicDir / u8path("未审核歌曲") / u8path("张三 - 新歌.mp3"));
  touch(rig.musicDir / "jingle.wav");
  TGetLocalMusicThread scan(rig.musicLinks());

  auto result = scan.RunScan(1);
  EXPECT_TRUE(result.folderFound);
  EXPECT_EQ(result.files, 2);  // the WAV counts, the audit folder is not walked
  EXPECT_EQ(result.songs, 1);
  auto rows = rig.library();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].singer, "中国");
  EXPECT_EQ(rows[0].name, "北京");
  EXPECT_EQ(rows[0].path, "中国/北京.MP3");
  std::string reply;
  ASSERT_TRUE(rig.storage.GetMusicSingersByInitials("ZG", reply));
  EXPECT_NE(reply.find("中国"), std::string::npos) << reply;

  // Two songs now; the one whose file goes disappears at the next scan.
  touch(rig.musicDir / u8path("李四 - 南京.mp3"));
  scan.RunScan(2);
  ASSERT_EQ(rig.library().size(), 2u);
  fs::remove(rig.musicDir / u8path("李四 - 南京.mp3"));
  result = scan.RunScan(3);
  EXPECT_EQ(result.removed, 1);
  rows = rig.library();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].singer, "中国");

  // A missing music folder empties nothing.
  fs::rename(rig.musicDir, rig.folder.path() / "Elsewhere");
  result = scan.RunScan(4);
  EXPECT_FALSE(result.folderFound);
  EXPECT_EQ(rig.library().size(), 1u);
}

TEST(MusicLibraryScan, RunsOnceADayAfterEightAndOnRequest) {
  MusicRig rig;
  touch(rig.musicDir / u8path("中国 - 北京.mp3"));
  rig.clock.setLocalNow(QDateTime(QDate(2026, 5, 20), QTime(7, 59)));
  TGetLocalMusicThread scan(rig.musicLinks());
  scan.Tick();
  EXPECT_EQ(rig.songs.GetScanState(), 0);
  rig.clock.setLocalNow(QDateTime(QDate(2026, 5, 20), QTime(8, 1)));
  scan.Tick();
  EXPECT_EQ(rig.songs.GetScanState(), 1);  // requested; it runs at the next tick
  EXPECT_TRUE(rig.library().empty());
  scan.Tick();
  EXPECT_EQ(rig.songs.GetScanState(), 0);
  EXPECT_EQ(rig.library().size(), 1u);

  // Not again the same day, unless asked (the startcheckmusic command); a second ask while one
  // is pending is refused.
  touch(rig.musicDir / u8path("李四 - 南京.mp3"));
  rig.clock.setLocalNow(QDateTime(QDate(2026, 5, 20), QTime(22, 0)));
  scan.Tick();
  EXPECT_EQ(rig.songs.GetScanState(), 0);
  EXPECT_TRUE(rig.songs.StartLibraryScan());
  EXPECT_FALSE(rig.songs.StartLibraryScan());
  scan.Tick();
  EXPECT_EQ(rig.library().size(), 2u);
  // The next day after eight.
  rig.clock.setLocalNow(QDateTime(QDate(2026, 5, 21), QTime(8, 0, 1)));
  scan.Tick();
  EXPECT_EQ(rig.songs.GetScanState(), 1);
}

TEST(RandomPlay, AnEmptyQueueGetsALibrarySongAfterTheWaitAndTheNextAtOnce) {
  MusicRig rig;
  ASSERT_TRUE(rig.storage.AddMusic("中国", "ZG", "北京", "BJ", "中国/北京.MP3", 1));
  rig.songs.SetAutoMusic(true);
  TRandomPlayThread random(rig.musicLinks());

  rig.clock.advanceMs(59'000);
  EXPECT_FALSE(random.Tick());
  rig.clock.advanceMs(2'000);
  ASSERT_TRUE(random.Tick());
  auto rows = rig.songs.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].pcname, TCallMusicCSList::kRandomMusic);
  EXPECT_EQ(rows[0].ip, "0.0.0.0");
  EXPECT_EQ(rows[0].name, "北京");
  EXPECT_EQ(rows[0].singer, "中国");
  EXPECT_EQ(rows[0].url, std::string(kPrefix) + "中国/北京.MP3");
  EXPECT_EQ(rows[0].time, 0);
  EXPECT_EQ(rows[0].status, TCallMusicCSList::kStatusNew);
  EXPECT_EQ(rows[0].id.rfind("CMT", 0), 0u);

  // While it plays nothing is added; once it ends the next follows without the wait.
  rig.clock.advanceMs(120'000);
  EXPECT_FALSE(random.Tick());
  ASSERT_TRUE(rig.songs.DeleteMusic(rows[0].id));
  rig.clock.advanceMs(2'000);
  EXPECT_TRUE(random.Tick());
  ASSERT_TRUE(rig.songs.DeleteMusic(rig.songs.Rows().at(0).id));

  // Automatic music off, or the voice program away: silence.
  rig.songs.SetAutoMusic(false);
  EXPECT_FALSE(random.Tick());
  rig.songs.SetAutoMusic(true);
  rig.voiceLinked = false;
  EXPECT_FALSE(random.Tick());
  rig.voiceLinked = true;
  EXPECT_TRUE(random.Tick());
}

// Random songs handed to the voice program by the voice link, each reported done after a set
// time: one reported done at once (the voice program cannot play it) is followed by a pause that
// doubles for each further one up to its bound; one that was heard ends the pause. Each change
// is logged once, with the count of failed tries.
TEST(RandomPlay, SongsThatCannotBePlayedAreFollowedByAGrowingPauseUntilOneIsHeard) {
  MusicRig rig;
  ASSERT_TRUE(rig.storage.AddMusic("中国", "ZG", "北京", "BJ", "中国/北京.MP3", 1));
  rig.songs.SetAutoMusic(true);
  core::TCallHelpObject calls(rig.clock);
  std::size_t sent = 0;
  core::TVoiceLink link(rig.config, calls, rig.songs,
                        core::TVoiceLinkPorts{
                            .sendVoice = [&](const std::string&) { ++sent; },
                            .sendConsoles = kIgnored,
                            .sendBilling = kIgnored,
                            .isVoiceLinked = [] { return true; },
                            .writeVolumes = kRefused,
                            .log = kIgnored,
                            .clock = &rig.clock,
                        });
  TRandomPlayThread random(rig.musicLinks());
  // Ticks every 2 s until a random song is queued; the seconds that took.
  const auto secondsToNextSong = [&] {
    for (int waited = 0; waited <= 2 * TRandomPlayThread::kMaxFailedPauseSeconds; waited += 2) {
      if (random.Tick()) return waited;
      rig.clock.advanceMs(2'000);
    }
    return -1;
  };
  // The queued song is shown, handed over, and reported done after playedMs.
  const auto play = [&](std::int64_t playedMs) {
    const auto rows = rig.songs.Rows();
    ASSERT_EQ(rows.size(), 1u);
    rig.songs.SetMusicStatus(rows[0].id, TCallMusicCSList::kStatusShown);
    const std::size_t before = sent;
    link.Timer_MusicPlayCheck();
    ASSERT_EQ(sent, before + 1);
    rig.clock.advanceMs(playedMs);
    link.DoReadOneInfo_Voice(common::MSG_VOI_PLAY_DONE,
                             common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY_DONE, common::TVoiceIdRec{rows[0].id, 2}));
    ASSERT_TRUE(rig.songs.Rows().empty());
  };
  const auto linesWith = [&](const std::string& text) {
    const auto lines = rig.taken(rig.logLines);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };

  ASSERT_EQ(secondsToNextSong(), 60);
  play(300);
  // The pause after each failed song, in seconds: doubled from the wait before the first, to
  // the bound. The tick that takes the end starts it; ticks fall every 2 s.
  for (const int pause : {60, 120, 240, 480, 900, 900}) {
    SCOPED_TRACE(pause);
    const int waited = secondsToNextSong();
    EXPECT_GE(waited, pause);
    EXPECT_LE(waited, pause + 2);
    play(1'000);
  }
  EXPECT_EQ(linesWith("could not be played"), 1);

  // Heard: the next follows at once, and the one after a heard song that fails pauses 60 s again.
  ASSERT_GE(secondsToNextSong(), 900);
  play(static_cast<std::int64_t>(TVoiceLink::kSongHeardMs) + 30'000);
  EXPECT_LE(secondsToNextSong(), 2);
  EXPECT_EQ(linesWith("heard again after 7 failed tries"), 1);
  play(0);
  const int waited = secondsToNextSong();
  EXPECT_GE(waited, 60);
  EXPECT_LE(waited, 62);
  EXPECT_EQ(linesWith("could not be played"), 2);

  // A random song that staff skip ends early without counting as failed.
  const auto rows = rig.songs.Rows();
  ASSERT_EQ(rows.size(), 1u);
  rig.songs.SetMusicStatus(rows[0].id, TCallMusicCSList::kStatusShown);
  link.Timer_MusicPlayCheck();
  link.SendStop(rows[0].id, TVoiceLink::kStopSkipSong);
  link.DoReadOneInfo_Voice(common::MSG_VOI_PLAY_DONE,
                           common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY_DONE, common::TVoiceIdRec{rows[0].id, 2}));
  EXPECT_LE(secondsToNextSong(), 2);
  EXPECT_EQ(linesWith("could not be played"), 2);
}

TEST(RandomPlay, AnEmptyLibraryAsksTheWebServiceOnlyForAKnownCafe) {
  MusicRig rig;
  ASSERT_TRUE(rig.start());
  rig.songs.SetAutoMusic(true);
  auto links = rig.musicLinks();
  links.randomWaitSeconds = 1;
  TRandomPlayThread random(links);
  rig.clock.advanceMs(2'000);

  // No cafe account yet: nothing asked, nothing queued.
  EXPECT_FALSE(random.Tick());
  EXPECT_EQ(rig.service.count("getRandomMusic"), 0u);

  core::TNetBarInfo bar;
  bar.netbar_id = 15;
  bar.db_name = "bar15";
  rig.config.SetNetBarInfo(bar);
  rig.service.setAnswer("getRandomMusic",
                        R"({"status":1,"data":{"name":"%E5%8C%97%E4%BA%AC","singer":"Tom+%26+Jerry","url":"${BASE}music/bj.mp3"}})");
  ASSERT_TRUE(random.Tick());
  const auto asked = rig.service.records("getRandomMusic");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["params"]["netbar_id"].asString(), "15");
  EXPECT_EQ(asked[0]["params"]["db_name"].asString(), "bar15");
  const auto rows = rig.songs.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "北京");
  EXPECT_EQ(rows[0].singer, "Tom & Jerry");
  EXPECT_EQ(rows[0].url, rig.service.base() + "music/bj.mp3");
}

TEST(RandomPlay, WebRepliesWithoutAUsableSongQueueNothing) {
  struct Case {
    const char* body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"status":1,"data":{"name":"a","singer":"b","url":"http://10.0.0.1/music/a.mp3"}})", true},
      {R"({"status":1,"data":"{\"name\":\"a\",\"singer\":\"b\",\"url\":\"https://h/a.mp3\"}"})", true},
      {R"({"status":0,"data":{"name":"a","singer":"b","url":"http://h/a.mp3"}})", false},
      {R"({"status":1,"data":[]})", false},
      {R"([1,2])", false},
      {R"(not json)", false},
      {R"({"status":1,"data":{"name":"a","singer":"b","url":"http://h/client/music/../../Cashier.db"}})", false},
      {R"({"status":1,"data":{"name":"a","singer":"b","url":"http://h/client/music/%2e%2e/VexoServer.Ini"}})", false},
      {R"({"status":1,"data":{"name":"a","singer":"b","url":"file:///etc/passwd"}})", false},
      {R"({"status":1,"data":{"name":"a","singer":"b","url":"../Cashier.db"}})", false},
      {R"({"status":1,"data":{"name":"a","singer":"b","url":""}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TCallMusicRow row;
    std::string why;
    EXPECT_EQ(TRandomPlayThread::ReadWebSong(c.body, row, why), c.ok) << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(RandomPlay, ARefusedWebSongIsLoggedAndNotQueued) {
  MusicRig rig;
  ASSERT_TRUE(rig.start());
  rig.songs.SetAutoMusic(true);
  auto links = rig.musicLinks();
  links.randomWaitSeconds = 1;
  TRandomPlayThread random(links);
  rig.clock.advanceMs(2'000);
  core::TNetBarInfo bar;
  bar.netbar_id = 15;
  rig.config.SetNetBarInfo(bar);
  rig.service.setAnswer("getRandomMusic",
                        R"({"status":1,"data":{"name":"a","singer":"b","url":"http://127.0.0.1/client/music/../x"}})");
  EXPECT_FALSE(random.Tick());
  EXPECT_TRUE(rig.songs.Rows().empty());
  const auto lines = rig.taken(rig.logLines);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("unusable song address") != std::string::npos; }));
}

}  // namespace
}  // namespace quorvan::test
