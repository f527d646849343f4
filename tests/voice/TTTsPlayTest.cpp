// The announcement player and queue on real sound: Qt Multimedia over GStreamer, which plays to
// its fallback sink in real time on a machine without a sound card, so ends, positions and
// pauses are real.

#include "VoiceTestSupport.h"

#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "voice/TSndPlayObject.h"
#include "voice/TVoicePlay.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>

#include <string>
#include <vector>

namespace quorvan::voice {
namespace {

using test::kChildWaitMs;
using test::waitFor;

class PlayerOnSound : public ::testing::Test {
 protected:
  void SetUp() override { newQueue(); }
  void newQueue() {
    queue.reset();
    started.clear();
    ended.clear();
    endedAfterMs.clear();
    queue = std::make_unique<TVoicePlay>(dir.path(), "", 1, 2);
    queue->OnVoiceStart = [this](const TOneTTsInfo& step) { started.push_back(step.ID); };
    queue->OnVoiceEnd = [this](const TOneTTsInfo& step) {
      ended.push_back(step.ID);
      endedAfterMs.push_back(clock.elapsed());
    };
    clock.start();
  }
  TPlayTTsInfo announcement(const std::string& id, int priority, int type, bool isBreak, const std::string& playInfo,
                            std::uint16_t volume = 80) {
    TPlayTTsInfo info;
    info.ID = id;
    info.PlayPriority = static_cast<std::uint16_t>(priority);
    info.PlayType = static_cast<std::int16_t>(type);
    info.IsBreak = isBreak;
    info.Volume = volume;
    info.PlayInfo = playInfo;
    return info;
  }
  bool waitEnded(std::size_t n) { return waitFor([&] { return ended.size() >= n; }, kChildWaitMs); }
  std::filesystem::path voice(const std::string& name) { return dir.path() / "DefaultVoice" / name; }

