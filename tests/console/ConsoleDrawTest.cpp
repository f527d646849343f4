// The draw desk of the console window against a scripted core: the reward information over HTTP
// (good, without a draw, and broken), the draw packets over the link, the two buttons' replies
// and the past draws.

#include "ConsoleFixture.h"
#include "ScriptedCore.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TDrawLevelRec.h"
#include "common/protocol/TDrawWinnerRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "console/draws/TDrawPage.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/PacketRecorder.h"
#include "support/TcpPeerListener.h"
#include "support/WaitFor.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>

#include <algorithm>

namespace quorvan::console {
namespace {

using common::TPacketBuilder;
using test::waitFor;

// 2023-11-14 22:13:20 in seconds since 1970; the desk shows it 8 hours on (the cafe's clock).
constexpr std::int64_t kBillDate = 1700000000;
// The text the desk shows for kBillDate, reused in every expected row that carries the bill date
// or a winner's time; one minute later, kBillDate + 60, shows as 2023-11-15 06:14:20.
const char* const kBillDateText = "2023-11-15 06:13:20";

// Status 3 is the state in which the desk lets the operator draw. Level 9 has no name on the desk.
// The second winner's level comes as the string "0" and still shows as 特等奖. Prize_Count is 1
// against two winners, so the remaining count goes negative. The second past draw's "x" and "y"
// are read as 0.
const char* const kDrawJson =
    R"({"data":{"Task_Id":5,"Bill_Date":1700000000,"Toff":0,"Min_Peoplecount":0,"Prize_Count":1,"Prize_Money":50,)"
    R"("Status":3,"User_Type":1,"Draw_Type":0,)"
    R"("RewardsList":[{"Awardsseleted_Name":0,"Winning_Number":1,"Prizeseleted_Name":"键盘"},)"
    R"({"Awardsseleted_Name":7,"Winning_Number":2,"Prizeseleted_Name":"可乐"},)"
    R"({"Awardsseleted_Name":9,"Winning_Number":1,"Prizeseleted_Name":"谜"}],)"
    R"("RewardGetList":[{"IsGet":1,"PcName":"A01","CardId":"C1","Awardsseleted_Name":7,"Prizeseleted_Name":"可乐"},)"
    R"({"IsGet":0,"PcName":"A02","CardId":"C2","Awardsseleted_Name":"0","Prizeseleted_Name":"键盘"}],)"
    R"("RewardTaskList":[{"Bill_Date":1700000000,"Prize_Count":3,"Prize_Money":12.5,"Min_Peoplecount":4}]},)"
    R"("RewardOverListNew":[{"Time":"1699990000","Id":"12"},{"Time":"x","Id":"y"}]})";

// Builds the bar-joined answer to /Reward/GetRewardInfo: the third field is the seconds left
// before the draw (3700 shows as 1小时1分40秒), the fifth is the reward JSON, and a trailing field
// follows. The broken-reply test shows that an empty or non-numeric third field, or a missing last
// field, rejects the whole answer.
std::string reply(int seconds, const std::string& json) {
  return "1|2|" + std::to_string(seconds) + "|" + std::to_string(kBillDate) + "|" + json + "|{}";
}

// Joins every column of a row with commas, empty ones included, so a live winner's row ends in a
// bare comma where a loaded winner's row carries its level number.
std::string text(const QTreeWidgetItem* row) {
  std::string out;
  for (int c = 0; c < row->treeWidget()->columnCount(); ++c) out += (c ? "," : "") + row->text(c).toStdString();
  return out;
}

// The core has two sides: core, a TCP peer that records what the console sends and pushes draw
// packets to it, and http, a scripted HTTP side answering every request with http.answer. The
// manual clock makes the countdown depend only on advanceMs.
class ConsoleDrawDesk : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    // "-1" is the failure answer, so the load that the opening link triggers leaves the desk
    // without a draw.
    http.answer = "-1";
    ASSERT_TRUE(core.Listen());
    writeConsoleIni("127.0.0.1", core.port(), http.port, test::freePort());
    makeWindow();
    ASSERT_TRUE(window->FormCreate());
    desk = window->DrawPage();
    // Set before FormShow so that the first load's tick is already taken from the manual clock.
    desk->SetClock(&clock);
    // Records caption and text together and answers with answerYes, so a test can choose Cancel.
    desk->Ask = [this](const QString& text, const QString& caption) {
      questions.push_back(caption.toStdString() + ":" + text.toStdString());
      return answerYes;
    };
    window->FormShow();
    ASSERT_TRUE(waitFor([&] { return core.connected() && window->Connected(); }));
    // The load the open link asks for finds no reward information.
    ASSERT_TRUE(waitFor([&] { return !desk->LoadPending() && rewardLoads() > 0; }));
  }
  void TearDown() override {
    test::ConsoleFixture::TearDown();
    core.Stop();
  }
  // The core has new reward information: the desk reloads it.
  bool load(const std::string& answer) {
    // The scripted core serves the answer in GBK, the encoding the desk decodes it from; the
    // Chinese text in the JSON depends on this.
    http.answer = platform::Utf8ToGbk(answer);
    // The count is taken before the refresh packet so the wait below cannot be satisfied by an
    // earlier load.
    const std::size_t before = rewardLoads();
    if (!core.send(TPacketBuilder::HeaderOnly(common::MSG_CON_DRAW_REFRESH))) return false;
    return waitFor([&] { return rewardLoads() > before && !desk->LoadPending(); });
  }
  // The desk's last request; the notice page asks the core for other things meanwhile.
  std::string lastRewardPath() {
    // Searched from the newest request backwards; an empty string means the desk has asked for
    // nothing under /Reward/.
    const auto paths = http.all();
    const auto it = std::find_if(paths.rbegin(), paths.rend(),
                                 [](const std::string& p) { return p.rfind("/Reward/", 0) == 0; });
    return it == paths.rend() ? std::string() : *it;
  }
  // Only the desk's own loads: the console asks the core other things meanwhile.
  std::size_t rewardLoads() {
    const auto paths = http.all();
    // Only this exact path counts, so the draw, end and past-draw requests don't raise the count.
    return static_cast<std::size_t>(
        std::count(paths.begin(), paths.end(), std::string("/Reward/GetRewardInfo")));
  }
  std::string rows(QTreeWidget* list) {
    std::string out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out += text(list->topLevelItem(i)) + ";";
    return out;
  }
  // A winner packet for task 5 whose card number is "卡" followed by the seat name, so a row reads
  // for example 兑奖,B07,卡B07,….
  std::string winner(int level, const std::string& pc, const std::string& prize, std::int32_t time) {
    common::TDrawWinnerRec rec;
    rec.taskId = 5;
    rec.drawTime = time;
    rec.prizeLevel = level;
    rec.prizeName = prize;
    rec.seatName = pc;
    rec.cardNumber = "卡" + pc;
    return TPacketBuilder::MakeRec(common::MSG_CON_DRAW_WINNER, rec);
  }
  // The last argument goes into the packet beside the record: 1 makes the desk post the start
  // notice and 0 does not, as the first test shows.
  std::string level(int level, int count, int param) {
    common::TDrawLevelRec rec;
    rec.prizeLevel = level;
    rec.remaining = count;
    return TPacketBuilder::MakeRec(common::MSG_CON_DRAW_RUN, rec, param);
  }

