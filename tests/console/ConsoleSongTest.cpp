// The console's songs room on its own: the request list as the core's packets shape it, the skip
// and idle-music packets, the audit list with its links, and the audit worker against a scripted
// core.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/songs/TAuditList.h"
#include "console/songs/TMusicPostThread.h"
#include "console/songs/TPreviewBar.h"
#include "console/songs/TSongList.h"
#include "console/songs/TSongPage.h"
#include "platform/MainThread.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "voice/PulseSink.h"
#include "voice/VoiceTestSupport.h"
#include "ScriptedCore.h"

#include <gtest/gtest.h>

#include <QAudioOutput>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

#include <fstream>
#include <iterator>

namespace quorvan::console {
namespace {

using test::waitFor;

std::string songRow(const std::string& id, const std::string& previous, const std::string& song = "歌") {
  common::TSongRowRec rec;
  rec.requestId = id;
  rec.previousId = previous;
  rec.createTime = 0;
  rec.computerName = "PC-" + id;
  rec.songName = song;
  rec.singer = "歌手";
  return common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_ADD, rec);
}

// A removal carries only the request id. An id the list does not hold leaves it unchanged (the
// "nobody" step).
std::string songRemove(const std::string& id) {
  return common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_REMOVE, common::TSongIdRec{id});
}

// Unlike the string request ids, a move names rows and targets by number, and `placement` is
// narrowed to one byte. In the steps table, 1 puts the row before the target and 0 puts it after.
std::string songMove(int row, int target, int placement) {
  common::TSongStateRec rec;
  rec.rowId = row;
  rec.targetId = target;
  rec.placement = static_cast<std::uint8_t>(placement);
  return common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_STATE, rec);
}

// Wraps any text, well-formed or not, as the body of an audit packet, so broken JSON can reach the
// page.
std::string audit(const std::string& json) {
  return common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_AUDIT, common::TJsonTextRec{json});
}

// Reads the number column from top to bottom, so a test can check that numbering stays 1..n after
// every add, move and removal.
QStringList numbers(const QTreeWidget* list) {
  QStringList n;
  for (int i = 0; i < list->topLevelItemCount(); ++i) n << list->topLevelItem(i)->text(TSongList::kNumber);
  return n;
}

// A songs page on its own: sending, notices and questions go to recorders instead of the network
// or dialogs, and `answer` decides every confirmation.
class SongRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    page.resize(760, 480);
    // The main-thread object is handed to the page and is drained again in TearDown.
    room = new TSongPage(&page, main);
    room->SendPacket = [this](const std::string& packet) { sent.push_back(packet); };
    room->ShowNotice = [this](const QString& html, const QString&, int type) { notices.push_back({html, type}); };
    // Questions are stored as "caption|text", the form the expectations compare against (for
    // example "审核|...").
    room->Ask = [this](const QString& text, const QString& caption) {
      questions.push_back(caption + "|" + text);
      return answer;
    };
  }
  // The room is deleted first, then the main thread's pending work is run, so nothing queued for
  // it is left for after the fixture.
  void TearDown() override {
    delete room;
    main.runPending();
  }

  platform::MainThread main;
  QWidget page;
  TSongPage* room = nullptr;
  std::vector<std::string> sent;
  std::vector<std::pair<QString, int>> notices;
  QStringList questions;
  // What Ask returns. True confirms an approval or deletion; false cancels it.
  bool answer = true;
};

