/*
 * Drives the online draw page: it builds three sub-pages (current draw, the cafe's draws, past
 * draws), loads the draw state from the core's reward information and updates it from draw
 * packets. LinkOpened, RefreshRewardInfo and the refresh packet all start the single-shot load
 * timer. Its handler splits the reply into seconds and JSON, and LoadRewardInfo then refills the
 * lists and m_state. Two repeating timers redraw the countdown and the entry conditions from
 * m_state. Packets add winners, show the level being drawn or raise notices, and the buttons ask
 * the HTTP client to start or end the draw.
 */
#include "console/draws/TDrawPage.h"

#include "common/ui/Captions.h"
#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TDrawLevelRec.h"
#include "common/protocol/TDrawWinnerRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "console/JsonFields.h"
#include "console/THttp.h"
#include "console/TUserHintWindow.h"
#include "platform/Json.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>
#include <exception>

namespace quorvan::console {

namespace {

// This many leading bytes of a dropped packet are written to the log as hex.
constexpr std::size_t kLogHeadBytes = 64;  // of a dropped packet, in the log
constexpr int kSecondsPerDay = 86400;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;
constexpr int kMsPerSecond = 1000;

// Both notices are HTML handed to ShowNotice together with their notice type.
const char* const kStartNotice =
    "<p class='fs14' style='line-height:26px;'>在线抽奖活动已开始抽奖，请进入抽奖页面，点击<span class='b ff30'>抽奖</span>按钮开始抽奖</p>";
const char* const kBillingNotice =
    "<p style='color:red;font-size:13px;padding-top:8px'> 计费接口出现异常，将会导致<font color='blue'> 在线抽奖活动 "
    "</font>不能正常进行，请及时处理！</p>";
const char* const kSendFailed = "发送信息失败，请重试！";

QString text(const Json::Value& v) { return QString::fromStdString(JsonText(v)); }
const Json::Value& member(const Json::Value& v, const char* key) { return platform::JsonMember(v, key); }

// "1" and 1 both count as collected.
bool collected(const Json::Value& v) { return JsonInt(v) == 1; }

// An integer from a text, all of it (blanks around allowed); false otherwise.
bool wholeInt(const std::string& s, int& out) {
  const QString t = QString::fromStdString(s).trimmed();
  bool ok = false;
  // Texts such as "12x" or an empty text fail toInt, and out is then left unchanged.
  const int v = t.toInt(&ok);
  if (ok) out = v;
  return ok;
}

}  // namespace

// The page is the QObject parent, so the page owns this object. Ask is true only for Ok. The
// widgets are built before the first LoadRewardInfo, which uses them. "{}" is an object without
// data, so taskId stays 0 and m_clock is not read.
TDrawPage::TDrawPage(QWidget* page) : QObject(page) {
  Ask = [page](const QString& question, const QString& caption) {
    return QMessageBox::question(page, caption, question, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
  };
  ShowMessage = [page](const QString& message) {
    QMessageBox::information(page, QString::fromUtf8(ui::caption::kHint), message);
  };
  build(page);
  // Single-shot with a delay: several starts within kLoadDelayMs restart it and lead to a single
  // load.
  m_getRewardInfo.setSingleShot(true);
  m_getRewardInfo.setInterval(kLoadDelayMs);
  connect(&m_getRewardInfo, &QTimer::timeout, this, &TDrawPage::Timer_GetRewardInfoTimer);
  m_downTimeTimer.setInterval(kDownTimeMs);
  connect(&m_downTimeTimer, &QTimer::timeout, this, &TDrawPage::Timer_DownTimeTimer);
  m_downTimeTimer.start();
  m_applyCountTimer.setInterval(kApplyCountMs);
  connect(&m_applyCountTimer, &QTimer::timeout, this, &TDrawPage::Timer_ApplyCountTimer);
  m_applyCountTimer.start();
  // Nothing loaded yet: the desk looks as without a draw.
  LoadRewardInfo(0, "{}");
}

// Columns are placed by the index constants. The hidden kLevelNumber column holds the numeric
// level only for rows added with withLevelNumber.
QTreeWidget* TDrawPage::winnerList(QWidget* parent, const char* name) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setColumnCount(kWinColumnCount);
  list->setHeaderLabels({QString::fromUtf8("兑奖"), QString::fromUtf8("计算机名"), QString::fromUtf8("卡号"),
                         QString::fromUtf8("奖项"), QString::fromUtf8("时间"), QString::fromUtf8("奖品"), "level"});
  list->setColumnHidden(kLevelNumber, true);
  list->header()->setSectionResizeMode(kCollected, QHeaderView::Fixed);
  list->setColumnWidth(kCollected, kCollectedWidth);
  list->setColumnWidth(kPcName, 100);
  list->setColumnWidth(kCardId, 120);
  list->setColumnWidth(kLevel, 70);
  list->setColumnWidth(kTime, 150);
  SetGradientHeader(list);
  return list;
}

// The tab buttons are checkable and auto-exclusive, and a button's index is its sub-page's index
// in m_subPages. ShowSubPage finds the buttons again by the object names set here.
void TDrawPage::build(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* tabs = new QHBoxLayout;
  const char* buttons[][2] = {{"But_Reward_Now", "当前抽奖"}, {"But_Reward_List", "抽奖列表"}, {"But_Reward_Win", "中奖信息"}};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QPushButton(QString::fromUtf8(buttons[i][1]), page);
    b->setObjectName(buttons[i][0]);
    b->setCheckable(true);
    b->setAutoExclusive(true);
    b->setChecked(i == 0);
    // i is captured by value, so each button opens its own sub-page.
    connect(b, &QPushButton::clicked, this, [this, i] { ShowSubPage(i); });
    tabs->addWidget(b);
  }
  tabs->addStretch();
  auto* hint = new QLabel(QString::fromUtf8("该功能只用于网吧活动的在线抽奖，其它活动在后台进行管理"), page);
  hint->setObjectName("Lbl_RewardHint");
  hint->setStyleSheet("color: rgb(200,60,40);");
  tabs->addWidget(hint);
  layout->addLayout(tabs);
  m_subPages = new QStackedWidget(page);
  m_subPages->setObjectName("Pc_Reward");
  layout->addWidget(m_subPages, 1);

