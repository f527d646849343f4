/*
 * Builds and drives the seat client's main window: a frameless title bar with page buttons above a
 * web page area, plus a tray icon, notices, letters and a lock screen. The constructor builds only
 * widgets and timers. FormCreate reads the settings, creates the HTTP client, UDP listener,
 * core-address lookup, task threads and page windows, then starts the boot timer, which calls
 * FormShow once the boot delay has passed. FormShow repeats the start-up request until the core
 * configures the seat, and timerLinkServer then applies that configuration once. The destructor
 * unhooks the callbacks before stopping the workers.
 */
#include "seatclient/TFrm_VexoClient.h"

#include "common/ui/Captions.h"
#include "common/ComputerName.h"
#include "common/TInstalledUpdateWait.h"
#include "common/TLog.h"
#include "common/UExeUpdate.h"
#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "common/protocol/TShortTextRec.h"
#include "common/transport/TUdpClientObject.h"
#include "common/transport/TUdpServerObject.h"
#include "common/ui/TFrm_IpInput.h"
#include "common/ui/TGroupPNGButton.h"
#include "common/ui/TWindowDrag.h"
#include "common/ui/TrayMenuInWindow.h"
#include "platform/Clock.h"
#include "platform/FileVersion.h"
#include "platform/ForegroundWindow.h"
#include "platform/IniFile.h"
#include "platform/Json.h"
#include "platform/JsonFields.h"
#include "platform/MainThread.h"
#include "platform/NetworkAdapters.h"
#include "platform/ProgramFolder.h"
#include "platform/Processes.h"
#include "platform/TrayHost.h"
#include "seatclient/SeatPublic.h"
#include "seatclient/TCoreAddress.h"
#include "seatclient/control/TBillingWatch.h"
#include "seatclient/control/TFrm_Lock.h"
#include "seatclient/control/TFrm_LockLogin.h"
#include "seatclient/control/TRemoteControl.h"
#include "seatclient/control/THardwareReceiver.h"
#include "seatclient/control/TSeatSelfUpdate.h"
#include "seatclient/pages/TFrm_Flash.h"
#include "seatclient/pages/TFrm_GoodLuckHelp.h"
#include "seatclient/pages/TFrm_Letter.h"
#include "seatclient/pages/TFrm_LinkWait.h"
#include "seatclient/pages/TFrm_LoginShow.h"
#include "seatclient/pages/TFrm_Notice.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "seatclient/THttp.h"
#include "seatclient/pages/TPageCommand.h"
#include "seatclient/pages/TWaitPanel.h"
#include "seatclient/TfrmDlg.h"
#include "seatclient/TPointerFilter.h"
#include "seatclient/member/TSeatMember.h"
#include "common/protocol/TSeatNoticeRec.h"
#include "seatclient/TSeatDatagrams.h"
#include "seatclient/TTaskOperateThread.h"
#include "seatclient/pages/TPageBridge.h"
#include "seatclient/skins/TFrm_SkinSelect.h"
#include "seatclient/songs/TFrm_PostMusic.h"

#include <QWebEngineView>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <QRegion>
#include <QRegularExpression>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>
#include <QWindow>
#include <QSoundEffect>
#include <QWindowStateChangeEvent>

#include <cstring>

namespace quorvan::seat {

namespace {

using namespace common;


// Draws a 32-pixel disc with a smaller centred dot; the four tray icons differ only in the disc's
// colour.
QIcon roundIcon(const QColor& colour, const QColor& mark) {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(colour);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, 28, 28);
  painter.setBrush(mark);
  painter.drawEllipse(11, 11, 10, 10);
  return QIcon(picture);
}

constexpr int kPageButtonsLeft = 20;
// Page buttons are 90 pixels wide, so a step of 94 leaves four pixels between them.
// timerLinkServer packs the visible buttons from kPageButtonsLeft with the same step.
constexpr int kPageButtonStep = 94;
// The message box's picture of a failure.
constexpr int kIconError = 3;
// The time task's and the game quest's timers.
constexpr int kActivityTickMs = 1000;
// The notice kind of a time task's new interval, and its sound (Data/msg1.wav).
constexpr int kTaskNoticeKind = 7;
constexpr int kTaskSound = 2;
// The hardware text's log line carries this number.
constexpr int kHardwareLogNumber = 1;
constexpr const char* kFeedbackPath = "/Home/Index/t/t/feedback.html";

// The letter picture.
const QString kLetterGlyph = QString::fromUtf8("✉");

// Indexed by a draw result's prize level from 0 to 7; a level outside that range gets an empty
// name.
const char* const kLevelNames[] = {"特等奖", "一等奖", "二等奖", "三等奖", "四等奖", "五等奖", "六等奖", "幸运奖"};

struct PageButton {
  const char* name;
  const char* caption;
  int page;
};
// Order matters: timerLinkServer's shown[] array matches these eight entries by position. The call
// button (page 5) opens the call window instead of a page when that window exists.
const PageButton kPageButtons[] = {
    {"But_CheckNotice", "网吧公告", 10}, {"But_CheckGoods", "商品点购", 2},   {"But_CheckMovie", "热门影视", 3},
    {"But_CheckMusic", "音乐点播", 4},   {"But_CheckCall", "呼叫网管", 5},    {"But_CheckBbs", "网吧留言", 6},
    {"But_CheckNavigation", "网址导航", 7}, {"But_CheckActivity", "网吧活动", 8}};

// True only for a body that reads as a short text record holding a JSON object; arrays and scalars
// are refused.
bool jsonOfBody(const std::string& packet, Json::Value& json) {
  TShortTextRec<255> rec;
  return TPacketBuilder::ReadRec(packet, rec) && platform::JsonRead(rec.text, json) && json.isObject();
}


}  // namespace

