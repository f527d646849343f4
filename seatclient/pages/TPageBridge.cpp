#include "seatclient/pages/TPageBridge.h"

#include "common/CurlTransfer.h"
#include "common/TLog.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "seatclient/THttp.h"
#include "seatclient/TMsg.h"
#include "seatclient/SeatPublic.h"
#include "seatclient/TfrmDlg.h"
#include "seatclient/pages/TZeltSchemeHandler.h"
#include "platform/Processes.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>
#include <QWidget>

#include <algorithm>
#include <cctype>

namespace quorvan::seat {
namespace {

constexpr char kSchemeName[] = "zelt";
constexpr int kJumpFailedMs = 1500;
// Set only by RegisterScheme; SchemeRegistered reports it.
bool g_schemeRegistered = false;


std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Keeps the browsers filling the page area.
class FillArea : public QObject {
 public:
  FillArea(QWidget* area, QObject* parent) : QObject(parent), m_area(area) { area->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_area && event->type() == QEvent::Resize) {
      for (QObject* child : m_area->children()) {
        // Every browser child is laid over the whole area, visible or not, so a hidden one is
        // ready when Open shows it.
        if (auto* view = qobject_cast<QWebEngineView*>(child)) view->setGeometry(m_area->rect());
      }
    }
    // Returning false lets the area handle its own resize as well.
    return false;
  }

 private:
  QWidget* m_area;
};

// The browsers suppress their context menu.
class PageView : public QWebEngineView {
 public:
  using QWebEngineView::QWebEngineView;

 protected:
  // Accepting without calling the base class stops the default menu.
  void contextMenuEvent(QContextMenuEvent* event) override { event->accept(); }
};

}  // namespace

void TPageBridge::RegisterScheme() {
  QWebEngineUrlScheme scheme(kSchemeName);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  QWebEngineUrlScheme::registerScheme(scheme);
  g_schemeRegistered = true;
}

bool TPageBridge::SchemeRegistered() { return g_schemeRegistered; }

TPageBridge::TPageBridge(QWidget* pageArea, THttp& http, const TMsg& msg, const TLocalInfo& info,
                         TFrm_VexoClientCall* call, common::TLog* log, QObject* parent)
    : QObject(parent), m_http(http), m_msg(msg), m_info(info), m_call(call), m_pageArea(pageArea), m_log(log),
      m_core(utf8(http.BaseUrl())) {
  // Replaceable. By default it uses the call window's message hook when that is set, and the stock
  // dialog otherwise.
  ShowMessage = [this](const QString& text, const QString& caption, int icon, int mode, int countdown) {
    // A page's box belongs to the window the page shows in: a window manager raises a modal box's
    // window with it, and the call window must not come up over the page.
    QWidget* owner = m_pageArea ? m_pageArea->window() : nullptr;
    if (m_call && m_call->ShowMessage) {
      m_call->ShowMessage(text, caption, icon, mode, countdown, owner);
    } else {
      ShowMsgDlg(text, caption, icon, mode, countdown, owner);
    }
  };
  OpenInBrowser = [](const std::string& url) { return OpenUrlInBrowser(url); };
  new FillArea(pageArea, this);
  // Index i of kNames and m_views belongs to the browser whose enumerator casts to i, as Browser()
  // reads it.
  static const char* const kNames[] = {"Web_Client", "Web_Music", "Web_Register"};
  for (int i = 0; i < 3; ++i) {
    View& v = m_views[i];
    // One profile per browser, so that each scheme handler knows whose page navigated.
    v.profile = new QWebEngineProfile(this);
    const auto browser = static_cast<TPageBrowser>(i);
    // The second callback lets the handler ask frameTarget where the navigating frame should go
    // for a command.
    TZeltSchemeHandler* handler = TZeltSchemeHandler::Install(
        v.profile, this, [this, browser](const QUrl& origin, const std::string& url) { Navigated(browser, origin, url); },
        [this, browser](const QUrl& origin, const std::string& url) { return frameTarget(browser, origin, url); });
    handler->SetLog(kNames[i], [this](int level, const std::string& text) { this->log(level, text); });
    v.view = new PageView(pageArea);
    v.view->setObjectName(kNames[i]);
    v.view->setPage(new TZeltPage(v.profile, v.view));
    v.view->setGeometry(pageArea->rect());
    v.view->hide();
    // Only errors for the URL the browser shows now are treated as load failures.
    connect(v.view->page(), &QWebEnginePage::loadingChanged, this, [this, browser](const QWebEngineLoadingInfo& info) {
      if (LoadError(info) && info.url() == Browser(browser)->url()) loadFailed(browser, info.url(), LoadErrorText(info));
    });
  }
  // The client page address is tracked lowercased for onPage; zelt: command URLs do not change it.
  connect(m_views[0].view, &QWebEngineView::urlChanged, this, [this](const QUrl& url) {
    if (url.scheme() != kSchemeName) m_currentPage = lower(url.toString(QUrl::FullyEncoded).toStdString());
  });
}

