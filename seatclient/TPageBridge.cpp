/*
 * Owns the three page browsers (client, music, register) in the page area and turns their zelt:
 * navigations into commands. Each browser has its own profile and scheme handler, so every
 * navigation arrives tagged with its browser. Navigated parses it and checks the origin that made
 * it against the core and the member site. runCommand then serves the client browser's goods
 * orders and list requests through THttp and writes the answers back by script. m_currentPage
 * holds the client browser's address in lower case, so answers for a page already left are
 * dropped.
 */
#include "seatclient/TPageBridge.h"

#include "common/TLog.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "seatclient/THttp.h"
#include "seatclient/TMsg.h"
#include "seatclient/TfrmDlg.h"

#include <QContextMenuEvent>
#include <QLayout>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWidget>

#include <algorithm>
#include <cctype>

namespace quorvan::seat {
namespace {

// The scheme pages navigate to in order to send a command; the navigation never loads anything.
constexpr char kSchemeName[] = "zelt";
constexpr int kOrderShownMs = 1500;

QString utf8(const std::string& text) { return QString::fromStdString(text); }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The browsers suppress their context menu.
class PageView : public QWebEngineView {
 public:
  using QWebEngineView::QWebEngineView;

 protected:
  // Accepting the event without calling the base class keeps the default menu from appearing.
  void contextMenuEvent(QContextMenuEvent* event) override { event->accept(); }
};

}  // namespace

// Catches every zelt:// navigation of one browser before anything loads: the navigation is
// cancelled and the command handed to the bridge with the origin of the page that made it.
class TPageBridge::SchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  SchemeHandler(TPageBridge& bridge, TPageBrowser browser, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), m_bridge(bridge), m_browser(browser) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl origin = job->initiator();
    const std::string url = job->requestUrl().toString(QUrl::FullyEncoded).toStdString();
    // Failing the job at once keeps the page where it is. The URL and origin are copied out first,
    // because the job is not used after this.
    job->fail(QWebEngineUrlRequestJob::RequestAborted);
    // Out of the engine's callback, as the commands open windows and make requests.
    QTimer::singleShot(0, &m_bridge, [bridge = &m_bridge, browser = m_browser, origin, url] {
      bridge->Navigated(browser, origin, url);
    });
  }

 private:
  TPageBridge& m_bridge;
  TPageBrowser m_browser;
};

void TPageBridge::RegisterScheme() {
  QWebEngineUrlScheme scheme(kSchemeName);
  // Path syntax: a zelt URL has no host part.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  QWebEngineUrlScheme::registerScheme(scheme);
}

TPageBridge::TPageBridge(QWidget* pageArea, THttp& http, const TMsg& msg, const TLocalInfo& info,
                         TFrm_VexoClientCall* call, common::TLog* log, QObject* parent)
    : QObject(parent), m_http(http), m_msg(msg), m_info(info), m_call(call), m_log(log),
      m_core(utf8(http.BaseUrl())) {
  // The default sends boxes to the call window when there is one, and otherwise to a plain dialog
  // with no parent; users of the bridge may replace it.
  ShowMessage = [this](const QString& text, const QString& caption, int icon, int mode, int countdown) {
    if (m_call) {
      m_call->ShowMessage(text, caption, icon, mode, countdown);
    } else {
      ShowMsgDlg(text, caption, icon, mode, countdown, nullptr);
    }
  };
  static const char* const kNames[] = {"Web_Client", "Web_Music", "Web_Register"};
  // Index i is also the TPageBrowser value that Browser() uses to index m_views, so these names
  // follow the enum's order: client, music, register.
  for (int i = 0; i < 3; ++i) {
    View& v = m_views[i];
    // One profile per browser, so that each scheme handler knows whose page navigated.
    v.profile = new QWebEngineProfile(this);
    v.handler = new SchemeHandler(*this, static_cast<TPageBrowser>(i), this);
    v.profile->installUrlSchemeHandler(kSchemeName, v.handler);
    v.view = new PageView(pageArea);
    v.view->setObjectName(kNames[i]);
    // The page is a child of the view, so deleting the view also deletes the page, which the
    // destructor relies on.
    v.view->setPage(new QWebEnginePage(v.profile, v.view));
    v.view->setGeometry(pageArea->rect());
    v.view->hide();
  }
  // Only the client browser is tracked, and zelt URLs are skipped, so a command navigation never
  // replaces the current page.
  connect(m_views[0].view, &QWebEngineView::urlChanged, this, [this](const QUrl& url) {
    if (url.scheme() != kSchemeName) m_currentPage = lower(url.toString(QUrl::FullyEncoded).toStdString());
  });
}

TPageBridge::~TPageBridge() {
  // Pages go before their profiles.
  for (View& v : m_views) delete v.view;
}

QWebEngineView* TPageBridge::Browser(TPageBrowser browser) const { return m_views[static_cast<int>(browser)].view; }