TEST_F(SongRoom, RequestRowsFollowTheirPredecessorsAndStayNumbered) {
  using common::MSG_CON_SONG_ADD;
  using common::MSG_CON_SONG_REMOVE;
  using common::MSG_CON_SONG_STATE;
  // One packet and the id order the list must show after it.
  struct Step {
    std::uint32_t code;
    std::string packet;
    QStringList ids;
  };
  // Traced: 3 follows 1 and lands before 2. 4 has no predecessor, so it goes on top. 5's
  // predecessor is unknown, so it goes to the end. Moving 5 before 1 gives 4,5,1,3,2. Moving 4
  // after 3 gives 5,1,3,4,2. Moving 5 after the last row appends it. Row 9, a removal of "nobody",
  // a 100-byte cut of an add and a four-byte removal change nothing.
  const Step steps[] = {
      {MSG_CON_SONG_ADD, songRow("1", ""), {"1"}},
      {MSG_CON_SONG_ADD, songRow("2", "1"), {"1", "2"}},
      {MSG_CON_SONG_ADD, songRow("3", "1"), {"1", "3", "2"}},            // right after its predecessor
      {MSG_CON_SONG_ADD, songRow("4", ""), {"4", "1", "3", "2"}},        // no predecessor: on top
      {MSG_CON_SONG_ADD, songRow("5", "gone"), {"4", "1", "3", "2", "5"}},  // unknown: at the end
      {MSG_CON_SONG_STATE, songMove(5, 1, 1), {"4", "5", "1", "3", "2"}},   // before the target
      {MSG_CON_SONG_STATE, songMove(4, 3, 0), {"5", "1", "3", "4", "2"}},   // after it, from above
      {MSG_CON_SONG_STATE, songMove(5, 2, 0), {"1", "3", "4", "2", "5"}},   // after the last: appended
      {MSG_CON_SONG_STATE, songMove(9, 2, 0), {"1", "3", "4", "2", "5"}},   // unknown row: nothing
      {MSG_CON_SONG_REMOVE, songRemove("1"), {"3", "4", "2", "5"}},
      {MSG_CON_SONG_REMOVE, songRemove("nobody"), {"3", "4", "2", "5"}},
      {MSG_CON_SONG_ADD, songRow("6", "5").substr(0, 100), {"3", "4", "2", "5"}},  // broken body: dropped
      {MSG_CON_SONG_REMOVE, std::string("\x06\x03\x02\x00", 4), {"3", "4", "2", "5"}},
  };
  // HandlePacket must report every step as handled, including unknown rows and broken bodies.
  // After each step the ids and the 1..n numbering are both checked.
  for (const Step& step : steps) {
    EXPECT_TRUE(room->HandlePacket(step.code, step.packet));
    EXPECT_EQ(room->Songs().Ids(), step.ids);
    QStringList expected;
    for (int i = 1; i <= step.ids.size(); ++i) expected << QString::number(i);
    EXPECT_EQ(numbers(room->MusicList()), expected);
  }
  // Row 3 ends on top, so its seat reads "PC-3".
  const QTreeWidgetItem* row = room->MusicList()->topLevelItem(0);
  EXPECT_EQ(row->text(TSongList::kTime), "1970-01-01 08:00:00");
  EXPECT_EQ(row->text(TSongList::kPc), "PC-3");
  EXPECT_EQ(row->text(TSongList::kSong), QString::fromUtf8("歌"));
  EXPECT_EQ(row->text(TSongList::kSinger), QString::fromUtf8("歌手"));
  // The link drops: the queue comes again in full after the next connection.
  room->LinkLost();
  EXPECT_EQ(room->Songs().Count(), 0);
}

