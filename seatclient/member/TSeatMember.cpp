/*
 * Ties the seat's logged-in member to the member web site, the core's datagrams and the seat's
 * windows. The constructor wires the member panel and log-in window to handlers and sets up four
 * timers. Configured then creates the site client and starts the activity timers, and Attach
 * supplies the HTTP client and the task thread. Every log-in path (name, automatic, QQ, sign-up)
 * fills the shared m_user and goes through afterLogin or memberStarted, and LoginResult handles
 * what follows. endMemberLocally and MemberLogout clear it all again. m_info is shared with the
 * main window, and datagrams rewrite its card fields while a member may be logged in.
 */
#include "seatclient/member/TSeatMember.h"

#include "common/TLog.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TShortTextRec.h"
#include "common/protocol/TSeatNoticeRec.h"
#include "common/transport/TUdpClientObject.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/JsonFields.h"
#include "platform/Processes.h"
#include "seatclient/SeatPublic.h"
#include "seatclient/THttp.h"
#include "seatclient/TLocalInfo.h"
#include "seatclient/TSeatDatagrams.h"
#include "seatclient/TSeatDispatch.h"
#include "seatclient/TTaskOperateThread.h"
#include "seatclient/member/TFrm_Login.h"
#include "seatclient/member/TLuckFile.h"
#include "seatclient/member/TMemberPanel.h"
#include "seatclient/pages/TPageCommand.h"

#include <QUrl>
#include <QWidget>

#include <tuple>

