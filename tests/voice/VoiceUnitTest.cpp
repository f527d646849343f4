// Wave joining, the list rule, splitting announcements into steps, the queue's order and file,
// the download entries of 0x20406 and the version test of the update trigger.

#include "VoiceTestSupport.h"

#include "common/UPublic.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "voice/TFrm_Voxhall.h"
#include "voice/TTTsPlay.h"
#include "voice/TVoicePlay.h"
#include "voice/UConWavFile.h"
#include "voice/VoicePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::voice {
namespace {

using test::TempDir;

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

TEST(UConWavFile, JoinsThreePartsWithTheFirstPartsFormat) {
  TempDir dir;
  test::writeFile(dir.path() / "a.wav", test::waveBytes(1000, 8000, 1));
  test::writeFile(dir.path() / "b.wav", test::waveBytes(2000, 22050, 2));  // format not compared
  test::writeFile(dir.path() / "c.wav", test::waveBytes(3000, 44100, 1));
  const auto out = dir.path() / "out.wav";
  ASSERT_TRUE(JoinWaveFiles(dir.path(), {"a.wav", "b.wav", "c.wav"}, out));
  const std::string joined = test::readFile(out);
  ASSERT_EQ(joined.size(), 6044u);
  EXPECT_EQ(le32(joined, 40), 6000u);
  EXPECT_EQ(le32(joined, 4), 6036u);
  EXPECT_EQ(joined.substr(8, 28), test::waveBytes(1000, 8000, 1).substr(8, 28));
  EXPECT_EQ(joined.substr(44, 1000), test::waveBytes(1000).substr(44));
}

TEST(UConWavFile, LeavesOutMissingAndNonCanonicalPartsAndFailsOnShortOnes) {
  TempDir dir;
  test::writeFile(dir.path() / "good.wav", test::waveBytes(100));
  std::string extraChunk = test::waveBytes(100);
  extraChunk.replace(36, 4, "LIST");  // a chunk before "data"
  test::writeFile(dir.path() / "chunk.wav", extraChunk);
  test::writeFile(dir.path() / "tiny.wav", "RIFF");
  std::string empty = test::waveBytes(0);
  test::writeFile(dir.path() / "empty.wav", empty);
  const auto out = dir.path() / "out.wav";
  ASSERT_TRUE(JoinWaveFiles(dir.path(), {"missing.wav", "chunk.wav", "good.wav", "tiny.wav", "empty.wav", "good.wav"}, out));
  EXPECT_EQ(test::readFile(out).size(), 244u);

  // Nothing accepted: no file at all.
  const auto none = dir.path() / "none.wav";
  EXPECT_FALSE(JoinWaveFiles(dir.path(), {"missing.wav", "chunk.wav"}, none));
  EXPECT_FALSE(std::filesystem::exists(none));

  // A part that says it holds more than it does fails the whole join.
  std::string lying = test::waveBytes(100);
  lying[40] = static_cast<char>(200);
  test::writeFile(dir.path() / "lying.wav", lying);
  EXPECT_FALSE(JoinWaveFiles(dir.path(), {"good.wav", "lying.wav"}, dir.path() / "bad.wav"));

  // A name that leads out of the folder is left out like a missing one.
  TempDir outside;
  test::writeFile(outside.path() / "x.wav", test::waveBytes(100));
  EXPECT_FALSE(JoinWaveFiles(dir.path(), {"../" + outside.path().filename().string() + "/x.wav"}, dir.path() / "o.wav"));
}

TEST(VoiceListRule, SplitsByTheDelimiterWithQuotesAndBlanks) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows{
      {"3,\"a.wav|b.wav\",,2000", {"3", "a.wav|b.wav", "", "2000"}},
      {"2,\"x y.wav\",\"bg.wav\",2000", {"2", "x y.wav", "bg.wav", "2000"}},
      {"1,a b,,3", {"1", "a", "b", "", "3"}},  // a blank outside quotes splits
      {"a,", {"a", ""}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"  1 , 2 ", {"1", "2"}},
      {"", {}},
  };
  for (const auto& [text, items] : rows) EXPECT_EQ(common::SplitDelimitedText(text, ','), items) << text;
  EXPECT_EQ(common::SplitDelimitedText("xiaoyan\\一.wav|xiaoyan\\号机.wav|", '|'),
            (std::vector<std::string>{"xiaoyan\\一.wav", "xiaoyan\\号机.wav", ""}));
}