// Broken packets of every kind must not flood the log. The lines written, plus the counts they
// carry, must still add up to every packet dropped.
TEST_F(SongRoom, AFloodOfBrokenPacketsLogsAFewLinesThatCountTheRest) {
  std::vector<std::string> lines;
  room->Log = [&](const std::string& source, const std::string& text) { lines.push_back(source + " " + text); };
  // One malformed packet per code: a cut add, a short removal, a move record cut to nine bytes and
  // an audit that is not JSON.
  const std::pair<std::uint32_t, std::string> broken[] = {
      {common::MSG_CON_SONG_ADD, songRow("x", "").substr(0, 100)},
      {common::MSG_CON_SONG_REMOVE, std::string("\x06\x03\x02\x00", 4)},
      {common::MSG_CON_SONG_STATE, songMove(1, 2, 0).substr(0, 9)},
      {common::MSG_CON_SONG_AUDIT, audit("not json")},
  };
  // 2000 rounds cycle the four kinds, so each is sent 500 times.
  constexpr int kFlood = 2000;
  int sentBroken = 0;
  for (int i = 0; i < kFlood; ++i) {
    const auto& [code, packet] = broken[i % std::size(broken)];
    EXPECT_TRUE(room->HandlePacket(code, packet));
    ++sentBroken;
    // Good rows in between still land.
    if (i % 500 == 0) {
      // This runs at i = 0, 500, 1000 and 1500. The four valid rows, each with no predecessor,
      // explain the count of 4 below.
      EXPECT_TRUE(room->HandlePacket(common::MSG_CON_SONG_ADD, songRow(std::to_string(i), "")));
    }
  }
  EXPECT_EQ(room->Songs().Count(), 4);
  // Fewer than 50 lines for 2000 broken packets shows that most of them are left out of the log.
  EXPECT_LT(lines.size(), 50u);
  // The next line after the window carries how many were left out; every broken packet is
  // either a line or counted in one.
  ASSERT_TRUE(waitFor([&] {
    room->HandlePacket(common::MSG_CON_SONG_ADD, broken[0].second);
    ++sentBroken;
    return lines.back().find("more not logged]") != std::string::npos;
  }, 10000));
  // Each line counts itself plus the number after " [" when present. stoull stops at the first
  // non-digit, so " [1234 more not logged]" adds 1234.
  std::uint64_t accounted = 0;
  for (const std::string& line : lines) {
    ++accounted;
    const auto at = line.rfind(" [");
    if (at != std::string::npos) accounted += std::stoull(line.substr(at + 2));
  }
  EXPECT_EQ(accounted, static_cast<std::uint64_t>(sentBroken));
  // The first packet sent is the cut add, so the first line comes from the add path.
  EXPECT_NE(lines.front().find("TSongPage.AddSongRow not a song row: dropped "), std::string::npos) << lines.front();
}

TEST_F(SongRoom, SkipSendsTheFirstRowOnceInFiveSecondsAndIdleMusicFollowsTheCore) {
  // Skipping with no rows sends nothing.
  room->But_DeleteMusicClick();
  EXPECT_TRUE(sent.empty()) << "an empty list sends nothing";
  room->HandlePacket(common::MSG_CON_SONG_ADD, songRow("CMT1", ""));
  room->HandlePacket(common::MSG_CON_SONG_ADD, songRow("CMT2", "CMT1"));
  // Two quick clicks send one skip for the top row, CMT1, and the button locks.
  room->SkipButton()->click();
  room->SkipButton()->click();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_SKIP, common::TSongIdRec{"CMT1"}));
  EXPECT_FALSE(room->SkipButton()->isEnabled());
  EXPECT_EQ(room->Songs().Count(), 2) << "the row stays until the core removes it";

  sent.clear();
  // Ticking the box sends one ten-byte packet at once, checked only by its exact bytes.
  room->AutoMusicBox()->click();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(common::TPacketBuilder::BodyOf(sent[0]), std::string("\x01\x01", 2));
  EXPECT_EQ(sent[0].size(), 10u);
  // The core's state sets the box and sends nothing back.
  common::TAutoMusicRec off;
  room->HandlePacket(common::MSG_CON_AUTO_MUSIC, common::TPacketBuilder::MakeRec(common::MSG_CON_AUTO_MUSIC, off));
  EXPECT_FALSE(room->AutoMusicBox()->isChecked());
  EXPECT_EQ(sent.size(), 1u);
  // The button unlocks after kSkipLockMs, with 3 s of slack for the event loop.
  EXPECT_TRUE(waitFor([this] { return room->SkipButton()->isEnabled(); }, TSongPage::kSkipLockMs + 3000));
}

