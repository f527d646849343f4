/*
 * Tests the music store against a scratch database from StoreTestDb: splitting of import lines,
 * adding, importing and deleting songs, the JSON replies of the searches, and the audit queue.
 * Most tests seed rows through AddMusic or addLibrary, then check the store's own read methods or
 * the raw table through db.rows. Triggers and db.failInserts are planted in the music file to make
 * single statements fail, so that skipping and rollback can be observed. Expected replies write
 * every '/' in a path as '\/', which is why an escaped copy of the prefix sits beside the plain
 * one.
 */
#include "common/storage/TDMMusicStore.h"

#include "StoreTestDb.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using quorvan::storage::TDMMusicStore;
using quorvan::storage::TMusicAddLine;
using quorvan::storage::TMusicFileRecord;

namespace {

const std::string kPrefix = "http://10.0.0.1:8080/client/music/";
const std::string kEscapedPrefix = R"(http:\/\/10.0.0.1:8080\/client\/music\/)";

class MusicStoreTest : public ::testing::Test {
 protected:
  // Four songs under three singers. The search tests rely on these exact initials: ZJL and ZXY
  // start with z, while AZJX only contains it.
  void addLibrary() {
    ASSERT_TRUE(store.AddMusic("周杰伦", "ZJL", "晴天", "QT", "周杰伦/晴天.mp3", 1));
    ASSERT_TRUE(store.AddMusic("周杰伦", "ZJL", "稻香", "DX", "周杰伦/稻香.mp3", 1));
    ASSERT_TRUE(store.AddMusic("Azjx", "AZJX", "Song", "S", "a.mp3", 1));
    ASSERT_TRUE(store.AddMusic("张学友", "ZXY", "吻别", "WB", "z.mp3", 1));
  }
  // Returns the initials, name initials, path and flag of the singer's first row, joined by
  // commas. The singer is pasted into the SQL literal unescaped, so the caller must double any
  // quote (as with "it''s" below), and [0][0] needs at least one matching row.
  std::string singerRows(const std::string& singer) {
    return db.rows(db.music, "select Music_Singer_F||','||Music_Name_F||','||Music_Path||','||Music_Flag from Tb_Music "
                             "where Music_Singer='" + singer + "'")[0][0];
  }