  // The current draw.
  auto* now = new QWidget(m_subPages);
  now->setObjectName("Ts_Reward_Now");
  auto* nowLayout = new QVBoxLayout(now);
  auto* row = new QHBoxLayout;
  m_winCount = new QLabel(now);
  m_winCount->setObjectName("Lbl_Reward_Win");
  m_downTime = new QLabel(now);
  m_downTime->setObjectName("Lbl_NowRewardDownTime");
  m_downTime->setStyleSheet("color: rgb(200,60,40); font-weight: bold;");
  row->addWidget(m_winCount);
  row->addSpacing(20);
  row->addWidget(m_downTime);
  row->addStretch();
  m_drawButton = new QPushButton(QString::fromUtf8("抽奖"), now);
  m_drawButton->setObjectName("But_NowReward");
  m_endButton = new QPushButton(QString::fromUtf8("结束抽奖"), now);
  m_endButton->setObjectName("But_EndReward");
  connect(m_drawButton, &QPushButton::clicked, this, &TDrawPage::But_NowRewardClick);
  connect(m_endButton, &QPushButton::clicked, this, &TDrawPage::But_EndRewardClick);
  row->addWidget(m_drawButton);
  row->addWidget(m_endButton);
  nowLayout->addLayout(row);
  auto* row2 = new QHBoxLayout;
  m_applyCount = new QLabel(now);
  m_applyCount->setObjectName("Lbl_NowRewardApplyCount");
  m_drawStep = new QLabel(now);
  m_drawStep->setObjectName("Lbl_NowRewardGet");
  m_drawStep->setStyleSheet("color: rgb(34,120,190); font-weight: bold;");
  row2->addWidget(m_applyCount);
  row2->addSpacing(20);
  row2->addWidget(m_drawStep);
  row2->addStretch();
  nowLayout->addLayout(row2);
  m_projectList = new QTreeWidget(now);
  m_projectList->setObjectName("Lv_Reward_ProjectList");
  m_projectList->setRootIsDecorated(false);
  m_projectList->setColumnCount(3);
  m_projectList->setHeaderLabels({QString::fromUtf8("奖项"), QString::fromUtf8("数量"), QString::fromUtf8("奖品")});
  m_projectList->setColumnWidth(0, 90);
  m_projectList->setColumnWidth(1, 60);
  m_projectList->setMaximumHeight(150);
  SetGradientHeader(m_projectList);
  nowLayout->addWidget(m_projectList);
  m_winList = winnerList(now, "Lv_Reward_WinList");
  nowLayout->addWidget(m_winList, 1);
  m_subPages->addWidget(now);

