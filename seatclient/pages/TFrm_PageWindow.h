#pragma once

#include "seatclient/pages/TPageWindowCommand.h"

#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <string>

class QWebEngineProfile;
class QWebEngineView;

namespace quorvan::ui {
class THeldMove;
}  // namespace quorvan::ui

namespace quorvan::seat {

class TWaitPanel;

// A small borderless window of the seat client showing one page of the member web site: a title
// bar (or none), the browser below it, a wait panel over the client area while a page loads, a
// load timer, and the page's zelt:// commands, taken only from pages the owner trusts. The
// browser is made when the window first loads, so a window never opened costs no renderer.
//
// Main thread; the main window owns the four windows for the run.
class TFrm_PageWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kLoadTimerMs = 100;

  ~TFrm_PageWindow() override;

  // The address to load, asked each time (the session may have changed).
  std::function<std::string()> Address;
  // Whether a page of this origin may send commands (the page bridge's rule).
  std::function<bool(const QUrl& origin)> TrustedOrigin;
  // The core's base URL: the load-error page is shown as its page.
  std::string CoreUrl;
  // Every command taken, for the log and the tests.
  std::function<void(const std::string& word, const std::string& argument)> OnCommand;
  std::function<void(int level, const std::string& text)> OnLog;

  TPageWindowKind Kind() const { return m_kind; }
  // Starts the load timer (the page loads 100 ms later, the browser made first when needed).
  void StartLoad();
  bool LoadPending() const { return m_loadTimer.isActive(); }
  // Null until the window first loads.
  QWebEngineView* Browser() const { return m_view; }
  bool WaitInFront() const { return m_waitInFront; }
  QWidget* TitleBar() const { return m_titleBar; }
  QWidget* CloseControl() const { return m_close; }
  // The wait picture (an animation file; none when it cannot be read).
  void SetWaitPicture(const QString& file);
  // A command URL navigated to by a page of the origin (the scheme handler's entry; tests call
  // it to drive words without a page).
  void Navigated(const QUrl& origin, const std::string& url);

 protected:
  struct TLook {
    const char* name;
    QSize clientSize;
    int border = 0;
    int titleHeight = 0;
    const char* titleColour = "#5FA1DD";
    const char* title = "";
    const char* closeSign = "×";
  };
  TFrm_PageWindow(TPageWindowKind kind, const TLook& look, Qt::WindowFlags flags);

  // One of the window's words, once the origin is trusted.
  virtual void Command(const std::string& word, const std::string& argument) = 0;
  void showWait();
  void hideWait();
  void loadInFrame(const QUrl& url);
  void log(int level, const std::string& text) const;
  // Centred on the widget, or on the screen when it is null.
  void centreOn(const QWidget* over);
  // A move from where the pointer is, once the left button, if held now, has moved.
  void startMove();

  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void loadTick();
  void makeBrowser();
  void loadFailed(const QUrl& url, const std::string& why);

  TPageWindowKind m_kind;
  int m_border;
  int m_titleHeight;
  QTimer m_loadTimer;
  QWidget* m_titleBar = nullptr;
  QWidget* m_close = nullptr;
  TWaitPanel* m_wait = nullptr;
  ui::THeldMove* m_move = nullptr;
  bool m_waitInFront = false;
  QWebEngineProfile* m_profile = nullptr;
  QWebEngineView* m_view = nullptr;
};

}  // namespace quorvan::seat
