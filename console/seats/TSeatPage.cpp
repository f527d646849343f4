/*
 * Runs the console's seat page: four stacked sub-pages (seat list, alarm log, hardware list and
 * health list) fed by core packets through HandlePacket and by the status worker's callbacks.
 * HandlePacket reads each packet's JSON and sends it to a handler that edits the matching list.
 * Seat rows are found by PC name through m_pcRows, and they change only for a packet whose
 * openspace stamp is higher than the one stored in the row's hidden column. The tallies in
 * m_counts move with every state change and are shown in the labels that labelRow registered in
 * m_labels; the billing tallies are shown only while the protect view is on. SetHttp creates and
 * starts the status worker, StartSorting starts the periodic resort of the seat list, and the row
 * menu sends shut-down, reboot and lock commands over THttp after asking the user.
 */
#include "console/seats/TSeatPage.h"

#include "common/ui/Captions.h"
#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "console/JsonFields.h"
#include "console/TConsoleHelpers.h"
#include "console/THttp.h"
#include "console/TUserHintWindow.h"
#include "console/seats/TGetPcStatusThread.h"
#include "console/seats/TPcStatusList.h"
#include "console/seats/TSeatListDelegate.h"
#include "platform/Clock.h"
#include "platform/Json.h"

#include <QAction>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <charconv>
#include <exception>

namespace quorvan::console {

namespace {

// Hex dumps of dropped packets, JSON heads and PC names in log lines are cut to this many bytes or
// characters.
constexpr std::size_t kLogHeadBytes = 64;
const char* const kDirectionFlag = "sortAscending";  // the list's Tag: the direction of its next sort
// Name of the list property that holds the column indexes compared as numbers when sorting;
// numericColumn reads it.
const char* const kNumericColumns = "numericColumns";

// A JSON number (or a numeric text) as a 64-bit integer; false when it is neither.
bool jsonInteger(const Json::Value& value, long long& out) {
  // Checked first, so any integer within the long long range is taken exactly.
  if (value.isInt64()) {
    out = value.asInt64();
    return true;
  }
  // An unsigned value that failed the check above lies above the long long maximum, so it is
  // refused instead of wrapping.
  if (value.isUInt64()) return false;
  if (value.isNumeric()) {
    const double d = value.asDouble();
    // These bounds sit just inside plus or minus 2^63, so the cast below stays defined; fractions
    // are cut toward zero, so 3.7 gives 3 and -3.7 gives -3.
    if (d < -9.2e18 || d > 9.2e18) return false;
    out = static_cast<long long>(d);
    return true;
  }
  if (value.isString()) {
    const std::string text = value.asString();
    // The whole text must parse: "42" gives 42, while "42x", " 42" or "" give false; a leading
    // minus is accepted but a plus sign is not.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
  }
  return false;
}

// A number member as decimal text; absent or unreadable counts 0.
QString numberText(const Json::Value& object, const char* key) {
  long long value = 0;
  // A missing member, a text such as "abc" or a too-large number all show as "0"; such a seat is
  // then counted neither online nor in any billing tally.
  if (!jsonInteger(platform::JsonMember(object, key), value)) value = 0;
  return QString::number(value);
}

QString textOf(const Json::Value& object, const char* key) {
  return QString::fromStdString(JsonText(platform::JsonMember(object, key)));
}

// Builds a flat list with clickable headers; columns that have no entry in widths stay hidden,
// such as the seat list's seventh column (the stamp) and the alarm log's sixth (the alarm id).
QTreeWidget* makeList(QWidget* parent, const char* name, const QStringList& headers, const QList<int>& widths,
                      int columns) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  list->setColumnCount(columns);
  list->setHeaderLabels(headers);
  for (int c = 0; c < columns; ++c) {
    if (c < widths.size()) list->setColumnWidth(c, widths[c]);
    else list->setColumnHidden(c, true);
  }
  list->header()->setSectionsClickable(true);
  list->header()->setSectionsMovable(false);
  // Each list starts with the direction flag false, so sortOther sorts the first click on a header
  // descending and then alternates.
  list->setProperty(kDirectionFlag, false);
  SetGradientHeader(list);
  return list;
}

}  // namespace

// A seat packet's JSON with its PC name and stamp.
struct TSeatPage::PcPacket {
  // The parsed packet object, kept so that handlers can read their own members after readPcPacket
  // has checked it.
  Json::Value json;
  QString name;
  // The openspace member, compared with the row's hidden stamp column so that stale packets are
  // dropped.
  long long stamp = 0;
};

