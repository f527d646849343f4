/*
 * Runs the billing interface's service side. Create reads the settings and starts the log, then
 * wires three parts: a TCP listener that admits only the core service's address, a UDP listener
 * that answers discovery probes, and a worker object that runs database queries and sends its
 * answers back through the TCP object. Every transport callback and timer runs on the main thread,
 * where DoReadOneInfo decodes each request into a TPubwinRequest and queues it. A connection's
 * reading is held while its queue is full. Network-driven log lines pass a per-kind rate limit and
 * then the shared line budget, and logUntold later writes the counts of lines left out. Destroy
 * must stop the channels before the workers, and free the workers before the transports.
 */
#include "billinginterface/TFrm_PubwinDb.h"

#include "common/TLog.h"
#include "common/TSelfUpdateStart.h"
#include "common/UExeUpdate.h"
#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "common/protocol/TPubwinQueryRec.h"
#include "common/protocol/TUpdateNoticeRec.h"
#include "common/transport/TTCPServerObject.h"
#include "common/transport/TUdpClientObject.h"
#include "common/transport/TUdpServerObject.h"
#include "platform/Clock.h"
#include "platform/FileVersion.h"
#include "platform/Json.h"
#include "platform/MainThread.h"
#include "platform/ProgramFolder.h"
#include "platform/UpdaterLaunch.h"

#include <QStringList>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace quorvan::billing {

namespace {

// Levels passed to TLog::AddLog. logLine compares against 1 and 2 literally, so these values must
// stay as they are.
constexpr int kLevelLog = 0;
constexpr int kLevelError = 1;
constexpr int kLevelWarn = 2;
constexpr int kIdleSeconds = 300;
constexpr std::size_t kDumpBytes = 256;
constexpr const char* kCreateSource = "TFrm_PubwinDb.FormCreate";
// Source text written on the request-queue lines that queueRequest, DoSocketClose and logUntold
// emit.
constexpr const char* kQueueSource = "TFrm_Voxhall.DoReadOneInfo";

// The TCP and UDP listeners share this one framer, the one selected for the billing interface
// program kind.
const common::TPacketFramer& framer() { return common::TPacketFramer::ForProgram(common::TProgramKind::BillingInterface); }

// Bytes as hexadecimal, at most kDumpBytes of them.
std::string dump(const std::string& data) { return common::BytesToHexHead(data, kDumpBytes); }

// What a rate-limited line adds for the lines it stands for.
std::string notLogged(std::uint64_t suppressed) { return common::NotLoggedSuffix(suppressed); }

// An answer as the log shows it, in hexadecimal: its header and its tag (the tag's length byte
// and at most 30 bytes). The tag is copied from the request, so it may hold any byte. Member
// replies and list pieces carry passwords, names and identity numbers, which never reach a log.
std::string answerForLog(const std::string& packet) {
  constexpr std::size_t kHeader = 8;
  constexpr std::size_t kTagShown = 30;
  // Example: a 5-byte packet has no tag byte, so all 5 bytes are shown and no suffix is added; a
  // packet of exactly 8 bytes also shows everything.
  std::size_t shown = std::min(kHeader, packet.size());
  if (packet.size() > kHeader) {
    const auto length = static_cast<unsigned char>(packet[kHeader]);
    shown = std::min(packet.size(), kHeader + 1 + std::min<std::size_t>(length, kTagShown));
  }
  std::string text = common::BytesToHex(std::string_view(packet).substr(0, shown));
  if (shown < packet.size()) text += " (+" + std::to_string(packet.size() - shown) + " bytes not shown)";
  return text;
}

}  // namespace

TFrm_PubwinDb::TFrm_PubwinDb(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
  // A clock passed in is borrowed and must outlive this object. Otherwise a SystemClock is owned
  // through m_ownClock, so m_clock is never null after construction.
  if (m_options.clock) {
    m_clock = m_options.clock;
  } else {
    m_ownClock = std::make_unique<platform::SystemClock>();
    m_clock = m_ownClock.get();
  }
}

// Destroy returns at once when Create never ran or Destroy already ran, so this is harmless after
// an explicit Destroy.
TFrm_PubwinDb::~TFrm_PubwinDb() { Destroy(); }

