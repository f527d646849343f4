#include "seatclient/pages/TFrm_PageWindow.h"

#include "common/ui/THeldMove.h"
#include "seatclient/SeatPublic.h"
#include "seatclient/pages/TPageCommand.h"
#include "seatclient/pages/TWaitPanel.h"
#include "seatclient/pages/TZeltSchemeHandler.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace quorvan::seat {

namespace {
constexpr int kCloseSize = 23;

// For the log: a member's page address carries the session in its query.
std::string withoutQuery(const QUrl& url) { return url.adjusted(QUrl::RemoveQuery).toString().toStdString(); }
}  // namespace

TFrm_PageWindow::TFrm_PageWindow(TPageWindowKind kind, const TLook& look, Qt::WindowFlags flags)
    : QWidget(nullptr, flags), m_kind(kind), m_border(look.border), m_titleHeight(look.titleHeight) {
  setObjectName(look.name);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QString("#%1 { background: white; border: %2px solid #113653; }").arg(look.name).arg(look.border));
  setWindowTitle(QString::fromUtf8(look.title));
  // The outer size adds the border on both sides: a 400x300 client with border 1 gives a 402x302
  // window.
  resize(look.clientSize.width() + 2 * m_border, look.clientSize.height() + 2 * m_border);
  m_wait = new TWaitPanel(this);
  // Made first and sent to the back: nothing loads yet.
  m_wait->lower();
  if (m_titleHeight > 0) {
    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName("Pnl_Title");
    m_titleBar->setAttribute(Qt::WA_StyledBackground);
    m_titleBar->setStyleSheet(QString("#Pnl_Title { background: %1; }").arg(look.titleColour));
    auto* caption = new QLabel(QString::fromUtf8(look.title), m_titleBar);
    caption->setObjectName("Lbl_Title");
    caption->setStyleSheet("color: white; font-weight: bold;");
    caption->setGeometry(8, 0, 300, m_titleHeight);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* close = new QPushButton(QString::fromUtf8(look.closeSign), m_titleBar);
    close->setObjectName("Img_Close");
    close->setFlat(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet("QPushButton { color: white; border: none; font-size: 16px; } QPushButton:hover { background: #E81123; }");
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    m_close = close;
  } else {
    auto* close = new QPushButton(QString::fromUtf8(look.closeSign), this);
    close->setObjectName("But_Close");
    close->setFlat(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet("QPushButton { color: #666666; border: none; font-size: 16px; } QPushButton:hover { color: #E00005; }");
    close->resize(kCloseSize, kCloseSize);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    m_close = close;
  }
  m_move = new ui::THeldMove(this);
  // A page reports its title's press late (startMove): the move goes from the press itself.
  m_move->KeepPresses();
  m_loadTimer.setInterval(kLoadTimerMs);
  connect(&m_loadTimer, &QTimer::timeout, this, &TFrm_PageWindow::loadTick);
}

// Deleting the view in the body makes sure it is gone before QObject deletes the profile along
// with the window's other children.
TFrm_PageWindow::~TFrm_PageWindow() {
  m_loadTimer.stop();
  // The page goes before its profile.
  delete m_view;
  m_view = nullptr;
}

void TFrm_PageWindow::log(int level, const std::string& text) const {
  if (OnLog) OnLog(level, text);
}

void TFrm_PageWindow::SetWaitPicture(const QString& file) { m_wait->SetPicture(file); }

void TFrm_PageWindow::StartLoad() { m_loadTimer.start(); }

void TFrm_PageWindow::loadTick() {
  // The timer is stopped first so that each StartLoad gives one load. When the browser still
  // cannot be made, the timer restarts and the load is retried every kLoadTimerMs.
  m_loadTimer.stop();
  if (!m_view) makeBrowser();
  if (!m_view) {
    m_loadTimer.start();
    return;
  }
  // An unset Address loads an empty URL.
  const std::string address = Address ? Address() : std::string();
  const QUrl url(utf8(address));
  // Any load still running is stopped before the new address replaces it.
  m_view->stop();
  m_view->load(url);
  log(0, "loads " + withoutQuery(url));
  showWait();
}

void TFrm_PageWindow::makeBrowser() {
  // A profile of its own, so that its scheme handler knows whose page navigated.
  m_profile = new QWebEngineProfile(this);
  TZeltSchemeHandler* handler =
      TZeltSchemeHandler::Install(m_profile, this, [this](const QUrl& origin, const std::string& url) { Navigated(origin, url); });
  handler->SetLog(objectName().toStdString(), [this](int level, const std::string& text) { log(level, text); });
  m_view = new QWebEngineView(this);
  m_view->setObjectName("WebBrowser");
  m_view->setContextMenuPolicy(Qt::NoContextMenu);
  m_view->setPage(new TZeltPage(m_profile, m_view));
  // Errors reported for a URL other than the one the view now shows are ignored, so a failure of
  // an abandoned load does not replace the page that followed it.
  connect(m_view->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (LoadError(info) && m_view && info.url() == m_view->url()) loadFailed(info.url(), LoadErrorText(info));
  });
  m_view->show();
  // Lays the new view out below the title bar at once, since no resize event comes for it.
  resizeEvent(nullptr);
}