// Ask, ShowError and PopupMenu are replaceable hooks with dialog defaults; when no clock is given,
// the page owns a SystemClock and uses it.
TSeatPage::TSeatPage(QWidget* page, platform::MainThread& main, const platform::Clock* clock) : QObject(page), m_main(main) {
  if (!clock) {
    m_ownClock = std::make_unique<platform::SystemClock>();
    clock = m_ownClock.get();
  }
  m_clock = clock;
  // The default question returns true only when the user presses Ok.
  Ask = [page](const QString& text, const QString& caption) {
    return QMessageBox::question(page, caption, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
  };
  ShowError = [page](const QString& text, const QString& caption) { QMessageBox::critical(page, caption, text); };
  PopupMenu = [this](const QPoint& global) { m_menu->popup(global); };
  build(page);
  // The timer is only configured here; it runs once StartSorting is called.
  m_sortTimer.setInterval(kSortClientListMs);
  connect(&m_sortTimer, &QTimer::timeout, this, &TSeatPage::Timer_SortClientListTimer);
}

TSeatPage::~TSeatPage() {
  // Stops the sort ticks and the worker before the members go, since the worker's callbacks
  // capture this.
  m_sortTimer.stop();
  if (m_worker) m_worker->Stop();
}

void TSeatPage::build(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(6, 4, 6, 4);
  m_subPages = new QStackedWidget(page);
  m_subPages->setObjectName("Pc_Protect");
  // Each entry is the button's object name, its caption and the sub-page's object name; i is both
  // the button's and the sub-page's position, which ShowSubPage relies on.
  const char* names[][3] = {{"But_ClientList", "客户机列表", "Ts_ClientList"},
                            {"But_ErrorLog", "计费保护记录", "Ts_ErrorLog"},
                            {"But_HardwareInfo", "硬件信息", "Ts_HardwareInfo"},
                            {"But_StatusInfo", "健康状态", "Ts_StatusInfo"}};
  for (int i = 0; i < 4; ++i) {
    auto* button = new QPushButton(QString::fromUtf8(names[i][1]), page);
    button->setObjectName(names[i][0]);
    button->setCheckable(true);
    // Checkable, auto-exclusive buttons act as tabs with one checked at a time; the first starts
    // checked to match the stacked widget's first page.
    button->setAutoExclusive(true);
    button->setChecked(i == 0);
    buttons->addWidget(button);
    auto* sub = new QWidget(m_subPages);
    sub->setObjectName(names[i][2]);
    m_subPages->addWidget(sub);
    connect(button, &QPushButton::clicked, this, [this, i] { ShowSubPage(i); });
    // The health page is kept up to date, but its button stays hidden.
    if (i == 3) button->hide();
  }
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addWidget(m_subPages, 1);

  // Each item becomes a caption label followed by a value label named by its key and starting at
  // "0"; the value label is registered in m_labels so that Label, showCounts and ClearSeatLists
  // find it by name.
  auto labelRow = [this](QWidget* parent, const std::vector<std::pair<const char*, const char*>>& items) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(6, 4, 6, 4);
    for (const auto& [name, caption] : items) {
      row->addWidget(new QLabel(QString::fromUtf8(caption), parent));
      auto* value = new QLabel("0", parent);
      value->setObjectName(name);
      value->setMinimumWidth(30);
      row->addWidget(value);
      m_labels.insert(name, value);
    }
    row->addStretch();
    return row;
  };

  // The seat list.
  QWidget* clients = m_subPages->widget(0);
  auto* clientLayout = new QVBoxLayout(clients);
  clientLayout->setContentsMargins(0, 0, 0, 0);
  m_clientList = makeList(clients, "Lv_ClientList",
                          {QString::fromUtf8("状态"), QString::fromUtf8("计算机名"), QString::fromUtf8("Ip地址"),
                           QString::fromUtf8("Mac地址"), QString::fromUtf8("登录时间"), QString::fromUtf8("计费状态"),
                           "openspace"},
                          {60, 150, 120, 120, 150, 70}, kClientColumns);
  // The state, login time and billing columns sort as numbers, both on a header click and on a
  // timer resort.
  m_clientList->setProperty(kNumericColumns, QVariantList{kState, kLoginTime, kBilling});
  m_clientList->header()->setSectionResizeMode(QHeaderView::Fixed);
  // The delegate reads m_protectView through this lambda each time it paints, so SetProtectView
  // only needs a repaint.
  m_clientList->setItemDelegate(new TSeatListDelegate(TSeatListDelegate::Kind::ClientList,
                                                      [this] { return m_protectView; }, m_clientList));
  // Presses land on the viewport, where the rows are, so the filter is installed there to catch
  // right-clicks for the row menu.
  m_clientList->viewport()->installEventFilter(this);
  connect(m_clientList->header(), &QHeaderView::sectionClicked, this, &TSeatPage::Lv_ClientListColumnClick);
  clientLayout->addWidget(m_clientList, 1);
  clientLayout->addLayout(labelRow(clients, {{"Lbl_Sum", "总台数："},
                                             {"Lbl_OnLine", "在线："},
                                             {"Lbl_OffLine", "离线："},
                                             {"Lbl_Normal", "正常上机："},
                                             {"Lbl_Admin", "管理员登录："},
                                             {"Lbl_Error", "异常："}}));

  // The alarm log.
  QWidget* alarms = m_subPages->widget(1);
  auto* alarmLayout = new QVBoxLayout(alarms);
  alarmLayout->setContentsMargins(0, 0, 0, 0);
  m_errorLog = makeList(alarms, "Lv_ErrorLog",
                        {QString::fromUtf8("计算机名"), QString::fromUtf8("Ip地址"), QString::fromUtf8("发生时间"),
                         QString::fromUtf8("处理时间"), QString::fromUtf8("用时(分钟)"), "errorid"},
                        {150, 150, 150, 150, 100}, kAlarmColumns);
  // The begin and end seconds sort as numbers.
  m_errorLog->setProperty(kNumericColumns, QVariantList{kAlarmBegin, kAlarmEnd});
  m_errorLog->setItemDelegate(new TSeatListDelegate(TSeatListDelegate::Kind::ErrorLog, {}, m_errorLog));
  connect(m_errorLog->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { Lv_ErrorLogColumnClick(m_errorLog, column); });
  alarmLayout->addWidget(m_errorLog);

  // The hardware list.
  QWidget* hardware = m_subPages->widget(2);
  auto* hardwareLayout = new QVBoxLayout(hardware);
  hardwareLayout->setContentsMargins(0, 0, 0, 0);
  m_hardwareList = makeList(hardware, "Lv_HardwareInfo",
                            {QString::fromUtf8("计算机名"), "CPU", QString::fromUtf8("主板"), QString::fromUtf8("内存"),
                             QString::fromUtf8("显卡"), QString::fromUtf8("显示器"), QString::fromUtf8("硬盘"),
                             QString::fromUtf8("网卡"), QString::fromUtf8("摄像头")},
                            {100, 150, 150, 150, 150, 150, 150, 150, 150}, kHardwareColumns);
  // Empty: every hardware column sorts as text.
  m_hardwareList->setProperty(kNumericColumns, QVariantList{});
  connect(m_hardwareList->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { Lv_ErrorLogColumnClick(m_hardwareList, column); });
  hardwareLayout->addWidget(m_hardwareList);

  // The health list.
  QWidget* status = m_subPages->widget(3);
  auto* statusLayout = new QVBoxLayout(status);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->addLayout(labelRow(status, {{"Lbl_Cpu_T", "CPU温度>80℃："},
                                            {"Lbl_MainBroad_T", "主板温度>80℃："},
                                            {"Lbl_Gpu_T", "显卡温度>80℃："},
                                            {"Lbl_Cpu_P", "CPU使用率>90%："},
                                            {"Lbl_Ram", "可用内存<150M："}}));
  QStringList statusHeaders;
  for (const char* h : {"计算机名", "CPU温度", "峰值", "主板温度", "峰值", "显卡温度", "峰值", "CPU风扇转速", "可用内存",
                        "最小值", "CPU使用率", "峰值", "更新时间"})
    statusHeaders << QString::fromUtf8(h);
  statusHeaders << "poll";
  QList<int> statusWidths{100};
  // The name column gets 100, the update time 140 and the rest 62; the widths stop before
  // kStatusPoll, so the poll column and any after it stay hidden.
  for (int c = 1; c < kStatusPoll; ++c) statusWidths << (c == kStatusTime ? 140 : 62);
  m_statusList = makeList(status, "Lv_StatusInfo", statusHeaders, statusWidths, kStatusColumns);
  QVariantList numeric;
  // Every column except the name sorts as a number.
  for (int c = 1; c < kStatusColumns; ++c) numeric << c;
  m_statusList->setProperty(kNumericColumns, numeric);
  m_statusList->setItemDelegate(new TSeatListDelegate(TSeatListDelegate::Kind::StatusInfo, {}, m_statusList));
  connect(m_statusList->header(), &QHeaderView::sectionClicked, this, &TSeatPage::Lv_StatusInfoColumnClick);
  statusLayout->addWidget(m_statusList, 1);
  QHash<QString, QLabel*> healthLabels;
  for (const char* name : {"Lbl_Cpu_T", "Lbl_MainBroad_T", "Lbl_Gpu_T", "Lbl_Cpu_P", "Lbl_Ram"})
    healthLabels.insert(name, m_labels.value(name));
  // The health labels are handed to TPcStatusList, which fills them; they also stay in m_labels.
  m_status = std::make_unique<TPcStatusList>(m_statusList, healthLabels);

  // Parented to the seat list; its actions are enabled row by row in Lv_ClientListMouseDown.
  m_menu = new QMenu(m_clientList);
  m_menu->setObjectName("Pm_Control");
  m_shutDown = m_menu->addAction(QString::fromUtf8("关机"), this, &TSeatPage::N_ShutDownClick);
  m_shutDown->setObjectName("N_ShutDown");
  m_reboot = m_menu->addAction(QString::fromUtf8("重启"), this, &TSeatPage::N_RebootClick);
  m_reboot->setObjectName("N_Reboot");
  m_lock = m_menu->addAction(QString::fromUtf8("锁定"), this, &TSeatPage::N_LockClick);
  m_lock->setObjectName("N_Lock");
}

