#pragma once

#include "seatclient/TLocalInfo.h"
#include "seatclient/TPageCommand.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <string>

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

  // Whether a page of this origin may send commands.
  bool TrustedOrigin(const QUrl& origin) const;
  // A command URL navigated to by a page of the origin, in the browser (the scheme handler's
  // entry; tests call it to drive words without a page).
  void Navigated(TPageBrowser browser, const QUrl& origin, const std::string& url);

  // Shown results (text, caption, icon, button mode, countdown ms); the call window's box unless replaced.
  std::function<void(const QString&, const QString&, int, int, int)> ShowMessage;
  // Every command taken and every script run, for the log and the tests.
  std::function<void(const std::string& word, const std::string& argument)> OnCommand;

 private:
  class SchemeHandler;
  void runCommand(TPageBrowser browser, const TZeltCommand& command);
  void goodsOrder(const std::string& argument);
  void log(int level, const std::string& text) const;

  THttp& m_http;
  const TMsg& m_msg;
  const TLocalInfo& m_info;
  TFrm_VexoClientCall* m_call;
  common::TLog* m_log;
  QUrl m_core;
  QUrl m_memberSite;
  std::string m_currentPage;
  struct View {
    QWebEngineProfile* profile = nullptr;
    SchemeHandler* handler = nullptr;
    QWebEngineView* view = nullptr;
  };
  View m_views[3];
};

}  // namespace quorvan::seat
