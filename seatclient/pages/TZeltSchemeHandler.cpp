#include "seatclient/pages/TZeltSchemeHandler.h"

#include "common/UPublic.h"

#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>

#include <algorithm>

namespace quorvan::seat {
namespace {

// A zelt:// address as a picture, a script, a style sheet or a fetch (a member's post on a page
// of the site can hold one) is blocked before it reaches the scheme handler.
class NavigationOnly : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (info.requestUrl().scheme() != QLatin1String(TZeltSchemeHandler::kScheme)) return;
    const auto type = info.resourceType();
    if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame && type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
      info.block(true);
  }
};

// Runs in every frame, in a world of its own that the page's scripts cannot reach, before them:
// its listener sees each navigation the frame starts, first. A zelt:// one past the frame's
// share is cancelled here, in the renderer, and never costs the program's main thread.
QString frameThrottle() {
  return QStringLiteral(R"((function () {
  if (typeof navigation === "undefined") return;
  var perSecond = %1, burst = %2, prefix = "%3";
  var tokens = burst, last = Date.now(), dropped = 0, reporting = false;
  function report() {
    if (dropped > 0) console.warn(prefix + dropped);
    dropped = 0;
    reporting = false;
  }
  navigation.addEventListener("navigate", function (event) {
    if (!event.cancelable || event.destination.url.slice(0, 5).toLowerCase() !== "zelt:") return;
    var now = Date.now();
    tokens = Math.min(burst, tokens + (now - last) * perSecond / 1000);
    last = now;
    if (tokens >= 1) {
      tokens -= 1;
      return;
    }
    event.preventDefault();
    ++dropped;
    if (!reporting) {
      reporting = true;
      setTimeout(report, 1000);
    }
  });
  // A frame whose own address is a command navigates from its parent before any script of its own
  // runs, so no listener holds it, and each such navigation is the engine's work on the program's
  // main thread. The frames' parent counts them: a page that keeps making them is stopped here,
  // and reported. The report reaches the program through that same main thread, which may be far
  // behind: the page's scripts must not go on making frames until it arrives.
  var frameLimit = %4, floodSeconds = %5, floodPrefix = "%6";
  var made = 0, madeInFlood = 0, floodFor = 0, ticking = false, stopped = false;
  function commandFrame(node) {
    return node.nodeType === 1 && (node.localName === "iframe" || node.localName === "frame") &&
      /^\s*zelt:/i.test(node.getAttribute("src") || "");
  }
  function stopPage() {
    stopped = true;
    // Timers and animation frames are the window's, whichever world made them; their numbers
    // count up from 1.
    for (var t = setTimeout(function () {}, 0); t > 0; --t) clearTimeout(t);
    for (var a = requestAnimationFrame(function () {}); a > 0; --a) cancelAnimationFrame(a);
    window.stop();
    var frames = document.querySelectorAll("iframe, frame");
    for (var i = 0; i < frames.length; ++i) if (commandFrame(frames[i])) frames[i].remove();
  }
  function tick() {
    floodFor = made > frameLimit ? floodFor + 1 : 0;
    madeInFlood = floodFor > 0 ? madeInFlood + made : 0;
    made = 0;
    if (floodFor >= floodSeconds) {
      stopPage();
      console.warn(floodPrefix + madeInFlood);
      return;
    }
    ticking = floodFor > 0;
    if (ticking) setTimeout(tick, 1000);
  }
  function seen(frame) {
    ++made;
    if (stopped) frame.remove();
  }
  function counted(node) {
    if (commandFrame(node)) {
      seen(node);
    } else if (node.nodeType === 1 && node.firstElementChild) {
      var inner = node.querySelectorAll("iframe[src], frame[src]");
      for (var i = 0; i < inner.length; ++i) if (commandFrame(inner[i])) seen(inner[i]);
    }
  }
  new MutationObserver(function (records) {
    var before = made;
    for (var r = 0; r < records.length; ++r) {
      if (records[r].type === "attributes") {
        counted(records[r].target);
      } else {
        for (var n = 0; n < records[r].addedNodes.length; ++n) counted(records[r].addedNodes[n]);
      }
    }
    if (made > before && !ticking && !stopped) {
      ticking = true;
      setTimeout(tick, 1000);
    }
  }).observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ["src"]});
})();)")
      .arg(TZeltSchemeHandler::kFramePerSecond)
      .arg(TZeltSchemeHandler::kFrameBurst)
      .arg(QLatin1String(TZeltSchemeHandler::kFrameDropPrefix))
      .arg(TZeltSchemeHandler::kFloodFramesPerSecond)
      .arg(TZeltSchemeHandler::kFloodSeconds)
      .arg(QLatin1String(TZeltSchemeHandler::kFrameFloodPrefix));
}

}  // namespace