// Returns nullptr for a name that labelRow never registered.
QLabel* TSeatPage::Label(const QString& name) const { return m_labels.value(name, nullptr); }

void TSeatPage::log(const std::string& source, const std::string& text) {
  // Without a Log hook, messages are discarded.
  if (Log) Log(source, text);
}

void TSeatPage::dropped(const std::string& source, const std::string& what, const std::string& packet) {
  std::uint64_t unlogged = 0;
  // When Hit refuses, the message is skipped; otherwise the count that Hit writes to unlogged goes
  // into the suffix.
  if (!m_droppedLog.Hit(unlogged)) return;
  log(source, what + ": dropped " + common::BytesToHexHead(packet, kLogHeadBytes) + common::NotLoggedSuffix(unlogged));
}

// Uses the same limiter as dropped and newerRow, so all these messages draw on one budget.
void TSeatPage::listFull(const char* source, const char* list, const QString& name) {
  std::uint64_t unlogged = 0;
  if (m_droppedLog.Hit(unlogged))
    log(source, std::string("the ") + list + " holds " + std::to_string(kMaxSeatRows) + " seats: " +
                    name.left(kLogHeadBytes).toStdString() + " not listed" + common::NotLoggedSuffix(unlogged));
}

void TSeatPage::SetHttp(THttp* http) {
  m_http = http;
  // The worker is made only once; later calls only replace m_http, which control reads.
  if (m_worker) return;
  m_worker = std::make_unique<TGetPcStatusThread>(m_main, http, m_clock);
  // The worker's results reach the health list through these callbacks.
  m_worker->AddPcStatus = [this](const std::string& json, int poll) { AddPcStatus(json, poll); };
  m_worker->EndPcStatus = [this](int poll) { EndPcStatus(poll); };
  m_worker->Start();
}

