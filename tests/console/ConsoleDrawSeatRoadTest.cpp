// The prize draw seen on a real seat: the real seat client and a fake seat are the draw's pool,
// "抽奖" on the console's desk starts it through the real core, and the winners the desk lists
// are the ones the seat's draw page (the shipped page in the seat's browser) shows. The page
// runs in another process, so a small observer added to it reports each state it shows to the
// stand-in web service.

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TDrawWinnerRec.h"
#include "console/draws/TDrawPage.h"
#include "platform/Clock.h"
#include "seatclient/SeatProgramRig.h"
#include "support/FakeSeat.h"
#include "support/WaitFor.h"
#include "ConsoleFixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace quorvan::console {
namespace {

using test::waitFor;

constexpr int kLongWaitMs = 40000;
constexpr int kTwoWinnersWaitMs = 80000;  // each winner comes seconds after the one before
constexpr int kDrawInSeconds = 25;        // time for the core to take the task and fetch the pool
constexpr char kReportPrefix[] = "loaded/draw/";

// Reports "title|this draw's winners|last draw's winners" whenever the page changes them.
std::string observer(const std::string& standInBase) {
  return R"(<script>
(function () {
  var sent = null;
  function report() {
    var state = ["title", "winners", "last"].map(function (id) { return document.getElementById(id).textContent; }).join("|");
    if (state === sent) return;
    sent = state;
    fetch(")" + standInBase + "site/" + kReportPrefix + R"(" + encodeURIComponent(state), {mode: "no-cors"});
  }
  new MutationObserver(report).observe(document.body, {childList: true, subtree: true, characterData: true});
  report();
})();
</script>
)";
}

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A winner as the draw page lists it.
std::string pageLine(const common::TDrawWinnerRec& w) { return "幸运奖　" + w.prizeName + "　座位 " + w.seatName; }

class DrawOnARealSeat : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    rig.options().startPage = "在线抽奖";
    rig.options().billing = true;
    rig.options().fixturePagesFolder = QUORVAN_SEAT_PAGES;
    // The fake seat takes the seat port on 127.0.0.2.
    rig.options().seatArgs = {"--bind", "127.0.0.1"};
    ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
    std::string config = test::SeatProgramRig::DefaultConfig(rig.siteUrl());
    config.insert(config.rfind('}'), R"(,"DRAWCONFIG":{"TASK_BROADCAST":"xiaoyan"})");
    rig.options().configDocument = config;
    ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
    std::string page = readText(std::filesystem::path(QUORVAN_SEAT_PAGES) / "draw.html");
    const std::size_t end = page.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    page.insert(end, observer(rig.web().base()));
    rig.writeCorePage("draw.html", page);
    ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();

    ASSERT_TRUE(openConnectedWindow(rig.ports().console, rig.ports().http, rig.ports().serverUdp));
    desk = window->DrawPage();
    desk->Ask = [](const QString&, const QString&) { return true; };
  }

  void TearDown() override {
    test::ConsoleFixture::TearDown();
    rig.stop();
  }

  // Every state the seat's draw page reported, in order.
  std::vector<std::string> pageStates() {
    std::vector<std::string> out;
    for (const auto& r : rig.web().records("page")) {
      const std::string text = r["text"].asString();
      if (text.rfind(kReportPrefix, 0) != 0) continue;
      out.push_back(QUrl::fromPercentEncoding(QByteArray::fromStdString(text.substr(std::strlen(kReportPrefix)))).toStdString());
    }
    return out;
  }
  bool pageShowed(const std::string& state) {
    const auto states = pageStates();
    return std::find(states.begin(), states.end(), state) != states.end();
  }
  std::string diagnostics() {
    std::string text = "--- draw page states\n";
    for (const auto& s : pageStates()) text += s + "\n";
    return text + rig.diagnostics();
  }

  // A desk row as "seat,card,level,prize".
  std::string deskRow(int i) const {
    const QTreeWidgetItem* item = desk->WinList()->topLevelItem(i);
    if (!item) return {};
    return (item->text(TDrawPage::kPcName) + "," + item->text(TDrawPage::kCardId) + "," + item->text(TDrawPage::kLevel) +
            "," + item->text(TDrawPage::kPrize))
        .toStdString();
  }

  test::SeatProgramRig rig;
  TDrawPage* desk = nullptr;
};

