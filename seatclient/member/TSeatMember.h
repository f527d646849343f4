#pragma once

#include "seatclient/member/TMemberActivities.h"
#include "seatclient/member/TMemberSite.h"
#include "seatclient/pages/TSeatPages.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace quorvan::common {
class TLog;
}
namespace quorvan::platform {
class Clock;
class MainThread;
}

namespace quorvan::seat {

struct TLocalInfo;
struct TConvertWin;
class THttp;
class TTaskOperateThread;
class TSeatDispatch;
class TFrm_Login;
class TLuckFile;
class TMemberPanel;

// The member at this seat: the member web site's log-in (by name, automatic, QQ, sign-up), the
// card binding, log-out, the luck datagrams to the core, the time task and game quest, the
// letters and the member panel. What it needs of the main window it reaches through the function
// members below; the main window reaches it through its public calls.
// Main thread.
class TSeatMember : public QObject {
 public:
  static constexpr int kLuckOnlineMs = 90000;
  static constexpr int kAutoLoginMs = 1000;
  static constexpr int kActivityTickMs = 1000;

  // host: the window the panel and the log-in window belong to; info: the seat's configuration,
  // shared with the main window.
  TSeatMember(QWidget* host, TLocalInfo& info, std::filesystem::path programFolder, platform::MainThread& main,
              const platform::Clock& clock, common::TLog* log);
  ~TSeatMember() override;

  // Once the HTTP client and the task thread exist (the card lookup and the activity requests).
  void Attach(THttp* http, TTaskOperateThread* tasks);
  // Its datagram codes: the automatic log-in, the card lookup answer, the luck user, the letters
  // and the quest state.
  void RegisterDatagrams(TSeatDispatch& dispatch);
  // Once configured: the member site of the configuration, the activity timers.
  void Configured(const std::string& bindAddress);
  // The luck-point file against the core's time (once the configuration came).
  void CheckLuckFile();
  // A result of the task thread of an activity request (time task, game quest).
  void ActivityReply(int taskType, const std::string& reply, bool success);
  // A page command of the member's; false when the word is none of them.
  bool PageCommand(const std::string& word, const std::string& argument);

  // Log-in by name and password (the log-in window's call): the status; for 1, -1 and -3 the
  // member panel and the page of the return code follow.
  int MemberLogin(const std::string& name, const std::string& password, int returnCode);
  // The automatic log-in after 0x20213 (one shot).
  void AutoLogin();
  // "注销" answered yes.
  void MemberLogout();
  // Binding from the page (the binding command).
  void BindFromPage();
  // The card lookup answer 0x20224 (result, the text for the account update).
  void BindCardReturn(int result, const std::string& text);
  // Message 2029: the member ends here (without the site's log-out), the window comes forward and
  // the member log-in window opens with the return code.
  void OpenLoginWindow(int returnCode);
  // Message 2028 (the log-in window's outcome, or the QQ log-in's): binding question, member
  // panel, then the page of the return code.
  void LoginResult(int status, int returnCode);
  // The log-in image of the member panel: the return code of the page shown, then 2029.
  void LoginImageClicked();
  // The QQ log-in's result (session id, "/", enciphered reply): 2028 with return code 0.
  void QqLoginOver(const std::string& text);
  // The sign-up page's form text (the register command): the status goes to RegisterOver.
  void SignUp(const std::string& formText);
  // The sign-up's status (Timer_RegisterOver).
  void RegisterOver(int status);
  // "注销": asks, then logs out.
  void LogoutClicked();
  // Member on line (1) or off line (0) to the core; the card match to the core.
  void SendLuckOnline(int isOn);
  void SendLuckMatch();
  // The site's luck points (flag 1) or unread letters (flag 2) read again; the panel refreshed.
  void RefreshFromSite(int flags);
  // Points a page window handed over.
  void SetLuck(int luck);
  void SetPoints(const TConvertWin& points);
  // The letters were seen (the letter window opened or reloaded).
  void LettersRead() { m_user.letters = 0; }

