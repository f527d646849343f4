/*
 * The service's central object: it reads the settings, opens the log, the shared stores and the
 * two databases, builds the call, song, console, voice, seat and billing objects, and starts the
 * workers, the four network channels and the timers. Each packet from a channel arrives as code
 * text, is turned into a number and goes to the handler held for that code in one of four
 * per-channel maps. The area objects reach each other and the channels only through lambdas that
 * read the window's members when they are called. Create() runs once and never after Destroy();
 * Destroy(), also run by the destructor, stops and frees everything in stages, each step guarded
 * so that one failure does not end the stop.
 */
#include "coreservice/TFrm_VexoServer.h"

#include "common/CipherEnvelope.h"
#include "common/HostLookup.h"
#include "common/TLog.h"
#include "common/UPublic.h"
#include "common/protocol/TPacketFramer.h"
#include "common/transport/TUdpServerObject.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/UExeUpdate.h"
#include "common/protocol/TUpdateNoticeRec.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/billing/TBillingLink.h"
#include "coreservice/billing/TStatisticsObject.h"
#include "coreservice/calls/TCallHelpCommand.h"
#include "coreservice/calls/TCallHelpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TSelfUpdate.h"
#include "common/transport/TUdpClientObject.h"
#include "common/webapi/THttpObject.h"
#include "coreservice/monitoring/TLinkStatusTimers.h"
#include "coreservice/web/TTimeGetInfoObject.h"
#include "coreservice/console/TConsoleChannel.h"
#include "coreservice/console/TConsoleHttpCommands.h"
#include "coreservice/console/TConsoleWebLink.h"
#include "coreservice/http/THttpServerObject.h"
#include "coreservice/monitoring/TMessageInfoList.h"
#include "coreservice/monitoring/TArpPcProber.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/monitoring/TPcProtectMonObject.h"
#include "coreservice/TQuorvan_Server.h"
#include "coreservice/seats/TSeatChannel.h"
#include "coreservice/seats/TSeatHttpCommands.h"
#include "coreservice/voice/TTimePlayObject.h"
#include "coreservice/voice/TVoiceChgObject.h"
#include "coreservice/voice/TVoiceLink.h"
#include "coreservice/voice/TVolumeFileWriter.h"
#include "coreservice/activities/TCallMusicCSList.h"
#include "coreservice/activities/TCallMusicObject.h"
#include "coreservice/activities/TGoodLuckObject.h"
#include "coreservice/activities/TQuestObject.h"
#include "coreservice/activities/TRewardList.h"
#include "coreservice/activities/TRewardObject.h"
#include "coreservice/activities/TSeckillObject.h"
#include "coreservice/activities/UPYT.h"
#include "common/TDownLoadObject.h"
#include "platform/Clock.h"
#include "platform/FileVersion.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceControl.h"
#include "platform/TextCodec.h"

#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <vector>

