#pragma once

#include "common/TRateLimit.h"
#include "common/TSelfUpdateStart.h"
#include "console/TGoodsTable.h"
#include "console/THttp.h"
#include "console/TFrm_Login.h"
#include "console/notices/TNoticeAlert.h"

#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAudioOutput;
class QLabel;
class QMenu;
class QMediaPlayer;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTreeWidget;

namespace quorvan::common {
class TLog;
class TTCPClientObject;
}  // namespace quorvan::common
namespace quorvan::platform {
class GlobalHotKey;
class MainThread;
}  // namespace quorvan::platform
namespace quorvan::ui {
class THeldMove;
}  // namespace quorvan::ui

namespace quorvan::console {

class TCallPage;
class TDrawPage;
class TFrm_Cashier;
class TFrm_PosSelect;
class TFrm_Post;
class TFrm_Notice;
class TFrm_Web;
class TCafeNews;
class TFrm_CallInfo;
class TSeatPage;
class TSongPage;
class TBroadcastPage;
class TVolumePanel;

struct TConsoleOptions {
  std::filesystem::path programFolder;
  std::string discoverHost = "255.255.255.255";  // where the discovery probe goes
  bool hotKey = true;                            // grab F9 on the X display
  // Whether a usable media player is present (why: the reason when not); a test may replace it.
  std::function<bool(std::string* why)> mediaCheck;
  // Whether a tray host runs on the desktop (asked each time; a test may replace it).
  std::function<bool()> hasTrayHost;
  // The program the updater replaces and its version; empty: this executable and its own version.
  std::filesystem::path programPath;
  std::string ownVersion;
  // How often a link that is down is tried again; 0: the console's usual period. Tests shorten it.
  int reconnectMs = 0;
};

// The self-update record: own and offered version, the archive's folder address and name, and
// whether updates are allowed (off for one start by Update.ini, on once the start-up check is over).
using TUpdateInfo = common::TUpdateOffer;

// The link states of the core as the bottom panel shows them (from MSG_CON_LINK_STATUS).
struct TLinkView {
  QString text;
  QColor colour;
  QString hint;
  bool allWell = false;
};

// The staff console's main window TFrm_Console: start-up, frame and page buttons, tray icon, F9,
// the TCP link to the core with its packet dispatch, heartbeat and link label; the rooms (calls,
// songs ...) hang from its pages and reach it only through the functions it gives them.
// Main thread; every packet handler and HTTP request runs on it.
class TFrm_Console : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeartbeatMs = 30000;
  static constexpr int kBlinkMs = 500;
  static constexpr int kAutoAlertMs = 300;
  static constexpr int kUpdateCheckTimeoutMs = 2000;
  static constexpr int kUpdateNoticeType = 3;  // the notice pop-up's "new version" look
  static constexpr int kWaitLoginMs = 100;
  static constexpr int kInitializeWebMs = 100;
  static constexpr int kBorderBand = 4;  // the sizing border of the frameless window
  static constexpr int kReadLinesPerSecond = 20;  // log lines of received packets, at most
  static constexpr int kLostLinesPerSecond = 5;   // log lines of unreadable data, at most
  static constexpr int kDroppedLinesPerSecond = 5;  // log lines of dropped packets (broken, or read with the close)
  // Failed connects: the first few are logged each, then every hundredth with the count.
  static constexpr int kLoggedConnectFailures = 3;
  static constexpr int kConnectFailuresPerCountLine = 100;

  TFrm_Console(TConsoleOptions options, common::TLog* log, platform::MainThread& main, QWidget* parent = nullptr);
  ~TFrm_Console() override;

  // The start-up up to the log-in; false when it ended early (address dialog or log-in cancelled,
  // updater started).
  bool FormCreate();
  // After the log-in: shows the window, starts the link and the heartbeat.
  void FormShow();

  // Second start, hot key and cashier call-back: bring the console (or the dialog up) to the front.
  void Activate();
  void HotKeyPressed();
  // A notice for the tray balloon; without a tray host the window is raised and flashes instead,
  // so the staff cannot miss it.
  void TrayNotice(const QString& html);
  // Tray menu "退出", and the session's end. During the start-up it ends the start-up.
  void Quit();
  // After a shift hand-over: the next operator logs in (Timer_WaitLogin); a cancelled log-in
  // ends the program.
  void StartRenewedLogin();

  // The link's handlers.
  void DoReadOneInfo(const std::string& code, const std::string& packet);
  void DoLostReadInfo(const std::string& rest);
  void DoSendOverInfo(const std::string& packet);
  void DoLostSendInfo(const std::string& packet);
  void DoSocketOpen(const std::string& address, int port);
  void DoSocketClose(const std::string& address, int port);
  // A connect that failed: shown as a lost link; logged a few times, then as a count.
  void DoConnectFailed(const std::string& address, int port, const std::string& why);
  void SendPacket(const std::string& packet);
  void SendHeartbeat();
  void ShowLinkStatus(const std::string& packet);
  static TLinkView LinkViewOf(const std::string& json, const std::string& serverIp);

