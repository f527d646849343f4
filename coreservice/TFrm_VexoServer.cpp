#include "coreservice/TFrm_VexoServer.h"

#include "common/CipherEnvelope.h"
#include "common/TLog.h"
#include "common/UPublic.h"
#include "common/protocol/TPacketFramer.h"
#include "common/transport/TUdpServerObject.h"
#include "coreservice/TQuorvan_Server.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/TextCodec.h"

#include <charconv>
#include <cstdio>
#include <exception>

namespace quorvan::core {

namespace {

constexpr const char* kCreateSource = "TFrm_VexoServer.Create";
constexpr const char* kDestroySource = "TFrm_VexoServer.Destroy";
constexpr const char* kStatusSource = "TFrm_VexoServer.StatusBar";
constexpr const char* kDispatchSource = "TFrm_VexoServer.Dispatch";

const common::TPacketFramer& coreFramer() {
  return common::TPacketFramer::ForProgram(common::TProgramKind::CoreService);
}

template <typename Map, typename... Args>
void dispatch(TFrm_VexoServer& window, const Map& handlers, const char* channel, const std::string& codeText,
              Args&&... args) {
  const auto it = handlers.find(TFrm_VexoServer::CodeFromText(codeText));
  if (it == handlers.end() || !it->second) return;
  // A failing handler drops its packet; the channel goes on.
  try {
    it->second(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    window.logLine(1, kDispatchSource, std::string(channel) + " " + codeText + ": " + e.what());
  } catch (...) {
    window.logLine(1, kDispatchSource, std::string(channel) + " " + codeText + ": unknown failure");
  }
}

}  // namespace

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

TFrm_VexoServer::~TFrm_VexoServer() { Destroy(); }

void TFrm_VexoServer::Create() {
  if (m_created || m_destroyed) return;
  m_created = true;

  // Caption and the settings; the log comes after them, as it takes its type from the ini.
  m_caption = std::string(TQuorvan_Server::kTitle) + " 启动时间[" +
              m_clock->localNow().toString("yyyy-MM-dd hh:mm:ss").toStdString() + "]";
  readSettings();

  m_log = std::make_unique<common::TLog>(m_settings.logType, m_options.programFolder,
                                         common::TLog::kCoreRetentionDays, m_clock);
  if (!m_options.echoToStderr) m_log->setDebugOutput([](std::string_view) {});
  m_log->Start();
  logLine(0, kCreateSource, m_caption);
  setStatus(PanelVersion, kVersionPanelText);
  if (!m_updateInfo.isUpdate) logLine(0, kCreateSource, "Update.ini IsUpdate=0: no update in this run");

  createTransports();
  startChannels();
}

void TFrm_VexoServer::readSettings() {
  const auto& folder = m_options.programFolder;
  // The password was enciphered as the configuration tool's text stood, in GBK.
  m_settings = ServerSettings::read(folder, [](const std::string& envelope, const std::string& phrase) {
    return platform::GbkToUtf8(common::DecodeParams(envelope, phrase));
  });
  m_updateInfo.isUpdate = ServerSettings::applyUpdateFlag(folder);

  const std::string hostIp = m_settings.localIp.empty() ? common::GetHostIp(common::GetLocalComputerName()) : "";
  m_musicUrlPrefix = ServerSettings::musicUrlPrefix(m_settings.localIp, m_settings.httpPort, hostIp);
  ServerSettings::prepareMusicFolder(m_settings.musicDir);
}

void TFrm_VexoServer::createTransports() {
  const auto& framer = coreFramer();

  m_udpServer = std::make_unique<common::TUdpServerObject>(*m_mainThread, framer);
  m_udpServer->OnReadOneInfo = [this](int port, const std::string& ip, const std::string& code,
                                      const std::string& packet) { DoReadOneInfo_Udp(port, ip, code, packet); };
  m_udpServer->OnLostReadInfo = [this](int port, const std::string& ip, const std::string& data) {
    DoLostReadInfo_Udp(port, ip, data);
  };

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

  m_voiceLink = std::make_unique<common::TTCPClientObject>(*m_mainThread, m_settings.voiceIp, framer,
                                                           m_settings.voicePort, m_options.linkSettings);
  m_voiceLink->OnReadOneInfo = [this](const std::string& code, const std::string& packet) {
    DoReadOneInfo_Voice(code, packet);
  };
  m_voiceLink->OnLostReadInfo = [this](const std::string& data) { DoLostReadInfo_Voice(data); };
  m_voiceLink->OnSocketOpen = [this](const std::string& ip, int port) { DoSocketOpen_Voice(ip, port); };
  m_voiceLink->OnSocketClose = [this](const std::string& ip, int port) { DoSocketClose_Voice(ip, port); };

  m_billingLink = std::make_unique<common::TTCPClientObject>(*m_mainThread, m_settings.billingIp, framer,
                                                             m_settings.billingPort, m_options.linkSettings);
  m_billingLink->OnReadOneInfo = [this](const std::string& code, const std::string& packet) {
    DoReadOneInfo_Pubwin(code, packet);
  };
  m_billingLink->OnLostReadInfo = [this](const std::string& data) { DoLostReadInfo_Pubwin(data); };
  m_billingLink->OnSocketOpen = [this](const std::string& ip, int port) { DoSocketOpen_Pubwin(ip, port); };
  m_billingLink->OnSocketClose = [this](const std::string& ip, int port) { DoSocketClose_Pubwin(ip, port); };
}

void TFrm_VexoServer::startChannels() {
  const std::string consolePort = std::to_string(m_settings.consolePort);
  if (m_consoleServer->Start()) {
    setStatus(PanelConsole, " 监听控制台[" + consolePort + "]...");
  } else {
    setStatus(PanelConsole, " 监听控制台[" + consolePort + "]失败");
    logLine(1, kCreateSource, "console listener: " + m_consoleServer->lastError());
  }

  // Both links connect in the background and retry by themselves; neither holds up start-up.
  setStatus(PanelVoice, " 与语音台断开连接");
  m_voiceLink->Start();
  setStatus(PanelBilling, " 与语音转换服务断开连接");
  m_billingLink->Start();

  if (!m_udpServer->Listen(m_settings.serverUdpPort)) {
    logLine(1, kCreateSource, "seat datagram listener on port " + std::to_string(m_settings.serverUdpPort) +
                                  ": " + m_udpServer->lastError());
  } else {
    logLine(0, kCreateSource, "seat datagram listener on port " + std::to_string(m_settings.serverUdpPort));
  }
}

void TFrm_VexoServer::Destroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  if (!m_created) return;

