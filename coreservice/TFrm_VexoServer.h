#pragma once

#include "coreservice/console/TConsolePeer.h"
#include "coreservice/ServerSettings.h"
#include "coreservice/http/THttpCommandTable.h"
#include "coreservice/monitoring/ILinkStatusSource.h"
#include "coreservice/monitoring/IPcProtectMonLinks.h"
#include "coreservice/web/TUpdateInfo.h"
#include "coreservice/web/TWebLinks.h"
#include "common/TRateLimit.h"
#include "common/transport/TTCPClientObject.h"
#include "common/transport/TTCPServerObject.h"

#include <QObject>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quorvan::platform {
class Clock;
class MainThread;
}  // namespace quorvan::platform

namespace quorvan::common {
class TDownLoadObject;
class TLog;
class TUdpServerObject;
}  // namespace quorvan::common

namespace quorvan::storage {
class TDMOperate;
}
namespace quorvan::webapi {
class TDllHttp;
class THttpObject;
}

class QTimer;

namespace quorvan::core {

class TBillingLink;
class TCallHelpCommand;
class TCallHelpObject;
class TCallMusicCSList;
class TCallMusicObject;
class TGoodLuckObject;
class TQuestObject;
class TConfigCSList;
class TConsoleChannel;
class TConsoleHttpCommands;
class TConsoleWebLink;
class TLinkStatusTimers;
class TRewardObject;
class TSeckillList;
class TSeckillObject;
class TTimeGetInfoObject;
struct TVersionUpdate;
class THttpServerObject;
class TMonitorInfoList;
class TMessageCheckThread;
class TMessageInfoList;
class TPcProtectMonObject;
class TStatisticsObject;
class TRewardList;
class TSeatChannel;
class TSeatHttpCommands;
class TTimePlayObject;
class TVoiceChgObject;
class TSelfUpdate;
class TVoiceLink;
class TVolumeFileWriter;

// The sender of a datagram.
struct TDatagramPeer {
  int port = 0;
  std::string ip;
};

// The core service's window: owner of every object of the core service and target of every
// hand-over. Create() runs the start-up (settings, shared stores, log, transports, storage, the
// call, console, voice, seat and billing objects, the HTTP interface, then the channels and the
// timers), Destroy() the shutdown in the reverse direction, each step guarded on its own so one
// failure leaves nothing running. There is no screen: the caption and the five status panels
// are kept as fields and logged when they change.
//
// Each channel's packets go to the area object that handles them (console channel, voice link,
// billing link, seat channel). A handler set with Set*Handler before Create() takes the place of
// the area's handler for that code; one set afterwards replaces it.
//
// Threads: everything here runs on the main thread (Qt's event loop); the transports' workers
// hand their callbacks over to it through mainThread(). HTTP connection threads reach the
// stores and the transports' send queues through the area objects. Lifetime: created and freed
// by TQuorvan_Server.
class TFrm_VexoServer : public QObject, private ILinkStatusSource, private IPcProtectMonLinks {
  Q_OBJECT
 public:
  static constexpr int kDefaultConsoleIdleSeconds = 300;
  static constexpr int kStatusPanelCount = 5;
  enum StatusPanel { PanelBilling = 0, PanelConsole = 1, PanelVoice = 2, PanelHttp = 3, PanelVersion = 4 };
  static constexpr const char* kVersionPanelText = "当前版本：V1.1.0.0[20110801]   ";
  static constexpr const char* kCashierDbName = "Cashier.db";
  static constexpr const char* kMusicDbName = "Music.db";
  static constexpr int kCallCheckMs = 200;
  static constexpr int kMusicPlayCheckMs = 200;
  static constexpr int kVoiceHandsMs = 30000;
  static constexpr int kSongSaveMs = 1000;
  // What a line about unreadable data shows of it, and how many such lines a channel writes a second.
  static constexpr std::size_t kLostDumpBytes = 32;
  static constexpr int kLostLinesPerSecond = 20;
  // The log's bound: at most kLogBytesADay in any day, kLogBurstBytes of it at once and the rest
  // refilled evenly (about 770 bytes a second). A busy day writes below 5 MB (a day without the
  // web service, two failure lines every 6 s, about 3.3 MB); lines that peers cause are each
  // rate-limited, but not their sum.
  static constexpr std::uint64_t kLogBytesADay = 64ull * 1024 * 1024;
  static constexpr std::uint64_t kLogBurstBytes = 256 * 1024;

