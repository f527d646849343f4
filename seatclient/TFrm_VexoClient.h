#pragma once

#include "common/TRateLimit.h"
#include "platform/BlinkPicture.h"
#include "seatclient/TClientStartup.h"
#include "seatclient/TLocalInfo.h"
#include "seatclient/TMsg.h"
#include "seatclient/TSeatDispatch.h"
#include "seatclient/control/TSeatSelfUpdate.h"
#include "seatclient/pages/TNoticeQueue.h"
#include "seatclient/pages/TSeatPages.h"
#include "seatclient/skins/TSkinInfo.h"

#include <QIcon>
#include <QPixmap>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QSoundEffect;

namespace quorvan::common {
class TLog;
class TUdpServerObject;
}
namespace quorvan::platform {
class Clock;
class MainThread;
}
namespace quorvan::ui {
class TGroupPNGButton;
}

namespace quorvan::seat {

class THttp;
class TTaskOperateThread;
class TLocalMusicClickOperateThread;
class TFrm_VexoClientCall;
class TPageBridge;
class TFrm_Notice;
class TFrm_LinkWait;
class TSeatMember;
class TFrm_Flash;
class TFrm_Letter;
class TFrm_GoodLuckHelp;
class TFrm_LoginShow;
class TWaitPanel;

class TBillingWatch;
class TCoreAddress;
class TFrm_Lock;
class TRemoteControl;
class THardwareReceiver;
class TFrm_PostMusic;
class TFrm_SkinSelect;

// How a seat client is run: its folder, and for tests and benches on one machine the address it
// binds and speaks from and the PC name it gives (empty: the machine's).
struct TClientOptions {
  std::filesystem::path programFolder;
  std::string bindAddress;
  std::string pcName;
  // The machine's host name, of which the seat's name is made when pcName is empty (empty: the
  // system's); tests give their own.
  std::string hostName;
  // Where the address dialog's discovery probe goes (empty: the broadcast address).
  std::string discoverHost;
  // Whether a tray host runs on the desktop (asked each time; tests may replace it).
  std::function<bool()> hasTrayHost;
  // The self-update's program to wait for and restart (empty: this executable), and the writing
  // and start of its updater (empty: the carried updater, started detached).
  std::filesystem::path programPath;
  TSeatSelfUpdate::WriteUpdaterFn writeUpdater;
  TSeatSelfUpdate::StartUpdaterFn startUpdater;
};

// The seat client's main window: owner of every object of the client (HTTP client, datagram
// server, task threads, call window), its start-up and configuration, the datagram dispatch, the
// tray icon, the notice queue, the staff replies and the letter count. The page area stays empty
// until the pages are built.
//
// Main thread; every handler runs there (the transports hand datagrams and task results over).
class TFrm_VexoClient : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 960;
  static constexpr int kHeight = 680;
  static constexpr int kTitleHeight = 110;
  static constexpr int kWaitPictureDrop = 15;  // the loading picture sits this far below the middle
  static constexpr int kBottomHeight = 28;
  static constexpr int kShakeHandsMs = 60000;
  static constexpr int kLinkServerMs = 100;
  static constexpr int kBootWaitMs = 100;
  static constexpr int kTrayAnimationMs = 500;
  static constexpr int kTrayClickGuardMs = 1500;
  static constexpr int kBalloonMs = 10000;
  // Without a tray: a seat not configured this long after it began asking shows that it waits.
  static constexpr int kLinkWaitNoticeMs = 3000;
  static constexpr int kCheckUserLoginMs = 5000;
  static constexpr int kShowSelfMs = 500;
  // The maker's web site ("帮助改进产品" opens its feedback page).
  static constexpr const char* kMakerSite = "http://www.velquist.example";
  // Beside the program: restarts the client after the web address changed.
  static constexpr const char* kLoaderName = "Loader";
  static constexpr std::uint64_t kDropLogIntervalMs = 1000;
  // Unread staff replies kept for the call window; beyond it the oldest go (counted in the log).
  static constexpr std::size_t kMaxUnreadReplies = 200;
  // The last page calls kept for a look (PageCalls); one a datagram of the core, so never all.
  static constexpr std::size_t kKeptPageCalls = 100;
  // Lines that datagrams of the core's address cause, one each: any PC can send them with that
  // address, so at most this many a second for each kind, and a count.
  static constexpr int kDatagramLinesPerSecond = 3;
  // A change of the song-request list fetches it and hands it to the music page at most this
  // often: the core sends one per change, a forged flood thousands a second.
  static constexpr int kMusicRefreshMs = 250;