TFrm_VexoClient::TFrm_VexoClient(TClientOptions options, TCommandLine command, TLog* log, platform::MainThread& main,
                                 const platform::Clock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_options(std::move(options)),
      m_command(command),
      m_log(log),
      m_main(main),
      m_clock(clock) {
  setObjectName("TFrm_VexoClient");
  setWindowTitle(QString::fromUtf8(ui::caption::kSeat));
  SetMessageBoxCentre(this);
  setMinimumSize(kWidth, kHeight);
  resize(kWidth, kHeight);
  m_ico1 = roundIcon(QColor(0x12, 0x84, 0xC2), Qt::white);
  m_ico2 = roundIcon(QColor(0xF5, 0xA6, 0x23), Qt::white);
  m_ico3 = roundIcon(QColor(0x9B, 0x9B, 0x9B), Qt::white);
  m_ico4 = roundIcon(QColor(0xD0, 0x02, 0x1B), Qt::white);
  m_msg.Load(m_options.programFolder);
  buildControls();
  // The member object is made here without the HTTP client and task thread; FormCreate hands them
  // over through Attach once they exist.
  m_member = new TSeatMember(this, m_info, m_options.programFolder, m_main, m_clock, m_log);
  wireMember();
  // Handlers are registered now, but datagrams arrive only after FormCreate has made the UDP
  // listener.
  registerDatagrams();
  m_musicRefresh.setSingleShot(true);
  m_musicRefresh.setInterval(kMusicRefreshMs);
  connect(&m_musicRefresh, &QTimer::timeout, this, [this] {
    // The single shot refreshes the list only if the music button is still down and its browser
    // has loaded when the shot fires.
    if (auto* b = buttonOfPage(TPage::Music); m_bridge && b && b->Down() && m_bridge->MusicLoaded()) m_bridge->RefreshMusicList();
  });
  m_bootTimer.setInterval(kBootWaitMs);
  connect(&m_bootTimer, &QTimer::timeout, this, [this] {
    // The timer polls until the clock's tick reaches StartDelayCount ms. With 15000 and a tick of
    // 9000 it keeps waiting; a negative setting counts as 0.
    if (m_clock.tickMs() < static_cast<std::uint64_t>(std::max(m_info.StartDelayCount, 0))) return;
    m_bootTimer.stop();
    FormShow();
  });
  m_linkTimer.setInterval(kLinkServerMs);
  connect(&m_linkTimer, &QTimer::timeout, this, &TFrm_VexoClient::timerLinkServer);
  m_showSelfTimer.setInterval(kShowSelfMs);
  connect(&m_showSelfTimer, &QTimer::timeout, this, &TFrm_VexoClient::timerShowSelf);
  m_replyWaitTimer.setInterval(kShowSelfMs);
  connect(&m_replyWaitTimer, &QTimer::timeout, this, &TFrm_VexoClient::showRepliesWithoutTray);
  m_shakeTimer.setInterval(kShakeHandsMs);
  connect(&m_shakeTimer, &QTimer::timeout, this, &TFrm_VexoClient::SendHandshake);
  m_trayTimer.setInterval(kTrayAnimationMs);
  connect(&m_trayTimer, &QTimer::timeout, this, &TFrm_VexoClient::trayAnimate);
  // Default routes for questions, failures and links: the program's message box and the desktop's
  // browser opener.
  Ask = [this](const QString& text, const QString& caption) { return ShowMsgDlg(text, caption, 0, 2, 0, this); };
  OpenInBrowser = [this](const std::string& url) {
    if (!OpenUrlInBrowser(url)) this->log(1, "TFrm_VexoClient.But_IdeaClick", "no web browser opened " + url);
  };
  Inform = [this](const QString& text, const QString& caption) { ShowMsgDlg(text, caption, kIconError, 1, 0, this); };
  m_letterTimer.setInterval(kTrayAnimationMs);
  connect(&m_letterTimer, &QTimer::timeout, this, [this] {
    m_letterFrame = !m_letterFrame;
    // A window made anew (or made at last) gets the picture again.
    if (internalWinId() != m_letterBlinkParent) attachLetterBlink();
    if (m_letterBlink.created()) {
      m_letterBlink.Show(m_letterFrame);
    } else {
      m_letterPicture->setPixmap(m_letterFrame ? m_letterGlyph : m_letterBlank);
    }
  });
}

TFrm_VexoClient::~TFrm_VexoClient() {
  // The timers stop first so that no tick calls into members that are about to go.
  for (QTimer* t : {&m_bootTimer, &m_linkTimer, &m_shakeTimer, &m_trayTimer, &m_letterTimer, &m_checkUserLoginTimer,
                    &m_showSelfTimer, &m_replyWaitTimer, &m_questCheckTimer})
    t->stop();
  // Unhooked before any join: every join below serves the main thread's pending hand-overs, and a
  // start-up reply, a datagram (a lock, a notice) or an address handed over now would reach a
  // window that is going. What they carried is not handled after the stop.
  if (m_tasks) m_tasks->OnTaskOver = nullptr;
  if (m_udp) {
    m_udp->OnReadOneInfo = nullptr;
    m_udp->OnLostReadInfo = nullptr;
  }
  if (m_coreAddress) m_coreAddress->OnChanged = nullptr;
  // The link-wait notice has no parent, so it is deleted here by hand.
  delete m_linkWait;
  m_linkWait = nullptr;
  // Resetting the address object closes its gate and joins its worker before the UDP side stops.
  m_coreAddress.reset();
  if (m_udp) m_udp->Stop();
  // The lock's timers and its unlock window call back into this window (its log, the password
  // check): it goes here, after the datagrams that show it, not at a later loop turn that may
  // come after this window is gone.
  delete m_lock;
  m_lock = nullptr;
  if (m_billingWatch) m_billingWatch->Stop();
  // The page windows' browsers and the pages go before the page area and the bridge.
  delete m_flash;
  delete m_letter;
  delete m_luckHelp;
  delete m_loginShow;
  m_flash = nullptr;
  m_letter = nullptr;
  m_luckHelp = nullptr;
  m_loginShow = nullptr;
  delete m_bridge;
  m_bridge = nullptr;
  // The notice window was made without a parent, so it too is deleted here.
  delete m_noticeWindow;
  // The member side (its log-in window, its photo downloads) after the page windows that call it.
  delete m_member;
  m_member = nullptr;
  // The task and click threads are terminated last, after every object that queues work on them
  // has gone.
  if (m_tasks) m_tasks->Terminate();
  if (m_clicks) m_clicks->Terminate(&m_main);
}

void TFrm_VexoClient::log(int level, const std::string& source, const std::string& text) const {
  if (m_log) m_log->AddLog(level, 0, source, text);
}

QLabel* TFrm_VexoClient::addLabel(const char* name, const QString& text, QRect at, const QString& style) {
  auto* l = new QLabel(text, this);
  l->setObjectName(name);
  // The cafe's name comes from the core: every label here shows its text as received.
  l->setTextFormat(Qt::PlainText);
  l->setGeometry(at);
  l->setStyleSheet(style);
  return l;
}

void TFrm_VexoClient::buildControls() {
  m_netBar = addLabel("Lbl_NetBar", QString::fromUtf8("网吧Velquist"), QRect(20, 8, 400, 30),
                   "color: white; font-size: 20px; font-weight: bold;");
  m_letterPicture = addLabel("Img_Letter", kLetterGlyph, QRect(590, 12, 20, 20), "color: white;");
  // The letters blink twice a second. Under software rendering any repaint of this window composes
  // it whole with its web views, so on X the blink is left to the X server (startLetterBlink()).
  m_letterPicture->setToolTip(QString::fromUtf8("点击查看私信"));
  // Letters are a member's: without one the picture is hidden and a click on it opens nothing.
  new TPointerFilter(m_letterPicture, [this] {
    if (m_member && m_member->User().loggedIn) OpenLetters();
  });
  m_letterLabel = addLabel("Lbl_Letter", QString(), QRect(612, 12, 40, 20), "color: yellow;");
  m_letterPicture->hide();
  m_letterLabel->hide();
  addLabel("Lbl_Client", QString::fromUtf8(ui::caption::kSeat), QRect(10, kHeight - 24, 300, 20), "color: #113653;");
  m_version = addLabel("Lbl_Version", QString(), QRect(kWidth - 220, kHeight - 24, 200, 20), "color: #113653;");
  m_version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_version->setText(QString::fromUtf8("当前版本：V") + utf8(platform::OwnFileVersion()));
  auto titleButton = [this](const char* name, const QString& text, int x, int width) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setGeometry(x, 4, width, 22);
    b->setFlat(true);
    b->setStyleSheet("QPushButton { color: white; border: none; } QPushButton:hover { background: #2C9BD6; }");
    return b;
  };
  auto* skin = titleButton("But_Skin", QString::fromUtf8("更换皮肤"), kWidth - 270, 70);
  auto* idea = titleButton("But_Idea", QString::fromUtf8("帮助改进产品"), kWidth - 196, 90);
  auto* min = titleButton("But_Min", QString::fromUtf8("—"), kWidth - 100, 30);
  auto* max = titleButton("But_Max", QString::fromUtf8("□"), kWidth - 68, 30);
  auto* close = titleButton("But_Close", QString::fromUtf8("×"), kWidth - 36, 30);
  // The minimise button calls close(), which closeEvent turns into a hide or a minimise while
  // closing is allowed.
  connect(min, &QPushButton::clicked, this, &QWidget::close);
  connect(close, &QPushButton::clicked, this, [this] {
    // The music stops with the window rather than playing on in the tray.
    if (m_bridge && m_bridge->MusicLoaded()) {
      // Loading about:blank stops the page that plays; marking it unloaded makes the next music
      // open load it again.
      if (QWebEngineView* music = m_bridge->Browser(TPageBrowser::Music)) music->load(QUrl("about:blank"));
      m_bridge->SetMusicUnloaded();
    }
    QWidget::close();
  });
  connect(max, &QPushButton::clicked, this, &TFrm_VexoClient::toggleMaximised);
  // The title picture itself (not the labels and pictures drawn over it, which keep their clicks)
  // moves the window; a double-click there toggles maximised and normal.
  auto* drag = new ui::TWindowDrag(this);
  drag->AddArea(this, QRect(0, 0, QWIDGETSIZE_MAX, kTitleHeight), true);
  drag->DoubleClicked = [this] { toggleMaximised(); };
  connect(idea, &QPushButton::clicked, this, [this] {
    const std::string page = std::string(kMakerSite) + kFeedbackPath;
    if (OpenInBrowser) OpenInBrowser(page);
  });
  connect(skin, &QPushButton::clicked, this, [this] { OpenSkinChooser(QCursor::pos()); });
  int x = kPageButtonsLeft;
  for (const auto& b : kPageButtons) {
    auto* button = new ui::TGroupPNGButton(this);
    button->setObjectName(b.name);
    button->setText(QString::fromUtf8(b.caption));
    button->SetGroupIndex(1);
    // The button's own picture, named after the button.
    button->SetImageNormal(QPixmap(QString(":/seat/pages/%1.png").arg(b.name)));
    // One translucent white 90x64 picture serves as both the pressed look and the hover look.
    QPixmap down(90, 64);
    down.fill(QColor(255, 255, 255, 70));
    button->SetImageDown(down);
    button->SetImageOver(down);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    button->setPalette(palette);
    button->setGeometry(x, 44, 90, 64);
    x += kPageButtonStep;
    const int page = b.page;
    // Every button other than the call button goes through pageCall, which records the call and
    // hands it to OnPageCall before opening the page.
    connect(button, &QAbstractButton::clicked, this, [this, button, page] {
      if (page == 5 && m_call) {
        OpenCallWindow();
        return;
      }
      pageCall("openpage", std::to_string(page));
    });
    m_pageButtons.push_back(button);
  }
  m_pageArea = new QWidget(this);
  m_pageArea->setObjectName("Pnl_Web");
  m_pageArea->setStyleSheet("#Pnl_Web { background: white; }");
  m_pageArea->setAttribute(Qt::WA_StyledBackground);
  m_wait = new TWaitPanel(m_pageArea, kWaitPictureDrop);
  m_webUrlChanged = new QWidget(this);
  m_webUrlChanged->setObjectName("Pnl_WebUrlIsChg");
  m_webUrlChanged->setAttribute(Qt::WA_StyledBackground);
  m_webUrlChanged->setStyleSheet("#Pnl_WebUrlIsChg { background: #FFF8E1; border: 2px solid #F5A623; }");
  m_webUrlChanged->setGeometry((kWidth - 400) / 2, 250, 400, 160);
  auto* changedText = new QLabel(QString::fromUtf8("网吧的网址已经更改，请点击确定重新启动客户端。"), m_webUrlChanged);
  changedText->setObjectName("Img_WebUrlIsChg");
  changedText->setGeometry(20, 30, 360, 60);
  changedText->setWordWrap(true);
  auto* ok = new QPushButton(QString::fromUtf8("确定"), m_webUrlChanged);
  ok->setObjectName("Lbl_Ok");
  ok->setGeometry(160, 110, 80, 30);
  connect(ok, &QPushButton::clicked, this, [this] {
    const std::filesystem::path loader = m_options.programFolder / kLoaderName;
    std::error_code error;
    const auto perms = std::filesystem::status(loader, error).permissions();
    // Runnable means a regular file with the owner's execute bit; a failed status or type check
    // counts as not runnable.
    const bool runnable = !error && std::filesystem::is_regular_file(loader, error) &&
                          (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
    if (!runnable) {
      // The loader is not shipped: the client starts itself again once it has gone.
      log(0, "TFrm_VexoClient.Lbl_OkClick", "no " + loader.string() + ": the client restarts itself");
      m_restartWanted = true;
      Quit();
      return;
    }
    // The window closes and the event loop is told to quit before the loader is spawned with this
    // program's path.
    Quit();
    startLoader();
  });
  m_webUrlChanged->hide();
  // The page buttons stay hidden until timerLinkServer shows the ones the core's reply allows.
  for (auto* b : m_pageButtons) b->hide();
}

// Returns false only when no ServerIp is set and the address dialog is cancelled, before any
// worker or listener is created.
bool TFrm_VexoClient::FormCreate() {
  platform::IniFile ini(m_options.programFolder / "VexoClient.ini");
  platform::IniFile updateIni(m_options.programFolder / "Update" / "Update.ini");
  m_info.pcName = m_options.pcName;
  if (m_info.pcName.empty()) {
    const std::string host = m_options.hostName.empty() ? GetLocalHostName() : m_options.hostName;
    bool cut = false;
    m_info.pcName = ComputerNameOfHost(host, &cut);
    // The core knows a seat by this name: two PCs whose names begin alike would be one seat there.
    if (cut) {
      log(2, "TFrm_VexoClient.FormCreate",
          "the host name " + host + " is longer than " + std::to_string(kMaxComputerNameChars) +
              " characters: this seat's name is cut to " + m_info.pcName +
              " (seat names must differ in their first " + std::to_string(kMaxComputerNameChars) + " characters)");
    }
  }
  // The key is the seat name plus the boot time worked out as now minus the tick. Restarts within
  // one boot therefore give the same key, give or take a second of rounding.
  m_info.clientKey = m_info.pcName + "_" + TClientStartup::BootTimeText(m_clock.localNow(), m_clock.tickMs());
  TClientStartup::ReadSettings(ini, m_info);
  if (m_info.ServerIp.empty()) {
    ui::TFrm_IpInput dialog;
    dialog.SetDiscoverPort(m_info.ServerUdpPort);
    if (!m_options.discoverHost.empty()) dialog.SetDiscoverHost(m_options.discoverHost);
    // A cancelled dialog ends the start; an accepted address is saved to the ini, so it is asked
    // for only once.
    if (dialog.exec() != QDialog::Accepted) return false;
    m_info.ServerIp = dialog.GetIp();
    ini.writeString(TClientStartup::kSection, "ServerIp", m_info.ServerIp);
  }
  // baseUrl uses ServerIp as written, which may be a name; the datagram side instead waits for
  // TCoreAddress to resolve it.
  m_info.baseUrl = "http://" + m_info.ServerIp + ":" + std::to_string(m_info.ServerPort);
  m_update.IsUpdate = TClientStartup::ReadIsUpdate(updateIni);
  m_update.ownVersion = platform::OwnFileVersion();
  // An update that left this version in place is not tried again at once (it would loop).
  if (const std::string missed = common::TakeUpdateNotTaken(m_options.programFolder, m_update.ownVersion);
      !missed.empty()) {
    m_update.IsUpdate = false;
    log(1, "TFrm_VexoClient.FormCreate", "the update to " + missed + " left version " + m_update.ownVersion +
                                             ": no update in this run");
  }

  m_http = std::make_unique<THttp>(m_info.baseUrl);
  m_http->Abandoned = [this](const std::string& command) {
    log(0, "THttp", "request abandoned at the stop: " + command);
  };
  // Made after m_http, since it takes a reference to the HTTP client.
  m_billingWatch = std::make_unique<TBillingWatch>(m_info, *m_http, m_clock, m_log);
  m_http->SetSourceAddress(m_options.bindAddress);
  m_remote = std::make_unique<TRemoteControl>(m_info.powerLauncher);
  // A window of its own (no parent): deleted in the destructor, since its callbacks reach this one.
  m_lock = new TFrm_Lock();
  // The password as typed; never logged.
  m_lock->LoginWindow()->CheckPassword = [this](const std::string& password) { return m_http->SetUnlockByPwd(password); };
  m_lock->OnLog = [this](int level, const std::string& text) { log(level, "TFrm_Lock", text); };
  m_hardware = new THardwareReceiver(this);
  m_hardware->OnReport = [this](const std::string& text) { SendHardwareInfo(text); };
  m_hardware->OnRejected = [this](const std::string& why) { log(1, "TFrm_VexoClient.OnWM_COPYDATA", why); };
  // A listener that cannot start is only logged, and hardware texts then never arrive through it.
  if (std::string why; !m_hardware->Listen(m_options.programFolder, why)) log(1, "TFrm_VexoClient.FormCreate", why);
  auto settings = TUdpServerSettings::ForSeatClient();
  settings.bindAddress = m_options.bindAddress;
  // A name is looked up off the main thread; until it resolves, no datagram is answered or taken.
  m_coreAddress = std::make_unique<TCoreAddress>(m_main, m_info.ServerIp, m_log);
  m_info.serverAddress = m_coreAddress->Address();
  // Before a name resolves, replies are limited to ServerIp as written; OnChanged narrows them to
  // the resolved address.
  settings.replyOnlyTo = m_info.serverAddress.empty() ? m_info.ServerIp : m_info.serverAddress;
  m_udp = std::make_unique<TUdpServerObject>(m_main, TPacketFramer::ForProgram(TProgramKind::SeatClient),
                                             &TSeatDatagrams::Acknowledge, settings);
  m_udp->OnReadOneInfo = [this](int port, const std::string& address, const std::string& code,
                                 const std::string& packet) {
    // A datagram whose sender is not the resolved core address is dropped. While the name is
    // unresolved serverAddress is empty, so every datagram is dropped.
    if (address != m_info.serverAddress) {
      // At most one line a second, so a flood cannot fill the log.
      const std::uint64_t now = m_clock.tickMs();
      // After one logged drop, further drops within kDropLogIntervalMs are only counted. For 50
      // drops in one burst, the first logs and the next drop after the interval adds "(49 more
      // dropped before)".
      if (m_droppedLogged && now - m_lastDropLog < kDropLogIntervalMs) {
        ++m_droppedUnlogged;
        return;
      }
      const std::string more = m_droppedUnlogged ? " (" + std::to_string(m_droppedUnlogged) + " more dropped before)" : "";
      log(2, "TFrm_VexoClient.DoReadOneInfo_Udp",
          "datagram " + code + " from " + address + ":" + std::to_string(port) + " is not from the core service: dropped" + more);
      m_droppedLogged = true;
      m_lastDropLog = now;
      m_droppedUnlogged = 0;
      return;
    }
    DoReadOneInfo_Udp(port, address, code, packet);
  };
  m_udp->OnLostReadInfo = [](int, const std::string&, const std::string&) {};
  if (!m_udp->Listen(m_info.UdpPort)) log(1, "TFrm_VexoClient.FormCreate", m_udp->lastError());
  // Set before Start, so the first address handed over already finds its handler.
  m_coreAddress->OnChanged = [this](const std::string& address) {
    const bool first = m_info.serverAddress.empty();
    m_info.serverAddress = address;
    m_udp->SetReplyOnlyTo(address);
    // The handshake that found no address goes now, not a minute later.
    if (first && m_shakeTimer.isActive()) SendHandshake();
  };
  m_coreAddress->Start();
  m_tasks = std::make_unique<TTaskOperateThread>(m_main, m_log);
  m_tasks->SetSourceAddress(m_options.bindAddress);
  m_tasks->OnTaskOver = [this](int type, const std::string& reply, bool success) { DoTaskOver(type, reply, success); };
  m_tasks->Start();
  // Attach gives the member object the HTTP client and task thread, which did not exist when the
  // constructor made it.
  m_member->Attach(m_http.get(), m_tasks.get());
  m_clicks = std::make_unique<TLocalMusicClickOperateThread>(m_info.baseUrl + "/Client/AddLocalMusicClick/");
  m_clicks->Start();
  // The call window has no parent; it is deleted later, when this window's QObject is destroyed.
  m_call = new TFrm_VexoClientCall(*m_http, m_msg, m_info, nullptr);
  m_call->setAttribute(Qt::WA_DeleteOnClose, false);
  connect(this, &QObject::destroyed, m_call, &QObject::deleteLater);
  // The pages take m_http and m_call, so they are created after both.
  createPages();
  createPageWindows();
  m_postMusic = new TFrm_PostMusic(m_info.baseUrl);
  m_postMusic->SetSourceAddress(m_options.bindAddress);
  connect(this, &QObject::destroyed, m_postMusic, &QObject::deleteLater);
  m_skinSelect = new TFrm_SkinSelect(m_options.programFolder);
  m_skinSelect->OnSkinChosen = [this] { skinChanged(); };
  connect(this, &QObject::destroyed, m_skinSelect, &QObject::deleteLater);
  m_noticeWindow = new TFrm_Notice(m_main);
  m_noticeWindow->OnClosed = [this](int number) { NoticeClosed(number); };
  m_noticeWindow->OnLog = [this](int level, const std::string& text) { log(level, "TFrm_Notice", text); };
  // The notice window hears that the screen is free when there is no billing watch or the watch
  // sees no lock window showing.
  m_noticeWindow->BillingScreenFree = [this] { return !m_billingWatch || !m_billingWatch->LockWindowShowing(); };
  m_noticeWindow->OnAction = [this](int number) {
    // Notice actions 7 and 8 both open the quiz, and numbers with no case below do nothing.
    switch (number) {
      case 1: OpenPage(TPage::Draw, 0, true); break;
      case 2: OpenPage(TPage::SecKill, 0, true); break;
      case 5: OpenPage(TPage::Task, 0, true); break;
      case 6: OpenPage(TPage::Task, 1, true); break;
      case 7:
      case 8: OpenPage(TPage::Quiz, 0, true); break;
      case 9: OpenPage(TPage::Games, 1, true); break;
      default: break;
    }
  };

  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
  loadWaitPicture();
  m_wait->raise();
  // From here on closeEvent hides or minimises the window instead of closing it, until Quit clears
  // the flag.
  m_closingAllowed = true;
  log(0, "TFrm_VexoClient.FormCreate", "seat " + m_info.pcName + " version " + m_update.ownVersion +
                                           " started (start page " + std::to_string(m_command.startPage) + ", window mode " +
                                           std::to_string(m_command.windowMode) + "); core service at " + m_info.baseUrl);
  // Nothing else starts yet: FormShow runs from the boot timer.
  m_bootTimer.start();
  return true;
}

void TFrm_VexoClient::FormShow() {
  m_tray = new QSystemTrayIcon(m_ico3, this);
  m_tray->setObjectName("RzTrayIcon");
  m_tray->setToolTip(QString::fromUtf8(ui::caption::kSeatShort));
  auto* menu = new QMenu(this);
  auto* show = menu->addAction(QString::fromUtf8("显示"));
  show->setObjectName("Mnu_Show");
  // Show stays disabled until timerLinkServer enables it after the core has configured the seat.
  show->setEnabled(false);
  menu->addSeparator();
  menu->addAction(QString::fromUtf8("退出"), this, &TFrm_VexoClient::Quit);
  connect(show, &QAction::triggered, this, [this] {
    const bool wasAway = isHidden() || isMinimized();
    showNormalBroughtBack();
    QScreen* screen = QGuiApplication::primaryScreen();
    // A window left below the screen's bottom edge is brought back to the vertical middle.
    if (screen && y() > screen->geometry().bottom()) move(x(), (screen->geometry().height() - height()) / 2);
    raise();
    if (wasAway) restoredFromTray();
  });
  m_tray->setContextMenu(menu);
  // Where no tray shows the icon, its menu is the window's own context menu.
  ui::OfferTrayMenuInWindow(this, menu, [this] { return trayHost(); });
  m_tray->show();
  m_trayReady = true;
  queueRunStart();
  m_linkTimer.start();
  // If the core has still not configured the seat after kLinkWaitNoticeMs and no tray can show the
  // grey icon, the link-wait notice appears.
  QTimer::singleShot(kLinkWaitNoticeMs, this, [this] {
    if (!m_configured && !trayHost()) showLinkWait("not configured yet");
  });
}

void TFrm_VexoClient::queueRunStart() {
  // The first queue time is kept across repeats, so the logged wait covers every round up to the
  // first reply.
  if (!m_runStartQueuedAt) m_runStartQueuedAt = m_clock.tickMs();
  m_tasks->AddTask(m_http->UrlOf("/Client/RunStart", {THttp::Encoded(m_info.pcName), "0"}),
                   TTaskOperateThread::kTaskTypeStartup);
}

void TFrm_VexoClient::DoTaskOver(int taskType, const std::string& reply, bool success) {
  // Only start-up answers are handled here; every other task type belongs to the member object.
  if (taskType != TTaskOperateThread::kTaskTypeStartup) {
    m_member->ActivityReply(taskType, reply, success);
    return;
  }
  ++m_startupAnswers;
  // An empty reply: the round's last try got no answer from the core at all.
  const bool replied = success || !reply.empty();
  const std::string waited = std::to_string(m_clock.tickMs() - m_runStartQueuedAt) + " ms";
  if (replied && !m_startupReplied) {
    m_startupReplied = true;
    log(0, "TFrm_VexoClient.DoTaskOver", "first start-up reply after " + waited);
  } else if (!replied && !m_startupReplied && !m_startupSilenceLogged) {
    m_startupSilenceLogged = true;
    log(2, "TFrm_VexoClient.DoTaskOver",
        "no start-up reply after " + waited + ": all " + std::to_string(TTaskOperateThread::kTries) +
            " tries failed, asked again");
  }
  // A failed round, or a reply that ApplyStartupReply refuses, falls through to queueRunStart, so
  // the request repeats until the seat is configured. After that, start-up answers change nothing.
  if (success && !m_configured) {
    // configTick is stamped even when the reply is then refused.
    m_info.configTick = m_clock.tickMs();
    if (TClientStartup::ApplyStartupReply(reply, m_info, m_update, m_command, m_options.programFolder)) {
      std::string mac;
      // The MAC is looked up from the IP the core saw; a failed lookup leaves seatMac as it was.
      if (!m_info.seatIp.empty() && platform::MacOfIp(m_info.seatIp, mac)) m_info.seatMac = mac;
      m_configured = true;
      if (m_linkWait && m_linkWait->isVisible()) {
        m_linkWait->hide();
        log(0, "TFrm_VexoClient.DoTaskOver", "the notice of the wait for the core service is gone");
      }
      m_member->CheckLuckFile();
      log(0, "TFrm_VexoClient.DoTaskOver", "configured by the core service: cafe " + std::to_string(m_info.netbarId));
      return;
    }
  }
  if (!m_configured) queueRunStart();
}

void TFrm_VexoClient::timerLinkServer() {
  // Each tick waits until the seat is configured; the body then runs once, since m_linked stays
  // set and the timer stops.
  if (!m_configured || m_linked) return;
  m_linkTimer.stop();
  m_linked = true;
  // A self-update that started an updater, or that waited for an installed update step, ends the
  // client here.
  if (runSelfUpdate()) {
    Quit();
    return;
  }
  // A NetBarName from the ini wins over the name the core sent.
  m_netBar->setText(utf8(m_info.NetBarName.empty() ? m_info.netbarName : m_info.NetBarName));
  TSkinInfo configured;
  configured.Name = m_info.skinName;
  if (m_skinSelect->ApplySkin(configured, m_header)) {
    m_skin = configured;
    skinChanged();
    log(0, "TFrm_VexoClient.Timer_LinkServer", "skin " + m_skin.Name + " applied");
  } else if (m_info.skinName != TSkinInfo::kDefaultName) {
    log(1, "TFrm_VexoClient.Timer_LinkServer", "skin " + m_info.skinName + " not in Skin.Ini or its picture missing");
  }
  // One flag per kPageButtons entry, in the same order; the notice and navigation buttons always
  // show. Hidden buttons take no slot: with movie and music off, the call button lands at 20 +
  // 2*94 = 208.
  const bool shown[] = {true,           m_info.showGoods, m_info.showMovie, m_info.showMusic,
                        m_info.showCall, m_info.showBbs,   true,             m_info.showActivity};
  int left = kPageButtonsLeft;
  for (std::size_t i = 0; i < m_pageButtons.size(); ++i) {
    m_pageButtons[i]->setVisible(shown[i]);
    if (!shown[i]) continue;
    m_pageButtons[i]->move(left, m_pageButtons[i]->y());
    left += kPageButtonStep;
  }
  // Start page 5 only opens the call window, and only when the core allows calls, so the main
  // window is not shown here. Mode 1 also skips the show timer.
  if (m_command.startPage == 5) {
    if (m_info.showCall) OpenCallWindow();
  } else if (m_command.windowMode != 1) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
    if (m_command.windowMode == 2) setWindowState(windowState() | Qt::WindowMaximized);
    // Shown by Timer_ShowSelf once no full-screen program is in front.
    m_showSelfTimer.start();
  }
  setTrayIcon(m_ico1);
  if (m_tray && m_tray->contextMenu()) {
    for (QAction* a : m_tray->contextMenu()->actions()) {
      if (a->objectName() == "Mnu_Show") a->setEnabled(true);
    }
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) TrayClicked();
    });
  }
  m_call->SetupCallWindow();
  // showMusicType 2 selects the local music list, and showLocalMusic 2 shows its tab.
  m_localMusic = m_info.showMusicType == 2;
  drawLocalTab(false);
  placeLocalTab();
  m_localTab->setVisible(m_info.showLocalMusic == 2);
  m_member->Configured(m_options.bindAddress);
  if (m_bridge) m_bridge->SetMemberSite(QUrl(utf8(m_info.clientUrl)));
  // The start page opens as soon as the configuration is there; the first handshake goes at once
  // and then every minute.
  OpenPageNumber(m_command.startPage);
  if (m_command.startPage != 5 && m_command.windowMode == 1 && !trayHost()) {
    // Started minimised: with no tray to keep it in, the window waits minimised on the desktop (a
    // minimised window takes nothing from a full-screen program). After the start page is in its
    // place: a page first shown inside a minimised window makes the window manager restore it.
    showMinimized();
  }
  SendHandshake();
  m_shakeTimer.start();
  m_billingWatch->Start();
  ReloadLoginShow();
  m_checkUserLoginTimer.start();
  // hardwareOpen 2 starts the hardware host program; any other value leaves it off.
  if (m_info.hardwareOpen == 2) startHardwareHost();
}

