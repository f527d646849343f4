/*
 * Runs a borderless top-level window that hosts an embedded browser. It has a painted title band
 * with navigation and frame buttons, the browser panel, and a bottom band with a link that hands
 * the cloud site to the desktop's browser. ShowPage stores the address and starts a short
 * single-shot timer, and the load happens when that timer fires. The page's loadingChanged signal
 * then drives m_loading, m_errorShown, m_failedUrl and the back and forward buttons, and reports
 * each site load through OnLoaded. Refresh reads that same state to choose between stopping,
 * retrying the failed address and reloading, while sizing works by border hit tests handed to the
 * held-move helper.
 */
#include "console/notices/TFrm_Web.h"

#include "common/ui/TGroupPNGButton.h"
#include "common/ui/TWindowDrag.h"
#include "console/TConsoleHelpers.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace quorvan::console {

namespace {
// Serves as the window title and the caption label's text; ShowPage appends the page's host to it.
const QString kCaption = QString::fromUtf8("网吧Velquist-云平台管理");
constexpr int kFrameButtonSize = 24;

// A band picture: a vertical gradient, stretched over the band when drawn.
QPixmap bandPicture(int height, const QColor& from, const QColor& to) {
  // The picture is one pixel wide, so the gradient is kept only along the height; the title band's
  // picture is 1 x 29 at kTitleHeight 29.
  QPixmap picture(1, height);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 0, height);
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  painter.fillRect(picture.rect(), gradient);
  return picture;
}

enum class Glyph { Minimise, Maximise, Close };

// A frame button's picture: its glyph on a plate of the given colour (transparent for none).
QPixmap framePicture(Glyph glyph, const QColor& plate) {
  QPixmap picture(kFrameButtonSize, kFrameButtonSize);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // An invalid colour, as passed for the normal state, leaves the picture transparent under the
  // glyph.
  if (plate.isValid()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(plate);
    painter.drawRoundedRect(QRectF(1, 1, kFrameButtonSize - 2, kFrameButtonSize - 2), 3, 3);
  }
  painter.setPen(QPen(Qt::white, 2));
  painter.setBrush(Qt::NoBrush);
  // With kFrameButtonSize 24 the glyph runs from 7 to 17, a 10-pixel square centred in the button,
  // while the plate covers 1 to 23 with 3-pixel corners.
  const int a = 7;
  const int b = kFrameButtonSize - 7;
  switch (glyph) {
    case Glyph::Minimise: painter.drawLine(a, b, b, b); break;
    case Glyph::Maximise: painter.drawRect(QRect(a, a, b - a, b - a)); break;
    case Glyph::Close:
      painter.drawLine(a, a, b, b);
      painter.drawLine(a, b, b, a);
      break;
  }
  return picture;
}
}  // namespace

