/*
 * Main window of the voice endpoint. It reads Voice.Ini, then listens on TCP for packets from the
 * core and hands each admitted one to the announcement queue, the speech converter, the
 * downloader, the volume settings or the self-update path. When a next voice host is configured,
 * each admitted packet is also forwarded there. A UDP listener answers discovery probes. Answers
 * go back through a "connNo,handle,port,ip" text that each job carries from its packet. The
 * constructor builds everything, and StartChannels must follow it to open the ports. Closing the
 * window only hides it; the exit command ends the program.
 */
#include "voice/TFrm_Voxhall.h"

#include "common/TDownLoadObject.h"
#include "common/TLog.h"
#include "common/TInstalledUpdateWait.h"
#include "common/TSelfUpdateStart.h"
#include "common/UExeUpdate.h"
#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/transport/TTCPClientObject.h"
#include "common/transport/TTCPServerObject.h"
#include "common/transport/TUdpServerObject.h"
#include "common/ui/TrayMenuInWindow.h"
#include "platform/FileVersion.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/TrayHost.h"
#include "voice/TChgTextVoiceObject.h"
#include "voice/TFrm_Volume.h"
#include "voice/TMediaPlayer.h"
#include "voice/TSoundServer.h"
#include "voice/TVoicePlay.h"
#include "voice/VoicePaths.h"
#include "voice/VoxhallAutostart.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QNetworkInterface>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

namespace quorvan::voice {
namespace {

constexpr const char* kCaption = "网吧Velquist-语音端";
// Shared by the refused-peer and dropped-speech-job lines: at most one such line per 10 s.
constexpr std::int64_t kRefusedLogIntervalMs = 10000;
// Peers remembered for the one line each refused update notice gets.
constexpr std::size_t kRefusedPeersKept = 1024;
// The heads of the counted lines about download records.
constexpr const char* kDownloadRefused = "voice download refused: ";
constexpr const char* kDownloadWaits = "voice download waits: ";
// The banner's badge while no sound server answers.
constexpr const char* kNoSoundServerBadge = "无声音服务!";
// The head of the line that counts announcements that came with no sound server, not logged.
constexpr const char* kNoSoundServerCounted = "no sound server as announcements came: ";
// Announcements named in the log once a sound server's awaited answer comes; more are not named.
constexpr std::size_t kSoundAskedKept = 64;

// Strips spaces, tabs, CR and LF from both ends. A text made only of these gives an empty string.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Cuts a UTF-8 text to at most n characters.
std::string cutChars(const std::string& s, int n) {
  const QString q = QString::fromStdString(s);
  // The count is in QString (UTF-16) units, so a character outside the Basic Multilingual Plane
  // counts as two. A text short enough is returned unchanged.
  return q.size() <= n ? s : q.left(n).toStdString();
}

// Accepts an optional sign followed by digits only. "+12" gives 12, while "-", "1 2" and "" give
// false. A value beyond 64 bits makes stoll throw, which also gives false.
bool parseInt64(const std::string& s, std::int64_t& out) {
  if (s.empty()) return false;
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i >= s.size()) return false;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  try {
    out = std::stoll(s);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::uint32_t tickCount() {
  // Started on the first call. It is used only when /proc/uptime cannot be read.
  static QElapsedTimer since;
  if (!since.isValid()) since.start();
  // The machine's uptime in ms, as the original read it (wraps at 32 bits).
  std::FILE* f = std::fopen("/proc/uptime", "r");
  if (f) {
    double seconds = 0;
    const int n = std::fscanf(f, "%lf", &seconds);
    std::fclose(f);
    // Truncated to 32 bits, the count starts again from zero about every 49.7 days; the purge in
    // Timer_VoiceFreeCheckTimer handles a count smaller than the last.
    if (n == 1) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds * 1000.0));
  }
  return static_cast<std::uint32_t>(since.elapsed());
}

QPixmap drawBanner() {
  // 230×60 matches the banner label's geometry in buildWindow.
  QPixmap pixmap(230, 60);
  QPainter p(&pixmap);
  QLinearGradient g(0, 0, 230, 60);
  g.setColorAt(0, QColor(0x1E, 0x6F, 0xD9));
  g.setColorAt(1, QColor(0x4F, 0xB3, 0xF6));
  p.fillRect(pixmap.rect(), g);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPointSize(13);
  font.setBold(true);
  p.setFont(font);
  p.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromUtf8(kCaption));
  return pixmap;
}

QIcon drawTrayIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1E, 0x6F, 0xD9));
  p.setPen(Qt::NoPen);
  p.drawEllipse(1, 1, 30, 30);
  p.setBrush(Qt::white);
  const QPointF speaker[] = {{8, 12}, {13, 12}, {19, 7}, {19, 25}, {13, 20}, {8, 20}};
  p.drawPolygon(speaker, 6);
  return QIcon(pixmap);
}

}  // namespace

// Each key falls back to the struct's own default value when it is missing.
VoxhallSettings VoxhallSettings::Read(const std::filesystem::path& programFolder) {
  platform::IniFile ini(programFolder / "Voice.Ini");
  VoxhallSettings s;
  s.ServerPort = ini.readInteger("Settings", "ServerPort", s.ServerPort);
  s.NextVoiceIp = ini.readString("Settings", "NextVoiceIp", s.NextVoiceIp);
  s.NextVoicePort = ini.readInteger("Settings", "NextVoicePort", s.NextVoicePort);
  s.LogType = ini.readInteger("Settings", "LogType", s.LogType);
  s.DownLoadIsUtf8 = ini.readBool("Settings", "DownLoadIsUtf8", s.DownLoadIsUtf8);
  // ServerIp is trimmed, so a value of spaces counts as unset.
  s.ServerIp = QString::fromStdString(ini.readString("Settings", "ServerIp", "")).trimmed().toStdString();
  return s;
}

// With ServerIp set, only that exact text is admitted. Otherwise only loopback or one of this
// machine's own addresses is, with an IPv4-mapped IPv6 peer compared as IPv4. A peer text that
// does not parse is refused.
bool VoxhallSettings::AdmitsUpdateFrom(const std::string& ip) const {
  if (!ServerIp.empty()) return ip == ServerIp;
  const QHostAddress peer(QString::fromStdString(ip));
  if (peer.isNull()) return false;
  if (peer == QHostAddress(QHostAddress::LocalHost) || peer == QHostAddress(QHostAddress::LocalHostIPv6)) return true;
  const auto own = QNetworkInterface::allAddresses();
  return std::any_of(own.begin(), own.end(), [&](const QHostAddress& a) { return a.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4); });
}

std::vector<common::SettingsKey> VoxhallSettings::Keys() {
  // Each default is taken from a default-built settings object, so Keys and Read cannot disagree.
  // A bool is written as "1" or "0".
  const VoxhallSettings s{};
  return {{"Settings", "ServerPort", std::to_string(s.ServerPort)},
          {"Settings", "ServerIp", s.ServerIp},
          {"Settings", "NextVoiceIp", s.NextVoiceIp},
          {"Settings", "NextVoicePort", std::to_string(s.NextVoicePort)},
          {"Settings", "LogType", std::to_string(s.LogType)},
          {"Settings", "DownLoadIsUtf8", s.DownLoadIsUtf8 ? "1" : "0"}};
}

