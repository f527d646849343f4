#include "coreservice/activities/TGetJosnListThread.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/activities/TRewardList.h"
#include "coreservice/config/TConfigCSList.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "tests/support/TempDir.h"
#include "tests/support/UnwiredLinks.h"

#include <gtest/gtest.h>

#include <algorithm>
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
            [](std::string& r) {
              r = R"({"status":1,"data":{"y_list":[{"image_url":"http://127.0.0.1/m/","image":"a.jpg"}]}})";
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
        .log = [this](int, std::string_view, std::string_view text) { logs.emplace_back(text); },
    };
    pages = std::make_unique<TGetJosnListThread>(std::move(l));
    pages->Prepare();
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
  std::unique_ptr<TGetJosnListThread> pages;
  std::string goodsReply =
      R"({"status":1,"data":{"goods_list":[{"image_url":"http://127.0.0.1/g/","image_dir":"d1","image":"cola.jpg"},{"image_url":"http://127.0.0.1/g/","image_dir":"null","image":"tea.jpg","name":"茶 \"好\""}]}})";
  int goodsCalls = 0;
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

}  // namespace
}  // namespace quorvan::core