void TFrm_PubwinDb::logLine(int level, std::string_view source, std::string_view text) const {
  // Before Create makes the log, and after Destroy frees it, only the stderr echo can carry a
  // line.
  if (m_log) m_log->AddLog(level, 0, source, text);
  // The echo leaves out levels 1 and 2 (kLevelError and kLevelWarn); those reach only the log.
  // Each echoed line reads "hh:mm:ss zzz [level word] (source) text" and is flushed at once.
  if (m_options.echoToStderr && level != 1 && level != 2) {
    const std::string time = m_clock->localNow().toString("hh:mm:ss zzz").toStdString();
    std::fprintf(stderr, "%s [%s] (%.*s) %.*s\n", time.c_str(), common::TLog::LevelWord(level).c_str(),
                 static_cast<int>(source.size()), source.data(), static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
  }
}

bool TFrm_PubwinDb::Create() {
  // The flag is set before any work, so a second call returns true without repeating anything,
  // even when the first call failed to listen.
  if (m_created) return true;
  m_created = true;
  const auto& folder = m_options.programFolder;
  m_update.currentVersion = platform::OwnFileVersion();
  const auto settingsNotes = BillingSettings::PrepareFile(folder);
  m_settings = BillingSettings::Read(folder);
  m_update.isUpdate = common::TakeUpdateFlag(folder);
  const std::string notTaken = common::TakeUpdateNotTaken(folder, m_update.currentVersion);
  // A non-empty result names a version whose update did not take; clearing isUpdate makes
  // StartSelfUpdate's offer disallowed for this run.
  if (!notTaken.empty()) m_update.isUpdate = false;
  platform::RemoveUpdaterRequest(folder / common::kUpdateFolderName);

  m_log = std::make_unique<common::TLog>(m_settings.logType, folder, common::TLog::kDefaultRetentionDays, m_clock);
  // Without the echo, the log's debug output goes to a callback that discards it.
  if (!m_options.echoToStderr) m_log->setDebugOutput([](std::string_view) {});
  m_log->setDayBound(kLogBytesADay, kLogBurstBytes);
  m_log->Start();
  logLine(kLevelLog, kCreateSource, "日志对象创建成功");
  for (const auto& note : settingsNotes) logLine(note.logLevel(), kCreateSource, note.text);
  if (!notTaken.empty()) {
    logLine(kLevelError, kCreateSource,
            "the update to version " + notTaken + " left version " + m_update.currentVersion +
                ": no self-update in this run");
  }

  // The MainThread is a child QObject of this form, so Qt deletes it with the form. Both listeners
  // deliver their callbacks through it.
  m_mainThread = new platform::MainThread(this);
  common::TTCPServerSettings tcpSettings = common::TTCPServerSettings::ForBillingInterface();
  tcpSettings.maxConnectionsPerHost = m_settings.maxConnectionsPerHost;
  // The per-host cap from the settings overrides the billing interface defaults before the server
  // is built.
  m_tcp = std::make_unique<common::TTCPServerObject>(*m_mainThread, m_settings.serverPort, framer(), kIdleSeconds,
                                                     tcpSettings);
  // Every peer admitted is the core's machine: a full host makes room for the new connection
  // (the core reconnecting gets in), but never at the cost of a link that sent the core's requests.
  m_tcp->ChooseToClose = [this](const std::string&, const std::vector<std::int64_t>& handles) {
    // The chosen handle and its kind wait here for DoSocketRefused, which reads them and resets
    // the handle to 0. A result of 0 means no connection was chosen, and the kind then stays Core
    // as a neutral value.
    const auto now = static_cast<std::int64_t>(m_clock->tickMs());
    m_closedForRoom = m_linkKeeper.ChooseToClose(handles, now);
    m_closedForRoomKind = m_closedForRoom != 0 ? m_linkKeeper.KindOf(m_closedForRoom, now)
                                               : TCoreLinkKeeper::Kind::Core;
    return m_closedForRoom;
  };
  // Only the core service is served: any other peer is closed as it connects.
  m_coreRule = std::make_unique<TCoreAddressRule>(m_settings.serverIp);
  // The lambda keeps a raw pointer to the rule held by m_coreRule. It is called for each accepted
  // peer before any other callback of that connection.
  m_tcp->AdmitPeer = [rule = m_coreRule.get()](const std::string& ip) { return rule->Admits(ip); };
  m_tcp->OnSocketRefused = [this](int p, const std::string& ip, bool overCap) { DoSocketRefused(p, ip, overCap); };
  m_tcp->OnReadOneInfo = [this](int c, std::int64_t h, int p, const std::string& ip, const std::string& code,
                                const std::string& packet) { DoReadOneInfo(c, h, p, ip, code, packet); };
  m_tcp->OnLostReadInfo = [this](int c, std::int64_t h, int p, const std::string& ip, const std::string& d) {
    DoLostReadInfo(c, h, p, ip, d);
  };
  m_tcp->OnSendOverInfo = [this](int c, std::int64_t h, int p, const std::string& ip, const std::string& d) {
    DoSendOverInfo(c, h, p, ip, d);
  };
  m_tcp->OnLostSendInfo = [this](int c, std::int64_t h, int p, const std::string& ip, const std::string& d) {
    DoLostSendInfo(c, h, p, ip, d);
  };
  m_tcp->OnSocketOpen = [this](int c, std::int64_t h, int p, const std::string& ip) { DoSocketOpen(c, h, p, ip); };
  m_tcp->OnSocketClose = [this](int c, std::int64_t h, int p, const std::string& ip) { DoSocketClose(c, h, p, ip); };
  logLine(kLevelLog, kCreateSource, "TCP监听对象创建成功");

  m_udp = std::make_unique<common::TUdpServerObject>(*m_mainThread, framer(), common::TUdpServerObject::ReplyFn{},
                                                     common::TUdpServerSettings::ForBillingInterface());
  m_udp->OnReadOneInfo = [this](int p, const std::string& ip, const std::string& code, const std::string& packet) {
    DoReadOneInfo_Udp(p, ip, code, packet);
  };
  m_udp->OnLostReadInfo = [this](int p, const std::string& ip, const std::string& d) { DoLostReadInfo_Udp(p, ip, d); };

  common::TTCPServerObject* tcp = m_tcp.get();
  // The workers send through a raw pointer to the TCP object. This is why Destroy frees m_pubwin
  // before m_tcp.
  auto send = [tcp](const TPubwinClient& to, const std::string& packet) {
    tcp->SendData(to.connNo, to.handle, to.port, to.ip, packet);
  };
  auto log = [this](int level, std::string_view source, std::string_view text) {
    // Any thread: the log queues the line; the echo writes one whole line.
    logLine(level, source, text);
  };
  TPubwinObject::Settings workers = m_options.workers;
  // The workers draw from the same budget as this object's network lines, so m_lineBudget must
  // outlive m_pubwin; Destroy resets m_pubwin well before the object's members are destroyed.
  workers.lineBudget = &m_lineBudget;
  m_pubwin = std::make_unique<TPubwinObject>(log, m_settings.isOpenStatistics, send, m_settings.dbFactory,
                                             m_settings.dbType, *m_clock, std::move(workers));
  // A worker took a held connection's queue down to half: read it again, on the main thread.
  m_pubwin->OnRoomFor = [this](std::int64_t handle) {
    // OnRoomFor comes from a worker thread, and the TCP object is driven only on the main thread,
    // so the call is posted. It checks m_tcp because Destroy may have freed it before the posted
    // call runs.
    m_mainThread->post([this, handle] {
      if (m_tcp) m_tcp->HoldReading(handle, false);
    });
  };
  m_pubwin->SetDbInfo(m_settings.DbInfo(folder));
  logLine(kLevelLog, kCreateSource, "数据库对象创建成功");
  if (m_settings.dbType == kDbOdbc && m_settings.dbFactory == 7) {
    // MDBTools reads the file without the workgroup's user check.
    logLine(kLevelLog, kCreateSource,
            "the workgroup file System.mdw is not used: the Access file " + m_settings.dbFileName +
                " is read directly through MDBTools");
  }

  const std::string port = std::to_string(m_settings.serverPort);
  bool listening = m_tcp->Start();
  if (listening) {
    logLine(kLevelLog, kCreateSource, "监听启动成功");
    m_status = " 正在监听客户机端口[" + port + "]...";
  } else {
    logLine(kLevelLog, kCreateSource, "监听启动失败");
    logLine(kLevelError, kCreateSource, "port " + port + ": " + m_tcp->lastError());
    m_status = " 监听客户机端口[" + port + "]失败";
  }
  m_udp->Listen(m_settings.serverPort);

  m_dbLinkTimer = new QTimer(this);
  m_dbLinkTimer->setInterval(m_options.dbLinkTimerMs);
  connect(m_dbLinkTimer, &QTimer::timeout, this, [this] { Timer_DbLinkTimer(); });
  m_serverLinkTimer = new QTimer(this);
  m_serverLinkTimer->setInterval(m_options.serverLinkTimerMs);
  connect(m_serverLinkTimer, &QTimer::timeout, this, [this] { Timer_ServerLinkTimer(); });
  m_updateTimer = new QTimer(this);
  // The update timer is single-shot and not started here. doUpdateNotice starts it, and starting
  // it again within updateDelayMs restarts the delay, so the last notice wins.
  m_updateTimer->setSingleShot(true);
  m_updateTimer->setInterval(m_options.updateDelayMs);
  connect(m_updateTimer, &QTimer::timeout, this, [this] { Timer_DoUpdateTimer(); });
  m_dbLinkTimer->start();
  m_serverLinkTimer->start();
  return listening;
}

void TFrm_PubwinDb::Destroy() {
  // The guard makes a repeated Destroy do nothing, as does a Destroy with no Create before it.
  if (!m_created) return;
  m_created = false;
  if (m_dbLinkTimer) m_dbLinkTimer->stop();
  if (m_serverLinkTimer) m_serverLinkTimer->stop();
  if (m_updateTimer) m_updateTimer->stop();
  // After OnWM_QueryEndSession, its shutdown line stands in for this stop line.
  if (!m_sessionEnding) logLine(kLevelLog, "TFrm_PubwinDb.FormDestroy", "服务停止");
  // The channels stop first: their workers hand packets to this object while it waits for them,
  // and a request must never reach the database workers once those are gone.
  if (m_tcp) m_tcp->Stop();
  if (m_udp) m_udp->Stop();
  // The database workers end next; an answer they still send is queued and dropped.
  m_pubwin.reset();
  m_udp.reset();
  m_tcp.reset();
  if (m_mainThread) m_mainThread->close();
  // At the stop every untold count is written, before the log stops and is freed. Lines logged
  // after that reach only the stderr echo.
  logUntold(true);
  if (m_log) m_log->Stop();
  m_log.reset();
}

void TFrm_PubwinDb::OnWM_QueryEndSession() {
  if (!m_created || m_sessionEnding) return;
  m_sessionEnding = true;
  logLine(kLevelLog, "TFrm_PubwinDb.OnWM_QueryEndSession", "系统关机");
}

bool TFrm_PubwinDb::IsDbConnected() const { return m_pubwin && m_pubwin->IsDbConnected(); }

void TFrm_PubwinDb::DoSocketRefused(int port, const std::string& ip, bool overCap) {
  // Which connection of a full host went: the older one chosen for the new one, or the new one.
  const bool madeRoom = overCap && m_closedForRoom != 0;
  const TCoreLinkKeeper::Kind kind = m_closedForRoomKind;
  m_closedForRoom = 0;
  std::uint64_t left = 0;
  std::uint64_t total = 0;
  // The budget is drawn only when the per-kind limit lets the line through, because ||
  // short-circuits. A line the limiter suppresses costs the shared budget nothing.
  if (!(overCap ? m_overCapLines : m_refusedLines).Hit(left, total) || !m_lineBudget.Take()) return;
  const std::string cap = std::to_string(m_settings.maxConnectionsPerHost);
  std::string why;
  if (!overCap) {
    why = m_settings.serverIp.empty() ? " is not this machine, and ServerIp names no other core service"
                                      : " is not the core service's address " + m_settings.serverIp + " (ServerIp)";
  } else if (!madeRoom) {
    // Example: with MaxConnectionsPerHost 4 and every one of the host's four links having sent the
    // core's requests, ChooseToClose returned 0, so the new connection itself was closed and this
    // text is logged.
    why = ": its host holds " + cap + " connections (MaxConnectionsPerHost) that all sent the core service's requests";
  } else {
    const char* what = kind == TCoreLinkKeeper::Kind::NotTheCore       ? "sent what the core service never sends"
                       : kind == TCoreLinkKeeper::Kind::GoneQuiet      ? "silent too long for a core service"
                       : kind == TCoreLinkKeeper::Kind::HeartbeatsOnly ? "had sent heartbeats only, no request"
                                                                       : "had sent nothing yet";
    why = ": " + std::string(what) + ", closed for a new one of its host's " + cap +
          " connections (MaxConnectionsPerHost)";
  }
  logLine(kLevelError, "TFrm_PubwinDb.DoSocketRefused",
          "connection closed: " + ip + "," + std::to_string(port) + why + " (" + std::to_string(total) + " in all)" +
              notLogged(left));
}

void TFrm_PubwinDb::logUntold(bool atStop) {
  const struct {
    common::TCountedLines* lines;
    int level;
    const char* source;
    const char* what;
  } kinds[] = {
      {&m_refusedLines, kLevelError, "TFrm_PubwinDb.DoSocketRefused", "connections closed for their address: "},
      {&m_overCapLines, kLevelError, "TFrm_PubwinDb.DoSocketRefused",
       "connections closed for a full host (MaxConnectionsPerHost): "},
      {&m_openLines, kLevelLog, "TFrm_Voxhall.DoSocketOpen", "客户端连接："},
      {&m_closeLines, kLevelLog, "TFrm_Voxhall.DoSocketClose", "客户端断开连接："},
      {&m_heldLines, kLevelLog, kQueueSource, "connections whose reading was held for a full request queue: "},
      {&m_droppedLines, kLevelError, kQueueSource, "requests dropped for a full request queue of their connection: "},
      {&m_closedWaitingLines, kLevelLog, kQueueSource, "connections closed with requests waiting: "}};
  std::string line;
  // Each counted-line kind is asked in order for a summary of the events no line has told of yet.
  // atStop is passed on so that every count is written at the stop.
  for (const auto& kind : kinds)
    if (kind.lines->TakeUntoldLine(kind.what, atStop, line)) logLine(kind.level, kind.source, line);
  // The line budget's own count of left-out lines is written last, at warning level, which the
  // stderr echo does not show.
  if (m_lineBudget.TakeLeftOutLine(atStop, line)) logLine(kLevelWarn, "TFrm_PubwinDb.LogBound", line);
}

std::string TFrm_PubwinDb::StatusJson() const {
  platform::JsonObjectWriter status;
  status.add("status", 1).add("isserverlink", m_serverLinkState);
  // isdblink is omitted, not written as 0, when the database is down or the workers are gone.
  if (IsDbConnected()) status.add("isdblink", 1);
  return status.str();
}

void TFrm_PubwinDb::DoReadOneInfo(int connNo, std::int64_t handle, int port, const std::string& ip,
                                  const std::string& code, const std::string& packet) {
  using namespace common;
  const std::uint32_t value = TPacketFramer::CodeFromText(code);
  // Every received packet is recorded for the link keeper before decoding, including heartbeats
  // and codes that are ignored. This is what lets ChooseToClose tell the core's links from others.
  m_linkKeeper.Received(handle, value, static_cast<std::int64_t>(m_clock->tickMs()));
  // Heartbeats carry nothing: one line a minute with their count, whatever the rate.
  std::uint64_t suppressed = 0;
  if ((value == MSG_BIL_HEARTBEAT ? m_heartbeatLog : m_receivedLog).Hit(suppressed) && m_lineBudget.Take())
    logLine(kLevelLog, "TFrm_Voxhall.DoReadOneInfo",
            "接收到一条信息：" + ip + "," + std::to_string(port) + "," + dump(packet) + notLogged(suppressed));
  TPubwinRequest request;
  request.client = TPubwinClient{connNo, handle, port, ip, {}};
  switch (value) {
    case MSG_BIL_SEAT_MEMBER_QUERY:
    case MSG_BIL_CARD_QUERY:
    case MSG_BIL_PROTECT_QUERY: {
      TPubwinQueryRec rec;
      // A record that fails to parse is dropped with no answer and no log line of its own. Only
      // the received-packet line above may show it.
      if (!TPacketBuilder::ReadRec(packet, rec)) return;
      // Queue codes for single-member queries: a seat-member query becomes 1, a card query 2 and a
      // protect query 7. For example, MSG_BIL_CARD_QUERY takes the middle branch and yields 2.
      request.queueCode = value == MSG_BIL_SEAT_MEMBER_QUERY ? 1 : value == MSG_BIL_CARD_QUERY ? 2 : 7;
      request.name = rec.name;
      request.ip = rec.seatAddress;
      request.client.tag = rec.tag;
      break;
    }
    case MSG_BIL_STATS_QUERY:
    case MSG_BIL_RECHARGE_QUERY:
    case MSG_BIL_ONLINE_MEMBERS_QUERY:
    case MSG_BIL_ONLINE_PCS_QUERY:
    case MSG_BIL_DRAW_POOL_QUERY:
    case MSG_BIL_DRAW_MEMBERS_QUERY:
    case MSG_BIL_ONLINE_STATS_QUERY: {
      TPubwinListQueryRec rec;
      if (!TPacketBuilder::ReadRec(packet, rec)) return;
      // The table lists exactly the seven list-query cases above, each once, so the loop always
      // finds one queue code. It needs no break.
      static const std::pair<std::uint32_t, int> codes[] = {
          {MSG_BIL_STATS_QUERY, 3},      {MSG_BIL_RECHARGE_QUERY, 4},    {MSG_BIL_ONLINE_MEMBERS_QUERY, 5},
          {MSG_BIL_ONLINE_PCS_QUERY, 6}, {MSG_BIL_DRAW_POOL_QUERY, 8},   {MSG_BIL_DRAW_MEMBERS_QUERY, 9},
          {MSG_BIL_ONLINE_STATS_QUERY, 10}};
      for (const auto& [c, q] : codes)
        if (c == value) request.queueCode = q;
      request.a = rec.first;
      request.b = rec.second;
      request.client.tag = rec.tag;
      break;
    }
    case MSG_BIL_UPDATE_INFO:
      // Update notices are not queued for the workers. They arm the update timer on this thread.
      doUpdateNotice(ip, packet);
      return;
    default:
      return;  // the heartbeat and the probe need nothing
  }
  queueRequest(std::move(request));
}

void TFrm_PubwinDb::queueRequest(TPubwinRequest request) {
  if (!m_pubwin) return;  // stopping
  // The client is copied before the request is moved into AddRequest, because the hold and the log
  // lines below still need its handle and address.
  const TPubwinClient client = request.client;
  const std::string peer = client.ip + "," + std::to_string(client.port);
  std::uint64_t left = 0;
  std::uint64_t total = 0;
  switch (m_pubwin->AddRequest(std::move(request))) {
    case TPubwinCSList::Added::Queued:
      break;
    case TPubwinCSList::Added::HoldReading:
      // It sends faster than its requests are served: the kernel holds the rest back, so it
      // waits for its own requests and no one else's.
      m_tcp->HoldReading(client.handle, true);
      if (m_heldLines.Hit(left, total) && m_lineBudget.Take())
        logLine(kLevelLog, kQueueSource,
                "requests of " + peer + ": " + std::to_string(TPubwinCSList::kHoldAt) +
                    " wait, no more is read from it until half are served (" + std::to_string(total) + " in all)" +
                    notLogged(left));
      break;
    case TPubwinCSList::Added::Dropped:
      if (m_droppedLines.Hit(left, total) && m_lineBudget.Take())
        logLine(kLevelError, kQueueSource,
                "request of " + peer + " dropped: " + std::to_string(TPubwinCSList::kMaxPerConnection) +
                    " of its requests wait (" + std::to_string(total) + " in all)" + notLogged(left));
      break;
  }
}

void TFrm_PubwinDb::DoLostReadInfo(int, std::int64_t handle, int port, const std::string& ip,
                                   const std::string& data) {
  // A packet that cannot be parsed still counts for the link keeper, timed with the current tick.
  m_linkKeeper.Unreadable(handle, static_cast<std::int64_t>(m_clock->tickMs()));
  std::uint64_t suppressed = 0;
  if (!m_lostReadLog.Hit(suppressed) || !m_lineBudget.Take()) return;
  logLine(kLevelLog, "TFrm_Voxhall.DoLostReadInfo",
          "解析信息失败：" + ip + "," + std::to_string(port) + "," + dump(data) + notLogged(suppressed));
}

void TFrm_PubwinDb::DoSendOverInfo(int, std::int64_t, int port, const std::string& ip, const std::string& data) {
  // Every connection gets a link state as it opens, and every one again each 10 s: like the
  // heartbeats, one line a minute with their count, so connection churn writes no line of them.
  const bool linkState = common::TPacketHeaderRec::CodeOf(data) == common::MSG_BIL_LINK_STATE;
  std::uint64_t suppressed = 0;
  if (!(linkState ? m_linkStateSentLog : m_sentLog).Hit(suppressed) || !m_lineBudget.Take()) return;
  logLine(kLevelLog, "TFrm_Voxhall.DoSendOverInfo",
          "发送信息成功：" + ip + "," + std::to_string(port) + "," + answerForLog(data) + notLogged(suppressed));
}

void TFrm_PubwinDb::DoLostSendInfo(int, std::int64_t, int port, const std::string& ip, const std::string& data) {
  // A peer that stops reading makes every answer to it fail.
  std::uint64_t suppressed = 0;
  if (!m_lostSendLog.Hit(suppressed) || !m_lineBudget.Take()) return;
  logLine(kLevelLog, "TFrm_Voxhall.DoLostSendInfo",
          "发送信息失败：" + ip + "," + std::to_string(port) + "," + answerForLog(data) + notLogged(suppressed));
}

void TFrm_PubwinDb::DoSocketOpen(int connNo, std::int64_t handle, int port, const std::string& ip) {
  // The open time lets the link keeper judge a connection that has sent nothing yet.
  m_linkKeeper.Opened(handle, static_cast<std::int64_t>(m_clock->tickMs()));
  // A program that connects and disconnects at speed writes a few counted lines.
  std::uint64_t left = 0;
  std::uint64_t total = 0;
  if (m_openLines.Hit(left, total) && m_lineBudget.Take())
    logLine(kLevelLog, "TFrm_Voxhall.DoSocketOpen", "客户端连接：" + ip + "," + std::to_string(port) + notLogged(left));
  // The link state reported in the status datagram becomes 1 on any open and 3 on any close,
  // whichever connection it is.
  m_serverLinkState = 1;
  // Each new connection at once receives a header-only link-state answer with the started value.
  m_tcp->SendData(connNo, handle, port, ip,
                  common::TPacketBuilder::HeaderOnly(common::MSG_BIL_LINK_STATE, common::kBillingLinkStarted));
}

void TFrm_PubwinDb::DoSocketClose(int, std::int64_t handle, int port, const std::string& ip) {
  // The keeper forgets the handle before the queue is cleared, so a closed handle is never a
  // candidate for ChooseToClose.
  m_linkKeeper.Closed(handle);
  std::uint64_t left = 0;
  std::uint64_t total = 0;
  if (m_closeLines.Hit(left, total) && m_lineBudget.Take())
    logLine(kLevelLog, "TFrm_Voxhall.DoSocketClose", "客户端断开连接：" + ip + "," + std::to_string(port) + notLogged(left));
  // Its answers could go nowhere.
  const std::size_t waiting = m_pubwin ? m_pubwin->DropConnection(handle) : 0;
  if (waiting > 0 && m_closedWaitingLines.Hit(left, total) && m_lineBudget.Take())
    logLine(kLevelLog, kQueueSource,
            ip + "," + std::to_string(port) + " closed with " + std::to_string(waiting) +
                " requests waiting: dropped (" + std::to_string(total) + " in all)" + notLogged(left));
  m_serverLinkState = 3;
}

void TFrm_PubwinDb::DoReadOneInfo_Udp(int port, const std::string& ip, const std::string& code,
                                      const std::string& packet) {
  (void)port;
  // Discovery is the only datagram answered; every other code is ignored without a log line.
  if (common::TPacketFramer::CodeFromText(code) != common::MSG_DISCOVER) return;
  const int answerPort = common::TPacketHeaderRec::ParamOf(packet);
  // The answer port is taken from the header's parameter, not from the datagram's source port. A
  // value outside 1..65535 is ignored, so an answer is never sent to port 0 or to an overflowed
  // port.
  if (answerPort <= 0 || answerPort > 65535) return;
  m_udp->SendFromListener(ip, answerPort, std::string(common::kDiscoverAnswer));
}

void TFrm_PubwinDb::DoLostReadInfo_Udp(int port, const std::string& ip, const std::string& data) {
  std::uint64_t suppressed = 0;
  if (!m_udpLostLog.Hit(suppressed) || !m_lineBudget.Take()) return;
  logLine(kLevelError, "TFrm_PubwinDb.DoLostReadInfo_Udp",
          "解析信息失败：" + ip + "," + std::to_string(port) + "," + dump(data) + notLogged(suppressed));
}

void TFrm_PubwinDb::Timer_DbLinkTimer() {
  // Stopping first and starting after the work makes the next 10 s count from the end of this run.
  // The same pattern is used by the status timer.
  m_dbLinkTimer->stop();
  const std::int32_t state = IsDbConnected() ? common::kBillingDatabaseUp : common::kBillingDatabaseDown;
  // The database state is sent with zero connection fields and an empty address, not to one
  // connection taken from an event.
  m_tcp->SendData(0, 0, 0, "", common::TPacketBuilder::HeaderOnly(common::MSG_BIL_LINK_STATE, state));
  m_dbLinkTimer->start();
}

void TFrm_PubwinDb::Timer_ServerLinkTimer() {
  m_serverLinkTimer->stop();
  // Every status tick also writes the counts that the counted lines have not yet told of.
  logUntold(false);
  // The status JSON goes as a datagram to the local control port, every serverLinkTimerMs.
  common::TUdpClientObject::SendData(StatusJson(), "127.0.0.1", m_settings.controlUdpPort, 0);
  m_serverLinkTimer->start();
}

void TFrm_PubwinDb::doUpdateNotice(const std::string& ip, const std::string& packet) {
  common::TUpdateNoticeRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  m_update.newVersion = rec.version;
  m_update.fileName = rec.fileName;
  m_update.folderUrl = "http://" + ip + ":" + std::to_string(rec.httpPort) + "/" + rec.urlPath;
  m_updateTimer->start();
}

bool TFrm_PubwinDb::StartSelfUpdate() {
  common::TUpdateOffer offer;
  offer.ownVersion = m_update.currentVersion;
  offer.newVersion = m_update.newVersion;
  offer.updateUrl = m_update.folderUrl;
  offer.archiveName = m_update.fileName;
  offer.restartTarget = kServiceName;
  offer.mode = common::kUpdaterModeService;
  // isUpdate, cleared in Create after an update that did not take, is what allows or forbids the
  // offer.
  offer.allowed = m_update.isUpdate;
  common::TSelfUpdateStart start(m_options.programFolder, platform::ExecutablePath());
  if (m_options.startUpdater) {
    // The injected starter ignores the error-text argument, so a failure through it leaves why as
    // Run sets it.
    start.StartUpdater = [this](const std::filesystem::path& updater, const std::vector<std::string>& args, std::string&) {
      return m_options.startUpdater(updater, args);
    };
  }
  std::string why;
  switch (start.Run(offer, why)) {
    case common::TSelfUpdateStart::TResult::NotDue:
    case common::TSelfUpdateStart::TResult::Asked:  // only desktop programs ask the installed step
      return false;
    case common::TSelfUpdateStart::TResult::Refused:
      logLine(kLevelError, "TFrm_PubwinDb.StartSelfUpdate",
              "refused update archive name \"" + common::LogSafeText(m_update.fileName) + "\"");
      return false;
    case common::TSelfUpdateStart::TResult::NotWritten:
      // Without an updater nothing would start the service again: it goes on with this version.
      logLine(kLevelError, "TFrm_PubwinDb.StartSelfUpdate", why + ": the service goes on");
      return false;
    case common::TSelfUpdateStart::TResult::NotStarted:
      // Stopping now would leave the interface down with nothing to bring it back.
      logLine(kLevelError, "TFrm_PubwinDb.StartSelfUpdate", why + "; the service goes on");
      return false;
    case common::TSelfUpdateStart::TResult::Started:
      break;
  }
  // A Started run can still report text in why, which is logged at error level while the update
  // goes on.
  if (!why.empty()) logLine(kLevelError, "TFrm_PubwinDb.StartSelfUpdate", why);
  return true;
}

void TFrm_PubwinDb::Timer_DoUpdateTimer() {
  m_updateTimer->stop();
  // On any result but Started the service keeps running with its current version, and the timer
  // waits for the next notice.
  if (!StartSelfUpdate()) return;
  // Status 2 is sent to the local control port before the 100 ms pause. The pause blocks the main
  // thread, so no callback or timer runs during it.
  common::TUdpClientObject::SendData(platform::JsonObjectWriter().add("status", 2).str(), "127.0.0.1",
                                     m_settings.controlUdpPort, 0);
  QThread::msleep(100);
  logLine(kLevelLog, "TFrm_PubwinDb.Timer_DoUpdateTimer", "updater started for version " + m_update.newVersion);
  // Receivers of this signal end the service. This object does not stop itself here.
  emit selfUpdateStarted();
}

}  // namespace quorvan::billing