std::vector<common::SettingsFile::Note> VoxhallSettings::PrepareFile(const std::filesystem::path& programFolder) {
  // The notes come back before any log exists; the constructor logs them once the log has started.
  return common::SettingsFile::PrepareAtStart(common::SettingsFile(programFolder / "Voice.Ini", "Voxhall", Keys()),
                                              programFolder);
}

TFrm_Voxhall::TFrm_Voxhall(platform::MainThread& main, Options options, QWidget* parent)
    : QWidget(parent), m_main(main), m_options(std::move(options)) {
  const auto& folder = m_options.programFolder;
  // Built first, because the steps below fill Lbl_Version, Lbl_PlayError and Cb_Auto.
  buildWindow();
  m_ownVersion = platform::OwnFileVersion();
  Lbl_Version->setText(QString::fromUtf8("当前版本：V") + QString::fromStdString(m_ownVersion));
  std::error_code ec;
  // Failures are ignored here; a missing folder shows up later, when a file is written to it.
  std::filesystem::create_directories(folder / kDefaultVoiceFolder, ec);
  std::filesystem::create_directories(folder / kCustomVoiceFolder, ec);
  std::filesystem::create_directories(folder / kDefaultVoiceFolder / kConVoiceFolder, ec);

  Lbl_PlayError->setVisible(false);

  const std::string command = m_options.autostartCommand;
  // Checked only when an autostart command is known and the stored entry equals it exactly.
  Cb_Auto->setChecked(!command.empty() && VoxhallAutostart::ReadCommand(VoxhallAutostart::kEntryName) == command);
  VoxhallAutostart::Remove(VoxhallAutostart::kOldEntryName);

  const auto settingsNotes = VoxhallSettings::PrepareFile(folder);
  m_settings = VoxhallSettings::Read(folder);
  // Read once at start; it later becomes offer.allowed for each update offer.
  m_updateAllowed = common::TakeUpdateFlag(folder);
  if (!m_options.extractUpdateExe) {
    // Used only when the options bring no extractor of their own.
    m_options.extractUpdateExe = [folder](const std::string& sub, const std::string& name) {
      return common::ExtractUpdateExe(folder, sub, name);
    };
  }
  if (!m_options.startUpdater) {
    // With no starter given, the updater is started detached in its own folder, and a positive
    // process ID counts as started.
    m_options.startUpdater = [](const std::filesystem::path& program, const std::vector<std::string>& args) {
      platform::SpawnOptions spawn;
      spawn.workingDirectory = program.parent_path();
      return platform::SpawnDetached(program, args, spawn) > 0;
    };
  }

  // Made only now, because LogType comes from the settings read just above.
  m_log = std::make_unique<common::TLog>(m_settings.LogType, folder, common::TLog::kDefaultRetentionDays);
  // Any peer may send announcements and junk at speed; the lines they cause are each rate-limited,
  // and the bytes of them all are held to the day's bound.
  m_log->setDayBound(kLogBytesADay, kLogBurstBytes);
  m_log->Start();
  for (const auto& note : settingsNotes) log(note.logLevel(), "TFrm_Voxhall.FormCreate", note.text);

  // The media player check: without the audio back end or GStreamer's decoders no player can be
  // made, and every announcement would fail; say so on the window instead of going quiet.
  if (!TMediaPlayer().Available()) {
    Lbl_PlayError->setVisible(true);
    log(1, "TFrm_Voxhall.FormCreate", "no media player can be made: the audio back end or the GStreamer decoders are missing");
  }
  // An empty ID only starts a probe; no announcement waits on its answer.
  checkSoundServer("TFrm_Voxhall.FormCreate", "");

  auto downloadOptions = common::TDownLoadOptions::Voice(m_settings.DownLoadIsUtf8);
  downloadOptions.log = [this](int level, std::string_view source, std::string_view text) {
    log(level, std::string(source), std::string(text));
  };
  m_download = std::make_unique<common::TDownLoadObject>(folder, downloadOptions);

  m_converter = std::make_unique<TChgTextVoiceObject>(m_main, folder);
  // The converted text is not needed for the answer, so it is dropped here.
  m_converter->OnChgOver = [this](const std::string& id, bool result, const std::string& userInfo, const std::string&) {
    DoVoiceChgOver(id, result, userInfo);
  };
  m_converter->Start();

  m_queue = std::make_unique<TVoicePlay>(
      folder, (folder / "TtsSaveList.tsl").string(), 1, 2,
      [this](int level, const std::string& source, const std::string& text) { log(level, source, text); });
  m_queue->OnVoiceEnd = [this](const TOneTTsInfo& step) { DoVoiceEnd(step); };
  // Any peer may send refused announcements by the thousand: each is answered, and only the
  // queue's counted line tells of them.
  m_queue->OnVoiceRefused = [this](const TOneTTsInfo& step) { reportDone(step); };

  // The TCP server, the UDP listener and the forward client all share this one framer.
  const auto& framer = common::TPacketFramer::ForProgram(common::TProgramKind::Voice);
  m_server = std::make_unique<common::TTCPServerObject>(m_main, m_settings.ServerPort, framer, kIdleLimitSeconds,
                                                         common::TTCPServerSettings::ForVoice());
  // Every framed TCP packet goes through DoReadOneInfo, which decides who may be heard.
  m_server->OnReadOneInfo = [this](int connNo, std::int64_t handle, int port, const std::string& ip,
                                   const std::string& code, const std::string& packet) {
    DoReadOneInfo(connNo, handle, port, ip, code, packet);
  };
  m_server->OnLostReadInfo = [this](int, std::int64_t, int port, const std::string& ip, const std::string& data) {
    std::uint64_t suppressed = 0;
    if (!m_lostReadLog.Hit(suppressed)) return;
    log(0, "TFrm_Voxhall.DoLostReadInfo", "解析信息失败：" + ip + "," + std::to_string(port) + "," +
                                              common::BytesToHexHead(data, kLostDumpBytes) +
                                              common::NotLoggedSuffix(suppressed));
  };
  m_server->OnSendOverInfo = [this](int, std::int64_t, int port, const std::string& ip, const std::string& data) {
    std::uint64_t suppressed = 0;
    if (!m_sentLog.Hit(suppressed)) return;
    log(0, "TFrm_Voxhall.DoSendOverInfo", "发送信息成功：" + ip + "," + std::to_string(port) + "," + packetForLog(data) +
                                              common::NotLoggedSuffix(suppressed));
  };
  m_server->OnLostSendInfo = [this](int, std::int64_t, int port, const std::string& ip, const std::string& data) {
    std::uint64_t suppressed = 0;
    if (!m_lostSendLog.Hit(suppressed)) return;
    log(0, "TFrm_Voxhall.DoLostSendInfo", "发送信息失败：" + ip + "," + std::to_string(port) + "," + packetForLog(data) +
                                              common::NotLoggedSuffix(suppressed));
  };
  m_server->OnSocketOpen = [this](int, std::int64_t, int port, const std::string& ip) {
    std::uint64_t left = 0;
    std::uint64_t total = 0;
    // Once the line limit is reached, Hit returns false and only counts. The timer then writes one
    // counted line later.
    if (m_openLines.Hit(left, total)) {
      log(0, "TFrm_Voxhall.DoSocketOpen", "客户端连接：" + ip + "," + std::to_string(port) + common::NotLoggedSuffix(left));
    } else {
      untoldLater();
    }
    // Only the core's address changes the link label and m_lastIp.
    if (!m_settings.AdmitsCore(ip)) return;
    m_lastIp = ip;
    setLink(QString::fromUtf8("服务端连接成功,IP:") + QString::fromStdString(ip), Qt::blue);
  };
  m_server->OnSocketClose = [this](int, std::int64_t, int port, const std::string& ip) {
    std::uint64_t left = 0;
    std::uint64_t total = 0;
    if (m_closeLines.Hit(left, total)) {
      log(0, "TFrm_Voxhall.DoSocketClose",
          "客户端断开连接：" + ip + "," + std::to_string(port) + common::NotLoggedSuffix(left));
    } else {
      untoldLater();
    }
    // The close of some other peer leaves the label as it is.
    if (ip == m_lastIp) setLink(QString::fromUtf8("服务端断开连接,IP:") + QString::fromStdString(ip), Qt::red);
  };

  m_udp = std::make_unique<common::TUdpServerObject>(m_main, framer, common::TUdpServerObject::ReplyFn{},
                                                      common::TUdpServerSettings::ForVoice());
  m_udp->OnReadOneInfo = [this](int peerPort, const std::string& ip, const std::string& code, const std::string& packet) {
    if (common::TPacketFramer::CodeFromText(code) != common::MSG_DISCOVER) return;
    // The reply port comes from the probe's header parameter, not from the port the probe was sent
    // from. Values outside 1..65535 are refused.
    const std::int32_t port = common::TPacketHeaderRec::ParamOf(packet);
    if (port <= 0 || port > 65535) {
      log(1, "TFrm_Voxhall.DoReadOneInfo_Udp", "discovery probe from " + ip + " names no usable port " + std::to_string(port));
      return;
    }
    (void)peerPort;
    m_udp->SendFromListener(ip, port, std::string(common::kDiscoverAnswer));
  };
  m_udp->OnLostReadInfo = [this](int port, const std::string& ip, const std::string& data) {
    std::uint64_t suppressed = 0;
    if (!m_lostReadLog.Hit(suppressed)) return;
    log(0, "TFrm_Voxhall.DoLostReadInfo_Udp", "解析信息失败：" + ip + "," + std::to_string(port) + "," +
                                                  common::BytesToHexHead(data, kLostDumpBytes) +
                                                  common::NotLoggedSuffix(suppressed));
  };

  // Each timer below is single-shot, and its handler starts it again when done, so a slow pass
  // never overlaps the next.
  Timer_VoiceFreeCheck.setInterval(m_options.voiceFreeCheckMs);
  Timer_VoiceFreeCheck.setSingleShot(true);
  connect(&Timer_VoiceFreeCheck, &QTimer::timeout, this, &TFrm_Voxhall::Timer_VoiceFreeCheckTimer);
  Timer_DoUpdate.setInterval(300);
  Timer_DoUpdate.setSingleShot(true);
  connect(&Timer_DoUpdate, &QTimer::timeout, this, &TFrm_Voxhall::Timer_DoUpdateTimer);
  Timer_Close.setInterval(m_options.closeDelayMs);
  Timer_Close.setSingleShot(true);
  connect(&Timer_Close, &QTimer::timeout, this, [this] { sendToTray(); });
  Timer_VoiceHands.setInterval(m_options.voiceHandsMs);
  Timer_VoiceHands.setSingleShot(true);
  connect(&Timer_VoiceHands, &QTimer::timeout, this, &TFrm_Voxhall::Timer_VoiceHandsTimer);
  m_untoldLinesTimer.setInterval(kUntoldLinesCheckMs);
  m_untoldLinesTimer.setSingleShot(true);
  // Starts itself again while any count is still waiting to be written.
  connect(&m_untoldLinesTimer, &QTimer::timeout, this, [this] {
    logUntold(false);
    if (untold() > 0) m_untoldLinesTimer.start();
  });

  m_volumeForm = new TFrm_Volume(this);
  // The pop-up's packed words come back into OnVolumeMessage, which applies them and tells the
  // core.
  m_volumeForm->OnVolumeMessage = [this](quint32 w, quint32 l) { OnVolumeMessage(w, l); };
}