void TFrm_VexoClient::taskInterval(int seconds) {
  // The page hears of the interval only while the task page is the last page address opened.
  if (QString::fromStdString(m_lastPageAddress).toLower().contains("task/index")) pageCall("subTime", std::to_string(seconds));
  // Unix seconds of the site's zone: the notice window adds the eight hours back.
  const std::int64_t now = common::LocalUnixNow(m_clock);
  platform::JsonObjectWriter json;
  json.add("time", now);
  QueueNotice(json.str(), kTaskNoticeKind);
  playSound(kTaskSound);
  log(0, "TFrm_VexoClient.DoTaskOver", "time task: interval of " + std::to_string(seconds) + " s noticed at " +
                                           common::UnixToLocal(now).toString("yyyy-MM-dd hh:mm:ss").toStdString());
}

namespace {

// A full-screen program in front: the seat's windows wait. A window of this process in front is
// no reason to wait: the window manager may still name the last run's main window, its id now
// held by a window of this run (hidden, or a pop-up such as the log-in show page).
bool FullScreenProgramInFront(const platform::ForegroundWindow& front) {
  return !front.ownProcess && IsForegroundFullScreen(front);
}

}  // namespace

void TFrm_VexoClient::timerShowSelf() {
  ++m_showSelfChecks;
  // The check repeats on each tick while another process's full-screen window is in front.
  if (FullScreenProgramInFront(platform::QueryForegroundWindow())) return;
  m_showSelfTimer.stop();
  // A window that is already visible is not shown or raised again.
  if (isVisible()) return;
  show();
  raise();
  // A page window opened before the main window came up (the start page can open the wheel)
  // stays in front of it, with the focus.
  raisePageWindows()->activateWindow();
}

