#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMargins>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>

class QGridLayout;
class QGroupBox;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QUdpSocket;
class QUrl;
class QAction;

namespace quorvan::ui {
class TGroupPNGButton;
}

namespace quorvan::tools {

// The web service's site when none is configured, where the tools' help pages lie.
inline constexpr const char* kMakerSite = "http://127.0.0.1/";

// What differs between the two configuration tools' frames.
struct TToolFrameSettings {
  QString title;
  int clientWidth = 297;
  int clientHeight = 460;
  // Top of the settings page and of the log page inside the window.
  int pageTop = 180;
  // The service's program beside the tool, whose version the window shows.
  QString serviceProgram;
};

// The window both configuration tools are built on: a fixed-size window living in the tray, a
// settings page and a log page, message boxes, a password field that never shows the stored
// password, and a listener for the status datagrams the service sends to 127.0.0.1.
// Main thread.
class TToolFrame : public QWidget {
  Q_OBJECT
 public:
  TToolFrame(const TToolFrameSettings& settings, std::filesystem::path folder, QWidget* parent = nullptr);
  ~TToolFrame() override;

  // Takes the first flat object out of buffer: from the first "{" to the first "}" after it.
  static bool CutJsonObject(QByteArray& buffer, QByteArray& text);

  void AskQuestionAnswers(bool yes) { m_autoAnswer = yes ? 1 : 0; }
  // Modal Yes/No box; true on Yes.
  bool AskQuestion(const QString& text);
  void ShowToolMessage(const QString& text);
  // The last text shown by ShowToolMessage (tests and the log).
  const QString& LastMessage() const { return m_lastMessage; }
  // Tests: message boxes are not shown but recorded, questions answered with the given answer.
  void SetUnattended(bool value, bool answer = true) { m_unattended = value; m_autoAnswer = answer ? 1 : 0; }
  bool Unattended() const { return m_unattended; }

  void ShowSettingsPage();
  void ShowLogPage();
  void ListLogFiles(const std::filesystem::path& folder);

  void SetStoredPassword(const QString& text);
  QString GetEffectivePassword() const;
  // Puts a password into the field as if the operator had typed it.
  void SetTypedPassword(const QString& text);

  // Binds the status listener to 127.0.0.1:port; false (with the message) when that fails.
  bool OpenStatusListener(int port);
  int StatusPort() const;
  // Hands one datagram's text to the handler, object by object.
  void HandleDatagram(QByteArray data);

  // "退出": ends the program (the window closes for real).
  void Exit();
  // The start-up check that the tool runs from its service's folder; false after it exited.
  virtual bool CheckServicePath() { return true; }
  // The tray picture and hint of the service's state.
  void SetTrayState(bool running, const QString& hint);
  // The activation by a second start.
  void Activate();

  bool SettingsModified() const { return m_settingsModified; }
  // The service's start guard: the settings pass their checks, and changed ones are saved after
  // the question; false leaves the service as it is.
  bool ReadyToStartService(const std::function<bool()>& check, const std::function<bool()>& save);
  bool KeepRunning() const { return m_keepRunning; }
  // The session ends (a stop signal): the tool runs nothing more, asks nothing more (a question
  // is answered No) and shows no more messages; the work under way gives up.
  void EndAtStop() { m_keepRunning = false; }
  // The tray menu's "退出" (disabled while a connection test runs).
  void SetExitEnabled(bool enabled);
  // Opens a web page or a folder in the desktop's default program; tests replace it.
  std::function<void(const QUrl& url)> UrlOpener;
  void OpenUrl(const QUrl& url);
  // The web service's site as the core is configured (scheme, host and port of GetBaseUrl_Addr
  // in VexoServer.Ini beside the tool; kMakerSite without one), with its closing "/".
  QString WebSite() const;
  // Opens a page of that site; only http and https go to the browser.
  void OpenWebPage(const QString& path);
  // Whether a system tray host runs (closing hides to it); tests replace it.
  std::function<bool()> TrayHostCheck;
  // The Save of the tool's settings page (checks, then the file); false when nothing was saved.
  virtual bool SaveSettings() { return true; }
  // Runs a blocking piece of work (a web request) on a thread of its own while the window goes
  // on handling its events, and returns once it is done. A stop signal cuts its requests short:
  // then stderr tells that what (the work's name) was abandoned.
  static void RunResponsive(const std::function<void()>& work, const char* what);
  const std::filesystem::path& Folder() const { return m_folder; }
  QWidget* SettingsPage() const { return m_settingsPage; }
  QLineEdit* PasswordEdit() const { return m_edtPwd; }