void TSeatPage::StartSorting() {
  // A repeated call leaves a running timer and its interval alone.
  if (!m_sortTimer.isActive()) m_sortTimer.start();
}

void TSeatPage::LinkOpened() {
  if (m_worker) m_worker->SetLinkUp(true);
}

void TSeatPage::ClearSeatLists() {
  // Both switches off: after a reconnect the worker waits for the core's switch again.
  if (m_worker) {
    m_worker->SetLinkUp(false);
    m_worker->SetPollEnabled(false);
  }
  // m_pcRows is cleared along with the list because it holds pointers to the items that clear
  // deletes.
  m_clientList->clear();
  m_pcRows.clear();
  m_errorLog->clear();
  m_hardwareList->clear();
  m_counts = TSeatCounts();
  // The labels are written directly, without the protect view check, because every tally is now
  // zero.
  for (const char* name : {"Lbl_Sum", "Lbl_OnLine", "Lbl_OffLine", "Lbl_Normal", "Lbl_Admin", "Lbl_Error"})
    m_labels.value(name)->setText("0");
}

// Returns false only for codes this page does not handle. A handled packet counts as handled even
// when its handler drops it, and an exception from a handler is logged as a drop and still returns
// true.
bool TSeatPage::HandlePacket(std::uint32_t code, const std::string& packet) {
  try {
    switch (code) {
      case common::MSG_CON_PC_ADD: AddPcRow(packet); return true;
      case common::MSG_CON_PC_DROP: DropPcRow(packet); return true;
      case common::MSG_CON_PC_ADDRESS: SetPcAddress(packet); return true;
      case common::MSG_CON_PC_PROTECT_STATE: SetPcProtectState(packet); return true;
      case common::MSG_CON_PC_ERROR_ADD: AddPcAlarm(packet); return true;
      case common::MSG_CON_PC_ERROR_END: EndPcAlarm(packet); return true;
      case common::MSG_CON_PC_ONLINE_STATE: SetPcOnlineState(packet); return true;
      case common::MSG_CON_PC_LOGIN: SetPcLogin(packet); return true;
      case common::MSG_CON_PC_HARDWARE: SetPcHardware(packet); return true;
      case common::MSG_CON_PC_HARDWARE_DROP: DropPcHardware(packet); return true;
      case common::MSG_CON_PROTECT_VIEW: SetProtectView(common::TPacketHeaderRec::ParamOf(packet)); return true;
      case common::MSG_CON_PC_POLL_SWITCH: SetPcPollSwitch(common::TPacketHeaderRec::ParamOf(packet)); return true;
      default: return false;
    }
  } catch (const std::exception& e) {
    dropped("TSeatPage.HandlePacket", e.what(), packet);
    return true;
  }
}

// --- Seat list ----------------------------------------------------------------------------------

namespace {

// The JSON object of a one-text packet; false (with why) when there is none.
bool packetJson(const std::string& packet, Json::Value& json, std::string& why) {
  common::TJsonTextRec rec;
  // ReadRec refuses a packet whose length does not fit the record.
  if (!common::TPacketBuilder::ReadRec(packet, rec)) {
    why = "wrong length";
    return false;
  }
  // Valid JSON that is not an object, such as an array or a number, is refused too.
  if (!platform::JsonRead(rec.text, json) || !json.isObject()) {
    why = "not a JSON object";
    return false;
  }
  return true;
}

}  // namespace

QTreeWidgetItem* TSeatPage::pcRow(const QString& name) const { return m_pcRows.value(name, nullptr); }

// Returns the row only for a newer packet, storing its stamp first so that a repeat of the same
// packet is then ignored. For example, with a stored stamp of 5, a packet stamped 5 is ignored and
// one stamped 6 is accepted, and the row then holds 6. Unknown names are logged.
QTreeWidgetItem* TSeatPage::newerRow(const PcPacket& p, const char* source) {
  QTreeWidgetItem* row = pcRow(p.name);
  if (!row) {
    std::uint64_t unlogged = 0;
    if (m_droppedLog.Hit(unlogged))
      log(source, "unknown seat " + p.name.toStdString() + ": ignored" + common::NotLoggedSuffix(unlogged));
    return nullptr;
  }
  if (row->text(kStamp).toLongLong() >= p.stamp) return nullptr;
  row->setText(kStamp, QString::number(p.stamp));
  return row;
}

void TSeatPage::countOnline(const QString& state, int delta) {
  // Only "1" counts as online; any other text, "0" included, counts as offline.
  if (state == "1") m_counts.online += delta;
}