namespace quorvan::core {

namespace {

// The source names that log lines carry for start-up, stop, status-panel changes and failed packet
// dispatch.
constexpr const char* kCreateSource = "TFrm_VexoServer.Create";
constexpr const char* kDestroySource = "TFrm_VexoServer.Destroy";
constexpr const char* kStatusSource = "TFrm_VexoServer.StatusBar";
constexpr const char* kDispatchSource = "TFrm_VexoServer.Dispatch";
// What a lost-read line of the billing link shows of the bytes: the header that could not be
// framed. The rest may hold member log-in texts and passwords, so only its length is logged.
constexpr std::size_t kBillingDumpBytes = 8;

// A database file readable by the service only, with its side files. SQLite gives the side files
// it makes (-wal, -shm, -journal) the mode of the database file at that moment, so the file is
// made 0600 before the first open, whatever the umask; what an earlier start left is narrowed too.
void makeOwnerOnlyDatabase(const std::filesystem::path& file) {
  // With O_EXCL the file is made only when nothing has that name yet, with mode 0600 (which a
  // umask can only narrow). An existing file or a symlink makes open fail, and the loop below
  // handles that case.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The descriptor was needed only to create the file; nothing is written through it.
  if (fd >= 0) ::close(fd);
  // The empty suffix stands for the database file itself; the other three are the side files
  // SQLite may leave beside it.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::filesystem::path path = file.string() + suffix;
    std::error_code ec;
    // symlink_status does not follow links, so a symlink, a missing file or a failed status call
    // is skipped rather than narrowed. Errors from permissions go into ec and are ignored.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) continue;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  }
}

// Tells how many lines about unreadable data were left out before this one.
std::string lostSuffix(std::uint64_t suppressed) {
  // For example, suppressed 3 gives " [3 more not logged]" and suppressed 0 gives an empty string,
  // so a line with nothing held back has no suffix.
  return suppressed == 0 ? std::string() : " [" + std::to_string(suppressed) + " more not logged]";
}

// The one framer for this program kind. createTransports hands it to the seat datagram server, the
// console listener and both outgoing links, so all four split packets the same way.
const common::TPacketFramer& coreFramer() {
  return common::TPacketFramer::ForProgram(common::TProgramKind::CoreService);
}

// Looks up the handler for the packet's code and calls it with the channel's arguments. An unknown
// code, code text that does not parse (which becomes 0), or an empty handler drops the packet with
// no log line.
template <typename Map, typename... Args>
void dispatch(TFrm_VexoServer& window, const Map& handlers, const char* channel, const std::string& codeText,
              Args&&... args) {
  // CodeFromText gives 0 for text such as "12a", so bad code text reaches a handler only if one is
  // registered for code 0.
  const auto it = handlers.find(TFrm_VexoServer::CodeFromText(codeText));
  if (it == handlers.end() || !it->second) return;
  // A failing handler drops its packet; the channel goes on.
  try {
    it->second(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    // Failures are logged through the counted path at level 1, so a peer that keeps sending a
    // packet its handler rejects cannot flood the log.
    window.logCountedLine(1, kDispatchSource, std::string(channel) + " " + codeText + ": " + e.what());
  } catch (...) {
    window.logCountedLine(1, kDispatchSource, std::string(channel) + " " + codeText + ": unknown failure");
  }
}

}  // namespace

// Uses the clock passed in the options if there is one. Otherwise it creates and owns a
// SystemClock, so m_clock is never null after construction. The main-thread poster is a child of
// this object.
TFrm_VexoServer::TFrm_VexoServer(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
  if (m_options.clock) {
    m_clock = m_options.clock;
  } else {
    m_ownClock = std::make_unique<platform::SystemClock>();
    m_clock = m_ownClock.get();
  }
  m_mainThread = new platform::MainThread(this);
}

// Destroy returns at once if it already ran, so an explicit Destroy followed by destruction stops
// everything only once.
TFrm_VexoServer::~TFrm_VexoServer() { Destroy(); }

// Returns false on a second call, after Destroy, or when the storage or a listener fails;
// m_startError then holds the reason. The order matters: the settings come before the log, and the
// transports come before the area objects (the seat channel takes the datagram server). Storage
// comes before the objects that keep pointers into it, and every Register call runs before the
// HTTP server is given m_commands.
bool TFrm_VexoServer::Create() {
  if (m_created || m_destroyed) return false;
  // Set before anything is built, so Destroy after a failed start still stops and frees whatever
  // got built.
  m_created = true;

  // Own version first; the archive flags are read with the settings.
  m_updateInfo.ownVersion = platform::GetFileVersion(platform::ExecutablePath());

  // Caption and the settings; the log comes after them, as it takes its type from the ini.
  m_caption = std::string(TQuorvan_Server::kTitle) + " 启动时间[" +
              m_clock->localNow().toString("yyyy-MM-dd hh:mm:ss").toStdString() + "]";
  // The notes this returns are kept and logged only once the log exists, at the level each note
  // carries.
  const auto settingsNotes = ServerSettings::PrepareFile(m_options.programFolder);
  readSettings();
  createStores();
  // A non-empty result names a version that was not taken. In that case automatic updating is
  // switched off for this run, whatever Update.ini says.
  const std::string notTaken = common::TakeUpdateNotTaken(m_options.programFolder, m_updateInfo.ownVersion);
  if (!notTaken.empty()) m_updateInfo.isUpdate = false;

  // The log depends on m_settings.logType, which is why readSettings and createStores run first. A
  // logLine call before this point finds no log and writes nothing to it.
  m_log = std::make_unique<common::TLog>(m_settings.logType, m_options.programFolder,
                                         common::TLog::kCoreRetentionDays, m_clock);
  // Without stderr echo, the log's debug output goes to a sink that discards it, so warnings and
  // errors then reach only the log files.
  if (!m_options.echoToStderr) m_log->setDebugOutput([](std::string_view) {});
  // Seats, consoles and the links may send at speed; each kind of line they cause is rate-limited,
  // and the bytes of them all are held to the day's bound.
  m_log->setDayBound(kLogBytesADay, kLogBurstBytes);
  m_log->Start();
  logLine(0, kCreateSource, m_caption);
  logLine(0, kCreateSource, "version " + (m_updateInfo.ownVersion.empty() ? "unknown" : m_updateInfo.ownVersion));
  // Each note keeps its own level, so a settings problem found before the log existed still
  // appears as a warning.
  for (const auto& note : settingsNotes) logLine(note.logLevel(), kCreateSource, note.text);
  logLine(0, kCreateSource, "song addresses carry " + m_musicUrlPrefix + " (" + m_musicAddressHow + ")");
  setStatus(PanelVersion, kVersionPanelText);
  if (!notTaken.empty()) {
    logLine(1, kCreateSource, "the update to version " + notTaken + " left version " + m_updateInfo.ownVersion +
                                  ": no update in this run");
  } else if (!m_updateInfo.isUpdate) {
    logLine(0, kCreateSource, "Update.ini IsUpdate=0: no update in this run");
  }

  // Built before the transports and storage; it takes m_updateInfo by reference, so the isUpdate
  // decision above is already final.
  createSelfUpdate();
  createTransports();
  // On failure the transports exist but none has started; Destroy frees them.
  if (!createStorage()) return false;
  createAreas();
  routeCodes();

  // Built only after createAreas has registered every console, seat and call command in
  // m_commands, so the server starts with all of them.
  m_httpServer = std::make_unique<THttpServerObject>(m_options.programFolder, m_settings.musicDir, m_commands,
                                                     *m_clock, m_log.get());
  m_httpServer->SetDefaultPort(m_settings.httpPort);
  // Song uploads arrive as files there, which the upload handler renames into place.
  m_httpServer->SetUploadFolder(m_settings.musicDir / TSeatHttpCommands::kAuditFolder);

  // The call-admission object starts before the workers and listeners that can pass calls to it.
  m_callHelp->Start();
  startWorkers();
  // The listeners open only after every worker runs; a failure here leaves the workers running
  // until Destroy.
  if (!startChannels()) return false;
  startTimers();
  return true;
}

// Reads the ini and update flags, then works out the address that song URLs carry when LocalIp is
// not set.
void TFrm_VexoServer::readSettings() {
  const auto& folder = m_options.programFolder;
  // The password was enciphered as the configuration tool's text stood, in GBK.
  m_settings = ServerSettings::read(folder, [](const std::string& envelope, const std::string& phrase) {
    return platform::GbkToUtf8(common::DecodeParams(envelope, phrase));
  });
  m_updateInfo.isUpdate = ServerSettings::applyUpdateFlag(folder);

  // By default the address is the configured LocalIp, and the log line names the LocalIp key as
  // its source.
  ServerSettings::AnnouncedAddress announced{m_settings.localIp, "LocalIp"};
  // Only an empty LocalIp triggers the name lookup and the route and interface fallbacks.
  if (m_settings.localIp.empty()) {
    // A name the hosts file does not hold goes to the name server, which may stay silent for
    // 10 s and more: the start (and a stop during it) waits for it only a short time, and an
    // answer that comes later is not taken (the start log says which address songs carry).
    const std::string name = common::GetLocalComputerName();
    std::vector<std::string> addresses;
    // An empty computer name skips the lookup and counts as Unknown. The cancel predicate always
    // answers false, so only the deadline, kComputerNameLookupMs from now, ends the wait.
    const common::LookupEnd end =
        name.empty() ? common::LookupEnd::Unknown
                     : common::LookUpHost(name, AF_INET, addresses, [] { return false; },
                                          std::chrono::steady_clock::now() +
                                              std::chrono::milliseconds(ServerSettings::kComputerNameLookupMs));
    // Only the first address of a successful lookup is a candidate; a timeout or failure leaves
    // the candidate empty.
    const std::string nameIp = end == common::LookupEnd::Found && !addresses.empty() ? addresses.front() : "";
    // The choice among the name's address, the default-route address and the first interface
    // address is made by ServerSettings::announcedAddress; its description goes to the start log.
    announced = ServerSettings::announcedAddress(name, nameIp, common::GetDefaultRouteIp(),
                                                 common::GetFirstInterfaceIp());
    // A timeout is added to the description so that the start log shows why the computer name's
    // address was not used.
    if (end == common::LookupEnd::TimedOut)
      announced.how += " (the name server gave no answer for the computer name within " +
                       std::to_string(ServerSettings::kComputerNameLookupMs) + " ms)";
  }
  // Every song URL the seats receive starts with this prefix, built from LocalIp, the HTTP port
  // and the announced address.
  m_musicUrlPrefix = ServerSettings::musicUrlPrefix(m_settings.localIp, m_settings.httpPort, announced.address);
  m_musicAddressHow = announced.how;
  ServerSettings::prepareMusicFolder(m_settings.musicDir);
}

// The shared stores, each one instance for the whole service.
void TFrm_VexoServer::createStores() {
  // The client UDP port, clock, data folder and drop log are set before any worker starts using
  // the list.
  m_rewards = std::make_unique<TRewardList>();
  m_rewards->SetClientUdpPort(m_settings.clientUdpPort);
  m_rewards->SetClock(m_clock);
  m_rewards->SetDataFolder(m_options.programFolder / "Data");
  m_rewards->SetDropLog([this](const std::string& text) { logLine(1, "TRewardList", text); });
  m_seckill = std::make_unique<TSeckillList>();
  m_config = std::make_unique<TConfigCSList>(*m_clock);
  // The four volumes from the settings are packed into one value before the configuration store
  // takes them.
  m_config->SetVolumes(TConfigCSList::PackVolumes(m_settings.callVolume, m_settings.customVolume,
                                                  m_settings.backgroundVolume, m_settings.musicVolume));
  m_monitor = std::make_unique<TMonitorInfoList>();
  m_messages = std::make_unique<TMessageInfoList>();
  m_monitor->SetDropLog([this](const std::string& text) { logLine(1, "TMonitorInfoList", text); });
  m_songs = std::make_unique<TCallMusicCSList>();
}

// Both files beside the program. A storage that cannot open ends the start-up: the service would
// otherwise accept calls, sales and songs and lose every one of them.
bool TFrm_VexoServer::createStorage() {
  // The music database is opened without the owner-only narrowing the cashier database gets.
  const auto& folder = m_options.programFolder;
  // Cashier.db holds the operators kept for the offline log-in: readable by the service only.
  makeOwnerOnlyDatabase(folder / kCashierDbName);
  m_storage = std::make_unique<storage::TDMOperate>(folder / kCashierDbName, folder / kMusicDbName, m_clock);
  m_storage->SetFailureLog([this](const std::string& line) { logLine(2, "TDMOperate", line); });
  std::string error;
  // The storage's error text becomes part of m_startError, which the caller of Create can read.
  if (!m_storage->Create(&error)) {
    m_startError = "storage cannot open: " + error;
    logLine(1, kCreateSource, m_startError);
    return false;
  }
  // A failed schema upgrade is logged, but the start goes on with the schema as it stands.
  if (!m_storage->UpgradeDb()) logLine(1, kCreateSource, "storage schema upgrade failed");
  return true;
}

// The call, song, console, voice, seat and billing objects, linked to each other and to the
// window's transports, then the HTTP commands that use them.
void TFrm_VexoServer::createAreas() {
  // Two log adapters with the same effect: the area objects take either std::string or
  // std::string_view arguments.
  const auto areaLog = [this](int level, const std::string& source, const std::string& text) {
    logLine(level, source, text);
  };
  const auto viewLog = [this](int level, std::string_view source, std::string_view text) {
    logLine(level, source, text);
  };
  // The link is checked at each send, so a packet sent after Destroy has freed the link is
  // dropped.
  const auto sendBilling = [this](const std::string& packet) {
    if (m_billingLink) m_billingLink->SendData(packet);
  };
  const auto sendConsoles = [this](const std::string& packet) { sendToConsoles(packet); };
  const auto iniPath = m_options.programFolder / ServerSettings::kIniFileName;

  // Only the Volume and AutoMusic sections are ever written back, and only by this writer: the
  // three volume keys in one write, the switch in another.
  m_volumeWriter = std::make_unique<TVolumeFileWriter>(
      [iniPath](std::uint8_t call, std::uint8_t broadcast, std::uint8_t music) {
        // Each write opens the ini afresh, so values set by the configuration tool in other
        // sections stay as they are on disk.
        return platform::IniFile(iniPath).writeStrings("Volume", {{"CallVolume", std::to_string(call)},
                                                                  {"CustomVolume", std::to_string(broadcast)},
                                                                  {"MusicVolume", std::to_string(music)}});
      },
      [iniPath](bool autoMusic) { return platform::IniFile(iniPath).writeBool("AutoMusic", "IsAutoMusic", autoMusic); },
      [this](const char* source, const std::string& line) { logLine(1, source, line); }, m_settings.isAutoMusic);

  m_callHelp = std::make_unique<TCallHelpObject>(*m_clock);
  m_callHelp->SetConfig(m_config.get());
  m_callHelp->SetStorage(m_storage.get());

  m_songs->SetAutoMusic(m_settings.isAutoMusic);
  // The saved queue is read from the same file that saveSongs writes, so songs queued before a
  // restart come back.
  m_songs->LoadFile(m_options.programFolder / TCallMusicCSList::kQueueFileName);
  // Uploads left in the audit folder are reconciled against the storage and the results are
  // logged.
  TCallMusicCSList::CleanAuditFolder(m_settings.musicDir / TSeatHttpCommands::kAuditFolder, *m_storage,
                                     [this](const std::string& line) { logLine(1, "TFrm_VexoServer.FormCreate", line); });

  // The voice object sends to the voice link, the consoles and billing only through these lambdas,
  // which look up the transports at call time.
  m_voice = std::make_unique<TVoiceLink>(
      *m_config, *m_callHelp, *m_songs,
      TVoiceLinkPorts{
          .sendVoice =
              [this](const std::string& packet) {
                if (m_voiceLink) m_voiceLink->SendData(packet);
              },
          .sendConsoles = sendConsoles,
          .sendBilling = sendBilling,
          .isVoiceLinked = [this] { return m_voiceLinked.load(); },
          .writeVolumes =
              [this](std::uint8_t call, std::uint8_t broadcast, std::uint8_t music) {
                // Volumes are queued and reported as written at once; a write that fails is logged
                // by the writer and not reported back to the voice object.
                m_volumeWriter->Queue(call, broadcast, music);
                return true;
              },
          .log = areaLog,
          .clock = m_clock,
          .voiceArchive = m_settings.voiceArchive,
          .httpPort = m_settings.httpPort,
      });

  m_consoles = std::make_unique<TConsoleChannel>(
      *m_config, *m_callHelp, *m_songs, *m_voice, *m_clock,
      TConsoleChannelPorts{
          .sendTo =
              [this](const TConsolePeer& peer, const std::string& packet) {
                // A single console is addressed by connection number and handle together, so a
                // handle reused after a close does not reach the new connection.
                if (m_consoleServer) m_consoleServer->SendData(peer.connNo, peer.handle, peer.port, peer.ip, packet);
              },
          .sendAll = sendConsoles,
          .messageCountPacket =
              [this] {
                std::string packet;
                // Gives an empty packet when there is no message store or no count packet is
                // available.
                return m_messages && m_messages->GetMessageCountPacket(packet) ? packet : std::string();
              },
          .writeAutoMusic =
              [this](bool autoMusic) {
                m_volumeWriter->QueueAutoMusic(autoMusic);
                return true;
              },
          .log = areaLog,
          .isOpen = [this](const TConsolePeer& peer) { return ConsoleConnected(peer.connNo, peer.handle); },
          .waitingBytes =
              [this](const TConsolePeer& peer) {
                // Without a console server, both the waiting bytes and the shared queue bounds
                // read 0.
                return m_consoleServer ? m_consoleServer->WaitingBytes(peer.connNo, peer.handle) : std::int64_t{0};
              },
          .sharedQueueBytes = [this] { return m_consoleServer ? m_consoleServer->SharedQueueBytes() : std::int64_t{0}; },
          .sharedQueueBound = [this] { return m_consoleServer ? m_consoleServer->SharedQueueBound() : std::int64_t{0}; },
          .consoleArchive = m_settings.consoleArchive,
          .httpPort = m_settings.httpPort,
      });

  m_seats = std::make_unique<TSeatChannel>(*m_rewards, *m_monitor, *m_clock, viewLog);
  // The seat channel sends through the datagram server created in createTransports, which has to
  // run before this.
  m_seats->SetListener(m_udpServer.get());

  m_billing = std::make_unique<TBillingLink>(TBillingLink::Links{
      .config = m_config.get(),
      .rewards = m_rewards.get(),
      .monitor = m_monitor.get(),
      .seats = m_seats.get(),
      .storage = m_storage.get(),
      .sendToBilling = sendBilling,
      .sendToConsoles = sendConsoles,
      .log = viewLog,
      .envelopePhrase = m_settings.envelopePhrase,
  });

  // A raw pointer is captured: Destroy frees m_callHelpCommand well before m_rewards, so the
  // pointer outlives every call the command object can make.
  TRewardList* rewards = m_rewards.get();
  m_callHelpCommand = std::make_unique<TCallHelpCommand>(
      *m_callHelp, *m_config, *m_voice, *m_consoles, *m_clock,
      [rewards](const std::string& line) { rewards->AddGoodsOrderLine(line); });
  // Call-help commands go into the shared command table that the HTTP server is given in Create.
  m_callHelpCommand->Register(m_commands);

  m_seatCommands = std::make_unique<TSeatHttpCommands>(TSeatHttpCommands::Links{
      .config = m_config.get(),
      .rewards = m_rewards.get(),
      .seckill = m_seckill.get(),
      .monitor = m_monitor.get(),
      .storage = m_storage.get(),
      .songs = m_songs.get(),
      .billing = m_billing.get(),
      .clock = m_clock,
      .sendToConsoles = sendConsoles,
      .voiceLinked = [this] { return m_voiceLinked.load(); },
      .log = viewLog,
      .musicDir = m_settings.musicDir,
      .musicUrlPrefix = m_musicUrlPrefix,
      .httpPort = m_settings.httpPort,
      .clientArchive = m_settings.clientArchive,
  });
  // Uploads left unfinished by an earlier run are removed before the seat commands accept new
  // ones; the count is logged only when it is above zero.
  if (const int left = TSeatHttpCommands::RemoveLeftUploads(m_settings.musicDir); left > 0)
    logLine(0, "TFrm_VexoServer.FormCreate", std::to_string(left) + " unfinished song uploads removed");
  m_seatCommands->Register(m_commands);
  createConsoleCommands();
}

// The custom-broadcast hand-out, the timed announcements and the console's HTTP commands.
void TFrm_VexoServer::createConsoleCommands() {
  m_voiceChg = std::make_unique<TVoiceChgObject>(*m_clock);
  // The voice object uses the custom-broadcast hand-out, so it is attached before any console
  // command can start a broadcast.
  m_voice->SetVoiceChg(m_voiceChg.get());
  m_timePlay = std::make_unique<TTimePlayObject>(*m_config, *m_clock, m_mainThread);
  // Announcements reach the voice object only while it exists; Destroy frees the timed
  // announcements before the voice object.
  m_timePlay->OnTimePlay = [this](const std::string& url, const std::string& bgUrl) {
    if (m_voice) m_voice->OnTimePlay(url, bgUrl);
  };

  // The web service's address as the settings give it; the envelope phrase is a setting too.
  // The window's own transport, so that its stop cuts short only its own requests.
  m_transport = std::make_unique<webapi::TDllHttp>();
  m_transport->SetEnvelopePhrase(m_settings.envelopePhrase);
  // All web-service calls made by the console commands, workers and monitoring go through this one
  // transport, which Destroy stops first.
  m_web = std::make_unique<webapi::THttpObject>(m_settings.baseUrl, *m_transport);
  m_consoleWeb = std::make_unique<TConsoleWebLink>(*m_web);
  // Raw pointers are captured: the console commands are freed in Destroy before the seat channel
  // and the reward list.
  TSeatChannel* seats = m_seats.get();
  TRewardList* rewards = m_rewards.get();
  m_consoleCommands = std::make_unique<TConsoleHttpCommands>(TConsoleHttpCommands::Links{
      .config = m_config.get(),
      .calls = m_callHelp.get(),
      .songs = m_songs.get(),
      .monitor = m_monitor.get(),
      .storage = m_storage.get(),
      .voice = m_voice.get(),
      .voiceChg = m_voiceChg.get(),
      .web = m_consoleWeb.get(),
      .clock = m_clock,
      .sendToConsoles = [this](const std::string& packet) { sendToConsoles(packet); },
      .sendToSeat = [seats](const std::string& ip, const std::string& packet) { return seats->SendToSeat(ip, packet); },
      .sendToSeatWaitAck =
          [seats](const std::string& ip, const std::string& packet) { return seats->SendToSeatWaitAck(ip, packet); },
      .voiceLinked = [this] { return m_voiceLinked.load(); },
      .pyInitials = [](const std::string& text) { return GetPyInitials(platform::Utf8ToGbk(text)); },
      .rewardInfo =
          [rewards](TRewardInfoReply& i) {
            return rewards->GetRewardInfo(i.signupCount, i.billDate, i.secondsLeft, i.rewardJson, i.lastRewardJson);
          },
      .rewardBegin = [rewards] { return rewards->SetRewardBegin(); },
      .rewardEnd = [rewards] { return rewards->SetRewardEnd(); },
      .checkUpdateNow =
          [this] {
            // Has an effect only once startWebLink has created the web-info object.
            if (m_webInfo) m_webInfo->CheckVersionNow();
          },
      .log = [this](int level, std::string_view source, std::string_view text) { logLine(level, source, text); },
      .musicDir = m_settings.musicDir,
      .httpPort = m_settings.httpPort,
      .consoleArchive = m_settings.consoleArchive,
  });
  m_consoleCommands->Register(m_commands);
}

// Each channel's codes go to the area object that handles them, unless a handler for the code
// was set before Create().
void TFrm_VexoServer::routeCodes() {
  // try_emplace leaves in place a handler set through SetConsoleHandler before Create, so a preset
  // handler wins over the area object.
  for (const std::uint32_t code : {common::MSG_CON_HEARTBEAT, common::MSG_CON_BROADCAST_PLAY, common::MSG_CON_SONG_SKIP,
                                   common::MSG_CON_SET_VOLUMES, common::MSG_CON_SET_AUTO_MUSIC}) {
    // The code is captured by value, so each handler passes its own code to the console channel.
    m_consoleHandlers.try_emplace(code, [this, code](const TConsolePeer& peer, const std::string& packet) {
      if (m_consoles) m_consoles->DoReadOneInfo_Console(peer, code, packet);
    });
  }
  for (const std::uint32_t code : {common::MSG_VOI_PLAY_DONE, common::MSG_VOI_IDLE, common::MSG_VOI_TTS_DONE,
                                   common::MSG_VOI_VOLUMES}) {
    m_voiceHandlers.try_emplace(code, [this, code](const std::string& packet) {
      if (m_voice) m_voice->DoReadOneInfo_Voice(code, packet);
    });
  }
  for (const std::uint32_t code : TBillingLink::kCodes) {
    m_pubwinHandlers.try_emplace(code, [this, code](const std::string& packet) {
      if (m_billing) m_billing->Dispatch(code, packet);
    });
  }
  // The statistics chunks are decoded here. A record that does not decode is dropped, and so is
  // every chunk before startMonitoring has created m_statistics.
  m_pubwinHandlers.try_emplace(common::MSG_BIL_STATS_CHUNK, [this](const std::string& packet) {
    common::TPubwinChunkRec rec;
    if (m_statistics && common::TPacketBuilder::ReadRec(packet, rec)) m_statistics->AddStatsChunk(rec);
  });
  m_pubwinHandlers.try_emplace(common::MSG_BIL_ONLINE_STATS_CHUNK, [this](const std::string& packet) {
    common::TPubwinChunkRec rec;
    if (m_statistics && common::TPacketBuilder::ReadRec(packet, rec)) m_statistics->AddOnlineStatsChunk(rec);
  });
  // The seat codes the main-thread path handles. Codes taken on receive (see createTransports)
  // reach these handlers only after SetUdpHandler has turned that path off.
  for (const std::uint32_t code : TSeatChannel::kCodes) {
    m_udpHandlers.try_emplace(code, [this, code](const TDatagramPeer& peer, const std::string& packet) {
      if (m_seats) m_seats->Dispatch(peer.ip, code, packet);
    });
  }
}

void TFrm_VexoServer::sendToConsoles(const std::string& packet) {
  // Connection number 0 queues the packet for every open console.
  if (m_consoleServer) m_consoleServer->SendData(0, 0, 0, std::string(), packet);
}

void TFrm_VexoServer::createTransports() {
  const auto& framer = coreFramer();

  // All four transports hand their events over to the main thread through m_mainThread, apart from
  // the seat reports taken on receive below.
  m_udpServer = std::make_unique<common::TUdpServerObject>(*m_mainThread, framer);
  m_udpServer->OnReadOneInfo = [this](int port, const std::string& ip, const std::string& code,
                                      const std::string& packet) { DoReadOneInfo_Udp(port, ip, code, packet); };
  m_udpServer->OnLostReadInfo = [this](int port, const std::string& ip, const std::string& data) {
    DoLostReadInfo_Udp(port, ip, data);
  };
  // Other channels' packets sent to the seat port have no handler there: they never reach the
  // main thread.
  m_udpServer->Handles = [](const std::string& code) { return TSeatChannel::Handles(CodeFromText(code)); };
  // A seat's reports, most of all it sends, skip the hand-over to the main thread.
  m_udpServer->TakeOnReceive = [this](const std::string& code) {
    // Reads the flag that SetUdpHandler clears. Once any any-thread seat code has a custom
    // handler, every seat report goes through the main-thread map.
    return m_reportsOnReceive.load() && TSeatChannel::HandledOnAnyThread(CodeFromText(code));
  };
  m_udpServer->OnReadOnReceive = [this](int, const std::string& ip, const std::string& code,
                                        const std::string& packet) {
    // Runs on the receiving thread and goes straight to the seat channel, passing over
    // m_udpHandlers.
    if (m_seats) m_seats->Dispatch(ip, CodeFromText(code), packet);
  };
  m_udpServer->OnDropInfo = [this](std::uint64_t sinceLast, std::uint64_t total) {
    logLine(1, "TFrm_VexoServer.DoLostReadInfo_Udp",
            "datagram queue full: " + std::to_string(sinceLast) + " dropped (" + std::to_string(total) + " in all)");
  };
  m_udpServer->OnFloodInfo = [this](const std::string& line) { logLine(1, "TFrm_VexoServer.DoLostReadInfo_Udp", line); };

  // Connections that stay silent for consoleIdleSeconds are closed by the listener; the console
  // heartbeat is what keeps them open.
  m_consoleServer = std::make_unique<common::TTCPServerObject>(*m_mainThread, m_settings.consolePort, framer,
                                                               m_options.consoleIdleSeconds,
                                                               m_options.consoleSettings);
  m_consoleServer->OnReadOneInfo = [this](int connNo, std::int64_t handle, int port, const std::string& ip,
                                          const std::string& code, const std::string& packet) {
    DoReadOneInfo_Console(connNo, handle, port, ip, code, packet);
  };
  m_consoleServer->OnLostReadInfo = [this](int connNo, std::int64_t handle, int port, const std::string& ip,
                                           const std::string& data) {
    DoLostReadInfo_Console(connNo, handle, port, ip, data);
  };
  m_consoleServer->OnSocketOpen = [this](int connNo, std::int64_t handle, int port, const std::string& ip) {
    DoSocketOpen_Console(connNo, handle, port, ip);
  };
  m_consoleServer->OnSocketClose = [this](int connNo, std::int64_t handle, int port, const std::string& ip) {
    DoSocketClose_Console(connNo, handle, port, ip);
  };
  m_consoleServer->OnSendQueueInfo = [this](const std::string& line) {
    logLine(1, "TFrm_VexoServer.SendData_Console", line);
  };
  m_udpServer->OnSendQueueInfo = [this](const std::string& line) { logLine(1, "TFrm_VexoServer.SendData_Udp", line); };

  // Both links use the same reconnect settings from the options and the same framer as the
  // listeners.
  m_voiceLink = std::make_unique<common::TTCPClientObject>(*m_mainThread, m_settings.voiceIp, framer,
                                                           m_settings.voicePort, m_options.linkSettings);
  m_voiceLink->OnReadOneInfo = [this](const std::string& code, const std::string& packet) {
    DoReadOneInfo_Voice(code, packet);
  };
  m_voiceLink->OnLostReadInfo = [this](const std::string& data) { DoLostReadInfo_Voice(data); };
  m_voiceLink->OnSocketOpen = [this](const std::string& ip, int port) { DoSocketOpen_Voice(ip, port); };
  m_voiceLink->OnSocketClose = [this](const std::string& ip, int port) { DoSocketClose_Voice(ip, port); };
  m_voiceLink->OnSendQueueInfo = [this](const std::string& line) { logLine(1, "TFrm_VexoServer.SendData_Voice", line); };
  m_voiceLink->OnNameUnreachedInfo = [this](const std::string& line) { logLine(1, "TFrm_VexoServer.Connect_Voice", line); };

  m_billingLink = std::make_unique<common::TTCPClientObject>(*m_mainThread, m_settings.billingIp, framer,
                                                             m_settings.billingPort, m_options.linkSettings);
  m_billingLink->OnReadOneInfo = [this](const std::string& code, const std::string& packet) {
    DoReadOneInfo_Pubwin(code, packet);
  };
  m_billingLink->OnLostReadInfo = [this](const std::string& data) { DoLostReadInfo_Pubwin(data); };
  m_billingLink->OnSocketOpen = [this](const std::string& ip, int port) { DoSocketOpen_Pubwin(ip, port); };
  m_billingLink->OnSocketClose = [this](const std::string& ip, int port) { DoSocketClose_Pubwin(ip, port); };
  m_billingLink->OnSendQueueInfo = [this](const std::string& line) {
    logLine(1, "TFrm_VexoServer.SendData_Pubwin", line);
  };
  m_billingLink->OnNameUnreachedInfo = [this](const std::string& line) {
    logLine(1, "TFrm_VexoServer.Connect_Pubwin", line);
  };
}

// Opens the console listener, starts both links, then the HTTP server and the seat datagram
// listener. It stops at the first listener that fails.
bool TFrm_VexoServer::startChannels() {
  // A listener that cannot be bound ends the start-up: a service deaf on one of its own ports
  // would look healthy to systemd and never be restarted.
  const auto failed = [this](const std::string& line) {
    m_startError = line;
    logLine(1, kCreateSource, line);
    return false;
  };
  const std::string consolePort = std::to_string(m_settings.consolePort);
  if (m_consoleServer->Start()) {
    setStatus(PanelConsole, " 监听控制台[" + consolePort + "]...");
  } else {
    setStatus(PanelConsole, " 监听控制台[" + consolePort + "]失败");
    return failed("console listener: " + m_consoleServer->lastError());
  }

  // Both links connect in the background and retry by themselves; neither holds up start-up.
  setStatus(PanelVoice, " 与语音台断开连接");
  // Start only begins the connection attempts; the panel keeps its disconnected text until
  // DoSocketOpen_Voice runs.
  m_voiceLink->Start();
  setStatus(PanelBilling, " 与语音转换服务断开连接");
  m_billingLink->Start();

  const std::string httpPort = std::to_string(m_settings.httpPort);
  if (m_httpServer->Start()) {
    setStatus(PanelHttp, " HTTP启动[" + httpPort + "]...");
  } else {
    setStatus(PanelHttp, " HTTP启动失败[" + httpPort + "]");
    return failed("HTTP listener: " + m_httpServer->LastError());
  }

  // The seat listener opens last; a failure here leaves the console and HTTP listeners running
  // until Destroy.
  if (!m_udpServer->Listen(m_settings.serverUdpPort)) {
    return failed("seat datagram listener: " + m_udpServer->lastError());
  }
  logLine(0, kCreateSource, "seat datagram listener on port " + std::to_string(m_settings.serverUdpPort));
  return true;
}

// The workers run before the listeners open: a request or datagram that comes at once finds
// them there (a resumed draw, the configuration read back).
void TFrm_VexoServer::startWorkers() {
  // Timed announcements, the web link, prize draws, marketing workers, flash sales and monitoring
  // start in this order.
  m_timePlay->Start();
  startWebLink();
  startRewardObject();
  startMarketingWorkers();
  startSeckillObject();
  startMonitoring();
  logLine(0, kCreateSource, "workers started");
}

// Starts the periodic work: the volume writer, the console call check, the voice object's music
// and hands-over intervals, the song save and the link status timers.
void TFrm_VexoServer::startTimers() {
  m_volumeWriter->Start();
  m_consoles->Start(m_options.callCheckMs);
  m_voice->Start(m_options.musicPlayCheckMs, m_options.voiceHandsMs);
  // The timer is a child of this object, so Qt frees it with the window; Destroy only stops it.
  m_songSaveTimer = new QTimer(this);
  connect(m_songSaveTimer, &QTimer::timeout, this, [this] { saveSongs(); });
  m_songSaveTimer->start(m_options.songSaveMs);
  // The link timers take the window itself for their callbacks, so they are started only after the
  // channels are open.
  m_linkTimers = new TLinkStatusTimers(*m_config, *m_storage, *m_clock, *this, this);
  m_linkTimers->Start();
}

// Builds a fresh set of links on each call. startWebLink and the flash-sale quiz each get their
// own copy, whose lambdas look up the transports at call time.
TWebLinks TFrm_VexoServer::webLinks() {
  return TWebLinks{
      .config = m_config.get(),
      .web = m_web.get(),
      .storage = m_storage.get(),
      .rewards = m_rewards.get(),
      .clock = m_clock,
      .programFolder = m_options.programFolder,
      .lookupUrl = m_settings.getBaseUrlAddr,
      .updateInfoName = m_settings.updateInfoName,
      .ownVersion = m_updateInfo.ownVersion,
      .clientUdpPort = m_settings.clientUdpPort,
      .sendToVoice =
          [this](const std::string& packet) {
            if (m_voiceLink) m_voiceLink->SendData(packet);
          },
      .sendToConsoles = [this](const std::string& packet) { sendToConsoles(packet); },
      .sendToSeat =
          [this](const std::string& ip, int port, const std::string& packet) {
            if (m_udpServer) m_udpServer->SendData(ip, port, packet);
          },
      .postToMain = [this](std::function<void()> fn) { m_mainThread->post(std::move(fn)); },
      .log = [this](int level, std::string_view source, std::string_view text) { logLine(level, source, text); },
  };
}

// The login details must be set before Start, as the first web request may run as soon as the
// object starts.
void TFrm_VexoServer::startWebLink() {
  TWebLinks links = webLinks();
  m_webInfo = std::make_unique<TTimeGetInfoObject>(std::move(links));
  m_webInfo->SetLoginInfo(m_settings.userName, m_settings.userPwd, m_updateInfo.ownVersion);
  m_webInfo->OnVersionUpdate = [this](const TVersionUpdate& update) { DoVersionUpdate(update); };
  m_webInfo->Start();
}

bool TFrm_VexoServer::IsVoiceLinked() const { return m_voiceLinked.load(); }
// Defaults when there is no billing object: link state 0 and database flag 1.
std::int32_t TFrm_VexoServer::BillingLinkState() const { return m_billing ? m_billing->LinkState() : 0; }
std::int32_t TFrm_VexoServer::BillingDatabaseFlag() const { return m_billing ? m_billing->DatabaseFlag() : 1; }
std::int32_t TFrm_VexoServer::ProtectFailCount() const { return m_monitor ? m_monitor->GetProtectFailCount() : 0; }
std::int32_t TFrm_VexoServer::MusicScanState() const { return m_songs ? m_songs->GetScanState() : 0; }
void TFrm_VexoServer::SendToConsoles(const std::string& packet) { sendToConsoles(packet); }
void TFrm_VexoServer::SendToControl(const std::string& json) {
  // The JSON goes as one datagram to the local control port through the static UDP client, not
  // through the seat server.
  common::TUdpClientObject::SendData(json, kLocalHost, m_settings.controlUdpPort, 0);
}
void TFrm_VexoServer::LogLine(int level, const std::string& source, const std::string& text) {
  logLine(level, source, text);
}

void TFrm_VexoServer::SendAlert(const common::TVoicePlayRec& alert) {
  if (m_voice) m_voice->SendPlay(alert);
}
void TFrm_VexoServer::SendToConsole(int connNo, std::int64_t handle, int port, const std::string& ip,
                                    const std::string& packet) {
  if (m_consoleServer) m_consoleServer->SendData(connNo, handle, port, ip, packet);
}
bool TFrm_VexoServer::ConsoleConnected(int connNo, std::int64_t handle) {
  return m_consoleServer && m_consoleServer->IsOpen(connNo, handle);
}
void TFrm_VexoServer::SendToBilling(const std::string& packet) {
  if (m_billingLink) m_billingLink->SendData(packet);
}
bool TFrm_VexoServer::GetComputerList(std::string& reply) { return m_web && m_web->GetComputerList(false, reply); }
bool TFrm_VexoServer::GetHardWareList(std::string& reply) { return m_web && m_web->GetHardWareList(false, reply); }
bool TFrm_VexoServer::GetTemperatureList(std::string& reply) { return m_web && m_web->GetTemperatureList(false, reply); }
bool TFrm_VexoServer::GetNotice(std::string& reply) { return m_web && m_web->GetNotice(false, reply); }
bool TFrm_VexoServer::GetSysUrl(std::string& reply) { return m_web && m_web->GetSysUrl(false, reply); }
bool TFrm_VexoServer::DownloadProfile(const std::string& url, std::string& text) {
  return m_web && m_web->GetServerUrl(false, url, text, TPcHardwareConfigFileThread::kDownloadReadLimitMs);
}
bool TFrm_VexoServer::PostUpload(std::int32_t kind, const std::string& info, std::string& reply) {
  return m_web && TPostThread::PostWith(*m_web, kind, info, reply);
}

// The logged address is url followed directly by fileName. The update is forwarded only while the
// self-update object exists, and Destroy frees it first.
void TFrm_VexoServer::DoVersionUpdate(const TVersionUpdate& update) {
  logLine(0, "TFrm_VexoServer.DoVersionUpdate",
          "newer version " + update.version + ": " + update.url + update.fileName + (update.force ? " (forced)" : ""));
  if (m_selfUpdate) m_selfUpdate->DoVersionUpdate(update.version, update.fileName, update.secondValue, update.force, update.url);
}

// A picture download queue whose refusals and stop are logged (a failed picture stays silent).
std::shared_ptr<common::TDownLoadObject> TFrm_VexoServer::makeDownloads() {
  common::TDownLoadOptions options = common::TDownLoadOptions::Core();
  options.log = [this](int level, std::string_view source, std::string_view text) { logLine(level, source, text); };
  return std::make_shared<common::TDownLoadObject>(m_options.programFolder, std::move(options));
}

void TFrm_VexoServer::startRewardObject() {
  const auto log = [this](int level, std::string_view source, std::string_view text) { logLine(level, source, text); };
  // Reads the cafe's information anew on every call, so a change in the configuration reaches the
  // next list request.
  const auto bar = [this] { return m_config->GetNetBarInfo(); };
  auto downloads = makeDownloads();
  TRewardList* rewards = m_rewards.get();
  TSeatChannel* seats = m_seats.get();
  TGetJosnListThread::Links p{
      .config = m_config.get(),
      .rewards = m_rewards.get(),
      .storage = m_storage.get(),
      .dataFolder = m_options.programFolder / "Data",
      .getGoodsList = [this, bar](std::string& r) { return m_web->GetGoodsList(false, std::to_string(bar().netbar_id), bar().db_name, r); },
      .getMovieList = [this, bar](std::string& r) { return m_web->GetMovieList(false, std::to_string(bar().netbar_id), bar().db_name, r); },
      .getImageList = [this](std::string& r) { return m_web->GetImageList(false, r); },
      .addGoodsDng = [this](const std::string& body, std::string& r) { return m_web->AddGoodsDng(false, body, r); },
      .addDownload = [downloads](const std::string& sub, const std::string& url) { downloads->AddDownLoad(sub, url); },
      .sendToOnlineSeats =
          [rewards, seats](const std::string& packet) {
            std::vector<TSeatEntry> list;
            rewards->GetClientList(list);
            for (const auto& s : list)
              if (s.lastSeen != 0) seats->SendToSeat(s.ip, packet);
          },
      .log = log,
  };
  TRewardObject::Links l{
      .config = m_config.get(),
      .rewards = m_rewards.get(),
      .storage = m_storage.get(),
      .clock = m_clock,
      .getTaskList =
          [this, bar](std::string& reply) {
            const TNetBarInfo info = bar();
            return m_web->GetTaskList(false, std::to_string(info.netbar_id), info.db_name, reply);
          },
      .updateTaskStatus =
          [this](const std::string& body) {
            std::string reply;
            return m_web->UpdateTaskStatus(false, body, reply);
          },
      .getLwVoiceList = [this](std::string& reply) { return m_web->GetLwVoiceList(false, reply); },
      .sendToConsoles = [this](const std::string& packet) { sendToConsoles(packet); },
      .sendToBilling =
          [this](const std::string& packet) {
            if (m_billingLink) m_billingLink->SendData(packet);
          },
      .sendToVoice =
          [this](const std::string& packet) {
            if (m_voiceLink) m_voiceLink->SendData(packet);
          },
      .sendToSeat = [this](const std::string& ip, const std::string& packet) { m_seats->SendToSeat(ip, packet); },
      .billingReady = [this] { return m_billing->LinkState() == 1 && m_billing->DatabaseFlag() == 1; },
      .log = log,
      .pages = std::make_shared<TGetJosnListThread>(std::move(p)),
  };
  m_rewardObject = std::make_unique<TRewardObject>(std::move(l));
  m_rewardObject->Start();
}

void TFrm_VexoServer::startSeckillObject() {
  auto downloads = makeDownloads();
  TSeckillObject::Links l{
      .config = m_config.get(),
      .seckill = m_seckill.get(),
      .rewards = m_rewards.get(),
      .storage = m_storage.get(),
      .clock = m_clock,
      .dataFolder = m_options.programFolder / "Data",
      .activityConfig =
          [this](std::string& reply) {
            const TNetBarInfo bar = m_config->GetNetBarInfo();
            return m_web->ActivityConfig(false, std::to_string(bar.netbar_id), bar.db_name, reply);
          },
      .seckillRecord = [this](const std::string& body, std::string& reply) { return m_web->SeckillRecord(false, body, reply); },
      .autoSeckill = [this](const std::string& body, std::string& reply) { return m_web->AutoSeckill(false, body, reply); },
      .sendToVoice =
          [this](const std::string& packet) {
            if (m_voiceLink) m_voiceLink->SendData(packet);
          },
      .sendToSeat = [this](const std::string& ip, const std::string& packet) { m_seats->SendToSeat(ip, packet); },
      .addDownload = [downloads](const std::string& sub, const std::string& url) { downloads->AddDownLoad(sub, url); },
      .log = [this](int level, std::string_view source, std::string_view text) { logLine(level, source, text); },
      .quiz = webLinks(),
  };
  // The quiz reaches seats through the seat channel, at the seat client's port.
  l.quiz.sendToSeat = [this](const std::string& ip, int, const std::string& packet) { m_seats->SendToSeat(ip, packet); };
  // The HTTP file handler asks the flash-sale list for the active list on each request; the HTTP
  // server is freed in Destroy before the lists.
  m_httpServer->Files().SetActiveListProvider([list = m_seckill.get()] { return list->GetActiveListJson(); });
  m_seckillObject = std::make_unique<TSeckillObject>(std::move(l));
  m_seckillObject->Start();
}

// The monitoring threads over the monitoring store, and the cafe's message count.
void TFrm_VexoServer::startMonitoring() {
  TArpPcProber::Options probe;
  probe.log = [this](int level, const std::string& text) { logLine(level, "TArpPcProber", text); };
  // The window itself serves as the monitoring links; the ARP prober's lines go to the log under
  // its own source name.
  m_monitorWork = std::make_unique<TPcProtectMonObject>(*m_monitor, *m_config, m_storage.get(),
                                                        static_cast<IPcProtectMonLinks&>(*this),
                                                        std::make_shared<TArpPcProber>(std::move(probe)),
                                                        m_options.programFolder / "Data",
                                                        m_settings.onlineListSeconds, m_settings.seatSilentSeconds,
                                                        m_settings.probeMinuteSeconds);
  m_monitorWork->Start(m_options.monitorTickMs);
  // The HTTP file handler reads the cafe notice from the monitoring store on each request.
  m_httpServer->Files().SetBarNoticeProvider([monitor = m_monitor.get()] { return monitor->GetBarNotice(); });
  m_messageCheck = std::make_unique<TMessageCheckThread>(
      *m_config, *m_messages, [this](std::string& reply) { return m_web && m_web->GetMessageList(false, reply); },
      [this](const std::string& packet) { sendToConsoles(packet); });
  m_messageCheck->Start(m_options.monitorTickMs);

  m_statistics = std::make_unique<TStatisticsObject>(TStatisticsLinks{
      .clock = m_clock,
      .config = m_config.get(),
      .storage = m_storage.get(),
      .sendToBilling =
          [this](const std::string& packet) {
            // Reports false while the billing link is down, so the statistics object knows the
            // packet was not sent.
            if (!m_billingLink || !m_billingLink->LinkUp()) return false;
            m_billingLink->SendData(packet);
            return true;
          },
      .addNetData =
          [this](const std::string& text, std::string& reply) { return m_web && m_web->AddNetData(false, text, reply); },
      .addOnLine = [this](const std::string& text, std::string& reply) { return m_web && m_web->AddOnLine(false, text, reply); },
      .log = [this](int level, const std::string& text) { logLine(level, "TStatisticsObject", text); },
  });
  m_statistics->Start();
}

// Writes the song queue only if it changed. A failed write or an exception is logged and the timer
// keeps running.
void TFrm_VexoServer::saveSongs() {
  if (!m_songs) return;
  try {
    if (!m_songs->SaveIfChanged(m_options.programFolder / TCallMusicCSList::kQueueFileName))
      logLine(1, "TFrm_VexoServer.SaveMusicList", std::string(TCallMusicCSList::kQueueFileName) + " could not be written");
  } catch (const std::exception& e) {
    logLine(1, "TFrm_VexoServer.SaveMusicList", e.what());
  }
  // Seats are told about a list change whether or not the file write succeeded.
  if (m_songs->TakeListChanged()) notifySeatsOfSongs();
}

// Sends a header-only music-changed packet straight through the datagram server to the client UDP
// port of each seat seen at least once.
void TFrm_VexoServer::notifySeatsOfSongs() {
  if (!m_rewards || !m_udpServer) return;
  std::vector<TSeatEntry> seats;
  m_rewards->GetClientList(seats);
  const std::string packet = common::TPacketBuilder::HeaderOnly(common::MSG_CLT_MUSIC_CHANGED);
  for (const TSeatEntry& seat : seats)
    if (seat.lastSeen != 0) m_udpServer->SendData(seat.ip, m_settings.clientUdpPort, packet);
}

// Gathers what the self-update object needs from the settings and the running process.
void TFrm_VexoServer::createSelfUpdate() {
  TSelfUpdate::Context context;
  context.programFolder = m_options.programFolder;
  context.programPath = platform::ExecutablePath();
  const std::string service = platform::RunningServiceName();
  // The service name is passed on only when the program runs as the expected service; otherwise it
  // stays empty.
  if (service == TQuorvan_Server::kServiceName) context.serviceName = service;
  context.controlUdpPort = m_settings.controlUdpPort;
  context.isAutoUpdate = m_settings.isAutoUpdate;
  // The base URL is read when the update runs, not copied now.
  context.baseUrl = [this] { return m_settings.baseUrl; };
  context.log = [this](int level, std::string_view text) { logLine(level, "TFrm_VexoServer.Timer_DoUpdate", text); };
  context.stop = m_options.stopService;
  m_selfUpdate = std::make_unique<TSelfUpdate>(m_updateInfo, std::move(context));
}

// Runs once. If Create never ran, it only marks the window destroyed, which also stops a later
// Create.
void TFrm_VexoServer::Destroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  if (!m_created) return;