  // The cafe's draws.
  auto* list = new QWidget(m_subPages);
  list->setObjectName("Ts_Reward_List");
  auto* listLayout = new QVBoxLayout(list);
  m_rewardList = new QTreeWidget(list);
  m_rewardList->setObjectName("Lv_RewardList");
  m_rewardList->setRootIsDecorated(false);
  m_rewardList->setColumnCount(4);
  m_rewardList->setHeaderLabels({QString::fromUtf8("活动时间"), QString::fromUtf8("中奖名额"),
                                 QString::fromUtf8("奖品总价值"), QString::fromUtf8("最低报名人数")});
  m_rewardList->setColumnWidth(0, 160);
  SetGradientHeader(m_rewardList);
  listLayout->addWidget(m_rewardList);
  m_subPages->addWidget(list);

  // Past draws.
  auto* win = new QWidget(m_subPages);
  win->setObjectName("Ts_Reward_Win");
  auto* winLayout = new QVBoxLayout(win);
  auto* winRow = new QHBoxLayout;
  m_overList = new QComboBox(win);
  m_overList->setObjectName("Cb_Reward_OverList");
  m_overList->setMinimumWidth(180);
  // activated fires only on a user's choice, not on clear or addItem, so refilling the combo
  // fetches nothing.
  connect(m_overList, &QComboBox::activated, this, &TDrawPage::Cb_Reward_OverListChange);
  m_rewardId = new QLabel(win);
  m_rewardId->setObjectName("Lbl_RewardId");
  winRow->addWidget(m_overList);
  winRow->addWidget(m_rewardId);
  winRow->addStretch();
  winLayout->addLayout(winRow);
  m_overWinList = winnerList(win, "Lv_Reward_OverWinList");
  winLayout->addWidget(m_overWinList, 1);
  m_subPages->addWidget(win);
}

void TDrawPage::ShowSubPage(int index) {
  m_subPages->setCurrentIndex(index);
  const char* names[] = {"But_Reward_Now", "But_Reward_List", "But_Reward_Win"};
  if (index >= 0 && index < 3) {
    if (auto* b = m_subPages->parentWidget()->findChild<QPushButton*>(names[index])) b->setChecked(true);
  }
}

void TDrawPage::log(const std::string& source, const std::string& line) {
  if (Log) Log(source, line);
}

// When Hit returns false the drop is not logged. Otherwise the line carries the packet's first
// kLogHeadBytes as hex and a suffix built from the unlogged count Hit reports.
void TDrawPage::dropped(const std::string& source, const std::string& what, const std::string& packet) {
  std::uint64_t unlogged = 0;
  if (!m_droppedLog.Hit(unlogged)) return;
  log(source, what + ": dropped " + common::BytesToHexHead(packet, kLogHeadBytes) + common::NotLoggedSuffix(unlogged));
}