TFrm_Voxhall::~TFrm_Voxhall() {
  // The timers stop first, so none fires into members being torn down.
  Timer_VoiceFreeCheck.stop();
  Timer_VoiceHands.stop();
  m_untoldLinesTimer.stop();
  if (m_download) m_download->Stop();
  if (m_server) m_server->Stop();
  // Written after the server stops, so no new counts arrive. Passing true lets TakeUntoldLine
  // write its last lines.
  logUntold(true);
  if (m_converter) m_converter->Stop();
  if (m_forward) m_forward->Stop();
  if (m_udp) m_udp->Stop();
  // The queue goes first, because its callbacks reach the server through answer.
  m_queue.reset();
  m_converter.reset();
  m_udp.reset();
  m_server.reset();
  m_download.reset();
  m_forward.reset();
  // The log stops last, so the lines from the steps above are still written.
  if (m_log) m_log->Stop();
}

void TFrm_Voxhall::buildWindow() {
  setObjectName("Frm_Voxhall");
  setWindowTitle(QString::fromUtf8(kCaption));
  // A fixed 230×161 window with minimise and close buttons and no resizing.
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
  setFixedSize(230, 161);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  auto* banner = new QLabel(this);
  banner->setObjectName("Image1");
  banner->setGeometry(0, 0, 230, 60);
  banner->setPixmap(drawBanner());

  // A missing sound server is told on the banner's free strip below the caption, so the link's
  // text below keeps all of its line.
  Lbl_SoundServer = new QLabel(QString::fromUtf8(kNoSoundServerBadge), this);
  Lbl_SoundServer->setObjectName("Lbl_SoundServer");
  Lbl_SoundServer->setAlignment(Qt::AlignCenter);
  Lbl_SoundServer->setStyleSheet("color: white; background-color: #D32F2F;");
  // This sits in the banner's lower strip (y 42–59 of its 60), right of centre.
  Lbl_SoundServer->setGeometry(134, 42, 92, 17);
  Lbl_SoundServer->hide();

  // Hidden until the constructor finds that no media player can be made.
  Lbl_PlayError = new QLabel(QString::fromUtf8("Windows Media Play版本太低,或文件被破坏,请升级至10.0以后的版本!"), this);
  Lbl_PlayError->setObjectName("Lbl_PlayError");
  Lbl_PlayError->setWordWrap(true);
  Lbl_PlayError->setStyleSheet("color: red;");
  Lbl_PlayError->setGeometry(8, 62, 214, 34);
  Lbl_PlayError->hide();

  Lbl_Link = new QLabel(QString::fromUtf8("等待服务端连接..."), this);
  Lbl_Link->setObjectName("Lbl_Link");
  Lbl_Link->setGeometry(8, 66, 214, 20);

  But_Volume = new QPushButton(QString::fromUtf8("音量控制"), this);
  But_Volume->setObjectName("But_Volume");
  But_Volume->setGeometry(8, 98, 80, 26);
  But_Ok = new QPushButton(QString::fromUtf8("确定"), this);
  But_Ok->setObjectName("But_Ok");
  But_Ok->setGeometry(142, 98, 80, 26);
  Cb_Auto = new QCheckBox(QString::fromUtf8("开机启动"), this);
  Cb_Auto->setObjectName("Cb_Auto");
  Cb_Auto->setGeometry(8, 134, 90, 20);
  Lbl_Version = new QLabel(this);
  Lbl_Version->setObjectName("Lbl_Version");
  Lbl_Version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Lbl_Version->setGeometry(100, 134, 122, 20);

  connect(But_Volume, &QPushButton::clicked, this, &TFrm_Voxhall::But_VolumeClick);
  connect(But_Ok, &QPushButton::clicked, this, &TFrm_Voxhall::But_OkClick);

  const QIcon icon = drawTrayIcon();
  setWindowIcon(icon);
  m_trayMenu = new QMenu(this);
  m_trayMenu->setObjectName("PopupMenu_Sys");
  QAction* show = m_trayMenu->addAction(QString::fromUtf8("显示"));
  show->setObjectName("N1");
  m_trayMenu->addSeparator();
  QAction* quit = m_trayMenu->addAction(QString::fromUtf8("退出"));
  quit->setObjectName("N_Close");
  // "显示" and a tray click both restore the window the same way.
  connect(show, &QAction::triggered, this, &TFrm_Voxhall::ActivateFromOtherInstance);
  connect(quit, &QAction::triggered, this, &TFrm_Voxhall::N_CloseClick);
  m_tray = new QSystemTrayIcon(icon, this);
  m_tray->setObjectName("RzTrayIcon");
  m_tray->setToolTip(QString::fromUtf8(kCaption));
  m_tray->setContextMenu(m_trayMenu);
  connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) ActivateFromOtherInstance();
  });
  // Without a system tray the icon stays hidden; hideToTray shows it once a tray host appears.
  if (QSystemTrayIcon::isSystemTrayAvailable()) m_tray->show();
  ui::OfferTrayMenuInWindow(this, m_trayMenu, [this] { return trayHost(); });
}