TPageBridge::~TPageBridge() {
  // Pages go before their profiles.
  for (View& v : m_views) delete v.view;
}

void TPageBridge::SetSessionCookie(const std::string& sessionId) {
  // Nothing is set without a valid member site or a session id. Each profile has its own cookie
  // store, so the cookie goes into all three.
  if (!m_memberSite.isValid() || m_memberSite.isEmpty() || sessionId.empty()) return;
  QNetworkCookie cookie("PHPSESSID", QByteArray::fromStdString(sessionId));
  cookie.setPath("/");
  for (View& v : m_views) v.profile->cookieStore()->setCookie(cookie, m_memberSite);
}

QWebEngineView* TPageBridge::Browser(TPageBrowser browser) const { return m_views[static_cast<int>(browser)].view; }

void TPageBridge::Open(TPageBrowser browser, const QUrl& url) {
  // Only the target browser is left visible.
  for (const View& v : m_views) v.view->setVisible(v.view == Browser(browser));
  // m_currentPage is set at once, before urlChanged fires, so onPage sees the new page
  // immediately.
  if (browser == TPageBrowser::Client) m_currentPage = lower(url.toString(QUrl::FullyEncoded).toStdString());
  if (browser == TPageBrowser::Music) {
    // A new music load clears the loaded flag until musicloadover or localmusicloadover arrives.
    m_musicLoaded = false;
    m_musicOnItsWay = true;
  }
  QWebEngineView* view = Browser(browser);
  view->stop();
  view->load(url);
  view->raise();
  view->setFocus();
  // The wait kind is 1 for music and 2 for the client; the register browser loads without the wait
  // panel.
  if (browser != TPageBrowser::Register) showWait(browser == TPageBrowser::Music ? 1 : 2);
}

void TPageBridge::showWait(int kind) {
  m_waitKind = kind;
  // The kind is kept even without a panel, so hideWait's kind check still works.
  if (!m_wait) return;
  m_wait->show();
  m_wait->raise();
}

void TPageBridge::hideWait(int kind) {
  // hideWait(0) hides whatever is waiting; a nonzero kind hides only its own wait, so music
  // finishing does not uncover a client page still loading.
  if (kind != 0 && kind != m_waitKind) return;
  m_waitKind = 0;
  if (m_wait) m_wait->lower();
}

void TPageBridge::loadFailed(TPageBrowser browser, const QUrl& url, const std::string& why) {
  // Our own cancelled commands and pages left for another are no load errors.
  if (url.scheme() == kSchemeName || url.scheme() == "data" || url.isEmpty()) return;
  // A failed load drops any wait, and a failed music load is no longer counted as on its way.
  hideWait(0);
  if (browser == TPageBrowser::Music) m_musicOnItsWay = false;
  const std::string failed = url.toString(QUrl::FullyEncoded).toStdString();
  log(1, "page " + failed + " did not load: " + why);
  const std::string target = browser == TPageBrowser::Register ? failed : "zelt://errorrefresh/" + failed;
  // Shown as a page of the core, so that its refresh command is taken.
  Browser(browser)->setHtml(utf8(LoadErrorFragment(target)), m_core);
}

void TPageBridge::CallScript(TPageBrowser browser, const std::string& script) {
  QWebEngineView* view = Browser(browser);
  // A browser that never loaded has an empty URL and gets no script.
  if (!view || !view->page() || view->url().isEmpty()) return;
  if (OnCommand) OnCommand("script", script);
  view->page()->runJavaScript(utf8(script));
}

bool TPageBridge::TrustedOrigin(const QUrl& origin) const {
  // Scheme, host (case-insensitive) and port must match. A missing port counts as 443 for an https
  // site and 80 otherwise, so an origin with an explicit :443 matches an https site given without
  // one.
  auto same = [&](const QUrl& site) {
    return site.isValid() && !site.host().isEmpty() && origin.scheme() == site.scheme() &&
           origin.host().compare(site.host(), Qt::CaseInsensitive) == 0 &&
           origin.port(site.scheme() == "https" ? 443 : 80) == site.port(site.scheme() == "https" ? 443 : 80);
  };
  return same(m_core) || same(m_memberSite);
}

