/*
 * The console's main window. It builds a frameless window with a top bar of page buttons, a stack
 * of pages (calls, songs, broadcast, draws, cashier, seats) and a bottom status bar, and it routes
 * each page's hooks for sending packets, notices, logging and HTTP back through the window.
 * FormCreate reads Console.Ini, may ask for the server address, checks for an update, and creates
 * the HTTP client, the call dialogs, the call page and the TCP link before it runs the log-in.
 * FormShow then centres the window and starts the notice page timer, seat sorting, the link and
 * the heartbeat. DoReadOneInfo sends each received packet, by its code, to the call page, the link
 * panel, the update notice, the broadcast, volume or news parts, or the room pages. Unread calls
 * blink the tray icon, and tray clicks or the auto-alert timer open the dialog of the newest
 * unread call.
 */
#include "console/TFrm_Console.h"

#include "common/ui/Captions.h"
#include "common/ui/PlainMessageBox.h"
#include "common/CipherEnvelope.h"
#include "common/TInstalledUpdateWait.h"
#include "common/TLog.h"
#include "common/UExeUpdate.h"
#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "common/protocol/TUpdateNoticeRec.h"
#include "common/transport/TTCPClientObject.h"
#include "common/ui/TFrm_IpInput.h"
#include "common/ui/TWindowDrag.h"
#include "common/ui/TrayMenuInWindow.h"
#include "console/ConsoleSettings.h"
#include "console/JsonFields.h"
#include "console/calls/TCallPage.h"
#include "console/calls/TCallRowDelegate.h"
#include "console/TConsoleHelpers.h"
#include "console/calls/TFrm_CallInfo.h"
#include "console/notices/TCafeNews.h"
#include "console/notices/TFrm_Notice.h"
#include "console/notices/TFrm_Web.h"
#include "console/TUserHintWindow.h"
#include "console/seats/TSeatPage.h"
#include "console/songs/TSongPage.h"
#include "console/cashier/TFrm_Cashier.h"
#include "console/cashier/TFrm_PosSelect.h"
#include "console/cashier/TFrm_Post.h"
#include "platform/KeyboardInput.h"
#include "console/voice/TBroadcastPage.h"
#include "console/draws/TDrawPage.h"
#include "console/voice/TVolumePanel.h"
#include "platform/FileVersion.h"
#include "platform/GlobalHotKey.h"
#include "platform/IniFile.h"
#include "platform/Json.h"
#include "platform/MediaPlayerCheck.h"
#include "platform/ProgramFolder.h"
#include "platform/TrayHost.h"

#include <QApplication>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quorvan::console {

namespace {

// A flood from the core must not grow the log with it: per second at most this many lines of
// received packets and of unreadable data (the class's limits), each showing a bounded head.
constexpr std::size_t kLogHeadBytes = 64;

// Returns an empty string for a zero count. Otherwise it builds a suffix for a rate-limited log
// line, so the skipped lines are still counted. For example, 12 with "unreadable chunks not
// logged" gives " (12 unreadable chunks not logged before)".
std::string countedText(std::uint64_t count, const char* what) {
  return count ? " (" + std::to_string(count) + " " + what + " before)" : std::string();
}

// The tray tooltip while no call is unread. startBlink replaces it with the unread count, and
// stopBlink and the call double click put it back.
const QString kTrayHint = QString::fromUtf8(ui::caption::kConsoleShort);
// The link label's colour when the link is lost or the core reports a fault. White is used when
// all is well.
const QColor kFaultColour(191, 191, 255);

// Draws a filled circle of 28 pixels, inset by 2, on a transparent 32×32 pixmap. The two icons
// made from it are the tray's steady state and its blink state.
QIcon roundIcon(const QColor& colour) {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(colour);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, 28, 28);
  return QIcon(picture);
}

// The bottom bar: the link, the shift and the cafe messages on the left, the links and the hot
// key's hint on the right. Where one row cannot hold both (a long operator name at the window's
// first size) the right group goes to a second row rather than covering who is logged in.
class TBottomBar : public QWidget {
 public:
  // A single box layout holds the left and right groups. Each group gets its own zero-margin
  // horizontal row, so callers add their labels to the layouts of Left() and Right(). The bar
  // starts as one row, and fit() may turn it into two.
  explicit TBottomBar(QWidget* parent) : QWidget(parent) {
    m_rows = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_rows->setContentsMargins(6, 2, 6, 2);
    m_rows->setSpacing(kGap);
    // Loops over the addresses of the two members, so both groups are built the same way and
    // stored in place.
    for (QWidget** group : {&m_left, &m_right}) {
      *group = new QWidget(this);
      auto* row = new QHBoxLayout(*group);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(4);
    }
    m_rows->addWidget(m_left, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_rows->addWidget(m_right, 0, Qt::AlignRight | Qt::AlignVCenter);
  }
  QWidget* Left() const { return m_left; }
  QWidget* Right() const { return m_right; }

 protected:
  bool event(QEvent* event) override {
    // A label's new text (the operator, the message count) asks for a new layout.
    if (event->type() == QEvent::LayoutRequest) fit();
    return QWidget::event(event);
  }
  // Refits after the base handling, because a narrower width may no longer hold both groups in one
  // row.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    fit();
  }

 private:
  static constexpr int kGap = 16;
  // Adds the margins, both groups' size hints and the gap to get the width one row needs. With
  // margins of 6+6, a left group of 500, the gap of 16 and a right group of 300, one row needs
  // 828. At the first width of 790 the bar stacks; at 900 it stays one row. Returning when the
  // direction already matches keeps a layout request from triggering another change. Stacked rows
  // get no spacing, so the second row sits right under the first.
  void fit() {
    const QMargins m = m_rows->contentsMargins();
    const int oneRow = m.left() + m_left->sizeHint().width() + kGap + m_right->sizeHint().width() + m.right();
    const auto direction = oneRow > width() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (m_rows->direction() == direction) return;
    m_rows->setDirection(direction);
    m_rows->setSpacing(direction == QBoxLayout::LeftToRight ? kGap : 0);
  }

  QBoxLayout* m_rows = nullptr;
  QWidget* m_left = nullptr;
  QWidget* m_right = nullptr;
};

}  // namespace

// Fills every hook the options left empty with the platform default: the media check, program
// path, own version and tray host check. It also sets the window's UI hooks: message boxes,
// notices, URL opening, the address dialog and the log-in runner. Later code reaches these only
// through the stored members. The widgets are built last, once the hooks exist.
TFrm_Console::TFrm_Console(TConsoleOptions options, common::TLog* log, platform::MainThread& main, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Window), m_options(std::move(options)), m_log(log), m_main(main) {
  setObjectName("TFrm_Console");
  if (!m_options.mediaCheck) m_options.mediaCheck = [](std::string* why) { return platform::MediaPlayerUsable(why); };
  // Ends the Qt event loop. Quit and a cancelled renewed log-in call it after closing the window.
  EndProgram = [] { QApplication::quit(); };
  // Replies of the web service among the texts: shown as text.
  ShowMessage = [this](const QString& text) {
    ui::ShowPlainMessage(this, QMessageBox::Information, QString::fromUtf8(ui::caption::kHint), text);
  };
  ShowFailure = [this](const QString& text, const QString& caption) {
    ui::ShowPlainMessage(this, QMessageBox::Warning, caption, text);
  };
  if (m_options.programPath.empty()) m_options.programPath = platform::ExecutablePath();
  if (m_options.ownVersion.empty()) m_options.ownVersion = platform::OwnFileVersion();
  {
    // A default TSelfUpdateStart supplies the updater writer and starter. StartSelfUpdate copies
    // these two members into each new instance it makes, so replacing them here changes how every
    // later update is written and launched.
    const common::TSelfUpdateStart defaults(m_options.programFolder, m_options.programPath);
    WriteUpdater = defaults.WriteUpdater;
    StartUpdater = defaults.StartUpdater;
  }
  if (!m_options.hasTrayHost) m_options.hasTrayHost = [] { return platform::HasTrayHost(); };
  ShowNotice = [this](const QString& html, const QString& data, int type) { PopNotice(html, data, type); };
  OpenUrl = [](const QString& address) { return QDesktopServices::openUrl(QUrl(address)); };
  // Returns the address picked in the dialog, or an empty string on cancel. FormCreate treats the
  // empty string as the end of the start-up. The dialog's discovery uses the UDP port FormCreate
  // has already read from Console.Ini.
  AskAddress = [this]() {
    ui::TFrm_IpInput dialog(this);
    dialog.SetDiscoverPort(m_serverUdpPort);
    dialog.SetDiscoverHost(m_options.discoverHost);
    return dialog.exec() == QDialog::Accepted ? dialog.GetIp() : std::string();
  };
  RunLoginWindow = [](TFrm_Login& window) { return window.exec() == QDialog::Accepted; };
  buildWindow();
}

// Stops every timer and drops the link first, so no timeout or link callback that captured this
// window runs while the windows and pages it owns are being deleted. The windows it deletes are
// those made without a parent (notice, post, sales query, web, both call dialogs) and the song and
// seat pages.
TFrm_Console::~TFrm_Console() {
  m_heartbeat.stop();
  m_blink.stop();
  m_autoAlert.stop();
  m_waitLogin.stop();
  m_initializeWeb.stop();
  m_link.reset();
  delete m_notice;
  delete m_post;
  delete m_posSelect;
  delete m_web;
  delete m_songPage;
  delete m_seatPage;
  if (m_hotKey) m_hotKey->Unregister();
  delete m_callDialog;
  delete m_goodsDialog;
}