class PlayerFixture : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(PlayerFixture, SplitStepsReadsGroupsPausesAndJoins) {
  TTTsPlay player(dir.path(), 2);
  test::writeWave(dir.path() / "DefaultVoice" / "v" / "a.wav", 100);
  test::writeWave(dir.path() / "DefaultVoice" / "v" / "b.wav", 200);
  std::filesystem::create_directories(dir.path() / "DefaultVoice" / "ConVoice");
  TPlayTTsInfo info;
  info.ID = "X1";
  bool ok = false;

  info.PlayInfo = "2,a.wav,bg.wav,70000,1,text,,,3,\"v\\a.wav|v\\b.wav\",,";
  auto steps = player.SplitSteps(info, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].PauseMs, 4464);  // 70000 kept in 16 bits
  EXPECT_EQ(steps[0].BgFile, "bg.wav");
  EXPECT_EQ(steps[1].PauseMs, 1000);  // empty pause field
  EXPECT_EQ(steps[2].PauseMs, 1000);
  EXPECT_EQ(steps[2].Content.rfind("ConVoice\\{", 0), 0u) << steps[2].Content;
  std::filesystem::path joined;
  ASSERT_TRUE(ResolveUnder(dir.path() / "DefaultVoice", steps[2].Content, joined));
  EXPECT_EQ(std::filesystem::file_size(joined), 44u + 300u);
  EXPECT_EQ(std::vector<bool>({steps[0].IsLast, steps[1].IsLast, steps[2].IsLast}), std::vector<bool>({false, false, true}));

  // Five to seven fields make one group; a single name of type 3 is not joined.
  info.PlayInfo = "3,\"v\\a.wav\",,500,9,9,9";
  steps = player.SplitSteps(info, ok);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].Content, "v\\a.wav");
  EXPECT_EQ(steps[0].PauseMs, 500);

  // A last group that yields nothing still leaves an end: the step before it stands for it.
  info.PlayInfo = "2,a.wav,,0,3,\"\",,0";
  steps = player.SplitSteps(info, ok);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_TRUE(steps[0].IsLast);

  // Unreadable texts give nothing.
  for (const char* bad : {"2,a.wav,", "x,a.wav,,0", ""}) {
    info.PlayInfo = bad;
    EXPECT_TRUE(player.SplitSteps(info, ok).empty()) << bad;
    EXPECT_FALSE(ok) << bad;
  }
}

TEST_F(PlayerFixture, QueueOrdersByPriorityThenArrivalAndRefusesBlankTexts) {
  TVoicePlay queue(dir.path(), "", 1, 2);
  int id = 0;
  for (int priority : {4, 1, 4, 2}) {
    TPlayTTsInfo info;
    info.ID = "P" + std::to_string(priority) + "-" + std::to_string(++id);
    info.PlayPriority = static_cast<std::uint16_t>(priority);
    info.PlayType = 3;
    info.PlayInfo = "2,a.wav,,0";
    ASSERT_TRUE(queue.AddVoice(info));
  }
  TPlayTTsInfo blank;
  blank.PlayInfo = "   ";
  EXPECT_FALSE(queue.AddVoice(blank));
  std::vector<std::string> order;
  for (const auto& r : queue.Records()) order.push_back(r.info.ID);
  EXPECT_EQ(order, (std::vector<std::string>{"P1-2", "P2-4", "P4-1", "P4-3"}));
}