TFrm_Web::TFrm_Web(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("TFrm_Web");
  setWindowTitle(kCaption);
  setMinimumSize(kMinWidth, kMinHeight);
  resize(kMinWidth, kMinHeight);
  // Mouse tracking lets mouseMoveEvent set the sizing cursor without a button held.
  setMouseTracking(true);

  m_title = new QWidget(this);
  m_title->setObjectName("Img_Title");
  // The title band is the frame's top picture, drawn by the window itself.
  m_topPicture = bandPicture(kTitleHeight, QColor(38, 94, 140), QColor(17, 54, 83));
  m_bottomPicture = bandPicture(kBottomHeight, QColor(236, 244, 250), QColor(206, 222, 236));
  m_title->setStyleSheet("#Img_Title QLabel { color: white; }"
                         " #Img_Title QPushButton { color: white; border: none; padding: 2px 8px; }"
                         " #Img_Title QPushButton:disabled { color: rgb(120,140,160); }");
  // The title picture (its caption with it) moves the window; a double-click there is the maximise button.
  // Its borders size it by a held move.
  m_resize = new ui::THeldMove(this);
  auto* drag = new ui::TWindowDrag(this);
  drag->AddArea(m_title);
  drag->DoubleClicked = [this] { But_MaxClick(); };
  auto* row = new QHBoxLayout(m_title);
  row->setContentsMargins(6, 0, 2, 0);
  auto button = [this, row](const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), m_title);
    b->setObjectName(name);
    // An explicit arrow keeps these buttons from inheriting the sizing cursor that mouseMoveEvent
    // sets on the window.
    b->setCursor(Qt::ArrowCursor);
    row->addWidget(b);
    return b;
  };
  m_back = button("But_Back", "←");
  m_forward = button("But_Forward", "→");
  m_refresh = button("But_Refresh", "↻");
  // History is empty at first; each finished load enables these from the view's history.
  m_back->setEnabled(false);
  m_forward->setEnabled(false);
  m_caption = new QLabel(kCaption, m_title);
  m_caption->setObjectName("Lbl_Caption");
  // Mouse events pass through the caption, so a press on its text reaches the title widget, which
  // is the drag area.
  m_caption->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addSpacing(10);
  row->addWidget(m_caption, 1);
  auto frameButton = [this, row](const char* name, Glyph glyph, const QColor& downPlate) {
    auto* b = new ui::TGroupPNGButton(m_title);
    b->setObjectName(name);
    b->setCursor(Qt::ArrowCursor);
    b->setFixedSize(kFrameButtonSize, kFrameButtonSize);
    // Each frame button has three pictures: a transparent plate normally, a faint white plate on
    // hover, and the given plate while pressed, which is red for close.
    b->SetImageNormal(framePicture(glyph, QColor()));
    b->SetImageOver(framePicture(glyph, QColor(255, 255, 255, 60)));
    b->SetImageDown(framePicture(glyph, downPlate));
    row->addWidget(b);
    return b;
  };
  ui::TGroupPNGButton* min = frameButton("But_Min", Glyph::Minimise, QColor(255, 255, 255, 110));
  ui::TGroupPNGButton* max = frameButton("But_Max", Glyph::Maximise, QColor(255, 255, 255, 110));
  ui::TGroupPNGButton* close = frameButton("But_Close", Glyph::Close, QColor(200, 40, 40));
  connect(m_back, &QPushButton::clicked, this, &TFrm_Web::But_BackClick);
  connect(m_forward, &QPushButton::clicked, this, &TFrm_Web::But_ForwardClick);
  connect(m_refresh, &QPushButton::clicked, this, &TFrm_Web::But_RefreshClick);
  connect(min, &QAbstractButton::clicked, this, &QWidget::showMinimized);
  connect(max, &QAbstractButton::clicked, this, &TFrm_Web::But_MaxClick);
  // Closing only hides the window, since no delete-on-close attribute is set, so the view, its
  // profile and history survive for the next ShowPage.
  connect(close, &QAbstractButton::clicked, this, &QWidget::close);

  m_panel = new QWidget(this);
  m_panel->setObjectName("Pnl_Web");
  auto* panelLayout = new QVBoxLayout(m_panel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  m_web = new QWebEngineView(m_panel);
  m_web->setObjectName("Web_Client");
  // Off the record: the back office's log-in lives as long as the program.
  m_profile = new QWebEngineProfile(this);
  // The page is parented to the window rather than the view, so it outlives m_web until the
  // destructor deletes it; it is built on m_profile, created just before it.
  m_web->setPage(new QWebEnginePage(m_profile, this));
  panelLayout->addWidget(m_web);
  m_panel->setCursor(Qt::ArrowCursor);

  auto* call = new QLabel(QString::fromUtf8("<a href='#'>点击通过外部浏览器访问</a>"), this);
  call->setObjectName("Lbl_Call");
  call->setCursor(Qt::PointingHandCursor);
  connect(call, &QLabel::linkActivated, this, [this] { Lbl_CallClick(); });
  // The link sits 4 px below the top of the bottom band; resizeEvent moves it again whenever the
  // height changes.
  call->move(6, height() - kBottomHeight + 4);

  connect(m_web->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
      case QWebEngineLoadingInfo::LoadStartedStatus:
        m_loading = true;
        return;
      // setHtml shows the error text in place of the failed page, and OnLoaded(false) is reported
      // here. The failed address is kept so that Refresh retries it instead of reloading the error
      // text.
      case QWebEngineLoadingInfo::LoadFailedStatus:
        m_loading = false;
        m_errorShown = true;
        m_failedUrl = info.url();
        m_web->setHtml(QString::fromUtf8(kErrorHtml));
        if (OnLoaded) OnLoaded(false);
        return;
      case QWebEngineLoadingInfo::LoadSucceededStatus:
      // A stopped load also clears m_loading and updates the buttons, but it reports nothing
      // through OnLoaded.
      case QWebEngineLoadingInfo::LoadStoppedStatus:
        m_loading = false;
        m_back->setEnabled(m_web->history()->canGoBack());
        m_forward->setEnabled(m_web->history()->canGoForward());
        // The error page's own load is no page of the site.
        if (info.url().scheme() != QLatin1String("data") && info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
          m_errorShown = false;
          if (OnLoaded) OnLoaded(true);
        }
        return;
    }
  });

  // The timer is single-shot with a 100 ms interval, and start() restarts a pending countdown. As
  // a result, ShowPage calls in quick succession load only the last address.
  m_loadTimer.setSingleShot(true);
  m_loadTimer.setInterval(kLoadDelayMs);
  connect(&m_loadTimer, &QTimer::timeout, this, &TFrm_Web::timerLoad);
}