  if (m_log) logLine(0, kDestroySource, "stopping");

  // Channels first, so nothing new arrives while the rest stops.
  guarded("datagram server", [this] {
    if (!m_udpServer) return;
    m_udpServer->Close();
    m_udpServer->Stop();
  });
  guarded("console listener", [this] {
    if (m_consoleServer) m_consoleServer->Stop();
  });
  guarded("voice link", [this] {
    if (m_voiceLink) m_voiceLink->Stop();
  });
  guarded("billing link", [this] {
    if (m_billingLink) m_billingLink->Stop();
  });
  // The log writes every queued line before its threads end.
  guarded("log writer", [this] {
    if (m_log) m_log->Stop();
  });

  guarded("free datagram server", [this] { m_udpServer.reset(); });
  guarded("free console listener", [this] { m_consoleServer.reset(); });
  guarded("free voice link", [this] { m_voiceLink.reset(); });
  guarded("free billing link", [this] { m_billingLink.reset(); });
  guarded("free log", [this] { m_log.reset(); });
  m_mainThread->close();
}

void TFrm_VexoServer::guarded(const char* step, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    logLine(1, kDestroySource, std::string(step) + ": " + e.what());
  } catch (...) {
    logLine(1, kDestroySource, std::string(step) + ": unknown failure");
  }
}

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
  if (panel < 0 || panel >= kStatusPanelCount) return;
  m_status[static_cast<std::size_t>(panel)] = text;
  logLine(0, kStatusSource, text);
}

