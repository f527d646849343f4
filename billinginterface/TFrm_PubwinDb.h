#pragma once

#include "billinginterface/BillingSettings.h"
#include "billinginterface/TCoreAddressRule.h"
#include "billinginterface/TCoreLinkKeeper.h"
#include "billinginterface/TPubwinObject.h"
#include "common/TRateLimit.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QTimer;

namespace quorvan::platform {
class Clock;
class MainThread;
}  // namespace quorvan::platform

namespace quorvan::common {
class TLog;
class TTCPServerObject;
class TUdpServerObject;
}  // namespace quorvan::common

namespace quorvan::billing {

// The update a core announced, and whether this run may update itself.
struct TUpdateInfo {
  std::string currentVersion;
  std::string newVersion;
  std::string folderUrl;
  std::string fileName;
  bool isUpdate = true;
};

// The billing interface's hidden main window: owns the log, the core-service listener, the
// discovery listener and the worker object; runs the link-state and status timers and the
// self-update on the main thread, where every transport callback runs too.
class TFrm_PubwinDb : public QObject {
  Q_OBJECT
 public:
  using StartUpdaterFn = std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& args)>;

  struct Options {
    std::filesystem::path programFolder;
    const platform::Clock* clock = nullptr;  // nullptr: the machine's clock
    bool echoToStderr = false;
    int dbLinkTimerMs = 10000;
    int serverLinkTimerMs = 5000;
    int updateDelayMs = 300;
    TPubwinObject::Settings workers;
    // Empty: a detached process with the argument list. Returns whether the updater started.
  StartUpdaterFn startUpdater;
  };

  static constexpr const char* kServiceName = "Quorvan_DBInterface";
  static constexpr const char* kVersionPanelText = "当前版本：V1.1.0.0[20110901]   ";
  // The log's bound over all its lines: at most kLogBytesADay in any day, kLogBurstBytes of it at
  // once and the rest refilled evenly (about 770 bytes a second). The line budget (below) still
  // lets a flood write some 330 MB a day; a busy day writes about 10 MB (550 bytes a lookup).
  static constexpr std::uint64_t kLogBytesADay = 64ull * 1024 * 1024;
  static constexpr std::uint64_t kLogBurstBytes = 256 * 1024;

  explicit TFrm_PubwinDb(Options options, QObject* parent = nullptr);
  ~TFrm_PubwinDb() override;

  // FormCreate. False when the core-service port cannot be bound: the service must end with an
  // error rather than run deaf.
  bool Create();
  // FormDestroy; safe to call twice.
  void Destroy();
  // The machine is going down (the service manager's shutdown): logs "系统关机", which then stands
  // for the stop's own line.
  void OnWM_QueryEndSession();

  const BillingSettings& settings() const { return m_settings; }
  int serverLinkState() const { return m_serverLinkState; }
  bool IsDbConnected() const;
  const TUpdateInfo& updateInfo() const { return m_update; }
  const std::string& statusText() const { return m_status; }
  // The status datagram's text as sent now.
  std::string StatusJson() const;

 signals:
  // The updater was started: the service reports stopped and ends.
  void selfUpdateStarted();

 private:
  void DoReadOneInfo(int connNo, std::int64_t handle, int port, const std::string& ip, const std::string& code,
                     const std::string& packet);
  void DoLostReadInfo(int connNo, std::int64_t handle, int port, const std::string& ip, const std::string& data);
  void DoSendOverInfo(int connNo, std::int64_t handle, int port, const std::string& ip, const std::string& data);
  void DoLostSendInfo(int connNo, std::int64_t handle, int port, const std::string& ip, const std::string& data);
  void DoSocketOpen(int connNo, std::int64_t handle, int port, const std::string& ip);
  void DoSocketClose(int connNo, std::int64_t handle, int port, const std::string& ip);
  void DoReadOneInfo_Udp(int port, const std::string& ip, const std::string& code, const std::string& packet);
  void DoLostReadInfo_Udp(int port, const std::string& ip, const std::string& data);
  void Timer_DbLinkTimer();
  void Timer_ServerLinkTimer();
  void Timer_DoUpdateTimer();
  bool StartSelfUpdate();
  void doUpdateNotice(const std::string& ip, const std::string& packet);
  void DoSocketRefused(int port, const std::string& ip, bool overCap);

