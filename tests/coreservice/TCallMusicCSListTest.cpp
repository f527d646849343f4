/*
 * Tests the in-memory song request queue TCallMusicCSList. Rows built by makeRow go in through
 * AddRow, whose return code and position report the queue rules. Statuses then move a row from new
 * to shown to playing, and notices and list records link each row to the one before it. The last
 * tests save the queue to a file, load it into a second list, and check that a failed save is
 * written by the next save.
 */
#include "coreservice/activities/TCallMusicCSList.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TAutoMusicRec.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/protocol/TSongRowRec.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvan::core {
namespace {

// Builds a queue row for a seat; only the id, seat name, song name and status vary. The address is
// made from the name, so two rows with the same name also share an address.
TCallMusicRow makeRow(const std::string& id, const std::string& pc, const std::string& name,
                      std::int32_t status = TCallMusicCSList::kStatusNew) {
  TCallMusicRow row;
  row.id = id;
  row.pcname = pc;
  row.name = name;
  row.singer = "s";
  row.ip = "10.0.0.1";
  row.url = "http://x/" + name + ".mp3";
  row.status = status;
  row.createTime = 1000;
  return row;
}

// Splits list text into packets of an 8-byte header plus one TSongRowRec, checking each header's
// code and decoding each body. A tail shorter than one packet is not decoded but fails the size
// check at the end.
std::vector<common::TSongRowRec> songRows(const std::string& text) {
  std::vector<common::TSongRowRec> rows;
  const std::size_t size = 8 + common::TSongRowRec::kSize;
  for (std::size_t at = 0; at + size <= text.size(); at += size) {
    EXPECT_EQ(common::TPacketHeaderRec::CodeOf(text.substr(at)), common::MSG_CON_SONG_ADD);
    common::TSongRowRec rec;
    EXPECT_TRUE(rec.Decode(text.substr(at + 8, common::TSongRowRec::kSize)));
    rows.push_back(rec);
  }
  EXPECT_EQ(text.size() % size, 0u);
  return rows;
}

TEST(TCallMusicCSListTest, AddRowFollowsTheQueueRules) {
  TCallMusicCSList list;
  std::int32_t pos = -1;
  EXPECT_EQ(list.AddRow(makeRow("CMT1", "PC01", "a"), 0, pos), 0);
  EXPECT_EQ(pos, 0);
  // Same song: same seat -5, another seat -6.
  EXPECT_EQ(list.AddRow(makeRow("CMT2", "PC01", "a"), 0, pos), -5);
  EXPECT_EQ(list.AddRow(makeRow("CMT3", "PC02", "a"), 0, pos), -6);
  // Limit per seat gives the limit itself.
  EXPECT_EQ(list.AddRow(makeRow("CMT4", "PC01", "b"), 2, pos), 0);
  EXPECT_EQ(list.AddRow(makeRow("CMT5", "PC01", "c"), 2, pos), 2);
  EXPECT_EQ(list.Rows().size(), 2u);
}

TEST(TCallMusicCSListTest, SeatRequestGoesBeforeWaitingSystemSongs) {
  TCallMusicCSList list;
  std::int32_t pos = -1;
  // R1 has status 1 and R2 is new, both from the random-music seat. The seat request lands at
  // position 1, after R1 and ahead of R2.
  ASSERT_EQ(list.AddRow(makeRow("R1", TCallMusicCSList::kRandomMusic, "r1", 1), 0, pos), 0);
  ASSERT_EQ(list.AddRow(makeRow("R2", TCallMusicCSList::kRandomMusic, "r2"), 0, pos), 0);
  ASSERT_EQ(list.AddRow(makeRow("S1", "PC01", "s1"), 0, pos), 0);
  EXPECT_EQ(pos, 1);
  const auto rows = list.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].id, "S1");
  EXPECT_EQ(rows[2].id, "R2");
}

TEST(TCallMusicCSListTest, FullQueueRefusesSystemRowsFirst) {
  TCallMusicCSList list;
  std::int32_t pos = 0;
  // All of these rows share seat "PC" with a limit of 0, and the per-seat cap does not stop them.
  // At fifteen rows a system request is already refused with −7, while seat rows go on to twenty;
  // the twenty-first is refused.
  for (int i = 0; i < 15; ++i) ASSERT_EQ(list.AddRow(makeRow("C" + std::to_string(i), "PC", "n" + std::to_string(i)), 0, pos), 0);
  EXPECT_EQ(list.AddRow(makeRow("X", TCallMusicCSList::kSystemRequest, "x"), 0, pos), -7);
  for (int i = 15; i < 20; ++i) ASSERT_EQ(list.AddRow(makeRow("C" + std::to_string(i), "PC", "n" + std::to_string(i)), 0, pos), 0);
  EXPECT_EQ(list.AddRow(makeRow("Y", "PC9", "y"), 0, pos), -7);
}

