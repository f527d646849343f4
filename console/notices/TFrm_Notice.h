#pragma once

#include "console/notices/TNoticeAlert.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <string>

class QWebEngineProfile;
class QWebEngineView;

namespace quorvan::ui {
class THeldMove;
}  // namespace quorvan::ui

namespace quorvan::console {

// The console's notice pop-up: a small frameless window at the bottom right of the work area,
// filled by the core's alert page. A notice is put into the page by its myAlert function; the
// page answers by navigating to zelt:// command addresses, handed to OnCommand. It stays on top
// and never takes the focus from the window the operator types in. Idle, it is hidden (window
// managers clamp off-screen positions). Main thread.
class TFrm_Notice : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 298;
  static constexpr int kHeight = 210;

  // Registers the page command scheme with the browser engine: before the application exists.
  static void RegisterScheme();

  explicit TFrm_Notice(QWidget* parent = nullptr);
  ~TFrm_Notice() override;

  // Loads the alert page; notices before it has loaded (with a myAlert function) are dropped.
  void LoadPage(const QUrl& page);
  bool Ready() const { return m_ready; }
  // Puts a notice into the page and shows the pop-up at the bottom right of the work area.
  // False (logged) when the page is not ready or the type is outside 1..10.
  bool ShowAlert(const QString& text, const QString& first, int type, const QString& second);
  // The page's noticeclose: out of sight until the next notice.
  void HideNotice();
  // Every navigation of the page: a command address is carried out and not followed.
  // True when the address was a command address (well formed or not).
  bool Navigated(const QString& address);
  // Runs a script in the page's main frame; the result, when asked for, comes on the main thread.
  void RunScript(const QString& script, std::function<void(const QVariant&)> result = nullptr);
  QWebEngineView* Browser() const { return m_web; }
  // The JSON of the last alert put into the page.
  const std::string& LastJson() const { return m_lastJson; }

  // The commands of the page (not titlemove, which the pop-up handles itself).
  std::function<void(const TNoticeCommand& command)> OnCommand;
  std::function<void(const std::string& text)> Log;
  // The page has loaded (ready or not).
  std::function<void(bool ready)> OnLoaded;

 private:
  class Page;
  class CommandScheme;
  void loadFinished(bool ok);
  void log(const std::string& text);

  QWebEngineProfile* m_profile = nullptr;
  QWebEngineView* m_web = nullptr;
  ui::THeldMove* m_move = nullptr;
  std::string m_lastJson;
  bool m_ready = false;
};

}  // namespace quorvan::console