  ScriptedCore http;
  test::PacketRecorder received{common::TProgramKind::CoreService};
  test::TcpPeerListener core{received, nullptr};
  platform::ManualClock clock;
  TDrawPage* desk = nullptr;
  // Read by Ask on each question.
  bool answerYes = true;
};

TEST_F(ConsoleDrawDesk, ShowsTheCurrentDrawItsCountdownAndTheDrawAsTheCoreReportsIt) {
  EXPECT_TRUE(desk->DrawButton()->isHidden());
  EXPECT_TRUE(desk->WinCountLabel()->isHidden());
  ASSERT_TRUE(load(reply(3700, kDrawJson)));
  EXPECT_EQ(lastRewardPath(), "/Reward/GetRewardInfo");
  ASSERT_EQ(desk->State().taskId, 5);

  // Prizes last to first; an unknown level has no name.
  EXPECT_EQ(rows(desk->ProjectList()), ",1,谜;幸运奖,2,可乐;特等奖,1,键盘;");
  EXPECT_EQ(rows(desk->WinList()), std::string("已领取,A01,C1,幸运奖,") + kBillDateText + ",可乐,7;" + "兑奖,A02,C2,特等奖," +
                                       kBillDateText + ",键盘,0;");
  EXPECT_EQ(rows(desk->RewardList()), std::string(kBillDateText) + ",3,12.5,4;");
  ASSERT_EQ(desk->OverList()->count(), 2);
  // Id 12's time, 1699990000, is 10000 s before kBillDate: 06:13:20 less 2:46:40 gives 03:26:40.
  EXPECT_EQ(desk->OverList()->itemText(0).toStdString(), "2023-11-15 03:26:40");
  EXPECT_EQ(desk->OverList()->itemData(0).toInt(), 12);
  // "x" became 0, which shows as the epoch on the cafe's clock, with id 0.
  EXPECT_EQ(desk->OverList()->itemText(1).toStdString(), "1970-01-01 08:00:00");
  EXPECT_EQ(desk->OverList()->itemData(1).toInt(), 0);

  // More winners than places: a negative rest.
  EXPECT_EQ(desk->WinCountLabel()->text().toStdString(), "总中奖名额:1名 已抽出:2名 剩余:-1名");
  EXPECT_FALSE(desk->WinCountLabel()->isHidden());
  EXPECT_FALSE(desk->DrawButton()->isHidden());
  EXPECT_TRUE(desk->DrawButton()->isEnabled());
  EXPECT_FALSE(desk->EndButton()->isHidden());
  // The apply label is filled on this timer's tick. User_Type 1 gives 在线会员 where 0 gives 在线顾客
  // elsewhere, Min_Peoplecount 0 gives 不限 and Draw_Type 0 gives 手动.
  desk->Timer_ApplyCountTimer();
  EXPECT_EQ(desk->ApplyCountLabel()->text().toStdString(), "最低人数:不限  参与条件:在线会员  开奖方式:手动");

  // The countdown runs on the tick of the load; each part only when above 0.
  struct Tick {
    std::int64_t advanceMs;
    const char* shown;
  };
  // Traced from 3700 s: at once 1h1m40s; after 40 s, 3660 s shows 1小时1分 without its zero seconds;
  // after a further hour 60 s shows 1分; after 60 s more nothing is left to show; 999 ms later it
  // is still blank; at a full second past zero it reads 抽奖中....
  for (const Tick& t : {Tick{0, "倒计时:1小时1分40秒"}, Tick{40000, "倒计时:1小时1分"}, Tick{3600000, "倒计时:1分"},
                        Tick{60000, "倒计时:"}, Tick{999, "倒计时:"}, Tick{1, "倒计时:抽奖中..."}}) {
    clock.advanceMs(t.advanceMs);
    desk->Timer_DownTimeTimer();
    EXPECT_EQ(desk->DownTimeLabel()->text().toStdString(), t.shown) << t.advanceMs;
  }
  // A reload restarts the countdown from its own seconds: 172805 s is 2 days and 5 s, and the zero
  // hours and minutes are left out.
  ASSERT_TRUE(load(reply(2 * 86400 + 5, kDrawJson)));
  desk->Timer_DownTimeTimer();
  EXPECT_EQ(desk->DownTimeLabel()->text().toStdString(), "倒计时:2天5秒");

  // The core draws: the first level with the start notice, a later one without.
  ASSERT_TRUE(core.send(level(7, 2, 1)));
  ASSERT_TRUE(waitFor([&] { return !desk->DrawStepLabel()->isHidden(); }));
  EXPECT_EQ(desk->DrawStepLabel()->text().toStdString(), "抽取幸运奖 共2名");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].type, 7);
  EXPECT_EQ(notices[0].html,
            "<p class='fs14' style='line-height:26px;'>在线抽奖活动已开始抽奖，请进入抽奖页面，点击<span class='b "
            "ff30'>抽奖</span>按钮开始抽奖</p>");
  // Level 9 has no name, so the label keeps only 抽取 and the count; with flag 0 no second notice
  // appears.
  ASSERT_TRUE(core.send(level(9, 1, 0)));
  ASSERT_TRUE(waitFor([&] { return desk->DrawStepLabel()->text().toStdString() == "抽取 共1名"; }));
  EXPECT_EQ(notices.size(), 1u);

  // Winners as they come, with the win time on the cafe's clock; then the end.
  ASSERT_TRUE(core.send(winner(7, "B07", "可乐", kBillDate + 60)));
  ASSERT_TRUE(waitFor([&] { return desk->WinList()->topLevelItemCount() == 3; }));
  EXPECT_EQ(text(desk->WinList()->topLevelItem(2)), "兑奖,B07,卡B07,幸运奖,2023-11-15 06:14:20,可乐,");
  EXPECT_EQ(desk->WinCountLabel()->text().toStdString(), "总中奖名额:1名 已抽出:3名 剩余:-2名");
  ASSERT_TRUE(core.send(TPacketBuilder::HeaderOnly(common::MSG_CON_DRAW_END)));
  ASSERT_TRUE(waitFor([&] { return desk->DrawStepLabel()->text().toStdString() == "本期抽奖结束"; }));

  // The billing interface failed: the red notice.
  ASSERT_TRUE(core.send(TPacketBuilder::HeaderOnly(common::MSG_CON_DRAW_BILLING_ERROR)));
  ASSERT_TRUE(waitFor([&] { return notices.size() == 2; }));
  EXPECT_EQ(notices[1].type, 9);
  EXPECT_NE(notices[1].html.find("计费接口出现异常"), std::string::npos);
}