  const TUserInfo& User() const { return m_user; }
  // The session id pages carry ("" before any log-in: the fixed value).
  const std::string& SessionId() const { return m_user.sessionId; }
  bool LuckGiven() const;
  bool LuckOnlineRunning() const { return m_luckOnlineTimer.isActive(); }
  bool AutoLoginPending() const { return m_autoLoginPending; }
  const std::string& BindCardReply() const { return m_bindCardReply; }
  const TMemberActivities& Activities() const { return m_activities; }
  TFrm_Login* LoginWindow() const { return m_login; }
  TMemberPanel* Panel() const { return m_panel; }
  bool PhotoIsDefault() const;
  bool PhotoLoading() const;
  // Tests shorten the activity timers and the 90 s of the on-line report.
  void SetActivityTickMs(int ms) {
    m_taskSysTimer.setInterval(ms);
    m_questTimer.setInterval(ms);
  }
  void SetLuckOnlineIntervalMs(int ms) { m_luckOnlineTimer.setInterval(ms); }

  // What it asks of the main window.
  std::function<void(TPage page, int wParam, bool forward)> OpenPage;
  std::function<void()> BringForward;
  std::function<void()> ReloadLoginShow;
  // The letter and lucky-wheel windows close when the member ends here.
  std::function<void()> CloseMemberWindows;
  // The panel shows the member again: the letter count and the pages' session follow.
  std::function<void(bool loggedIn, int letters, const std::string& sessionId)> OnPanelRefreshed;
  // The sign-up pages (qq: the QQ sign-up).
  std::function<void(bool qq)> OpenRegisterPage;
  // The page the main window shows, as the log-in window's return code.
  std::function<int()> CurrentReturnCode;
  std::function<void(const std::string& function, const std::string& argument)> PageCall;
  // A datagram to the core from the seat's listening socket.
  std::function<void(const std::string& datagram)> SendToCore;
  // A time task's interval was reached.
  std::function<void(int seconds)> OnTaskInterval;
  std::function<bool(const QString& text, const QString& caption)> Ask;
  // A message of the member side (OK alone) with the message box's icon.
  std::function<void(const QString& text, const QString& caption, int icon)> Message;
  // The member log-in window is wanted with this return code.
  std::function<void(int returnCode)> OnLoginWanted;

 private:
  void refreshPanel();
  void afterLogin(int status, int returnCode);
  // Steps after every log-in, automatic log-in or sign-up: the luck file and the luck datagrams.
  void memberStarted();
  // The binding question after a log-in with an unbound card; false when the member was cleared
  // (or left while it was asked).
  bool askBinding();
  // A binding question. Moot: the member or the seat's billing log-in changed while it was open.
  enum class BindAnswer { Yes, No, Moot };
  BindAnswer askOnBinding(const std::string& question, const char* caption);
  // Ends the member here: the on-line timer stops, the record is cleared, the panel refreshed.
  void endMemberLocally();
  void showBindResult(int result);
  void memberMessage(const char* text, const char* caption, int icon);
  // The bind result; -3 (session timed out) also ends the member.
  int bindCard();
  void letters(const std::string& packet);
  void timerTaskSys();
  void timerQuestOperate();
  // Queues a request of the time task or the game quest at the member site.
  void queueActivityRequest(int type, std::int32_t totalSeconds);
  void log(int level, const std::string& source, const std::string& text) const;

  QWidget* m_host;
  TLocalInfo& m_info;
  std::filesystem::path m_programFolder;
  platform::MainThread& m_main;
  const platform::Clock& m_clock;
  common::TLog* m_log;
  THttp* m_http = nullptr;
  TTaskOperateThread* m_tasks = nullptr;
  std::unique_ptr<TMemberSite> m_site;
  TUserInfo m_user;
  TMemberPanel* m_panel = nullptr;
  TFrm_Login* m_login = nullptr;
  std::unique_ptr<TLuckFile> m_luckFile;
  TMemberActivities m_activities;
  QTimer m_cardCheckTimer;
  QTimer m_luckOnlineTimer;
  QTimer m_taskSysTimer;
  QTimer m_questTimer;
  bool m_autoLoginPending = false;
  std::string m_bindCardReply;
};

}  // namespace quorvan::seat
