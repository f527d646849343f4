#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <string>

class QWebEngineLoadingInfo;
class QWebEngineProfile;

namespace quorvan::seat {

// Catches every zelt:// navigation of the browsers of one profile before anything loads: the
// navigation is cancelled, or sent on to another address when the command loads one into the
// navigating frame, and the command URL handed on, out of the engine's callback, with the origin of
// the page that made it. Requests of other kinds (pictures, scripts, fetches) to the
// scheme are blocked before they reach it: pages command the program only by navigating.
//
// Main thread; owned by the profile it is installed on.
class TZeltSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  static constexpr const char* kScheme = "zelt";
  using Navigated = std::function<void(const QUrl& origin, const std::string& url)>;
  // The address the navigating frame loads in place of the command (an empty URL: none). Asked at
  // once, inside the engine's callback: it must only decide, never open windows or make requests.
  using FrameTarget = std::function<QUrl(const QUrl& origin, const std::string& url)>;

  // Installs a handler and the navigation-only filter on the profile; receiver bounds the
  // hand-over (nothing is handed on once it is gone).
  static TZeltSchemeHandler* Install(QWebEngineProfile* profile, QObject* receiver, Navigated onNavigated,
                                     FrameTarget frameTarget = {});

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  TZeltSchemeHandler(QObject* receiver, Navigated onNavigated, FrameTarget frameTarget, QObject* parent);

  QObject* m_receiver;
  Navigated m_onNavigated;
  FrameTarget m_frameTarget;
};

// Whether a finished load is a load error to show: not a load stopped for another (Chromium's
// "aborted", as our own cancelled commands end), nor a failure without any error (the engine
// reports one when a new load replaces a navigation still under way, while the new page loads on).
bool LoadError(const QWebEngineLoadingInfo& info);
// The engine's reason for a load error, for the log.
std::string LoadErrorText(const QWebEngineLoadingInfo& info);

}  // namespace quorvan::seat