TEST_F(ConsoleDrawDesk, TheButtonsPassTheCoresRepliesOn) {
  ASSERT_TRUE(load(reply(30, kDrawJson)));
  struct Case {
    const char* answer;
    bool enabledAfter;
    const char* message;  // empty: none
  };
  // "1" succeeds and leaves the button off, "0" means a draw is already running, and "-1" fails
  // and turns the button back on for a retry.
  for (const Case& c : {Case{"1", false, ""}, Case{"0", false, "已经处于抽奖状态！"}, Case{"-1", true, "发送信息失败，请重试！"}}) {
    // Re-enabled on each pass because a success leaves it disabled and a disabled button ignores
    // click.
    desk->DrawButton()->setEnabled(true);
    messages.clear();
    http.answer = c.answer;
    desk->DrawButton()->click();
    EXPECT_EQ(lastRewardPath(), "/Reward/SetRewardBegin");
    EXPECT_EQ(desk->DrawButton()->isEnabled(), c.enabledAfter) << c.answer;
    EXPECT_EQ(messages, *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}) << c.answer;
  }
  // A core that does not answer at all is a failure too.
  THttp dead("http://127.0.0.1:" + std::to_string(test::freePort()));
  desk->SetHttp(&dead);
  messages.clear();
  desk->DrawButton()->click();
  EXPECT_EQ(messages, std::vector<std::string>{"发送信息失败，请重试！"});
  // Put back so that later requests reach the scripted core again.
  desk->SetHttp(window->Http());

  // Ending asks first; Cancel sends nothing.
  answerYes = false;
  // Taken before the click: Cancel must leave the request count unchanged.
  const std::size_t before = http.all().size();
  desk->EndButton()->click();
  EXPECT_EQ(questions, std::vector<std::string>{"结束抽奖:确定要结束抽奖吗？(Y/N)"});
  EXPECT_EQ(http.all().size(), before);
  answerYes = true;
  // The button state is not checked here; only the message each answer gives.
  for (const Case& c : {Case{"0", false, "正在检测在线人数(约20秒)，在此期间无法结束抽奖，请稍候再结束抽奖！"},
                        Case{"1", false, ""}, Case{"-1", false, "发送信息失败，请重试！"}}) {
    messages.clear();
    http.answer = c.answer;
    desk->EndButton()->click();
    EXPECT_EQ(lastRewardPath(), "/Reward/SetRewardEnd");
    EXPECT_EQ(messages, *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}) << c.answer;
  }
}

