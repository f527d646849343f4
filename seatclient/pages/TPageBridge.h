#pragma once

#include "seatclient/TLocalInfo.h"
#include "seatclient/pages/TPageCommand.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace quorvan::common {
class TLog;
}

namespace quorvan::seat {

class THttp;
class TMsg;
class TFrm_VexoClientCall;

// The embedded pages of the main window: the browsers Web_Client, Web_Music and Web_Register in
// the page area, the zelt:// commands their pages navigate to, and the scripts the program runs
// in them. Commands are taken only from pages of the core's HTTP interface or of the member web
// site; any other origin is refused with a log line.
//
// Main thread.
class TPageBridge : public QObject {
  Q_OBJECT
 public:
  // Registers the zelt scheme with the browser engine: before the application object exists.
  static void RegisterScheme();
  // Whether RegisterScheme ran: without it the program shows no pages.
  static bool SchemeRegistered();

  TPageBridge(QWidget* pageArea, THttp& http, const TMsg& msg, const TLocalInfo& info, TFrm_VexoClientCall* call,
              common::TLog* log, QObject* parent = nullptr);
  ~TPageBridge() override;

  QWebEngineView* Browser(TPageBrowser browser) const;
  // Opens a page in a browser.
  void Open(TPageBrowser browser, const QUrl& url);
  // Runs "function(arguments)" in the browser's main frame (nothing when it has no page).
  void CallScript(TPageBrowser browser, const std::string& script);
  // The lower-cased URL of Web_Client's page.
  const std::string& CurrentPage() const { return m_currentPage; }
  // The member web site's address ("" while unknown): its pages may send commands too.
  void SetMemberSite(const QUrl& site) { m_memberSite = site; }
  // Registers the member's session id as the member site's PHPSESSID cookie in every browser.
  void SetSessionCookie(const std::string& sessionId);
  // The waiting panel laid over the page area.
  void SetWaitPanel(QWidget* wait) { m_wait = wait; }
  // Programs a page's jump may start (resolved paths); empty: any.
  void SetJumpPrograms(std::vector<std::string> programs) { m_jumpPrograms = std::move(programs); }
  // The waiting panel's kind (1 music, 2 main, 0 behind).
  int WaitKind() const { return m_waitKind; }
  bool MusicLoaded() const { return m_musicLoaded; }
  void SetMusicUnloaded() {
    m_musicLoaded = false;
    m_musicOnItsWay = false;
  }
  // A music page was asked for and has neither said it loaded nor failed.
  bool MusicOnItsWay() const { return m_musicOnItsWay; }
  // Fetches the song-request list and hands it to the music page (local or online).
  void RefreshMusicList();
  // Fetches the draw state and calls startdraw (only while the draw page is shown).
  void StartDraw();
  // Calls the activity page's refresh functions for the page shown.
  void ActivityChanged();

  // Whether a page of this origin may send commands.
  bool TrustedOrigin(const QUrl& origin) const;
  // A command URL navigated to by a page of the origin, in the browser (the scheme handler's
  // entry; tests call it to drive words without a page).
  void Navigated(TPageBrowser browser, const QUrl& origin, const std::string& url);

  // Shown results (text, caption, icon, button mode, countdown ms): the call window's message box
  // hook, as a box of the page area's window, unless replaced.
  std::function<void(const QString&, const QString&, int, int, int)> ShowMessage;
  // Every command taken and every script run, for the log and the tests.
  std::function<void(const std::string& word, const std::string& argument)> OnCommand;
  // Words the main window carries out (pages to open, member actions, windows of other parts).
  std::function<void(TPageBrowser browser, const std::string& word, const std::string& argument)> OnWindowCommand;
  // The logged-in member's card number ("" when none), for the draw sign-up.
  std::function<std::string()> MemberCard;
  // Local music selected (the music page of the core rather than the member site's).
  std::function<bool()> LocalMusic;
  // Opens a web address in the desktop's browser (xdg-open unless replaced).
  std::function<bool(const std::string& url)> OpenInBrowser;

 private:
  void runCommand(TPageBrowser browser, const TZeltCommand& command);
  // Where localjump and errorrefresh send the frame that navigated ("" for other words); only a
  // web address is loaded.
  std::string frameAddress(const TZeltCommand& command) const;
  QUrl frameTarget(TPageBrowser browser, const QUrl& origin, const std::string& url) const;
  void goodsOrder(const std::string& argument);
  void jump(const std::string& argument);
  void callMusic(const std::string& argument);
  void localMusicQuery();
  void showWait(int kind);
  void hideWait(int kind);
  void loadFailed(TPageBrowser browser, const QUrl& url, const std::string& why);
  bool onPage(const char* htmlName) const;
  void log(int level, const std::string& text) const;

  THttp& m_http;
  const TMsg& m_msg;
  const TLocalInfo& m_info;
  TFrm_VexoClientCall* m_call;
  QPointer<QWidget> m_pageArea;
  common::TLog* m_log;
  QUrl m_core;
  QUrl m_memberSite;
  std::string m_currentPage;
  QWidget* m_wait = nullptr;
  int m_waitKind = 0;
  bool m_musicLoaded = false;
  bool m_musicOnItsWay = false;
  int m_localQueryKind = 1;
  std::string m_localQueryText;
  std::vector<std::string> m_jumpPrograms;
  struct View {
    QWebEngineProfile* profile = nullptr;
    QWebEngineView* view = nullptr;
  };
  View m_views[3];
};

}  // namespace quorvan::seat