// Levels 0..7 follow the table order. Any other value, such as the -1 default for a missing
// Awardsseleted_Name, gives an empty text.
QString TDrawPage::LevelName(int level) {
  static const char* const kNames[] = {"特等奖", "一等奖", "二等奖", "三等奖", "四等奖", "五等奖", "六等奖", "幸运奖"};
  if (level < 0 || level > 7) return {};
  return QString::fromUtf8(kNames[level]);
}

QString TDrawPage::TimeText(std::int64_t unixSeconds) {
  return common::UnixToLocal(unixSeconds).toString("yyyy-MM-dd hh:mm:ss");
}

// bars holds the positions of the reply's '|' separators. The seconds lie between bars[1] and
// bars[2], and the JSON between bars[3] and bars[4]. For example, bars[1]=3 and bars[2]=7 read the
// characters at 4..6.
bool TDrawPage::SplitRewardReply(const std::string& reply, int& seconds, std::string& json) {
  std::array<std::size_t, common::kRewardInfoBars> bars{};
  if (!common::FindRewardInfoBars(reply, bars)) return false;
  if (!wholeInt(reply.substr(bars[1] + 1, bars[2] - bars[1] - 1), seconds)) return false;
  json = reply.substr(bars[3] + 1, bars[4] - bars[3] - 1);
  return true;
}

void TDrawPage::LinkOpened() { m_getRewardInfo.start(); }

void TDrawPage::RefreshRewardInfo() { m_getRewardInfo.start(); }

// A missing client or a failed request returns silently. A reply with bad fields or bad JSON is
// logged, and the page keeps what it shows, because LoadRewardInfo has not cleared anything yet.
void TDrawPage::Timer_GetRewardInfoTimer() {
  m_getRewardInfo.stop();
  if (!m_http) return;
  try {
    std::string reply;
    if (!m_http->GetRewardInfo(reply)) return;
    int seconds = 0;
    std::string json;
    if (!SplitRewardReply(reply, seconds, json)) {
      log("TDrawPage.Timer_GetRewardInfoTimer", "reward information not in its fields, kept the desk: " +
                                                    common::BytesToHexHead(reply, kLogHeadBytes));
      return;
    }
    if (!LoadRewardInfo(seconds, json))
      log("TDrawPage.Timer_GetRewardInfoTimer", "reward information not a JSON object, kept the desk: " + json.substr(0, kLogHeadBytes));
  } catch (const std::exception& e) {
    log("TDrawPage.Timer_GetRewardInfoTimer", std::string("load failed: ") + e.what());
  }
}