// Opens the channels after construction. The forward client comes first, and its heartbeat timer
// runs only when forwarding is set. The result is the TCP listen outcome alone: a failed UDP
// listen is logged and changes nothing else.
bool TFrm_Voxhall::StartChannels() {
  if (m_settings.Forwards()) {
    m_forward = std::make_unique<common::TTCPClientObject>(
        m_main, m_settings.NextVoiceIp, common::TPacketFramer::ForProgram(common::TProgramKind::Voice),
        m_settings.NextVoicePort, common::TTCPClientSettings::ForVoice());
    m_forward->OnNameUnreachedInfo = [this](const std::string& line) { log(1, "TFrm_Voxhall.Forward", line); };
    m_forward->Start();
    Timer_VoiceHands.start();
  }
  const bool listening = m_server->Start();
  const QString port = QString::number(m_settings.ServerPort);
  if (listening) {
    setLink(QString::fromUtf8("等待服务端连接,端口[") + port + "]...", Qt::blue);
  } else {
    setLink(QString::fromUtf8("监听端口[") + port + QString::fromUtf8("]失败"), Qt::red);
    // The label shows the failure, and the log keeps the server's reason.
    log(1, "TFrm_Voxhall.FormCreate", "cannot listen on port " + port.toStdString() + ": " + m_server->lastError());
  }
  if (!m_udp->Listen(m_settings.ServerPort))
    log(2, "TFrm_Voxhall.FormCreate", "no discovery answers: " + m_udp->lastError());
  // The idle check runs whether or not the listen succeeded.
  Timer_VoiceFreeCheck.start();
  return listening;
}

// Gives -1 until the server exists.
int TFrm_Voxhall::ListeningPort() const { return m_server ? m_server->listeningPort() : -1; }

void TFrm_Voxhall::log(int level, const std::string& source, const std::string& text) const {
  // Lines carry texts from the network (announcement IDs, file names, addresses): control bytes
  // are written as \xNN, so no sender can break or forge a line.
  if (m_log) m_log->AddLog(level, 0, source, common::LogSafeText(text));
}

// Keeps a running timer as it is, so a flood of suppressed lines arms it only once.
void TFrm_Voxhall::untoldLater() {
  if (!m_untoldLinesTimer.isActive()) m_untoldLinesTimer.start();
}

void TFrm_Voxhall::logUntold(bool atStop) {
  // Each limiter writes its own counted line, at the level its ordinary lines use.
  std::string line;
  if (m_openLines.TakeUntoldLine("客户端连接：", atStop, line)) log(0, "TFrm_Voxhall.DoSocketOpen", line);
  if (m_closeLines.TakeUntoldLine("客户端断开连接：", atStop, line)) log(0, "TFrm_Voxhall.DoSocketClose", line);
  if (m_downloadRefusedLines.TakeUntoldLine(kDownloadRefused, atStop, line)) log(1, "TFrm_Voxhall.DoReadOneInfo", line);
  if (m_downloadWaitsLines.TakeUntoldLine(kDownloadWaits, atStop, line)) log(0, "TFrm_Voxhall.DoReadOneInfo", line);
  if (m_noSoundLines.TakeUntoldLine(kNoSoundServerCounted, atStop, line)) log(1, "TFrm_Voxhall.DoReadOneInfo", line);
}

std::uint64_t TFrm_Voxhall::untold() const {
  return m_openLines.Untold() + m_closeLines.Untold() + m_downloadRefusedLines.Untold() + m_downloadWaitsLines.Untold() +
         m_noSoundLines.Untold();
}

std::string TFrm_Voxhall::packetForLog(const std::string& data) const {
  return common::BytesToHexHead(data, kPacketShownBytes);
}

void TFrm_Voxhall::setLink(const QString& text, const QColor& color) {
  // The text and colour are kept so soundServerAnswered can redraw the same link state with the
  // badge changed.
  m_linkText = text;
  m_linkColor = color;
  Lbl_Link->setText(text);
  QPalette pal = Lbl_Link->palette();
  pal.setColor(QPalette::WindowText, color);
  Lbl_Link->setPalette(pal);
  // The sound server's state has a label of its own; the link's label keeps its whole text.
  Lbl_SoundServer->setVisible(m_soundMissing);
  Lbl_SoundServer->setToolTip(m_soundMissing ? QString::fromStdString(m_soundWhy) : QString());
}