  // Self-update: the start-up query of the offer; the update itself (true when the updater was
  // started, or the installed update step installed the new version: the program then ends); the
  // core's notice of a newer version (0x20327).
  void CheckUpdateInfo();
  bool StartSelfUpdate(const TUpdateInfo& info);
  // After the installed update step installed a new version: what main starts once the console
  // has ended; empty otherwise.
  const std::string& RestartProgram() const { return m_restartProgram; }
  void DoUpdateNotice(const std::string& packet);
  // The offer of the update information's JSON reply; false when it holds none.
  static bool ReadUpdateInfo(const std::string& json, const std::string& serverIp, TUpdateInfo& info);
  const TUpdateInfo& UpdateInfo() const { return m_update; }

  // Call page.
  void Lv_VoiceInfoDblClick();
  void TrayClicked(bool realClick);
  void GoodsReturn(const QString& data);
  // The goods notice's confirm button: confirms the order in this console's name (data: client
  // key, call id, PC name, IP). The core's answer: 1 done, 0 confirmed already (name), else failed.
  int ConfirmGoodsOrder(const QString& data, std::string* confirmedBy = nullptr);

  // Notice pop-up: the default of ShowNotice (nothing while the log-in window is open).
  void PopNotice(const QString& html, const QString& data, int type);
  // A command of the notice page.
  void NoticeCommand(const TNoticeCommand& command);
  // The draw notice's "查看详情": the console in front on the current draw.
  void ShowCurrentDraw();
  // The billing alarm notice's "查看详情": the console in front on its seat list.
  void ShowSeatList();
  // An address for the desktop's browser: only http and https go to the opener.
  bool OpenNoticeUrl(const QString& address);
  TFrm_Notice* NoticeWindow() const { return m_notice; }
  // The notice's musicpost: the song uploads.
  void ShowSongUploads();

  // Back office: the cloud's log-in key for a page (1 cafe messages ... 6 prizes not received),
  // opened in the web window; a failure says so.
  void SelectBackPage(int page);
  // The web window, created on first use (mode 1: a showing window only comes up).
  void OpenWebWindow(const QString& address, int mode);
  void Lbl_VClick();
  void But_BackManageClick();
  void Pnl_HelpClick();
  void Pnl_IdeaClick();
  TFrm_Web* WebWindow() const { return m_web; }
  QMenu* BackLoginMenu() const { return m_backLoginMenu; }
  // Cafe messages, console notices, the ticker and the new-version link.
  TCafeNews* News() const { return m_news; }
  QLabel* TickerLabel() const { return m_tickerLabel; }
  QLabel* MessageLabel() const { return m_messageLabel; }
  // The maker's web site of the help and feedback pages.
  static constexpr const char* kMakerSite = "http://www.velquist.example";

  // Tests replace these; defaults show the real dialogs.
  std::function<std::string()> AskAddress;                       // empty ServerIp at start: the address or empty
  std::function<bool(TFrm_Login& window)> RunLoginWindow;         // true when an operator logged in
  std::function<void(const QString& html, const QString& data, int type)> ShowNotice;
  std::function<void(const QString& text)> ShowMessage;
  std::function<void(const QString& text, const QString& caption)> ShowFailure;
  // Writing and starting the carried updater (tests replace them).
  common::TSelfUpdateStart::WriteUpdaterFn WriteUpdater;
  common::TSelfUpdateStart::StartUpdaterFn StartUpdater;
  std::function<void()> EndProgram;
  // The desktop's browser opener (a test records instead); true when it was started.
  std::function<bool(const QString& address)> OpenUrl;