void TSeatPage::countBilling(const QString& state, int delta) {
  // Each known billing text moves one tally; any other text moves none.
  if (state == "1") m_counts.normal += delta;
  else if (state == "2") m_counts.admin += delta;
  else if (state == "-1") m_counts.error += delta;
}

void TSeatPage::showCounts() {
  m_labels.value("Lbl_Sum")->setText(QString::number(m_counts.total));
  m_labels.value("Lbl_OnLine")->setText(QString::number(m_counts.online));
  // Offline is derived, not tracked: a total of 10 with 7 online shows 3.
  m_labels.value("Lbl_OffLine")->setText(QString::number(m_counts.total - m_counts.online));
  ShowProtectCounts();
}

void TSeatPage::ShowProtectCounts() {
  // While the protect view is off, these labels read "0" whatever the tallies are, and the tallies
  // keep counting underneath.
  m_labels.value("Lbl_Normal")->setText(m_protectView ? QString::number(m_counts.normal) : "0");
  m_labels.value("Lbl_Admin")->setText(m_protectView ? QString::number(m_counts.admin) : "0");
  m_labels.value("Lbl_Error")->setText(m_protectView ? QString::number(m_counts.error) : "0");
}

// A seat packet needs a JSON object, a non-empty pcname and an integer openspace stamp; any
// failure is logged as a drop and returns false.
bool TSeatPage::readPcPacket(const std::string& packet, const char* source, PcPacket& p) {
  std::string why;
  if (!packetJson(packet, p.json, why)) {
    dropped(source, why, packet);
    return false;
  }
  p.name = textOf(p.json, "pcname");
  if (p.name.isEmpty()) {
    dropped(source, "no PC name", packet);
    return false;
  }
  if (!jsonInteger(platform::JsonMember(p.json, "openspace"), p.stamp)) {
    dropped(source, "the stamp is not a number", packet);
    return false;
  }
  return true;
}

bool TSeatPage::AddPcRow(const std::string& packet) {
  // Set before the packet is checked, so even a dropped or stale add schedules the next timer
  // resort.
  m_resortPending = true;
  PcPacket p;
  if (!readPcPacket(packet, "TSeatPage.AddPcRow", p)) return false;
  const QString online = numberText(p.json, "onlinestatus");
  const QString billing = numberText(p.json, "protectstatus");
  QTreeWidgetItem* row = pcRow(p.name);
  // The cap applies only to new names; updates to seats already listed still pass when the list is
  // full.
  if (!row && m_pcRows.size() >= kMaxSeatRows) {
    listFull("TSeatPage.AddPcRow", "seat list", p.name);
    return false;
  }
  if (!row) {
    // The cell order must match the kState to kStamp column indexes used throughout.
    row = new QTreeWidgetItem(QStringList{online, p.name, textOf(p.json, "ip"), textOf(p.json, "mac"),
                                          numberText(p.json, "logintime"), billing, QString::number(p.stamp)});
    m_clientList->addTopLevelItem(row);
    m_pcRows.insert(p.name, row);
    // A new seat adds to the total and to the tallies its states belong to.
    ++m_counts.total;
    countOnline(online, 1);
    countBilling(billing, 1);
    showCounts();
    return true;
  }
  // For a seat already listed, the same stamp rule as newerRow applies, but a stale packet is not
  // logged here.
  if (row->text(kStamp).toLongLong() >= p.stamp) return false;
  // The old texts' tallies come off before the new ones go on, so the tallies always match the
  // rows: a seat going from "0" to "1" raises online by one.
  countOnline(row->text(kState), -1);
  countOnline(online, 1);
  countBilling(row->text(kBilling), -1);
  countBilling(billing, 1);
  row->setText(kState, online);
  row->setText(kIp, textOf(p.json, "ip"));
  row->setText(kMac, textOf(p.json, "mac"));
  row->setText(kLoginTime, numberText(p.json, "logintime"));
  row->setText(kBilling, billing);
  row->setText(kStamp, QString::number(p.stamp));
  showCounts();
  return true;
}

bool TSeatPage::DropPcRow(const std::string& packet) {
  PcPacket p;
  if (!readPcPacket(packet, "TSeatPage.DropPcRow", p)) return false;
  QTreeWidgetItem* row = newerRow(p, "TSeatPage.DropPcRow");
  if (!row) return false;
  // The counts are undone from the row's texts before the row goes.
  --m_counts.total;
  countOnline(row->text(kState), -1);
  countBilling(row->text(kBilling), -1);
  showCounts();
  // The row leaves m_pcRows before it is deleted so the map never holds a dangling pointer;
  // deleting an item takes it out of the tree.
  m_pcRows.remove(p.name);
  delete row;
  return true;
}

bool TSeatPage::SetPcAddress(const std::string& packet) {
  PcPacket p;
  if (!readPcPacket(packet, "TSeatPage.SetPcAddress", p)) return false;
  QTreeWidgetItem* row = newerRow(p, "TSeatPage.SetPcAddress");
  if (!row) return false;
  row->setText(kIp, textOf(p.json, "ip"));
  row->setText(kMac, textOf(p.json, "mac"));
  return true;
}