  if (m_log) logLine(0, kDestroySource, "stopping");

  // 0. Nothing waits any longer on the web service or on a database that another process holds:
  //    a console command or worker in such a wait fails now (a console sees a failed command and
  //    may repeat it after the restart) instead of holding up the stop for seconds.
  guarded("web requests", [this] {
    if (m_transport) m_transport->Stop();
  });
  guarded("storage waits", [this] {
    if (m_storage) m_storage->SetShuttingDown(true);
  });

  // 1. Timers.
  guarded("update timer", [this] { m_selfUpdate.reset(); });
  guarded("timers", [this] {
    if (m_songSaveTimer) m_songSaveTimer->stop();
  });
  guarded("timed announcements", [this] {
    if (m_timePlay) m_timePlay->Stop();
  });
  guarded("link timers", [this] {
    if (m_linkTimers) m_linkTimers->Stop();
  });
  guarded("web link", [this] {
    if (m_webInfo) m_webInfo->Stop();
  });
  guarded("prize draws", [this] {
    if (m_rewardObject) m_rewardObject->Stop();
  });
  guarded("music, quest and luck workers", [this] { stopMarketingWorkers(); });
  guarded("flash sales", [this] {
    if (m_seckillObject) m_seckillObject->Stop();
  });
  guarded("monitoring threads", [this] {
    if (m_messageCheck) m_messageCheck->Stop();
    if (m_monitorWork) m_monitorWork->Stop();
    if (m_statistics) m_statistics->Stop();
  });
  guarded("call check timer", [this] {
    if (m_consoles) m_consoles->Stop();
  });
  guarded("voice timers", [this] {
    if (m_voice) m_voice->Stop();
  });