// What is known as an announcement comes while no sound server answers: it is queued all the
// same, and a server that answers by its turn (a hung one that goes on, a restarted one) is heard.
// Any peer may send announcements by the thousand: a few counted lines a second.
void TFrm_Voxhall::logNoSoundServer(const std::string& source, const std::string& announcementId,
                                    const std::string& why) {
  // One limiter covers both this immediate note and the delayed notes from soundServerAnswered.
  std::uint64_t left = 0;
  std::uint64_t total = 0;
  if (!m_noSoundLines.Hit(left, total)) {
    untoldLater();
    return;
  }
  log(1, source,
      "no sound server as announcement " + announcementId + " came (" + why +
          "): it waits its turn, and is heard if a server answers by then" + common::NotLoggedSuffix(left));
}

void TFrm_Voxhall::checkSoundServer(const std::string& source, const std::string& announcementId) {
  // Made on first use. Its answers arrive as signals on this object's thread.
  if (!m_sound) {
    m_sound = std::make_unique<TSoundServer>();
    connect(m_sound.get(), &TSoundServer::answered, this,
            [this](bool reachable, const QString& why, std::uint64_t probe) {
              soundServerAnswered(reachable, why.toStdString(), probe);
            });
  }
  // A probe starts on every call, even while an earlier one is still open.
  const std::uint64_t probe = m_sound->Check();
  if (!announcementId.empty()) {
    // A server already known to be missing gets its note at once. Otherwise the announcement waits
    // for this probe's answer, and only the first 64 waiting are kept; later ones go unnamed.
    if (m_soundMissing) {
      logNoSoundServer(source, announcementId, m_soundWhy);
    } else if (m_soundAsked.size() < kSoundAskedKept) {
      m_soundAsked.push_back({source, announcementId, probe});
    }
  }
}

void TFrm_Voxhall::soundServerAnswered(bool reachable, const std::string& why, std::uint64_t probe) {
  const bool missing = !reachable;
  if (missing) {
    // Logged when the server first goes missing, when the reason changes, and on the very first
    // answer. That first answer is logged under FormCreate's name.
    if (!m_soundMissing || why != m_soundWhy || !m_soundAnsweredOnce)
      log(1, m_soundAnsweredOnce ? "TFrm_Voxhall.checkSoundServer" : "TFrm_Voxhall.FormCreate",
          "no sound server (" + why + "): nothing is heard until one answers");
  } else if (m_soundMissing) {
    log(0, "TFrm_Voxhall.checkSoundServer", "the sound server answers again");
  }
  // Announcements that came after this probe began wait for the next one's answer.
  std::erase_if(m_soundAsked, [&](const SoundAsked& asked) {
    // Only announcements whose probe is no newer than the answered one are settled. For example,
    // one waiting on probe 3 stays through an answer for probe 2 and is removed by the answer for
    // probe 3.
    if (asked.probe > probe) return false;
    if (missing) logNoSoundServer(asked.source, asked.id, why);
    return true;
  });
  m_soundAnsweredOnce = true;
  // Nothing changes on screen while the state and its reason stay the same.
  if (missing == m_soundMissing && why == m_soundWhy) return;
  m_soundMissing = missing;
  m_soundWhy = why;
  if (m_linkText.isEmpty()) {  // the label's first text, set before any link state
    m_linkText = Lbl_Link->text();
    m_linkColor = Lbl_Link->palette().color(QPalette::WindowText);
  }
  setLink(m_linkText, m_linkColor);
}

// Every drop is counted, but at most one line per 10 s is written. The first drop is always logged
// because m_refusedLoggedMs starts at 0.
void TFrm_Voxhall::refuse(const std::string& ip) {
  ++m_refused;
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  if (m_refusedLoggedMs != 0 && now - m_refusedLoggedMs < kRefusedLogIntervalMs) return;
  m_refusedLoggedMs = now;
  log(1, "TFrm_Voxhall.DoReadOneInfo",
      ip + " is not the core service's address (ServerIp " + m_settings.ServerIp + "): packet dropped, " +
          std::to_string(m_refused) + " dropped so far");
}