  TFrm_VexoClient(TClientOptions options, TCommandLine command, common::TLog* log, platform::MainThread& main,
                  const platform::Clock& clock, QWidget* parent = nullptr);
  ~TFrm_VexoClient() override;

  // FormCreate: settings, the address dialog when ServerIp is empty (false: cancelled, the
  // program ends), the objects, then the boot delay before FormShow.
  bool FormCreate();
  // WM_CLT_SHOWPAGE from a second start.
  void ShowPage(int page);
  // The datagram dispatcher (main thread).
  void DoReadOneInfo_Udp(int peerPort, const std::string& peerAddress, const std::string& code,
                         const std::string& packet);
  // Task results (main thread).
  void DoTaskOver(int taskType, const std::string& reply, bool success);
  // Notices.
  void QueueNotice(const std::string& text, int kind);
  void NoticeClosed(int number);
  // Tray: 0 by the waiting items, 1 replies, 2 letters.
  void TrayUpdate(int how);
  void TrayClicked();
  void SetLetterCount(int count);
  // Message 2038: the letter window opens in front; the count goes to 0.
  void OpenLetters();
  // The page windows (none where the browser engine is not set up).
  void OpenFlash();
  // 0x20244: the wheel's page loads again while the wheel shows.
  void ReloadFlash();
  void OpenLuckHelp();
  // The post-log-in pop-up loads its page (after the configuration, each log-in and log-out).
  void ReloadLoginShow();
  TFrm_Flash* FlashWindow() const { return m_flash; }
  TFrm_Letter* LetterWindow() const { return m_letter; }
  TFrm_GoodLuckHelp* LuckHelpWindow() const { return m_luckHelp; }
  TFrm_LoginShow* LoginShowWindow() const { return m_loginShow; }
  // The pop-up's game-quest switch and Timer_QuestCheckNotice (tests shorten its 20 s).
  int QuestOpen() const { return m_questOpen; }
  bool QuestCheckRunning() const { return m_questCheckTimer.isActive(); }
  void SetQuestCheckMs(int ms) { m_questCheckTimer.setInterval(ms); }
  bool CheckUserLoginRunning() const { return m_checkUserLoginTimer.isActive(); }
  void SetCheckUserLoginMs(int ms) { m_checkUserLoginTimer.setInterval(ms); }
  // Sends the handshake now (param 1 the first time in the run, then 2).
  void SendHandshake();
  // The hardware text of the hardware-reporting host: logged, then sent as 0x20233 (cut to the
  // datagram's pieces when longer).
  bool SendHardwareInfo(const std::string& text);
  // Beside the client: reads the hardware and reports it on the client's hardware socket.
  static constexpr const char* kHardwareHostName = "Hardware/QuorvanHardInfo";
  THardwareReceiver* HardwareReceiver() const { return m_hardware; }
  // "退出": clears the closing-allowed flag and closes.
  void Quit();
  // Opens a page of the page area (forward: the window is brought forward first, as for the
  // private messages).
  void OpenPage(TPage page, int wParam = 0, bool forward = false);
  // Opens the page of a page number (notice when the number or its button is not there).
  void OpenPageNumber(int number);
  // Brings the window forward from the tray or a minimised state.
  void BringForward();
  // Opens the call window; staff replies still waiting are shown in it first.
  void OpenCallWindow();
  // After a web-address change without the outside loader: the program starts itself again once
  // this instance has gone (main does it, after the single-instance lock is released).
  bool RestartWanted() const { return m_restartWanted; }
  // What to start instead of this program file when RestartWanted (an update's restart target);
  // empty: this program with its arguments.
  const std::string& RestartProgram() const { return m_restartProgram; }
  // Replies dropped because the unread list was full.
  std::uint64_t DroppedReplies() const { return m_droppedReplies; }
  // The embedded pages (null where the browser engine is not set up).
  TPageBridge* Pages() const { return m_bridge; }
  TFrm_Notice* NoticeWindow() const { return m_noticeWindow; }
  // The billing program's watch and the seat status report (running once configured).
  TBillingWatch* BillingWatch() const { return m_billingWatch.get(); }
  // The lock screen (status 3 of the staff's control command) and the restart/power-off launcher.
  TFrm_Lock* LockScreen() const { return m_lock; }
  TRemoteControl* RemoteControl() const { return m_remote.get(); }
  // The song upload window (the music page's "musicpost") and the skins.
  TFrm_PostMusic* PostMusicWindow() const { return m_postMusic; }
  TFrm_SkinSelect* SkinChooser() const { return m_skinSelect; }
  const TSkinInfo& Skin() const { return m_skin; }
  const TSkinPicture& HeaderPicture() const { return m_header; }
  // "更换皮肤": the chooser at this screen point.
  void OpenSkinChooser(QPoint point);

