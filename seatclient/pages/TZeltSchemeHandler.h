#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <string>

class QWebEngineLoadingInfo;
class QWebEngineProfile;

namespace quorvan::seat {

// Catches every zelt:// navigation of the browsers of one profile before anything loads: the
// navigation is cancelled and the command URL handed on, out of the engine's callback, with the
// origin of the page that made it. Requests of other kinds (pictures, scripts, fetches) to the
// scheme are blocked before they reach it: pages command the program only by navigating.
//
// Main thread; owned by the profile it is installed on.
class TZeltSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  static constexpr const char* kScheme = "zelt";
  using Navigated = std::function<void(const QUrl& origin, const std::string& url)>;

  // Installs a handler and the navigation-only filter on the profile; receiver bounds the
  // hand-over (nothing is handed on once it is gone).
  static TZeltSchemeHandler* Install(QWebEngineProfile* profile, QObject* receiver, Navigated onNavigated);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  TZeltSchemeHandler(QObject* receiver, Navigated onNavigated, QObject* parent);

  QObject* m_receiver;
  Navigated m_onNavigated;
};

// Whether a finished load is a load error to show: not a load stopped for another (Chromium's
// "aborted", as our own cancelled commands end), nor a failure without any error (the engine
// reports one when a new load replaces a navigation still under way, while the new page loads on).
bool LoadError(const QWebEngineLoadingInfo& info);
// The engine's reason for a load error, for the log.
std::string LoadErrorText(const QWebEngineLoadingInfo& info);

}  // namespace quorvan::seat
