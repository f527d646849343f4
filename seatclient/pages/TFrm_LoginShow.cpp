/*
 * Runs the member site's pop-up page in a tool window that never takes focus. The page's load
 * report decides, through its show flag and size, whether and how large the window appears. The
 * first showing fades in on a timer and is placed on its first tick; later showings move it back
 * after 100 ms. Closing sets a flag that stops reloads and placements for the rest of the run, and
 * minimising is undone.
 */
#include "seatclient/pages/TFrm_LoginShow.h"

#include "platform/ForegroundWindow.h"
#include "seatclient/SeatPublic.h"
#include "seatclient/pages/TPageCommand.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace quorvan::seat {

namespace {
constexpr int kOpaque = 255;
}

TFrm_LoginShow::TFrm_LoginShow()
    : TFrm_PageWindow(TPageWindowKind::LoginShow, {"TFrm_LoginShow", QSize(kClientWidth, kClientHeight), 0, 0, "", "", "×"},
                      Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  ForegroundFullScreen = [] { return IsForegroundFullScreen(platform::QueryForegroundWindow()); };
  ForegroundOwn = [] {
    const platform::ForegroundWindow front = platform::QueryForegroundWindow();
    return front.found && front.ownProcess;
  };
  m_fade.setInterval(kFadeMs);
  connect(&m_fade, &QTimer::timeout, this, &TFrm_LoginShow::fadeTick);
}

TFrm_LoginShow::~TFrm_LoginShow() { m_fade.stop(); }

void TFrm_LoginShow::ReloadLoginShow() {
  if (!m_closedForRun) StartLoad();
}

void TFrm_LoginShow::Command(const std::string& word, const std::string& argument) {
  if (word == "errorrefresh") {
    showPopup();
  } else if (word == "gotologin") {
    const TLoginShowAction action = LoginShowAction(argument);
    // The action is worked out now and handed to OnLogin 100 ms later, with the window as the
    // timer's context.
    QTimer::singleShot(kDelayMs, this, [this, action] {
      if (OnLogin) OnLogin(action);
    });
  } else if (word == "loginshowloadover") {
    hideWait();
    CloseControl()->lower();
    TLoginShowReport report;
    // Read first as the page's JSON argument, then as it stands. When neither gives a report, the
    // window stays as it was.
    if (!ParseLoginShowReport(PageJsonArgument(argument), report) && !ParseLoginShowReport(argument, report)) {
      log(2, "loginshowloadover refused: not a JSON object");
      return;
    }
    // The quest switch is passed on even when the page asks not to show.
    if (OnQuestOpen) OnQuestOpen(report.questOpen);
    if (!report.show) {
      close();
      return;
    }
    // A size is applied only when both sides are positive; otherwise the window keeps its size,
    // 699 by 521 at first.
    if (report.width > 0 && report.height > 0) resize(report.width, report.height);
    showPopup();
  } else if (word == "loginshowmove") {
    QTimer::singleShot(kDelayMs, this, [this] { startMove(); });
  } else if (word == "loginshowclose") {
    close();
  } else if (word == "gotoother") {
    TPageTarget target;
    if (GotoOtherTarget(TPageWindowKind::LoginShow, argument, target) && OnPageAction) OnPageAction(target);
  }
}

void TFrm_LoginShow::showPopup() {
  if (m_closedForRun) return;
  // The first showing starts the fade from -1, and placement waits for its first tick. Later
  // calls, such as an error refresh, reposition after 100 ms.
  if (!m_shownOnce) {
    m_shownOnce = true;
    m_opacity = -1;
    m_fade.start();
    return;
  }
  QTimer::singleShot(kDelayMs, this, [this] { placeAgain(); });
}

void TFrm_LoginShow::fadeTick() {
  m_opacity = NextFadeOpacity(m_opacity);
  m_fadeSteps.push_back(m_opacity);
  setProperty("alphaBlendValue", m_opacity);
  setWindowOpacity(m_opacity / static_cast<double>(kOpaque));
  // Only the first tick places the window, so the fade does not move it on each step.
  if (m_fadeSteps.size() == 1) placeFirst();
  // The fade ends once the opacity reaches 255.
  if (m_opacity >= kOpaque) m_fade.stop();
}

QRect TFrm_LoginShow::workArea() const {
  QRect area(0, 0, 1024, 768);
  if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
  return area;
}

void TFrm_LoginShow::placeFirst() {
  // Our own window in front: on top of it; a full-screen program or the billing lock window:
  // behind it. None of this activates the pop-up.
  bool front = true;
  if (!(ForegroundOwn && ForegroundOwn())) {
    if (ForegroundFullScreen && ForegroundFullScreen()) front = false;
    else if (BillingScreenFree && !BillingScreenFree()) front = false;
  }
  const QRect area = workArea();
  // Two pixels in from the right and one up from the bottom: one pixel further in than placeAgain.
  move(area.x() + area.width() - width() - 2, area.y() + area.height() - height() - 1);
  if (!isVisible()) show();
  if (QWindow* handle = windowHandle(); handle && handle->flags().testFlag(Qt::WindowStaysOnTopHint) != front)
    handle->setFlag(Qt::WindowStaysOnTopHint, front);
  if (front) raise();
  else lower();
}

void TFrm_LoginShow::placeAgain() {
  if (m_closedForRun) return;
  const QRect area = workArea();
  move(area.x() + area.width() - width() - 1, area.y() + area.height() - height());
  if (!isVisible()) show();
}

void TFrm_LoginShow::closeEvent(QCloseEvent* event) {
  // From here on, ReloadLoginShow, showPopup and placeAgain do nothing.
  m_closedForRun = true;
  m_fade.stop();
  event->accept();
}

void TFrm_LoginShow::changeEvent(QEvent* event) {
  // It ignores the minimise command, like the notice window.
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
    QTimer::singleShot(0, this, [this] { setWindowState(windowState() & ~Qt::WindowMinimized); });
  TFrm_PageWindow::changeEvent(event);
}

}  // namespace quorvan::seat