TEST_F(ConsoleDrawDesk, ADrawThatIsNotDrawableOrGoneHidesWhatBelongsToIt) {
  ASSERT_TRUE(load(reply(30, kDrawJson)));
  // Shows the step label so that its hiding can be checked after the reload.
  ASSERT_TRUE(core.send(level(0, 1, 0)));
  ASSERT_TRUE(waitFor([&] { return !desk->DrawStepLabel()->isHidden(); }));

  // Another state than 3: the buttons stay, drawing is off, the step label goes.
  std::string waiting = kDrawJson;
  // 10 is the length of "Status":3 with its quotes.
  waiting.replace(waiting.find("\"Status\":3"), 10, "\"Status\":1");
  ASSERT_TRUE(load(reply(30, waiting)));
  EXPECT_FALSE(desk->DrawButton()->isHidden());
  EXPECT_FALSE(desk->DrawButton()->isEnabled());
  EXPECT_TRUE(desk->DrawStepLabel()->isHidden());
  EXPECT_FALSE(desk->DownTimeLabel()->isHidden());

  // No draw: buttons, labels and lists go, the past draws are still refreshed.
  ASSERT_TRUE(load(reply(0, R"({"data":null,"RewardOverListNew":[{"Time":1700000000,"Id":13}]})")));
  EXPECT_EQ(desk->State().taskId, 0);
  for (QWidget* w : std::initializer_list<QWidget*>{desk->DrawButton(), desk->EndButton(), desk->DrawStepLabel(),
                                                    desk->WinCountLabel(), desk->DownTimeLabel()})
    EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
  desk->Timer_ApplyCountTimer();
  EXPECT_TRUE(desk->ApplyCountLabel()->isHidden());
  EXPECT_EQ(desk->ProjectList()->topLevelItemCount(), 0);
  EXPECT_EQ(desk->WinList()->topLevelItemCount(), 0);
  EXPECT_EQ(desk->RewardList()->topLevelItemCount(), 0);
  ASSERT_EQ(desk->OverList()->count(), 1);
  EXPECT_EQ(desk->OverList()->itemText(0).toStdString(), kBillDateText);
  // Without the past-draw member the box keeps what it had.
  ASSERT_TRUE(load(reply(0, R"({"data":"null"})")));
  EXPECT_EQ(desk->OverList()->count(), 1);
}