void TFrm_Voxhall::DoReadOneInfo(int connNo, std::int64_t handle, int peerPort, const std::string& peerIp,
                                 const std::string& code, const std::string& packet) {
  // Only the core may queue sounds, downloads and updates; nothing of a stranger's is forwarded.
  if (!m_settings.AdmitsCore(peerIp)) {
    refuse(peerIp);
    return;
  }
  // Forwarded before any parsing, so the next host also gets packets this one cannot read.
  if (m_forward) m_forward->SendData(packet);
  std::uint64_t suppressed = 0;
  const bool heartbeat = common::TPacketFramer::CodeFromText(code) == common::MSG_VOI_HEARTBEAT;
  // Heartbeats have a limiter of their own, so they cannot crowd the other packets out of the log.
  if ((heartbeat ? m_heartbeatLog : m_receivedLog).Hit(suppressed))
    log(0, "TFrm_Voxhall.DoReadOneInfo", "接收到一条信息：" + peerIp + "," + std::to_string(peerPort) + "," +
                                             packetForLog(packet) + common::NotLoggedSuffix(suppressed));
  const std::string userInfo = cutChars(
      std::to_string(connNo) + "," + std::to_string(handle) + "," + std::to_string(peerPort) + "," + peerIp, kUserInfoMax);
  try {
    switch (common::TPacketFramer::CodeFromText(code)) {
      case common::MSG_VOI_PLAY: {
        common::TVoicePlayRec rec;
        if (!common::TPacketBuilder::ReadRec(packet, rec)) break;
        TPlayTTsInfo info;
        info.ID = rec.id;
        info.PlayPriority = rec.playPriority;
        info.PlayType = rec.playType;
        info.IsBreak = rec.isBreak != 0;
        // The volume takes the low byte and the background the high byte. For example, volume 80
        // and background 30 give 80 + 30×256 = 7760.
        info.Volume = static_cast<std::uint16_t>(rec.volume | (rec.backgroundVolume << 8));
        info.BindID = rec.bindId;
        info.PlayInfo = rec.playInfo;
        info.UserInfo = userInfo;
        // The probe starts before queueing, so a missing-server note names this very announcement.
        checkSoundServer("TFrm_Voxhall.DoReadOneInfo", rec.id);
        // A refusal is logged by the queue, with its reason.
        m_queue->AddVoice(info);
        // Restarts the idle clock that Timer_VoiceFreeCheckTimer reports from.
        m_idleSince = QDateTime::currentSecsSinceEpoch();
        break;
      }
      case common::MSG_VOI_PRELOAD: {
        common::TJsonTextRec rec;
        if (!common::TPacketBuilder::ReadRec(packet, rec)) break;
        m_queue->PreloadVoice(rec.text);
        break;
      }
      case common::MSG_VOI_STOP: {
        common::TVoiceIdRec rec;
        if (!common::TPacketBuilder::ReadRec(packet, rec)) break;
        m_queue->StopVoice(rec.id, rec.kind);
        break;
      }
      case common::MSG_VOI_DOWNLOAD:
        onDownload(packet);
        break;
      case common::MSG_VOI_TTS: {
        common::TVoiceTtsRec rec;
        if (!common::TPacketBuilder::ReadRec(packet, rec)) break;
        if (!m_converter->AddChg(rec.id, rec.text, userInfo)) {
          // Drops are counted on every refusal, and a line is written at most every 10 s, with the
          // running total.
          ++m_ttsDropped;
          const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
          if (m_ttsDroppedLoggedMs == 0 || now - m_ttsDroppedLoggedMs >= kRefusedLogIntervalMs) {
            m_ttsDroppedLoggedMs = now;
            log(1, "TFrm_Voxhall.DoReadOneInfo",
                "speech job " + rec.id + " dropped: the job list is full, " + std::to_string(m_ttsDropped) + " dropped so far");
          }
        }
        break;
      }
      case common::MSG_VOI_SET_VOLUMES: {
        common::TVolumeSetRec rec;
        if (!common::TPacketBuilder::ReadRec(packet, rec)) break;
        // Kept so the volume pop-up opens with the values the core last set.
        m_volumes = rec;
        m_queue->SetVolumes(rec.callVolume, rec.broadcastVolume, rec.backgroundVolume, rec.musicVolume);
        break;
      }
      case common::MSG_VOI_UPDATE_INFO:
        onUpdateInfo(peerIp, packet);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    // An exception from any branch loses only this packet.
    log(1, "TFrm_Voxhall.DoReadOneInfo", std::string("packet ") + code + " not handled: " + e.what());
  }
}

// Gives false, and sends nothing, when the text has fewer than four items or one of the first
// three is not an integer. The fourth item is used as the address unchecked. The 64-bit values are
// narrowed to int for the server.
bool TFrm_Voxhall::answer(const std::string& userInfo, const std::string& packet) {
  const std::string text = trimmed(userInfo);
  if (text.empty()) return false;
  const auto items = common::SplitCommaText(text);
  if (items.size() < 4) return false;
  std::int64_t connNo = 0, handle = 0, port = 0;
  if (!parseInt64(items[0], connNo) || !parseInt64(items[1], handle) || !parseInt64(items[2], port)) return false;
  m_server->SendData(static_cast<int>(connNo), handle, static_cast<int>(port), items[3], packet);
  return true;
}

void TFrm_Voxhall::DoVoiceEnd(const TOneTTsInfo& step) {
  log(0, "TFrm_Voxhall.DoVoiceEnd", step.ID);
  reportDone(step);
}

void TFrm_Voxhall::reportDone(const TOneTTsInfo& step) {
  m_idleSince = QDateTime::currentSecsSinceEpoch();
  // The play type's low byte goes back as the record's kind.
  common::TVoiceIdRec rec{step.ID, static_cast<std::uint8_t>(step.PlayType & 0xFF)};
  answer(step.UserInfo, common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY_DONE, rec));
}

void TFrm_Voxhall::DoVoiceChgOver(const std::string& id, bool result, const std::string& userInfo) {
  log(0, "TFrm_Voxhall.DoVoiceChgOver", id);
  // A conversion result goes back as kind 1 for success and 0 for failure.
  common::TVoiceIdRec rec{id, static_cast<std::uint8_t>(result ? 1 : 0)};
  answer(userInfo, common::TPacketBuilder::MakeRec(common::MSG_VOI_TTS_DONE, rec));
}

// Sends the core idle reports. While the queue holds records, the idle clock is cleared. The first
// empty pass after that starts it, and once more than 9 s have passed, every pass sends the idle
// seconds. At most once an hour of uptime during such idle passes, the files directly in the
// ConVoice folder are deleted.
void TFrm_Voxhall::Timer_VoiceFreeCheckTimer() {
  try {
    if (m_queue->RecordCount() > 0) {
      m_idleSince = 0;
    } else if (m_idleSince == 0) {
      m_idleSince = QDateTime::currentSecsSinceEpoch();
    } else {
      const std::int64_t idle = QDateTime::currentSecsSinceEpoch() - m_idleSince;
      if (idle > 9) {
        const std::uint32_t tick = tickCount();
        // A smaller tick means the uptime count started again. The mark is moved, and the purge
        // waits a full hour from there.
        if (tick < m_lastPurgeTick) {
          m_lastPurgeTick = tick;
        } else if (tick - m_lastPurgeTick > 3599999u) {
          m_lastPurgeTick = tick;
          std::error_code ec;
          for (const auto& entry :
               std::filesystem::directory_iterator(m_options.programFolder / kDefaultVoiceFolder / kConVoiceFolder, ec)) {
            std::error_code removeError;
            // Only files are deleted; subfolders and their contents stay.
            if (!entry.is_directory(removeError)) std::filesystem::remove(entry.path(), removeError);
          }
        }
        common::TVoiceIdleRec rec{static_cast<std::int32_t>(idle), 0};
        m_server->SendData(0, 0, 0, std::string(), common::TPacketBuilder::MakeRec(common::MSG_VOI_IDLE, rec));
      }
    }
  } catch (const std::exception& e) {
    log(1, "TFrm_Voxhall.Timer_VoiceFreeCheckTimer", e.what());
  }
  // Started again even after an exception, so the check never stops.
  Timer_VoiceFreeCheck.start();
}