TEST_F(SongRoom, AnUploadIsListedOnceWithOneNoticeAndLeavesWhenTheCoreSaysSo) {
  const std::string song = R"({"s":"歌手 A","m":"新歌","t":1700000000,"d":0})";
  room->HandlePacket(common::MSG_CON_SONG_AUDIT, audit(song));
  room->HandlePacket(common::MSG_CON_SONG_AUDIT, audit(song));
  room->HandlePacket(common::MSG_CON_SONG_AUDIT, audit(R"({"s":"B","m":"无时间"})"));
  room->HandlePacket(common::MSG_CON_SONG_AUDIT, audit("not json"));
  room->HandlePacket(common::MSG_CON_SONG_AUDIT, audit(R"(["s","m"])"));
  // The duplicate is listed once, and the non-JSON text and the array are dropped. That leaves two
  // rows, each with one notice. The second notice carries the count 2.
  ASSERT_EQ(room->Audits().Count(), 2);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].second, 10);
  EXPECT_NE(notices[1].first.indexOf(QString::fromUtf8("'fs16 b ff30'>2</span>首歌曲未审核")), -1);
  EXPECT_EQ(room->PostButton()->text(), QString::fromUtf8("网友上传(2)"));
  const QTreeWidgetItem* row = room->Audits().FindRow(QString::fromUtf8("新歌"), QString::fromUtf8("歌手 A"));
  ASSERT_TRUE(row);
  // 1700000000 is 22:13:20 UTC on the 14th, and a missing time is read as 0. Both expectations
  // show times eight hours ahead of UTC.
  EXPECT_EQ(row->text(TAuditList::kTime), "2023-11-15 06:13:20");
  EXPECT_EQ(room->Audits().FindRow(QString::fromUtf8("无时间"), "B")->text(TAuditList::kTime), "1970-01-01 08:00:00");

  // Removal matches on song and singer. It adds no notice, and the button loses its count once the
  // list is empty.
  room->HandlePacket(common::MSG_CON_SONG_AUDIT, audit(R"({"s":"歌手 A","m":"新歌","d":1})"));
  room->HandlePacket(common::MSG_CON_SONG_AUDIT, audit(R"({"s":"B","m":"无时间","d":1})"));
  EXPECT_EQ(room->Audits().Count(), 0);
  EXPECT_EQ(room->PostButton()->text(), QString::fromUtf8("网友上传"));
  EXPECT_EQ(notices.size(), 2u);
  // The audit list outlives a lost link.
  room->HandlePacket(common::MSG_CON_SONG_AUDIT, audit(song));
  room->LinkLost();
  EXPECT_EQ(room->Audits().Count(), 1);
}