TEST_F(ConsoleDrawDesk, BrokenRewardRepliesAndPacketsAreLoggedAndLeaveTheDeskAsItWas) {
  ASSERT_TRUE(load(reply(30, kDrawJson)));
  // What the desk showed before each broken answer; every case must leave it unchanged.
  const std::string shown = rows(desk->WinList()) + rows(desk->ProjectList()) + rows(desk->RewardList());
  std::string barred = kDrawJson;
  // 3 is the UTF-8 length of 谜.
  barred.replace(barred.find("谜"), 3, "谜|题");
  struct Case {
    std::string answer;
    const char* logged;  // nullptr: dropped without a line
  };
  // In order, each rejected as a whole answer: an empty seconds field, non-numeric seconds, a
  // missing last field, a JSON array instead of an object, and an empty answer.
  for (const Case& c : {Case{"1|2||" + std::to_string(kBillDate) + "|" + kDrawJson + "|{}", "not in its fields"},
                        Case{"1|2|abc|0|" + std::string(kDrawJson) + "|{}", "not in its fields"},
                        Case{"1|2|30|0|" + std::string(kDrawJson), "not in its fields"},
                        Case{reply(30, "[1,2]"), "not a JSON object"}, Case{"", "not in its fields"}}) {
    // The load still counts, because the desk asked for it; only its content is rejected.
    ASSERT_TRUE(load(c.answer)) << c.answer;
    EXPECT_EQ(desk->State().taskId, 5) << c.answer;
    EXPECT_EQ(rows(desk->WinList()) + rows(desk->ProjectList()) + rows(desk->RewardList()), shown) << c.answer;
    EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), std::string("reward information ") + c.logged); }))
        << c.answer;
  }

  // Packets of the wrong size reach the desk only from a peer that framed them so: handed to the
  // dispatch directly. They are logged and dropped.
  window->DoReadOneInfo(std::to_string(common::MSG_CON_DRAW_WINNER),
                        TPacketBuilder::HeaderOnly(common::MSG_CON_DRAW_WINNER) + std::string(20, 'w'));
  common::TPacketHeaderRec run;
  run.code = static_cast<std::int32_t>(common::MSG_CON_DRAW_RUN);
  // A bare header followed by three bytes, which is not the size of a level record.
  window->DoReadOneInfo(std::to_string(common::MSG_CON_DRAW_RUN), run.Encode() + std::string(3, 'r'));
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "not a draw winner: dropped"); }));
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "not a draw level: dropped"); }));
  EXPECT_EQ(rows(desk->WinList()) + rows(desk->ProjectList()) + rows(desk->RewardList()), shown);
  // Dropping a malformed packet leaves the link open.
  EXPECT_TRUE(window->Connected());

  // A bar in a prize's name breaks nothing: the reward JSON is taken whole, the prize shown.
  ASSERT_TRUE(load(reply(30, barred)));
  EXPECT_NE(rows(desk->ProjectList()).find("谜|题"), std::string::npos) << rows(desk->ProjectList());
}