TZeltSchemeHandler::TZeltSchemeHandler(QObject* receiver, Navigated onNavigated, FrameTarget frameTarget,
                                       QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_receiver(receiver), m_onNavigated(std::move(onNavigated)),
      m_frameTarget(std::move(frameTarget)) {
  m_next.setSingleShot(true);
  connect(&m_next, &QTimer::timeout, this, &TZeltSchemeHandler::handOn);
  m_dropReport.setSingleShot(true);
  connect(&m_dropReport, &QTimer::timeout, this, &TZeltSchemeHandler::reportDropped);
  m_clock.start();
}

TZeltSchemeHandler* TZeltSchemeHandler::Install(QWebEngineProfile* profile, QObject* receiver, Navigated onNavigated,
                                                FrameTarget frameTarget) {
  auto* handler = new TZeltSchemeHandler(receiver, std::move(onNavigated), std::move(frameTarget), profile);
  profile->installUrlSchemeHandler(kScheme, handler);
  profile->setUrlRequestInterceptor(new NavigationOnly(profile));
  QWebEngineScript throttle;
  throttle.setName(QStringLiteral("zelt-frame-throttle"));
  throttle.setInjectionPoint(QWebEngineScript::DocumentCreation);
  throttle.setRunsOnSubFrames(true);
  throttle.setWorldId(QWebEngineScript::ApplicationWorld);
  throttle.setSourceCode(frameThrottle());
  profile->scripts()->insert(throttle);
  return handler;
}

void TZeltSchemeHandler::SetLog(std::string browserName, Log log) {
  m_browserName = std::move(browserName);
  m_log = std::move(log);
}

void TZeltSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  // The engine runs a request start it had queued even while a profile is deleted, when its
  // owner (the receiver) is already destroying itself, its fields gone: nothing of it is asked.
  if (!m_receiver) {
    job->fail(QWebEngineUrlRequestJob::RequestAborted);
    return;
  }
  ++m_received;
  const QUrl origin = job->initiator();
  const std::string url = job->requestUrl().toString(QUrl::FullyEncoded).toStdString();
  if (m_waiting.size() >= static_cast<std::size_t>(kMaxWaiting)) {
    job->fail(QWebEngineUrlRequestJob::RequestAborted);
    constexpr std::size_t kShown = 80;
    dropped(common::TextHead(url, kShown) + " and the like", 1);
    return;
  }
  // Only the job knows the frame that navigated: a redirect loads the address into that frame,
  // whether the top page or a frame inside it.
  const QUrl target = m_frameTarget ? m_frameTarget(origin, url) : QUrl();
  if (target.isValid() && !target.isEmpty()) {
    job->redirect(target);
  } else {
    job->fail(QWebEngineUrlRequestJob::RequestAborted);
  }
  // Out of the engine's callback, as the commands open windows and make requests.
  m_waiting.push_back({origin, url});
  if (!m_running && !m_next.isActive()) m_next.start(msToNextTurn());
}

int TZeltSchemeHandler::msToNextTurn() const {
  if (m_handedAt.size() < static_cast<std::size_t>(kPerSecond)) return 0;
  return static_cast<int>(std::max<qint64>(0, m_handedAt.front() + 1000 - m_clock.elapsed()));
}