void TFrm_PageWindow::loadFailed(const QUrl& url, const std::string& why) {
  // Our own cancelled commands and the error page itself are no load errors.
  if (url.scheme() == TZeltSchemeHandler::kScheme || url.scheme() == "data" || url.isEmpty() || url.scheme() == "about")
    return;
  // The wait panel is dropped so that the error page shows.
  hideWait();
  const std::string failed = url.toString(QUrl::FullyEncoded).toStdString();
  log(1, "page " + failed + " did not load: " + why);
  // Shown as a page of the core, so that its refresh command is taken.
  m_view->setHtml(utf8(LoadErrorFragment("zelt://errorrefresh/" + failed)), QUrl(utf8(CoreUrl)));
}

void TFrm_PageWindow::loadInFrame(const QUrl& url) {
  if (!m_view) return;
  showWait();
  m_view->load(url);
}

// For every kind but Flash, the title bar (or the lone close button when there is no title) is
// raised over the wait panel, so the window can still be moved or closed while a page loads.
void TFrm_PageWindow::showWait() {
  m_waitInFront = true;
  m_wait->raise();
  if (m_kind != TPageWindowKind::Flash) {
    if (m_titleBar) m_titleBar->raise();
    if (m_titleHeight == 0) m_close->raise();
  }
}

void TFrm_PageWindow::hideWait() {
  m_waitInFront = false;
  m_wait->lower();
}

void TFrm_PageWindow::Navigated(const QUrl& origin, const std::string& url) {
  TZeltCommand command;
  if (ParseZeltUrl(url, command) != TZeltParse::Command) return;
  // An unset TrustedOrigin refuses every command.
  if (!TrustedOrigin || !TrustedOrigin(origin)) {
    log(2, "page command " + command.word + " from " + origin.toString().toStdString() +
               " refused: not a page of the core or the member site");
    return;
  }
  // Words outside this window's kind are dropped silently, before OnCommand sees them.
  if (!IsPageWindowWord(m_kind, command.word)) return;
  if (OnCommand) OnCommand(command.word, command.argument);
  // errorrefresh reloads the failed address in the frame and shows the wait panel; the subclass
  // still gets the word afterwards.
  if (command.word == "errorrefresh") {
    loadInFrame(QUrl(utf8(command.argument)));
  }
  Command(command.word, command.argument);
}

void TFrm_PageWindow::centreOn(const QWidget* over) {
  // Fallback area used when the widget is not visible and no primary screen exists.
  QRect area(0, 0, 1024, 768);
  if (over && over->isVisible()) {
    area = over->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->geometry();
  }
  // Subtracting the window's own centre places its centre on the area's centre.
  move(area.center() - rect().center());
}

void TFrm_PageWindow::startMove() { m_move->PressIfHeld(); }

void TFrm_PageWindow::resizeEvent(QResizeEvent*) {
  const int inner = width() - 2 * m_border;
  if (m_titleBar) {
    m_titleBar->setGeometry(m_border, m_border, inner, m_titleHeight);
    // The close button sits at the title bar's right end and is four pixels wider than the title
    // is high: with inner 400 and title 30 it spans x 366 to 400.
    m_close->setGeometry(inner - m_titleHeight - 4, 0, m_titleHeight + 4, m_titleHeight);
  } else {
    // Without a title, the 23-pixel close button sits in the top-right corner just inside the
    // border.
    m_close->move(width() - m_border - kCloseSize, m_border);
  }
  m_wait->setGeometry(m_border, m_border, inner, height() - 2 * m_border);
  // The browser fills the client area below the title, while the wait panel covers the title as
  // well.
  if (m_view) m_view->setGeometry(m_border, m_border + m_titleHeight, inner, height() - 2 * m_border - m_titleHeight);
}

void TFrm_PageWindow::mousePressEvent(QMouseEvent* event) {
  // Only left presses within the top border and title strip start a held move.
  if (m_titleBar && event->button() == Qt::LeftButton && event->position().y() < m_border + m_titleHeight)
    m_move->Press(event->globalPosition());
}

}  // namespace quorvan::seat