TEST_F(ConsoleDrawDesk, APastDrawShowsItsWinners) {
  ASSERT_TRUE(load(reply(30, kDrawJson)));
  // The past-draws subpage is shown before the selection change, as an operator would have it.
  desk->ShowSubPage(2);
  // Both IsGet as 1 and as "0", and Bill_Date as a number and as a string, are accepted. Level 1
  // shows as 一等奖 and level 8 has no name.
  http.answer = platform::Utf8ToGbk(R"([{"IsGet":1,"PcName":"A09","CardId":"K9","Awardsseleted_Name":1,"Bill_Date":1700000000,)"
                R"("Prizeseleted_Name":"耳机"},{"IsGet":"0","PcName":"A10","CardId":"K10","Awardsseleted_Name":8,)"
                R"("Bill_Date":"1700000060","Prizeseleted_Name":"鼠标"}])");
  // Index 0 holds id 12, which ends up in the request path and in the 第12期 label.
  desk->Cb_Reward_OverListChange(0);
  EXPECT_EQ(lastRewardPath(), "/Reward/GetRewardOverInfo/12");
  EXPECT_EQ(desk->RewardIdLabel()->text().toStdString(), "第12期");
  EXPECT_EQ(rows(desk->OverWinList()), std::string("已领取,A09,K9,一等奖,") + kBillDateText +
                                           ",耳机,1;兑奖,A10,K10,,2023-11-15 06:14:20,鼠标,8;");
  // A failure keeps the list; a reply that is no array empties it.
  http.answer = "-1";
  desk->Cb_Reward_OverListChange(0);
  EXPECT_EQ(desk->OverWinList()->topLevelItemCount(), 2);
  http.answer = R"({"not":"an array"})";
  // Index 1 holds id 0 from the broken "y", so the request goes to /0.
  desk->Cb_Reward_OverListChange(1);
  EXPECT_EQ(lastRewardPath(), "/Reward/GetRewardOverInfo/0");
  EXPECT_EQ(desk->OverWinList()->topLevelItemCount(), 0);
  EXPECT_EQ(desk->RewardIdLabel()->text().toStdString(), "第0期");
}