TEST(TCallMusicCSListTest, StatusesMoveThroughNoticeNextAndPlaying) {
  TCallMusicCSList list;
  std::int32_t pos = 0;
  list.AddRow(makeRow("A", "PC1", "a"), 0, pos);
  list.AddRow(makeRow("B", "PC2", "b"), 0, pos);
  common::TSongRowRec rec;
  TCallMusicRow next;
  std::string playing;
  // GetNextMusic finds nothing while both rows are still new.
  EXPECT_FALSE(list.GetNextMusic(next));
  // The notice names the first new row, and its previousId names the row before it in the queue,
  // empty for the head. Once A is shown, the notice moves on to B with A as the previous row.
  ASSERT_TRUE(list.GetNewMusicNotice(rec));
  EXPECT_EQ(rec.requestId, "A");
  EXPECT_EQ(rec.previousId, "");
  ASSERT_TRUE(list.SetMusicStatus("A", TCallMusicCSList::kStatusShown));
  ASSERT_TRUE(list.GetNewMusicNotice(rec));
  EXPECT_EQ(rec.requestId, "B");
  EXPECT_EQ(rec.previousId, "A");
  ASSERT_TRUE(list.GetNextMusic(next));
  EXPECT_EQ(next.id, "A");
  // No playing id is reported until A's status is set to playing.
  EXPECT_FALSE(list.GetPlayingMusicId(playing));
  list.SetMusicStatus("A", TCallMusicCSList::kStatusPlaying);
  ASSERT_TRUE(list.GetPlayingMusicId(playing));
  EXPECT_EQ(playing, "A");
  // Deleting, or setting the status of, an id no longer in the queue returns false.
  EXPECT_TRUE(list.DeleteMusic("A"));
  EXPECT_FALSE(list.DeleteMusic("A"));
  EXPECT_FALSE(list.SetMusicStatus("A", 0));
}

TEST(TCallMusicCSListTest, ListRecordsComeInBatchesNamingThePreviousRow) {
  // Each case holds how many rows to queue and the expected row count of each song batch, at ten
  // rows per batch.
  struct Case {
    int rows;
    std::vector<std::size_t> batches;
  };
  // 0 rows give no song batch, 3 rows give one, and 20 rows give two batches of ten.
  for (const Case& c : {Case{0, {}}, Case{3, {3}}, Case{20, {10, 10}}}) {
    TCallMusicCSList list;
    list.SetAutoMusic(true);
    std::int32_t pos = 0;
    for (int i = 0; i < c.rows; ++i)
      list.AddRow(makeRow("CMT" + std::to_string(i), "PC" + std::to_string(i), "n" + std::to_string(i)), 0, pos);
    std::vector<std::string> texts;
    // The first text is the auto-music state packet, so texts holds one more entry than there are
    // song batches.
    ASSERT_TRUE(list.GetMusicListRecords(texts, 10));
    ASSERT_EQ(texts.size(), 1 + c.batches.size()) << c.rows;
    EXPECT_EQ(common::TPacketHeaderRec::CodeOf(texts[0]), common::MSG_CON_AUTO_MUSIC);
    common::TAutoMusicRec state;
    ASSERT_TRUE(state.Decode(texts[0].substr(8)));
    EXPECT_EQ(state.autoMusic, 1);
    EXPECT_EQ(state.flag, 1);
    // previous is kept across batches, so the first row of the second batch must name the last row
    // of the first batch.
    std::string previous;
    for (std::size_t b = 0; b < c.batches.size(); ++b) {
      const auto rows = songRows(texts[1 + b]);
      ASSERT_EQ(rows.size(), c.batches[b]);
      for (const auto& r : rows) {
        EXPECT_EQ(r.previousId, previous);
        previous = r.requestId;
      }
    }
  }
}

TEST(TCallMusicCSListTest, SavedQueueLoadsBackInOrder) {
  test::TempDir dir;
  const auto file = dir / TCallMusicCSList::kQueueFileName;
  TCallMusicCSList list;
  // Saving a list with no changes reports success without writing a file.
  EXPECT_TRUE(list.SaveIfChanged(file));
  EXPECT_FALSE(std::filesystem::exists(file));  // nothing changed yet
  std::int32_t pos = 0;
  // The seat and song names are UTF-8 text and must come back unchanged after a save and a load.
  list.AddRow(makeRow("CMT1", "网吧01", "歌"), 0, pos);
  list.AddRow(makeRow("CMT2", "PC2", "b", 1), 0, pos);
  ASSERT_TRUE(list.SaveIfChanged(file));
  // TakeListChanged keeps its own flag: the save just before it did not clear it, and reading it
  // does clear it.
  EXPECT_TRUE(list.TakeListChanged());
  EXPECT_FALSE(list.TakeListChanged());
  // The JSON holds the seat name as raw UTF-8 rather than escaped.
  EXPECT_NE(list.GetMusicListJson().find("\"pcname\":\"网吧01\""), std::string::npos);

  TCallMusicCSList again;
  ASSERT_TRUE(again.LoadFile(file));
  const auto rows = again.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].pcname, "网吧01");
  EXPECT_EQ(rows[0].name, "歌");
  EXPECT_EQ(rows[1].status, 1);
  // A missing or unparsable file returns false and keeps the rows already loaded.
  EXPECT_FALSE(again.LoadFile(dir / "missing.tsl"));
  test::writeFile(dir / "bad.tsl", "{not json");
  EXPECT_FALSE(again.LoadFile(dir / "bad.tsl"));
  EXPECT_EQ(again.Rows().size(), 2u);
}

TEST(TCallMusicCSListTest, FailedSaveIsRetriedByTheNextSave) {
  test::TempDir dir;
  TCallMusicCSList list;
  std::int32_t pos = 0;
  list.AddRow(makeRow("CMT1", "PC1", "a"), 0, pos);
  // The folder is missing: the save fails and leaves nothing behind.
  const auto missing = dir / "gone" / TCallMusicCSList::kQueueFileName;
  EXPECT_FALSE(list.SaveIfChanged(missing));
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
  // With nothing changed since, the next save still writes the queue.
  const auto file = dir / TCallMusicCSList::kQueueFileName;
  ASSERT_TRUE(list.SaveIfChanged(file));
  TCallMusicCSList again;
  // Loading the second file back shows that the single queued row was written.
  ASSERT_TRUE(again.LoadFile(file));
  EXPECT_EQ(again.Rows().size(), 1u);
}

}  // namespace
}  // namespace quorvan::core