  // 2. Channels, so nothing new arrives while the rest stops.
  guarded("datagram server", [this] {
    // Close comes before Stop, so no datagram is taken in while the server's workers end.
    if (!m_udpServer) return;
    m_udpServer->Close();
    m_udpServer->Stop();
  });
  guarded("console listener", [this] {
    if (m_consoleServer) m_consoleServer->Stop();
  });
  guarded("HTTP server", [this] {
    if (m_httpServer) m_httpServer->Stop();
  });
  guarded("voice link", [this] {
    if (m_voiceLink) m_voiceLink->Stop();
  });
  guarded("billing link", [this] {
    if (m_billingLink) m_billingLink->Stop();
    if (m_billing) m_billing->Stop();
  });

  // 3. The song queue as it stands now, so a restart finds every queued song; the last volumes.
  guarded("song queue", [this] { saveSongs(); });
  guarded("volume writer", [this] {
    if (m_volumeWriter) m_volumeWriter->Stop();
  });

  // 4. Free, users before what they use; the log last so every line above is written.
  guarded("free web link", [this] { m_webInfo.reset(); });
  guarded("free HTTP server", [this] { m_httpServer.reset(); });
  guarded("free prize draws", [this] { m_rewardObject.reset(); });
  guarded("free flash sales", [this] { m_seckillObject.reset(); });
  guarded("free monitoring threads", [this] {
    m_messageCheck.reset();
    m_monitorWork.reset();
    m_statistics.reset();
  });
  guarded("free seat commands", [this] { m_seatCommands.reset(); });
  guarded("free console commands", [this] {
    m_consoleCommands.reset();
    m_consoleWeb.reset();
  });
  guarded("free timed announcements", [this] { m_timePlay.reset(); });
  guarded("free call command", [this] { m_callHelpCommand.reset(); });
  guarded("free console channel", [this] { m_consoles.reset(); });
  guarded("free voice link object", [this] { m_voice.reset(); });
  guarded("free volume writer", [this] { m_volumeWriter.reset(); });
  guarded("free voice change", [this] { m_voiceChg.reset(); });
  guarded("free billing link object", [this] { m_billing.reset(); });
  guarded("free seat channel", [this] { m_seats.reset(); });
  guarded("free call admission", [this] { m_callHelp.reset(); });
  guarded("free datagram server", [this] { m_udpServer.reset(); });
  guarded("free console listener", [this] { m_consoleServer.reset(); });
  guarded("free voice link", [this] { m_voiceLink.reset(); });
  guarded("free billing link", [this] { m_billingLink.reset(); });
  // The storage goes only after every object that holds a pointer to it has been freed.
  guarded("free storage", [this] { m_storage.reset(); });
  // The log writes every queued line before its threads end.
  guarded("log writer", [this] {
    if (m_log) m_log->Stop();
  });
  // From here logLine finds no log, so a failure in the step below reaches no log file.
  guarded("free log", [this] { m_log.reset(); });
  guarded("free stores", [this] {
    m_config.reset();
    m_rewards.reset();
    m_seckill.reset();
    m_monitor.reset();
    m_messages.reset();
    m_songs.reset();
  });
  // The main-thread poster closes last, after every object that could post to it is gone.
  m_mainThread->close();
}

// Runs one stop step. An exception is logged at level 1 with the step's name, and Destroy goes on
// with the next step.
void TFrm_VexoServer::guarded(const char* step, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    logLine(1, kDestroySource, std::string(step) + ": " + e.what());
  } catch (...) {
    logLine(1, kDestroySource, std::string(step) + ": unknown failure");
  }
}