void TFrm_Console::buildWindow() {
  setWindowTitle(QString::fromUtf8(ui::caption::kConsole));
  setStyleSheet("#TFrm_Console { background: rgb(245,245,245); }");
  setAttribute(Qt::WA_StyledBackground);
  resize(790, 591);
  setMinimumSize(400, 300);
  // The margin is the sizing border: the window itself gets the mouse there.
  setMouseTracking(true);
  auto* layout = new QVBoxLayout(this);
  // The outer margin equals kBorderBand. Mouse events that land on the window itself in that band
  // are hit-tested for resizing by mousePressEvent and mouseMoveEvent.
  layout->setContentsMargins(kBorderBand, kBorderBand, kBorderBand, kBorderBand);
  layout->setSpacing(0);

  auto* top = new QWidget(this);
  top->setObjectName("Pnl_Top");
  top->setAttribute(Qt::WA_StyledBackground);
  top->setStyleSheet("#Pnl_Top { background: rgb(34,120,190); } #Pnl_Top QLabel { color: white; }"
                     " #Pnl_Top QPushButton { color: white; border: none; padding: 6px 6px; }"
                     " #Pnl_Top #But_Min, #Pnl_Top #But_Max, #Pnl_Top #But_Close { padding: 6px 10px; }"
                     " #Pnl_Top QPushButton:checked { background: rgb(20,90,150); }");
  auto* topRow = new QHBoxLayout(top);
  // Narrow side margins and page buttons: at the first size the ticker gets the room they leave.
  constexpr int kTopRowSide = 4;
  const QMargins rowMargins = topRow->contentsMargins();
  topRow->setContentsMargins(kTopRowSide, rowMargins.top(), kTopRowSide, rowMargins.bottom());
  auto* title = new QLabel(QString::fromUtf8(ui::caption::kConsole), top);
  QFont big = title->font();
  big.setBold(true);
  big.setPointSize(big.pointSize() + 2);
  title->setFont(big);
  topRow->addWidget(title);
  m_pages = new QStackedWidget(this);
  m_pages->setObjectName("Pc_Main");
  struct Page {
    const char* name;
    const char* caption;
  };
  // Each page's stack index is its position here: 0 calls, 1 songs, 2 broadcast, 3 draws, 4
  // cashier, 5 hand-over (an empty page), 6 seats. The later code takes pages by these indexes
  // (widget(0) to widget(6), setCurrentIndex(0) and (1)), so the order must not change.
  const Page pages[] = {{"But_Voice", "呼叫信息"}, {"But_Music", "点歌"},      {"But_HandCall", "广播"},
                        {"But_Reward", "抽奖"},    {"But_GoodsPos", "收银"},   {"But_HandOver", "交班"},
                        {"But_Protect", "机器"}};
  for (const Page& p : pages) {
    auto* button = new QPushButton(QString::fromUtf8(p.caption), top);
    button->setObjectName(p.name);
    // The bar's buttons never take the focus: keys stay where the operator works (the cashier).
    button->setFocusPolicy(Qt::NoFocus);
    const bool handOver = QString(p.name) == "But_HandOver";
    // The hand-over is a window of the cashier, not a page: its button leaves the page as it is.
    button->setCheckable(!handOver);
    button->setAutoExclusive(!handOver);
    topRow->addWidget(button);
    auto* page = new QWidget(m_pages);
    // Each page is named after its button, for example "But_Voice" becomes "Ts_Voice".
    page->setObjectName(QString(p.name).replace("But_", "Ts_"));
    const int index = m_pages->addWidget(page);
    // Hand-over gets a page, so the indexes after it stay in line, but no click ever shows that
    // page.
    if (!handOver) connect(button, &QPushButton::clicked, this, [this, index] { m_pages->setCurrentIndex(index); });
    if (QString(p.name) == "But_Voice") m_voiceButton = button;
    // The cashier and hand-over buttons stay hidden until afterLogin shows them, because both need
    // a logged-in shift.
    if (QString(p.name) == "But_GoodsPos" || QString(p.name) == "But_HandOver") button->hide();
  }
  topRow->addStretch();
  m_tickerLabel = new QLabel(top);
  topRow->addWidget(m_tickerLabel, 1);
  const char* frame[][2] = {{"But_Min", "—"}, {"But_Max", "□"}, {"But_Close", "×"}};
  for (const auto& f : frame) {
    auto* button = new QPushButton(QString::fromUtf8(f[1]), top);
    button->setObjectName(f[0]);
    button->setFocusPolicy(Qt::NoFocus);
    topRow->addWidget(button);
  }
  // These lookups find the frame buttons by the object names set in the loop above, so each name
  // must stay unique inside the top panel.
  connect(top->findChild<QPushButton*>("But_Min"), &QPushButton::clicked, this, &QWidget::showMinimized);
  connect(top->findChild<QPushButton*>("But_Max"), &QPushButton::clicked, this,
          [this] { isMaximized() ? showNormal() : showMaximized(); });
  connect(top->findChild<QPushButton*>("But_Close"), &QPushButton::clicked, this, &QWidget::close);
  layout->addWidget(top);

  // The call page.
  auto* voicePage = m_pages->widget(0);
  auto* voiceLayout = new QVBoxLayout(voicePage);
  m_voiceList = new QTreeWidget(voicePage);
  m_voiceList->setObjectName("Lv_VoiceInfo");
  m_voiceList->setRootIsDecorated(false);
  m_voiceList->setColumnCount(TCallPage::kColumnCount);
  m_voiceList->setHeaderLabels({QString::fromUtf8("客户机"), QString::fromUtf8("呼叫类型"), QString::fromUtf8("次数"),
                                QString::fromUtf8("时间"), "IP", QString::fromUtf8("呼叫内容"), "key", "id", "state",
                                "time"});
  // The columns from kKey to the end are hidden. They carry the client key, the call id, the
  // answered state and the raw time that the double click reads.
  for (int c = TCallPage::kKey; c < TCallPage::kColumnCount; ++c) m_voiceList->setColumnHidden(c, true);
  m_voiceList->setColumnWidth(TCallPage::kPc, 90);
  m_voiceList->setColumnWidth(TCallPage::kKind, 90);
  m_voiceList->setColumnWidth(TCallPage::kCount, 45);
  m_voiceList->setColumnWidth(TCallPage::kTime, TCallPage::TimeColumnWidth(m_voiceList));
  m_voiceList->setColumnWidth(TCallPage::kIp, 100);
  // Rows of their own height: a goods order's text runs over several lines.
  m_voiceList->setItemDelegate(new TCallRowDelegate(m_voiceList));
  SetGradientHeader(m_voiceList);
  connect(m_voiceList, &QTreeWidget::itemDoubleClicked, this, [this] { Lv_VoiceInfoDblClick(); });
  voiceLayout->addWidget(m_voiceList);

  // Every page's SendPacket goes through the window's SendPacket, which drops the packet while no
  // link exists.
  m_songPage = new TSongPage(m_pages->widget(1), m_main);
  m_songPage->SendPacket = [this](const std::string& packet) { SendPacket(packet); };
  // Each ShowNotice wrapper records the HTML in m_lastNotice before it forwards to the window's
  // ShowNotice. The draw, seat, news and call pages repeat the same pattern.
  m_songPage->ShowNotice = [this](const QString& html, const QString& data, int type) {
    m_lastNotice = html;
    if (ShowNotice) ShowNotice(html, data, type);
  };
  m_songPage->Log = [this](const std::string& source, const std::string& text) { log(source, text); };
  m_volumePanel = new TVolumePanel(this);
  m_volumePanel->SendPacket = [this](const std::string& packet) { SendPacket(packet); };
  m_broadcastPage = new TBroadcastPage(m_pages->widget(2));
  m_broadcastPage->SendPacket = [this](const std::string& packet) { SendPacket(packet); };
  // Reads the volume panel's custom tag at the time of each broadcast, not once here.
  m_broadcastPage->BroadcastVolume = [this] { return m_volumePanel->Tag(TVolumePanel::kCustom); };
  // One volume panel serves both pages. It toggles next to whichever button, found by name,
  // belongs to the page that asked.
  m_broadcastPage->VolumeClicked = [this] { m_volumePanel->Toggle(findChild<QWidget*>("But_Volume")); };
  m_songPage->VolumeClicked = [this] { m_volumePanel->Toggle(findChild<QWidget*>("But_Volume1")); };
  m_drawPage = new TDrawPage(m_pages->widget(3));
  m_drawPage->ShowNotice = [this](const QString& html, const QString& data, int type) {
    m_lastNotice = html;
    if (ShowNotice) ShowNotice(html, data, type);
  };
  m_drawPage->ShowMessage = [this](const QString& text) {
    if (ShowMessage) ShowMessage(text);
  };
  m_drawPage->Log = [this](const std::string& source, const std::string& text) { log(source, text); };
  auto* goodsPage = m_pages->widget(4);
  auto* goodsLayout = new QVBoxLayout(goodsPage);
  goodsLayout->setContentsMargins(0, 0, 0, 0);
  // The cashier gets the goods table and the same Console.Ini file that FormCreate later reads.
  m_cashier = new TFrm_Cashier(m_goods, m_options.programFolder / "Console.Ini", goodsPage);
  goodsLayout->addWidget(m_cashier);
  // m_http is created only in FormCreate, and these hooks dereference it when called. The cashier
  // and post hooks must therefore not run before FormCreate has made it.
  m_cashier->SendSale = [this](const std::string& json) { return m_http->SetOneSellOfJson(json); };
  m_cashier->RefreshGoods = [this] {
    // The cashier's refresh discards the handed-over amount, which only the post window's refresh
    // passes back to its caller.
    double handedOver = 0;
    return m_http->RefreshGoods(m_login.reply.netBar, m_login.reply.ip, m_login.user, m_login.password, m_goods,
                                handedOver);
  };
  m_cashier->Activated = [this] {
    if (!m_login.offline) Activate();
  };
  m_cashier->Log = [this](const std::string& source, const std::string& text) { log(source, text); };
  m_seatPage = new TSeatPage(m_pages->widget(6), m_main);
  m_seatPage->ShowNotice = [this](const QString& html, const QString& data, int type) {
    m_lastNotice = html;
    if (ShowNotice) ShowNotice(html, data, type);
  };
  m_seatPage->Log = [this](const std::string& source, const std::string& text) { log(source, text); };
  m_cashier->TypeText = [](const std::string& code, std::string* why) {
    return platform::TypeIntoFocusedWindow(code, why);
  };
  m_cashier->ShowSalesQuery = [this] {
    TFrm_PosSelect* query = SalesQueryWindow();
    query->showNormal();
    query->raise();
    query->activateWindow();
  };
  // The post window has no parent, so it is a separate top-level window. It is centred on the
  // console through CentreOn and deleted by the destructor.
  m_post = new TFrm_Post;
  m_post->CentreOn = this;
  m_post->Shift = [this] { return m_login.reply.shift; };
  m_post->RefreshGoods = [this](TGoodsTable& goods, double& upMoney) {
    return m_http->RefreshGoods(m_login.reply.netBar, m_login.reply.ip, m_login.user, m_login.password, goods, upMoney);
  };
  m_post->GetSell = [this](std::string& reply) {
    const TWorkGroupInfo& s = m_login.reply.shift;
    // Asks for the sales of the shift's counter from the shift's start time up to now, with the
    // current local time converted to Unix time.
    return m_http->GetSell(s.market_id, s.bill_begindate_int, common::LocalToUnix(QDateTime::currentDateTime()), reply);
  };
  m_post->PostHandOver = [this](const THandOverValues& values, std::string& printUrl, int& printType) {
    // Works on a copy, so the caller's values stay as given. The copy gets the current log-in's
    // credentials, IP and net bar before it is posted.
    THandOverValues v = values;
    v.user = m_login.user;
    v.password = m_login.password;
    v.ip = m_login.reply.ip;
    v.netBar = m_login.reply.netBar;
    return m_http->GetApplicationData(v, printUrl, printType);
  };
  m_post->OpenUrl = [this](const QString& address) { return OpenNoticeUrl(address); };
  // A finished hand-over starts m_waitLogin. Its tick hides the console and runs the log-in for
  // the next operator.
  m_post->HandedOver = [this] { StartRenewedLogin(); };
  m_post->Log = [this](const std::string& source, const std::string& text) { log(source, text); };
  m_cashier->ShowHandOverWindow = [this] {
    m_post->showNormal();
    m_post->raise();
    m_post->activateWindow();
  };
  connect(findChild<QPushButton*>("But_HandOver"), &QPushButton::clicked, this, [this] { m_cashier->ShowHandOver(); });
  connect(findChild<QPushButton*>("But_GoodsPos"), &QPushButton::clicked, this, [this] { m_cashier->setFocus(); });
  layout->addWidget(m_pages, 1);

  auto* bar = new TBottomBar(this);
  QWidget* bottom = bar;
  bottom->setObjectName("Pnl_Bottom");
  bottom->setAttribute(Qt::WA_StyledBackground);
  bottom->setStyleSheet("#Pnl_Bottom { background: rgb(34,120,190); } #Pnl_Bottom QLabel { color: white; }");
  QWidget* statusGroup = bar->Left();
  auto* statusRow = static_cast<QHBoxLayout*>(statusGroup->layout());
  m_linkImage = new QLabel(statusGroup);
  m_linkImage->setObjectName("Img_Link");
  m_linkImage->setFixedSize(16, 16);
  statusRow->addWidget(m_linkImage);
  m_linkLabel = new QLabel(statusGroup);
  m_linkLabel->setObjectName("Lbl_Link");
  statusRow->addWidget(m_linkLabel);
  statusRow->addSpacing(12);
  // A placeholder. runLogin replaces it with the shift, counter and operator of each log-in.
  m_workInfo = new QLabel(QString::fromUtf8("当前班次: 操作员:"), statusGroup);
  // The shift's, counter's and operator's names come from the web service: shown as received.
  m_workInfo->setTextFormat(Qt::PlainText);
  m_workInfo->setObjectName("Lbl_WorkInfo");
  statusRow->addWidget(m_workInfo);
  statusRow->addSpacing(8);
  m_messageLabel = new QLabel(statusGroup);
  m_messageLabel->setObjectName("Lbl_Message");
  m_messageLabel->setCursor(Qt::PointingHandCursor);
  m_messageLabel->setText(QString::fromUtf8("网吧留言[0]"));
  statusRow->addWidget(m_messageLabel);
  // The back office, help and feedback: links of the bottom bar, then the hot key's hint.
  QWidget* linkGroup = bar->Right();
  auto* linkRow = static_cast<QHBoxLayout*>(linkGroup->layout());
  // Wraps the HTML-escaped caption in an anchor, so the label emits linkActivated on a click. The
  // slot is connected with the bar as its context, so it is dropped together with the bar.
  auto link = [bottom, linkGroup, linkRow](const char* name, const QString& text, auto slot) {
    auto* label = new QLabel(QString("<a href='#' style='color:white; text-decoration:none'>%1</a>").arg(text.toHtmlEscaped()), linkGroup);
    label->setObjectName(name);
    label->setCursor(Qt::PointingHandCursor);
    QObject::connect(label, &QLabel::linkActivated, bottom, slot);
    linkRow->addWidget(label);
    linkRow->addSpacing(8);
    return label;
  };
  link("Lbl_V", QString::fromUtf8("后台登陆"), [this] { Lbl_VClick(); });
  link("But_BackManage", QString::fromUtf8("云平台管理"), [this] { But_BackManageClick(); });
  link("Pnl_Help", QString::fromUtf8("帮助中心"), [this] { Pnl_HelpClick(); });
  link("Pnl_Idea", QString::fromUtf8("意见反馈"), [this] { Pnl_IdeaClick(); });
  auto* hotKeyHint = new QLabel(QString::fromUtf8("F9 隐藏/显示窗体"), linkGroup);
  hotKeyHint->setObjectName("Lbl_HotKeyHint");
  linkRow->addWidget(hotKeyHint);
  m_backLoginMenu = new QMenu(this);
  m_backLoginMenu->setObjectName("Pm_BackLogin");
  // Item i opens back-office page i + 1 (1 to 5) through SelectBackPage. Page 1 can also be opened
  // from the message label and the "selectmessage" command, and page 6 only through "wininfo".
  const char* backPages[] = {"查看留言", "幸运点管理", "奖品领取", "商品进货", "商品上架"};
  const char* backItems[] = {"N1", "N3", "N4", "N5", "N6"};
  for (int i = 0; i < 5; ++i) {
    QAction* item = m_backLoginMenu->addAction(QString::fromUtf8(backPages[i]));
    item->setObjectName(backItems[i]);
    item->setData(i + 1);
    connect(item, &QAction::triggered, this, [this, i] { SelectBackPage(i + 1); });
  }
  // The news object owns the ticker text on the top bar and the message count on the bottom bar,
  // and it reacts to clicks on both.
  m_news = new TCafeNews(m_tickerLabel, m_messageLabel, this);
  // Only the top panel (its title label included) moves the window; the news ticker on it keeps
  // its own clicks while it shows.
  auto* drag = new ui::TWindowDrag(this);
  drag->AddArea(top);
  drag->Exclude(m_tickerLabel);
  // Its borders size it by a held move.
  m_resize = new ui::THeldMove(this);
  drag->DoubleClicked = [this] { isMaximized() ? showNormal() : showMaximized(); };
  m_news->ShowNotice = [this](const QString& html, const QString& data, int type) {
    m_lastNotice = html;
    if (ShowNotice) ShowNotice(html, data, type);
  };
  m_news->OpenUrl = [this](const QString& address) { return OpenNoticeUrl(address); };
  m_news->MessagesClicked = [this] { SelectBackPage(1); };
  layout->addWidget(bottom);

  // Icon 0 is the steady state and icon 1 the blink state. The blink timer switches between them
  // by index.
  m_icons[0] = roundIcon(QColor(34, 120, 190));
  m_icons[1] = roundIcon(QColor(255, 160, 0));
  setWindowIcon(m_icons[0]);
  m_trayHint = kTrayHint;
  m_tray = new QSystemTrayIcon(m_icons[0], this);
  m_tray->setObjectName("RzTrayIcon");
  m_tray->setToolTip(m_trayHint);
  m_trayMenu = new QMenu(this);
  m_trayMenu->setObjectName("Pm_Tray");
  m_trayMenu->addAction(QString::fromUtf8("显示"), this, &TFrm_Console::Activate)->setObjectName("N_Show");
  m_trayMenu->addAction(QString::fromUtf8("退出"), this, &TFrm_Console::Quit)->setObjectName("N_Close");
  m_tray->setContextMenu(m_trayMenu);
  // Without a tray host the menu is the context menu of the window's top and bottom bars (not of
  // the lists, which have menus of their own or none).
  for (QWidget* bar : {top, bottom}) ui::OfferTrayMenuInWindow(bar, m_trayMenu, [this] { return m_options.hasTrayHost(); });
  // Only a Trigger (a plain click) acts. It counts as a real click, so TrayClicked also brings the
  // window forward.
  connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) TrayClicked(true);
  });
  m_blink.setInterval(kBlinkMs);
  connect(&m_blink, &QTimer::timeout, this, [this] {
    // Flips the index between 0 and 1 on each tick.
    m_blinkIcon = 1 - m_blinkIcon;
    m_tray->setIcon(m_icons[m_blinkIcon]);
  });
  m_heartbeat.setInterval(kHeartbeatMs);
  // Stops during the send and restarts afterwards, and any exception is swallowed, so a failed
  // send never ends the heartbeats and the interval counts from the end of the send.
  connect(&m_heartbeat, &QTimer::timeout, this, [this] {
    m_heartbeat.stop();
    try {
      SendHeartbeat();
    } catch (...) {
    }
    m_heartbeat.start();
  });
  // afterLogin starts this timer only when the log-in reply asks for automatic alerts.
  m_autoAlert.setInterval(kAutoAlertMs);
  connect(&m_autoAlert, &QTimer::timeout, this, &TFrm_Console::autoAlertTick);
  m_waitLogin.setInterval(kWaitLoginMs);
  connect(&m_waitLogin, &QTimer::timeout, this, &TFrm_Console::waitLoginTick);
  m_notice = new TFrm_Notice;
  m_notice->Log = [this](const std::string& text) { log("TFrm_Notice", text); };
  m_notice->OnCommand = [this](const TNoticeCommand& command) { NoticeCommand(command); };
  // Single shot, started by FormShow. It loads the alert page from the core's HTTP address
  // kInitializeWebMs after the window shows, when m_http is sure to exist.
  m_initializeWeb.setSingleShot(true);
  m_initializeWeb.setInterval(kInitializeWebMs);
  connect(&m_initializeWeb, &QTimer::timeout, this, [this] {
    m_notice->LoadPage(QUrl(QString::fromStdString(m_http->BaseUrl() + "/Client/Image/Html/alert.html")));
  });
  // The children keep the plain cursor whatever the border shows.
  for (QWidget* child : {top, static_cast<QWidget*>(m_pages), bottom}) child->setCursor(Qt::ArrowCursor);
}