void TZeltSchemeHandler::handOn() {
  // A command's own loop (a message box) may bring us here again: the next one waits for it.
  if (m_running || m_waiting.empty()) return;
  if (const int wait = msToNextTurn(); wait > 0) {
    m_next.start(wait);
    return;
  }
  Waiting command = std::move(m_waiting.front());
  m_waiting.pop_front();
  m_handedAt.push_back(m_clock.elapsed());
  if (m_handedAt.size() > static_cast<std::size_t>(kPerSecond)) m_handedAt.pop_front();
  if (m_receiver) {
    const QPointer<TZeltSchemeHandler> alive(this);
    m_running = true;
    m_onNavigated(command.origin, command.url);
    if (!alive) return;
    m_running = false;
  }
  // The next one from the event loop, so that whatever else waits there (datagrams, other pages,
  // a stop signal) comes first.
  if (!m_waiting.empty()) m_next.start(msToNextTurn());
}

void TZeltSchemeHandler::dropped(const std::string& what, long long count) {
  m_droppedTotal += count;
  m_droppedSinceLine += count;
  if (m_dropReport.isActive()) return;
  if (m_log) {
    m_log(1, "page commands of " + m_browserName + " come faster than they are carried out (at most " +
                 std::to_string(kPerSecond) + " a second, " + std::to_string(kMaxWaiting) + " waiting; " +
                 std::to_string(kFramePerSecond) + " a second for each frame): dropped " + what + ", counted every " +
                 std::to_string(kDropReportMs / 1000) + " s");
  }
  m_droppedSinceLine = 0;
  m_dropReport.start(kDropReportMs);
}

void TZeltSchemeHandler::FrameDropped(long long count) {
  if (count > 0) dropped(std::to_string(count) + " held back in a frame of the page", count);
}

void TZeltSchemeHandler::PageStopped(const QUrl& page, long long frames) {
  if (m_log) {
    m_log(1, "page " + page.toString(QUrl::FullyEncoded).toStdString() + " of " + m_browserName + " made " +
                 std::to_string(frames) + " frames of commands in " + std::to_string(kFloodSeconds) +
                 " s (at most " + std::to_string(kFloodFramesPerSecond) + " a second): left for an empty page");
  }
}

void TZeltSchemeHandler::reportDropped() {
  if (m_droppedSinceLine == 0) return;
  if (m_log) {
    m_log(1, "page commands of " + m_browserName + ": " + std::to_string(m_droppedSinceLine) + " more dropped in " +
                 std::to_string(kDropReportMs / 1000) + " s (" + std::to_string(m_droppedTotal) + " in all)");
  }
  m_droppedSinceLine = 0;
  m_dropReport.start(kDropReportMs);
}

TZeltPage::TZeltPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (ok) m_leaving = false;
  });
}

void TZeltPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                         const QString& source) {
  static const QString dropPrefix = QLatin1String(TZeltSchemeHandler::kFrameDropPrefix);
  static const QString floodPrefix = QLatin1String(TZeltSchemeHandler::kFrameFloodPrefix);
  const bool drop = message.startsWith(dropPrefix);
  if (level == WarningMessageLevel && (drop || message.startsWith(floodPrefix))) {
    bool ok = false;
    const long long count = message.mid((drop ? dropPrefix : floodPrefix).size()).toLongLong(&ok);
    // The page's own scripts can write such a line too: it only ever moves a count in the log, or
    // stops that same page.
    constexpr long long kMostInALine = 1000000;
    auto* handler = const_cast<TZeltSchemeHandler*>(
        dynamic_cast<const TZeltSchemeHandler*>(profile()->urlSchemeHandler(TZeltSchemeHandler::kScheme)));
    if (ok && handler && count > 0 && count <= kMostInALine) {
      if (drop) {
        handler->FrameDropped(count);
      } else if (!m_leaving) {
        m_leaving = true;
        handler->PageStopped(url(), count);
        // Out of the engine's callback; the empty page ends the page's scripts and its frames.
        QTimer::singleShot(0, this, [this] {
          triggerAction(Stop);
          setUrl(QUrl(QStringLiteral("about:blank")));
        });
      }
      return;
    }
  }
  QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
}

bool LoadError(const QWebEngineLoadingInfo& info) {
  constexpr int kAborted = -3;
  return info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() != kAborted &&
         info.errorDomain() != QWebEngineLoadingInfo::NoErrorDomain;
}

std::string LoadErrorText(const QWebEngineLoadingInfo& info) {
  return info.errorString().toStdString() + " (error " + std::to_string(info.errorCode()) + ")";
}

}  // namespace quorvan::seat
