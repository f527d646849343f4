#pragma once

#include "common/SettingsFile.h"
#include "common/TRateLimit.h"
#include "common/protocol/TVolumeSetRec.h"
#include "voice/TPlayTTsInfo.h"

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace quorvan::platform {
class MainThread;
}
namespace quorvan::common {
class TDownLoadObject;
class TLog;
class TTCPClientObject;
class TTCPServerObject;
class TUdpServerObject;
}  // namespace quorvan::common

namespace quorvan::voice {

class TChgTextVoiceObject;
class TFrm_Volume;
class TSoundServer;
class TVoicePlay;

// Voice.Ini [Settings].
struct VoxhallSettings {
  int ServerPort = 9997;
  std::string NextVoiceIp = "127.0.0.1";
  int NextVoicePort = 9997;
  int LogType = 1;
  bool DownLoadIsUtf8 = false;
  // The core's address; empty: any address.
  std::string ServerIp;

  static VoxhallSettings Read(const std::filesystem::path& programFolder);
  // Voice.Ini's keys with their defaults, and the start's check of the file: written with every
  // default when missing, otherwise each key it does not read named. Returns the lines to log.
  static std::vector<common::SettingsKey> Keys();
  static std::vector<common::SettingsFile::Note> PrepareFile(const std::filesystem::path& programFolder);
  bool Forwards() const { return !NextVoiceIp.empty() && NextVoiceIp != "127.0.0.1"; }
  bool AdmitsCore(const std::string& ip) const { return ServerIp.empty() || ip == ServerIp; }
  // An update notice makes this program fetch and run an archive from the sender: with ServerIp
  // empty only a core on this machine (its loopback or one of its own addresses) may send one.
  bool AdmitsUpdateFrom(const std::string& ip) const;
};

// Where a 0x20406 entry goes: the folder (relative to the program folder) and the address.
struct VoiceDownloadEntry {
  std::string folder;
  std::string url;
  bool operator==(const VoiceDownloadEntry&) const = default;
};

// The voice program's main window: its channels (TCP server for the core service, UDP discovery
// answer, forwarding client to a next voice program), the handling of every packet, the idle
// report, voice-file downloads, the volume pop-up, the update trigger and the tray.
class TFrm_Voxhall : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kIdleLimitSeconds = 300;
  static constexpr int kUserInfoMax = 100;
  static constexpr std::uint8_t kStartVolumes[4] = {100, 100, 70, 80};
  // The log's bound: at most kLogBytesADay in any day, kLogBurstBytes of it at once and the rest
  // refilled evenly (about 770 bytes a second). A busy day writes a few MB (about 1 KB an
  // announcement, 1.9 MB of idle reports); a flood of packets from any peer wrote gigabytes.
  static constexpr std::uint64_t kLogBytesADay = 64ull * 1024 * 1024;
  static constexpr std::uint64_t kLogBurstBytes = 256 * 1024;