// Raises the visible page windows in the order luck helper, letters, flash. The last visible one
// ends on top and is returned for the focus; with none visible the main window is returned.
QWidget* TFrm_VexoClient::raisePageWindows() {
  // The log-in pop-up keeps its own place (behind a billing lock window) and takes no focus.
  QWidget* front = this;
  for (TFrm_PageWindow* w : std::initializer_list<TFrm_PageWindow*>{m_luckHelp, m_letter, m_flash}) {
    if (!w || !w->isVisible()) continue;
    w->raise();
    front = w;
  }
  return front;
}

void TFrm_VexoClient::SendHandshake() {
  if (m_info.serverAddress.empty()) return;  // sent once the core's name resolves
  // The first handshake of the run carries kHandshakeFirst and each later one kHandshakeAgain. A
  // handshake skipped for lack of an address does not use up the first.
  const std::int32_t param = m_shakeTag == 0 ? kHandshakeFirst : kHandshakeAgain;
  m_shakeTag = 1;
  const std::string datagram = TSeatDatagrams::Handshake(m_info.pcName, param);
  // From the listening socket, so the core sees the seat at its own address and port.
  if (!m_udp || !m_udp->SendFromListener(m_info.serverAddress, m_info.ServerUdpPort, datagram)) {
    // With no listener, or a failed send from it, a separate client socket sends the datagram
    // instead.
    TUdpClientObject::SendData(datagram, m_info.serverAddress, m_info.ServerUdpPort, 0);
  }
  ++m_handshakes;
  // The core's first goods-changed datagram clears this time and logs the round trip.
  m_handshakeSentAt = m_clock.tickMs();
}

// Returns true whatever the send does; an over-long text is sent cut.
bool TFrm_VexoClient::SendHardwareInfo(const std::string& text) {
  if (m_log) m_log->AddLog(0, kHardwareLogNumber, "TFrm_VexoClient.OnWM_COPYDATA", "收到硬件信息：" + text);
  if (!TSeatDatagrams::HardwareFits(text))
    log(1, "TFrm_VexoClient.OnWM_COPYDATA", "hardware text longer than the datagram holds: its end is cut");
  // From the listening socket, so the core takes it as the seat's (several seats share a machine
  // on addresses of their own).
  const std::string datagram = TSeatDatagrams::HardwareInfo(text);
  if (!m_udp || !m_udp->SendFromListener(m_info.serverAddress, m_info.ServerUdpPort, datagram)) {
    TUdpClientObject::SendData(datagram, m_info.serverAddress, m_info.ServerUdpPort, 0);
  }
  return true;
}