  struct Options {
    std::filesystem::path programFolder;
    const platform::Clock* clock = nullptr;       // nullptr: the machine's clock
    int consoleIdleSeconds = kDefaultConsoleIdleSeconds;
    // Ticks and periods of the channels (tests shorten them).
    common::TTCPServerSettings consoleSettings = common::TTCPServerSettings::ForCoreService();
    common::TTCPClientSettings linkSettings = common::TTCPClientSettings::ForCoreService();
    bool echoToStderr = false;                    // copy the window's own log lines to stderr
    // Timer periods (tests shorten them).
    int callCheckMs = kCallCheckMs;
    int musicPlayCheckMs = kMusicPlayCheckMs;
    int voiceHandsMs = kVoiceHandsMs;
    int songSaveMs = kSongSaveMs;
    int monitorTickMs = 1000;  // monitoring and message threads
    std::function<void()> stopService;            // ends the service from inside (self-update)
  };

  using ConsoleHandler = std::function<void(const TConsolePeer& peer, const std::string& packet)>;
  using ConsoleEvent = std::function<void(const TConsolePeer& peer)>;
  using LinkHandler = std::function<void(const std::string& packet)>;
  using LinkEvent = std::function<void(const std::string& ip, int port)>;
  using UdpHandler = std::function<void(const TDatagramPeer& peer, const std::string& packet)>;

  explicit TFrm_VexoServer(Options options, QObject* parent = nullptr);
  ~TFrm_VexoServer() override;
  TFrm_VexoServer(const TFrm_VexoServer&) = delete;
  TFrm_VexoServer& operator=(const TFrm_VexoServer&) = delete;

  // The start-up, in order. False when the storage cannot be opened or one of the service's own
  // listeners (console, HTTP, seat datagrams) cannot be bound: start-up stops there, the reason
  // is logged and kept in startError(), and the caller ends the service with Destroy().
  bool Create();
  const std::string& startError() const { return m_startError; }
  // The shutdown, in order; safe to call twice (the destructor calls it).
  void Destroy();

  // Packet handlers of each channel, by message code; a code without one is ignored. Set by
  // the channel areas before Create() or at any time on the main thread.
  void SetConsoleHandler(std::uint32_t code, ConsoleHandler handler);
  void SetVoiceHandler(std::uint32_t code, LinkHandler handler);
  void SetPubwinHandler(std::uint32_t code, LinkHandler handler);
  void SetUdpHandler(std::uint32_t code, UdpHandler handler);
  // Connect and disconnect hooks of each channel.
  ConsoleEvent OnConsoleOpen;
  ConsoleEvent OnConsoleClose;
  LinkEvent OnVoiceOpen;
  LinkEvent OnVoiceClose;
  LinkEvent OnPubwinOpen;
  LinkEvent OnPubwinClose;