namespace quorvan::seat {

namespace {
// Process names that count as playing: the quest tick gets a check that is true while any process
// of these names runs.
const std::vector<std::string> kQuestGames{"league of legends.exe"};
// A card lookup answer is awaited this long after a log-in with an unconfirmed card.
constexpr int kCardCheckMs = 500;
// Compared with whole elapsed seconds, so the time-out needs at least 11 s. With loginTick 5000, a
// tick at 15999 gives 10 (wait), while a tick at 16000 gives 11 > 10 and the confirmation times
// out.
constexpr std::uint64_t kCardAnswerSeconds = 10;
}  // namespace

// Only the card check and the on-line timers are started later by log-in steps. The task and quest
// timers start in Configured, and each of their ticks does nothing until a member is logged in.
TSeatMember::TSeatMember(QWidget* host, TLocalInfo& info, std::filesystem::path programFolder,
                         platform::MainThread& main, const platform::Clock& clock, common::TLog* log)
    : QObject(host),
      m_host(host),
      m_info(info),
      m_programFolder(std::move(programFolder)),
      m_main(main),
      m_clock(clock),
      m_log(log) {
  m_panel = new TMemberPanel(host, m_programFolder, main, log);
  // Made a child of this object so that Qt deletes the panel with it.
  m_panel->setParent(this);
  // A logged-in member's photo opens the user centre; otherwise it acts as the log-in image.
  m_panel->OnPhotoClicked = [this] {
    if (m_user.loggedIn) {
      if (OpenPage) OpenPage(TPage::UserCentre, 0, false);
    } else {
      LoginImageClicked();
    }
  };
  m_panel->OnLoginClicked = [this] { LoginImageClicked(); };
  m_panel->OnRegisterClicked = [this] {
    if (OpenRegisterPage) OpenRegisterPage(false);
  };
  m_panel->OnLogoutClicked = [this] { LogoutClicked(); };
  m_panel->OnLuckRefreshClicked = [this] { RefreshFromSite(1); };

  m_cardCheckTimer.setInterval(kCardCheckMs);
  connect(&m_cardCheckTimer, &QTimer::timeout, this, [this] {
    // No card lookup answer within ten seconds: the confirmation timed out.
    if ((m_clock.tickMs() - m_user.loginTick) / 1000 > kCardAnswerSeconds) {
      m_cardCheckTimer.stop();
      m_user.bindState = -2;
      refreshPanel();
    }
  });
  m_taskSysTimer.setInterval(kActivityTickMs);
  connect(&m_taskSysTimer, &QTimer::timeout, this, &TSeatMember::timerTaskSys);
  m_questTimer.setInterval(kActivityTickMs);
  connect(&m_questTimer, &QTimer::timeout, this, &TSeatMember::timerQuestOperate);
  m_luckOnlineTimer.setInterval(kLuckOnlineMs);
  // The timer stops itself once the member is gone, so no further on-line reports are sent after a
  // log-out. Otherwise it re-sends "on line" every kLuckOnlineMs.
  connect(&m_luckOnlineTimer, &QTimer::timeout, this, [this] {
    if (!m_user.loggedIn) {
      m_luckOnlineTimer.stop();
      return;
    }
    SendLuckOnline(1);
  });
  m_luckFile = std::make_unique<TLuckFile>(m_programFolder / TLuckFile::kFileName);

  m_login = new TFrm_Login(host);
  // The window's log-in passes -1, so MemberLogin does not call LoginResult itself; the window's
  // OnLoggedIn posts it instead.
  m_login->MemberLogin = [this](const std::string& name, const std::string& password) {
    return MemberLogin(name, password, -1);
  };
  m_login->MemberLoggedIn = [this] { return m_user.loggedIn; };
  m_login->OnLoggedIn = [this](int status, int returnCode) {
    // Posted, as the window's message is.
    QTimer::singleShot(0, this, [this, status, returnCode] { LoginResult(status, returnCode); });
  };
  m_login->OnRegister = [this] {
    if (OpenRegisterPage) OpenRegisterPage(false);
  };
  m_login->OnQqLogin = [this](int) {
    if (OpenRegisterPage) OpenRegisterPage(true);
  };
  refreshPanel();
}

TSeatMember::~TSeatMember() {
  // The timers are stopped before the log-in window is deleted, so no tick runs during teardown.
  for (QTimer* t : {&m_cardCheckTimer, &m_luckOnlineTimer, &m_taskSysTimer, &m_questTimer}) t->stop();
  delete m_login;
  m_login = nullptr;
}

void TSeatMember::log(int level, const std::string& source, const std::string& text) const {
  if (m_log) m_log->AddLog(level, 0, source, text);
}

void TSeatMember::Attach(THttp* http, TTaskOperateThread* tasks) {
  m_http = http;
  m_tasks = tasks;
}

void TSeatMember::RegisterDatagrams(TSeatDispatch& dispatch) {
  using namespace common;
  // The record overwrites the card fields of the shared m_info. Two datagrams within kAutoLoginMs
  // schedule two shots, but the first shot clears m_autoLoginPending, so the second returns
  // without logging in.
  dispatch.On(MSG_CLT_AUTO_LOGIN, [this](std::int32_t, const std::string& packet) {
    TAutoLoginRec rec;
    if (!TPacketBuilder::ReadRec(packet, rec)) return;
    m_info.cardNumber = rec.cardNumber;
    m_info.billingCardNumber = rec.cardNumber;
    m_info.billingMemberId = rec.hkid;
    m_info.tempCard = rec.tempCard;
    m_info.scoreDisplay = rec.kindIsOne;
    m_info.tempCardBind = rec.tempCardBind;
    m_info.loginText = rec.loginText;
    m_autoLoginPending = true;
    QTimer::singleShot(kAutoLoginMs, this, &TSeatMember::AutoLogin);
  });
  dispatch.On(MSG_CLT_BIND_CARD_REPLY, [this](std::int32_t, const std::string& packet) {
    // The raw body is kept even when the record cannot be read.
    m_bindCardReply = std::string(TPacketBuilder::BodyOf(packet));
    TSeatNoticeRec rec;
    if (TPacketBuilder::ReadRec(packet, rec)) BindCardReturn(rec.kind, rec.text);
  });
  dispatch.On(MSG_CLT_LUCK_USER, [this](std::int32_t, const std::string& packet) {
    // The core asks whether the member of a top-up sits here: the match when the card is ours.
    TLuckUserRec rec;
    // The empty-card test keeps an empty recharge id from matching a seat that has no billing
    // card.
    if (m_user.loggedIn && TPacketBuilder::ReadRec(packet, rec) && !m_info.billingCardNumber.empty() &&
        rec.rechargeId == m_info.billingCardNumber) {
      SendLuckMatch();
    }
  });
  dispatch.On(MSG_CLT_LETTERS, [this](std::int32_t, const std::string& packet) { letters(packet); });
  dispatch.On(MSG_CLT_QUEST_STATE, [this](std::int32_t, const std::string& packet) {
    TShortTextRec<255> rec;
    if (!m_user.loggedIn || !TPacketBuilder::ReadRec(packet, rec)) return;
    // Only a report that TMemberActivities accepts is logged.
    if (m_activities.QuestStateReport(rec.text, m_user.userId, static_cast<std::int64_t>(m_clock.tickMs())))
      log(0, "TFrm_VexoClient.DoReadOneInfo_Udp", "quest state: " + rec.text);
  });
}

// Unread-letter notices from the core, which refresh the count from the site.
void TSeatMember::letters(const std::string& packet) {
  // Both need a member logged in at this seat; without one they change nothing.
  if (!m_user.loggedIn) return;
  common::TTwoPieceTextRec rec;
  Json::Value json;
  if (!common::TPacketBuilder::ReadRec(packet, rec) || !platform::JsonRead(rec.text, json) || !json.isObject()) {
    log(2, "TFrm_VexoClient.DoReadOneInfo_Udp", "letters datagram of " + std::to_string(packet.size()) + " bytes is malformed: dropped");
    return;
  }
  // Type 1 concerns every member; type 2 the members its data names.
  bool ours = platform::JsonInt(json["type"]) == 1;
  // With type 2, data ["17","42"] and userId "42", the loop finds a match and ours becomes true.
  // Data that is not an array leaves only the type-1 test.
  if (platform::JsonInt(json["type"]) == 2 && json["data"].isArray()) {
    for (const Json::Value& id : json["data"]) ours = ours || platform::JsonText(id) == m_user.userId;
  }
  // GetGoodsLuck with flag 2 rewrites m_user.letters. The panel is redrawn only when the site
  // answers with status 1.
  if (!ours || !m_site || m_site->GetGoodsLuck(2, m_user) != 1) return;
  log(0, "TFrm_VexoClient.DoReadOneInfo_Udp", "letters: " + std::to_string(m_user.letters) + " unread");
  refreshPanel();
}

// The log-in window gets the URL even when it is empty. m_site exists only for a non-empty URL,
// which is why every site call here first tests m_site.
void TSeatMember::Configured(const std::string& bindAddress) {
  m_login->SetMemberSite(m_info.clientUrl);
  if (!m_info.clientUrl.empty()) {
    m_site = std::make_unique<TMemberSite>(m_info.clientUrl);
    m_site->SetSourceAddress(bindAddress);
  }
  m_taskSysTimer.start();
  m_questTimer.start();
}

void TSeatMember::CheckLuckFile() {
  if (m_luckFile) m_luckFile->Check(m_info.serverTime, m_info.configTick);
}

// Returns true for every recognised word, even when it ends early (for example an unreadable
// convertwin argument), so the caller does not treat the word as unknown.
bool TSeatMember::PageCommand(const std::string& word, const std::string& argument) {
  if (word == "binding") {
    BindFromPage();
  } else if (word == "removebind") {
    // Changes only the local record, with no call to the site, and sets bindState to -1 (not
    // bound).
    m_user.cardBound = false;
    m_user.bindState = -1;
    refreshPanel();
    if (OpenPage) OpenPage(TPage::UserCentre, 0, false);
  } else if (word == "photochange") {
    m_user.photoUrl = argument;
    m_panel->DownloadPhoto(m_user.photoUrl);
  } else if (word == "userinfochange") {
    if (m_site) m_site->GetGoodsLuck(1, m_user);
    refreshPanel();
  } else if (word == "convertwin") {
    TConvertWin win;
    if (!ParseConvertWin(PageJsonArgument(argument), win)) return true;
    SetPoints(win);
  } else if (word == "setgoodluckpoint") {
    SetLuck(NumberOrZero(argument));
  } else if (word == "register") {
    SignUp(argument);
  } else if (word == "taskisget") {
    // Only a task that TMemberActivities accepts as taken leads the page to fetch getMyTask.
    if (!m_activities.TaskTaken(argument, static_cast<std::int64_t>(m_clock.tickMs() / 1000))) return true;
    if (PageCall) PageCall("getMyTask", "");
  } else if (word == "taskiscancel") {
    m_activities.TaskCancelled();
    if (PageCall) PageCall("reload", "");
  } else if (word == "gamestart") {
    // Quest ids of zero or less, including unreadable ones, are ignored.
    if (NumberOrZero(argument) > 0) m_activities.QuestStarted(std::to_string(NumberOrZero(argument)));
  } else if (word == "gamesend") {
    m_activities.QuestEnded();
  } else {
    return false;
  }
  return true;
}

void TSeatMember::RefreshFromSite(int flags) {
  // The panel is redrawn even when no request could be made.
  if (m_site && m_user.loggedIn) m_site->GetGoodsLuck(flags, m_user);
  refreshPanel();
}

void TSeatMember::SetLuck(int luck) {
  if (!m_user.loggedIn) return;
  m_user.luck = luck;
  refreshPanel();
}

void TSeatMember::SetPoints(const TConvertWin& points) {
  m_user.score = points.score;
  m_user.consumed = points.consumed;
  m_user.luck = points.luck;
  refreshPanel();
}

bool TSeatMember::PhotoIsDefault() const { return m_panel->PhotoIsDefault(); }
bool TSeatMember::PhotoLoading() const { return m_panel->PhotoLoading(); }

// Each redraw also hands the letter count and the session id to the main window, so the pages
// follow the member.
void TSeatMember::refreshPanel() {
  m_panel->Show(m_user, m_info);
  if (OnPanelRefreshed) OnPanelRefreshed(m_user.loggedIn, m_user.letters, m_user.sessionId);
}

void TSeatMember::timerTaskSys() {
  if (!m_user.loggedIn) return;
  // The time task runs in whole seconds, while the quest tick below runs in milliseconds.
  const TMemberActivities::TStep step = m_activities.TaskTick(static_cast<std::int64_t>(m_clock.tickMs() / 1000));
  if (step.request) queueActivityRequest(step.request, step.totalSeconds);
}

void TSeatMember::timerQuestOperate() {
  if (!m_user.loggedIn) return;
  const TMemberActivities::TStep step = m_activities.QuestTick(
      static_cast<std::int64_t>(m_clock.tickMs()), [] { return !platform::FirstProcessNamed(kQuestGames).empty(); });
  if (step.request) queueActivityRequest(step.request, 0);
  // The played time goes by UDP straight to the server address and port, not through SendToCore.
  if (step.questSeconds > 0) {
    common::TUdpClientObject::SendData(TSeatDatagrams::QuestTime(m_user.userId, m_activities.QuestId(), step.questSeconds),
                                       m_info.serverAddress, m_info.ServerUdpPort, 0);
    log(0, "TFrm_VexoClient.Timer_QuestOperate",
        "quest " + m_activities.QuestId() + ": " + std::to_string(step.questSeconds) + " s of play reported");
  }
}

// Builds one GET-style URL per activity request. With kAddTotalTime and 600 seconds the query ends
// in "a=addTotalTime&PHPSESSID=<encoded id>&seconds=600&chlid_id=<encoded id>". Any type other
// than the first two maps to getMyGameTask. clientUrl is joined directly, so it has to end in a
// separator.
void TSeatMember::queueActivityRequest(int type, std::int32_t totalSeconds) {
  if (!m_tasks) return;
  const auto encoded = [](const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
  };
  const char* action = type == TMemberActivities::kGetMyTask      ? "getMyTask"
                       : type == TMemberActivities::kAddTotalTime ? "addTotalTime"
                                                                  : "getMyGameTask";
  std::string url = m_info.clientUrl + "index.php?m=User&a=" + action + "&PHPSESSID=" + encoded(m_user.sessionId);
  if (type == TMemberActivities::kAddTotalTime) {
    url += "&seconds=" + std::to_string(totalSeconds) + "&chlid_id=" + encoded(m_activities.ChildId());
  }
  m_tasks->AddTask(url, type);
}

// Quest replies are timed in milliseconds and task replies in seconds. Replies of other types, and
// replies that arrive after log-out, are ignored. A positive notifySeconds is passed on through
// OnTaskInterval.
void TSeatMember::ActivityReply(int taskType, const std::string& reply, bool success) {
  if (!m_user.loggedIn) return;
  if (taskType == TMemberActivities::kGetMyGameTask) {
    m_activities.QuestReply(success, reply, static_cast<std::int64_t>(m_clock.tickMs()));
    return;
  }
  if (taskType != TMemberActivities::kGetMyTask && taskType != TMemberActivities::kAddTotalTime) return;
  const TMemberActivities::TStep step =
      m_activities.TaskReply(taskType, success, reply, static_cast<std::int64_t>(m_clock.tickMs() / 1000));
  if (step.notifySeconds <= 0) return;
  if (OnTaskInterval) OnTaskInterval(step.notifySeconds);
}

void TSeatMember::memberMessage(const char* text, const char* caption, int icon) {
  if (Message) Message(QString::fromUtf8(text), QString::fromUtf8(caption), icon);
}

// Status 1 stays silent. The four known failure codes get their own text, and anything else,
// including 0 from a missing site, gets the generic failure with icon 3.
void TSeatMember::showBindResult(int result) {
  switch (result) {
    case 1: break;
    case -99: memberMessage("没有当前卡号信息！", "提示", 1); break;
    case -98: memberMessage("您的卡号是临时卡，当前网吧已设置临时卡不允许绑定！", "提示", 1); break;
    case -3: memberMessage("用户超时，请重新登录！", "提示", 1); break;
    case -1: memberMessage("该卡号已经被其他账号绑定！", "提示", 1); break;
    default: memberMessage("绑定失败！", "失败", 3); break;
  }
}

int TSeatMember::bindCard() {
  // With no site client the result is 0, which shows the generic failure.
  const int result = m_site ? m_site->BindNumber(m_info, m_user) : 0;
  showBindResult(result);
  // A time-out means the site dropped the session: the member is gone here too.
  if (result == -3) {
    m_user = TUserInfo{};
    refreshPanel();
  }
  return result;
}

int TSeatMember::MemberLogin(const std::string& name, const std::string& password, int returnCode) {
  if (!m_site) return 0;
  // The luck points are asked for only while the luck file does not report them as given. A status
  // that is not accepted is returned unchanged and starts no member.
  const int status = m_site->Login(m_info, name, password, !LuckGiven(), m_user);
  if (IsLoginAccepted(status)) {
    afterLogin(status, -1);
    if (returnCode >= 0) LoginResult(status, returnCode);
  }
  return status;
}

// Status -3 (card to be confirmed) marks the confirmation as pending and records the tick the card
// check timer counts from. The card lookup answer arrives later as a datagram and reaches
// BindCardReturn. A temporary card, a missing HTTP client or a failed start marks the card as not
// bound at once, without the timer.
void TSeatMember::afterLogin(int status, int returnCode) {
  if (status == -3) {
    m_user.bindState = 0;
    m_user.loginTick = m_clock.tickMs();
    std::string reply;
    if (m_user.tempCard || !m_http || !m_http->RunStart(m_user.cardNumber, 2, reply)) {
      m_user.bindState = -1;
    } else {
      m_cardCheckTimer.start();
    }
  }
  memberStarted();
  if (returnCode >= 0) LoginResult(status, returnCode);
}

void TSeatMember::AutoLogin() {
  // The flag is consumed before any test, so every early return also drops the pending log-in.
  const bool pending = m_autoLoginPending;
  m_autoLoginPending = false;
  if (!pending || !m_site || m_user.loggedIn) return;
  // A visible log-in window means a log-in by hand is under way, so the automatic one gives way.
  if (m_login && m_login->isVisible()) return;
  if (m_info.tempCard == 1 && m_info.tempCardBind != 1) return;
  TUserInfo user;
  // The site fills a fresh record, so a failure leaves m_user untouched. Only status 1 counts
  // here, not -1 or -3.
  if (m_site->AutoLogin(m_info, !LuckGiven(), user) != 1) return;
  m_user = user;
  afterLogin(1, -1);
  refreshPanel();
}

void TSeatMember::MemberLogout() {
  // The site's log-out uses the member record before it is cleared, and "off line" is sent only
  // when a member was logged in.
  if (m_site) m_site->LoginOut(m_user);
  if (m_user.loggedIn) SendLuckOnline(0);
  endMemberLocally();
  if (OpenPage) OpenPage(TPage::Notice, 0, false);
  if (ReloadLoginShow) ReloadLoginShow();
}

void TSeatMember::BindFromPage() {
  if (m_info.loginText.empty()) {
    memberMessage("无法获取你的上网卡号,原因如下:\r\n1.管理账号无法绑定，请使用上机卡再试;\r\n2.Velquist计费接口没有开启;", "绑定", 1);
    return;
  }
  // A temporary card asks a generic question; otherwise the question shows the seat's billing card
  // number.
  const std::string question = m_info.tempCard == 1
                                   ? "     是否需要与您上网的身份信息进行绑定\r\n\r\n     绑定后才能参与网吧活动"
                                   : "\r\n     当前卡号：" + m_info.billingCardNumber + "\r\n\r\n     是否绑定？\r\n";
  if (askOnBinding(question, "绑定卡号") != BindAnswer::Yes) return;
  if (bindCard() != 1) return;
  refreshPanel();
  if (OpenPage) OpenPage(TPage::UserCentre, 0, false);
}

void TSeatMember::BindCardReturn(int result, const std::string& text) {
  // Stopped first, even when no member remains, so a late answer still ends the time-out check.
  m_cardCheckTimer.stop();
  if (!m_user.loggedIn || !m_site) return;
  if (result == -1) {
    m_user.bindState = -1;
  } else if (result == 1 || result == 2) {
    // Result 1 shows the score and result 2 hides it. A failed account update leaves the card as
    // not bound.
    m_info.scoreDisplay = result == 1 ? 1 : 0;
    if (m_site->UpdateAcount(text, m_user) != 1) m_user.bindState = -1;
  } else if (result == 0) {
    // Result 0: the bound card is unknown. Without a log-in text the member is offered an unbind.
    // A temporary card that may not be bound stays unbound. Otherwise the member is offered a bind
    // to this seat's card.
    if (m_info.loginText.empty()) {
      const std::string question = "检测到您账号绑定上网会员卡号不存在,\r\n绑定的会员卡号：" + m_user.cardNumber + ",用户名：" +
                                   m_user.email + ",\r\n是否解除当前绑定？";
      const BindAnswer answer = askOnBinding(question, "解绑");
      if (answer == BindAnswer::Yes) {
        if (m_site->RemoveBind(m_user) != 1) memberMessage("解绑失败！", "失败", 3);
      } else if (answer == BindAnswer::No) {
        m_user.bindState = -1;
      }
    } else if (m_info.tempCard == 1 && m_info.tempCardBind != 1) {
      m_user.bindState = -1;
    } else {
      const std::string question =
          m_info.tempCard == 1
              ? "用户名：" + m_user.email + "\r\n是否需要与您上网的身份信息进行绑定\r\n绑定后才能参与网吧活动\r\n是否绑定?"
              : "检测到当前账号绑定上网的会员卡号不存在\r\n已绑定的会员卡号：" + m_user.cardNumber + "\r\n是否绑定新的上网会员卡号\r\n新会员卡号：" +
                    m_info.billingCardNumber + "\r\n用户名：" + m_user.email;
      const BindAnswer answer = askOnBinding(question, "绑定");
      if (answer == BindAnswer::Yes) {
        // bindCard has already cleared the member and redrawn the panel for -3, so the user centre
        // is not opened.
        if (bindCard() == -3) return;
        if (OpenPage) OpenPage(TPage::UserCentre, 0, false);
      } else if (answer == BindAnswer::No) {
        m_user.bindState = -1;
      }
    }
  }
  refreshPanel();
}

// False when there is no luck file.
bool TSeatMember::LuckGiven() const { return m_luckFile && m_luckFile->Given(); }

void TSeatMember::SendLuckOnline(int isOn) {
  if (SendToCore)
    SendToCore(TSeatDatagrams::LuckOnline(m_user.userId, m_user.email, m_user.realName, isOn, m_info.pcName));
}

void TSeatMember::SendLuckMatch() {
  if (SendToCore)
    SendToCore(TSeatDatagrams::LuckMatch(m_user.userId, m_user.email, m_user.realName, m_info.billingCardNumber,
                                         m_info.billingMemberId));
}

void TSeatMember::memberStarted() {
  // A check is due when more than its interval less one millisecond has passed.
  constexpr std::int64_t kMsPerSecond = 1000;
  // Intervals are set before Start uses them. With questCheckSeconds 30 the check is due after
  // 29999 ms.
  m_activities.SetIntervals({.taskSeconds = m_info.taskIntervalSeconds,
                             .questCheckMs = m_info.questCheckSeconds * kMsPerSecond - 1,
                             .questAskMs = m_info.questAskSeconds * kMsPerSecond - 1,
                             .questReportSeconds = m_info.questReportSeconds});
  m_activities.Start(m_info.taskStart);
  if (m_luckFile) m_luckFile->Write();
  SendLuckOnline(1);
  m_luckOnlineTimer.start();
  // The match is sent at once when the billing card is known, besides the reply to a luck-user
  // datagram.
  if (!m_info.billingCardNumber.empty()) SendLuckMatch();
  if (ReloadLoginShow) ReloadLoginShow();
}

void TSeatMember::endMemberLocally() {
  // The member windows close while m_user still holds the member. No site log-out and no "off
  // line" datagram are sent from here.
  if (CloseMemberWindows) CloseMemberWindows();
  m_luckOnlineTimer.stop();
  m_cardCheckTimer.stop();
  m_activities.Clear();
  m_user = TUserInfo{};
  refreshPanel();
}

void TSeatMember::OpenLoginWindow(int returnCode) {
  // Any logged-in member is ended here first, so the window always opens for a new log-in.
  endMemberLocally();
  if (BringForward) BringForward();
  if (m_login) {
    m_login->SetMemberSite(m_info.clientUrl);
    m_login->OpenLogin(returnCode);
  }
  if (OnLoginWanted) OnLoginWanted(returnCode);
}

void TSeatMember::LoginImageClicked() { OpenLoginWindow(CurrentReturnCode ? CurrentReturnCode() : 0); }

// Binding not allowed, or no log-in text known, means there is nothing to ask, and the member goes
// on. Yes returns false only when the bind timed out (-3), which has already cleared the member.
bool TSeatMember::askBinding() {
  const bool mayBind = m_info.tempCard != 1 || m_info.tempCardBind == 1;
  if (!mayBind || m_info.loginText.empty()) return true;
  const std::string question =
      m_info.tempCard == 1
          ? "用户名：" + m_user.email + "\r\n是否需要与您上网的身份信息进行绑定\r\n绑定后才能参与网吧活动\r\n是否绑定?"
          : "检测到您上网的会员卡号已经登陆\r\n会员卡号：" + m_info.billingCardNumber + "\r\n用户名：" + m_user.email +
                "\r\n需要绑定后才能参与网吧活动\r\n是否绑定？";
  // Saved before asking, so a Moot answer can tell whether the same member is still logged in with
  // the same session.
  const std::string session = m_user.sessionId;
  switch (askOnBinding(question, "绑定")) {
    case BindAnswer::Yes: return bindCard() != -3;
    case BindAnswer::No: return true;
    case BindAnswer::Moot: break;
  }
  // Only the card changed: the member goes on, unbound.
  return m_user.loggedIn && m_user.sessionId == session;
}

TSeatMember::BindAnswer TSeatMember::askOnBinding(const std::string& question, const char* caption) {
  // Without a question handler the answer is No, which leaves the member going on unbound.
  if (!Ask) return BindAnswer::No;
  // The question's event loop goes on taking datagrams and page commands: the member may end here
  // or the seat's billing log-in change (0x20213) before it is answered, and the answer was given
  // for the member and the card it showed.
  const auto party = [this] { return std::tuple(m_user.loggedIn, m_user.userId, m_user.sessionId, m_info.loginText); };
  const auto asked = party();
  const bool yes = Ask(utf8(question), QString::fromUtf8(caption));
  // Yes or No counts only when the logged-in flag, user id, session and log-in text are all the
  // same as when the question was asked.
  if (party() == asked) return yes ? BindAnswer::Yes : BindAnswer::No;
  log(1, "TSeatMember.askOnBinding",
      std::string("the member or the seat's card changed while \"") + caption + "\" was asked: the answer is not acted on");
  return BindAnswer::Moot;
}

void TSeatMember::LoginResult(int status, int returnCode) {
  // Statuses other than 1, -1 and -3 change nothing. Status -1 (card not bound) must first get
  // through the binding question.
  if (!IsLoginAccepted(status)) return;
  if (status == -1 && !askBinding()) return;
  refreshPanel();
  // A return code of zero or more opens the page it maps to and brings it forward.
  if (returnCode >= 0 && OpenPage) {
    const TPageTarget target = PageOfReturnCode(returnCode);
    OpenPage(target.page, target.wParam, true);
  }
}

void TSeatMember::QqLoginOver(const std::string& text) {
  // QqLogin writes straight into m_user.
  const int status = TMemberSite::QqLogin(text, m_user);
  if (!IsLoginAccepted(status)) {
    log(2, "TFrm_VexoClient.Timer_QQLogin", "QQ log-in ended with status " + std::to_string(status));
    return;
  }
  afterLogin(status, -1);
  // The log-in window closes and the result is posted with return code 0, as from the window.
  if (m_login && m_login->isVisible()) m_login->close();
  QTimer::singleShot(0, this, [this, status] { LoginResult(status, 0); });
}

void TSeatMember::SignUp(const std::string& formText) {
  if (!m_site) return;
  // The request runs at once; its status is handed on like a posted message.
  const int status = m_site->Register(m_info, formText, m_user);
  // The status is handled after the page command returns.
  QTimer::singleShot(0, this, [this, status] { RegisterOver(status); });
}

// A status other than 1 shows the site's failure text and starts nothing.
void TSeatMember::RegisterOver(int status) {
  if (status != 1) {
    memberMessage(TMemberSite::RegisterFailureText(status), "失败", 2);
    return;
  }
  if (m_login && m_login->isVisible()) m_login->close();
  if (!askBinding()) return;
  refreshPanel();
  if (OpenPage) OpenPage(TPage::UserCentre, 0, false);
  // Flags 3 ask for both the luck points (1) and the unread letters (2).
  if (m_site) m_site->GetGoodsLuck(3, m_user);
  refreshPanel();
  // Sign-up skips afterLogin, so the member's start steps run here, after the panel shows the
  // site's values.
  memberStarted();
}

void TSeatMember::LogoutClicked() {
  // Without a question handler no log-out happens.
  if (!Ask || !Ask(QString::fromUtf8("您确定要注销吗？"), QString::fromUtf8("确定"))) return;
  MemberLogout();
}

}  // namespace quorvan::seat