// True means the client should quit now: either an updater started, or an installed update step
// finished and m_restartProgram names what to start.
bool TFrm_VexoClient::runSelfUpdate() {
  TSeatSelfUpdate update(m_options.programFolder,
                         m_options.programPath.empty() ? platform::ExecutablePath() : m_options.programPath);
  if (m_options.writeUpdater) update.WriteUpdater = m_options.writeUpdater;
  if (m_options.startUpdater) update.StartUpdater = m_options.startUpdater;
  std::string why;
  std::string askedId;
  switch (update.Run(m_update, why, &askedId)) {
    case TSeatSelfUpdate::TResult::NotDue: return false;
    case TSeatSelfUpdate::TResult::Started:
      if (!why.empty()) log(1, "TFrm_VexoClient.Timer_LinkServer", why);
      log(0, "TFrm_VexoClient.Timer_LinkServer", "updater started for version " + m_update.newVersion + ": the client quits");
      return true;
    case TSeatSelfUpdate::TResult::Asked: {
      if (!why.empty()) log(1, "TFrm_VexoClient.Timer_LinkServer", why);
      log(0, "TFrm_VexoClient.Timer_LinkServer",
          "update to version " + m_update.newVersion + " asked of the installed update step: the client waits for it");
      std::string what;
      if (common::TInstalledUpdateWait::Wait(m_options.programFolder, askedId, what)) {
        log(0, "TFrm_VexoClient.Timer_LinkServer", what + ": the client starts it");
        m_restartWanted = true;
        // Element 4 of the updater's argument list is kept as the program to start once this
        // client has gone.
        m_restartProgram = TSeatSelfUpdate::Arguments(m_update, update.OwnProgram())[4];
        return true;
      }
      // As after a failed updater: the next start skips its update once.
      common::WriteUpdateFailed(m_options.programFolder / common::kUpdateFolderName);
      log(1, "TFrm_VexoClient.Timer_LinkServer",
          "the update to " + m_update.newVersion + " was not installed: " + what + "; the client goes on");
      return false;
    }
    // Only a failure to write the updater is also shown to the guest; the other failures are only
    // logged.
    case TSeatSelfUpdate::TResult::NotWritten:
      log(1, "TFrm_VexoClient.Timer_LinkServer", why + ": the client goes on");
      Inform(QString::fromUtf8("创建更新执行程序失败！"), QString::fromUtf8(ui::caption::kFailed));
      return false;
    case TSeatSelfUpdate::TResult::Refused:
    case TSeatSelfUpdate::TResult::NotStarted:
      // Quitting now would leave the seat without a client until someone starts it.
      log(1, "TFrm_VexoClient.Timer_LinkServer", why + ": the client goes on");
      return false;
  }
  return false;
}

// Started detached and quiet in its own folder; a failed start is logged and not retried.
void TFrm_VexoClient::startHardwareHost() {
  const std::filesystem::path host = m_options.programFolder / kHardwareHostName;
  platform::SpawnOptions options;
  options.quiet = true;
  options.workingDirectory = host.parent_path();
  // A seat given another name than the machine's (several seats on one machine) hands it on.
  if (!m_options.pcName.empty()) options.environment.push_back("QUORVAN_PCNAME=" + m_options.pcName);
  std::string error;
  if (platform::SpawnDetached(host, {}, options, &error) < 0)
    log(1, "TFrm_VexoClient.Timer_LinkServer", "cannot start " + host.string() + ": " + error);
}

void TFrm_VexoClient::ShowPage(int page) {
  log(0, "TFrm_VexoClient.ShowPage", "a second start asks for page " + std::to_string(page));
  // Before configuration a second start only learns that the client is connecting: through a
  // balloon where a tray shows one, otherwise through the link-wait notice. Before FormShow has
  // set up the tray, nothing is shown.
  if (!m_configured) {
    if (m_trayReady && m_tray && trayHost()) {
      m_lastBalloon = QString::fromUtf8("正在连接服务器，请稍等......");
      m_tray->showMessage(QString::fromUtf8("连接服务器"), m_lastBalloon, QSystemTrayIcon::Information, kBalloonMs);
    } else if (m_trayReady) {
      showLinkWait("a second start");
    }
    return;
  }
  if (page == 5 && m_info.showCall) {
    OpenCallWindow();
    return;
  }
  const bool wasAway = isHidden() || isMinimized();
  showNormalBroughtBack();
  raise();
  activateWindow();
  // Page 0 only brings the window back, and reopens the music page if the window had been away.
  if (page != 0) {
    pageCall("openpage", std::to_string(page));
  } else if (wasAway) {
    restoredFromTray();
  }
}

void TFrm_VexoClient::pageCall(const std::string& function, const std::string& argument) {
  // The last kKeptPageCalls calls are kept as text with the oldest dropped first; openpage with 7
  // is kept as "openpage(7)".
  m_pageCalls.push_back(function + "(" + argument + ")");
  if (m_pageCalls.size() > kKeptPageCalls) m_pageCalls.pop_front();
  if (OnPageCall) OnPageCall(function, argument);
  if (function == "openpage") {
    try {
      // stoi reads a leading number; an argument with none opens page 0.
      OpenPageNumber(std::stoi(argument));
    } catch (...) {
      OpenPageNumber(0);
    }
    return;
  }
  // Every other function needs the bridge. Names with no branch below, such as notice and
  // luckwheelrefresh, are only recorded and passed to OnPageCall.
  if (!m_bridge) return;
  if (function == "startdraw") {
    m_bridge->StartDraw();
  } else if (function == "loadhtml") {
    if (auto* b = buttonOfPage(TPage::Activity); b && b->Down()) m_bridge->ActivityChanged();
  } else if (function == "musicchanged") {
    // Changes that come while one waits are taken by its single fetch.
    if (!m_musicRefresh.isActive()) m_musicRefresh.start();
  } else if (function == "win") {
    std::string json;
    if (JsonArgument(argument, json)) m_bridge->CallScript(TPageBrowser::Client, ScriptCall("win", {json}));
  } else if (function == "getlottry") {
    m_bridge->CallScript(TPageBrowser::Client, ScriptCall("getlottry", {std::to_string(NumberOrZero(argument))}));
  } else if (function == "subTime") {
    m_bridge->CallScript(TPageBrowser::Client, ScriptCall("subTime", {std::to_string(NumberOrZero(argument))}));
  } else if (function == "getMyTask") {
    m_bridge->CallScript(TPageBrowser::Client, ScriptCall("getMyTask", {}));
  } else if (function == "reload") {
    if (QWebEngineView* view = m_bridge->Browser(TPageBrowser::Client)) view->reload();
  }
}

void TFrm_VexoClient::createPages() {
  // Only where the program set the browser engine up before the application (tests of the
  // window alone run without pages).
  if (!TPageBridge::SchemeRegistered()) return;
  m_bridge = new TPageBridge(m_pageArea, *m_http, m_msg, m_info, m_call, m_log, this);
  m_bridge->SetWaitPanel(m_wait);
  m_bridge->LocalMusic = [this] { return m_localMusic; };
  // The draw sign-up names the card of the billing program's automatic log-in.
  m_bridge->MemberCard = [this] { return m_info.cardNumber; };
  m_bridge->OnWindowCommand = [this](TPageBrowser browser, const std::string& word, const std::string& argument) {
    windowCommand(static_cast<int>(browser), word, argument);
  };
  platform::IniFile ini(m_options.programFolder / "VexoClient.ini");
  std::vector<std::string> programs;
  QString list = utf8(ini.readString(TClientStartup::kSection, "JumpPrograms", ""));
  // JumpPrograms is a list separated by "|"; empty entries are skipped and each entry is trimmed.
  for (const QString& entry : list.split('|', Qt::SkipEmptyParts)) programs.push_back(entry.trimmed().toStdString());
  m_bridge->SetJumpPrograms(std::move(programs));
}

// A page without a button, or an index outside the button list, gives nullptr.
ui::TGroupPNGButton* TFrm_VexoClient::buttonOfPage(TPage page) const {
  const int index = ButtonOfPage(page);
  return index >= 0 && index < static_cast<int>(m_pageButtons.size()) ? m_pageButtons[index] : nullptr;
}

// Unlike a tray click, this also activates the window, and it calls showNormal only for a
// minimised window, so a hidden maximised window stays maximised.
void TFrm_VexoClient::BringForward() {
  const bool wasAway = isHidden() || isMinimized();
  if (isMinimized()) showNormalBroughtBack();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen && y() > screen->geometry().bottom()) move(x(), (screen->geometry().height() - height()) / 2);
  show();
  raise();
  activateWindow();
  if (wasAway) restoredFromTray();
}

// The flag tells changeEvent that this restore is the program's own, so restoredFromTray does not
// run a second time from there.
void TFrm_VexoClient::showNormalBroughtBack() {
  m_bringingBack = true;
  showNormal();
  m_bringingBack = false;
}

void TFrm_VexoClient::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || m_bringingBack) return;
  // Restored from minimised by the desktop (the window manager's window list, a taskbar): as
  // from the tray. The program's own ways back do this themselves.
  const auto* change = static_cast<QWindowStateChangeEvent*>(event);
  if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized) && !isHidden()) {
    // Handled one loop turn later, and dropped if the window was minimised or hidden again in the
    // meantime.
    QTimer::singleShot(0, this, [this] {
      if (isMinimized() || isHidden()) return;
      log(0, "TFrm_VexoClient.changeEvent", "restored from minimised by the desktop");
      restoredFromTray();
    });
  }
}

void TFrm_VexoClient::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The native window exists only once the widget is shown, so the expose filter is installed at
  // the first show that has a handle.
  if (m_windowWatched || !windowHandle()) return;
  windowHandle()->installEventFilter(this);
  m_windowWatched = true;
  m_exposed = windowHandle()->isExposed();
}