void TFrm_Console::log(const std::string& source, const std::string& text) {
  // Without a log object the line is dropped. Level and kind are always written as zero.
  if (m_log) m_log->AddLog(0, 0, source, text);
}

// Returns false whenever the console must not go on: the address was cancelled, an update took
// over, a stop was asked for, or the log-in was cancelled. Each of these paths sets m_quitting,
// which makes FormShow and Activate do nothing. True is returned only after afterLogin has run and
// m_started is set.
bool TFrm_Console::FormCreate() {
  if (m_options.hasTrayHost()) m_tray->show();
  if (m_options.hotKey) {
    m_hotKey = std::make_unique<platform::GlobalHotKey>(this);
    // A failed registration is logged and shown but does not stop the start. Only a successful one
    // connects the pressed signal.
    if (!m_hotKey->Register(platform::GlobalHotKey::Modifier::None, 9)) {
      log("TFrm_Console.FormCreate", "hot key F9: " + m_hotKey->lastError());
      ShowMessage(QString::fromUtf8("注册热键F9失败！"));
    } else {
      connect(m_hotKey.get(), &platform::GlobalHotKey::pressed, this, &TFrm_Console::HotKeyPressed);
    }
  }
  // The session ended while a message box of the start-up was up: the box is gone, so is the start.
  if (quitAsked()) return false;

  platform::IniFile ini(m_options.programFolder / "Console.Ini");
  platform::IniFile update(m_options.programFolder / "Update" / "Update.ini");
  m_envelopePhrase = common::ReadEnvelopePhrase(ini);
  m_serverIp = ini.readString("Settings", "ServerIp", "");
  m_serverUdpPort = ini.readInteger("Settings", "ServerUdpPort", ConsoleSettings::kDefaultServerUdpPort);
  // An empty ServerIp asks the operator. The answer is written back, so the next start does not
  // ask again.
  if (m_serverIp.empty()) {
    const std::string address = AskAddress();
    if (address.empty()) {
      m_quitting = true;
      return false;
    }
    m_serverIp = address;
    ini.writeString("Settings", "ServerIp", m_serverIp);
  }
  m_serverPort = ini.readInteger("Settings", "ServerPort", ConsoleSettings::kDefaultServerPort);
  m_httpPort = ini.readInteger("Settings", "HttpServerPort", ConsoleSettings::kDefaultHttpPort);
  // The host name is cut to 15 characters. It names this console as the responder in call dialogs
  // and as the confirmer of goods orders.
  m_computerName = QHostInfo::localHostName().left(15).toStdString();
  // Read with a default of true, and rewritten as true when it was false. A false value therefore
  // skips the update check at one start only.
  bool checkUpdate = update.readBool("Update", "IsUpdate", true);
  if (!checkUpdate) update.writeBool("Update", "IsUpdate", true);
  m_update.ownVersion = m_options.ownVersion;
  m_update.allowed = checkUpdate;
  // Names the running version, so an update can be told to have taken effect.
  log("TFrm_Console.FormCreate", "console version " + m_update.ownVersion + " started; core service at " + m_serverIp);
  // An update that left this version in place is not tried again at this start (it would loop).
  if (const std::string missed = common::TakeUpdateNotTaken(m_options.programFolder, m_update.ownVersion);
      !missed.empty() && checkUpdate) {
    checkUpdate = false;
    m_update.allowed = false;
    log("TFrm_Console.FormCreate", "the update to " + missed + " left version " + m_update.ownVersion +
                                       ": no update check at this start");
  }
  checkMediaPlayer();

  m_http = std::make_unique<THttp>("http://" + m_serverIp + ":" + std::to_string(m_httpPort));
  // Also from the seat-status worker: the log queues the line.
  m_http->Abandoned = [log = m_log](const std::string& command) {
    if (log) log->AddLog(0, 0, "THttp", "request abandoned at the stop: " + command);
  };
  m_songPage->SetProgramFolder(m_options.programFolder);
  m_songPage->SetCore(m_http->BaseUrl());
  m_seatPage->SetHttp(m_http.get());
  m_broadcastPage->SetHttp(m_http.get());
  m_drawPage->SetHttp(m_http.get());
  m_broadcastPage->SetProgramFolder(m_options.programFolder);
  const std::string phrases = (m_options.programFolder / "常用短语.txt").string();
  // Two call-info dialogs: kind 4 for calls and kind 5 for goods orders, the same kinds the double
  // click compares against TCallPage::KindText to pick one.
  m_callDialog = new TFrm_CallInfo(4, *m_http, phrases);
  m_goodsDialog = new TFrm_CallInfo(5, *m_http, phrases);
  for (TFrm_CallInfo* dialog : {m_callDialog, m_goodsDialog}) {
    dialog->responder = m_computerName;
    // Clearing m_dialogOpen lets the double click, tray clicks and the auto-alert open a dialog
    // again. While it is set, all three leave the list alone.
    dialog->Closed = [this] { m_dialogOpen = false; };
    // The core set the seat's calls read as it gave the history; its state packet follows. Taken
    // at once, so the automatic alert cannot reopen the dialog between an answer and that packet.
    dialog->HistoryRead = [this](const std::string& key) { m_calls->MarkRead(QString::fromStdString(key)); };
  }

  m_calls = std::make_unique<TCallPage>(m_voiceList);
  m_calls->ShowNotice = [this](const QString& html, const QString& data, int type) {
    m_lastNotice = html;
    if (ShowNotice) ShowNotice(html, data, type);
  };
  // Each change of the unread count starts the blink or updates its tooltip. AllRead stops it.
  m_calls->UnreadChanged = [this](int n) { startBlink(n); };
  m_calls->AllRead = [this] { stopBlink(); };

  common::TTCPClientSettings linkSettings = common::TTCPClientSettings::ForConsole();
  // The option overrides the console's reconnect period only when it is positive.
  if (m_options.reconnectMs > 0) linkSettings.reconnectPeriodMs = m_options.reconnectMs;
  m_link = std::make_unique<common::TTCPClientObject>(
      m_main, m_serverIp, common::TPacketFramer::ForProgram(common::TProgramKind::Console), m_serverPort,
      linkSettings);
  m_link->OnReadOneInfo = [this](const std::string& code, const std::string& packet) {
    // Packets read together with the close are handed over after it: they speak for a link that
    // is gone, and would fill the lists the close emptied until the core comes back.
    if (!Connected()) {
      logDropped("TFrm_Console.DoReadOneInfo", "read with the link's close", packet);
      return;
    }
    DoReadOneInfo(code, packet);
  };
  // Unreadable data, sent packets, failed sends and the link's open, close and failure all go to
  // the handlers under Link below.
  m_link->OnLostReadInfo = [this](const std::string& rest) { DoLostReadInfo(rest); };
  m_link->OnSendOverInfo = [this](const std::string& packet) { DoSendOverInfo(packet); };
  m_link->OnLostSendInfo = [this](const std::string& packet) { DoLostSendInfo(packet); };
  m_link->OnSocketOpen = [this](const std::string& a, int p) { DoSocketOpen(a, p); };
  m_link->OnSocketClose = [this](const std::string& a, int p) { DoSocketClose(a, p); };
  m_link->OnConnectFailed = [this](const std::string& a, int p, const std::string& why) { DoConnectFailed(a, p, why); };

  // The update check comes before the log-in. An updater that starts ends the start-up. Later,
  // m_update.allowed goes true even when this start skipped the check, so update notices from the
  // core can still offer a version.
  if (checkUpdate) {
    CheckUpdateInfo();
    if (StartSelfUpdate(m_update)) {
      m_quitting = true;
      return false;
    }
  }
  m_update.allowed = true;
  if (quitAsked()) return false;
  // A stop closes the log-in window too: said as such, not taken for a cancelled log-in.
  const bool loggedIn = runLogin();
  if (quitAsked() || !loggedIn) {
    m_quitting = true;
    return false;
  }
  afterLogin();
  m_started = true;
  return true;
}

