// The main window's page windows: the lucky wheel, the letters, the luck help and the
// post-log-in pop-up, and the timers that go with them.

#include "seatclient/TFrm_VexoClient.h"

#include "common/TLog.h"
#include "platform/Processes.h"
#include "seatclient/SeatPublic.h"
#include "seatclient/control/TBillingWatch.h"
#include "seatclient/member/TSeatMember.h"
#include "seatclient/pages/TFrm_Flash.h"
#include "seatclient/pages/TFrm_GoodLuckHelp.h"
#include "seatclient/pages/TFrm_Letter.h"
#include "seatclient/pages/TFrm_LoginShow.h"
#include "seatclient/pages/TPageBridge.h"
#include "seatclient/pages/TPageWindowCommand.h"

#include <QApplication>

namespace quorvan::seat {

namespace {
// How often, in milliseconds, the quest notice check runs while it is started.
constexpr int kQuestCheckNoticeMs = 20000;
// The game-client notice (number 9).
constexpr int kQuestNoticeKind = 10;
// The process names searched for when deciding whether to queue the quest notice.
const std::vector<std::string> kQuestClient{"lolclient.exe"};
}  // namespace

// Both timers are set up in every case, but the four page windows exist only when there is a
// bridge; every method that uses them checks their pointers for null first.
void TFrm_VexoClient::createPageWindows() {
  m_checkUserLoginTimer.setInterval(kCheckUserLoginMs);
  connect(&m_checkUserLoginTimer, &QTimer::timeout, this, &TFrm_VexoClient::timerCheckUserLogin);
  m_questCheckTimer.setInterval(kQuestCheckNoticeMs);
  connect(&m_questCheckTimer, &QTimer::timeout, this, &TFrm_VexoClient::timerQuestCheckNotice);
  if (!m_bridge) return;
  m_flash = new TFrm_Flash();
  m_letter = new TFrm_Letter();
  m_luckHelp = new TFrm_GoodLuckHelp();
  m_loginShow = new TFrm_LoginShow();
  const QString waitPicture = QString::fromStdString((m_options.programFolder / "Data" / "warting.gif").string());
  for (TFrm_PageWindow* w : std::initializer_list<TFrm_PageWindow*>{m_flash, m_letter, m_luckHelp, m_loginShow}) {
    // Without delete-on-close, closing a window only hides it, so these pointers stay valid for
    // the whole run and the windows can be reopened.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->TrustedOrigin = [this](const QUrl& origin) { return m_bridge && m_bridge->TrustedOrigin(origin); };
    w->CoreUrl = m_info.baseUrl;
    w->SetWaitPicture(waitPicture);
    const std::string source = "TFrm_VexoClient." + w->objectName().toStdString();
    w->OnLog = [this, source](int level, const std::string& text) { log(level, source, text); };
    const TPageWindowKind kind = w->Kind();
    // The address is worked out at each call, so a load always uses the current session id; kind
    // is copied so the lambda does not need the window.
    w->Address = [this, kind] { return PageWindowAddress(kind, m_info, m_member->SessionId()); };
  }
  auto luckPoints = [this](int luck) { m_member->SetLuck(luck); };
  auto pageAction = [this](const TPageTarget& target) { pageWindowAction(target); };

  // Posted, so the log-in window opens after the lucky-wheel window's handler has returned; the
  // letter window calls OpenLoginWindow directly.
  m_flash->OnLoginWanted = [this](int code) { QTimer::singleShot(0, this, [this, code] { OpenLoginWindow(code); }); };
  m_flash->OnConvertWin = [this](const TConvertWin& points) { m_member->SetPoints(points); };
  m_flash->OnLuckPoints = luckPoints;
  m_flash->OnClosed = [this] { m_member->RefreshFromSite(1); };
  m_letter->OnLoginWanted = [this](int code) { OpenLoginWindow(code); };
  m_letter->OnLuckPoints = luckPoints;
  m_letter->OnPageAction = pageAction;
  m_luckHelp->OnPageAction = pageAction;
  m_loginShow->OnPageAction = pageAction;
  // True when there is no billing watch or its lock window is not showing.
  m_loginShow->BillingScreenFree = [this] { return !m_billingWatch || !m_billingWatch->LockWindowShowing(); };
  m_loginShow->OnQuestOpen = [this](int questOpen) {
    m_questOpen = questOpen;
    // The timer starts only when the quest is open (1) and is not already running; nothing here
    // stops it.
    if (questOpen == 1 && !m_questCheckTimer.isActive()) m_questCheckTimer.start();
  };
  m_loginShow->OnLogin = [this](TLoginShowAction action) {
    BringForward();
    switch (action) {
      case TLoginShowAction::QqLogin: OpenRegisterPage(true); break;
      case TLoginShowAction::SignUp: OpenRegisterPage(false); break;
      case TLoginShowAction::LogIn: OpenLoginWindow(0); break;
    }
  };
  // The pop-up stays hidden until its page asks to show (a window parked off screen would be
  // clamped onto it by the window manager).
}

void TFrm_VexoClient::pageWindowAction(const TPageTarget& target) {
  // Posted: the window that asked finishes (closes) first.
  QTimer::singleShot(0, this, [this, target] {
    log(0, "TFrm_VexoClient.pageWindowAction", "page window asks for message " + std::to_string(PageMessage(target)) +
                                                   " (" + std::to_string(target.wParam) + ")");
    // The lucky wheel is its own window, not a page, so it opens through OpenFlash instead of
    // OpenPage.
    if (target.page == TPage::LuckyWheel) {
      OpenFlash();
      return;
    }
    OpenPage(target.page, target.wParam, true);
  });
}

void TFrm_VexoClient::OpenFlash() {
  if (m_flash) m_flash->OpenFlash();
}

void TFrm_VexoClient::ReloadFlash() {
  if (m_flash) m_flash->ReloadFlash();
}

void TFrm_VexoClient::OpenLuckHelp() {
  if (m_luckHelp) m_luckHelp->OpenLuckHelp(this);
}

void TFrm_VexoClient::ReloadLoginShow() {
  if (m_loginShow && m_configured) m_loginShow->ReloadLoginShow();
}

void TFrm_VexoClient::OpenLetters() {
  pageCall("openletters", "");
  if (m_letter) {
    m_letter->OpenLetter(1, this);
    m_letter->activateWindow();
  }
  // Marks the letters read and shows a count of zero, whether or not the letter window exists.
  m_member->LettersRead();
  SetLetterCount(0);
}

void TFrm_VexoClient::closeMemberWindows() {
  // Only the letter and lucky-wheel windows are closed, and only while they are visible; the luck
  // help and the pop-up stay as they are.
  if (m_letter && m_letter->isVisible()) m_letter->close();
  if (m_flash && m_flash->isVisible()) m_flash->close();
}

void TFrm_VexoClient::timerCheckUserLogin() {
  // Stopped first, so each start gives exactly one check. The pop-up reloads only when webLink is
  // 1 and nobody is logged in.
  m_checkUserLoginTimer.stop();
  if (m_info.webLink == 1 && !m_member->User().loggedIn) ReloadLoginShow();
}

void TFrm_VexoClient::timerQuestCheckNotice() {
  // Once the member site answered the quest request, the game is taken care of there.
  if (m_questNoticed || m_questOpen != 1 || m_member->Activities().QuestNoticeDone()) return;
  // With no game client running, the check simply waits for the next tick.
  if (platform::FirstProcessNamed(kQuestClient).empty()) return;
  // Set before queueing, so the notice is queued at most once per run.
  m_questNoticed = true;
  QueueNotice("", kQuestNoticeKind);
}

}  // namespace quorvan::seat