bool TFrm_VexoClient::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && watched == windowHandle()) {
    const bool exposed = windowHandle()->isExposed();
    // Only an unmap after the program's own minimise counts: a platform may expose a window
    // that is shown minimised.
    if (m_exposed && !exposed && isMinimized()) m_unmappedMinimised = true;
    // cameBack needs three steps in order: exposed, then unexposed while minimised, then exposed
    // again.
    const bool cameBack = m_unmappedMinimised && !m_exposed && exposed;
    m_exposed = exposed;
    if (cameBack) m_unmappedMinimised = false;
    // Qt reads the window manager's state when it gets to its note of the change: a program busy
    // while the window was minimised and restored reads "normal" twice and never hears of either,
    // so the window is on the screen while Qt still takes it as minimised (and the close button
    // would do nothing). Being mapped again after an unmap is the window manager's word.
    if (cameBack && isMinimized()) {
      QTimer::singleShot(0, this, [this] {
        if (!isMinimized() || !windowHandle() || !windowHandle()->isExposed()) return;
        log(0, "TFrm_VexoClient.eventFilter", "the window is on the screen again while still taken as minimised: restored");
        setWindowState(windowState() & ~Qt::WindowMinimized);
      });
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TFrm_VexoClient::restoredFromTray() {
  // The music page may have been left playing behind another page of the hidden window, or
  // unloaded by the close button. One already on its way is not asked for twice.
  ui::TGroupPNGButton* music = buttonOfPage(TPage::Music);
  if (music && music->Down() && !(m_bridge && m_bridge->MusicOnItsWay())) OpenPage(TPage::Music);
}

void TFrm_VexoClient::OpenPageNumber(int number) {
  const TPageTarget target = PageOfNumber(number, m_info);
  OpenPage(target.page, 0);
  // Page 12: the activities, then the lucky-wheel window.
  if (number == 12 && target.page == TPage::Activity) OpenFlash();
}

void TFrm_VexoClient::OpenPage(TPage page, int wParam, bool forward) {
  if (forward) BringForward();
  if (page == TPage::Letters) {
    OpenLetters();
    return;
  }
  if (page == TPage::LuckyWheel) {
    OpenFlash();
    return;
  }
  // Recorded before any early return except letters and the wheel, so taskInterval sees the last
  // page asked for even without engine pages.
  m_lastPageAddress = PageAddress(page, wParam, m_info, m_member->SessionId(), m_localMusic);
  ui::TGroupPNGButton* button = buttonOfPage(page);
  const bool wasDown = button && button->Down();
  if (button) {
    button->SetDown(true);
  } else {
    for (auto* b : m_pageButtons) b->SetDown(false);
  }
  if (!m_bridge) return;
  if (page == TPage::Music) {
    // A music page that has loaded is only brought in front of the client browser, so what it
    // plays goes on; the first open loads it.
    if (m_bridge->MusicLoaded()) {
      m_bridge->Browser(TPageBrowser::Music)->show();
      m_bridge->Browser(TPageBrowser::Music)->raise();
      m_bridge->Browser(TPageBrowser::Client)->hide();
      m_bridge->Browser(TPageBrowser::Music)->setFocus();
      if (!m_localTab->isHidden()) m_localTab->raise();
      return;
    }
    m_bridge->Open(TPageBrowser::Music, QUrl(utf8(PageAddress(page, wParam, m_info, m_member->SessionId(), m_localMusic))));
    if (!m_localTab->isHidden()) m_localTab->raise();
    return;
  }
  // These four pages keep their loaded content when their button was already down; every other
  // page reloads on each open.
  const bool noReload = page == TPage::Goods || page == TPage::Movie || page == TPage::Navigation || page == TPage::Notice;
  if (noReload && wasDown) return;
  m_bridge->Open(TPageBrowser::Client, QUrl(utf8(PageAddress(page, wParam, m_info, m_member->SessionId()))));
}

void TFrm_VexoClient::windowCommand(int browser, const std::string& word, const std::string& argument) {
  (void)browser;
  (void)argument;
  // The goto words open their page brought to the front. Words not handled here go to the member
  // object, and if it declines them they are only logged.
  static const std::pair<const char*, TPage> kGoto[] = {{"gotoscore", TPage::Score},   {"gototasksys", TPage::Task},
                                                        {"gotoguess", TPage::Quiz},    {"gotopassthrough", TPage::Passthrough},
                                                        {"gotoquest", TPage::Games},   {"gotoseckill", TPage::SecKill}};
  for (const auto& [name, page] : kGoto) {
    if (word == name) {
      OpenPage(page, 0, true);
      return;
    }
  }
  if (word == "gotodial") {
    OpenFlash();
  } else if (word == "gotologin") {
    const int code = LoginReturnCode(argument);
    // A code below 0 from LoginReturnCode opens no log-in window.
    if (code < 0) return;
    OpenLoginWindow(code);
  } else if (word == "musicpost") {
    // After the page's command has returned.
    QTimer::singleShot(0, this, [this] {
      if (m_postMusic) m_postMusic->ShowCentred();
    });
  } else if (word == "userqqloginover") {
    const std::string text = argument;
    // The text is copied into the lambda because the member call runs after the page's command has
    // returned.
    QTimer::singleShot(0, this, [this, text] { m_member->QqLoginOver(text); });
  } else if (word == "localmusicclick") {
    if (m_clicks) m_clicks->AddClick(argument);
  } else if (m_member->PageCommand(word, argument)) {
    return;
  } else {
    log(0, "TFrm_VexoClient.windowCommand", "page command " + word + " has no handler here");
  }
}

// The options' function, when it is set, replaces the platform's own tray check.
bool TFrm_VexoClient::trayHost() const {
  return m_options.hasTrayHost ? m_options.hasTrayHost() : platform::HasTrayHost();
}

void TFrm_VexoClient::showLinkWait(const char* why) {
  // Nobody would see the tray's grey icon or its balloon: the screen says what they would.
  if (!m_linkWait) m_linkWait = new TFrm_LinkWait();
  const std::string address = m_info.ServerIp + ":" + std::to_string(m_info.ServerPort);
  // The log line is written only while the notice is not yet visible, so repeated calls do not
  // repeat it.
  if (!m_linkWait->isVisible()) {
    log(0, "TFrm_VexoClient.showLinkWait",
        std::string("no tray shows that the seat waits for the core service at ") + address + " (" + why +
            "): a notice on the screen does");
  }
  m_linkWait->ShowWaiting(QString::fromStdString(address));
}

void TFrm_VexoClient::staffReply(const std::string& packet) {
  TCallReplyRec rec;
  if (!TPacketBuilder::ReadRec(packet, rec)) return;
  // An open call window takes the reply at once. Otherwise the reply is queued, up to
  // kMaxUnreadReplies with the oldest dropped, and the tray blinks.
  if (m_call && m_call->isVisible()) {
    m_call->AddServiceLine(rec.time, utf8(rec.text));
    QApplication::alert(m_call);
  } else {
    if (m_replies.size() >= kMaxUnreadReplies) {
      m_replies.pop_front();
      // One line at the first drop and every hundredth after: a flood cannot fill the log.
      if (m_droppedReplies++ % 100 == 0) {
        // The count is tested before it is raised, so drops 1, 101 and 201 log, reporting 1, 101
        // and 201 so far.
        log(2, "TFrm_VexoClient.staffReply",
            "unread staff replies full (" + std::to_string(kMaxUnreadReplies) + "): the oldest dropped, " +
                std::to_string(m_droppedReplies) + " so far");
      }
    }
    m_replies.emplace_back(rec.time, rec.text);
    TrayUpdate(1);
    // Nobody can click a tray icon that no tray shows: the replies are shown as the click would.
    if (m_configured && m_call && !trayHost()) showRepliesWithoutTray();
  }
  // The sound plays whether the reply was shown or queued.
  playSound(1);
}

void TFrm_VexoClient::pcControl(const std::string& packet) {
  TShortTextRec<255> rec;
  if (!TPacketBuilder::ReadRec(packet, rec)) {
    m_datagramLog(2, "TFrm_VexoClient.pcControl",
                  "seat control datagram of " + std::to_string(packet.size()) + " bytes is malformed: dropped");
    return;
  }
  std::string why;
  const TRemoteControl::TCommand command = TRemoteControl::Parse(rec.text, m_info.pcName, why);
  if (command == TRemoteControl::TCommand::None) {
    // The JSON reader's message spans lines and quotes the sender's text: one line, its head.
    constexpr std::size_t kWhyShown = 160;
    // Another seat's command and an unknown status are logged at level 0; every other refusal is
    // logged at level 2.
    m_datagramLog(why == "for another seat" || why == "unknown status" ? 0 : 2, "TFrm_VexoClient.pcControl",
                  "seat control ignored: " + TextHead(LogSafeText(why), kWhyShown));
    return;
  }
  if (command == TRemoteControl::TCommand::Lock) {
    // A lock that arrives while the lock screen is showing leaves the screen as it is.
    if (m_lock->Showing()) {
      log(0, "TFrm_VexoClient.pcControl", "seat control lock: the lock screen is showing already");
      return;
    }
    BringForward();
    // The guest finds the page windows in front of the main window again after the unlock.
    raisePageWindows();
    m_lock->ShowLockScreen();
    return;
  }
  const char* what = command == TRemoteControl::TCommand::Restart ? "restart" : "power off";
  // The launcher is started for a restart or power-off; fewer starts than kPowerRuns are logged at
  // level 1.
  const int started = m_remote->Power(command, nullptr, why);
  log(started == TRemoteControl::kPowerRuns ? 0 : 1, "TFrm_VexoClient.pcControl",
      std::string("seat control ") + what + ": " + m_remote->Launcher().string() + " started " + std::to_string(started) +
          " of " + std::to_string(TRemoteControl::kPowerRuns) + " times" + (why.empty() ? "" : " (" + why + ")"));
}

// Moves the queue into the call window in arrival order, then recomputes the tray state. Stopping
// the wait timer first keeps showRepliesWithoutTray from showing them again.
void TFrm_VexoClient::showQueuedReplies(bool takeFocus) {
  m_replyWaitTimer.stop();
  for (const auto& [time, text] : m_replies) m_call->AddServiceLine(time, utf8(text));
  m_replies.clear();
  m_call->SetCompact(false);
  m_call->ShowCentred(takeFocus);
  TrayUpdate(0);
}

void TFrm_VexoClient::showRepliesWithoutTray() {
  if (m_replies.empty()) {
    // The call window was opened meanwhile (its button, a second start): they went in with it.
    m_replyWaitTimer.stop();
    return;
  }
  const platform::ForegroundWindow front = platform::QueryForegroundWindow();
  if (FullScreenProgramInFront(front)) {
    if (!m_replyWaitTimer.isActive()) {
      log(0, "TFrm_VexoClient.staffReply", "staff replies wait until the full-screen program in front leaves it");
      m_replyWaitTimer.start();
    }
    return;
  }
  // Another program's window keeps the keyboard; the seat's own window in front gives it on.
  showQueuedReplies(!front.found || front.ownProcess);
}

void TFrm_VexoClient::OpenCallWindow() {
  // With replies queued, the window opens through showQueuedReplies so that they go in first.
  if (!m_replies.empty()) {
    showQueuedReplies();
    return;
  }
  m_call->ShowCentred();
}

void TFrm_VexoClient::DoReadOneInfo_Udp(int, const std::string&, const std::string& codeText,
                                        const std::string& packet) {
  // 0x20223, 0x20228, 0x20229 and anything the table cuts but nobody handles are ignored.
  m_dispatch.Dispatch(codeText, packet);
}

void TFrm_VexoClient::registerDatagrams() {
  using Packet = const std::string&;
  // Call replies and goods replies share one handler and reach the guest as staff lines.
  const auto reply = [this](std::int32_t, Packet packet) { staffReply(packet); };
  m_dispatch.On(MSG_CLT_CALL_REPLY, reply);
  m_dispatch.On(MSG_CLT_GOODS_REPLY, reply);
  m_dispatch.On(MSG_CLT_DRAW_RESULT, [this](std::int32_t, Packet packet) {
    TDrawWinnerRec rec;
    if (!TPacketBuilder::ReadRec(packet, rec)) return;
    platform::JsonObjectWriter json;
    json.add("Awardsseleted_Name", rec.prizeLevel)
        .add("Prizeseleted_Name", rec.prizeName)
        .add("PcName", rec.seatName)
        .add("CardId", rec.cardNumber)
        .add("IsGet", rec.levelComplete);
    pageCall("win", json.str());
    // Every seat's page hears of the win; only the seat whose name matches, ignoring case, also
    // gets the winner's notice.
    if (QString::fromUtf8(rec.seatName).compare(utf8(m_info.pcName), Qt::CaseInsensitive) == 0) {
      const std::string level = rec.prizeLevel >= 0 && rec.prizeLevel <= 7 ? kLevelNames[rec.prizeLevel] : "";
      platform::JsonObjectWriter notice;
      notice.add("prizeslevel", level).add("prizesname", rec.prizeName);
      QueueNotice(notice.str(), 5);
    }
  });
  m_dispatch.On(MSG_CLT_DRAW_START, [this](std::int32_t, Packet) { pageCall("startdraw", ""); });
  m_dispatch.On(MSG_CLT_NOTICE, [this](std::int32_t, Packet packet) {
    TSeatNoticeRec rec;
    if (TPacketBuilder::ReadRec(packet, rec) && !rec.text.empty()) QueueNotice(rec.text, 1);
  });
  m_dispatch.On(MSG_CLT_MUSIC_CHANGED, [this](std::int32_t, Packet) { pageCall("musicchanged", ""); });
  m_dispatch.On(MSG_CLT_SECKILL_NOTICE, [this](std::int32_t, Packet packet) {
    TSeatNoticeRec rec;
    if (!TPacketBuilder::ReadRec(packet, rec)) return;
    std::string text = rec.text;
    // Each ServerIpAndPort is replaced by baseUrl, and the search resumes after the inserted
    // address, so that address is never rescanned.
    for (std::size_t at = text.find("ServerIpAndPort"); at != std::string::npos;
         at = text.find("ServerIpAndPort", at + m_info.baseUrl.size())) {
      text.replace(at, std::strlen("ServerIpAndPort"), m_info.baseUrl);
    }
    QueueNotice(text, 4);
  });
  m_dispatch.On(MSG_CLT_ACTIVITY_CHANGED, [this](std::int32_t, Packet) { pageCall("loadhtml", ""); });
  m_dispatch.On(MSG_CLT_WEB_URL_CHANGED, [this](std::int32_t, Packet) {
    // Every direct child except the restart panel is disabled, which leaves the guest only its
    // button.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child != m_webUrlChanged) child->setEnabled(false);
    }
    m_webUrlChanged->setEnabled(true);
    m_webUrlChanged->show();
    m_webUrlChanged->raise();
    m_datagramLog(0, "TFrm_VexoClient.webUrlChanged",
                  "the cafe's web address changed: asking the guest to restart the client");
  });
  m_dispatch.On(MSG_CLT_PROTECT_MARK, [this](std::int32_t, Packet) { m_info.protectFlag = 1; });
  m_dispatch.On(MSG_CLT_PC_CONTROL, [this](std::int32_t, Packet packet) { pcControl(packet); });
  m_dispatch.On(MSG_CLT_TIMED_NOTICE, [this](std::int32_t, Packet packet) {
    Json::Value json;
    // Shown at most once per run: the first datagram with start 2 or a positive time shows it,
    // with time 0 when start is 2.
    if (m_timedNoticeShown || !jsonOfBody(packet, json)) return;
    const int start = platform::JsonInt(json["start"]);
    const int time = platform::JsonInt(json["time"]);
    if (start == 2 || time > 0) {
      m_timedNoticeShown = true;
      platform::JsonObjectWriter notice;
      notice.add("time", start == 2 ? 0 : time);
      QueueNotice(notice.str(), 6);
    }
  });
  m_dispatch.On(MSG_CLT_QUIZ_NOTICE, [this](std::int32_t, Packet packet) {
    Json::Value json;
    if (!jsonOfBody(packet, json)) return;
    TShortTextRec<255> rec;
    // The body is read twice: as JSON for the type, and as a record whose raw text goes into the
    // notice unchanged.
    TPacketBuilder::ReadRec(packet, rec);
    const int type = platform::JsonInt(json["type"]);
    // Type 1 shows once per run, type 2 each time it comes, and other types are ignored.
    if (type == 1 && !m_quizNoticeShown) {
      m_quizNoticeShown = true;
      QueueNotice(rec.text, 8);
    } else if (type == 2) {
      QueueNotice(rec.text, 9);
    }
  });
  // The draw count travels in the datagram's parameter, not in its body.
  m_dispatch.On(MSG_CLT_DRAW_COUNT, [this](std::int32_t param, Packet) { pageCall("getlottry", std::to_string(param)); });
  m_dispatch.On(MSG_CLT_IMAGES_CHANGED, [this](std::int32_t, Packet) {
    pageCall("luckwheelrefresh", "");
    ReloadFlash();
  });
  m_dispatch.On(MSG_CLT_GOODS_CHANGED, [this](std::int32_t, Packet) {
    // The first header of the core's answer to a handshake.
    if (m_handshakeSentAt) {
      log(0, "TFrm_VexoClient.DoReadOneInfo_Udp",
          "handshake answered after " + std::to_string(m_clock.tickMs() - m_handshakeSentAt) + " ms");
      // Cleared, so only the first such datagram after a handshake logs the round trip.
      m_handshakeSentAt = 0;
    }
  });
  // The member object adds its own handlers to the same table.
  m_member->RegisterDatagrams(m_dispatch);
}

void TFrm_VexoClient::QueueNotice(const std::string& text, int kind) {
  TNoticeEntry entry;
  // m_notices decides, from the notice on show, whether this one shows now or waits. A waiting
  // notice comes back through NoticeClosed.
  if (m_notices.Queue(text, kind, m_shownNotice, entry)) showNotice(entry);
}

void TFrm_VexoClient::showNotice(const TNoticeEntry& entry) {
  m_shownNotice = entry.number;
  constexpr std::size_t kTextShown = 80;
  m_datagramLog(0, "TFrm_VexoClient.showNotice",
                "notice of kind " + std::to_string(entry.kind) + " shown: " + TextHead(LogSafeText(entry.text), kTextShown));
  // The page gets the notice as "kind,text", and the window's cafe name prefers the ini's
  // NetBarName.
  pageCall("notice", std::to_string(entry.kind) + "," + entry.text);
  if (m_noticeWindow) {
    m_noticeWindow->SetCafeName(utf8(m_info.NetBarName.empty() ? m_info.netbarName : m_info.NetBarName));
    m_noticeWindow->ShowNotice(entry.text, entry.kind);
  }
}

void TFrm_VexoClient::NoticeClosed(int number) {
  // Cleared first so the queue sees no notice showing; the queue then hands back the next one, if
  // any.
  m_shownNotice = 0;
  if (m_noticeWindow) m_noticeWindow->Park();
  TNoticeEntry next;
  if (m_notices.Closed(number, next)) showNotice(next);
}

void TFrm_VexoClient::setTrayIcon(const QIcon& icon) {
  if (m_tray) m_tray->setIcon(icon);
}

void TFrm_VexoClient::TrayUpdate(int how) {
  int state = how;
  // how 0 recomputes the state: letters (2) win over replies (1), otherwise 0. Three unread
  // letters with replies queued give 2 and the letters tooltip. State 0 stops the blink, and 1 or
  // 2 starts it.
  if (how == 0) state = m_letterCount > 0 ? 2 : (!m_replies.empty() ? 1 : 0);
  m_trayState = state;
  if (m_tray) {
    m_tray->setToolTip(state == 2 ? QString::fromUtf8("你有") + QString::number(m_letterCount) + QString::fromUtf8("条未读消息")
                                  : QString::fromUtf8(ui::caption::kSeatShort));
  }
  if (state == 0) {
    m_trayTimer.stop();
    if (m_linked) setTrayIcon(m_ico1);
  } else {
    m_trayTimer.start();
  }
}

void TFrm_VexoClient::trayAnimate() {
  m_trayFrame = !m_trayFrame;
  // Alternates the orange icon with the red one for letters, or with the blue one otherwise.
  setTrayIcon(m_trayFrame ? m_ico2 : (m_trayState == 2 ? m_ico4 : m_ico1));
}

void TFrm_VexoClient::TrayClicked() {
  const std::uint64_t now = m_clock.tickMs();
  // A click closer than kTrayClickGuardMs to the last accepted one is dropped.
  if (m_hasTrayClick && now - m_lastTrayClick < static_cast<std::uint64_t>(kTrayClickGuardMs)) return;
  m_hasTrayClick = true;
  m_lastTrayClick = now;
  // Without blinking, a click only brings the window back; while blinking, it shows the replies
  // (state 1) or the letters (state 2).
  if (!m_trayTimer.isActive()) {
    const bool wasAway = isHidden() || isMinimized();
    showNormalBroughtBack();
    raise();
    if (wasAway) restoredFromTray();
    return;
  }
  if (m_trayState == 1) {
    showQueuedReplies();
    // Setting the count again lets pending letters take the tray back over, with their label and
    // sound.
    SetLetterCount(m_letterCount);
  } else if (m_trayState == 2) {
    showNormal();
    OpenLetters();
  } else {
    TrayUpdate(0);
  }
}

void TFrm_VexoClient::SetLetterCount(int count) {
  m_letterCount = count;
  if (count <= 0) {
    m_letterLabel->clear();
    m_letterPicture->setToolTip(QString::fromUtf8("点击查看私信"));
    stopLetterBlink();
    TrayUpdate(0);
    return;
  }
  if (m_letter && m_letter->isVisible()) {
    // The window shows them already: it reloads and flashes instead of the count. They count as
    // read, or the next panel refresh would reload the window again.
    m_letterCount = 0;
    m_member->LettersRead();
    m_letterLabel->clear();
    m_letterPicture->setToolTip(QString::fromUtf8("点击查看私信"));
    stopLetterBlink();
    m_letter->OpenLetter(0, this);
    QApplication::alert(m_letter);
    TrayUpdate(0);
    playSound(3);
    return;
  }
  // A count of 1000 or more shows as 999.
  const QString shown = count >= 1000 ? QString("999") : QString::number(count);
  m_letterLabel->setText(shown);
  m_letterPicture->setToolTip(QString::fromUtf8("您有") + shown + QString::fromUtf8("条未读私信"));
  TrayUpdate(2);
  playSound(3);
  // The blink starts only once; later counts change only the label and tooltip.
  if (!m_letterTimer.isActive()) startLetterBlink();
}

// Renders the window background under the label into a pixmap at device resolution, then draws the
// glyph onto a copy. The result is an opaque blank frame and a glyph frame of the same size.
void TFrm_VexoClient::drawLetterPictures() {
  const QRect at = m_letterPicture->geometry();
  const qreal ratio = devicePixelRatioF();
  m_letterBlank = QPixmap(at.size() * ratio);
  m_letterBlank.setDevicePixelRatio(ratio);
  render(&m_letterBlank, QPoint(), QRegion(at), QWidget::DrawWindowBackground);
  m_letterGlyph = m_letterBlank;
  m_letterPicture->ensurePolished();
  QPainter painter(&m_letterGlyph);
  painter.setFont(m_letterPicture->font());
  painter.setPen(m_letterPicture->palette().color(QPalette::WindowText));
  painter.drawText(QRect(QPoint(0, 0), at.size()), Qt::AlignLeft | Qt::AlignVCenter, kLetterGlyph);
}

void TFrm_VexoClient::startLetterBlink() {
  drawLetterPictures();
  // Two whole pictures: the label paints every pixel, so its parent is not repainted under it.
  m_letterPicture->setAttribute(Qt::WA_OpaquePaintEvent);
  m_letterFrame = true;
  m_letterPicture->setPixmap(m_letterGlyph);
  attachLetterBlink();
  m_letterTimer.start();
}

void TFrm_VexoClient::attachLetterBlink() {
  m_letterBlink.Destroy();
  m_letterBlinkParent = internalWinId();
  // Only on xcb with a native window; elsewhere the timer swaps the label's pixmaps.
  if (m_letterBlinkParent == 0 || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  const auto pixels = [](const QPixmap& picture) {
    // Pixels are passed on as 32-bit RGB rows, one row after another.
    const QImage image = picture.toImage().convertToFormat(QImage::Format_RGB32);
    std::vector<std::uint32_t> out;
    out.reserve(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
      out.insert(out.end(), line, line + image.width());
    }
    return out;
  };
  // Position and size are in device pixels: at a ratio of 2, the label at (590, 12) becomes (1180,
  // 24).
  const QPoint at = m_letterPicture->geometry().topLeft() * devicePixelRatioF();
  const QSize size = m_letterGlyph.size();
  if (!m_letterBlink.Create(static_cast<std::uint32_t>(m_letterBlinkParent), at.x(), at.y(), size.width(),
                            size.height(), pixels(m_letterGlyph), pixels(m_letterBlank))) {
    log(1, "TFrm_VexoClient.SetLetterCount", "the letter picture blinks without an X window of its own");
  }
}

void TFrm_VexoClient::stopLetterBlink() {
  // Undoes startLetterBlink: the label goes back to painting its text over the window's
  // background.
  m_letterTimer.stop();
  m_letterBlink.Destroy();
  m_letterBlinkParent = 0;
  m_letterPicture->setAttribute(Qt::WA_OpaquePaintEvent, false);
  m_letterPicture->setText(kLetterGlyph);
}

void TFrm_VexoClient::playSound(int which) {
  static const char* const kFiles[] = {"", "Data/msg.wav", "Data/msg1.wav", "Data/msg2.wav"};
  // Only sounds 1 to 3, and only when the file exists under the program folder; anything else is
  // skipped without a log line.
  if (which < 1 || which > 3) return;
  const std::filesystem::path file = m_options.programFolder / kFiles[which];
  if (!std::filesystem::exists(file)) return;
  m_lastSound = which;
  // One effect for the window: a new sound replaces the one still playing.
  if (!m_sound) m_sound = new QSoundEffect(this);
  m_sound->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  m_sound->play();
  log(0, "TFrm_VexoClient.playSound", std::string(kFiles[which]) + " played");
}

void TFrm_VexoClient::Quit() {
  // Clearing the flag first lets closeEvent accept the close instead of hiding the window.
  m_closingAllowed = false;
  close();
  QApplication::quit();
}

void TFrm_VexoClient::startLoader() {
  // The loader restarts the client from outside once this process has gone.
  const std::filesystem::path loader = m_options.programFolder / kLoaderName;
  std::string error;
  platform::SpawnOptions options;
  options.quiet = true;
  if (platform::SpawnDetached(loader, {QCoreApplication::applicationFilePath().toStdString()}, options, &error) < 0) {
    log(1, "TFrm_VexoClient.Lbl_OkClick", "cannot start " + loader.string() + ": " + error);
  }
}

void TFrm_VexoClient::closeEvent(QCloseEvent* event) {
  if (m_closingAllowed) {
    event->ignore();
    // The letters and luck-helper windows close with the main window; the flash window is left as
    // it is.
    if (m_letter && m_letter->isVisible()) m_letter->close();
    if (m_luckHelp && m_luckHelp->isVisible()) m_luckHelp->close();
    // Without a tray host a hidden window could only come back by a second start.
    if (trayHost()) hide();
    else showMinimized();
    return;
  }
  event->accept();
}

void TFrm_VexoClient::toggleMaximised() {
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}

void TFrm_VexoClient::loadWaitPicture() {
  // A missing or broken picture only leaves the caption.
  const QString file = QString::fromStdString((m_options.programFolder / "Data" / "warting.gif").string());
  m_wait->SetPicture(file);
}

void TFrm_VexoClient::resizeEvent(QResizeEvent*) {
  m_pageArea->setGeometry(2, kTitleHeight, width() - 4, height() - kTitleHeight - kBottomHeight);
  m_wait->setGeometry(2, 2, m_pageArea->width() - 4, m_pageArea->height() - 4);
  m_version->move(width() - 220, height() - 24);
  placeLocalTab();
  if (auto* client = findChild<QLabel*>("Lbl_Client")) client->move(10, height() - 24);
  const int w = width();
  const int h = height();
  // The mask cuts three-pixel corners at the top and four-pixel corners at the bottom;
  // paintEvent's border follows the same outline.
  setMask(QRegion(QPolygon({QPoint(w, h - 4), QPoint(w, 3), QPoint(w - 3, 0), QPoint(3, 0), QPoint(0, 3),
                            QPoint(0, h - 4), QPoint(3, h), QPoint(w - 4, h), QPoint(w, h - 4)}),
                  Qt::WindingFill));
}

void TFrm_VexoClient::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width();
  const int h = height();
  // A skin's title picture is tiled as a brush; without one the title is a blue gradient.
  if (m_header.tag == 1 && !m_header.picture.isNull()) {
    painter.fillRect(0, 0, w, kTitleHeight, QBrush(m_header.picture));
  } else {
    QLinearGradient title(0, 0, 0, kTitleHeight);
    title.setColorAt(0, QColor(0x2C, 0x9B, 0xD6));
    title.setColorAt(1, QColor(17, 54, 83));
    painter.fillRect(0, 0, w, kTitleHeight, title);
  }
  painter.fillRect(0, h - kBottomHeight, w, kBottomHeight, QColor(0xDD, 0xEE, 0xF8));
  const QColor grey(170, 170, 170), blue(17, 54, 83), white(239, 251, 255);
  painter.setPen(blue);
  painter.drawPolyline(QPolygon({QPoint(w - 1, h - 4), QPoint(w - 1, 3), QPoint(w - 4, 0), QPoint(3, 0), QPoint(0, 3),
                                 QPoint(0, h - 4), QPoint(3, h - 1), QPoint(w - 4, h - 1), QPoint(w - 1, h - 4)}));
  painter.setPen(white);
  painter.drawPolyline(QPolygon({QPoint(w - 2, h - 5), QPoint(w - 2, 3), QPoint(w - 4, 1), QPoint(3, 1), QPoint(1, 3),
                                 QPoint(1, h - 4), QPoint(3, h - 2), QPoint(w - 4, h - 2), QPoint(w - 1, h - 5)}));
  painter.setPen(grey);
  painter.drawLine(2, kTitleHeight - 2, w - 2, kTitleHeight - 2);
  painter.drawLine(2, h - kBottomHeight + 1, w - 2, h - kBottomHeight + 1);
  painter.setPen(white);
  painter.drawLine(2, kTitleHeight - 1, w - 2, kTitleHeight - 1);
  painter.drawLine(2, h - kBottomHeight, w - 2, h - kBottomHeight);
}

void TFrm_VexoClient::OpenSkinChooser(QPoint point) {
  if (!m_skinSelect) return;
  // With no header picture yet, the current title strip is grabbed to serve as one.
  if (m_header.picture.isNull()) m_header.picture = grab(QRect(0, 0, width(), kTitleHeight));
  m_skinSelect->ShowSkinChooser(&m_header, &m_skin, point);
}

void TFrm_VexoClient::skinChanged() {
  const auto recolour = [](QWidget* widget, std::int32_t colour) {
    if (!widget) return;
    QString style = widget->styleSheet();
    // Matches a color declaration only at the start or after ";", "{" or white space, so
    // background-color is kept. Each match is removed before the new colour is put first.
    static const QRegularExpression kColour("(^|[;\\s{])color:\\s*[^;]*;");
    style.remove(kColour);
    widget->setStyleSheet("color: " + TSkinInfo::Color(colour).name() + "; " + style.trimmed());
  };
  recolour(m_netBar, m_skin.FontColor_Title);
  recolour(findChild<QLabel*>("Lbl_UserInfo"), m_skin.FontColor_Name);
  recolour(findChild<QLabel*>("Lbl_Client"), m_skin.FontColor_Bar);
  recolour(m_version, m_skin.FontColor_Bar);
  for (const char* name : {"Lbl_Integral", "Lbl_GoodLuck", "Lbl_Letter"}) recolour(findChild<QLabel*>(name), m_skin.FontColor_Score);
  for (auto* button : m_pageButtons) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, TSkinInfo::Color(m_skin.FontColor_But));
    button->setPalette(palette);
    button->update();
  }
  update();
  // The blink pictures still hold the old colours, so they are redrawn and the X window is made
  // again.
  if (m_letterTimer.isActive()) {
    drawLetterPictures();
    attachLetterBlink();
  }
}

}  // namespace quorvan::seat