bool TSeatPage::SetPcProtectState(const std::string& packet) {
  // Billing can be the sort column, so a change schedules a resort.
  m_resortPending = true;
  PcPacket p;
  if (!readPcPacket(packet, "TSeatPage.SetPcProtectState", p)) return false;
  QTreeWidgetItem* row = newerRow(p, "TSeatPage.SetPcProtectState");
  if (!row) return false;
  const QString billing = numberText(p.json, "protectstatus");
  countBilling(row->text(kBilling), -1);
  countBilling(billing, 1);
  // Only the billing tallies change, so the total and online labels are left alone.
  ShowProtectCounts();
  row->setText(kBilling, billing);
  return true;
}

bool TSeatPage::SetPcOnlineState(const std::string& packet) {
  PcPacket p;
  if (!readPcPacket(packet, "TSeatPage.SetPcOnlineState", p)) return false;
  QTreeWidgetItem* row = newerRow(p, "TSeatPage.SetPcOnlineState");
  if (!row) return false;
  const QString online = numberText(p.json, "onlinestatus");
  countOnline(row->text(kState), -1);
  countOnline(online, 1);
  // Online state and login time change together; the addresses are kept.
  row->setText(kState, online);
  row->setText(kLoginTime, numberText(p.json, "logintime"));
  showCounts();
  return true;
}

bool TSeatPage::SetPcLogin(const std::string& packet) {
  PcPacket p;
  if (!readPcPacket(packet, "TSeatPage.SetPcLogin", p)) return false;
  QTreeWidgetItem* row = newerRow(p, "TSeatPage.SetPcLogin");
  if (!row) return false;
  // Like SetPcOnlineState, but the IP and MAC addresses are also replaced.
  const QString online = numberText(p.json, "onlinestatus");
  countOnline(row->text(kState), -1);
  countOnline(online, 1);
  row->setText(kState, online);
  row->setText(kIp, textOf(p.json, "ip"));
  row->setText(kMac, textOf(p.json, "mac"));
  row->setText(kLoginTime, numberText(p.json, "logintime"));
  showCounts();
  return true;
}

void TSeatPage::SetProtectView(int param) {
  // Only a change acts, and any non-zero param turns the view on; a repeated value neither
  // relabels nor repaints.
  if (param == 0 && m_protectView) m_protectView = false;
  else if (param != 0 && !m_protectView) m_protectView = true;
  else return;
  ShowProtectCounts();
  // The delegate reads the flag when it paints, so a repaint is enough to show or hide the billing
  // states.
  m_clientList->viewport()->update();
}

void TSeatPage::SetPcPollSwitch(int param) {
  // The worker polls only while the core allows it; ClearSeatLists turns this off again.
  if (m_worker) m_worker->SetPollEnabled(param != 0);
}

// --- Alarm log ----------------------------------------------------------------------------------

long long TSeatPage::AlarmMinutes(long long begin, long long end) {
  // An end of 0 or 1 gives 0 minutes, whatever the begin is.
  if (end == 0 || end == 1) return 0;
  // Otherwise at least 1: a difference shorter than kSecondsPerMinute, or a negative one, still
  // counts as 1, and longer ones are cut to whole minutes.
  return std::max<long long>(1, (end - begin) / kSecondsPerMinute);
}

QString TSeatPage::SecondsText(const QString& seconds) {
  // An empty text, "0" or unparsable text all give an empty cell.
  if (seconds.isEmpty() || seconds == "0") return QString();
  bool ok = false;
  const qint64 value = seconds.toLongLong(&ok);
  if (!ok) return QString();
  // The seconds count local time already: shown as they are.
  return QDateTime::fromSecsSinceEpoch(value, Qt::UTC).toString("yyyy-MM-dd hh:mm:ss");
}

bool TSeatPage::AddPcAlarm(const std::string& packet) {
  Json::Value json;
  std::string why;
  if (!packetJson(packet, json, why)) {
    dropped("TSeatPage.AddPcAlarm", why, packet);
    return false;
  }
  long long begin = 0;
  long long end = 0;
  // A read that fails leaves 0, so a missing end shows as 0 and gives 0 minutes.
  jsonInteger(platform::JsonMember(json, "begintime"), begin);
  jsonInteger(platform::JsonMember(json, "endtime"), end);
  auto* row = new QTreeWidgetItem(QStringList{textOf(json, "pcname"), textOf(json, "ip"), QString::number(begin),
                                              QString::number(end), QString::number(AlarmMinutes(begin, end)),
                                              textOf(json, "errorid")});
  // The newest alarm goes on top; that order makes the trim below drop the oldest.
  m_errorLog->insertTopLevelItem(0, row);
  // Fed by the network: bounded, the oldest rows go first.
  while (m_errorLog->topLevelItemCount() > kMaxAlarmRows)
    delete m_errorLog->takeTopLevelItem(m_errorLog->topLevelItemCount() - 1);
  // The count is read from the label, which ShowProtectCounts keeps at "0" while the protect view
  // is off, so the notice appears only with the view on and at least one seat in the error state.
  const QString abnormal = m_labels.value("Lbl_Error")->text();
  if (abnormal.toInt() > 0 && ShowNotice) {
    // An HTML notice with the count and the clock's local time of day.
    ShowNotice(QString::fromUtf8("<div class='mt20'>检测到  <span class='b ff30'>") + abnormal +
                   QString::fromUtf8("台</span>  客户机计费出现异常，请及时处理<br /><p class='mt20'>最后发生时间  ") +
                   m_clock->localNow().toString("hh:mm:ss") + "</p></div>",
               QString(), kNoticeType);
  }
  return true;
}