  struct Options {
    std::filesystem::path programFolder;
    // The program file (the updater's restart) and the command of the log-on start entry.
    std::string programPath;
    std::string autostartCommand;
    int voiceFreeCheckMs = 5000;
    int voiceHandsMs = 120000;
    int closeDelayMs = 500;
    // Writes the carried updater to <folder>/<name>; false when it cannot. Empty: the carried one.
    std::function<bool(const std::string& folder, const std::string& name)> extractUpdateExe;
    // Starts the updater with its arguments; false when it cannot. Empty: started detached.
    std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& args)> startUpdater;
    // Whether the desktop has a system tray host. Empty: asked of the display.
    std::function<bool()> hasTrayHost;
  };

  explicit TFrm_Voxhall(platform::MainThread& main, Options options, QWidget* parent = nullptr);
  ~TFrm_Voxhall() override;

  // Start-up steps that need the window built: channels, timers. False when the TCP port could
  // not be bound (the window shows it; the program goes on without a listener).
  bool StartChannels();
  // "退出": leave for good.
  void N_CloseClick();
  // WM_VOI_ACTIVATE from a second start.
  void ActivateFromOtherInstance();
  // WM_VOI_VOLUME from the pop-up.
  void OnVolumeMessage(quint32 wParam, quint32 lParam);
  void But_VolumeClick();
  void But_OkClick();

  // Packet handlers (main thread).
  void DoReadOneInfo(int connNo, std::int64_t handle, int peerPort, const std::string& peerIp, const std::string& code,
                     const std::string& packet);
  void Timer_VoiceFreeCheckTimer();
  void Timer_DoUpdateTimer();
  void Timer_VoiceHandsTimer();

  // The folders and files of 0x20406, as they go to the download queue (nothing for a refused entry).
  static std::vector<VoiceDownloadEntry> DownloadEntries(std::uint8_t kind, const std::string& subFolder,
                                                         const std::string& url);
  static const std::vector<std::string>& StockVoiceFiles();

  const VoxhallSettings& Settings() const { return m_settings; }
  common::TVolumeSetRec Volumes() const { return m_volumes; }
  TVoicePlay& Queue() { return *m_queue; }
  int ListeningPort() const;
  bool CloseToTray() const { return m_closeToTray; }
  TFrm_Volume* VolumeForm() const { return m_volumeForm; }
  std::string OwnVersion() const { return m_ownVersion; }
  // After the installed update step installed a new version: what main starts once the program
  // has ended; empty otherwise.
  const std::string& RestartProgram() const { return m_restartProgram; }

  QLabel* Lbl_Link = nullptr;
  QLabel* Lbl_Version = nullptr;
  QLabel* Lbl_PlayError = nullptr;
  // Shown while no sound server answers (its reason as the tip).
  QLabel* Lbl_SoundServer = nullptr;
  QPushButton* But_Volume = nullptr;
  QPushButton* But_Ok = nullptr;
  QCheckBox* Cb_Auto = nullptr;

 signals:
  // The window closed for good (exit command or update).
  void exitRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  static constexpr int kReceivedLinesPerSecond = 50;
  static constexpr int kLostLinesPerSecond = 20;
  static constexpr int kLinkLinesPerSecond = 5;
  static constexpr int kDownloadLinesPerSecond = 5;
  // How soon after a line was left out its count is looked at, to be written once the events
  // stopped (again while they go on).
  static constexpr int kUntoldLinesCheckMs = 1100;
  // What a line shows of data that could not be read, and of a packet received or sent.
  static constexpr std::size_t kLostDumpBytes = 32;
  static constexpr std::size_t kPacketShownBytes = 256;

  void buildWindow();
  // Sends the window to the tray: hidden with a tray host, minimised without one
  // (a hidden window could never be brought back there).
  void sendToTray();
  // Hides the window to the tray when there is a tray host; false (nothing done) otherwise.
  bool hideToTray();
  bool trayHost() const;
  void log(int level, const std::string& source, const std::string& text) const;
  // Writes the counts of connections opened and closed, of download records refused or waiting,
  // and of announcements that came with no sound server, that no line has told of yet: once they have stopped coming (a timer started when a
  // line is left out), and all of them at the stop.
  void logUntold(bool atStop);
  std::uint64_t untold() const;
  // A counted line was left out: its count is looked at a moment later.
  void untoldLater();
  void DoVoiceEnd(const TOneTTsInfo& step);
  // The done report to the requester, without a line.
  void reportDone(const TOneTTsInfo& step);
  void DoVoiceChgOver(const std::string& id, bool result, const std::string& userInfo);
  bool answer(const std::string& userInfo, const std::string& packet);
  void onDownload(const std::string& packet);
  void onUpdateInfo(const std::string& peerIp, const std::string& packet);
  void setLink(const QString& text, const QColor& color);
  // Asks for the sound server, off the main thread; logs when there is none (at start and at each
  // announcement) and shows it on the link label. An announcement that comes while the answer is
  // awaited is named in the log once the answer of a probe begun after it comes.
  void checkSoundServer(const std::string& source, const std::string& announcementId);
  void soundServerAnswered(bool reachable, const std::string& why, std::uint64_t probe);
  void logNoSoundServer(const std::string& source, const std::string& announcementId, const std::string& why);
  std::string packetForLog(const std::string& data) const;
  // A packet from an address other than ServerIp: counted, logged at most every few seconds.
  void refuse(const std::string& ip);

  platform::MainThread& m_main;
  Options m_options;
  VoxhallSettings m_settings;
  bool m_updateAllowed = true;
  bool m_updateAsked = false;  // waiting for the installed update step
  std::string m_restartProgram;
  std::string m_ownVersion;
  std::string m_newVersion;
  std::string m_updateUrl;
  std::string m_updateFile;
  std::string m_lastIp;
  QString m_linkText;
  QColor m_linkColor;
  bool m_soundMissing = false;
  std::string m_soundWhy;  // why no sound server answers, for the label's tip
  // Announcements taken in while the sound server's answer was awaited, with the probe that answers.
  struct SoundAsked {
    std::string source;
    std::string id;
    std::uint64_t probe = 0;
  };
  std::vector<SoundAsked> m_soundAsked;
  bool m_soundAnsweredOnce = false;
  bool m_closeToTray = true;
  std::uint32_t m_lastPurgeTick = 0;
  // Since when the queue has been empty, in epoch seconds; 0 while it holds a voice. A voice taken in
  // or ended restarts it, so a voice heard between two checks is not counted as idle time.
  std::int64_t m_idleSince = 0;
  common::TVolumeSetRec m_volumes{100, 100, 70, 80};
  bool m_shownOnce = false;
  std::uint64_t m_refused = 0;
  std::int64_t m_refusedLoggedMs = 0;
  // Peers whose update notice was refused: each is logged once.
  std::set<std::string> m_refusedUpdatePeers;
  std::uint64_t m_ttsDropped = 0;
  std::int64_t m_ttsDroppedLoggedMs = 0;
  // A flood of packets or junk writes a few counted lines a second, not one line each.
  common::TRateLimit m_heartbeatLog{std::chrono::seconds(60), 1};
  common::TRateLimit m_receivedLog{std::chrono::seconds(1), kReceivedLinesPerSecond};
  common::TRateLimit m_sentLog{std::chrono::seconds(1), kReceivedLinesPerSecond};
  common::TRateLimit m_lostReadLog{std::chrono::seconds(1), kLostLinesPerSecond};
  common::TRateLimit m_lostSendLog{std::chrono::seconds(1), kLinkLinesPerSecond};
  // Any peer may connect and close at speed: a few counted lines a second.
  common::TCountedLines m_openLines{std::chrono::seconds(1), kLinkLinesPerSecond};
  common::TCountedLines m_closeLines{std::chrono::seconds(1), kLinkLinesPerSecond};
  // So may any peer send download records by the thousand.
  common::TCountedLines m_downloadRefusedLines{std::chrono::seconds(1), kDownloadLinesPerSecond};
  common::TCountedLines m_downloadWaitsLines{std::chrono::seconds(1), kDownloadLinesPerSecond};
  // And announcements while no sound server answers.
  common::TCountedLines m_noSoundLines{std::chrono::seconds(1), kLinkLinesPerSecond};

  std::unique_ptr<common::TLog> m_log;
  std::unique_ptr<TSoundServer> m_sound;
  std::unique_ptr<common::TDownLoadObject> m_download;
  std::unique_ptr<TChgTextVoiceObject> m_converter;
  std::unique_ptr<TVoicePlay> m_queue;
  std::unique_ptr<common::TTCPServerObject> m_server;
  std::unique_ptr<common::TUdpServerObject> m_udp;
  std::unique_ptr<common::TTCPClientObject> m_forward;
  TFrm_Volume* m_volumeForm = nullptr;
  QSystemTrayIcon* m_tray = nullptr;
  QMenu* m_trayMenu = nullptr;

  QTimer Timer_VoiceFreeCheck;
  QTimer Timer_DoUpdate;
  QTimer Timer_Close;
  QTimer Timer_VoiceHands;
  QTimer m_untoldLinesTimer;
};

}  // namespace quorvan::voice