// m_quitAsked is set only by Quit. Seeing it here logs the stop and marks the console as quitting,
// so callers simply return false.
bool TFrm_Console::quitAsked() {
  if (!m_quitAsked) return false;
  log("TFrm_Console.FormCreate", "asked to end during the start-up: the console ends");
  m_quitting = true;
  return true;
}

// Shared by the first log-in and each renewed log-in. The cashier buttons appear and the
// auto-alert follows the flag in the newest reply.
void TFrm_Console::afterLogin() {
  showCallPage();
  if (auto* b = findChild<QPushButton*>("But_GoodsPos")) b->show();
  if (auto* b = findChild<QPushButton*>("But_HandOver")) b->show();
  if (m_login.reply.autoAlert) m_autoAlert.start();
  else m_autoAlert.stop();
}

void TFrm_Console::checkMediaPlayer() {
  // The song preview needs a player that takes a file or an HTTP address; without one the
  // warning label stays.
  std::string why;
  if (!m_options.mediaCheck(&why)) {
    log("TFrm_Console.checkMediaPlayer", "no usable media player: " + why);
    m_songPage->SetPlayer(nullptr);
    return;
  }
  // The window owns the player and its audio output. The song page gets only the raw player
  // pointer, or null when no player is usable.
  m_mediaPlayer = std::make_unique<QMediaPlayer>();
  m_mediaOutput = std::make_unique<QAudioOutput>();
  m_mediaPlayer->setAudioOutput(m_mediaOutput.get());
  m_songPage->SetPlayer(m_mediaPlayer.get());
}