  void logLine(int level, std::string_view source, std::string_view text) const;
  // Writes the counts of the counted lines' events that no line has told of yet: once their
  // events have stopped (the status timer), and all of them at the stop.
  void logUntold(bool atStop);
  // Dispatch: queues a request; a connection with a full queue has its reading held.
  void queueRequest(TPubwinRequest request);

  Options m_options;
  std::unique_ptr<platform::Clock> m_ownClock;
  const platform::Clock* m_clock = nullptr;
  BillingSettings m_settings;
  TUpdateInfo m_update;
  int m_serverLinkState = 0;
  std::string m_status;
  bool m_created = false;
  bool m_sessionEnding = false;  // OnWM_QueryEndSession came
  std::unique_ptr<TCoreAddressRule> m_coreRule;
  // What each connection sent, to keep the core's link when its host is full.
  TCoreLinkKeeper m_linkKeeper;
  // The connection just chosen to make room, until its refusal line is written.
  std::int64_t m_closedForRoom = 0;
  TCoreLinkKeeper::Kind m_closedForRoomKind = TCoreLinkKeeper::Kind::Core;

  // Floods from the network write a few counted lines, not one line per packet.
  static constexpr int kReceivedLinesPerSecond = 50;
  static constexpr int kLostLinesPerSecond = 20;
  static constexpr int kRefusedLinesPerSecond = 5;
  static constexpr int kLinkLinesPerSecond = 5;
  static constexpr std::chrono::seconds kHeartbeatLinePeriod{60};
  static constexpr int kQueueLinesPerSecond = 5;
  common::TRateLimit m_heartbeatLog{kHeartbeatLinePeriod, 1};
  common::TRateLimit m_receivedLog{std::chrono::seconds(1), kReceivedLinesPerSecond};
  common::TRateLimit m_sentLog{std::chrono::seconds(1), kReceivedLinesPerSecond};
  common::TRateLimit m_linkStateSentLog{kHeartbeatLinePeriod, 1};
  common::TRateLimit m_lostSendLog{std::chrono::seconds(1), kLinkLinesPerSecond};
  common::TRateLimit m_lostReadLog{std::chrono::seconds(1), kLostLinesPerSecond};
  common::TRateLimit m_udpLostLog{std::chrono::seconds(1), kLostLinesPerSecond};
  // Connections closed as they were accepted: an address not served, or a full host.
  common::TCountedLines m_refusedLines{std::chrono::seconds(1), kRefusedLinesPerSecond};
  common::TCountedLines m_overCapLines{std::chrono::seconds(1), kRefusedLinesPerSecond};
  common::TCountedLines m_openLines{std::chrono::seconds(1), kLinkLinesPerSecond};
  common::TCountedLines m_closeLines{std::chrono::seconds(1), kLinkLinesPerSecond};
  // A connection's requests: its reading held for a full queue, dropped beyond the queue's
  // bound, dropped unanswered at its close.
  common::TCountedLines m_heldLines{std::chrono::seconds(1), kQueueLinesPerSecond};
  common::TCountedLines m_droppedLines{std::chrono::seconds(1), kQueueLinesPerSecond};
  common::TCountedLines m_closedWaitingLines{std::chrono::seconds(1), kQueueLinesPerSecond};
  // All of the lines above and the database workers' request lines together: room for a burst
  // of the core's own traffic, then a few lines a second however many sources a flood reaches.
  static constexpr int kPeerLinesBurst = 300;
  static constexpr int kPeerLinesPerSecond = 5;
  common::TLineBudget m_lineBudget{kPeerLinesBurst, kPeerLinesPerSecond};

  platform::MainThread* m_mainThread = nullptr;  // child QObject
  std::unique_ptr<common::TLog> m_log;
  std::unique_ptr<common::TTCPServerObject> m_tcp;
  std::unique_ptr<common::TUdpServerObject> m_udp;
  std::unique_ptr<TPubwinObject> m_pubwin;
  QTimer* m_dbLinkTimer = nullptr;
  QTimer* m_serverLinkTimer = nullptr;
  QTimer* m_updateTimer = nullptr;
};

}  // namespace quorvan::billing