// Writes to the log if it exists. With stderr echo on, levels other than 1 and 2 are also printed
// with a millisecond time stamp and flushed at once.
void TFrm_VexoServer::logLine(int level, std::string_view source, std::string_view text) {
  if (m_log) m_log->AddLog(level, 0, source, text);
  // Errors and warnings reach stderr through the log's own debug output.
  if (m_options.echoToStderr && level != 1 && level != 2) {
    const std::string time = m_clock->localNow().toString("hh:mm:ss zzz").toStdString();
    std::fprintf(stderr, "%s [%s] (%.*s) %.*s\n", time.c_str(), common::TLog::LevelWord(level).c_str(),
                 static_cast<int>(source.size()), source.data(), static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
  }
}

void TFrm_VexoServer::setStatus(int panel, const std::string& text) {
  // A panel number outside 0 to kStatusPanelCount minus 1 is ignored, with no log line.
  if (panel < 0 || panel >= kStatusPanelCount) return;
  m_status[static_cast<std::size_t>(panel)] = text;
  // Every panel change is also logged at level 0 under the status source.
  logLine(0, kStatusSource, text);
}

// Accepts plain decimal text only. "1002" gives 1002, while "", "12a", "-5" and "4294967296" (out
// of range) all give 0.
std::uint32_t TFrm_VexoServer::CodeFromText(const std::string& code) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
  if (ec != std::errc() || end != code.data() + code.size()) return 0;
  return value;
}