void TFrm_Console::StartRenewedLogin() { m_waitLogin.start(); }

// Built on the first request and kept afterwards. Later requests return the same window.
TFrm_PosSelect* TFrm_Console::SalesQueryWindow() {
  if (m_posSelect) return m_posSelect;
  m_posSelect = new TFrm_PosSelect(m_goodsClasses);
  m_posSelect->CentreOn = this;
  m_posSelect->CounterId = [this] { return m_login.reply.shift.market_id; };
  m_posSelect->SelectSell = [this](const std::string& json, std::string& reply) { return m_http->SelectSell(json, reply); };
  m_posSelect->Log = [this](const std::string& source, const std::string& text) { log(source, text); };
  return m_posSelect;
}

// Stops itself first, so one hand-over gives one log-in. The console is hidden during the log-in.
// On a cancel, m_closeToTray is cleared so close really closes before EndProgram ends the loop.
void TFrm_Console::waitLoginTick() {
  m_waitLogin.stop();
  hide();
  if (!runLogin()) {
    log("TFrm_Console.WaitLogin", "the next operator cancelled the log-in; the console ends");
    m_closeToTray = false;
    close();
    if (EndProgram) EndProgram();
    return;
  }
  afterLogin();
  showNormal();
  raise();
  activateWindow();
}

void TFrm_Console::CheckUpdateInfo() {
  // A core that does not answer must not hold up the start for long.
  m_http->SetReadTimeout(kUpdateCheckTimeoutMs);
  std::string reply;
  // A failed request logs nothing. A reply that offers no update logs the head of the reply and
  // leaves m_update as it was.
  if (m_http->GetUpdateInfo(reply) && !ReadUpdateInfo(reply, m_serverIp, m_update)) {
    log("TFrm_Console.CheckUpdateInfo", "no update offered: " + reply.substr(0, kLogHeadBytes));
  }
  m_http->SetReadTimeout(THttp::kDefaultReadTimeoutMs);
}

bool TFrm_Console::ReadUpdateInfo(const std::string& json, const std::string& serverIp, TUpdateInfo& info) {
  Json::Value root;
  if (!platform::JsonRead(json, root) || !root.isObject() || JsonInt(root["status"]) != 1) return false;
  const Json::Value& data = root["data"];
  if (!data.isObject()) return false;
  info.newVersion = JsonText(data["nowversions"]);
  info.updateUrl = "http://" + serverIp + ":" + std::to_string(JsonInt(data["httpport"])) + "/" + JsonText(data["updatdir"]);
  info.archiveName = JsonText(data["updateexe"]);
  return true;
}

// True means the console must end: either the updater started, or the installed update step
// finished and m_restartProgram names the program to start. Every other outcome logs why and
// returns false, so the console goes on.
bool TFrm_Console::StartSelfUpdate(const TUpdateInfo& info) {
  // A second press of the notice's button while the update step works asks nothing more.
  if (m_updateAsked) return false;
  common::TSelfUpdateStart start(m_options.programFolder, m_options.programPath);
  start.WriteUpdater = WriteUpdater;
  start.StartUpdater = StartUpdater;
  start.MayAskInstalledStep = true;
  std::string why;
  std::string askedId;
  switch (start.Run(info, why, &askedId)) {
    case common::TSelfUpdateStart::TResult::NotDue:
      return false;
    case common::TSelfUpdateStart::TResult::Started:
      if (!why.empty()) log("TFrm_Console.StartSelfUpdate", why);
      log("TFrm_Console.StartSelfUpdate", "updater started for version " + info.newVersion + ": the console ends");
      return true;
    case common::TSelfUpdateStart::TResult::Asked: {
      if (!why.empty()) log("TFrm_Console.StartSelfUpdate", why);
      log("TFrm_Console.StartSelfUpdate",
          "update to version " + info.newVersion + " asked of the installed update step: the console waits for it");
      m_updateAsked = true;
      std::string what;
      // Waits for the installed step to report on askedId. m_updateAsked is held for the whole
      // wait, so a second request returns at once.
      const bool installed = common::TInstalledUpdateWait::Wait(m_options.programFolder, askedId, what);
      m_updateAsked = false;
      if (installed) {
        log("TFrm_Console.StartSelfUpdate", what + ": the console starts it");
        // Keeps element 4 of the argument list that TSelfUpdateStart builds for this update as the
        // program to restart.
        m_restartProgram = common::TSelfUpdateStart::Arguments(info, m_options.programPath)[4];
        return true;
      }
      // As after a failed updater: the next start skips its update once.
      common::WriteUpdateFailed(m_options.programFolder / common::kUpdateFolderName);
      log("TFrm_Console.StartSelfUpdate",
          "the update to " + info.newVersion + " was not installed: " + what + "; the console goes on");
      return false;
    }
    case common::TSelfUpdateStart::TResult::NotWritten:
      log("TFrm_Console.StartSelfUpdate", why + ": the console goes on");
      if (ShowFailure) ShowFailure(QString::fromUtf8("创建更新执行程序失败！"), QString::fromUtf8(ui::caption::kFailed));
      return false;
    case common::TSelfUpdateStart::TResult::Refused:
    case common::TSelfUpdateStart::TResult::NotStarted:
      // Ending now would leave the desk without a console until someone starts it again.
      log("TFrm_Console.StartSelfUpdate", why + ": the console goes on");
      return false;
  }
  return false;
}

void TFrm_Console::DoUpdateNotice(const std::string& packet) {
  // Ignored until FormCreate has finished its own update step and set allowed. The fields below
  // are stored even for a version that is not newer, and the "versionupdate" command later runs
  // with whatever they hold.
  if (!m_update.allowed) return;
  common::TUpdateNoticeRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) {
    logDropped("TFrm_Console.DoUpdateNotice", "not an update notice", packet);
    return;
  }
  m_update.newVersion = rec.version;
  // Built as in ReadUpdateInfo, but with the port and path taken from the packet.
  m_update.updateUrl = "http://" + m_serverIp + ":" + std::to_string(rec.httpPort) + "/" + rec.urlPath;
  m_update.archiveName = rec.fileName;
  // Only a version newer than the running one raises the notice, with kUpdateNoticeType, whose
  // button sends "versionupdate".
  if (!common::IsNewVersion(m_update.ownVersion, m_update.newVersion)) return;
  const QString html = QString::fromUtf8(" 控制台发现新版本：<br /> 版本号：") + QString::fromStdString(rec.version) +
                       QString::fromUtf8("<br /> 是否现在更新？");
  m_lastNotice = html;
  if (ShowNotice) ShowNotice(html, QString(), kUpdateNoticeType);
}