// Past its bound an announcement is refused with a counted line, not one line each; the count
// of those left out is written at the end.
TEST_F(PlayerFixture, QueueIsBounded) {
  std::vector<std::string> lines;
  constexpr std::uint64_t kRefused = 300;
  {
    TVoicePlay queue(dir.path(), "", 1, 2, [&](int, const std::string&, const std::string& text) { lines.push_back(text); });
    TPlayTTsInfo info;
    info.PlayType = 3;
    info.PlayInfo = "2,a.wav,,0";
    for (std::size_t i = 0; i < TVoicePlay::kMaxQueuedAnnouncements; ++i) ASSERT_TRUE(queue.AddVoice(info));
    for (std::uint64_t i = 0; i < kRefused; ++i) EXPECT_FALSE(queue.AddVoice(info));
  }
  const auto counted = test::countedLines(lines, "announcement dropped: ");
  EXPECT_TRUE(counted.AllTold() && counted.lastInAll == kRefused) << counted.Describe();
  EXPECT_LE(counted.shown, 2u) << counted.Describe();
}

// A full table keeps the most urgent: the one that gives way is the last waiting record of the
// largest priority, or the newcomer itself when it would be that one. It goes as a refused
// newcomer does (the counted line, no end), and the queue file holds it no more after a restart.
TEST_F(PlayerFixture, AFullQueueDropsItsLeastUrgentRecordWhichMayBeTheNewcomer) {
  struct Fill {
    int priority;
    std::size_t count;
    const char* prefix;
  };
  const std::size_t kHalf = TVoicePlay::kMaxQueuedAnnouncements / 2;
  const std::string lastOfPeer = "N" + std::to_string(kHalf - 1);
  const struct {
    const char* what;
    std::vector<Fill> fill;
    int priority;  // the newcomer's
    std::string dropped;
  } rows[] = {
      {"a call after a peer's flood", {{4, kHalf, "A"}, {9, kHalf, "N"}}, 0, lastOfPeer},
      {"one between the two", {{4, kHalf, "A"}, {9, kHalf, "N"}}, 5, lastOfPeer},
      {"one as urgent as the least", {{4, kHalf, "A"}, {9, kHalf, "N"}}, 9, "NEW"},
      {"one less urgent than all", {{4, kHalf, "A"}, {9, kHalf, "N"}}, 12, "NEW"},
      {"a flood of the most urgent", {{0, 2 * kHalf, "A"}}, 0, "NEW"},
      {"the least urgent in front", {{7, 1, "L"}, {2, 2 * kHalf - 1, "A"}}, 1, "L0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string file = (dir.path() / (std::string(row.what) + ".tsl")).string();
    std::vector<std::string> lines, ended;
    std::vector<std::string> kept;
    {
      TVoicePlay queue(dir.path(), file, 1, 2, [&](int, const std::string&, const std::string& text) { lines.push_back(text); });
      queue.OnVoiceEnd = [&](const TOneTTsInfo& step) { ended.push_back(step.ID); };
      TPlayTTsInfo info;
      info.PlayType = 3;
      info.PlayInfo = "2,a.wav,,0";
      for (const auto& fill : row.fill)
        for (std::size_t i = 0; i < fill.count; ++i) {
          info.ID = fill.prefix + std::to_string(i);
          info.PlayPriority = static_cast<std::uint16_t>(fill.priority);
          ASSERT_TRUE(queue.AddVoice(info));
        }
      info.ID = "NEW";
      info.PlayPriority = static_cast<std::uint16_t>(row.priority);
      EXPECT_EQ(queue.AddVoice(info), row.dropped != "NEW");
      ASSERT_EQ(queue.Records().size(), TVoicePlay::kMaxQueuedAnnouncements);
      for (const auto& r : queue.Records()) kept.push_back(r.info.ID);
      EXPECT_TRUE(std::is_sorted(queue.Records().begin(), queue.Records().end(),
                                 [](const auto& a, const auto& b) { return a.info.PlayPriority < b.info.PlayPriority; }));
    }
    EXPECT_EQ(std::count(kept.begin(), kept.end(), row.dropped), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "NEW"), row.dropped == "NEW" ? 0 : 1);
    EXPECT_TRUE(ended.empty()) << "no end reported for " << ended.front();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("announcement dropped: ") != std::string::npos; }),
              1);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find("announcement dropped: " + row.dropped) != std::string::npos;
    }));
    TVoicePlay again(dir.path(), file, 1, 2);
    std::vector<std::string> read;
    for (const auto& r : again.Records()) read.push_back(r.info.ID);
    EXPECT_EQ(read, kept) << "the queue file after a restart";
  }
}