  // The member at this seat (log-in, binding, luck, activities, letters, the member panel).
  TSeatMember& Members() const { return *m_member; }
  // The session id pages carry ("" before any log-in: the fixed value).
  const std::string& SessionId() const;
  // Questions (yes/no); the message box unless replaced.
  std::function<bool(const QString& text, const QString& caption)> Ask;
  // Failures the user is told of (OK alone); the message box unless replaced.
  std::function<void(const QString& text, const QString& caption)> Inform;
  // Opens a web address in the default browser (tests replace it).
  std::function<void(const std::string& url)> OpenInBrowser;
  // Message 2029 (the member side's log-in window).
  void OpenLoginWindow(int returnCode);
  // The sign-up pages in Web_Register (qq: the QQ sign-up), brought to the front.
  void OpenRegisterPage(bool qq);
  // The local-music tab: its state and a click on it.
  bool LocalMusicSelected() const { return m_localMusic; }
  void ToggleLocalMusic();
  // The address the last page opening asked for (Web_Client or Web_Music).
  const std::string& LastPageAddress() const { return m_lastPageAddress; }

  // State read by tests.
  bool Configured() const { return m_configured; }
  const TLocalInfo& LocalInfo() const { return m_info; }
  const TUpdateInfo& UpdateInfo() const { return m_update; }
  const TCommandLine& Command() const { return m_command; }
  int TrayState() const { return m_trayState; }
  bool TrayAnimated() const { return m_trayTimer.isActive(); }
  const std::deque<std::pair<std::int64_t, std::string>>& UnreadReplies() const { return m_replies; }
  const TNoticeQueue& Notices() const { return m_notices; }
  int ShownNoticeNumber() const { return m_shownNotice; }
  int LetterCount() const { return m_letterCount; }
  int HandshakesSent() const { return m_handshakes; }
  int StartupAnswers() const { return m_startupAnswers; }
  TFrm_VexoClientCall* CallWindow() const { return m_call; }
  THttp* Http() const { return m_http.get(); }
  const TMsg& Msg() const { return m_msg; }
  QString LastBalloon() const { return m_lastBalloon; }
  // What shows the balloon's news where no tray shows it (null until first needed).
  TFrm_LinkWait* LinkWaitNotice() const { return m_linkWait; }
  // Timer_ShowSelf: ticks so far, and whether it still waits for the screen to be free.
  int ShowSelfChecks() const { return m_showSelfChecks; }
  bool ShowSelfWaiting() const { return m_showSelfTimer.isActive(); }
  // The last sound played (1 reply, 2 time task, 3 letters; 0 none).
  int LastSound() const { return m_lastSound; }
  // Page functions called for the pages (the page bridge connects here); the last ones are kept.
  std::function<void(const std::string& function, const std::string& argument)> OnPageCall;
  const std::deque<std::string>& PageCalls() const { return m_pageCalls; }
  // Tests shorten the task retries.
  TTaskOperateThread* TaskThread() const { return m_tasks.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildControls();
  QLabel* addLabel(const char* name, const QString& text, QRect at, const QString& style);
  void FormShow();
  void queueRunStart();
  void timerLinkServer();
  void timerShowSelf();
  // Raises the visible page windows over the main window; the front one, or this window.
  QWidget* raisePageWindows();
  void startLoader();
  void startHardwareHost();
  // The once-per-start update check; true when the updater was started and the client is to quit.
  bool runSelfUpdate();
  void staffReply(const std::string& packet);
  // 0x20234: restart, power off or lock, when it names this seat.
  void pcControl(const std::string& packet);
  // The queued replies into the call window, shown; takeFocus false leaves the keyboard where it is.
  void showQueuedReplies(bool takeFocus = true);
  // Without a tray: the queued replies shown at once, or once no full-screen program of another
  // holds the front; the keyboard stays with another program's window.
  void showRepliesWithoutTray();
  bool trayHost() const;
  // Without a tray host: the notice that the seat waits for the core at its address.
  void showLinkWait(const char* why);
  void pageCall(const std::string& function, const std::string& argument);
  void showNotice(const TNoticeEntry& entry);
  void createPages();
  void createPageWindows();
  // A page window's page action, as the message posted to this window.
  void pageWindowAction(const TPageTarget& target);
  void timerCheckUserLogin();
  // The member's letter and lucky-wheel windows close when the member ends here.
  void closeMemberWindows();
  void timerQuestCheckNotice();
  void wireMember();
  // The shell's datagram codes in the dispatch table.
  void registerDatagrams();
  // A time task's interval: the page, the notice and the sound.
  void taskInterval(int seconds);
  void placeLocalTab();
  void drawLocalTab(bool hover);
  // Shown again after hiding in the tray or being minimised.
  void restoredFromTray();
  // showNormal() by the program itself, which then restores the pages when the window was away.
  void showNormalBroughtBack();
  void loadWaitPicture();
  void windowCommand(int browser, const std::string& word, const std::string& argument);
  ui::TGroupPNGButton* buttonOfPage(TPage page) const;
  void setTrayIcon(const QIcon& icon);
  void trayAnimate();
  void playSound(int which);
  void log(int level, const std::string& source, const std::string& text) const;
  // The letter picture's two blink frames, drawn over the title bar under it.
  void drawLetterPictures();
  void startLetterBlink();
  void attachLetterBlink();
  void stopLetterBlink();
  void toggleMaximised();
  // The skin's header picture and font colours, at once.
  void skinChanged();

  TClientOptions m_options;
  TCommandLine m_command;
  common::TLog* m_log;
  // Lines that the core's datagrams cause (see kDatagramLinesPerSecond), per source.
  common::TCountedLog m_datagramLog{[this](int level, std::string_view source,
                                           std::string_view text) { log(level, std::string(source), std::string(text)); },
                                    std::chrono::seconds(1), kDatagramLinesPerSecond};
  platform::MainThread& m_main;
  const platform::Clock& m_clock;
  TLocalInfo m_info;
  TUpdateInfo m_update;
  TMsg m_msg;
  TSeatDispatch m_dispatch;
  TSeatMember* m_member = nullptr;
  std::unique_ptr<THttp> m_http;
  std::unique_ptr<common::TUdpServerObject> m_udp;
  std::unique_ptr<TCoreAddress> m_coreAddress;
  std::unique_ptr<TTaskOperateThread> m_tasks;
  std::unique_ptr<TLocalMusicClickOperateThread> m_clicks;
  TFrm_VexoClientCall* m_call = nullptr;
  QSystemTrayIcon* m_tray = nullptr;
  QIcon m_ico1, m_ico2, m_ico3, m_ico4;
  QTimer m_bootTimer;
  QTimer m_linkTimer;
  QTimer m_shakeTimer;
  QTimer m_trayTimer;
  QTimer m_letterTimer;
  QTimer m_checkUserLoginTimer;
  QTimer m_showSelfTimer;
  int m_showSelfChecks = 0;
  QTimer m_replyWaitTimer;
  QSoundEffect* m_sound = nullptr;
  int m_lastSound = 0;
  bool m_configured = false;
  bool m_linked = false;
  bool m_closingAllowed = false;
  bool m_trayReady = false;
  bool m_bringingBack = false;
  // The native window's exposure, watched for the window coming back on the screen.
  bool m_windowWatched = false;
  bool m_exposed = false;
  bool m_unmappedMinimised = false;
  int m_shakeTag = 0;
  int m_handshakes = 0;
  int m_startupAnswers = 0;
  // Whether the core answered a start-up request yet, and whether its silence was logged.
  bool m_startupReplied = false;
  bool m_startupSilenceLogged = false;
  // Ticks for the latency lines of the log: start-up request queued, handshake sent (0: none open).
  std::uint64_t m_runStartQueuedAt = 0;
  std::uint64_t m_handshakeSentAt = 0;
  // Rate limit of the line about datagrams from other senders.
  bool m_droppedLogged = false;
  std::uint64_t m_lastDropLog = 0;
  std::uint64_t m_droppedUnlogged = 0;
  int m_trayState = 0;
  bool m_trayFrame = false;
  std::uint64_t m_lastTrayClick = 0;
  bool m_hasTrayClick = false;
  std::deque<std::pair<std::int64_t, std::string>> m_replies;
  std::uint64_t m_droppedReplies = 0;
  bool m_restartWanted = false;
  std::string m_restartProgram;
  TNoticeQueue m_notices;
  int m_shownNotice = 0;
  int m_letterCount = 0;
  bool m_letterFrame = false;
  bool m_timedNoticeShown = false;
  bool m_quizNoticeShown = false;
  std::deque<std::string> m_pageCalls;
  QTimer m_musicRefresh;
  QString m_lastBalloon;
  // Controls named as the pages and the skins expect them.
  QLabel* m_netBar = nullptr;
  QLabel* m_version = nullptr;
  QLabel* m_letterLabel = nullptr;
  QLabel* m_letterPicture = nullptr;
  QPixmap m_letterGlyph;
  QPixmap m_letterBlank;
  platform::BlinkPicture m_letterBlink;
  WId m_letterBlinkParent = 0;
  QWidget* m_pageArea = nullptr;
  TWaitPanel* m_wait = nullptr;
  QWidget* m_webUrlChanged = nullptr;
  std::vector<ui::TGroupPNGButton*> m_pageButtons;
  TPageBridge* m_bridge = nullptr;
  TFrm_Notice* m_noticeWindow = nullptr;
  TFrm_LinkWait* m_linkWait = nullptr;
  TFrm_Flash* m_flash = nullptr;
  TFrm_Letter* m_letter = nullptr;
  TFrm_GoodLuckHelp* m_luckHelp = nullptr;
  TFrm_LoginShow* m_loginShow = nullptr;
  QTimer m_questCheckTimer;
  int m_questOpen = 0;
  bool m_localMusic = false;
  bool m_questNoticed = false;
  QWidget* m_localTab = nullptr;
  std::string m_lastPageAddress;
  TFrm_Lock* m_lock = nullptr;
  std::unique_ptr<TRemoteControl> m_remote;
  THardwareReceiver* m_hardware = nullptr;
  TFrm_PostMusic* m_postMusic = nullptr;
  TFrm_SkinSelect* m_skinSelect = nullptr;
  TSkinInfo m_skin;
  TSkinPicture m_header;

  // Last: stopped before the HTTP client it uses goes.
  std::unique_ptr<TBillingWatch> m_billingWatch;
};

}  // namespace quorvan::seat