 signals:
  void Exited();

 protected:
  // Room inside the groups, so that the window holds everything at its fixed size.
  static constexpr int kGroupMargin = 4;
  static constexpr int kRowSpacing = 2;

  // The "服务操作" group filling the service area; grid receives its grid of link states.
  QGroupBox* makeServiceGroup(QGridLayout*& grid);
  // One row of that grid: the caption and a plain-text state label named name, which is returned.
  static QLabel* addStateRow(QGridLayout* grid, int row, const QString& caption, const char* name);
  // One status object of the service; status 2 is handled by the frame.
  virtual void HandleStatus(const QJsonObject& object) { (void)object; }
  // The change handler shared by the settings edits.
  void MarkModified() { m_settingsModified = true; }
  void ClearModified() { m_settingsModified = false; }
  // Connects an edit's changes to MarkModified.
  void WatchEdit(QLineEdit* edit);
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

  QWidget* m_settingsPage = nullptr;
  QWidget* m_serviceArea = nullptr;
  QLineEdit* m_edtPwd = nullptr;
  QLabel* m_lblVersion = nullptr;

 private:
  // Reads and handles status datagrams, at most kStatusWorkPerTurn steps, then leaves the rest
  // to a later turn of the event loop.
  void readDatagrams();
  // One status object's text; false when it ended the tool (status 2).
  bool handleStatusText(const QByteArray& text);
  void openSelectedLog();
  void deleteSelectedLog();
  void setClientHeight(int pageHeight);
  // Moves the window inside the available area of its screen.
  void keepOnScreen();
  // Places the window with a frame of these margins in the middle of the available area of its
  // screen.
  void centreOnScreen(const QMargins& frame);
  // The frame poll's step: centres the window again once the window manager has framed it.
  void centreOnceFramed();
  // After a show, when the window manager has placed the window.
  static constexpr int kPlacedDelayMs = 200;
  // The window manager's frame is looked for this often, for this long (no frame without one).
  static constexpr int kFramePollMs = 50;
  static constexpr int kFrameWaitMs = 10000;
  // Steps of the status listener in one turn of the event loop, a datagram read or an object
  // handled each: the service sends one object every few seconds, and 64 of the costliest (a
  // tool's labels restyled) still leave the loop many turns a second under a stream.
  static constexpr int kStatusWorkPerTurn = 64;

  TToolFrameSettings m_settings;
  std::filesystem::path m_folder;
  bool m_opened = false;  // shown once: the window opens centred, later shows keep its place
  QTimer* m_framePoll = nullptr;
  QElapsedTimer m_frameWait;
  QMargins m_lastFrame;
  bool m_keepRunning = true;
  bool m_settingsModified = false;
  int m_page = 2;
  bool m_unattended = false;
  int m_autoAnswer = 1;
  QString m_lastMessage;
  QString m_storedPassword;  // Lbl_Pwd's caption
  bool m_passwordTyped = false;
  QGroupBox* m_gbLog = nullptr;
  QTreeWidget* m_lvList = nullptr;
  ui::TGroupPNGButton* m_butConfig = nullptr;
  ui::TGroupPNGButton* m_butLog = nullptr;
  QSystemTrayIcon* m_tray = nullptr;
  QAction* m_exitAction = nullptr;
  QUdpSocket* m_listener = nullptr;
  // What is left of the datagram being handled, and the turn that goes on with it.
  QByteArray m_unhandled;
  QTimer* m_readMore = nullptr;
};

}  // namespace quorvan::tools