// Before Create this handler survives routeCodes; after Create it replaces the routed one. An
// empty handler makes dispatch drop the code.
void TFrm_VexoServer::SetConsoleHandler(std::uint32_t code, ConsoleHandler handler) {
  m_consoleHandlers[code] = std::move(handler);
}
void TFrm_VexoServer::SetVoiceHandler(std::uint32_t code, LinkHandler handler) {
  m_voiceHandlers[code] = std::move(handler);
}
void TFrm_VexoServer::SetPubwinHandler(std::uint32_t code, LinkHandler handler) {
  m_pubwinHandlers[code] = std::move(handler);
}
void TFrm_VexoServer::SetUdpHandler(std::uint32_t code, UdpHandler handler) {
  // Taking over any code that is handled on the receiving thread switches that path off for all
  // seat reports, so they all come through the main-thread map.
  if (TSeatChannel::HandledOnAnyThread(code)) m_reportsOnReceive = false;
  m_udpHandlers[code] = std::move(handler);
}

// Console channel. Receiving the heartbeat is what keeps a connection under the idle limit.
void TFrm_VexoServer::DoReadOneInfo_Console(int connNo, std::int64_t handle, int port, const std::string& ip,
                                            const std::string& code, const std::string& packet) {
  const TConsolePeer peer{connNo, handle, port, ip};
  // The peer carries connection number, handle, port and address, which a handler needs to reply
  // to one console.
  dispatch(*this, m_consoleHandlers, "console", code, peer, packet);
}