TEST_F(ConsoleDrawDesk, TheDrawNoticesCommandOpensTheCurrentDraw) {
  // Another subpage is chosen first so that the command has to switch back to subpage 0.
  desk->ShowSubPage(2);
  // Hidden so that the command must bring the window back.
  window->hide();
  window->NoticeCommand({"selectreward", ""});
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->findChild<QStackedWidget*>("Pc_Main")->currentWidget()->objectName().toStdString(), "Ts_Reward");
  EXPECT_TRUE(window->findChild<QPushButton*>("But_Reward")->isChecked());
  EXPECT_EQ(desk->SubPages()->currentIndex(), 0);
  EXPECT_TRUE(window->findChild<QPushButton*>("But_Reward_Now")->isChecked());
}

// The desk during a draw for the docs, only when asked for (scripts/console-screenshots.sh runs it
// under Xvfb with a window manager and a CJK font).
TEST_F(ConsoleDrawDesk, ScreenshotsForTheDocs) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
  const std::string json =
      R"({"data":{"Task_Id":502,"Bill_Date":1765700000,"Toff":0,"Min_Peoplecount":10,"Prize_Count":6,"Prize_Money":880,)"
      R"("Status":3,"User_Type":0,"Draw_Type":0,)"
      R"("RewardsList":[{"Awardsseleted_Name":1,"Winning_Number":1,"Prizeseleted_Name":"机械键盘"},)"
      R"({"Awardsseleted_Name":2,"Winning_Number":2,"Prizeseleted_Name":"游戏鼠标"},)"
      R"({"Awardsseleted_Name":7,"Winning_Number":3,"Prizeseleted_Name":"可乐一瓶"}],)"
      R"("RewardGetList":[{"IsGet":1,"PcName":"A012","CardId":"6201****3301","Awardsseleted_Name":7,"Prizeseleted_Name":"可乐一瓶"},)"
      R"({"IsGet":0,"PcName":"B035","CardId":"6201****8812","Awardsseleted_Name":7,"Prizeseleted_Name":"可乐一瓶"}],)"
      R"("RewardTaskList":[{"Bill_Date":1765700000,"Prize_Count":6,"Prize_Money":880,"Min_Peoplecount":10},)"
      R"({"Bill_Date":1766304800,"Prize_Count":3,"Prize_Money":300,"Min_Peoplecount":0}]},)"
      R"("RewardOverListNew":[{"Time":"1765095200","Id":"498"}]})";
  // Zero seconds, so one second on the clock moves the countdown to 抽奖中....
  ASSERT_TRUE(load(reply(0, json)));
  clock.advanceMs(1000);
  // Three packets in a single send; the desk must split them, giving two loaded rows plus one live
  // winner.
  ASSERT_TRUE(core.send(level(7, 1, 0) + winner(7, "C048", "可乐一瓶", 1765700090) + level(2, 2, 0)));
  ASSERT_TRUE(waitFor([&] { return desk->WinList()->topLevelItemCount() == 3; }));
  window->findChild<QPushButton*>("But_Reward")->click();
  window->resize(960, 600);
  window->show();
  desk->Timer_DownTimeTimer();
  // Lets layout and painting finish before the grab.
  test::serveEventsFor(500);
  ASSERT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/Console-draws.png"));
}

}  // namespace
}  // namespace quorvan::console