TEST_F(PlayerFixture, QueueFileBringsEveryRecordBackWaiting) {
  const std::string file = (dir.path() / "TtsSaveList.tsl").string();
  {
    TVoicePlay queue(dir.path(), file, 1, 2);
    for (const char* id : {"A", "B"}) {
      TPlayTTsInfo info;
      info.ID = id;
      info.PlayPriority = 5;
      info.PlayType = 1;
      info.Volume = 0x2850;
      info.UserInfo = "1,2,3,127.0.0.1";
      info.PlayInfo = "2,\"语音.wav\",,100";
      ASSERT_TRUE(queue.AddVoice(info));
    }
  }  // the end writes the file
  TVoicePlay again(dir.path(), file, 1, 2);
  ASSERT_EQ(again.RecordCount(), 2);
  EXPECT_EQ(again.Records()[0].info.ID, "A");
  EXPECT_EQ(again.Records()[0].info.PlayInfo, "2,\"语音.wav\",,100");
  EXPECT_EQ(again.Records()[0].info.Volume, 0x2850);
  EXPECT_EQ(again.Records()[1].Status, 0);

  // A damaged file gives an empty queue, not a crash.
  test::writeFile(file, "garbage");
  TVoicePlay damaged(dir.path(), file, 1, 2);
  EXPECT_EQ(damaged.RecordCount(), 0);
}

// Only calls, songs and broadcasts have a player; any other PlayType would be started with nothing
// to finish it. Refused at once with an end (the requester's done report) and a log line, never
// queued, so never saved; the player itself ends one offered to it the same way.
TEST_F(PlayerFixture, AnAnnouncementOfAPlayTypeNotPlayedIsEndedAtOnceAndNeverSaved) {
  const std::string file = (dir.path() / "TtsSaveList.tsl").string();
  std::vector<std::string> ended, lines;
  const auto logTo = [&](int, const std::string&, const std::string& text) { lines.push_back(text); };
  {
    TVoicePlay queue(dir.path(), file, 1, 2, logTo);
    queue.OnVoiceEnd = [&](const TOneTTsInfo& step) { ended.push_back(step.ID); };
    for (int type : {0, 4, -1, 255}) {
      TPlayTTsInfo info;
      info.ID = "J" + std::to_string(type);
      info.PlayPriority = 4;
      info.PlayType = static_cast<std::int16_t>(type);
      info.PlayInfo = "2,\"a.wav\",,500";
      EXPECT_FALSE(queue.AddVoice(info)) << type;
    }
    TPlayTTsInfo call;
    call.ID = "CALL";
    call.PlayType = 1;
    call.PlayInfo = "2,a.wav,,0";
    EXPECT_TRUE(queue.AddVoice(call));
    EXPECT_EQ(ended, (std::vector<std::string>{"J0", "J4", "J-1", "J255"}));
    ASSERT_EQ(queue.RecordCount(), 1);
    EXPECT_EQ(queue.Records().front().info.ID, "CALL");
  }
  for (const char* id : {"J0", "J4", "J-1", "J255"})
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind("announcement refused, its PlayType is none", 0) == 0 &&
             l.find(std::string(": ") + id + " (PlayType ") != std::string::npos;
    })) << id;
  TVoicePlay again(dir.path(), file, 1, 2);
  ASSERT_EQ(again.RecordCount(), 1);
  EXPECT_EQ(again.Records().front().info.ID, "CALL");

  TTTsPlay player(dir.path(), 1);
  std::vector<std::string> playerEnded;
  player.OnEnd = [&](const TOneTTsInfo& step) { playerEnded.push_back(step.ID); };
  TPlayTTsInfo odd;
  odd.ID = "J4";
  odd.PlayType = 4;
  odd.PlayInfo = "2,\"a.wav\",,500";
  EXPECT_EQ(player.Play(odd), -1);
  EXPECT_EQ(player.State(), TTTsPlay::Idle);
  EXPECT_EQ(playerEnded, std::vector<std::string>{"J4"});
}