bool TSeatPage::EndPcAlarm(const std::string& packet) {
  Json::Value json;
  std::string why;
  if (!packetJson(packet, json, why)) {
    dropped("TSeatPage.EndPcAlarm", why, packet);
    return false;
  }
  // The id is matched as text against the hidden id column.
  const QString id = textOf(json, "errorid");
  long long end = 0;
  jsonInteger(platform::JsonMember(json, "endtime"), end);
  // Searched from the top, newest first, so only the newest row with this id is ended; an unknown
  // id returns false without a log.
  for (int i = 0; i < m_errorLog->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = m_errorLog->topLevelItem(i);
    if (row->text(kAlarmId) != id) continue;
    row->setText(kAlarmEnd, QString::number(end));
    // The minutes are recomputed from the begin seconds stored in the row.
    row->setText(kAlarmMinutes, QString::number(AlarmMinutes(row->text(kAlarmBegin).toLongLong(), end)));
    return true;
  }
  return false;
}

// --- Hardware -----------------------------------------------------------------------------------

bool TSeatPage::SetPcHardware(const std::string& packet) {
  common::TFourPieceTextRec rec;
  Json::Value json;
  // Hardware packets come as a four-piece record, of which only the text is read as JSON.
  if (!common::TPacketBuilder::ReadRec(packet, rec) || !platform::JsonRead(rec.text, json) || !json.isObject()) {
    dropped("TSeatPage.SetPcHardware", "not a hardware record", packet);
    return false;
  }
  const QString name = textOf(json, "pcname");
  // The cells follow the header order: the name, then the eight parts.
  QStringList cells{name};
  for (const char* key : {"cpu", "mainboard", "ram", "gpu", "display", "harddisk", "network", "camera"})
    cells << textOf(json, key);
  // A name already listed has all its cells overwritten; there is no stamp check here.
  for (int i = 0; i < m_hardwareList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = m_hardwareList->topLevelItem(i);
    if (row->text(0) != name) continue;
    for (int c = 0; c < kHardwareColumns; ++c) row->setText(c, cells[c]);
    return true;
  }
  // The cap applies only to new names.
  if (m_hardwareList->topLevelItemCount() >= kMaxSeatRows) {
    listFull("TSeatPage.SetPcHardware", "hardware list", name);
    return false;
  }
  m_hardwareList->addTopLevelItem(new QTreeWidgetItem(cells));
  return true;
}

bool TSeatPage::DropPcHardware(const std::string& packet) {
  Json::Value json;
  std::string why;
  if (!packetJson(packet, json, why)) {
    dropped("TSeatPage.DropPcHardware", why, packet);
    return false;
  }
  const QString name = textOf(json, "pcname");
  // Removes the first row with the name; an unknown name returns false without a log.
  for (int i = 0; i < m_hardwareList->topLevelItemCount(); ++i) {
    if (m_hardwareList->topLevelItem(i)->text(0) != name) continue;
    delete m_hardwareList->takeTopLevelItem(i);
    return true;
  }
  return false;
}

// --- Health list --------------------------------------------------------------------------------

bool TSeatPage::AddPcStatus(const std::string& json, int poll) {
  QString name;
  // TPcStatusList parses the JSON and fills its list, reporting the PC name for the log.
  switch (m_status->AddPcStatus(json, poll, &name)) {
    case TPcStatusList::Result::Taken: return true;
    case TPcStatusList::Result::ListFull: listFull("TSeatPage.AddPcStatus", "health list", name); return false;
    case TPcStatusList::Result::NotAnItem: break;
  }
  std::uint64_t unlogged = 0;
  if (m_droppedLog.Hit(unlogged))
    log("TSeatPage.AddPcStatus", "not a health item: " + json.substr(0, kLogHeadBytes) + common::NotLoggedSuffix(unlogged));
  return false;
}

void TSeatPage::EndPcStatus(int poll) { m_status->EndPcStatus(poll); }

const THealthCounts& TSeatPage::HealthCounts() const { return m_status->Counts(); }

// --- Pages, sorting and the row menu ------------------------------------------------------------

void TSeatPage::ShowSubPage(int index) {
  // An index outside the four sub-pages is ignored.
  if (index < 0 || index >= m_subPages->count()) return;
  m_subPages->setCurrentIndex(index);
  static const char* const buttons[] = {"But_ClientList", "But_ErrorLog", "But_HardwareInfo", "But_StatusInfo"};
  // Keeps the tab buttons in step when the page is switched from code; the button is found by
  // object name under the page.
  if (auto* button = m_subPages->parentWidget()->findChild<QPushButton*>(buttons[index])) button->setChecked(true);
}