// A non-object returns false with nothing changed. Once parsed, the three lists are cleared and
// taskId is reset, so an object without data shows no draw. The other m_state fields keep their
// old values but are hidden while taskId is 0.
bool TDrawPage::LoadRewardInfo(int remainingSeconds, const std::string& json) {
  Json::Value root;
  if (!platform::JsonRead(json, root) || !root.isObject()) return false;
  m_winList->clear();
  m_rewardList->clear();
  m_projectList->clear();
  m_state.taskId = 0;
  const Json::Value& data = member(root, "data");
  if (data.isObject()) {
    m_state.taskId = JsonInt(member(data, "Task_Id"));
    m_state.billDate = JsonInt(member(data, "Bill_Date"));
    m_state.toff = JsonInt(member(data, "Toff"));
    m_state.minPeopleCount = JsonInt(member(data, "Min_Peoplecount"));
    m_state.prizeCount = JsonInt(member(data, "Prize_Count"));
    m_state.prizeMoney = JsonReal(member(data, "Prize_Money"));
    m_state.status = JsonInt(member(data, "Status"));
    m_state.userType = JsonInt(member(data, "User_Type"));
    m_state.drawType = JsonInt(member(data, "Draw_Type"));
    m_state.remainingSeconds = remainingSeconds;
    // The countdown subtracts the time elapsed since this tick from remainingSeconds.
    m_state.receivedTick = m_clock->tickMs();

    const Json::Value& prizes = member(data, "RewardsList");
    if (prizes.isArray()) {
      // The loop runs from the last prize to the first, so the list shows them in reverse. Writing
      // i-- > 0 avoids unsigned wrap-around at 0.
      for (Json::ArrayIndex i = prizes.size(); i-- > 0;) {
        const Json::Value& p = prizes[i];
        auto* item = new QTreeWidgetItem(m_projectList);
        item->setText(0, LevelName(JsonInt(member(p, "Awardsseleted_Name"), -1)));
        item->setText(1, QString::number(JsonInt(member(p, "Winning_Number"))));
        item->setText(2, text(member(p, "Prizeseleted_Name")));
      }
    }
    // Every current winner gets the draw's Bill_Date as its time.
    const Json::Value& winners = member(data, "RewardGetList");
    if (winners.isArray()) {
      for (const Json::Value& w : winners)
        addWinner(m_winList, collected(member(w, "IsGet")), text(member(w, "PcName")), text(member(w, "CardId")),
                  JsonInt(member(w, "Awardsseleted_Name"), -1), m_state.billDate, text(member(w, "Prizeseleted_Name")),
                  true);
    }
    const Json::Value& tasks = member(data, "RewardTaskList");
    if (tasks.isArray()) {
      for (const Json::Value& t : tasks) {
        auto* item = new QTreeWidgetItem(m_rewardList);
        item->setText(0, TimeText(JsonInt(member(t, "Bill_Date"))));
        item->setText(1, QString::number(JsonInt(member(t, "Prize_Count"))));
        // Up to 15 significant digits, without trailing zeros.
        item->setText(2, QString::number(JsonReal(member(t, "Prize_Money")), 'g', 15));
        item->setText(3, QString::number(JsonInt(member(t, "Min_Peoplecount"))));
      }
    }
  }
  // Without a draw the controls are hidden. With one, the draw button is enabled only in
  // kStatusDrawable, and ShowDrawStep shows the step label later.
  if (m_state.taskId <= 0) {
    m_drawStep->hide();
    m_drawButton->hide();
    m_endButton->hide();
  } else {
    m_drawButton->show();
    m_endButton->show();
    m_drawButton->setEnabled(m_state.status == kStatusDrawable);
    if (m_state.status != kStatusDrawable) m_drawStep->hide();
  }
  // The labels are redrawn at once instead of waiting for their timers.
  ShowWinCount();
  Timer_DownTimeTimer();
  Timer_ApplyCountTimer();
  const Json::Value& over = member(root, "RewardOverListNew");
  // If RewardOverListNew is absent, the combo keeps its items; if it is present but not an array,
  // the combo is emptied.
  if (!over.isNull()) {
    m_overList->clear();
    if (over.isArray()) {
      for (const Json::Value& o : over)
        m_overList->addItem(TimeText(JsonInt(member(o, "Time"))), JsonInt(member(o, "Id")));
    }
  }
  return true;
}

void TDrawPage::addWinner(QTreeWidget* list, bool isCollected, const QString& pc, const QString& card, int level,
                          std::int64_t time, const QString& prize, bool withLevelNumber) {
  auto* item = new QTreeWidgetItem(list);
  item->setText(kCollected, QString::fromUtf8(isCollected ? "已领取" : "兑奖"));
  item->setText(kPcName, pc);
  item->setText(kCardId, card);
  item->setText(kLevel, LevelName(level));
  item->setText(kTime, TimeText(time));
  item->setText(kPrize, prize);
  if (withLevelNumber) item->setText(kLevelNumber, QString::number(level));
}

