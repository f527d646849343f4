#include "coreservice/activities/TGetJosnListThread.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/activities/TRewardList.h"
#include "coreservice/activities/TRewardObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "tests/support/TempDir.h"
#include "tests/support/UnwiredLinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <fstream>
#include <sstream>

namespace quorvan::core {
namespace {

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class PageListTest : public ::testing::Test {
 protected:
  PageListTest()
      : clock(QDateTime(QDate(2026, 12, 13), QTime(7, 59, 0))),
        config(clock),
        storage(dir.path() / "Cashier.db", dir.path() / "Music.db", &clock) {
    EXPECT_TRUE(storage.Create());
    storage.UpgradeDb();
    config.SetIsWebLink(true);
    config.SetNowTime(clock.localNow());
    pages = makePages();
  }

  // A page-list worker as one run of the core makes it: Prepare loads the list files.
  std::shared_ptr<TGetJosnListThread> makePages() {
    TGetJosnListThread::Links l{
        .config = &config,
        .rewards = &rewards,
        .storage = &storage,
        .dataFolder = dir.path() / "Data",
        .getGoodsList =
            [this](std::string& r) {
              ++goodsCalls;
              r = goodsReply;
              return true;
            },
        .getMovieList =
            [this](std::string& r) {
              r = movieReply;
              return true;
            },
        .getImageList =
            [](std::string& r) {
              r = R"({"status":1,"data":[{"image":"x.png","image_url":"http://127.0.0.1/x.png"},{"image":"null","image_url":"http://127.0.0.1/n.png"}]})";
              return true;
            },
        .addGoodsDng =
            [this](const std::string& body, std::string& r) {
              uploads.push_back(body);
              r = R"({"status":1})";
              return true;
            },
        .addDownload = [this](const std::string& sub, const std::string& url) { downloads.push_back(sub + " " + url); },
        .sendToOnlineSeats = [this](const std::string& p) { seats.push_back(common::TPacketHeaderRec::CodeOf(p)); },
        .log =
            [this](int, std::string_view, std::string_view text) {
              std::lock_guard guard(logLock);
              logs.emplace_back(text);
            },
    };
    auto made = std::make_shared<TGetJosnListThread>(std::move(l));
    made->Prepare();
    return made;
  }

  void stamps(int goods, int movie = 0, int image = 0) {
    TChangeTimes t;
    t.goods_time = goods;
    t.movie_time = movie;
    t.image_time = image;
    config.SetChangeTimes(t);
  }

  test::TempDir dir;
  platform::ManualClock clock;
  TConfigCSList config;
  storage::TDMOperate storage;
  TRewardList rewards;
  std::shared_ptr<TGetJosnListThread> pages;
  std::string goodsReply =
      R"({"status":1,"data":{"goods_list":[{"image_url":"http://127.0.0.1/g/","image_dir":"d1","image":"cola.jpg"},{"image_url":"http://127.0.0.1/g/","image_dir":"null","image":"tea.jpg","name":"茶 \"好\""}]}})";
  std::string movieReply = R"({"status":1,"data":{"y_list":[{"image_url":"http://127.0.0.1/m/","image":"a.jpg"}]}})";
  int goodsCalls = 0;
  std::mutex logLock;  // the draw worker's threads log too
  std::vector<std::string> uploads, downloads, logs;
  std::vector<std::uint32_t> seats;
};

TEST_F(PageListTest, AMovedGoodsStampFetchesWritesNotifiesAndDownloadsOnce) {
  stamps(5);
  pages->Pass();
  EXPECT_EQ(goodsCalls, 1);
  EXPECT_EQ(seats, std::vector<std::uint32_t>{common::MSG_CLT_GOODS_CHANGED});
  const std::string file = fileText(dir.path() / "Data" / "goodslist.js");
  ASSERT_GE(file.size(), 2U);
  EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
  EXPECT_NE(platform::GbkToUtf8(file).find("茶 \\\"好\\\""), std::string::npos);
  EXPECT_EQ(config.GetGoodsListJson() + "\r\n", platform::GbkToUtf8(file));
  EXPECT_EQ(downloads, (std::vector<std::string>{"Data\\smallImages http://127.0.0.1/g/smallImages/d1/cola.jpg",
                                                 "Data\\bigImages http://127.0.0.1/g/bigImages/d1/cola.jpg",
                                                 "Data\\smallImages http://127.0.0.1/g/smallImages/tea.jpg",
                                                 "Data\\bigImages http://127.0.0.1/g/bigImages/tea.jpg"}));
  pages->Pass();  // the stamp was accepted
  EXPECT_EQ(goodsCalls, 1);

  // The same reply under a new stamp: fetched, nothing written or sent.
  std::filesystem::remove(dir.path() / "Data" / "goodslist.js");
  stamps(6);
  pages->Pass();
  EXPECT_EQ(goodsCalls, 2);
  EXPECT_EQ(seats.size(), 1U);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Data" / "goodslist.js"));

  // A reply without "data" or a refused one: nothing replaced; a failure waits 5 s.
  goodsReply = R"({"status":0})";
  stamps(7);
  pages->Pass();
  pages->Pass();
  EXPECT_EQ(goodsCalls, 3);
  clock.advanceMs(5000);
  config.SetNowTime(clock.localNow());
  pages->Pass();
  EXPECT_EQ(goodsCalls, 4);
}

TEST_F(PageListTest, FilmsAndActivityPicturesFollowTheirStamps) {
  stamps(0, 3, 4);
  pages->Pass();
  EXPECT_EQ(seats, std::vector<std::uint32_t>{common::MSG_CLT_MOVIES_CHANGED});
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Data" / "movielist.js"));
  EXPECT_EQ(downloads, (std::vector<std::string>{"Data\\activeImages http://127.0.0.1/x.png", "Data http://127.0.0.1/m/a.jpg"}));
}

// After a restart the first goods and film lists queue their pictures though their text is the
// kept one (a blank reply: the kept list's); they once queued nothing until the list changed, so a
// picture missing at the restart never came back. The seats and the list files still follow only a
// changed text, and a later equal list queues nothing.
TEST_F(PageListTest, TheFirstListsOfARunQueueTheirPicturesThoughTheyAreTheKeptOnes) {
  const std::vector<std::string> pictures = {"Data http://127.0.0.1/m/a.jpg",
                                             "Data\\smallImages http://127.0.0.1/g/smallImages/d1/cola.jpg",
                                             "Data\\bigImages http://127.0.0.1/g/bigImages/d1/cola.jpg",
                                             "Data\\smallImages http://127.0.0.1/g/smallImages/tea.jpg",
                                             "Data\\bigImages http://127.0.0.1/g/bigImages/tea.jpg"};
  stamps(5, 3);
  pages->Pass();
  ASSERT_EQ(downloads, pictures);
  const std::string kept = goodsReply, keptMovies = movieReply;
  const auto goodsWritten = std::filesystem::last_write_time(dir.path() / "Data" / "goodslist.js");
  const auto moviesWritten = std::filesystem::last_write_time(dir.path() / "Data" / "movielist.js");
  struct Row {
    const char* what;
    std::string goods, movies;  // the first replies after the restart
  } rows[] = {
      {"the kept lists", kept, keptMovies},
      {"data null", R"({"status":1,"data":null})", R"({"status":1,"data":"null"})"},
      {"data empty", R"({"status":1,"data":""})", R"({"status":1})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    goodsReply = r.goods;
    movieReply = r.movies;
    downloads.clear();
    seats.clear();
    pages = makePages();
    pages->Pass();
    EXPECT_EQ(downloads, pictures);
    EXPECT_TRUE(seats.empty());
    // The next stamps bring the same again: nothing more.
    stamps(6, 4);
    pages->Pass();
    EXPECT_EQ(downloads, pictures);
    stamps(5, 3);
  }
  EXPECT_EQ(std::filesystem::last_write_time(dir.path() / "Data" / "goodslist.js"), goodsWritten);
  EXPECT_EQ(std::filesystem::last_write_time(dir.path() / "Data" / "movielist.js"), moviesWritten);
  EXPECT_EQ(fileText(dir.path() / "Data" / "goodslist.js"), platform::Utf8ToGbk(config.GetGoodsListJson()) + "\r\n");

  // A run whose first goods reply fails queues the pictures with the reply that is taken.
  goodsReply = R"({"status":0})";
  downloads.clear();
  pages = makePages();
  stamps(5, 0);
  pages->Pass();
  EXPECT_TRUE(downloads.empty());
  goodsReply = kept;
  clock.advanceMs(5000);
  config.SetNowTime(clock.localNow());
  pages->Pass();
  EXPECT_EQ(downloads, std::vector<std::string>(pictures.begin() + 1, pictures.end()));
}

TEST_F(PageListTest, GoodsOrdersAreStoredAndUploadedOnceADayAfterEight) {
  rewards.AddGoodsOrderLine("43,2,44,1,45");  // the odd item is ignored
  pages->Pass();
  std::string json;
  ASSERT_TRUE(storage.GetGoodsDngJson(json));
  EXPECT_NE(json.find("43"), std::string::npos);
  EXPECT_NE(json.find("44"), std::string::npos);
  EXPECT_EQ(json.find("45"), std::string::npos);
  EXPECT_TRUE(uploads.empty());  // before 08:00

  clock.advanceMs(60'000);
  config.SetNowTime(clock.localNow());
  pages->Pass();
  ASSERT_EQ(uploads.size(), 1U);
  EXPECT_FALSE(storage.GetGoodsDngJson(json));  // emptied on success
  rewards.AddGoodsOrderLine("46,1");
  clock.advanceMs(60'000);
  config.SetNowTime(clock.localNow());
  pages->Pass();
  EXPECT_EQ(uploads.size(), 1U);  // once a day

  // With the web link down nothing runs, not even the storing.
  config.SetIsWebLink(false);
  rewards.AddGoodsOrderLine("47,1");
  pages->Pass();
  std::string line;
  EXPECT_TRUE(rewards.TakeGoodsOrderLine(line));
  EXPECT_EQ(line, "47,1");
}

// A pair that cannot be stored (the database held by another process past the wait, a full
// disk) is kept, stored at a later pass and uploaded: the seat was told its order was taken.
TEST_F(PageListTest, GoodsOrdersThatFailToStoreAreKeptAndStoredLater) {
  std::vector<std::string> lost;
  storage.SetFailureLog([&](const std::string& line) { lost.push_back(line); });
  auto& cashier = storage.CashierConnection();
  ASSERT_TRUE(cashier.Exec("create trigger refuse before insert on Tb_GoodsDng begin select raise(abort, 'disk full'); end"));
  rewards.AddGoodsOrderLine("43,2,44,1");
  pages->Pass();
  rewards.AddGoodsOrderLine("45,3");
  pages->Pass();  // still failing: the new line waits in the queue
  std::string json;
  EXPECT_FALSE(storage.GetGoodsDngJson(json));
  const auto failures = std::count_if(logs.begin(), logs.end(), [](const std::string& l) {
    return l.find("not stored (disk full), kept for a later pass: 43,2,44,1") != std::string::npos;
  });
  EXPECT_EQ(failures, 1) << ::testing::PrintToString(logs);
  EXPECT_TRUE(lost.empty()) << lost.front();  // nothing was lost

  ASSERT_TRUE(cashier.Exec("drop trigger refuse"));
  pages->Pass();
  clock.advanceMs(60'000);
  config.SetNowTime(clock.localNow());
  pages->Pass();
  ASSERT_EQ(uploads.size(), 1U);
  EXPECT_EQ(uploads[0], R"([{"goods_id":43,"dng_count":2},{"goods_id":44,"dng_count":1},{"goods_id":45,"dng_count":3}])");
}

// Every pair that is not two numbers once wrote a line of its own: a seat sending such orders
// filled the log. One counted line per order, with the sender's text made safe; the order's
// good pairs are still stored.
TEST_F(PageListTest, AnOrderWithBadPairsWritesOneCountedLineAndStoresTheRest) {
  std::string order = "43,2";
  for (int i = 0; i < 100; ++i) order += ",x\r\n,y";
  for (int i = 0; i < 20; ++i) rewards.AddGoodsOrderLine(order);
  for (int i = 0; i < 20; ++i) pages->Pass();
  std::vector<std::string> bad;
  for (const auto& l : logs)
    if (l.find("not two numbers") != std::string::npos) bad.push_back(l);
  ASSERT_FALSE(bad.empty());
  EXPECT_LE(bad.size(), 20U);  // one per order at most, five a second
  EXPECT_EQ(bad[0], R"(goods order with 100 of 101 pairs that are not two numbers, those not stored (the first: x\x0D\x0A,y))");
  for (const auto& l : bad) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << l;
  std::string json;
  ASSERT_TRUE(storage.GetGoodsDngJson(json));
  EXPECT_EQ(json, R"([{"goods_id":43,"dng_count":40}])");
}

// Any address can send goods orders, and every pair was a row until the day's upload. Now the
// rows are one per goods, at most kMaxOrderedGoods: a goods not yet stored in a full table is
// refused in counted lines (not kept for a later pass), a stored goods still adds its count,
// and the upload empties the table for the next day's goods.
TEST_F(PageListTest, OrderedGoodsStopAtTheBoundAndAStoredGoodsStillCounts) {
  constexpr std::size_t kBound = TGetJosnListThread::kMaxOrderedGoods;
  ASSERT_TRUE(storage.CashierConnection().Exec(
      "insert into Tb_GoodsDng (GoodsId,Count) with recursive n(x) as (select 1 union all select x+1 from n "
      "where x < " +
      std::to_string(kBound - 1) + ") select 10000+x,1 from n"));
  rewards.AddGoodsOrderLine("43,2,44,1");  // 43 takes the last row; 44 is refused
  const auto start = std::chrono::steady_clock::now();
  constexpr int kOrders = 5;
  constexpr int kPairs = 40;
  for (int o = 0; o < kOrders; ++o) {
    std::string line = "43,1";
    for (int i = 0; i < kPairs; ++i) line += "," + std::to_string(100'000 + o * kPairs + i) + ",1";
    rewards.AddGoodsOrderLine(line);
  }
  for (int o = 0; o <= kOrders + 1; ++o) pages->Pass();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::string count;
  ASSERT_TRUE(storage.CashierConnection().QueryValue("select count(*) from Tb_GoodsDng", {}, count));
  EXPECT_EQ(count, std::to_string(kBound));
  ASSERT_TRUE(storage.CashierConnection().QueryValue("select Count from Tb_GoodsDng where GoodsId = 43", {}, count));
  EXPECT_EQ(count, std::to_string(2 + kOrders));
  std::vector<std::string> refused;
  for (const auto& l : logs)
    if (l.find("goods orders full") != std::string::npos) refused.push_back(l);
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused[0], "goods orders full (4096 goods until the upload): goods 44 x 1 refused");
  EXPECT_LE(refused.size(), 5 * (static_cast<std::size_t>(seconds) + 1)) << seconds << " s";
  EXPECT_TRUE(
      std::none_of(logs.begin(), logs.end(), [](const auto& l) { return l.find("kept") != std::string::npos; }));

  // After the upload the table takes new goods again.
  clock.advanceMs(60'000);
  config.SetNowTime(clock.localNow());
  pages->Pass();
  ASSERT_EQ(uploads.size(), 1U);
  rewards.AddGoodsOrderLine("44,1");
  pages->Pass();
  std::string json;
  ASSERT_TRUE(storage.GetGoodsDngJson(json));
  EXPECT_EQ(json, R"([{"goods_id":44,"dng_count":1}])");
}

// A long order is stored with a pause every tenth pair; the pause once ignored the stop, and a
// line of 1,500 pairs held it for seconds. Now the stop cuts the store, and one line says what
// it left. Beside it: a short order stored before the stop, and a stop while a second order
// waits.
TEST_F(PageListTest, TheStopCutsALongOrderAndSaysWhatItLeft) {
  const auto orderOf = [](int first, int pairs) {
    std::string line;
    for (int i = 0; i < pairs; ++i) line += (line.empty() ? "" : ",") + std::to_string(first + i) + ",1";
    return line;
  };
  const auto storedPairs = [&] {
    std::string json;
    if (!storage.GetGoodsDngJson(json)) return 0;
    int n = 0;
    for (auto at = json.find("goods_id"); at != std::string::npos; at = json.find("goods_id", at + 1)) ++n;
    return n;
  };
  struct Row {
    const char* what;
    std::vector<int> orders;  // pairs of each queued order
    int storedBeforeStop;     // the stop comes once this many pairs are stored
    const char* abandoned;    // the stop's line starts so; empty: none
  } rows[] = {
      {"a long order", {1500}, 1, "goods order of 1500 pairs: "},
      {"a second order waits", {1500, 5}, 1, "goods order of 1500 pairs: "},
      {"a short order stored before the stop", {5}, 5, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    storage.ClearGoodsDng();
    logs.clear();
    int first = 1;
    for (const int pairs : r.orders) {
      rewards.AddGoodsOrderLine(orderOf(first, pairs));
      first += pairs;
    }
    TRewardObject worker(TRewardObject::Links{
        .config = &config,
        .rewards = &rewards,
        .storage = &storage,
        .clock = &clock,
        .getTaskList = test::kRefused,
        .updateTaskStatus = test::kRefused,
        .getLwVoiceList = test::kRefused,
        .sendToConsoles = test::kIgnored,
        .sendToBilling = test::kIgnored,
        .sendToVoice = test::kIgnored,
        .sendToSeat = test::kIgnored,
        .billingReady = test::kRefused,
        .log = test::kIgnored,
        .pages = pages,
    });
    worker.Start();
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (storedPairs() < r.storedBeforeStop && std::chrono::steady_clock::now() < waitUntil)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(storedPairs(), r.storedBeforeStop);
    const auto stopAt = std::chrono::steady_clock::now();
    worker.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(2));
    std::vector<std::string> lines;
    for (const auto& l : logs)
      if (l.find("abandoned at the stop") != std::string::npos) lines.push_back(l);
    if (*r.abandoned == '\0') {
      EXPECT_TRUE(lines.empty()) << lines.front();
      EXPECT_EQ(storedPairs(), 5);
      continue;
    }
    ASSERT_EQ(lines.size(), 1U) << ::testing::PrintToString(logs);
    EXPECT_EQ(lines[0].rfind(r.abandoned, 0), 0U) << lines[0];
    // Stored and abandoned make the whole order; the line lists the first pairs left.
    const int stored = storedPairs();
    EXPECT_LT(stored, 1500);
    EXPECT_NE(lines[0].find(std::to_string(1500 - stored) + " not stored"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("abandoned at the stop: " + std::to_string(stored + 1) + ",1,"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("bytes not shown)"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("orders still waiting: 1") != std::string::npos, r.orders.size() == 2) << lines[0];
    std::string rest;
    while (rewards.TakeGoodsOrderLine(rest)) {
    }
  }
}

}  // namespace
}  // namespace quorvan::core