TEST_F(SongRoom, TheLinksAreHitAsDrawnAndDecisionsGoThroughTheWorker) {
  ScriptedCore core;
  core.answer = R"({"status":1})";
  room->SetCore(core.base());
  page.show();
  room->ShowSongUploads();
  // Four rows whose singer holds double quotes, to check how they reach the question and the
  // request.
  for (const char* name : {"甲", "乙", "丙", "丁"})
    room->HandlePacket(common::MSG_CON_SONG_AUDIT,
                       audit(std::string(R"({"s":"歌手 \"X\"","m":")") + name + R"(","t":1})"));
  QTreeWidget* list = room->PostList();
  ASSERT_TRUE(waitFor([list] { return list->isVisible(); }));
  QTreeWidgetItem* first = list->topLevelItem(0);
  // The links cell is rebuilt from the header section and the row rectangle, so LinkRects gives
  // the same rectangles the list hit-tests.
  const QRect rowRect = list->visualItemRect(first);
  const QRect cell(list->header()->sectionViewportPosition(TAuditList::kLinks), rowRect.top(),
                   list->header()->sectionSize(TAuditList::kLinks), rowRect.height());
  const auto links = TAuditList::LinkRects(cell, list->fontMetrics());
  EXPECT_EQ(room->Audits().LinkAt(links[TAuditList::kListen].center()), TAuditList::kListen);
  EXPECT_EQ(room->Audits().LinkAt(links[TAuditList::kApprove].center()), TAuditList::kApprove);
  EXPECT_EQ(room->Audits().LinkAt(links[TAuditList::kDelete].center()), TAuditList::kDelete);
  EXPECT_EQ(room->Audits().LinkAt(QPoint(links[TAuditList::kApprove].left() - 4, cell.center().y())),
            TAuditList::kNoLink) << "the gap between the links";
  EXPECT_EQ(room->Audits().LinkAt(QPoint(cell.left() + 2, cell.center().y())), TAuditList::kNoLink);

  // Approve: the confirmation runs from its timer; Cancel changes nothing.
  answer = false;
  // The question is asked from a timer, hence the wait. A cancel leaves the state column empty.
  room->Lv_MusicPostMouseDown(links[TAuditList::kApprove].center());
  ASSERT_TRUE(waitFor([this] { return !questions.isEmpty(); }));
  EXPECT_EQ(questions.back(), QString::fromUtf8("审核|歌曲:甲\r\n歌手:歌手 \"X\"\r\n\r\n确定要审核通过吗？"));
  EXPECT_TRUE(first->text(TAuditList::kState).isEmpty());
  // A failed request gives the links back.
  answer = true;
  core.answer = "-1";
  room->Lv_MusicPostMouseDown(links[TAuditList::kApprove].center());
  ASSERT_TRUE(waitFor([&core] { return core.all().size() == 1; }));
  EXPECT_EQ(core.last(), "/Console/ConsoleAuditMusic/%22%E6%AD%8C%E6%89%8B%20%22%22X%22%22%22/%22%E7%94%B2%22/1");
  // After the failure the state clears and the approve link hits again.
  ASSERT_TRUE(waitFor([first] { return first->text(TAuditList::kState).isEmpty(); }));
  EXPECT_EQ(room->Audits().LinkAt(links[TAuditList::kApprove].center()), TAuditList::kApprove);
  // Deleting succeeds: the row leaves.
  core.answer = R"({"status":1})";
  // A successful delete drops the row: 4 becomes 3.
  room->Lv_MusicPostMouseDown(links[TAuditList::kDelete].center());
  ASSERT_TRUE(waitFor([this] { return room->Audits().Count() == 3; }));
  EXPECT_TRUE(questions.back().startsWith(QString::fromUtf8("删除|")));
  EXPECT_TRUE(core.last().ends_with("/0"));

  // Batch approval: nothing ticked asks nothing; three ticked rows call the core three times.
  const int asked = questions.size();
  room->But_AllPassClick();
  EXPECT_EQ(questions.size(), asked);
  room->SelectAllBox()->click();
  room->But_AllPassClick();
  EXPECT_EQ(questions.back(), QString::fromUtf8("审核|共计3首歌曲\r\n\r\n确定要审核通过吗？"));
  EXPECT_FALSE(room->SelectAllBox()->isChecked());
  ASSERT_TRUE(waitFor([this] { return room->Audits().Count() == 0; }));
  EXPECT_EQ(core.all().size(), 5u);
  EXPECT_EQ(room->PostButton()->text(), QString::fromUtf8("网友上传"));
}