  // Callbacks of the transports (main thread).
  void DoReadOneInfo_Console(int connNo, std::int64_t handle, int port, const std::string& ip,
                             const std::string& code, const std::string& packet);
  void DoLostReadInfo_Console(int connNo, std::int64_t handle, int port, const std::string& ip,
                              const std::string& data);
  void DoSocketOpen_Console(int connNo, std::int64_t handle, int port, const std::string& ip);
  void DoSocketClose_Console(int connNo, std::int64_t handle, int port, const std::string& ip);
  void DoReadOneInfo_Voice(const std::string& code, const std::string& packet);
  void DoLostReadInfo_Voice(const std::string& data);
  void DoSocketOpen_Voice(const std::string& ip, int port);
  void DoSocketClose_Voice(const std::string& ip, int port);
  void DoReadOneInfo_Pubwin(const std::string& code, const std::string& packet);
  void DoLostReadInfo_Pubwin(const std::string& data);
  void DoSocketOpen_Pubwin(const std::string& ip, int port);
  void DoSocketClose_Pubwin(const std::string& ip, int port);
  void DoReadOneInfo_Udp(int port, const std::string& ip, const std::string& code, const std::string& packet);
  void DoLostReadInfo_Udp(int port, const std::string& ip, const std::string& data);

  // The code text of a cut packet as a number; an unparsable text counts as 0.
  static std::uint32_t CodeFromText(const std::string& code);

  // Owned objects; null before Create() and after Destroy().
  platform::MainThread& mainThread() { return *m_mainThread; }
  common::TLog* log() const { return m_log.get(); }
  common::TTCPServerObject* consoleServer() const { return m_consoleServer.get(); }
  common::TTCPClientObject* voiceLink() const { return m_voiceLink.get(); }
  common::TTCPClientObject* billingLink() const { return m_billingLink.get(); }
  common::TUdpServerObject* udpServer() const { return m_udpServer.get(); }
  storage::TDMOperate* storage() const { return m_storage.get(); }
  TConfigCSList* config() const { return m_config.get(); }
  TRewardList* rewards() const { return m_rewards.get(); }
  TSeckillList* seckill() const { return m_seckill.get(); }
  TMonitorInfoList* monitor() const { return m_monitor.get(); }
  TCallMusicCSList* songs() const { return m_songs.get(); }
  TCallHelpObject* callHelp() const { return m_callHelp.get(); }
  TVoiceLink* voice() const { return m_voice.get(); }
  TVoiceChgObject* voiceChg() const { return m_voiceChg.get(); }
  TTimePlayObject* timePlay() const { return m_timePlay.get(); }
  TConsoleChannel* consoles() const { return m_consoles.get(); }
  TSeatChannel* seats() const { return m_seats.get(); }
  TBillingLink* billing() const { return m_billing.get(); }
  THttpServerObject* httpServer() const { return m_httpServer.get(); }
  // The web service: actions, and the workers of the web link (null before Create()).
  webapi::THttpObject* web() const { return m_web.get(); }
  TTimeGetInfoObject* webInfo() const { return m_webInfo.get(); }
  THttpCommandTable& commands() { return m_commands; }

  const ServerSettings& settings() const { return m_settings; }
  TUpdateInfo& updateInfo() { return m_updateInfo; }
  const std::filesystem::path& programFolder() const { return m_options.programFolder; }
  const std::string& musicUrlPrefix() const { return m_musicUrlPrefix; }
  const platform::Clock& clock() const { return *m_clock; }

  const std::string& caption() const { return m_caption; }
  const std::string& statusText(int panel) const { return m_status.at(static_cast<std::size_t>(panel)); }
  bool isVoiceLinked() const { return m_voiceLinked.load(); }
  bool isCreated() const { return m_created; }

  TSelfUpdate* selfUpdate() const { return m_selfUpdate.get(); }
  // Random play and the library scan, game quests, luck points (null before Create()).
  TCallMusicObject* musicWorkers() const { return m_musicWorkers.get(); }
  TQuestObject* quests() const { return m_quests.get(); }
  TGoodLuckObject* goodLuck() const { return m_goodLuck.get(); }

  // One log line from the window (also to stderr when echoing).
  void logLine(int level, std::string_view source, std::string_view text);
  // A line that a peer's packet caused: a few a second for each source, then a count.
  void logCountedLine(int level, std::string_view source, std::string_view text) { m_dispatchLog(level, source, text); }