bool TFrm_Console::runLogin() {
  // The version comes from the file on each log-in, not from m_options.ownVersion.
  TLoginInputs inputs;
  inputs.http = m_http.get();
  inputs.goods = &m_goods;
  inputs.programFolder = m_options.programFolder;
  inputs.envelopePhrase = m_envelopePhrase;
  inputs.serverIp = m_serverIp;
  inputs.serverUdpPort = m_serverUdpPort;
  inputs.discoverHost = m_options.discoverHost;
  inputs.version = platform::OwnFileVersion();
  // The cashier is reset before the window runs, so a cancelled renewed log-in leaves no earlier
  // operator's state in it.
  m_cashier->ResetBeforeLogin();
  TFrm_Login window(inputs);
  window.OpenUrl = [this](const QString& address) { return OpenNoticeUrl(address); };
  // Points at the window, which lives on the stack, only while it runs. PopNotice and Activate
  // check it to keep notices away and raise the log-in window instead.
  m_loginWindow = &window;
  const bool ok = RunLoginWindow(window);
  m_loginWindow = nullptr;
  if (!ok) return false;
  // Offline mode, once entered, stays for the program's life.
  const bool wasOffline = m_login.offline;
  m_login = window.Result();
  m_login.offline = m_login.offline || wasOffline;
  m_songPage->SetClientUrl(m_login.reply.clientUrl);
  // The class list always starts with the "all" entry, followed by the reply's classes in their
  // order, for the sales query window.
  m_goodsClasses.assign(1, "全部");
  m_goodsClasses.insert(m_goodsClasses.end(), m_login.reply.classes.begin(), m_login.reply.classes.end());
  const TWorkGroupInfo& s = m_login.reply.shift;
  // Each part of the shift line appears only when its name is not empty, so a reply without a
  // counter shows only shift and operator.
  QString shift;
  if (!s.relief_name.empty()) shift += QString::fromUtf8("[班次：") + QString::fromStdString(s.relief_name) + "] ";
  if (!s.market_name.empty()) shift += QString::fromUtf8("[柜台：") + QString::fromStdString(s.market_name) + "] ";
  if (!s.bill_usernickname.empty())
    shift += QString::fromUtf8("[操作员：") + QString::fromStdString(s.bill_usernickname) + "]";
  m_workInfo->setText(shift);
  // The cashier starts with this log-in's counter, shift, user and nickname.
  m_cashier->StartAfterLogin({s.market_id, s.relief_id, m_login.user, s.bill_usernickname});
  log("TFrm_Console.RunLogin", "operator logged in: " + m_login.user + (m_login.offline ? " (offline)" : ""));
  return true;
}

void TFrm_Console::FormShow() {
  // Nothing shows after a failed start.
  if (m_quitting) return;
  const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
  // Centres the window on the screen's available area, or on a 1024×768 area when there is no
  // screen. A 1920×1040 area and a 790×591 window put the top-left corner at (565, 224).
  move(area.center() - rect().center());
  show();
  m_initializeWeb.start();
  m_seatPage->StartSorting();
  // The link starts only here, after the log-in, so m_calls and the pages exist before the first
  // packet arrives.
  m_link->Start();
  m_heartbeat.start();
}

// False while there is no link object, as before FormCreate has made one.
bool TFrm_Console::Connected() const { return m_link && m_link->Connected(); }

void TFrm_Console::showCallPage() {
  m_pages->setCurrentIndex(0);
  // Checking the voice button keeps the exclusive button group in line with the page set directly.
  m_voiceButton->setChecked(true);
  m_voiceList->scrollToTop();
}

// --- Link -------------------------------------------------------------------------------------

void TFrm_Console::DoReadOneInfo(const std::string& code, const std::string& packet) {
  // Received packets share one per-second limit. Hit is true when a line may be written and gives
  // the count of lines skipped since the last one.
  std::uint64_t unlogged = 0;
  if (m_readLogLimit.Hit(unlogged)) {
    log("TFrm_Console.DoReadOneInfo", "接收到一条信息：" + code + "," + common::BytesToHexHead(packet, kLogHeadBytes) +
                                          countedText(unlogged, "packets received but not logged"));
  }
  // The text code is converted to its numeric message code for the switch.
  const std::uint32_t value = common::TPacketFramer::CodeFromText(code);
  switch (value) {
    case common::MSG_CON_CALL_NEW:
      // The flag tells a new call from a row of the list the core sends.
      m_calls->AddCallRow(packet, true);
      break;
    case common::MSG_CON_CALL_LIST:
      m_calls->AddCallRow(packet, false);
      break;
    case common::MSG_CON_CALL_STATE:
      m_calls->SetCallAnswered(packet);
      break;
    case common::MSG_CON_TIME_CHANGED:
      m_lastNotice = QString::fromUtf8("服务端时间已被修改，请核对服务端时间！");
      if (ShowNotice) ShowNotice(m_lastNotice, QString(), 1);
      break;
    case common::MSG_CON_LINK_STATUS:
      ShowLinkStatus(packet);
      break;
    case common::MSG_CON_UPDATE_INFO:
      DoUpdateNotice(packet);
      break;
    case common::MSG_CON_BROADCAST_LIST:
      if (!m_broadcastPage->AddBroadcastRow(packet)) logDropped("TFrm_Console.AddBroadcastRow", "not a broadcast row", packet);
      break;
    case common::MSG_CON_VOLUMES:
      if (!m_volumePanel->ShowVolumes(packet)) logDropped("TFrm_Console.ShowVolumes", "not a volume record", packet);
      break;
    case common::MSG_CON_MESSAGE_COUNT:
      if (!m_news->ShowMessageCount(packet)) logDropped("TFrm_Console.ShowMessageCount", "not a message count", packet);
      break;
    case common::MSG_CON_NOTICE:
      if (!m_news->ShowConsoleNotice(packet)) logDropped("TFrm_Console.ShowConsoleNotice", "not a console notice", packet);
      break;
    case common::MSG_CON_GOTO_URL:
      if (!m_news->ShowUpdateLink(packet)) logDropped("TFrm_Console.ShowUpdateLink", "not a version link", packet);
      break;
    default:
      // The rooms' packets; a code no room takes is left (its arrival is logged above).
      if (!m_seatPage->HandlePacket(value, packet) && !m_drawPage->HandlePacket(value, packet))
        m_songPage->HandlePacket(value, packet);
      break;
  }
}

// All dropped-packet lines share one limit, so a flood of bad packets of any kind writes at most
// its quota per second. Each line shows the head of the packet in hex.
void TFrm_Console::logDropped(const std::string& source, const std::string& what, const std::string& packet) {
  std::uint64_t unlogged = 0;
  if (!m_droppedLogLimit.Hit(unlogged)) return;
  log(source, what + ": dropped " + common::BytesToHexHead(packet, kLogHeadBytes) + common::NotLoggedSuffix(unlogged));
}

void TFrm_Console::DoLostReadInfo(const std::string& rest) {
  std::uint64_t unlogged = 0;
  if (!m_lostLogLimit.Hit(unlogged)) return;
  log("TFrm_Console.DoLostReadInfo", "解析语音台信息失败：" + common::BytesToHexHead(rest, kLogHeadBytes) +
                                         countedText(unlogged, "unreadable chunks not logged"));
}

// Sent and failed packets are logged without a limit and in full hex, not cut to a head.
void TFrm_Console::DoSendOverInfo(const std::string& packet) {
  log("TFrm_Console.DoSendOverInfo", "发送信息成功：" + common::BytesToHex(packet));
}

void TFrm_Console::DoLostSendInfo(const std::string& packet) {
  log("TFrm_Console.DoLostSendInfo", "发送信息失败：" + common::BytesToHex(packet));
}

void TFrm_Console::SendPacket(const std::string& packet) {
  // Before FormCreate there is no link, and the packet is dropped without a trace.
  if (m_link) m_link->SendData(packet);
}

// The heartbeat is a header with no body: the message code and a zero.
void TFrm_Console::SendHeartbeat() { SendPacket(common::TPacketBuilder::HeaderOnly(common::MSG_CON_HEARTBEAT, 0)); }

void TFrm_Console::setLinkView(const TLinkView& view) {
  m_linkLabel->setText(view.text);
  // Scoped to the label: its hint (a label too) keeps the hint colours and stays readable.
  m_linkLabel->setStyleSheet(QString("#Lbl_Link { color: %1; }").arg(view.colour.name()));
  m_linkLabel->setToolTip(view.hint);
  m_linkImage->setToolTip(view.hint);
  // m_linkAllWell keeps the last view's state. The dot below is green when all is well and red
  // otherwise.
  m_linkAllWell = view.allWell;
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setBrush(view.allWell ? QColor(60, 200, 90) : QColor(220, 60, 60));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, 12, 12);
  painter.end();
  m_linkImage->setPixmap(picture);
}

QLabel* TFrm_Console::WmpError() const { return m_songPage->WmpError(); }

QString TFrm_Console::LinkHint() const { return m_linkLabel->toolTip(); }

// Logs how many attempts failed before this one, then resets the count. The view set here shows
// the voice side and billing as unknown until a MSG_CON_LINK_STATUS packet goes through
// ShowLinkStatus. An offline log-in shows the offline text instead of the normal one.
void TFrm_Console::DoSocketOpen(const std::string& address, int port) {
  log("TFrm_Console.DoSocketOpen", "连接服务器成功：" + address + "," + std::to_string(port) +
                                       (m_connectFailures > 0
                                            ? " (after " + std::to_string(m_connectFailures) + " failed attempts)"
                                            : std::string()));
  m_connectFailures = 0;
  m_drawPage->LinkOpened();
  m_seatPage->LinkOpened();
  TLinkView view;
  view.text = m_login.offline ? QString::fromUtf8(" 离线模式") : QString::fromUtf8(" 连接服务端正常");
  view.colour = Qt::white;
  view.hint = QString::fromUtf8("服务端IP: ") + QString::fromStdString(m_serverIp) + "\r\n" +
              QString::fromUtf8("服务端:   连接正常\r\n语音端:   未知\r\n计费接口: 未知");
  view.allWell = true;
  setLinkView(view);
}