void TPageBridge::Open(TPageBrowser browser, const QUrl& url) {
  for (const View& v : m_views) v.view->setVisible(v.view == Browser(browser));
  // Set before loading, so a list answer that arrives during the load is compared with the new
  // page.
  if (browser == TPageBrowser::Client) m_currentPage = lower(url.toString(QUrl::FullyEncoded).toStdString());
  Browser(browser)->load(url);
}

void TPageBridge::CallScript(TPageBrowser browser, const std::string& script) {
  QWebEngineView* view = Browser(browser);
  // Does nothing for a browser that has never loaded a URL.
  if (!view || !view->page() || view->url().isEmpty()) return;
  if (OnCommand) OnCommand("script", script);
  view->page()->runJavaScript(utf8(script));
}

bool TPageBridge::TrustedOrigin(const QUrl& origin) const {
  auto same = [&](const QUrl& site) {
    return site.isValid() && !site.host().isEmpty() && origin.scheme() == site.scheme() &&
           origin.host().compare(site.host(), Qt::CaseInsensitive) == 0 &&
           origin.port(site.scheme() == "https" ? 443 : 80) == site.port(site.scheme() == "https" ? 443 : 80);
  };
  return same(m_core) || same(m_memberSite);
}

void TPageBridge::Navigated(TPageBrowser browser, const QUrl& origin, const std::string& url) {
  TZeltCommand command;
  // Anything that does not parse as a command is dropped without a log line.
  if (ParseZeltUrl(url, command) != TZeltParse::Command) return;
  if (!TrustedOrigin(origin)) {
    log(2,
        "page command " + command.word + " from " + origin.toString().toStdString() + " refused: not a page of the core or the member site");
    return;
  }
  // Focus goes to the client browser for any accepted command, before the word is checked.
  if (browser == TPageBrowser::Client) Browser(browser)->setFocus();
  if (!IsCommandWord(browser, command.word)) return;
  if (OnCommand) OnCommand(command.word, command.argument);
  runCommand(browser, command);
}

void TPageBridge::runCommand(TPageBrowser browser, const TZeltCommand& command) {
  const std::string& word = command.word;
  if (browser == TPageBrowser::Client) {
    if (word == "goodsorder") {
      goodsOrder(command.argument);
    } else if (word == "goodsloadover" || word == "movieloadover") {
      const bool goods = word == "goodsloadover";
      std::string list;
      // A failed list request ends here without any script call.
      if (!(goods ? m_http.GetGoodsList(list) : m_http.GetMovieList(list))) return;
      const std::string page =
          lower(m_http.BaseUrl() + (goods ? "/Client/Image/Html/goods.html" : "/Client/Image/Html/movie.html"));
      // The user may have left the page before the list came.
      if (m_currentPage != page) return;
      std::string json;
      if (!JsonArgument(list, json)) {
        log(2, "the core's list for " + word + " is not JSON");
        return;
      }
      // Hands the page its list as JSON, together with the core's image folder URL.
      CallScript(browser, ScriptCall("serverWrite", {json, TextArgument(m_http.BaseUrl() + "/Client/Image/")}));
    }
  }
}

void TPageBridge::goodsOrder(const std::string& argument) {
  TGoodsOrder order;
  std::string error;
  // The engine hands the URL with quotes, braces and non-ASCII escaped: one decoding gives the
  // page's JSON back (a quote inside a name is then JSON-escaped, as JSON.stringify writes it).
  if (!BuildGoodsOrder(UrlDecode(argument), order, &error) && !BuildGoodsOrder(argument, order, &error)) {
    log(2, "goods order refused: " + error);
    return;
  }
  std::string message;
  // Sent as a goods-order call (kind 5) with a count of 1 and the order's text.
  const int result = m_http.CallHelp(m_info.clientKey, m_info.pcName, 5, 1, order.Text(), message);
  const QString caption = QString::fromUtf8("提示");
  if (result == 0) {
    if (m_call) m_call->AddOwnLine(utf8(order.receipt));
    ShowMessage(utf8(m_msg.SendText_CallGoods_WinShow), caption, 1, 1, kOrderShownMs);
  } else if (result == -3) {
    ShowMessage(utf8(TMsg::Format(m_msg.SendText_CallGoods_NotTimeBound, message)), caption, 1, 1, kOrderShownMs);
  } else {
    ShowMessage(utf8(m_msg.SendText_CallGoods_LostShow), caption, 1, 1, kOrderShownMs);
  }
  // The page's cart is cleared whatever the call returned.
  CallScript(TPageBrowser::Client, ScriptCall("clearBuyCar", {}));
}

void TPageBridge::log(int level, const std::string& text) const {
  if (m_log) m_log->AddLog(level, 0, "TPageBridge", text);
}

}  // namespace quorvan::seat