 private:
  static constexpr const char* kLocalHost = "127.0.0.1";
  // What the link reports read (TLinkStatusTimers).
  bool IsVoiceLinked() const override;
  std::int32_t BillingLinkState() const override;
  std::int32_t BillingDatabaseFlag() const override;
  std::int32_t ProtectFailCount() const override;
  std::int32_t MusicScanState() const override;
  void SendToConsoles(const std::string& packet) override;
  void SendToControl(const std::string& json) override;
  void LogLine(int level, const std::string& source, const std::string& text) override;
  // What the monitoring threads use (TPcProtectMonObject); the shared members above serve them too.
  void SendAlert(const common::TVoicePlayRec& alert) override;
  void SendToConsole(int connNo, std::int64_t handle, int port, const std::string& ip,
                     const std::string& packet) override;
  bool ConsoleConnected(int connNo, std::int64_t handle) override;
  void SendToBilling(const std::string& packet) override;
  bool GetComputerList(std::string& reply) override;
  bool GetHardWareList(std::string& reply) override;
  bool GetTemperatureList(std::string& reply) override;
  bool GetNotice(std::string& reply) override;
  bool GetSysUrl(std::string& reply) override;
  bool DownloadProfile(const std::string& url, std::string& text) override;
  bool PostUpload(std::int32_t kind, const std::string& info, std::string& reply) override;

  void setStatus(int panel, const std::string& text);
  void readSettings();
  void createSelfUpdate();
  void createStores();
  void createTransports();
  bool createStorage();
  void createAreas();
  void createConsoleCommands();
  void routeCodes();
  bool startChannels();
  void startWorkers();
  void startTimers();
  // Saves a changed song queue; a changed list is announced to every seat seen (0x20225).
  void saveSongs();
  void notifySeatsOfSongs();
  void startWebLink();
  // The web workers' surroundings, every link wired to this window.
  TWebLinks webLinks();
  // A newer version in the update folder (main thread); the self-update takes it from here.
  void DoVersionUpdate(const TVersionUpdate& update);
  void sendToConsoles(const std::string& packet);
  // Runs one shutdown step; a failure is logged and the next step still runs.
  void guarded(const char* step, const std::function<void()>& fn);

  Options m_options;
  std::unique_ptr<platform::Clock> m_ownClock;
  const platform::Clock* m_clock = nullptr;
  platform::MainThread* m_mainThread = nullptr;  // child QObject

  ServerSettings m_settings;
  TUpdateInfo m_updateInfo;
  std::string m_musicUrlPrefix;
  std::string m_musicAddressHow;  // how the address in m_musicUrlPrefix was chosen, for the log
  std::string m_caption;
  std::array<std::string, kStatusPanelCount> m_status;
  std::atomic<bool> m_voiceLinked{false};  // main thread writes, HTTP threads read
  bool m_created = false;
  bool m_destroyed = false;
  std::string m_startError;

  std::unique_ptr<common::TLog> m_log;
  std::unique_ptr<common::TUdpServerObject> m_udpServer;
  std::unique_ptr<common::TTCPServerObject> m_consoleServer;
  std::unique_ptr<common::TTCPClientObject> m_voiceLink;
  std::unique_ptr<common::TTCPClientObject> m_billingLink;

