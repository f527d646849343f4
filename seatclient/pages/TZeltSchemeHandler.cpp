#include "seatclient/pages/TZeltSchemeHandler.h"

#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>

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

}  // namespace

TZeltSchemeHandler::TZeltSchemeHandler(QObject* receiver, Navigated onNavigated, FrameTarget frameTarget,
                                       QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_receiver(receiver), m_onNavigated(std::move(onNavigated)),
      m_frameTarget(std::move(frameTarget)) {}

TZeltSchemeHandler* TZeltSchemeHandler::Install(QWebEngineProfile* profile, QObject* receiver, Navigated onNavigated,
                                                FrameTarget frameTarget) {
  auto* handler = new TZeltSchemeHandler(receiver, std::move(onNavigated), std::move(frameTarget), profile);
  profile->installUrlSchemeHandler(kScheme, handler);
  profile->setUrlRequestInterceptor(new NavigationOnly(profile));
  return handler;
}

void TZeltSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl origin = job->initiator();
  const std::string url = job->requestUrl().toString(QUrl::FullyEncoded).toStdString();
  // Only the job knows the frame that navigated: a redirect loads the address into that frame,
  // whether the top page or a frame inside it.
  const QUrl target = m_frameTarget ? m_frameTarget(origin, url) : QUrl();
  if (target.isValid() && !target.isEmpty()) {
    job->redirect(target);
  } else {
    job->fail(QWebEngineUrlRequestJob::RequestAborted);
  }
  // Out of the engine's callback, as the commands open windows and make requests.
  QTimer::singleShot(0, m_receiver, [handler = m_onNavigated, origin, url] { handler(origin, url); });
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