// A queue file written by a build that queued any PlayType: its entries of other types are
// dropped with a line each, the rest wait as before, and the file is written without them.
TEST_F(PlayerFixture, AQueueFileEntryOfAPlayTypeNotPlayedIsDroppedWithALogLine) {
  const auto file = dir.path() / "TtsSaveList.tsl";
  test::writeQueueFile(file, {{"J4", 1, 4, "2,\"a.wav\",,500"},
                              {"CALL", 2, 1, "2,a.wav,,0"},
                              {"J0", 3, 0, "2,a.wav,,0"},
                              {"SONG", 5, 2, "2,song.mp3,,0", 1}});
  std::vector<std::string> lines;
  {
    TVoicePlay queue(dir.path(), file.string(), 1, 2,
                     [&](int, const std::string&, const std::string& text) { lines.push_back(text); });
    std::vector<std::string> ids;
    for (const auto& r : queue.Records()) ids.push_back(r.info.ID);
    EXPECT_EQ(ids, (std::vector<std::string>{"CALL", "SONG"}));
    for (const char* id : {"J4", "J0"})
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(std::string("announcement ") + id + " of PlayType") != std::string::npos &&
               l.find("dropped") != std::string::npos;
      })) << id;
  }
  lines.clear();
  TVoicePlay again(dir.path(), file.string(), 1, 2,
                   [&](int, const std::string&, const std::string& text) { lines.push_back(text); });
  EXPECT_EQ(again.RecordCount(), 2);
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST(VoxhallDownloads, EntriesByKindAndRefusedNames) {
  using E = VoiceDownloadEntry;
  EXPECT_EQ(TFrm_Voxhall::DownloadEntries(1, "xiaoyan", "http://h/v/a.wav"),
            (std::vector<E>{{"DefaultVoice/xiaoyan", "http://h/v/a.wav"}}));
  EXPECT_EQ(TFrm_Voxhall::DownloadEntries(1, "", "http://h/v/a.wav"), (std::vector<E>{{"DefaultVoice", "http://h/v/a.wav"}}));
  EXPECT_EQ(TFrm_Voxhall::DownloadEntries(2, "ignored", "http://h/bg.mp3"), (std::vector<E>{{"DefaultVoice", "http://h/bg.mp3"}}));
  EXPECT_TRUE(TFrm_Voxhall::DownloadEntries(4, "x", "http://h/a.wav").empty());
  const auto set = TFrm_Voxhall::DownloadEntries(3, "xiaoyan", "http://h/voice/");
  ASSERT_EQ(set.size(), 137u);
  EXPECT_EQ(set.front(), (E{"DefaultVoice/xiaoyan", "http://h/voice/xiaoyan/0.wav"}));
  EXPECT_EQ(set.back().url, "http://h/voice/xiaoyan/活动_闯关达人1_1.wav");
  // Sub-folders and file names with a path are refused.
  for (const char* sub : {"../x", "a/b", "a\\b", ".."}) EXPECT_TRUE(TFrm_Voxhall::DownloadEntries(1, sub, "http://h/a.wav").empty()) << sub;
  EXPECT_TRUE(TFrm_Voxhall::DownloadEntries(2, "", "http://h/..").empty());
  EXPECT_TRUE(TFrm_Voxhall::DownloadEntries(2, "", "http://h/").empty());
  // Only web addresses: the stock list with an empty folder address (a core not yet configured)
  // makes no 137 entries without a host.
  for (const char* url : {"", "xiaoyan/", "ftp://h/v/", "file:///etc/"})
    EXPECT_TRUE(TFrm_Voxhall::DownloadEntries(3, "xiaoyan", url).empty()) << url;
  EXPECT_EQ(TFrm_Voxhall::DownloadEntries(3, "xiaoyan", "HTTPS://h/v/").size(), 137u);
}

}  // namespace
}  // namespace quorvan::voice