const std::vector<std::string>& TFrm_Voxhall::StockVoiceFiles() {
  static const std::vector<std::string> files{
      "0.wav", "1.wav", "2.wav", "3.wav", "4.wav", "5.wav", "6.wav", "7.wav", "8.wav", "9.wav", "A.wav", "B.wav",
      "C.wav", "D.wav", "E.wav", "F.wav", "G.wav", "H.wav", "I.wav", "J.wav", "K.wav", "L.wav", "M.wav", "N.wav",
      "O.wav", "P.wav", "Q.wav", "R.wav", "S.wav", "T.wav", "U.wav", "V.wav", "W.wav", "X.wav", "Y.wav", "Z.wav",
      "一.wav", "十.wav", "百.wav", "千.wav", "万.wav", "号机.wav", "工作人员请注意.wav", "需要服务员帮助.wav",
      "需要网管帮助.wav", "需要技术员帮助.wav", "区.wav", "需要购买商品.wav", "为.wav", "下面请欣赏.wav",
      "点播的歌曲.wav", "下面播放.wav", "报名开始.wav", "报名提示.wav", "抽奖公告1.wav", "抽奖公告2.wav",
      "抽奖公告3.wav", "抽奖公告4.wav", "抽奖结束.wav", "抽奖开始1.wav", "抽奖开始2.wav", "抽奖开始3.wav", "点.wav",
      "二等奖.wav", "分.wav", "号.wav", "奖项说明.wav", "六等奖.wav", "名.wav", "人数不足1_1.wav", "人数不足1_2.wav",
      "人数不足2.wav", "三等奖.wav", "四等奖.wav", "特等奖.wav", "天.wav", "停止报名.wav", "五等奖.wav",
      "下期提示1.wav", "下期提示2.wav", "星期.wav", "幸运奖.wav", "一等奖.wav", "元.wav", "月.wav", "整.wav",
      "秒杀公告.wav", "秒杀结束1.wav", "秒杀结束2.wav", "miaosha1.wav", "miaosha2.wav", "miaosha3.wav",
      "空机提醒.wav", "计费异常.wav", "Pause.wav", "seckill2_1.wav", "seckill2_2.wav", "抽奖开始.wav",
      "抽奖准备1.wav", "抽奖准备2_1.wav", "抽奖准备2_2.wav", "抽奖准备3.wav", "抽奖背景.wav", "抽奖音乐1.wav",
      "miaosha1_1.wav", "miaosha1_2.wav", "抽奖结束1.wav", "100中奖.wav", "上网积分.wav", "会员.wav",
      "分钟后.wav", "幸运点.wav", "明天.wav", "活动_在线抽奖1_1.wav", "活动_在线抽奖1_2.wav",
      "活动_在线抽奖1_3.wav", "活动_幸运大转盘1_1.wav", "活动_幸运大转盘1_2.wav", "活动_幸运大转盘2_1.wav",
      "活动_幸运大转盘2_2.wav", "活动_收集图案任务.wav", "活动_有奖竞猜.wav", "活动_秒杀活动1_1.wav",
      "活动_秒杀活动2_1.wav", "活动_积分兑换1_1.wav", "活动_积分兑换1_2.wav", "活动_积分兑换2_1.wav",
      "活动_积分兑换2_2.wav", "活动前1.wav", "问候.wav", "顾客.wav", "恭喜.wav", "幸运转盘中奖1.wav",
      "幸运转盘中奖2.wav", "活动_游戏任务1_1.wav", "活动_游戏任务2_1.wav", "活动_闯关达人1_1.wav"};
  return files;
}