  test::TempDir dir;
  std::unique_ptr<TVoicePlay> queue;
  std::vector<std::string> started, ended;
  std::vector<qint64> endedAfterMs;
  QElapsedTimer clock;
};

TEST_F(PlayerOnSound, BroadcastPlaysWithItsLoopingBackgroundThenPausesThenEnds) {
  test::writeWaveMs(voice("a.wav"), 600);
  test::writeWaveMs(voice("bg.wav"), 200);
  ASSERT_TRUE(queue->AddVoice(announcement("B1", 4, 3, false, "2,a.wav,bg.wav,400", 0x2850)));
  TTTsPlay& player = queue->Player();
  ASSERT_TRUE(waitFor([&] { return player.MainPlayer().PlayState() == TMediaPlayer::Playing; }));
  EXPECT_EQ(player.MainPlayer().Volume(), 80);
  EXPECT_EQ(player.BackgroundPlayer().Volume(), 40);
  EXPECT_EQ(queue->Records().front().Status, 1);
  // The background is still going after its own 200 ms: it loops while a.wav plays.
  test::serveEventsFor(350);
  EXPECT_FALSE(player.BackgroundPlayer().Finished());
  ASSERT_TRUE(waitEnded(1));
  EXPECT_EQ(ended, std::vector<std::string>{"B1"});
  EXPECT_GE(endedAfterMs[0], 600 + 400) << "the sound and its pause really took their time";
  EXPECT_TRUE(player.BackgroundPlayer().Finished());
  EXPECT_EQ(queue->RecordCount(), 0);
}

TEST_F(PlayerOnSound, PrioritiesQueuedAtOnceFinishInPriorityOrder) {
  test::writeWaveMs(voice("s.wav"), 150);
  int n = 0;
  for (int priority : {4, 1, 4, 2})
    ASSERT_TRUE(queue->AddVoice(announcement("P" + std::to_string(priority) + "_" + std::to_string(++n), priority, 3,
                                             false, "2,s.wav,,0")));
  ASSERT_TRUE(waitEnded(4));
  EXPECT_EQ(ended, (std::vector<std::string>{"P1_2", "P2_4", "P4_1", "P4_3"}));
}

// A full table while a song of the least urgent priority plays: a call makes the last waiting
// record give way, and one as little urgent as those waiting is itself refused; the playing
// song never gives way, though it is the last of the largest priority. Neither dropped one
// gets an end; the song and then the call play on.
TEST_F(PlayerOnSound, AFullQueueNeverDropsTheRecordThatPlays) {
  ASSERT_TRUE(test::writeMp3(dir.path() / "song.mp3", 1.5));
  test::writeWaveMs(voice("call.wav"), 200);
  std::vector<std::string> lines;
  queue->OnLog = [&](int, const std::string&, const std::string& text) { lines.push_back(text); };
  ASSERT_TRUE(queue->AddVoice(announcement("SONG", 9, 2, false, "2,\"" + (dir.path() / "song.mp3").string() + "\",,0")));
  ASSERT_TRUE(waitFor([&] { return !queue->Records().empty() && queue->Records().front().Status == 1; }));
  const std::string waiting = "2,call.wav,,0";
  for (std::size_t i = 1; i < TVoicePlay::kMaxQueuedAnnouncements; ++i)
    ASSERT_TRUE(queue->AddVoice(announcement("W" + std::to_string(i), 8, 3, false, waiting)));
  const std::string lastWaiting = "W" + std::to_string(TVoicePlay::kMaxQueuedAnnouncements - 1);
  EXPECT_FALSE(queue->AddVoice(announcement("LATE", 8, 3, false, waiting)));
  ASSERT_TRUE(queue->AddVoice(announcement("CALL", 0, 1, false, "2,call.wav,,0")));
  ASSERT_EQ(queue->Records().size(), TVoicePlay::kMaxQueuedAnnouncements);
  EXPECT_EQ(queue->Records().front().info.ID, "CALL");
  EXPECT_EQ(queue->Records().back().info.ID, "SONG");
  EXPECT_EQ(queue->Records().back().Status, 1);
  for (const auto& r : queue->Records()) EXPECT_NE(r.info.ID, lastWaiting);
  ASSERT_TRUE(waitEnded(2));
  EXPECT_EQ(ended, (std::vector<std::string>{"SONG", "CALL"}));
  // One line for the first, the count of both once they stopped.
  const auto counted = test::countedLines(lines, "announcement dropped: ");
  EXPECT_TRUE(counted.AllTold() && counted.lastInAll == 2) << counted.Describe();
  queue->ClearVoices();
}

TEST_F(PlayerOnSound, ACallBreaksASongWhichResumesAtItsPosition) {
  ASSERT_TRUE(test::writeMp3(dir.path() / "song.mp3", 3.0));
  test::writeWaveMs(voice("call.wav"), 500);
  ASSERT_TRUE(queue->AddVoice(announcement("SONG", 5, 2, true, "2,\"" + (dir.path() / "song.mp3").string() + "\",,0")));
  TTTsPlay& player = queue->Player();
  ASSERT_TRUE(waitFor([&] { return player.MusicPlayer().Position() > 1.0; }));
  ASSERT_TRUE(queue->AddVoice(announcement("CALL", 1, 1, false, "2,call.wav,,100")));
  ASSERT_TRUE(waitFor([&] { return player.MusicPlayer().PlayState() == TMediaPlayer::Paused; }));
  const double pausedAt = player.MusicPlayer().Position();
  EXPECT_GT(pausedAt, 1.0);
  ASSERT_TRUE(waitEnded(1));
  EXPECT_EQ(ended.front(), "CALL");
  // The song goes on from where it stopped, not from the start.
  ASSERT_TRUE(waitFor([&] { return player.MusicPlayer().PlayState() == TMediaPlayer::Playing; }));
  EXPECT_GE(player.MusicPlayer().Position(), pausedAt - 0.3);
  ASSERT_TRUE(waitEnded(2));
  EXPECT_EQ(ended, (std::vector<std::string>{"CALL", "SONG"}));
  EXPECT_EQ(started, (std::vector<std::string>{"SONG", "CALL"}));
  // The song sounded for its whole length plus the call.
  EXPECT_GE(endedAfterMs[1], 3000 + 500);
}

TEST_F(PlayerOnSound, StopByIdEndsThePlayingSongAtOnceButNotSpeech) {
  ASSERT_TRUE(test::writeMp3(dir.path() / "long.mp3", 10.0));
  test::writeWaveMs(voice("talk.wav"), 800);
  ASSERT_TRUE(queue->AddVoice(announcement("TALK", 3, 3, false, "2,talk.wav,,0")));
  ASSERT_TRUE(waitFor([&] { return queue->Player().State() == TTTsPlay::Playing; }));
  EXPECT_FALSE(queue->StopVoice("TALK", 2));  // spoken: plays on
  ASSERT_TRUE(waitEnded(1));

  ASSERT_TRUE(queue->AddVoice(announcement("LONG", 10, 2, true, "2,\"" + (dir.path() / "long.mp3").string() + "\",,0")));
  ASSERT_TRUE(waitFor([&] { return queue->Player().MusicPlayer().PlayState() == TMediaPlayer::Playing; }));
  // Ended within the call itself; how long the skip holds the main thread is a bench figure.
  EXPECT_TRUE(queue->StopVoice("LONG", 2));
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[1], "LONG");
  EXPECT_EQ(queue->Player().MusicPlayer().PlayState(), TMediaPlayer::Undefined);
  EXPECT_EQ(queue->RecordCount(), 0);
}

TEST_F(PlayerOnSound, StopAllEmptiesTheQueueAndVolumesReachThePlayingSound) {
  ASSERT_TRUE(test::writeMp3(dir.path() / "song.mp3", 10.0));
  test::writeWaveMs(voice("talk.wav"), 1500);
  const std::string song = "2,\"" + (dir.path() / "song.mp3").string() + "\",,0";
  ASSERT_TRUE(queue->AddVoice(announcement("S1", 10, 2, false, song)));
  ASSERT_TRUE(queue->AddVoice(announcement("S2", 10, 2, false, song)));
  TTTsPlay& player = queue->Player();
  ASSERT_TRUE(waitFor([&] { return player.MusicPlayer().PlayState() == TMediaPlayer::Playing; }));
  queue->SetVolumes(10, 20, 5, 33);
  EXPECT_EQ(player.MusicPlayer().Volume(), 33);
  // Stop-all with the song kind: the song ends at once with its report; nothing waits any more.
  EXPECT_TRUE(queue->StopVoice("", 2));
  EXPECT_EQ(ended, std::vector<std::string>{"S1"});
  EXPECT_EQ(queue->RecordCount(), 0);
  EXPECT_EQ(player.State(), TTTsPlay::Idle);

  // Stop-all of another kind while speech plays: the waiting record goes, the speech plays on
  // (its record until then) and still reports its end.
  ASSERT_TRUE(queue->AddVoice(announcement("T1", 3, 1, false, "2,talk.wav,,0")));
  ASSERT_TRUE(queue->AddVoice(announcement("T2", 3, 1, false, "2,talk.wav,,0")));
  ASSERT_TRUE(waitFor([&] { return player.State() == TTTsPlay::Playing; }));
  queue->SetVolumes(140, 20, 5, 33);  // clamped to 100; a call uses the call volume
  EXPECT_EQ(player.MainPlayer().Volume(), 100);
  EXPECT_FALSE(queue->StopVoice("", 0));
  EXPECT_EQ(queue->RecordCount(), 1);
  ASSERT_TRUE(waitEnded(2));
  EXPECT_EQ(queue->RecordCount(), 0);
  EXPECT_EQ(ended, (std::vector<std::string>{"S1", "T1"}));
  test::serveEventsFor(300);
  EXPECT_EQ(ended.size(), 2u) << "T2 was cleared before it started";
}

TEST_F(PlayerOnSound, MediaThatNeverSoundsIsNotReportedAsHeardAndTheQueueGoesOn) {
  std::vector<std::string> failedLog;
  queue->OnLog = [&](int, const std::string&, const std::string& text) { failedLog.push_back(text); };
  ASSERT_TRUE(queue->AddVoice(announcement("GONE", 3, 3, false, "2,nothing.wav,,200")));
  test::writeFile(voice("broken.wav"), "RIFF....not a wave");
  ASSERT_TRUE(queue->AddVoice(announcement("BROKEN", 3, 3, false, "2,broken.wav,,200")));
  ASSERT_TRUE(queue->AddVoice(announcement("ESCAPE", 3, 3, false, "2,\"..\\..\\etc\\passwd\",,200")));
  ASSERT_TRUE(queue->AddVoice(announcement("BADSONG", 3, 2, false, "2,\"/no/such/song.mp3\",,200")));
  test::writeWaveMs(voice("ok.wav"), 200);
  ASSERT_TRUE(queue->AddVoice(announcement("HEARD", 3, 3, false, "2,ok.wav,,0")));
  ASSERT_TRUE(waitEnded(2));
  // Only the one that sounded is reported, and the song that could not play (at once, so that
  // the core drops it); the others left the queue with a log line each.
  EXPECT_EQ(ended, (std::vector<std::string>{"BADSONG", "HEARD"}));
  EXPECT_EQ(queue->RecordCount(), 0);
  for (const char* id : {"GONE", "BROKEN", "ESCAPE", "BADSONG"})
    EXPECT_TRUE(std::any_of(failedLog.begin(), failedLog.end(), [&](const std::string& l) {
      return l.rfind(std::string("announcement ") + id + " not heard", 0) == 0;
    })) << id;
  // A join that fails as the only group: the announcement ends and is reported (nothing waits for it).
  ASSERT_TRUE(queue->AddVoice(announcement("NOJOIN", 3, 1, false, "3,\"x.wav|y.wav\",,0")));
  ASSERT_TRUE(waitEnded(3));
  // Unreadable text: dropped without a report.
  ASSERT_TRUE(queue->AddVoice(announcement("JUNK", 3, 1, false, "1,2")));
  ASSERT_TRUE(waitFor([&] { return queue->RecordCount() == 0; }));
  EXPECT_EQ(ended.size(), 3u);
}

TEST_F(PlayerOnSound, StopAllLetsAPlayingSpokenStepEndAndDropsWhatWaits) {
  test::writeWaveMs(voice("talk.wav"), 1500);
  test::writeWaveMs(voice("next.wav"), 200);
  ASSERT_TRUE(queue->AddVoice(announcement("TALK", 3, 3, false, "2,talk.wav,,300")));
  ASSERT_TRUE(queue->AddVoice(announcement("NEXT", 3, 3, false, "2,next.wav,,0")));
  TTTsPlay& player = queue->Player();
  ASSERT_TRUE(waitFor([&] { return player.MainPlayer().PlayState() == TMediaPlayer::Playing; }));
  const qint64 stoppedAtMs = clock.elapsed();
  EXPECT_TRUE(queue->StopVoice("", 2));
  // The speech plays on; only its own record is left, so the queue is not idle meanwhile.
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(player.State(), TTTsPlay::Playing);
  EXPECT_EQ(player.MainPlayer().PlayState(), TMediaPlayer::Playing);
  ASSERT_EQ(queue->RecordCount(), 1);
  EXPECT_EQ(queue->Records().front().info.ID, "TALK");

  // Music queued after the stop waits for the speech and its pause.
  ASSERT_TRUE(test::writeMp3(dir.path() / "song.mp3", 1.0));
  ASSERT_TRUE(queue->AddVoice(announcement("SONG", 10, 2, false, "2,\"" + (dir.path() / "song.mp3").string() + "\",,0")));
  ASSERT_TRUE(waitEnded(1));
  EXPECT_EQ(ended, std::vector<std::string>{"TALK"});
  EXPECT_GE(endedAfterMs[0], 1500 + 300) << "the whole sound and its pause, not cut at the stop";
  EXPECT_GE(endedAfterMs[0] - stoppedAtMs, 300);
  ASSERT_TRUE(waitEnded(2));
  EXPECT_GE(endedAfterMs[1] - endedAfterMs[0], 1000) << "the song played whole after the speech";
  EXPECT_EQ(ended, (std::vector<std::string>{"TALK", "SONG"}));
  EXPECT_EQ(started, (std::vector<std::string>{"TALK", "SONG"})) << "NEXT was dropped by the stop";
  EXPECT_EQ(queue->RecordCount(), 0);
}

// A stop-all at each moment of an urgent call breaking into a broadcast (or a song): only the
// call, once the player has it, plays on to its end. What it broke into is closed (no media left
// open, paused, at the sound server) and reported ended at the stop; a call still waiting goes
// without a report; nothing resumes afterwards, and the queue ends empty.
TEST_F(PlayerOnSound, StopAllAsACallBreaksInEndsWhatItBrokeIntoAndLeavesNothingParked) {
  enum class Moment { BrokenInto, Parked, CallLoaded, CallSounds };
  struct Case {
    const char* name;
    Moment moment;
    std::uint8_t kind;
    bool song;  // a song broken into, else a broadcast
  };
  const std::vector<Case> cases = {
      {"broadcast broken into, the call not started", Moment::BrokenInto, 2, false},
      {"broadcast parked, the call waiting", Moment::Parked, 2, false},
      {"broadcast parked, the call waiting, a stop of another kind", Moment::Parked, 0, false},
      {"broadcast parked, the call loaded, not yet sounding", Moment::CallLoaded, 2, false},
      {"broadcast parked, the call sounding", Moment::CallSounds, 2, false},
      {"song broken into, a stop of another kind", Moment::BrokenInto, 0, true},
      {"song parked, the call sounding", Moment::CallSounds, 2, true},
  };
  test::writeWaveMs(voice("news.wav"), 4000);
  test::writeWaveMs(voice("bed.wav"), 300);
  test::writeWaveMs(voice("call.wav"), 700);
  ASSERT_TRUE(test::writeMp3(dir.path() / "song.mp3", 4.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    newQueue();
    TTTsPlay& player = queue->Player();
    TMediaPlayer& brokenPlayer = c.song ? player.MusicPlayer() : player.MainPlayer();
    const std::string broken = c.song ? "2,\"" + (dir.path() / "song.mp3").string() + "\",,0" : "2,news.wav,bed.wav,300";
    ASSERT_TRUE(queue->AddVoice(announcement("OLD", 5, c.song ? 2 : 3, true, broken, 0x3C50)));
    ASSERT_TRUE(waitFor([&] { return brokenPlayer.Started() && brokenPlayer.Position() > 0.3; }));

    // The queue tick's part is played here, so that each moment is held while the stop comes.
    const TPlayTTsInfo call = announcement("CALL", 1, 1, false, "2,call.wav,,200");
    ASSERT_EQ(player.Play(call), 0);
    ASSERT_EQ(player.State(), TTTsPlay::Interrupted);
    if (c.moment != Moment::BrokenInto) {
      ASSERT_TRUE(waitFor([&] { return player.State() == TTTsPlay::Idle && player.PendingCount() == 1; }));
    }
    ASSERT_TRUE(queue->AddVoice(call));
    if (c.moment == Moment::CallLoaded || c.moment == Moment::CallSounds) {
      ASSERT_EQ(player.Play(call), 1);
      if (c.moment == Moment::CallLoaded) {
        EXPECT_FALSE(player.MainPlayer().Started());
      } else {
        ASSERT_TRUE(waitFor([&] { return player.MainPlayer().Started(); }));
      }
    }
    const bool callPlaysOn = c.moment == Moment::CallLoaded || c.moment == Moment::CallSounds;

    queue->StopVoice("", c.kind);
    EXPECT_EQ(ended, std::vector<std::string>{"OLD"}) << "ended at the stop";
    EXPECT_EQ(player.PendingCount(), 0u);
    if (callPlaysOn) {
      ASSERT_EQ(queue->RecordCount(), 1);
      EXPECT_EQ(queue->Records().front().info.ID, "CALL");
      EXPECT_NE(player.MainPlayer().Url().find("call.wav"), std::string::npos);
      ASSERT_TRUE(waitEnded(2));
      EXPECT_EQ(ended, (std::vector<std::string>{"OLD", "CALL"}));
    } else {
      EXPECT_EQ(queue->RecordCount(), 0);
      EXPECT_EQ(player.State(), TTTsPlay::Idle);
    }
    if (c.song || !callPlaysOn) {
      EXPECT_TRUE(brokenPlayer.Url().empty()) << "the broken media is still open";
    }
    EXPECT_TRUE(player.BackgroundPlayer().Url().empty());

    // Nothing resumes: the queue stays empty and the player idle.
    test::serveEventsFor(800);
    EXPECT_EQ(ended.size(), callPlaysOn ? 2u : 1u);
    EXPECT_EQ(started, callPlaysOn ? (std::vector<std::string>{"OLD", "CALL"}) : std::vector<std::string>{"OLD"});
    EXPECT_EQ(queue->RecordCount(), 0);
    EXPECT_EQ(player.State(), TTTsPlay::Idle);
    EXPECT_EQ(player.PendingCount(), 0u);
    EXPECT_TRUE(player.MusicPlayer().Url().empty() || player.MusicPlayer().Finished());
    EXPECT_TRUE(player.MainPlayer().Finished());
  }
}

TEST_F(PlayerOnSound, WaveListPlaysItsFilesBackToBackAndSkipsMissingOnes) {
  test::writeWaveMs(voice("w1.wav"), 300);
  test::writeWaveMs(voice("w2.wav"), 300);
  TSndPlayObject list(dir.path() / "DefaultVoice");
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(list.PlayList(50, "w1.wav|missing.wav|w2.wav"));
  EXPECT_FALSE(list.PlayList(50, "w1.wav"));  // busy
  ASSERT_TRUE(waitFor([&] { return !list.Busy(); }));
  EXPECT_GE(t.elapsed(), 600);
  ASSERT_TRUE(list.PlayList(50, ""));
  ASSERT_TRUE(waitFor([&] { return !list.Busy(); }));

  // As a step of an announcement (group type 5).
  ASSERT_TRUE(queue->AddVoice(announcement("LIST", 3, 3, false, "5,\"w1.wav|w2.wav\",,100")));
  ASSERT_TRUE(waitEnded(1));
  EXPECT_GE(endedAfterMs[0], 600 + 100);
}

TEST_F(PlayerOnSound, APreloadedSongStartsOnItsPreloadedPlayerFromTheStart) {
  const auto a = dir.path() / "a.mp3";
  const auto b = dir.path() / "b.mp3";
  ASSERT_TRUE(test::writeMp3(a, 1.5));
  ASSERT_TRUE(test::writeMp3(b, 1.5));
  TTTsPlay& player = queue->Player();
  EXPECT_EQ(player.PreloadNames(), (std::vector<std::string>{"", ""}));
  queue->PreloadVoice(a.string());
  queue->PreloadVoice(b.string());
  EXPECT_EQ(player.PreloadNames(), (std::vector<std::string>{a.string(), b.string()}));
  // Asked again (in another case): moved to the end, not loaded again.
  std::string upper = a.string();
  upper.replace(upper.size() - 4, 4, ".MP3");
  queue->PreloadVoice(upper);
  EXPECT_EQ(player.PreloadNames(), (std::vector<std::string>{b.string(), a.string()}));

  // Let the preloaded copy play on muted for a while: the song must still start from 0.
  test::serveEventsFor(700);
  ASSERT_TRUE(queue->AddVoice(announcement("SONG", 10, 2, false, "2,\"" + a.string() + "\",,0")));
  ASSERT_TRUE(waitFor([&] { return player.State() == TTTsPlay::Playing; }));
  // The preloaded player took over; the old music player went to the front, empty.
  EXPECT_EQ(player.PreloadNames(), (std::vector<std::string>{"", b.string()}));
  EXPECT_EQ(player.MusicPlayer().Volume(), 80);
  ASSERT_TRUE(waitEnded(1));
  EXPECT_GE(endedAfterMs[0], 700 + 1400) << "played from the start, not from where the preload had got to";
}

}  // namespace
}  // namespace quorvan::voice
