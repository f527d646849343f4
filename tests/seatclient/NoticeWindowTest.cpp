// The notice window: each kind at the work area's corner with its title and buttons, the built
// notice text, the buttons' messages to the main window and the full-screen rule.

#include "platform/Json.h"
#include "platform/MainThread.h"
#include "seatclient/pages/TFrm_Notice.h"
#include "support/TestFileServer.h"
#include "support/WaitFor.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

namespace quorvan::seat {
namespace {

TEST(NoticeWindow, EveryKindSitsAtTheCornerWithItsTitleAndButtons) {
  platform::MainThread main;
  TFrm_Notice notice(main);
  notice.ForegroundFullScreen = [] { return false; };
  notice.SetCafeName(QString::fromUtf8("星空网吧"));
  struct Case {
    int kind;
    const char* data;
    int number;
    const char* title;
    bool ok;
  };
  const Case cases[] = {
      {1, "周五晚8点抽奖/N欢迎参加", 1, "抽奖公告", true},
      {4, R"({"content":"秒杀开始","url":"null","skillname":"可乐","costprice":"5","skillprice":"1","skillsum":"10"})", 2,
       "秒杀公告", true},
      {5, R"({"prizeslevel":"一等奖","prizesname":"耳机"})", 4, "中奖信息", false},
      {6, R"({"time":1700000000})", 5, "网吧任务", true},
      {7, R"({"time":1700000000})", 6, "图案领取", true},
      {8, R"({"info":"谁会赢？"})", 7, "竞猜公告", true},
      {9, R"({"info":"谁会赢？","answer":"红队","count":"12"})", 8, "答案公布", true},
      {10, "", 9, "游戏任务", true},
  };
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (const Case& c : cases) {
    notice.ShowNotice(c.data, c.kind);
    EXPECT_EQ(notice.CurrentNumber(), c.number) << c.kind;
    EXPECT_EQ(notice.findChild<QLabel*>("Lbl_Title")->text(), QString::fromUtf8("星空网吧-") + QString::fromUtf8(c.title));
    EXPECT_EQ(notice.findChild<QLabel*>("Img_TitleIcon")->property("flashSale").toBool(), c.kind == 4) << c.kind;
    EXPECT_EQ(notice.findChild<QPushButton*>("But_Ok")->isVisibleTo(&notice), c.ok) << c.kind;
    EXPECT_EQ(notice.x(), area.right() + 1 - notice.width() - 1) << c.kind;
    EXPECT_EQ(notice.y(), area.bottom() + 1 - notice.height()) << c.kind;
    Json::Value built;
    ASSERT_TRUE(platform::JsonRead(notice.NoticeJson(), built)) << notice.NoticeJson();
    EXPECT_EQ(built["title"].asString(), c.title);
  }
  // The prize-draw text travels as data inside the built notice, quotes and all.
  notice.ShowNotice("a\"b</script>", 1);
  Json::Value built;
  ASSERT_TRUE(platform::JsonRead(notice.NoticeJson(), built));
  EXPECT_EQ(built["content"]["content"].asString(), "a\"b</script>");
  // A kind outside the table changes nothing.
  notice.ShowNotice("x", 3);
  EXPECT_EQ(notice.CurrentNumber(), 1);
}

TEST(NoticeWindow, ButtonsReportAndAFullScreenProgramKeepsItBehind) {
  platform::MainThread main;
  TFrm_Notice notice(main);
  bool fullScreen = true;
  notice.ForegroundFullScreen = [&] { return fullScreen; };
  std::vector<std::string> events;
  notice.OnClosed = [&](int number) {
    events.push_back("closed " + std::to_string(number));
    notice.Park();
  };
  notice.OnAction = [&](int number) { events.push_back("action " + std::to_string(number)); };
  notice.ShowNotice(R"({"info":"x"})", 8);
  EXPECT_FALSE(notice.InFront());
  fullScreen = false;
  notice.CheckOrder();
  EXPECT_TRUE(notice.InFront());
  notice.findChild<QPushButton*>("But_Ok")->click();
  EXPECT_EQ(events, (std::vector<std::string>{"closed 7", "action 7"}));
  EXPECT_EQ(notice.CurrentNumber(), 0);
  // Closed is gone, not parked where a window manager would clamp it into view.
  EXPECT_FALSE(notice.isVisible());
  const QPoint placed = notice.pos();
  notice.ShowNotice(R"({"prizeslevel":"一等奖","prizesname":"耳机"})", 5);
  EXPECT_TRUE(notice.isVisible());
  EXPECT_EQ(notice.pos(), placed);
  notice.findChild<QPushButton*>("But_Cancel")->click();
  EXPECT_EQ(events.back(), "closed 4");
}

// Flash-sale notices in a burst: one download per picture at a time and a few in all; the rest
// are dropped and counted. Once the downloads end, a new picture is fetched again.
TEST(NoticeWindow, FlashSalePicturesDownloadOncePerPictureAndAFewAtATime) {
  constexpr int kStallMs = 3000;
  constexpr int kPictures = 8;
  test::TestFileServer server;
  for (int i = 0; i < kPictures; ++i) server.setStalling("/p" + std::to_string(i) + ".png", "x", kStallMs);
  platform::MainThread main;
  TFrm_Notice notice(main);
  notice.ForegroundFullScreen = [] { return false; };
  const auto sale = [&](int picture) {
    return R"({"content":"秒杀开始","url":")" + server.base() + "/p" + std::to_string(picture) +
           R"(.png","skillname":"可乐","costprice":"5","skillprice":"1","skillsum":"10"})";
  };
  for (int i = 0; i < 5; ++i) notice.ShowNotice(sale(0), 4);
  EXPECT_EQ(notice.PictureDownloads(), 1u);
  EXPECT_EQ(notice.DroppedPictureDownloads(), 0u);
  for (int i = 1; i < kPictures; ++i) notice.ShowNotice(sale(i), 4);
  EXPECT_EQ(notice.PictureDownloads(), TFrm_Notice::kMaxPictureDownloads);
  EXPECT_EQ(notice.DroppedPictureDownloads(), kPictures - TFrm_Notice::kMaxPictureDownloads);
  ASSERT_TRUE(test::waitFor([&] { return notice.PictureDownloads() == 0; }, 30000));
  notice.ShowNotice(sale(kPictures - 1), 4);
  EXPECT_EQ(notice.PictureDownloads(), 1u);
}

}  // namespace
}  // namespace quorvan::seat