// Kind 1 fetches one file into the sub-folder (or into kDefaultVoiceFolder when none is given).
// Kind 2 fetches one file into kDefaultVoiceFolder, whatever the sub-folder. Kind 3 fetches every
// stock file from url + subFolder + "/". Any other kind, or a rejected address or sub-folder,
// gives no entries.
std::vector<VoiceDownloadEntry> TFrm_Voxhall::DownloadEntries(std::uint8_t kind, const std::string& subFolder,
                                                              const std::string& url) {
  std::vector<VoiceDownloadEntry> entries;
  // Only web addresses: a core without its configuration yet sends the stock list with an empty
  // folder address, which would give 137 names without a host, each failing three times.
  const QString address = QString::fromStdString(url);
  if (!address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    return entries;
  // The sub-folder is one plain name under DefaultVoice (or none); anything else is refused.
  if ((kind == 1 || kind == 3) && !subFolder.empty() && !IsPlainName(subFolder)) return entries;
  // With no sub-folder the files go straight into kDefaultVoiceFolder; otherwise the path is cut
  // to 33 characters.
  const std::string folder =
      subFolder.empty() ? std::string(kDefaultVoiceFolder) : cutChars(std::string(kDefaultVoiceFolder) + "/" + subFolder, 33);
  // The file is named by the text after the last "/" of its address: that too must be a plain name.
  auto add = [&](const std::string& dir, const std::string& address) {
    // Each address whose last part is not a plain name is skipped on its own; the rest are still
    // added.
    if (!IsPlainName(common::ExtractUrlFileName(address))) return;
    entries.push_back({dir, address});
  };
  switch (kind) {
    case 1:
      add(folder, url);
      break;
    case 2:
      add(kDefaultVoiceFolder, url);
      break;
    case 3: {
      const std::string base = cutChars(cutChars(url + subFolder, 120) + "/", 121);
      for (const auto& name : StockVoiceFiles()) add(folder, base + name);
      break;
    }
    default:
      break;
  }
  return entries;
}

void TFrm_Voxhall::onDownload(const std::string& packet) {
  common::TVoiceDownloadRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  const auto entries = DownloadEntries(rec.kind, rec.name, rec.url);
  // A record of an unknown kind is dropped without a line. Only kinds 1–3 that yield nothing are
  // explained below.
  if (!entries.empty() || rec.kind < 1 || rec.kind > 3) {
    for (const auto& entry : entries) m_download->AddDownLoad(entry.folder, entry.url);
    return;
  }
  // Any peer may send such records by the thousand: a few counted lines a second.
  std::uint64_t left = 0;
  std::uint64_t total = 0;
  // No address, with an empty or plain folder name, counts as waiting: a note at level 0. Anything
  // else yielding nothing is a refusal at level 1.
  if (rec.url.empty() && (rec.name.empty() || IsPlainName(rec.name))) {
    // A core just started sends its cached list before its configuration came, with no address
    // yet; the right record follows once it has one. No fault of anyone's: a note.
    if (!m_downloadWaitsLines.Hit(left, total)) {
      untoldLater();
      return;
    }
    log(0, "TFrm_Voxhall.DoReadOneInfo",
        std::string(kDownloadWaits) + "folder \"" + rec.name + "\": the core has no address for it yet" +
            common::NotLoggedSuffix(left));
    return;
  }
  if (!m_downloadRefusedLines.Hit(left, total)) {
    untoldLater();
    return;
  }
  log(1, "TFrm_Voxhall.DoReadOneInfo",
      std::string(kDownloadRefused) + "folder \"" + rec.name + "\", address \"" + rec.url +
          "\" (folder and file must be plain names, the address a web address)" + common::NotLoggedSuffix(left));
}

void TFrm_Voxhall::onUpdateInfo(const std::string& peerIp, const std::string& packet) {
  common::TUpdateNoticeRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return;
  if (!m_settings.AdmitsUpdateFrom(peerIp)) {
    // Each refused peer is logged once. After 1024 distinct peers, new ones are no longer
    // remembered or logged.
    if (m_refusedUpdatePeers.size() < kRefusedPeersKept && m_refusedUpdatePeers.insert(peerIp).second)
      log(1, "TFrm_Voxhall.DoReadOneInfo",
          "update notice from " + peerIp +
              " refused: updates are taken only from a core on this machine, or from ServerIp when it is set");
    return;
  }
  m_newVersion = rec.version;
  m_updateUrl = "http://" + peerIp + ":" + std::to_string(rec.httpPort) + "/" + rec.urlPath;
  m_updateFile = rec.fileName;
  // Starting a running single-shot timer starts it over, so notices within 300 ms of each other
  // act only once, with the last one's values.
  Timer_DoUpdate.start();
}

// Decides what to do with the last admitted update notice through TSelfUpdateStart. Started closes
// the program so the updater can replace its files. Asked waits for the installed update step.
// Success there closes the program with m_restartProgram set; failure writes the update-failed
// mark and keeps running.
void TFrm_Voxhall::Timer_DoUpdateTimer() {
  // A notice that comes while the update step works asks nothing more.
  if (m_updateAsked) return;
  common::TUpdateOffer offer;
  offer.ownVersion = m_ownVersion;
  offer.newVersion = m_newVersion;
  offer.updateUrl = m_updateUrl;
  offer.archiveName = m_updateFile;
  offer.allowed = m_updateAllowed;
  common::TSelfUpdateStart start(m_options.programFolder, m_options.programPath);
  start.WriteUpdater = [this](const std::filesystem::path&) {
    // The path argument is ignored; the updater always goes to the Update folder under its fixed
    // file name.
    return m_options.extractUpdateExe(common::kUpdateFolderName, common::kUpdaterFileName);
  };
  start.StartUpdater = [this](const std::filesystem::path& updater, const std::vector<std::string>& args, std::string&) {
    return m_options.startUpdater(updater, args);
  };
  // This program's start does not take an UpdatingTo record back.
  start.RecordsUpdatingTo = false;
  start.MayAskInstalledStep = true;
  std::string why;
  std::string askedId;
  switch (start.Run(offer, why, &askedId)) {
    case common::TSelfUpdateStart::TResult::NotDue:
      return;
    case common::TSelfUpdateStart::TResult::Refused:
      log(1, "TFrm_Voxhall.Timer_DoUpdateTimer", "update archive name refused: " + m_updateFile);
      return;
    case common::TSelfUpdateStart::TResult::NotWritten:
      log(1, "TFrm_Voxhall.Timer_DoUpdateTimer", "the updater could not be written to the Update folder; running on");
      return;
    case common::TSelfUpdateStart::TResult::NotStarted:
      log(1, "TFrm_Voxhall.Timer_DoUpdateTimer", "the updater could not be started; running on");
      return;
    case common::TSelfUpdateStart::TResult::Started:
      break;
    case common::TSelfUpdateStart::TResult::Asked: {
      log(0, "TFrm_Voxhall.Timer_DoUpdateTimer",
          "update to " + m_newVersion + " asked of the installed update step; running on meanwhile");
      // The flag is raised only for the wait, so a notice that fires the timer meanwhile returns
      // at once.
      m_updateAsked = true;
      std::string what;
      const bool installed = common::TInstalledUpdateWait::Wait(m_options.programFolder, askedId, what);
      m_updateAsked = false;
      if (!installed) {
        // As after a failed updater: the next start skips its update once.
        common::WriteUpdateFailed(m_options.programFolder / common::kUpdateFolderName);
        log(1, "TFrm_Voxhall.Timer_DoUpdateTimer", "the update to " + m_newVersion + " was not installed: " + what +
                                                        "; running on");
        return;
      }
      log(0, "TFrm_Voxhall.Timer_DoUpdateTimer", what + ": the program starts it");
      // The path is set before closing, so whatever handles exitRequested can start the program
      // again.
      m_restartProgram = m_options.programPath;
      N_CloseClick();
      return;
    }
  }
  log(0, "TFrm_Voxhall.Timer_DoUpdateTimer", "updating to " + m_newVersion);
  N_CloseClick();
}

void TFrm_Voxhall::Timer_VoiceHandsTimer() {
  try {
    // Heartbeats go only to the next voice host, and only when forwarding exists.
    if (m_forward) m_forward->SendData(common::TPacketBuilder::HeaderOnly(common::MSG_VOI_HEARTBEAT));
  } catch (const std::exception& e) {
    log(1, "TFrm_Voxhall.Timer_VoiceHandsTimer", e.what());
  }
  Timer_VoiceHands.start();
}

// Unpacks the pop-up's words: call from wParam's high half, broadcast from its low half, music
// from lParam's high half. The background is derived here as 70% of the broadcast volume. For
// example, broadcast 80 gives 80×7/10 = 56. The record is applied locally and then sent to the
// core.
void TFrm_Voxhall::OnVolumeMessage(quint32 wParam, quint32 lParam) {
  common::TVolumeSetRec rec;
  rec.callVolume = static_cast<std::uint8_t>((wParam >> 16) & 0xFF);
  rec.broadcastVolume = static_cast<std::uint8_t>(wParam & 0xFF);
  rec.musicVolume = static_cast<std::uint8_t>((lParam >> 16) & 0xFF);
  rec.backgroundVolume = static_cast<std::uint8_t>(rec.broadcastVolume * 7 / 10);
  m_volumes = rec;
  m_queue->SetVolumes(rec.callVolume, rec.broadcastVolume, rec.backgroundVolume, rec.musicVolume);
  m_server->SendData(0, 0, 0, std::string(), common::TPacketBuilder::MakeRec(common::MSG_VOI_VOLUMES, rec));
}

void TFrm_Voxhall::But_VolumeClick() {
  // Passing the button's top-left as the pop-up's bottom-left opens the pop-up just above the
  // button.
  const QPoint topLeft = But_Volume->mapToGlobal(QPoint(0, 0));
  m_volumeForm->ShowVolumes(m_volumes.callVolume, m_volumes.broadcastVolume, m_volumes.backgroundVolume,
                            m_volumes.musicVolume, topLeft);
}

void TFrm_Voxhall::But_OkClick() {
  // The autostart entry changes only when a command is known; otherwise the checkbox has no
  // effect.
  if (!m_options.autostartCommand.empty()) {
    if (Cb_Auto->isChecked()) VoxhallAutostart::WriteCommand(VoxhallAutostart::kEntryName, m_options.autostartCommand);
    else VoxhallAutostart::Remove(VoxhallAutostart::kEntryName);
  }
  sendToTray();
}

void TFrm_Voxhall::ActivateFromOtherInstance() {
  showNormal();
  raise();
  activateWindow();
}

void TFrm_Voxhall::N_CloseClick() {
  // Clearing the flag lets closeEvent accept the close and ask for the exit.
  m_closeToTray = false;
  close();
}

bool TFrm_Voxhall::trayHost() const {
  // A check supplied in the options takes the place of the platform's.
  return m_options.hasTrayHost ? m_options.hasTrayHost() : platform::HasTrayHost();
}

bool TFrm_Voxhall::hideToTray() {
  // Returns false when no tray host exists, so sendToTray minimises instead.
  if (!trayHost()) return false;
  // A panel that came up after this program: the icon goes there now.
  if (!m_tray->isVisible()) m_tray->show();
  hide();
  return true;
}

void TFrm_Voxhall::sendToTray() {
  if (!hideToTray()) showMinimized();
}

void TFrm_Voxhall::closeEvent(QCloseEvent* event) {
  // Closed as any window is closed, the program would silence every call and song: only the exit
  // command ends it. Without a tray host the window is minimised and offers "退出" itself.
  if (m_closeToTray) {
    event->ignore();
    sendToTray();
    return;
  }
  event->accept();
  emit exitRequested();
}

void TFrm_Voxhall::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!m_shownOnce) {
    m_shownOnce = true;
    // The first show starts the delay that sends the window to the tray. This happens only when no
    // playback error is shown, so such an error stays on screen.
    if (Lbl_PlayError->isHidden()) Timer_Close.start();
  }
}

}  // namespace quorvan::voice