TEST_F(DrawOnARealSeat, TheWinnersTheDeskDrawsAreTheOnesTheSeatsDrawPageShows) {
  ASSERT_TRUE(waitFor([&] { return pageShowed("暂无抽奖活动|尚未开奖|暂无记录"); }, kLongWaitMs)) << diagnostics();
  test::FakeSeat other("127.0.0.2", static_cast<std::uint16_t>(rig.ports().clientUdp));
  ASSERT_TRUE(other.bound());
  ASSERT_TRUE(other.Start());
  ASSERT_TRUE(other.SendHandshake(static_cast<std::uint16_t>(rig.ports().serverUdp), "PC02", common::kHandshakeFirst));
  ASSERT_TRUE(waitFor([&] { return !desk->LoadPending(); }));

  // A draw of two lucky prizes, started by hand, set up at the web service.
  const std::int64_t billDate = common::LocalUnixNow(platform::SystemClock()) + kDrawInSeconds;
  rig.web().setAnswer(
      "getTaskList",
      R"({"status":1,"data":[{"task_id":601,"bill_date":)" + std::to_string(billDate) +
          R"(,"toff":0,"min_peoplecount":0,"broadcast_open":"开启","prize_count":2,"prize_money":10,"user_type":0,)"
          R"("draw_type":"手动","title":"店庆抽奖","scroll_text":"开奖啦","goods_list":)"
          R"([{"awardsseleted_name":7,"prizeseleted_name":"鼠标垫","winning_number":2,"goods_price":5}]}]})");
  rig.web().setAnswer(
      "getConfigTime",
      R"({"status":1,"data":{"config_time":1700000000,"task_time":1800000601,"movie_time":0,"goods_time":0,)"
      R"("activity_time":0,"computer_time":0,"hardware_time":0,"temperature_time":0,"message_time":0,)"
      R"("sys_time":0,"notice_time":0,"tsnotice_time":0,"quizzes_time":0,"letter_time":0,"win_time":0,)"
      R"("image_time":0,"lw_time":0,"lw_voice":0}})");
  ASSERT_TRUE(waitFor([&] { return desk->State().taskId == 601; }, kLongWaitMs)) << diagnostics();

  // The billing interface names the real seat and the fake one as the pool.
  ASSERT_TRUE(rig.billing().AnswerListQuery(common::MSG_BIL_DRAW_POOL_QUERY, common::MSG_BIL_DRAW_POOL_CHUNK,
                                            R"([{"pcname":"PC07","cardid":"A7"},{"pcname":"PC02","cardid":"A2"}])",
                                            kLongWaitMs))
      << diagnostics();

  // "抽奖" at the draw time.
  ASSERT_TRUE(waitFor([&] { return !desk->DrawStepLabel()->isHidden(); }, kLongWaitMs)) << diagnostics();
  EXPECT_EQ(desk->DrawStepLabel()->text().toStdString(), "抽取幸运奖 共2名");
  ASSERT_TRUE(desk->DrawButton()->isEnabled());
  desk->DrawButton()->click();
  EXPECT_TRUE(messages.empty()) << messages.front();

  // Both pool seats win, one after the other; the desk lists them as drawn.
  ASSERT_TRUE(waitFor([&] { return other.PacketsOf(common::MSG_CLT_DRAW_RESULT).size() >= 2; }, kTwoWinnersWaitMs))
      << diagnostics();
  std::vector<common::TDrawWinnerRec> drawn;
  for (const auto& p : other.PacketsOf(common::MSG_CLT_DRAW_RESULT)) {
    common::TDrawWinnerRec rec;
    ASSERT_TRUE(rec.Decode(std::string_view(p.packet).substr(8)));
    drawn.push_back(rec);
  }
  ASSERT_EQ(drawn.size(), 2u);
  ASSERT_TRUE(waitFor([&] { return desk->WinList()->topLevelItemCount() == 2; }, kLongWaitMs)) << diagnostics();
  std::set<std::string> onDesk{deskRow(0), deskRow(1)};
  std::set<std::string> sent;
  for (const auto& w : drawn) sent.insert(w.seatName + "," + w.cardNumber + ",幸运奖," + w.prizeName);
  EXPECT_EQ(onDesk, (std::set<std::string>{"PC02,A2,幸运奖,鼠标垫", "PC07,A7,幸运奖,鼠标垫"}));
  EXPECT_EQ(onDesk, sent);

  // The seat's page shows the same two winners, the newest first.
  const std::string winners = pageLine(drawn[1]) + pageLine(drawn[0]);
  EXPECT_TRUE(waitFor([&] {
    for (const auto& s : pageStates())
      if (s.find("|" + winners + "|") != std::string::npos) return true;
    return false;
  }, kLongWaitMs)) << "expected " << winners << "\n" << diagnostics();

  // The level done, the draw ends and the core files it away; the core's refresh brings the page
  // to no draw, with the same winners as the last draw's (in either order).
  ASSERT_TRUE(waitFor([&] { return desk->State().taskId == 0; }, kLongWaitMs)) << diagnostics();
  const std::string noDraw = "暂无抽奖活动|尚未开奖|";
  EXPECT_TRUE(waitFor([&] {
    return pageShowed(noDraw + pageLine(drawn[0]) + pageLine(drawn[1])) ||
           pageShowed(noDraw + pageLine(drawn[1]) + pageLine(drawn[0]));
  }, kLongWaitMs)) << diagnostics();
}

}  // namespace
}  // namespace quorvan::console