void TPageBridge::Navigated(TPageBrowser browser, const QUrl& origin, const std::string& url) {
  TZeltCommand command;
  if (ParseZeltUrl(url, command) != TZeltParse::Command) return;
  if (!TrustedOrigin(origin)) {
    log(2,
        "page command " + command.word + " from " + origin.toString().toStdString() + " refused: not a page of the core or the member site");
    return;
  }
  // A trusted command from the client page puts the keyboard focus back on that browser, even for
  // a word it then drops.
  if (browser == TPageBrowser::Client) Browser(browser)->setFocus();
  if (!IsCommandWord(browser, command.word)) return;
  if (OnCommand) OnCommand(command.word, command.argument);
  runCommand(browser, command);
}

// An exact match against the core's HTML page, with both sides lowercased like m_currentPage.
bool TPageBridge::onPage(const char* htmlName) const {
  return m_currentPage == lower(m_http.BaseUrl() + "/Client/Image/Html/" + htmlName);
}

// Only errorrefresh and localjump have a frame address; any other word, or a localjump whose
// argument does not parse, gives an empty string.
std::string TPageBridge::frameAddress(const TZeltCommand& command) const {
  std::string address;
  if (command.word == "errorrefresh") {
    address = command.argument;
  } else if (command.word == "localjump") {
    TJump target;
    if (ParseJump(command.argument, target)) {
      address = LocalJumpUrl(target, m_http.BaseUrl(), m_memberSite.toString().toStdString());
    }
  }
  return address;
}

// Runs the same parse, trust and word checks as Navigated. An empty QUrl answers anything refused
// or anything that is not a web address.
QUrl TPageBridge::frameTarget(TPageBrowser browser, const QUrl& origin, const std::string& url) const {
  TZeltCommand command;
  if (ParseZeltUrl(url, command) != TZeltParse::Command || !TrustedOrigin(origin) || !IsCommandWord(browser, command.word)) {
    return {};
  }
  const std::string address = frameAddress(command);
  return IsWebAddress(address) ? QUrl(utf8(address)) : QUrl();
}