  quorvan::test::StoreTestDb db;
  TDMMusicStore store{db.music, db.clock};
};

// Quoted fields keep blanks and '|', but unquoted text also splits at blanks, so an unquoted "周
// 杰伦" yields two fields. A doubled quote inside quotes gives one quote and a trailing '|' adds an
// empty field. Outer blanks are trimmed, an unclosed quote runs to the end of the line, and an
// empty line yields no fields.
TEST(MusicLineSplit, FieldsFollowTheDelimitedTextRule) {
  struct Row {
    std::string line;
    std::vector<std::string> fields;
  };
  const std::vector<Row> rows = {
      {R"("a"|"b"|"c"|"d"|"e")", {"a", "b", "c", "d", "e"}},
      {R"("周 杰伦"|"ZJL"|"晴天"|"QT"|"周 杰伦/晴天.mp3")", {"周 杰伦", "ZJL", "晴天", "QT", "周 杰伦/晴天.mp3"}},
      {"周 杰伦|ZJL|晴天|QT|x.mp3", {"周", "杰伦", "ZJL", "晴天", "QT", "x.mp3"}},
      {R"("a|b"|c)", {"a|b", "c"}},
      {R"("say ""hi"""|x)", {"say \"hi\"", "x"}},
      {"a|", {"a", ""}},
      {"a||b", {"a", "", "b"}},
      {"  a | b  ", {"a", "b"}},
      {R"("open|end)", {"open|end"}},
      {"", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(TDMMusicStore::SplitLine(row.line), row.fields) << row.line;
}

// Singer and name form the key, so every add here hits the same row. Only a change of initials or
// path rewrites that row, and then the new flag is taken with it.
TEST_F(MusicStoreTest, AddingAKnownSongUpdatesOnlyWhenItsInitialsOrPathChanged) {
  ASSERT_TRUE(store.AddMusic("S", "S1", "N", "N1", "p.mp3", 1));
  ASSERT_TRUE(store.AddMusic("S", "S1", "N", "N1", "p.mp3", 7));
  EXPECT_EQ(singerRows("S"), "S1,N1,p.mp3,1");  // same initials and path: the old flag stays
  ASSERT_TRUE(store.AddMusic("S", "S1", "N", "N1", "q.mp3", 7));
  EXPECT_EQ(singerRows("S"), "S1,N1,q.mp3,7");
  EXPECT_EQ(db.rows(db.music, "select count(*) from Tb_Music")[0][0], "1");
}

// The trigger refuses only singer 'bad', so one insert in the middle of the list fails.
TEST_F(MusicStoreTest, AddListSkipsBadLinesAndKeepsTheRest) {
  ASSERT_TRUE(db.music.Exec("create trigger Refuse before insert on Tb_Music when new.Music_Singer = 'bad' "
                            "begin select raise(abort, 'refused'); end"));
  const std::vector<TMusicAddLine> lines = {
      {R"("周 杰伦"|"ZJL"|"晴天"|"QT"|"周 杰伦/晴天.mp3")", 3},
      {"周 杰伦|ZJL|稻香|DX|x.mp3", 3},  // a blank outside quotes makes six fields
      {R"("bad"|"B"|"x"|"X"|"x.mp3")", 3},
      {R"("it's"|"I"|"100%_\"|"Y"|"y.mp3")", 4},
  };
  EXPECT_TRUE(store.AddMusicList(lines));
  EXPECT_FALSE(db.music.InTransaction());
  std::vector<TMusicFileRecord> all;
  ASSERT_TRUE(store.GetAllMusic(all));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].singer, "周 杰伦");
  EXPECT_EQ(all[0].path, "周 杰伦/晴天.mp3");
  EXPECT_EQ(all[1].singer, "it's");
  EXPECT_EQ(all[1].name, "100%_\\");
  // The quote is doubled because singerRows pastes the singer into the SQL text.
  EXPECT_EQ(singerRows("it''s"), "I,Y,y.mp3,4");

  // Shutting down: the list stops before its first line, and what was done stays.
  store.SetShuttingDown(true);
  // Both this call and the GetAllMusic below still return true while shutting down; only the work
  // is cut short.
  EXPECT_TRUE(store.AddMusicList({{R"("late"|"L"|"n"|"N"|"l.mp3")", 0}}));
  ASSERT_TRUE(store.GetAllMusic(all));
  EXPECT_TRUE(all.empty());  // the copy stops early too
  store.SetShuttingDown(false);
  ASSERT_TRUE(store.GetAllMusic(all));
  EXPECT_EQ(all.size(), 2u);
}

// The lines that match nothing, or carry three fields, do not fail the list; only 晴天 goes, leaving
// three of four songs. Then a delete trigger on 张学友 makes the second list fail, and the 稻香
// deletion done before it is undone too, so the count stays at three.
TEST_F(MusicStoreTest, DeleteListIsAllOrNothing) {
  addLibrary();
  ASSERT_TRUE(store.DeleteMusicList({R"("周杰伦"|"晴天")", R"("a"|"b"|"c")", R"("nobody"|"none")"}));
  EXPECT_EQ(db.rows(db.music, "select count(*) from Tb_Music")[0][0], "3");

  ASSERT_TRUE(db.music.Exec("create trigger Refuse before delete on Tb_Music when old.Music_Singer = '张学友' "
                            "begin select raise(abort, 'refused'); end"));
  EXPECT_FALSE(store.DeleteMusicList({R"("周杰伦"|"稻香")", R"("张学友"|"吻别")"}));
  EXPECT_FALSE(db.music.InTransaction());
  EXPECT_EQ(db.rows(db.music, "select count(*) from Tb_Music")[0][0], "3");
}

// The id follows the row's position in the reply: the first row gives 1234560001. The backslash in
// the path is escaped as \\, while the blank and '-' pass unchanged.
TEST_F(MusicStoreTest, SongSearchRepliesInTheSongObjectForm) {
  ASSERT_TRUE(store.AddMusic("S", "S", "N", "N", "网友上传\\a-b.mp3", 0));
  std::string reply;
  ASSERT_TRUE(store.GetMusicBySinger("S", kPrefix, reply));
  EXPECT_EQ(reply, R"({"status":1,"data":[{"id":"1234560001","music_singer":"S","music_name":"N",)"
                   R"("music_callcount":0,"music_path":")" +
                       kEscapedPrefix + R"(网友上传\\a-b.mp3"}]})");
}

TEST_F(MusicStoreTest, SearchesMatchAndOrderAsTheQueriesSay) {
  // With an empty library the singer search succeeds with an empty array. GetRandomMusic fails,
  // yet still overwrites the reply with the same empty form.
  std::string reply = "unchanged";
  ASSERT_TRUE(store.GetMusicSingers("zj", reply));
  EXPECT_EQ(reply, R"({"status":1,"data":[]})");
  EXPECT_FALSE(store.GetRandomMusic(kPrefix, reply));
  EXPECT_EQ(reply, R"({"status":1,"data":[]})");

  addLibrary();
  // Distinct counts, so that the order by count has no ties: 稻香 3, 晴天 2, Song 1, 吻别 0.
  for (const auto& [singer, name, times] : {std::tuple{"周杰伦", "稻香", 3}, {"周杰伦", "晴天", 2}, {"Azjx", "Song", 1}})
    for (int i = 0; i < times; ++i) ASSERT_TRUE(store.AddMusicClick(singer, name));

  struct Row {
    const char* what;
    std::function<bool(std::string&)> search;
    std::string data;
  };
  // Builds one expected song object. n below 10 gets a padding zero, so n=3 gives the id
  // 1234560003.
  auto song = [](int n, const std::string& singer, const std::string& name, int count, const std::string& path) {
    return R"({"id":"12345600)" + std::string(n < 10 ? "0" : "") + std::to_string(n) + R"(","music_singer":")" +
           singer + R"(","music_name":")" + name + R"(","music_callcount":)" + std::to_string(count) +
           R"(,"music_path":")" + kEscapedPrefix + path + "\"}";
  };
  // "zj" matches Azjx by name and 周杰伦 by initials ZJL, but not 张学友 (ZXY). The initials search with
  // "z" matches only at the start, so AZJX drops out. Limit 0 still returns one row, the
  // most-clicked 稻香. "q" matches the name initials QT of 晴天, and within one singer DX sorts before
  // QT.
  const std::vector<Row> rows = {
      {"singers by name or initials, any case",
       [&](std::string& r) { return store.GetMusicSingers("zj", r); },
       R"([{"music_singer":"Azjx","music_singer_f":"AZJX"},{"music_singer":"周杰伦","music_singer_f":"ZJL"}])"},
      {"singers by initials", [&](std::string& r) { return store.GetMusicSingersByInitials("z", r); },
       R"([{"music_singer":"周杰伦","music_singer_f":"ZJL"},{"music_singer":"张学友","music_singer_f":"ZXY"}])"},
      {"top by call count", [&](std::string& r) { return store.GetTopMusic(kPrefix, r); },
       "[" + song(1, "周杰伦", "稻香", 3, R"(周杰伦\/稻香.mp3)") + "," +
           song(2, "周杰伦", "晴天", 2, R"(周杰伦\/晴天.mp3)") + "," + song(3, "Azjx", "Song", 1, "a.mp3") + "," +
           song(4, "张学友", "吻别", 0, "z.mp3") + "]"},
      {"by name, limit 0 asks for one row", [&](std::string& r) { return store.GetMusicByName("", kPrefix, 0, r); },
       "[" + song(1, "周杰伦", "稻香", 3, R"(周杰伦\/稻香.mp3)") + "]"},
      {"by name or name initials", [&](std::string& r) { return store.GetMusicByNameQuick("q", kPrefix, 8, r); },
       "[" + song(1, "周杰伦", "晴天", 2, R"(周杰伦\/晴天.mp3)") + "]"},
      {"by singer, ordered by name initials", [&](std::string& r) { return store.GetMusicBySinger("周杰伦", kPrefix, r); },
       "[" + song(1, "周杰伦", "稻香", 3, R"(周杰伦\/稻香.mp3)") + "," +
           song(2, "周杰伦", "晴天", 2, R"(周杰伦\/晴天.mp3)") + "]"},
  };
  for (const Row& row : rows) {
    std::string r;
    ASSERT_TRUE(row.search(r)) << row.what;
    EXPECT_EQ(r, R"({"status":1,"data":)" + row.data + "}") << row.what;
  }
}

// The singer holds pattern characters, both quote kinds, a backslash and SQL text. All of it comes
// back verbatim in the single-object reply, whose url joins the prefix and the path with '/'
// escaped.
TEST_F(MusicStoreTest, RandomSongAndPatternCharactersInTexts) {
  const std::string singer = "100%_x 'q' \"d\" \\ ; drop table Tb_Music";
  ASSERT_TRUE(store.AddMusic(singer, "X", "N", "N", "n.mp3", 0));
  std::string reply;
  ASSERT_TRUE(store.GetRandomMusic("P/", reply));
  EXPECT_EQ(reply, R"({"status":1,"data":{"singer":"100%_x 'q' \"d\" \\ ; drop table Tb_Music","name":"N",)"
                   R"("count":0,"url":"P\/n.mp3"}})");
  // Equality, not a pattern: a look-up by the text itself finds it, "100%" alone does not.
  ASSERT_TRUE(store.GetMusicBySinger(singer, "", reply));
  EXPECT_NE(reply.find("\"music_name\":\"N\""), std::string::npos);
  ASSERT_TRUE(store.GetMusicBySinger("100%", "", reply));
  EXPECT_EQ(reply, R"({"status":1,"data":[]})");
}

// AddAuditMusic returns 2 when the song is already in the library or already waiting, 1 when it
// queues the song, and 0 when the insert fails. A repeat does not move the waiting time, which
// stays 200.
TEST_F(MusicStoreTest, AuditQueue) {
  addLibrary();
  EXPECT_EQ(store.AddAuditMusic("周杰伦", "晴天", 50), 2);  // in the library already
  EXPECT_EQ(store.AddAuditMusic("新人", "新歌", 200), 1);
  EXPECT_EQ(store.AddAuditMusic("新人", "新歌", 300), 2);  // waits already
  EXPECT_EQ(store.AddAuditMusic("A\"", "B", 100), 1);

  std::vector<std::string> list{"kept"};
  // Entries are appended after the caller's own, with the t=100 entry first. The second argument
  // caps the count: 0 returned both entries, 1 only the first.
  ASSERT_TRUE(store.GetAuditMusicList(list, 0));
  EXPECT_EQ(list, (std::vector<std::string>{"kept", R"({"s":"A\"","m":"B","t":100})",
                                             R"({"s":"新人","m":"新歌","t":200})"}));
  list.clear();
  ASSERT_TRUE(store.GetAuditMusicList(list, 1));
  EXPECT_EQ(list, (std::vector<std::string>{R"({"s":"A\"","m":"B","t":100})"}));

  ASSERT_TRUE(store.DeleteAuditMusic("A\"", "B"));
  list.clear();
  ASSERT_TRUE(store.GetAuditMusicList(list, 50));
  EXPECT_EQ(list.size(), 1u);

  db.failInserts(db.music, "Tb_AuditMusic");
  EXPECT_EQ(store.AddAuditMusic("x", "y", 1), 0);

  // A list that cannot be read whole hands out nothing, so that no caller acts on part of it.
  ASSERT_TRUE(db.music.Exec("drop trigger FailInsert_Tb_AuditMusic"));
  // A text in the time column makes the read fail part-way, and the vector must keep exactly its
  // former content.
  ASSERT_TRUE(db.music.Exec("insert into Tb_AuditMusic values('bad', 'time', 'x')"));
  list = {"kept"};
  EXPECT_FALSE(store.GetAuditMusicList(list, 0));
  EXPECT_EQ(list, (std::vector<std::string>{"kept"}));
  ASSERT_TRUE(db.music.Exec("drop table Tb_AuditMusic"));
  EXPECT_FALSE(store.GetAuditMusicList(list, 0));
  EXPECT_EQ(list, (std::vector<std::string>{"kept"}));
}

}  // namespace