void TFrm_VexoServer::DoLostReadInfo_Console(int, std::int64_t, int port, const std::string& ip,
                                             const std::string& data) {
  std::uint64_t suppressed = 0;
  // Hit decides whether this line may be written under the rate limit; suppressed counts the lines
  // held back since the last one written.
  if (!m_consoleLostLog.Hit(suppressed)) return;
  logLine(0, "TFrm_VexoServer.DoLostReadInfo_Console",
          "解析控制台信息失败：" + ip + "," + std::to_string(port) + "," +
              common::BytesToHexHead(data, kLostDumpBytes) + lostSuffix(suppressed));
}

void TFrm_VexoServer::DoSocketOpen_Console(int connNo, std::int64_t handle, int port, const std::string& ip) {
  const TConsolePeer peer{connNo, handle, port, ip};
  // The console's HTTP requests (a long sale in the path) come from the same address.
  if (m_httpServer) m_httpServer->AddLongRequestPeer(ip);
  if (m_consoles) m_consoles->DoSocketOpen_Console(peer);
  // A connection whose peer closed it already (a burst of connect-close) asks for nothing.
  const auto connected = [this](int number, std::int64_t id) { return ConsoleConnected(number, id); };
  // A push request is added only while the connection is still open, and the monitoring worker is
  // woken only when the request was accepted.
  if (m_monitor && connected(connNo, handle) && m_monitor->AddConsolePushRequest(connNo, handle, ip, port, connected) &&
      m_monitorWork) {
    m_monitorWork->ConsolePushQueued();
  }
  // The outside hook runs after the window's own objects have seen the new console.
  if (OnConsoleOpen) OnConsoleOpen(peer);
}

