// The console's draw desk against the real QuorvanServer: a draw set up at the stand-in web
// service shows on the desk, "抽奖" starts its level through the core, the winner shows on the
// desk as on the seats, "结束抽奖" ends it and it moves to the past draws.

#include "coreservice/ActivityCoreRig.h"

#include "common/TLog.h"
#include "common/protocol/TDrawWinnerRec.h"
#include "console/TFrm_Console.h"
#include "console/draws/TDrawPage.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "support/LogReader.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

namespace quorvan::test {
namespace {

constexpr int kDrawWaitMs = 40000;  // a level's winner comes more than 10 s after the level

class ConsoleDrawWithCore : public ActivityCoreRig {
 protected:
  void TearDown() override {
    window.reset();
    main.runPending();
    if (log) log->Stop();
    ActivityCoreRig::TearDown();
  }

  bool startConsole() {
    {
      platform::IniFile ini(consoleDir.path() / "Console.Ini");
      ini.writeString("Settings", "ServerIp", "127.0.0.1");
      ini.writeInteger("Settings", "ServerPort", ports.console);
      ini.writeInteger("Settings", "HttpServerPort", ports.http);
      ini.writeInteger("Settings", "ServerUdpPort", ports.serverUdp);
    }
    log = std::make_unique<common::TLog>(common::TLog::kLogTypeDaily, consoleDir.path(), 1.0);
    log->Start();
    console::TConsoleOptions options;
    options.programFolder = consoleDir.path();
    options.hotKey = false;
    options.mediaCheck = [](std::string* why) {
      if (why) *why = "not needed by the draw desk";
      return false;
    };
    options.hasTrayHost = [] { return true; };
    window = std::make_unique<console::TFrm_Console>(options, log.get(), main);
    window->ShowMessage = [this](const QString& text) { messages.push_back(text.toStdString()); };
    window->ShowFailure = [this](const QString& text, const QString&) { messages.push_back(text.toStdString()); };
    window->ShowNotice = [this](const QString& html, const QString&, int type) {
      notices.emplace_back(type, html.toStdString());
    };
    window->RunLoginWindow = [](console::TFrm_Login&) { return true; };
    if (!window->FormCreate()) return false;
    desk = window->DrawPage();
    desk->Ask = [this](const QString& text, const QString&) {
      questions.push_back(text.toStdString());
      return true;
    };
    window->FormShow();
    return waitFor([&] { return window->Connected(); });
  }

  std::string row(int i) {
    const QTreeWidgetItem* item = desk->WinList()->topLevelItem(i);
    if (!item) return {};
    std::string out;
    for (int c = 0; c < console::TDrawPage::kPrize + 1; ++c) out += (c ? "," : "") + item->text(c).toStdString();
    return out;
  }

  TempDir consoleDir;
  platform::MainThread main;
  std::unique_ptr<common::TLog> log;
  std::unique_ptr<console::TFrm_Console> window;
  console::TDrawPage* desk = nullptr;
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::vector<std::pair<int, std::string>> notices;
};

TEST_F(ConsoleDrawWithCore, ADrawFromTheWebServiceIsStartedFollowedAndEndedFromTheDesk) {
  startCore();
  FakeSeat& s1 = seat(2, "PC01");
  FakeSeat& s2 = seat(3, "PC02");
  ASSERT_TRUE(startConsole()) << core.output();
  // No draw yet: nothing of one on the desk.
  ASSERT_TRUE(waitFor([&] { return !desk->LoadPending(); }));
  EXPECT_TRUE(desk->DrawButton()->isHidden());

  const std::int64_t billDate = now() + 20;
  service.setAnswer(
      "getTaskList",
      R"({"status":1,"data":[{"task_id":502,"bill_date":)" + std::to_string(billDate) +
          R"(,"toff":0,"min_peoplecount":0,"broadcast_open":"开启","prize_count":2,"prize_money":50,"user_type":0,)"
          // A bar in the title: the core joins the reply's fields with bars.
          R"("draw_type":"手动","title":"周末|抽奖","scroll_text":"快来","goods_list":)"
          R"([{"awardsseleted_name":7,"prizeseleted_name":"水杯","winning_number":2,"goods_price":5}]}]})");
  setStamps({{"task_time", 1800000002}});

  // The core takes the task and the desk reloads: the draw with its labels and its prize.
  ASSERT_TRUE(waitFor([&] { return desk->State().taskId == 502; }, kDrawWaitMs)) << core.output();
  EXPECT_EQ(desk->WinCountLabel()->text().toStdString(), "总中奖名额:2名 已抽出:0名 剩余:2名");
  // (The exact countdown texts are the scripted tests'; a slow machine may load it late.)
  ASSERT_TRUE(waitFor([&] { return !desk->DownTimeLabel()->isHidden(); }));
  EXPECT_TRUE(desk->DownTimeLabel()->text().startsWith(QString::fromUtf8("倒计时:")));
  EXPECT_GE(desk->State().remainingSeconds, 0);
  EXPECT_LE(desk->State().remainingSeconds, 20);
  ASSERT_TRUE(waitFor([&] { return !desk->ApplyCountLabel()->isHidden(); }));
  EXPECT_EQ(desk->ApplyCountLabel()->text().toStdString(), "最低人数:不限  参与条件:在线顾客  开奖方式:手动");
  ASSERT_EQ(desk->ProjectList()->topLevelItemCount(), 1);
  EXPECT_EQ(desk->ProjectList()->topLevelItem(0)->text(2).toStdString(), "水杯");
  ASSERT_EQ(desk->RewardList()->topLevelItemCount(), 1);
  EXPECT_EQ(desk->RewardList()->topLevelItem(0)->text(0), console::TDrawPage::TimeText(billDate));

  // The billing interface lists both seats as the draw's pool.
  ASSERT_TRUE(billing.AnswerListQuery(common::MSG_BIL_DRAW_POOL_QUERY, common::MSG_BIL_DRAW_POOL_CHUNK,
                                      R"([{"pcname":"PC01","cardid":"A1"},{"pcname":"PC02","cardid":"A2"}])",
                                      kDrawWaitMs))
      << core.output();

  // At the draw time the core chooses the level and waits for the desk.
  ASSERT_TRUE(waitFor([&] { return !desk->DrawStepLabel()->isHidden(); }, kDrawWaitMs)) << core.output();
  EXPECT_EQ(desk->DrawStepLabel()->text().toStdString(), "抽取幸运奖 共2名");
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().first, 7);
  ASSERT_TRUE(desk->DrawButton()->isEnabled());
  desk->DrawButton()->click();
  EXPECT_FALSE(desk->DrawButton()->isEnabled());
  EXPECT_TRUE(messages.empty()) << messages.front();