namespace {

// Sorts a list's rows keeping its current row and selection.
void sortKeeping(QTreeWidget* list, int (*compare)(const QTreeWidgetItem*, const QTreeWidgetItem*, int, bool),
                 int column, bool numeric) {
  // The current row and selection are held as item pointers, which stay valid because sorting only
  // reorders the same items.
  QTreeWidgetItem* current = list->currentItem();
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  // Keeps the sort and the restore below from sending the list's change signals.
  const QSignalBlocker quiet(list);
  SortRows(list, compare, column, numeric);
  // NoUpdate makes the row current without replacing the selection that is restored next.
  if (current) list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  for (QTreeWidgetItem* row : selected) row->setSelected(true);
}

bool numericColumn(const QTreeWidget* list, int column) {
  return list->property(kNumericColumns).toList().contains(column);
}

int ascendingOrder(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column, bool numeric) {
  return SortByColumn(a, b, column, numeric, true);
}

int descendingOrder(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column, bool numeric) {
  return SortByColumn(a, b, column, numeric, false);
}

}  // namespace

void TSeatPage::sortOther(QTreeWidget* list, int column, bool numeric) {
  // The direction is read, used for this sort and flipped for the next click.
  const bool ascending = list->property(kDirectionFlag).toBool();
  sortKeeping(list, ascending ? ascendingOrder : descendingOrder, column, numeric);
  list->setProperty(kDirectionFlag, !ascending);
}

void TSeatPage::Lv_ClientListColumnClick(int column) {
  // Remembered for the timer's resorts.
  m_sortColumn = column;
  // The seat list always sorts through SortClientList and has no direction toggle; it then scrolls
  // to the top.
  sortKeeping(m_clientList, SortClientList, column, numericColumn(m_clientList, column));
  m_clientList->scrollToTop();
}

// Shared by the alarm log and the hardware list, each keeping its own direction flag.
void TSeatPage::Lv_ErrorLogColumnClick(QTreeWidget* list, int column) { sortOther(list, column, numericColumn(list, column)); }

void TSeatPage::Lv_StatusInfoColumnClick(int column) {
  sortOther(m_statusList, column, numericColumn(m_statusList, column));
}

void TSeatPage::Timer_SortClientListTimer() {
  // Resorts only after AddPcRow or SetPcProtectState has run since the last tick, and only when
  // the last clicked column is the name or billing; otherwise the order from the last click
  // stands.
  if (!m_resortPending) return;
  m_resortPending = false;
  if (m_sortColumn == kName || m_sortColumn == kBilling)
    sortKeeping(m_clientList, SortClientList, m_sortColumn, numericColumn(m_clientList, m_sortColumn));
}

bool TSeatPage::eventFilter(QObject* watched, QEvent* event) {
  // Only presses on the seat list's viewport are looked at.
  if (watched == m_clientList->viewport() && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    Lv_ClientListMouseDown(mouse->position().toPoint(), mouse->button());
  }
  // The event is not consumed, so the list still handles the press itself.
  return QObject::eventFilter(watched, event);
}

void TSeatPage::Lv_ClientListMouseDown(const QPoint& at, Qt::MouseButton button) {
  // Only a right-click on a row opens the menu, and that row becomes current first.
  if (button != Qt::RightButton) return;
  QTreeWidgetItem* row = m_clientList->itemAt(at);
  if (!row) return;
  m_clientList->setCurrentItem(row);
  m_menuSeat = row->text(kName);
  // The commands are enabled only for a seat whose state is "1".
  const bool online = row->text(kState) == "1";
  for (QAction* item : {m_shutDown, m_reboot, m_lock}) item->setEnabled(online);
  // The menu opens at the press, mapped from viewport to screen coordinates.
  if (PopupMenu) PopupMenu(m_clientList->viewport()->mapToGlobal(at));
}

void TSeatPage::control(int command, const char* question) {
  // The seat the menu was opened for, by its name: while the menu is open a core restart or a
  // dropped link empties the list and fills it again, another row then being the current one.
  const QString name = m_menuSeat;
  // Empty only until the first right-click on a row.
  if (name.isEmpty()) return;
  const std::string what = name.toStdString() + " command " + std::to_string(command);
  if (!pcRow(name)) {
    log("TSeatPage.ClientControl", what + ": the seat left the list while the menu was open, nothing sent");
    return;
  }
  // Only the name outlives the question: its event loop goes on taking the core's packets, so a
  // dropped link (the lists emptied) or the seat leaving the list deletes the row meanwhile.
  if (!Ask || !Ask(QString::fromUtf8(question) + name + QString::fromUtf8("]吗？"), QString::fromUtf8(ui::caption::kHint))) return;
  const QTreeWidgetItem* row = pcRow(name);
  if (!row) {
    log("TSeatPage.ClientControl", what + ": the seat left the list during the question, nothing sent");
    return;
  }
  // Counts as failed when no THttp has been set.
  const bool ok = m_http && m_http->ClientControl(name.toStdString(), row->text(kIp).toStdString(), command);
  log("TSeatPage.ClientControl", what + (ok ? ": done" : ": failed"));
  // Only a failure shows a dialog; success is only logged.
  if (!ok && ShowError) ShowError(QString::fromUtf8("提交信息失败，请重试！"), QString::fromUtf8(ui::caption::kHint));
}

void TSeatPage::N_ShutDownClick() {
  // A click on an action that was disabled for the menu's seat does nothing.
  if (m_shutDown->isEnabled()) control(kShutDown, "确定要关闭计算机[");
}

void TSeatPage::N_RebootClick() {
  if (m_reboot->isEnabled()) control(kReboot, "确定要重启计算机[");
}

void TSeatPage::N_LockClick() {
  if (m_lock->isEnabled()) control(kLock, "确定要锁定计算机[");
}

}  // namespace quorvan::console