void TFrm_VexoServer::DoSocketClose_Console(int connNo, std::int64_t handle, int port, const std::string& ip) {
  if (m_httpServer) m_httpServer->RemoveLongRequestPeer(ip);
  // A console gone before its push was made is not pushed to: the next one waits for nobody.
  if (m_monitor) m_monitor->RemoveConsolePushRequest(handle);
  if (m_consoles) m_consoles->DoSocketClose_Console(TConsolePeer{connNo, handle, port, ip});
  // The outside hook runs after the console channel has dropped the peer.
  if (OnConsoleClose) OnConsoleClose(TConsolePeer{connNo, handle, port, ip});
}

// Voice program link.
void TFrm_VexoServer::DoReadOneInfo_Voice(const std::string& code, const std::string& packet) {
  dispatch(*this, m_voiceHandlers, "voice", code, packet);
}

void TFrm_VexoServer::DoLostReadInfo_Voice(const std::string&) {
  std::uint64_t suppressed = 0;
  if (!m_voiceLostLog.Hit(suppressed)) return;
  // No bytes of the data are logged, only the count of lines held back before this one.
  logLine(0, "TFrm_VexoServer.DoLostReadInfo_Voice", lostSuffix(suppressed));
}

void TFrm_VexoServer::DoSocketOpen_Voice(const std::string& ip, int port) {
  // The flag is set before the voice object is told, so lambdas that read it during
  // DoSocketOpen_Voice already see the link as up.
  m_voiceLinked = true;
  setStatus(PanelVoice, " 连接语音台成功");
  if (m_voice) m_voice->DoSocketOpen_Voice();
  if (OnVoiceOpen) OnVoiceOpen(ip, port);
}

void TFrm_VexoServer::DoSocketClose_Voice(const std::string& ip, int port) {
  // Cleared before the voice object is told, so the voice object's own sends stop counting on the
  // link at once.
  m_voiceLinked = false;
  setStatus(PanelVoice, " 与语音台断开连接");
  if (m_voice) m_voice->DoSocketClose_Voice();
  if (OnVoiceClose) OnVoiceClose(ip, port);
}

// Billing interface link.
void TFrm_VexoServer::DoReadOneInfo_Pubwin(const std::string& code, const std::string& packet) {
  dispatch(*this, m_pubwinHandlers, "billing", code, packet);
}

void TFrm_VexoServer::DoLostReadInfo_Pubwin(const std::string& data) {
  std::uint64_t suppressed = 0;
  if (!m_billingLostLog.Hit(suppressed)) return;
  // Only the first kBillingDumpBytes are shown in hex, with the count of lines held back.
  logLine(0, "TFrm_VexoServer.DoLostReadInfo_Pubwin",
          "计费接口解析信息失败：" + common::BytesToHexHead(data, kBillingDumpBytes) + lostSuffix(suppressed));
}

void TFrm_VexoServer::DoSocketOpen_Pubwin(const std::string& ip, int port) {
  if (m_billing) m_billing->DoSocketOpen();
  // With billing archiving on, each new connection is sent an update notice that names the
  // database interface and the HTTP port.
  if (m_settings.billingArchive && m_billingLink) {
    m_billingLink->SendData(common::TPacketBuilder::MakeRec(
        common::MSG_BIL_UPDATE_INFO, ServerSettings::peerUpdateNotice("DbInterface", m_settings.httpPort)));
  }
  if (OnPubwinOpen) OnPubwinOpen(ip, port);
}

void TFrm_VexoServer::DoSocketClose_Pubwin(const std::string& ip, int port) {
  if (m_billing) m_billing->DoSocketClose();
  if (OnPubwinClose) OnPubwinClose(ip, port);
}

// Seat datagrams.
void TFrm_VexoServer::DoReadOneInfo_Udp(int port, const std::string& ip, const std::string& code,
                                        const std::string& packet) {
  const TDatagramPeer peer{port, ip};
  // Reaches only codes that the receive-thread path did not already take.
  dispatch(*this, m_udpHandlers, "datagram", code, peer, packet);
}

void TFrm_VexoServer::DoLostReadInfo_Udp(int port, const std::string& ip, const std::string& data) {
  std::uint64_t suppressed = 0;
  if (!m_udpLostLog.Hit(suppressed)) return;
  // Lost seat datagrams log at level 1; the console, voice and billing equivalents log at level 0.
  logLine(1, "TFrm_VexoServer.DoLostReadInfo_Udp",
          "解析信息失败：" + ip + "," + std::to_string(port) + "," + common::BytesToHexHead(data, kLostDumpBytes) +
              lostSuffix(suppressed));
}

}  // namespace quorvan::core