// Remaining is prizeCount minus the listed winners, so 10 prizes and 3 rows show 7.
void TDrawPage::ShowWinCount() {
  if (m_state.taskId <= 0) {
    m_winCount->hide();
    return;
  }
  const int drawn = m_winList->topLevelItemCount();
  m_winCount->setText(QString::fromUtf8("总中奖名额:%1名 已抽出:%2名 剩余:%3名")
                          .arg(m_state.prizeCount)
                          .arg(drawn)
                          .arg(m_state.prizeCount - drawn));
  m_winCount->show();
}

void TDrawPage::Timer_DownTimeTimer() {
  if (m_state.taskId <= 0) {
    m_downTime->hide();
    return;
  }
  // Elapsed is whole seconds. For example, 3700 seconds with 100500 ms elapsed gives 100, so left
  // is 3600 and only the hours part "1小时" is added. Zero parts are skipped, so a left of 0 shows
  // the prefix alone; a negative left shows the drawing text.
  const auto elapsed = static_cast<std::int64_t>(m_clock->tickMs() - m_state.receivedTick) / kMsPerSecond;
  const std::int64_t left = m_state.remainingSeconds - elapsed;
  QString line = QString::fromUtf8("倒计时:");
  if (left < 0) {
    line += QString::fromUtf8("抽奖中...");
  } else {
    const std::int64_t days = left / kSecondsPerDay;
    const std::int64_t hours = left % kSecondsPerDay / kSecondsPerHour;
    const std::int64_t minutes = left % kSecondsPerHour / kSecondsPerMinute;
    const std::int64_t seconds = left % kSecondsPerMinute;
    if (days > 0) line += QString::number(days) + QString::fromUtf8("天");
    if (hours > 0) line += QString::number(hours) + QString::fromUtf8("小时");
    if (minutes > 0) line += QString::number(minutes) + QString::fromUtf8("分");
    if (seconds > 0) line += QString::number(seconds) + QString::fromUtf8("秒");
  }
  m_downTime->setText(line);
  m_downTime->show();
}

void TDrawPage::Timer_ApplyCountTimer() {
  if (m_state.taskId <= 0) {
    m_applyCount->hide();
    return;
  }
  // A minimum of 0 or less shows the no-limit text. A nonzero userType or drawType picks the first
  // of its two texts.
  QString line = m_state.minPeopleCount > 0 ? QString::fromUtf8("最低人数:%1").arg(m_state.minPeopleCount)
                                            : QString::fromUtf8("最低人数:不限");
  line += QString::fromUtf8(m_state.userType != 0 ? "  参与条件:在线会员" : "  参与条件:在线顾客");
  line += QString::fromUtf8(m_state.drawType != 0 ? "  开奖方式:自动" : "  开奖方式:手动");
  m_applyCount->setText(line);
  m_applyCount->show();
}

// True for the five draw codes even when the packet is dropped or throws, and false for any other
// code, so the caller can pass it elsewhere.
bool TDrawPage::HandlePacket(std::uint32_t code, const std::string& packet) {
  try {
    switch (code) {
      case common::MSG_CON_DRAW_RUN:
        if (!ShowDrawStep(packet)) dropped("TDrawPage.ShowDrawStep", "not a draw level", packet);
        return true;
      case common::MSG_CON_DRAW_WINNER:
        if (!AddDrawWinner(packet)) dropped("TDrawPage.AddDrawWinner", "not a draw winner", packet);
        return true;
      case common::MSG_CON_DRAW_END:
        ShowDrawEnded();
        return true;
      case common::MSG_CON_DRAW_REFRESH:
        RefreshRewardInfo();
        return true;
      case common::MSG_CON_DRAW_BILLING_ERROR:
        ShowDrawBillingError();
        return true;
      default:
        return false;
    }
  } catch (const std::exception& e) {
    log("TDrawPage.HandlePacket", std::string("packet not handled: ") + e.what());
    return true;
  }
}

