#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>

#include <deque>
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
// A page's script can navigate far faster than commands are carried out (a command may ask the
// core or show a message box with a loop of its own), so commands are handed on one at a time,
// never while the last one runs, and at most kPerSecond a second; at most kMaxWaiting wait their
// turn. More are dropped: the first drop is logged at once, then a count every kDropReportMs
// while drops go on.
//
// Every navigation of a page reaches us through the engine's UI thread, which is the program's
// main thread: a runaway page on a machine whose processors are all busy would outrun it before
// any command is seen. So each frame of the profile's pages holds its own commands first, in the
// page's renderer: at most kFramePerSecond a second after a burst of kFrameBurst; the rest are
// dropped there and counted into our log through the frame's console (TZeltPage).
//
// Main thread; owned by the profile it is installed on.
class TZeltSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  static constexpr const char* kScheme = "zelt";
  static constexpr int kPerSecond = 10;
  static constexpr int kMaxWaiting = 16;
  static constexpr int kDropReportMs = 10000;
  static constexpr int kFramePerSecond = 5;
  static constexpr int kFrameBurst = 16;
  // The console line by which a frame reports the commands it dropped ("<prefix><count>").
  static constexpr const char* kFrameDropPrefix = "zelt commands dropped by this frame: ";
  // A page that makes more than kFloodFramesPerSecond frames whose address is a command, each
  // second for kFloodSeconds, is stopped in its renderer (its timers and those frames end there,
  // however far behind our main thread is) and left for an empty page (TZeltPage); its frame
  // reports it by this console line ("<prefix><frames made in those seconds>").
  static constexpr int kFloodFramesPerSecond = 20;
  static constexpr int kFloodSeconds = 3;
  static constexpr const char* kFrameFloodPrefix = "zelt command frames made by this page: ";
  using Navigated = std::function<void(const QUrl& origin, const std::string& url)>;
  // The address the navigating frame loads in place of the command (an empty URL: none). Asked at
  // once, inside the engine's callback: it must only decide, never open windows or make requests.
  using FrameTarget = std::function<QUrl(const QUrl& origin, const std::string& url)>;
  using Log = std::function<void(int level, const std::string& text)>;

  // Installs a handler and the navigation-only filter on the profile; receiver bounds the
  // handler's work: once it is gone (its destruction begun) nothing is asked or handed on, and
  // every command fails.
  static TZeltSchemeHandler* Install(QWebEngineProfile* profile, QObject* receiver, Navigated onNavigated,
                                     FrameTarget frameTarget = {});

  // Where dropped commands are logged, under the browser's name.
  void SetLog(std::string browserName, Log log);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // Commands a frame dropped before they reached us: counted with ours.
  void FrameDropped(long long count);
  // A page of ours stopped for making frames of commands: one line in the log.
  void PageStopped(const QUrl& page, long long frames);
  // How many commands have reached the handler.
  long long Received() const { return m_received; }

 private:
  TZeltSchemeHandler(QObject* receiver, Navigated onNavigated, FrameTarget frameTarget, QObject* parent);
  void handOn();
  int msToNextTurn() const;
  void dropped(const std::string& what, long long count);
  void reportDropped();

  struct Waiting {
    QUrl origin;
    std::string url;
  };
  QPointer<QObject> m_receiver;
  Navigated m_onNavigated;
  FrameTarget m_frameTarget;
  std::deque<Waiting> m_waiting;
  QTimer m_next;
  bool m_running = false;
  QElapsedTimer m_clock;
  std::deque<qint64> m_handedAt;  // the last kPerSecond hand-overs, ms on m_clock
  std::string m_browserName = "a browser";
  Log m_log;
  QTimer m_dropReport;
  long long m_received = 0;
  long long m_droppedTotal = 0;
  long long m_droppedSinceLine = 0;
};

// A page of a profile with a handler installed: takes the counts its frames report of the commands
// they dropped, and leaves itself for an empty page when a frame reports that it keeps making
// frames of commands (each costs the program's main thread; such a page at 80 a second wedged a
// seat): the browser's page button loads it again. Every other console line goes the engine's
// usual way.
class TZeltPage : public QWebEnginePage {
 public:
  TZeltPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  // Set when the page is left for making frames of commands, until a page has loaded: the
  // reports its frames sent before they went arrive late on a busy machine, and must neither stop
  // the empty page's load nor the next page the guest asks for.
  bool m_leaving = false;
};

// Whether a finished load is a load error to show: not a load stopped for another (Chromium's
// "aborted", as our own cancelled commands end), nor a failure without any error (the engine
// reports one when a new load replaces a navigation still under way, while the new page loads on).
bool LoadError(const QWebEngineLoadingInfo& info);
// The engine's reason for a load error, for the log.
std::string LoadErrorText(const QWebEngineLoadingInfo& info);

}  // namespace quorvan::seat