void TPageBridge::runCommand(TPageBrowser browser, const TZeltCommand& command) {
  const std::string& word = command.word;
  const std::string& argument = command.argument;
  // The frame was moved already, so this branch only logs refused addresses and, for errorrefresh,
  // shows the wait panel of the browser's kind.
  if (word == "localjump" || word == "errorrefresh") {
    // The scheme handler sent the navigating frame there already.
    const std::string address = frameAddress(command);
    if (address.empty()) return;
    if (!IsWebAddress(address)) {
      log(2, word + " to " + address + " refused: not a web address");
      return;
    }
    if (word == "errorrefresh") showWait(browser == TPageBrowser::Music ? 1 : 2);
    return;
  }
  // Music words are handled here and never fall through to the client words below.
  if (browser == TPageBrowser::Music) {
    if (word == "callmusic") {
      callMusic(argument);
    } else if (word == "musicloadover" || word == "localmusicloadover") {
      m_musicLoaded = true;
      m_musicOnItsWay = false;
      hideWait(1);
      if (word == "localmusicloadover") {
        m_localQueryKind = 1;
        localMusicQuery();
        RefreshMusicList();
      }
    } else if (word == "musiclistloadover") {
      RefreshMusicList();
    } else if (word == "getlocalmusicinfo") {
      if (argument.empty()) return;
      // A leading digit picks the query: an argument starting with 3 calls findBypy. Anything else
      // gives 0, which localMusicQuery ignores.
      m_localQueryKind = argument[0] >= '0' && argument[0] <= '9' ? argument[0] - '0' : 0;
      TJump query;
      m_localQueryText = ParseJump(argument, query) ? UrlDecode(query.target) : std::string();
      localMusicQuery();
    } else if (OnWindowCommand) {
      OnWindowCommand(browser, word, argument);
    }
    return;
  }
  if (browser == TPageBrowser::Register) {
    if (OnWindowCommand) OnWindowCommand(browser, word, argument);
    return;
  }
  if (word == "goodsorder") {
    goodsOrder(argument);
  } else if (word == "goodsloadover" || word == "movieloadover") {
    hideWait(2);
    const bool goods = word == "goodsloadover";
    std::string list;
    // Nothing is sent to the page when the core gives no list.
    if (!(goods ? m_http.GetGoodsList(list) : m_http.GetMovieList(list))) return;
    // The user may have left the page before the list came.
    if (!onPage(goods ? "goods.html" : "movie.html")) return;
    std::string json;
    if (!JsonArgument(list, json)) {
      log(2, "the core's list for " + word + " is not JSON");
      return;
    }
    CallScript(browser, ScriptCall("serverWrite", {json, TextArgument(m_http.BaseUrl() + "/Client/Image/")}));
  } else if (word == "rewardloadover") {
    hideWait(2);
    StartDraw();
  } else if (word == "seckillloadover") {
    hideWait(2);
    // When the core's time is unavailable, the seat's local clock is used instead, shifted by its
    // UTC offset and then by eight hours.
    double day = 0;
    long long ms = 0;
    if (m_http.GetServerTime(day)) {
      ms = PageTimeMs(day);
    } else {
      const QDateTime now = QDateTime::currentDateTime();
      ms = now.toMSecsSinceEpoch() + static_cast<long long>(now.offsetFromUtc()) * 1000 - 8LL * 3600 * 1000;
    }
    CallScript(browser, ScriptCall("getServerTime", {std::to_string(ms)}));
  } else if (word.size() > 4 && (word.ends_with("loadover") || word.ends_with("over"))) {
    hideWait(2);
  } else if (word == "jump") {
    jump(argument);
  } else if (word == "rewardapply") {
    std::string reply;
    const std::string card = MemberCard ? MemberCard() : std::string();
    // A failed request reports status 0 to the page.
    const int status = m_http.RewardApply(m_info.pcName, card, reply) ? RewardApplyStatus(reply) : 0;
    CallScript(browser, ScriptCall("apply_status", {std::to_string(status)}));
  } else if (word == "copytext") {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(utf8(UrlDecode(argument)));
  } else if (word == "gamestart" || word == "gamesend") {
    // gamestart and gamesend also reach the window, and then the page is told to reload.
    if (OnWindowCommand) OnWindowCommand(browser, word, argument);
    CallScript(browser, ScriptCall("reloadnow", {}));
  } else if (OnWindowCommand) {
    OnWindowCommand(browser, word, argument);
  }
}

void TPageBridge::StartDraw() {
  if (!onPage("draw.html")) return;
  std::string reply;
  TDrawState state;
  if (!m_http.GetRewardInfo(reply) || !ParseDrawState(reply, state)) return;
  CallScript(TPageBrowser::Client, StartDrawScript(state));
}

void TPageBridge::ActivityChanged() {
  if (onPage("activity.html")) CallScript(TPageBrowser::Client, ScriptCall("loadhtml", {}));
  if (m_currentPage.find("seckill/index") != std::string::npos) CallScript(TPageBrowser::Client, ScriptCall("seckillChange", {}));
  if (m_currentPage.find("task/index") != std::string::npos) CallScript(TPageBrowser::Client, ScriptCall("getTaskList", {}));
}

void TPageBridge::RefreshMusicList() {
  std::string list, json;
  if (!m_http.GetMusicList(list)) return;
  if (!JsonArgument(list, json)) {
    log(2, "the core's song-request list is not JSON");
    return;
  }
  // An unset LocalMusic counts as local and calls playList directly; otherwise the call goes into
  // the ifmcontent frame along with the seat's name.
  const bool local = LocalMusic ? LocalMusic() : true;
  CallScript(TPageBrowser::Music, local ? ScriptCall("playList", {json})
                                        : ScriptCall("ifmcontent.window.playList", {json, TextArgument(m_info.pcName)}));
}

void TPageBridge::localMusicQuery() {
  static const char* const kFunctions[] = {"", "hotmusic", "findBypy", "getbytext", "getmusicbytxt", "getsongbysinger"};
  // Kinds 1 to 5 index kFunctions; 0 and anything else do nothing.
  if (m_localQueryKind < 1 || m_localQueryKind > 5) return;
  std::string data, json;
  if (!m_http.LocalMusicInterFace(m_localQueryKind, m_localQueryText, data) || !JsonArgument(data, json)) return;
  CallScript(TPageBrowser::Music, ScriptCall(kFunctions[m_localQueryKind], {json}));
}