  // Shared stores and storage.
  std::unique_ptr<TRewardList> m_rewards;
  std::unique_ptr<TConfigCSList> m_config;
  std::unique_ptr<TRewardObject> m_rewardObject;  // runs the online prize draws
  void startRewardObject();
  std::shared_ptr<common::TDownLoadObject> makeDownloads();
  // Random play, library scan, game quests and luck points, with their seat and billing codes.
  std::unique_ptr<TCallMusicObject> m_musicWorkers;
  std::unique_ptr<TQuestObject> m_quests;
  std::unique_ptr<TGoodLuckObject> m_goodLuck;
  void startMarketingWorkers();
  void stopMarketingWorkers();
  std::unique_ptr<TSeckillList> m_seckill;             // the flash sale's shared state
  std::unique_ptr<TSeckillObject> m_seckillObject;     // flash sales, quizzes, spoken schedule
  void startSeckillObject();
  std::unique_ptr<TMessageInfoList> m_messages;          // the cafe's message count
  std::unique_ptr<TMessageCheckThread> m_messageCheck;  // polls it on message_time
  std::unique_ptr<TPcProtectMonObject> m_monitorWork;   // monitoring threads over m_monitor
  std::unique_ptr<TStatisticsObject> m_statistics;      // billing statistics to the web
  void startMonitoring();
  std::unique_ptr<TMonitorInfoList> m_monitor;
  std::unique_ptr<TCallMusicCSList> m_songs;
  std::unique_ptr<storage::TDMOperate> m_storage;
  // Calls, channels and commands.
  std::unique_ptr<TCallHelpObject> m_callHelp;
  std::unique_ptr<TVolumeFileWriter> m_volumeWriter;  // created before m_voice and m_consoles, which write through it
  std::unique_ptr<TVoiceLink> m_voice;
  std::unique_ptr<TConsoleChannel> m_consoles;
  std::unique_ptr<TSeatChannel> m_seats;
  std::unique_ptr<TBillingLink> m_billing;
  std::unique_ptr<TCallHelpCommand> m_callHelpCommand;
  std::unique_ptr<TSeatHttpCommands> m_seatCommands;
  std::unique_ptr<TVoiceChgObject> m_voiceChg;
  std::unique_ptr<TTimePlayObject> m_timePlay;
  std::unique_ptr<TConsoleHttpCommands> m_consoleCommands;
  std::unique_ptr<TConsoleWebLink> m_consoleWeb;
  THttpCommandTable m_commands;
  std::unique_ptr<THttpServerObject> m_httpServer;
  std::unique_ptr<TSelfUpdate> m_selfUpdate;
  QTimer* m_songSaveTimer = nullptr;  // child QObject
  // Web link: the actions (the console's log-in commands use them too), the nine web workers (the kept clock among them), the link reports.
  std::unique_ptr<webapi::TDllHttp> m_transport;  // outlives m_web, which calls it
  std::unique_ptr<webapi::THttpObject> m_web;
  std::unique_ptr<TTimeGetInfoObject> m_webInfo;
  TLinkStatusTimers* m_linkTimers = nullptr;  // child QObject

  // Lines about unreadable data, per channel: a flood writes a few lines, not one per chunk.
  common::TRateLimit m_consoleLostLog{std::chrono::seconds(1), kLostLinesPerSecond};
  common::TRateLimit m_udpLostLog{std::chrono::seconds(1), kLostLinesPerSecond};
  common::TRateLimit m_voiceLostLog{std::chrono::seconds(1), kLostLinesPerSecond};
  common::TRateLimit m_billingLostLog{std::chrono::seconds(1), kLostLinesPerSecond};
  // Packets whose handler failed: what a peer sends may cause one per packet.
  common::TCountedLog m_dispatchLog{[this](int level, std::string_view source,
                                           std::string_view text) { logLine(level, source, text); },
                                    std::chrono::seconds(1), kLostLinesPerSecond};

  std::map<std::uint32_t, ConsoleHandler> m_consoleHandlers;
  std::map<std::uint32_t, LinkHandler> m_voiceHandlers;
  std::map<std::uint32_t, LinkHandler> m_pubwinHandlers;
  std::map<std::uint32_t, UdpHandler> m_udpHandlers;
  // Seat reports go to the seat channel where they are read, until a handler of their codes is
  // set in its place (main thread writes, the datagram listener reads).
  std::atomic<bool> m_reportsOnReceive{true};
};

}  // namespace quorvan::core