TFrm_Web::~TFrm_Web() {
  // The page goes before its profile.
  QWebEnginePage* page = m_web->page();
  // Children are destroyed in creation order, which would remove m_profile before the page.
  // Deleting the view and then the page here ends the page first.
  delete m_web;
  delete page;
}

void TFrm_Web::ShowPage(const QString& address, int mode) {
  // Mode 1 on a visible window only restores and raises it; the current page and its history stay.
  if (mode == 1 && isVisible()) {
    restoreState();
    raise();
    activateWindow();
    return;
  }
  m_address = address;
  const QUrl url(address);
  // With a host h the caption reads the base caption, two blanks and h; an address without a host
  // shows the base caption only.
  m_caption->setText(url.host().isEmpty() ? kCaption : kCaption + "  " + url.host());
  // The load waits for the timer, so the window below is shown before the browser starts loading.
  m_loadTimer.start();
  // A hidden window reopens maximised when the maximise button last maximised it.
  if (isVisible()) restoreState();
  else if (m_maximized) showMaximized();
  else show();
  raise();
  activateWindow();
}

void TFrm_Web::timerLoad() {
  m_loadTimer.stop();
  if (!m_web) {
    m_loadTimer.start();
    return;
  }
  // This is cleared before the load, so Refresh stops retrying the old failure once a new address
  // is on its way.
  m_errorShown = false;
  m_web->load(QUrl(m_address));
}

void TFrm_Web::restoreState() {
  if (m_maximized) showMaximized();
  else showNormal();
}

void TFrm_Web::But_BackClick() { m_web->back(); }

void TFrm_Web::But_ForwardClick() { m_web->forward(); }

void TFrm_Web::But_RefreshClick() {
  // Refresh also serves as stop while a load is running.
  if (m_loading) m_web->stop();
  else if (m_errorShown && m_failedUrl.isValid()) m_web->load(m_failedUrl);  // the failed page, not the error text
  else m_web->reload();
}

void TFrm_Web::But_MaxClick() {
  // The flag is taken from the window's actual state, so a maximised window gives false and
  // restoreState shows it normally.
  m_maximized = !isMaximized();
  restoreState();
}

void TFrm_Web::Lbl_CallClick() {
  // Nothing happens without an opener or a site; the result of OpenUrl is ignored.
  if (OpenUrl && !cloudSite.isEmpty()) OpenUrl(cloudSite);
}

void TFrm_Web::resizeEvent(QResizeEvent*) {
  m_title->setGeometry(0, 0, width(), kTitleHeight);
  // The panel sits 2 px in from each side between the two bands; at 1024 x 768 it is 1020 x 714 at
  // (2, 29).
  m_panel->setGeometry(2, kTitleHeight, width() - 4, height() - kTitleHeight - kBottomHeight);
  // The link label is found by its object name because no member keeps it.
  if (auto* call = findChild<QLabel*>("Lbl_Call")) call->move(6, height() - kBottomHeight + 4);
  update();
}

void TFrm_Web::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The window is filled white behind everything, then DrawRoundFrame draws the bands from the two
  // band pictures and the two outline colours.
  painter.fillRect(rect(), Qt::white);
  DrawRoundFrame(painter, size(), kTitleHeight, kBottomHeight, m_topPicture, m_bottomPicture, QColor(kOuterColour),
                 QColor(kInnerColour));
}

void TFrm_Web::mousePressEvent(QMouseEvent* event) {
  // Only the left button starts sizing, and never on a maximised window.
  if (event->button() != Qt::LeftButton || isMaximized()) return;
  const QPoint at = event->position().toPoint();
  // -1 means the press is away from the kBorderBand-wide border, so nothing starts; otherwise the
  // held move gets the screen position and that zone's edges.
  const int zone = BorderHitTest(width(), height(), kBorderBand, at.x(), at.y());
  if (zone != -1) m_resize->Press(event->globalPosition(), BorderEdges(zone));
}

void TFrm_Web::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // A maximised window always shows the arrow because it cannot be sized here.
  setCursor(isMaximized() ? Qt::ArrowCursor : BorderCursor(BorderHitTest(width(), height(), kBorderBand, at.x(), at.y())));
}

// Resetting on leave keeps a sizing cursor from staying after the pointer exits over a border.
void TFrm_Web::leaveEvent(QEvent*) { unsetCursor(); }

}  // namespace quorvan::console