// Empties the call list, the song page's link state and the seat lists. Packets fill them again
// after reconnection. The failure count starts over for the next outage.
void TFrm_Console::DoSocketClose(const std::string& address, int port) {
  m_calls->Clear();
  m_songPage->LinkLost();
  m_seatPage->ClearSeatLists();
  log("TFrm_Console.DoSocketClose", "与服务器断开连接：" + address + "," + std::to_string(port));
  m_connectFailures = 0;
  showLinkLost();
}

void TFrm_Console::DoConnectFailed(const std::string& address, int port, const std::string& why) {
  ++m_connectFailures;
  // A few lines, then one line now and then with the count, however long the core stays away.
  if (m_connectFailures <= kLoggedConnectFailures || m_connectFailures % kConnectFailuresPerCountLine == 0) {
    std::string line = "连接服务器失败：" + address + "," + std::to_string(port) + " (" + why + ")";
    if (m_connectFailures > kLoggedConnectFailures)
      line += ", " + std::to_string(m_connectFailures) + " failed attempts so far";
    log("TFrm_Console.DoConnectFailed", line);
  }
  // A link that never came up is as lost as one that closed.
  if (m_linkLabel->text() != QString::fromUtf8(" 连接服务端异常")) showLinkLost();
}

void TFrm_Console::showLinkLost() {
  TLinkView view;
  view.text = QString::fromUtf8(" 连接服务端异常");
  view.colour = kFaultColour;
  view.hint = QString::fromUtf8("服务端IP: ") + QString::fromStdString(m_serverIp) + "\r\n" +
              QString::fromUtf8("服务端:   连接异常\r\n语音端:   未知\r\n计费接口: 未知");
  view.allWell = false;
  setLinkView(view);
}

// Returns a view with empty text when the reply is not a JSON object, which ShowLinkStatus takes
// as a sign to keep the panel. Members that are missing or not integers count as 0. For example,
// web 1, voice 1, db 1 and dbdb 0 is not well (the billing database is down). Web 1, voice 1 and
// db 0 is well, and the hint shows billing as not connected.
TLinkView TFrm_Console::LinkViewOf(const std::string& json, const std::string& serverIp) {
  TLinkView view;
  Json::Value root;
  if (!platform::JsonRead(json, root) || !root.isObject()) return view;
  auto member = [&root](const char* name) {
    const Json::Value& v = root[name];
    return v.isIntegral() ? v.asInt() : 0;
  };
  const int w = member("web");
  const int v = member("voice");
  const int d = member("db");
  const int dd = member("dbdb");
  view.text = w == 1 ? QString::fromUtf8(" 连接服务端正常") : QString::fromUtf8(" 连接服务端异常");
  view.colour = w == 1 ? QColor(Qt::white) : kFaultColour;
  QString hint = QString::fromUtf8("服务端IP: ") + QString::fromStdString(serverIp) + "\r\n";
  hint += w == 1 ? QString::fromUtf8("服务端:   连接正常\r\n") : QString::fromUtf8("服务端:   连接异常\r\n");
  hint += v == 1 ? QString::fromUtf8("语音端:   连接正常\r\n") : QString::fromUtf8("语音端:   连接断开\r\n");
  if (d == 0) hint += QString::fromUtf8("计费接口: 未连接");
  else if (d == 1) hint += dd == 1 ? QString::fromUtf8("计费接口: 连接正常") : QString::fromUtf8("计费接口: 数据库断开");
  else if (d == 2) hint += QString::fromUtf8("计费接口: IP地址不正确");
  else hint += QString::fromUtf8("计费接口: 连接断开");
  view.hint = hint;
  view.allWell = !(w != 1 || v != 1 || (d != 0 && d != 1) || (d == 1 && dd != 1));
  return view;
}

void TFrm_Console::ShowLinkStatus(const std::string& packet) {
  common::TJsonTextRec rec;
  // The packet carries the JSON as text in a TJsonTextRec. A record that cannot be read leaves the
  // panel unchanged.
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  const TLinkView view = LinkViewOf(rec.text, m_serverIp);
  if (view.text.isEmpty()) return;  // not JSON: the panel stays as it was
  setLinkView(view);
}

// --- Call page --------------------------------------------------------------------------------

void TFrm_Console::startBlink(int unread) {
  // The alert fires only when the blink starts, so a new count while it blinks updates only the
  // tooltip. m_started keeps the taskbar from flashing during start-up.
  if (!m_blink.isActive()) {
    m_blink.start();
    // Nobody sees a blinking icon without a tray host: the taskbar entry flashes instead.
    if (m_started && !m_options.hasTrayHost()) QApplication::alert(this);
  }
  m_trayHint = QString::fromUtf8("您有") + QString::number(unread) + QString::fromUtf8("条新的消息");
  m_tray->setToolTip(m_trayHint);
}

void TFrm_Console::stopBlink() {
  // Returning when no blink runs leaves a tooltip set elsewhere in place.
  if (!m_blink.isActive()) return;
  m_blink.stop();
  m_blinkIcon = 0;
  m_tray->setIcon(m_icons[0]);
  m_trayHint = kTrayHint;
  m_tray->setToolTip(m_trayHint);
}

void TFrm_Console::Lv_VoiceInfoDblClick() {
  if (m_dialogOpen) return;
  // The blink stops even when no dialog opens, for example when no row is current or its kind has
  // no dialog.
  m_blink.stop();
  m_blinkIcon = 0;
  m_tray->setIcon(m_icons[0]);
  m_trayHint = kTrayHint;
  m_tray->setToolTip(m_trayHint);
  QTreeWidgetItem* row = m_voiceList->currentItem();
  if (row) {
    const QString kind = row->text(TCallPage::kKind);
    TFrm_CallInfo* dialog = nullptr;
    if (kind == TCallPage::KindText(4)) dialog = m_callDialog;
    if (kind == TCallPage::KindText(5)) dialog = m_goodsDialog;
    if (dialog) {
      // A state of "1" marks an answered call. Any other value opens the dialog as unanswered.
      dialog->unanswered = row->text(TCallPage::kState) != "1";
      dialog->clientKey = row->text(TCallPage::kKey).toStdString();
      dialog->callId = row->text(TCallPage::kCallId).toStdString();
      dialog->responder = m_computerName;
      dialog->seatIp = row->text(TCallPage::kIp).toStdString();
      // Set before ShowInfo, so any tick or click during the dialog sees it open. The dialog's
      // Closed hook clears it.
      m_dialogOpen = true;
      dialog->ShowInfo();
    }
  }
  // The call page recounts the unread calls after every double click, whether or not a dialog
  // opened.
  m_calls->CountNewMessages();
}

// realClick is false for the auto-alert. That path does not bring the window forward, but it still
// switches to the calls page and opens the newest unread call when the blink is running and no
// dialog is open.
void TFrm_Console::TrayClicked(bool realClick) {
  if (realClick) Activate();
  if (m_blink.isActive() && !m_dialogOpen) {
    showCallPage();
    m_voiceList->clearSelection();
    if (QTreeWidgetItem* row = m_calls->NewestUnreadMessage()) {
      m_voiceList->setCurrentItem(row);
      Lv_VoiceInfoDblClick();
    }
  }
}

void TFrm_Console::autoAlertTick() {
  // Stops during the tick and restarts after it, swallowing any exception, so an alert that throws
  // does not end the automatic alerts.
  m_autoAlert.stop();
  try {
    if (m_blink.isActive() && !m_dialogOpen) TrayClicked(false);
  } catch (...) {
  }
  m_autoAlert.start();
}

void TFrm_Console::GoodsReturn(const QString& data) {
  // The first item of the notice data is the call key. A missing key or a row not of the goods
  // kind opens nothing.
  const QString key = TNoticeAlert::GoodsItems(data).value(0);
  if (QTreeWidgetItem* row = m_calls->FindRow(key, TCallPage::KindText(5))) {
    m_voiceList->setCurrentItem(row);
    Lv_VoiceInfoDblClick();
  }
}

// Needs exactly four items and returns -1 for any other count, without a request. Items 1, 3 and 0
// go to ReturnGoodsOrder. The computer name goes in a local copy, and whatever the call leaves
// there is reported through confirmedBy when that is given.
int TFrm_Console::ConfirmGoodsOrder(const QString& data, std::string* confirmedBy) {
  const QStringList items = TNoticeAlert::GoodsItems(data);
  if (items.size() != 4) {
    log("TFrm_Console.ConfirmGoodsOrder", "goods notice data of " + std::to_string(items.size()) + " items: nothing confirmed");
    return -1;
  }
  std::string name = m_computerName;
  const int result = m_http->ReturnGoodsOrder(1, items[1].toStdString(), name, "", items[3].toStdString(),
                                              items[0].toStdString());
  log("TFrm_Console.ConfirmGoodsOrder", "goods order " + items[1].toStdString() + ": " + std::to_string(result));
  if (confirmedBy) *confirmedBy = name;
  return result;
}

// --- Notice pop-up ------------------------------------------------------------------------------