// "试听" plays in the player the window gives; its control strip shows in place of the warning
// and drives it: pause, play on, seek, stop, volume, with the position and time following.
TEST_F(SongRoom, ThePreviewHasControlsThatDriveThePlayer) {
  const test::TempDir dir;
  const auto mp3 = dir.path() / "song.mp3";
  // The test needs a real six-second MP3 and is skipped when the tools to make one are absent.
  if (!test::writeMp3(mp3, 6.0)) GTEST_SKIP() << "sox or lame is not installed";
  // Gives the player an audio sink to play into.
  test::PulseSink pulse;
  ASSERT_TRUE(pulse.start()) << pulse.output();
  ScriptedCore core;
  {
    std::ifstream in(mp3, std::ios::binary);
    // Every request to the scripted core is answered with the MP3's bytes, so the preview fetches
    // the song.
    core.answer.assign(std::istreambuf_iterator<char>(in), {});
  }
  room->SetCore(core.base());
  page.show();
  room->ShowSongUploads();
  ASSERT_TRUE(waitFor([this] { return room->PostList()->isVisible(); }));
  TPreviewBar* bar = room->PreviewBar();
  ASSERT_NE(bar, nullptr);
  // With no player set, only the warning shows.
  EXPECT_FALSE(bar->isVisible()) << "no player: the warning only";
  EXPECT_TRUE(room->WmpError()->isVisible());

  QMediaPlayer player;
  QAudioOutput output;
  player.setAudioOutput(&output);
  // Giving a player shows the strip and hides the warning. Play stays disabled until something is
  // loaded.
  room->SetPlayer(&player);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(room->WmpError()->isVisible());
  EXPECT_FALSE(bar->PlayPauseButton()->isEnabled()) << "nothing to play yet";

  room->HandlePacket(common::MSG_CON_SONG_AUDIT, audit(R"({"s":"歌手","m":"听","t":1})"));
  ASSERT_EQ(room->Audits().Count(), 1);
  QTreeWidget* list = room->PostList();
  const QRect rowRect = list->visualItemRect(list->topLevelItem(0));
  const QRect cell(list->header()->sectionViewportPosition(TAuditList::kLinks), rowRect.top(),
                   list->header()->sectionSize(TAuditList::kLinks), rowRect.height());
  room->Lv_MusicPostMouseDown(TAuditList::LinkRects(cell, list->fontMetrics())[TAuditList::kListen].center());
  // Playback must be past 300 ms before the strip is checked.
  ASSERT_TRUE(waitFor([&] { return player.playbackState() == QMediaPlayer::PlayingState && player.position() > 300; }))
      << player.errorString().toStdString();
  QSlider* position = bar->PositionSlider();
  // A six-second file gives a slider maximum above 5000 and a time label ending in "/ 00:06".
  EXPECT_TRUE(waitFor([&] { return position->isEnabled() && position->maximum() > 5000 && position->value() > 0; }))
      << position->maximum() << " " << position->value();
  EXPECT_TRUE(bar->TimeLabel()->text().endsWith("/ 00:06")) << bar->TimeLabel()->text().toStdString();

  bar->PlayPauseButton()->click();
  ASSERT_EQ(player.playbackState(), QMediaPlayer::PausedState);
  // Seeking by the keyboard on the slider.
  position->setFocus();
  // End and Home on the focused slider seek near the end and back near the start.
  QTest::keyClick(position, Qt::Key_End);
  EXPECT_TRUE(waitFor([&] { return player.position() > 5000; })) << player.position();
  QTest::keyClick(position, Qt::Key_Home);
  EXPECT_TRUE(waitFor([&] { return player.position() < 1000; })) << player.position();
  bar->PlayPauseButton()->click();
  EXPECT_EQ(player.playbackState(), QMediaPlayer::PlayingState);
  // A slider value of 40 sets the output volume to 0.4.
  bar->VolumeSlider()->setValue(40);
  EXPECT_FLOAT_EQ(output.volume(), 0.4f);
  bar->StopButton()->click();
  EXPECT_EQ(player.playbackState(), QMediaPlayer::StoppedState);
  EXPECT_FALSE(bar->StopButton()->isEnabled());
  // The player is a local that dies before TearDown deletes the room, so the room is detached from
  // it first.
  room->SetPlayer(nullptr);
  pulse.stop();
}

TEST(SongRoomStatics, PreviewTimeText) {
  // Times are in milliseconds. A zero duration shows "--:--". 65 400 ms drops the 400 ms to give
  // 01:05, and 3 725 000 ms stays 62:05 instead of rolling into hours.
  EXPECT_EQ(TPreviewBar::TimeText(0, 0), "00:00 / --:--");
  EXPECT_EQ(TPreviewBar::TimeText(65'400, 3'725'000), "01:05 / 62:05");
}

TEST(SongRoomStatics, PreviewAddressAndSongDesk) {
  // The preview is the base address, a fixed folder and "singer-song.mp3". The song's slash is
  // encoded as %2F, so it stays inside the file name.
  EXPECT_EQ(TSongPage::PreviewUrl("http://127.0.0.1:10000", QString::fromUtf8("歌手 A"), QString::fromUtf8("a/b")),
            "http://127.0.0.1:10000/Console/music/%E6%9C%AA%E5%AE%A1%E6%A0%B8%E6%AD%8C%E6%9B%B2/"
            "%E6%AD%8C%E6%89%8B%20A-a%2Fb.mp3");
  // The song desk program lies under CallMusic in the given folder.
  EXPECT_EQ(TSongPage::SongDeskProgram("/opt/q"), std::filesystem::path("/opt/q/CallMusic/Console_SongDesk"));
}

}  // namespace
}  // namespace quorvan::console