// A readable level record also re-enables the draw button. A header parameter of 1 additionally
// shows the start notice.
bool TDrawPage::ShowDrawStep(const std::string& packet) {
  common::TDrawLevelRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return false;
  m_drawStep->setText(QString::fromUtf8("抽取") + LevelName(rec.prizeLevel) + QString::fromUtf8(" 共") +
                      QString::number(rec.remaining) + QString::fromUtf8("名"));
  m_drawStep->show();
  m_drawButton->setEnabled(true);
  if (common::TPacketHeaderRec::ParamOf(packet) == 1 && ShowNotice)
    ShowNotice(QString::fromUtf8(kStartNotice), QString(), kStartNoticeType);
  return true;
}

// Packet winners are added as not collected and without the hidden level number, and the win count
// is refreshed.
bool TDrawPage::AddDrawWinner(const std::string& packet) {
  common::TDrawWinnerRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return false;
  addWinner(m_winList, false, QString::fromStdString(rec.seatName), QString::fromStdString(rec.cardNumber),
            rec.prizeLevel, rec.drawTime, QString::fromStdString(rec.prizeName), false);
  ShowWinCount();
  return true;
}

void TDrawPage::ShowDrawEnded() { m_drawStep->setText(QString::fromUtf8("本期抽奖结束")); }

void TDrawPage::ShowDrawBillingError() {
  if (ShowNotice) ShowNotice(QString::fromUtf8(kBillingNotice), QString(), kBillingNoticeType);
}

// The button is disabled only after a successful send. A reply of "0" also shows a message.
void TDrawPage::But_NowRewardClick() {
  std::string reply;
  if (!m_http || !m_http->SetRewardBegin(reply)) {
    if (ShowMessage) ShowMessage(QString::fromUtf8(kSendFailed));
    return;
  }
  m_drawButton->setEnabled(false);
  if (QString::fromStdString(reply).trimmed() == "0" && ShowMessage)
    ShowMessage(QString::fromUtf8("已经处于抽奖状态！"));
}

// Nothing is sent unless Ask exists and the operator confirms.
void TDrawPage::But_EndRewardClick() {
  if (!Ask || !Ask(QString::fromUtf8("确定要结束抽奖吗？(Y/N)"), QString::fromUtf8(ui::caption::kEndDraw))) return;
  std::string reply;
  if (!m_http || !m_http->SetRewardEnd(reply)) {
    if (ShowMessage) ShowMessage(QString::fromUtf8(kSendFailed));
    return;
  }
  if (QString::fromStdString(reply).trimmed() == "0" && ShowMessage)
    ShowMessage(QString::fromUtf8("正在检测在线人数(约20秒)，在此期间无法结束抽奖，请稍候再结束抽奖！"));
}

// The list is cleared and the caption is set only after the request succeeds, so a failed request
// leaves the previous draw shown. A reply that is not a JSON array leaves the list empty.
void TDrawPage::Cb_Reward_OverListChange(int index) {
  if (index < 0 || index >= m_overList->count() || !m_http) return;
  const int id = m_overList->itemData(index).toInt();
  try {
    std::string reply;
    if (!m_http->GetRewardOverInfo(id, reply)) return;
    m_overWinList->clear();
    m_rewardId->setText(QString::fromUtf8("第%1期").arg(id));
    Json::Value rows;
    if (!platform::JsonRead(reply, rows) || !rows.isArray()) return;
    for (const Json::Value& w : rows)
      addWinner(m_overWinList, collected(member(w, "IsGet")), text(member(w, "PcName")), text(member(w, "CardId")),
                JsonInt(member(w, "Awardsseleted_Name"), -1), JsonInt(member(w, "Bill_Date")),
                text(member(w, "Prizeseleted_Name")), true);
  } catch (const std::exception& e) {
    log("TDrawPage.Cb_Reward_OverListChange", std::string("past draw not shown: ") + e.what());
  }
}

}  // namespace quorvan::console