void TFrm_Console::PopNotice(const QString& html, const QString& data, int type) {
  // Notices are dropped while the log-in window is visible. The two addresses come from
  // TNoticeAlert, based on the notice's type and data.
  if (m_loginWindow && m_loginWindow->isVisible()) return;
  m_notice->ShowAlert(html, TNoticeAlert::FirstAddress(type, data), type, TNoticeAlert::SecondAddress(type, data));
}

// Runs the commands sent by the notice page. An unknown command does nothing, and a std::exception
// is logged with the command's name instead of leaving this handler.
void TFrm_Console::NoticeCommand(const TNoticeCommand& command) {
  try {
    if (command.command == "noticeclose") {
      m_notice->HideNotice();
    } else if (command.command == "goodsok") {
      m_goodsData = command.data;
      ConfirmGoodsOrder(m_goodsData);
    } else if (command.command == "goodsreturn") {
      m_goodsData = command.data;
      GoodsReturn(m_goodsData);
    } else if (command.command == "versionupdate") {
      // Quit is called only when StartSelfUpdate says the console must end.
      if (StartSelfUpdate(m_update)) Quit();
    } else if (command.command == "gotourl") {
      m_noticeUrl = command.data;
      OpenNoticeUrl(m_noticeUrl);
    } else if (command.command == "selectmessage") {
      SelectBackPage(1);
    } else if (command.command == "wininfo") {
      SelectBackPage(6);
    } else if (command.command == "selectprotect") {
      ShowSeatList();
    } else if (command.command == "selectreward") {
      ShowCurrentDraw();
    } else if (command.command == "musicpost") {
      ShowSongUploads();
    }
  } catch (const std::exception& e) {
    log("TFrm_Console.NoticeCommand", command.command.toStdString() + ": " + e.what());
  }
}

void TFrm_Console::ShowCurrentDraw() {
  Activate();
  // click() is used rather than setting the index, so the button's own slot switches the stack and
  // the checked state follows.
  if (auto* button = findChild<QPushButton*>("But_Reward")) button->click();
  m_drawPage->ShowSubPage(0);
}

void TFrm_Console::ShowSeatList() {
  Activate();
  if (auto* button = findChild<QPushButton*>("But_Protect")) button->click();
  m_seatPage->ShowSubPage(0);
}

// Every address opened by the window and its pages passes here. Anything that is not an http or
// https address is refused, with its first 200 characters logged. The result is false when no
// OpenUrl hook is set.
bool TFrm_Console::OpenNoticeUrl(const QString& address) {
  if (!TNoticeAlert::BrowsableAddress(address)) {
    log("TFrm_Console.OpenNoticeUrl", "not an http or https address, not opened: " + address.left(200).toStdString());
    return false;
  }
  return OpenUrl && OpenUrl(address);
}

void TFrm_Console::ShowSongUploads() {
  Activate();
  // Checks the button and sets the index directly, with the same effect as the button's click
  // slot.
  if (auto* b = findChild<QPushButton*>("But_Music")) b->setChecked(true);
  m_pages->setCurrentIndex(1);
  m_songPage->ShowSongUploads();
}

// --- Back office --------------------------------------------------------------------------------

void TFrm_Console::SelectBackPage(int page) {
  const QString failed = QString::fromUtf8("连接云服务器失败，请稍候再试！");
  std::string reply;
  // A missing HTTP client and a failed request give the same message. Only the request failure can
  // happen after FormCreate.
  if (!m_http || !m_http->GetBackLogin(m_login.user, m_login.password, page, reply)) {
    log("TFrm_Console.SelectBackPage", "back-office page " + std::to_string(page) + ": no key from the core");
    ShowMessage(failed);
    return;
  }
  Json::Value root;
  // A reply that is not a JSON object becomes an empty object, so it falls through to code 0
  // below.
  if (!platform::JsonRead(reply, root) || !root.isObject()) root = Json::Value(Json::objectValue);
  const Json::Value& status = root["status"];
  // The status may be an integer or a numeric string: "1" gives 1. Any other type gives 0.
  const int code = status.isIntegral() ? status.asInt() : (status.isString() ? std::atoi(status.asCString()) : 0);
  auto text = [&root](const char* name) {
    const Json::Value& v = root[name];
    return v.isString() ? QString::fromStdString(v.asString()) : QString();
  };
  // 0 is a refusal and logs the head of the reply. 1 opens the address in "data" in web mode 0.
  // Any other code shows "info", or nothing when it is empty.
  if (code == 0) {
    log("TFrm_Console.SelectBackPage", "back-office page " + std::to_string(page) + ": refused " + reply.substr(0, 200));
    ShowMessage(failed);
  } else if (code == 1) {
    OpenWebWindow(text("data"), 0);
  } else if (!text("info").isEmpty()) {
    ShowMessage(text("info"));
  }
}

void TFrm_Console::OpenWebWindow(const QString& address, int mode) {
  // The web window is made once and reused. Back-office pages open it in mode 0, and the cloud
  // management link in mode 1.
  if (!m_web) {
    m_web = new TFrm_Web;
    m_web->cloudSite = QString::fromUtf8(TFrm_Login::kCloudAddress);
    m_web->OpenUrl = [this](const QString& a) { return OpenNoticeUrl(a); };
  }
  m_web->ShowPage(address, mode);
}

void TFrm_Console::Lbl_VClick() {
  // The menu's bottom-right corner at the bottom bar's top-right corner.
  QWidget* bar = findChild<QWidget*>("Pnl_Bottom");
  // Without the bar, the cursor position is the anchor. The menu's size hint is taken before it
  // pops up, so its bottom-right corner lands on the anchor: an anchor of (1200, 700) and a
  // 150×120 menu pop it at (1050, 580).
  const QPoint corner = bar ? bar->mapToGlobal(QPoint(bar->width(), 0)) : QCursor::pos();
  const QSize size = m_backLoginMenu->sizeHint();
  m_backLoginMenu->popup(corner - QPoint(size.width(), size.height()));
}

void TFrm_Console::But_BackManageClick() { OpenWebWindow(QString::fromUtf8(TFrm_Login::kCloudAddress), 1); }

void TFrm_Console::Pnl_HelpClick() { OpenNoticeUrl(QString(kMakerSite) + "/Home/Index/t/t/help.html"); }

void TFrm_Console::Pnl_IdeaClick() { OpenNoticeUrl(QString(kMakerSite) + "/Home/Index/t/t/feedback.html"); }

// --- Frame, tray and activation ----------------------------------------------------------------

void TFrm_Console::Activate() {
  // A visible log-in window takes precedence and is raised instead. After a failed start or before
  // the first log-in, nothing is shown.
  if (m_loginWindow && m_loginWindow->isVisible()) {
    m_loginWindow->raise();
    m_loginWindow->activateWindow();
    return;
  }
  if (m_quitting || !m_started) return;
  showNormal();
  raise();
  activateWindow();
  // Back from the tray on the calls page: the newest calls in view.
  if (m_voiceButton->isChecked()) m_voiceList->scrollToTop();
}

void TFrm_Console::HotKeyPressed() {
  // Toggles the window. When it is visible and active, close sends it to the tray or minimises it
  // through closeEvent; otherwise it is activated.
  if (isVisible() && isActiveWindow()) {
    close();
    return;
  }
  Activate();
}

void TFrm_Console::Quit() {
  // m_quitAsked stops a FormCreate that is still running at its next quitAsked check. Clearing
  // m_closeToTray lets closeEvent accept the close.
  m_quitAsked = true;
  m_closeToTray = false;
  close();
  if (EndProgram) EndProgram();
}

void TFrm_Console::TrayNotice(const QString& html) {
  if (m_tray && m_tray->isVisible() && m_options.hasTrayHost()) {
    // With a tray host, the notice becomes a tray balloon with the tags stripped, for example
    // "<b>New</b> call" becomes "New call". Otherwise the window itself comes forward, but only
    // after the start and before quitting.
    m_tray->showMessage(kTrayHint, QString(html).remove(QRegularExpression("<[^>]*>")));
    return;
  }
  if (!m_started || m_quitting) return;
  if (isMinimized()) showNormal();
  show();
  raise();
  // Flashes the taskbar entry until the staff look at the window.
  QApplication::alert(this);
}

void TFrm_Console::closeEvent(QCloseEvent* event) {
  // While closing to the tray, the close is ignored and the window hides (with a tray host) or
  // minimises. Only Quit and a cancelled renewed log-in clear this flag and let the window really
  // close.
  if (m_closeToTray) {
    // Without a tray host a hidden window could only come back by a second start.
    if (m_options.hasTrayHost()) hide();
    else showMinimized();
    event->ignore();
    return;
  }
  event->accept();
}

void TFrm_Console::mousePressEvent(QMouseEvent* event) {
  // Only the left button starts a resize, and never while maximised. A hit test of -1 means the
  // press is inside the border band's inner edge and not on a border.
  if (event->button() != Qt::LeftButton || isMaximized()) return;
  const QPoint at = event->position().toPoint();
  const int zone = BorderHitTest(width(), height(), kBorderBand, at.x(), at.y());
  if (zone == -1) return;
  m_resize->Press(event->globalPosition(), BorderEdges(zone));
}

void TFrm_Console::mouseMoveEvent(QMouseEvent* event) {
  // The cursor is left alone while the button is held, so it does not change shape during a resize
  // drag.
  if (event->buttons() & Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  setCursor(isMaximized() ? Qt::ArrowCursor : BorderCursor(BorderHitTest(width(), height(), kBorderBand, at.x(), at.y())));
}

}  // namespace quorvan::console