  // State for tests and the other pages.
  THttp* Http() const { return m_http.get(); }
  TGoodsTable& Goods() { return m_goods; }
  const std::vector<std::string>& GoodsClasses() const { return m_goodsClasses; }
  QMediaPlayer* MediaPlayer() const { return m_mediaPlayer.get(); }
  QLabel* WmpError() const;
  TSongPage* SongPage() const { return m_songPage; }
  TSeatPage* SeatPage() const { return m_seatPage; }
  QStackedWidget* Pages() const { return m_pages; }
  TBroadcastPage* BroadcastPage() const { return m_broadcastPage; }
  TDrawPage* DrawPage() const { return m_drawPage; }
  TVolumePanel* VolumePanel() const { return m_volumePanel; }
  TFrm_Cashier* Cashier() const { return m_cashier; }
  TFrm_Post* PostWindow() const { return m_post; }
  // The sales history window, made at its first showing with the goods classes known then.
  TFrm_PosSelect* SalesQueryWindow();
  bool AutoAlertOn() const { return m_autoAlert.isActive(); }
  TCallPage* CallPage() const { return m_calls.get(); }
  TFrm_CallInfo* CallDialog() const { return m_callDialog; }
  TFrm_CallInfo* GoodsDialog() const { return m_goodsDialog; }
  QTreeWidget* CallList() const { return m_voiceList; }
  QLabel* LinkLabel() const { return m_linkLabel; }
  QLabel* WorkInfo() const { return m_workInfo; }
  bool LinkAllWell() const { return m_linkAllWell; }
  QString LinkHint() const;
  bool TrayBlinking() const { return m_blink.isActive(); }
  QString TrayHint() const { return m_trayHint; }
  QMenu* TrayMenu() const { return m_trayMenu; }
  bool OfflineMode() const { return m_login.offline; }
  bool Connected() const;
  const TLoginResult& Login() const { return m_login; }
  const std::string& ServerIp() const { return m_serverIp; }
  const std::string& ComputerName() const { return m_computerName; }
  const QString& LastNotice() const { return m_lastNotice; }
  bool DialogOpen() const { return m_dialogOpen; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void buildWindow();
  void log(const std::string& source, const std::string& text);
  // A packet a room cannot read: logged at a bounded rate, the count of the others kept.
  void logDropped(const std::string& source, const std::string& what, const std::string& packet);
  bool runLogin();
  // "退出" came while the start-up ran (its dialogs are closed by then): the start ends here.
  bool quitAsked();
  void afterLogin();
  void waitLoginTick();
  void checkMediaPlayer();
  void showLinkLost();
  void setLinkView(const TLinkView& view);
  void startBlink(int unread);
  void stopBlink();
  void showCallPage();
  void autoAlertTick();

  TConsoleOptions m_options;
  common::TLog* m_log;
  platform::MainThread& m_main;
  std::unique_ptr<THttp> m_http;
  std::unique_ptr<common::TTCPClientObject> m_link;
  std::unique_ptr<platform::GlobalHotKey> m_hotKey;
  std::unique_ptr<TCallPage> m_calls;
  TGoodsTable m_goods;
  std::vector<std::string> m_goodsClasses;  // "全部" first after a log-in
  std::unique_ptr<QMediaPlayer> m_mediaPlayer;
  std::unique_ptr<QAudioOutput> m_mediaOutput;
  std::string m_envelopePhrase;
  TFrm_CallInfo* m_callDialog = nullptr;
  TFrm_CallInfo* m_goodsDialog = nullptr;
  TFrm_Login* m_loginWindow = nullptr;
  TLoginResult m_login;

  std::string m_serverIp;
  int m_serverUdpPort = 10002;
  int m_serverPort = 9998;
  int m_httpPort = 10000;
  std::string m_computerName;
  bool m_closeToTray = true;
  bool m_quitting = false;
  bool m_quitAsked = false;  // "退出" or the session's end, also while the start-up runs
  bool m_started = false;  // the log-in is done
  bool m_dialogOpen = false;
  long long m_connectFailures = 0;  // connects failed since the link was last up
  bool m_linkAllWell = false;
  TUpdateInfo m_update;
  std::string m_restartProgram;
  bool m_updateAsked = false;  // waiting for the installed update step
  QString m_trayHint;
  QString m_lastNotice;

  QStackedWidget* m_pages = nullptr;
  QTreeWidget* m_voiceList = nullptr;
  QLabel* m_linkLabel = nullptr;
  QLabel* m_linkImage = nullptr;
  QLabel* m_workInfo = nullptr;
  TSongPage* m_songPage = nullptr;  // owned by its page; deleted first, its worker with it
  TBroadcastPage* m_broadcastPage = nullptr;  // owned by its page
  TDrawPage* m_drawPage = nullptr;            // owned by its page
  TSeatPage* m_seatPage = nullptr;            // owned by its page; deleted first, its worker with it
  TVolumePanel* m_volumePanel = nullptr;      // a child of the window, over the pages
  TFrm_Cashier* m_cashier = nullptr;          // owned by the goods page
  TFrm_Post* m_post = nullptr;                // top-level windows of their own, deleted with the console
  TFrm_PosSelect* m_posSelect = nullptr;
  QPushButton* m_voiceButton = nullptr;
  QSystemTrayIcon* m_tray = nullptr;
  QMenu* m_trayMenu = nullptr;  // "显示", "退出"
  QIcon m_icons[2];
  int m_blinkIcon = 0;
  QTimer m_blink;
  QTimer m_heartbeat;
  QTimer m_autoAlert;
  QTimer m_waitLogin;
  QTimer m_initializeWeb;
  TFrm_Notice* m_notice = nullptr;  // a top-level window of its own, deleted with the console
  TFrm_Web* m_web = nullptr;        // likewise, created on first use
  TCafeNews* m_news = nullptr;
  QLabel* m_tickerLabel = nullptr;
  QLabel* m_messageLabel = nullptr;
  QMenu* m_backLoginMenu = nullptr;
  QString m_goodsData;   // the last goodsok/goodsreturn data
  QString m_noticeUrl;   // the last gotourl data
  common::TRateLimit m_readLogLimit{std::chrono::seconds(1), kReadLinesPerSecond};
  common::TRateLimit m_lostLogLimit{std::chrono::seconds(1), kLostLinesPerSecond};
  common::TRateLimit m_droppedLogLimit{std::chrono::seconds(1), kDroppedLinesPerSecond};
  ui::THeldMove* m_resize = nullptr;
};

}  // namespace quorvan::console