  // The first winner, on the desk as on the seats.
  ASSERT_TRUE(waitFor([&] { return desk->WinList()->topLevelItemCount() == 1; }, kDrawWaitMs)) << core.output();
  const std::string first = row(0);
  EXPECT_TRUE(first.rfind("兑奖,PC01,A1,幸运奖,", 0) == 0 || first.rfind("兑奖,PC02,A2,幸运奖,", 0) == 0) << first;
  EXPECT_EQ(first.substr(first.size() - 7), ",水杯");
  EXPECT_EQ(desk->WinCountLabel()->text().toStdString(), "总中奖名额:2名 已抽出:1名 剩余:1名");
  for (FakeSeat* s : {&s1, &s2}) {
    TSeatPacket result;
    ASSERT_TRUE(s->WaitForPacket(common::MSG_CLT_DRAW_RESULT, result, kDrawWaitMs)) << s->address();
    common::TDrawWinnerRec rec;
    ASSERT_TRUE(rec.Decode(std::string_view(result.packet).substr(8)));
    EXPECT_EQ("兑奖," + rec.seatName + "," + rec.cardNumber + ",幸运奖," +
                  console::TDrawPage::TimeText(rec.drawTime).toStdString() + "," + rec.prizeName,
              first);
  }

  // The operator ends the draw before its second winner.
  desk->EndButton()->click();
  EXPECT_EQ(questions, std::vector<std::string>{"确定要结束抽奖吗？(Y/N)"});
  EXPECT_TRUE(messages.empty()) << messages.front();
  ASSERT_TRUE(waitFor([&] { return desk->DrawStepLabel()->text().toStdString() == "本期抽奖结束"; }, kDrawWaitMs))
      << core.output();
  EXPECT_EQ(desk->WinList()->topLevelItemCount(), 1);

  // The core files the draw away: the desk is without a draw and lists it among the past ones.
  ASSERT_TRUE(waitFor([&] { return desk->State().taskId == 0; }, kDrawWaitMs)) << core.output();
  EXPECT_TRUE(desk->DrawButton()->isHidden());
  EXPECT_TRUE(desk->WinCountLabel()->isHidden());
  ASSERT_EQ(desk->OverList()->count(), 1);
  EXPECT_EQ(desk->OverList()->itemData(0).toInt(), 502);
  EXPECT_EQ(desk->OverList()->itemText(0), console::TDrawPage::TimeText(billDate));
  desk->Cb_Reward_OverListChange(0);
  EXPECT_EQ(desk->RewardIdLabel()->text().toStdString(), "第502期");
  ASSERT_EQ(desk->OverWinList()->topLevelItemCount(), 1);
  const QTreeWidgetItem* past = desk->OverWinList()->topLevelItem(0);
  EXPECT_EQ(first.substr(0, first.find(",幸运奖")), past->text(0).toStdString() + "," + past->text(1).toStdString() +
                                                         "," + past->text(2).toStdString());
  EXPECT_EQ(past->text(3).toStdString(), "幸运奖");
  EXPECT_EQ(past->text(5).toStdString(), "水杯");
}

}  // namespace
}  // namespace quorvan::test