void TPageBridge::callMusic(const std::string& argument) {
  TSongRequest song;
  // The argument is tried as page JSON first and then as it came.
  if (!ParseSongRequest(PageJsonArgument(argument), song) && !ParseSongRequest(argument, song)) {
    log(2, "song request refused: not a song");
    return;
  }
  std::string message;
  int position = 0;
  const int result =
      m_http.CallMusic(m_info.pcName, m_info.seatIp, song.name, song.singer, song.seconds, song.url, message, position);
  const TShownAnswer shown = SongAnswer(m_msg, result, message, position);
  ShowMessage(utf8(shown.text), QString::fromUtf8("提示"), 1, 1, shown.countdownMs);
}

void TPageBridge::jump(const std::string& argument) {
  TJump target;
  if (!ParseJump(argument, target)) return;
  // Every kind but 3 is treated as a web address and handed to OpenInBrowser.
  if (target.kind != '3') {
    // Only web addresses go to the desktop's opener: it would run other files.
    if (!IsWebAddress(target.target)) {
      log(2, "jump to " + target.target + " refused: not a web address");
      return;
    }
    OpenInBrowser(target.target);
    return;
  }
  const std::string line = UrlDecode(target.target);
  std::vector<std::string> args = SplitCommandLine(line);
  std::string program = args.empty() ? std::string() : args.front();
  // A bare program name is resolved on the PATH so it can be compared with the resolved list
  // entries.
  if (!program.empty() && program.find('/') == std::string::npos) {
    program = QStandardPaths::findExecutable(utf8(program)).toStdString();
  }
  // An empty m_jumpPrograms lets any program start; otherwise the resolved program must equal one
  // of the resolved entries.
  bool allowed = m_jumpPrograms.empty();
  for (const std::string& entry : m_jumpPrograms) {
    std::string path = entry;
    if (path.find('/') == std::string::npos) path = QStandardPaths::findExecutable(utf8(path)).toStdString();
    if (!path.empty() && path == program) allowed = true;
  }
  // Stays "not found" when the command line is empty, since no spawn is tried.
  std::string error = "not found";
  pid_t pid = -1;
  if (!allowed) {
    log(2, "jump to " + line + " refused: the program is not on the list of programs pages may start");
    error = "not allowed";
  } else if (!program.empty()) {
    args.erase(args.begin());
    pid = platform::SpawnDetached(program, args, {}, &error);
  }
  // pid stays -1 when the program is refused or empty, so those cases also show the failure box
  // for kJumpFailedMs.
  if (pid < 0) {
    log(1, "jump: " + line + " not started: " + error);
    ShowMessage(QString::fromUtf8("程序打开失败[") + utf8(line) + QString::fromUtf8("]，请与管理员联系"),
                QString::fromUtf8("失败"), 3, 1, kJumpFailedMs);
  }
}

void TPageBridge::goodsOrder(const std::string& argument) {
  TGoodsOrder order;
  std::string error;
  // The names are decoded once, from the page's JSON (also when the page URL-encoded them).
  if (!BuildGoodsOrder(PageJsonArgument(argument), order, &error) && !BuildGoodsOrder(argument, order, &error)) {
    log(2, "goods order refused: " + error);
    return;
  }
  std::string message;
  QElapsedTimer took;
  // took times the core's answer for the log lines below.
  took.start();
  const int result = m_http.CallHelp(m_info.clientKey, m_info.pcName, 5, 1, order.Text(), message);
  // A request the stop cut got no answer: it is logged as cut and nothing of it is shown.
  if (result == -1 && common::TransferStopped()) {
    log(0, "goods order cut by the stop after " + std::to_string(took.elapsed()) + " ms");
    return;
  }
  log(0, "goods order answered " + std::to_string(result) + " by the core after " + std::to_string(took.elapsed()) + " ms");
  const QString caption = QString::fromUtf8("提示");
  // Only an accepted order (result 0) adds its receipt line to the call window.
  if (result == 0 && m_call) m_call->AddOwnLine(utf8(order.receipt));
  const TShownAnswer shown = GoodsAnswer(m_msg, result, message);
  ShowMessage(utf8(shown.text), caption, 1, 1, shown.countdownMs);
  // The cart is cleared whatever the core answered.
  CallScript(TPageBrowser::Client, ScriptCall("clearBuyCar", {}));
}

void TPageBridge::log(int level, const std::string& text) const {
  // Nothing is logged when no log was given.
  if (m_log) m_log->AddLog(level, 0, "TPageBridge", text);
}

}  // namespace quorvan::seat
