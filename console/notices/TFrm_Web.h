#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QWebEngineProfile;
class QWebEngineView;

namespace quorvan::ui {
class THeldMove;
}  // namespace quorvan::ui

namespace quorvan::console {

// The back-office web window: a borderless window of its own with a title bar (back, forward,
// refresh; minimise, maximise, close), the cloud site's pages in an embedded browser and a link
// to open the site in the desktop's browser. Created on first use and kept: closing only hides
// it, and its maximised state survives between uses. Main thread.
class TFrm_Web : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMinWidth = 1024;
  static constexpr int kMinHeight = 768;
  static constexpr int kTitleHeight = 29;
  static constexpr int kBottomHeight = 25;
  static constexpr int kBorderBand = 3;  // the sizing border
  static constexpr int kLoadDelayMs = 100;
  // The frame's outlines (the colours 0x533611 and 0xFFFBEF, which are BGR).
  static constexpr QRgb kOuterColour = 0xFF113653;
  static constexpr QRgb kInnerColour = 0xFFEFFBFF;
  static constexpr const char* kErrorHtml = "<p align=\"center\" style=\"margin-top:100px\">无法显示该页面</p>";

  explicit TFrm_Web(QWidget* parent = nullptr);
  ~TFrm_Web() override;

  // Mode 1 while showing: only brought up, the page stays; otherwise the address is loaded.
  void ShowPage(const QString& address, int mode);
  void But_BackClick();
  void But_ForwardClick();
  void But_RefreshClick();
  void But_MaxClick();
  void Lbl_CallClick();

  QWebEngineView* Browser() const { return m_web; }
  const QString& Address() const { return m_address; }
  bool Loading() const { return m_loading; }
  bool ShowsErrorPage() const { return m_errorShown; }

  // The cloud site the bottom link opens; the opener of the desktop's browser.
  QString cloudSite;
  std::function<bool(const QString& address)> OpenUrl;
  // Every main-frame load that ended (ok false: the error page is shown).
  std::function<void(bool ok)> OnLoaded;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void timerLoad();
  void restoreState();

  QWebEngineProfile* m_profile = nullptr;
  QWebEngineView* m_web = nullptr;
  QWidget* m_title = nullptr;
  ui::THeldMove* m_resize = nullptr;
  QWidget* m_panel = nullptr;
  QLabel* m_caption = nullptr;
  QPushButton* m_back = nullptr;
  QPushButton* m_forward = nullptr;
  QPushButton* m_refresh = nullptr;
  QPixmap m_topPicture;     // Img_Top
  QPixmap m_bottomPicture;  // Img_Bottom
  QTimer m_loadTimer;
  QString m_address;
  QUrl m_failedUrl;
  bool m_loading = false;
  bool m_errorShown = false;
  bool m_maximized = false;  // the last choice of the maximise button
};

}  // namespace quorvan::console