std::uint32_t TFrm_VexoServer::CodeFromText(const std::string& code) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
  if (ec != std::errc() || end != code.data() + code.size()) return 0;
  return value;
}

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
  m_udpHandlers[code] = std::move(handler);
}

// Console channel. The heartbeat has no handler: receiving it is what keeps the connection
// under the idle limit.
void TFrm_VexoServer::DoReadOneInfo_Console(int connNo, std::int64_t handle, int port, const std::string& ip,
                                            const std::string& code, const std::string& packet) {
  const TConsolePeer peer{connNo, handle, port, ip};
  dispatch(*this, m_consoleHandlers, "console", code, peer, packet);
}

void TFrm_VexoServer::DoLostReadInfo_Console(int, std::int64_t, int port, const std::string& ip,
                                             const std::string& data) {
  logLine(0, "TFrm_VexoServer.DoLostReadInfo_Console",
          "解析控制台信息失败：" + ip + "," + std::to_string(port) + "," + common::BytesToHex(data));
}

void TFrm_VexoServer::DoSocketOpen_Console(int connNo, std::int64_t handle, int port, const std::string& ip) {
  if (OnConsoleOpen) OnConsoleOpen(TConsolePeer{connNo, handle, port, ip});
}

void TFrm_VexoServer::DoSocketClose_Console(int connNo, std::int64_t handle, int port, const std::string& ip) {
  if (OnConsoleClose) OnConsoleClose(TConsolePeer{connNo, handle, port, ip});
}

// Voice program link.
void TFrm_VexoServer::DoReadOneInfo_Voice(const std::string& code, const std::string& packet) {
  dispatch(*this, m_voiceHandlers, "voice", code, packet);
}

void TFrm_VexoServer::DoLostReadInfo_Voice(const std::string&) {
  logLine(0, "TFrm_VexoServer.DoLostReadInfo_Voice", "");
}

void TFrm_VexoServer::DoSocketOpen_Voice(const std::string& ip, int port) {
  m_voiceLinked = true;
  setStatus(PanelVoice, " 连接语音台成功");
  if (OnVoiceOpen) OnVoiceOpen(ip, port);
}

void TFrm_VexoServer::DoSocketClose_Voice(const std::string& ip, int port) {
  m_voiceLinked = false;
  setStatus(PanelVoice, " 与语音台断开连接");
  if (OnVoiceClose) OnVoiceClose(ip, port);
}

// Billing interface link.
void TFrm_VexoServer::DoReadOneInfo_Pubwin(const std::string& code, const std::string& packet) {
  dispatch(*this, m_pubwinHandlers, "billing", code, packet);
}

void TFrm_VexoServer::DoLostReadInfo_Pubwin(const std::string& data) {
  logLine(0, "TFrm_VexoServer.DoLostReadInfo_Pubwin", "计费接口解析信息失败：" + common::BytesToHex(data));
}

void TFrm_VexoServer::DoSocketOpen_Pubwin(const std::string& ip, int port) {
  if (OnPubwinOpen) OnPubwinOpen(ip, port);
}

void TFrm_VexoServer::DoSocketClose_Pubwin(const std::string& ip, int port) {
  if (OnPubwinClose) OnPubwinClose(ip, port);
}

// Seat datagrams.
void TFrm_VexoServer::DoReadOneInfo_Udp(int port, const std::string& ip, const std::string& code,
                                        const std::string& packet) {
  const TDatagramPeer peer{port, ip};
  dispatch(*this, m_udpHandlers, "datagram", code, peer, packet);
}

void TFrm_VexoServer::DoLostReadInfo_Udp(int port, const std::string& ip, const std::string& data) {
  logLine(1, "TFrm_VexoServer.DoLostReadInfo_Udp",
          "解析信息失败：" + ip + "," + std::to_string(port) + "," + common::BytesToHex(data));
}

}  // namespace quorvan::core
