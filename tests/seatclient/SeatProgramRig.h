#pragma once

// The whole seat road with real programs on loopback: the stand-in web service, the real core
// (QuorvanServer) logged in there as a cafe with a configuration, a fake voice program and a fake
// console connected to the core, the core's Html folder filled with pages, and the real seat
// client QuorvanClt (Qt WebEngine) as a child process with a start page.
//
// With options: a fake billing interface the core connects to, and an Xvfb display of the rig's
// own for the seat (and for a billing seat program the test starts there, see startDisplay()).
//
// Usable from tests and from bench programs: nothing here asserts; every step returns false and
// leaves its reason in failure() (diagnostics() adds the logs). Start in two steps when a test
// needs to place something between the services and the seat: startServices(), then startSeat().

#include "common/CipherEnvelope.h"
#include "platform/TextCodec.h"
#include "standins/webservice/StandInWebService.h"
#include "support/ChildProgram.h"
#include "support/FakeBilling.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/FakeVoice.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "XvfbDisplay.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::test {

struct SeatProgramOptions {
  static SeatProgramOptions StartingAt(std::string page) {
    SeatProgramOptions options;
    options.startPage = std::move(page);
    return options;
  }

  // The page name the seat is started with ("商品点购", "音乐点播", "用户中心", ...); empty:
  // the cafe's configured start page.
  std::string startPage;
  std::string pcName = "PC07";
  // The cafe's configuration document (served by the stand-in and kept in the core's Config.fg);
  // empty: DefaultConfig() for this stand-in.
  std::string configDocument;
  // The port the seat is told for the core's HTTP interface; 0: the core's own.
  int seatHttpPort = 0;
  // Extra entries of the seat's VexoClient.ini and of the core's VexoServer.Ini.
  std::vector<IniEntry> seatIni;
  std::vector<IniEntry> coreIni;
  // More arguments of QuorvanClt, and variables of its environment (after the rig's own).
  std::vector<std::string> seatArgs;
  std::vector<std::pair<std::string, std::string>> seatEnvironment;
  // Copy the stand-in's fixture pages (goods, music, notice) into the core's Html folder.
  std::string fixturePagesFolder;
  // Run the seat on an Xvfb display of the rig's own instead of Qt's offscreen platform.
  bool xvfb = false;
  // A fake billing interface (billing()) the core is connected to before the seat starts.
  bool billing = false;
  // The fake voice program the core is connected to; false: the core's voice port is one
  // nobody listens on (a cafe whose voice program is not running).
  bool voiceProgram = true;
};

// One process of the running seat client: QuorvanClt or a WebEngine process under it.
struct SeatProcess {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  char state = '?';
  long rssKiB = 0;
  long pssKiB = 0;  // shared pages divided among their users (the engine's processes share much)
};

// Every live process (not a zombie) as /proc tells it now.
inline std::vector<SeatProcess> LiveProcesses() {
  std::vector<SeatProcess> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    SeatProcess p;
    p.pid = static_cast<pid_t>(std::stol(id));
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) p.name = line.substr(std::min(line.size(), line.find_first_not_of(" \t", 5)));
      if (line.rfind("State:", 0) == 0) {
        const std::size_t at = line.find_first_not_of(" \t", 6);
        if (at != std::string::npos) p.state = line[at];
      }
      if (line.rfind("PPid:", 0) == 0) p.parent = static_cast<pid_t>(std::atol(line.c_str() + 5));
      if (line.rfind("VmRSS:", 0) == 0) p.rssKiB = std::atol(line.c_str() + 6);
    }
    if (p.name.empty() || p.state == 'Z' || p.state == 'X') continue;
    std::ifstream rollup(entry.path() / "smaps_rollup");
    while (std::getline(rollup, line))
      if (line.rfind("Pss:", 0) == 0) p.pssKiB = std::atol(line.c_str() + 4);
    out.push_back(p);
  }
  return out;
}

class SeatProgramRig {
 public:
  // The member site's path on the stand-in web service.
  static constexpr const char* kSitePath = "site/";

  explicit SeatProgramRig(SeatProgramOptions options = {}) : m_options(std::move(options)) {}
  ~SeatProgramRig() { stop(); }
  // The options, changeable until the step that reads them (the cafe's configuration: after
  // startWeb(), when it names the stand-in's site).
  SeatProgramOptions& options() { return m_options; }
  SeatProgramRig(const SeatProgramRig&) = delete;
  SeatProgramRig& operator=(const SeatProgramRig&) = delete;

  // A cafe showing goods, music (the core's local music page), calls and activities, whose
  // member site is the stand-in's /site/.
  static std::string DefaultConfig(const std::string& siteUrl) {
    return R"({"SPEECH":{"CLIENT_URL_ADDR":")" + siteUrl +
           R"(","CLIENT_SHOW_MODEL":"[\"goods\",\"music\",\"call\",\"activity\"]",)"
           R"("BROADCAST":{"CALL_TYPETEXT_LIST":{"call_custom":["来杯水"]},"MUSIC_LOCAL_OPEN":1,"MUSIC_LIBRARY":2},)"
           R"("BOYIN":{"BOYIN_MUSIC_LIST":[]},"TIMING":{"TIMING_MUSIC_LIST":[]}},)"
           R"("SYSTEM":{"CLIENT_MODAL":1,"CLIENT_SHOW_INDEX":2,"CLIENT_SKIN":1}})";
  }

  // The stand-in web service alone, for a test that sets its answers before the core asks.
  bool startWeb() {
    if (m_webStarted) return true;
    if (!m_web.start()) return fail("standin-webservice did not start");
    m_webStarted = true;
    return true;
  }

  // Stand-in (unless started), core (logged in as cafe1), voice and console fakes, pages.
  bool startServices() {
    if (!m_voice.listening()) return fail("the fake voice program does not listen");
    if (!startWeb()) return false;
    const std::string document =
        m_options.configDocument.empty() ? DefaultConfig(siteUrl()) : m_options.configDocument;
    m_web.setAnswer("getConfig", R"({"status":1,"data":)" + document + "}");
    writeFile(m_coreDir / "Config.fg", platform::Utf8ToGbk(document));
    std::filesystem::create_directories(htmlFolder());
    if (!m_options.fixturePagesFolder.empty()) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(m_options.fixturePagesFolder, ec))
        std::filesystem::copy_file(entry.path(), htmlFolder() / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    m_ports.voice = m_options.voiceProgram ? m_voice.port() : freePort();
    if (m_options.billing) {
      if (!m_billing.Listen(0)) return fail("the fake billing interface does not listen");
      m_ports.billing = m_billing.port();
    }
    std::vector<IniEntry> core{{"Settings", "VoiceIp", "127.0.0.1"},
                               {"Settings", "GetBaseUrl_Addr", m_web.lookupUrl()},
                               {"Settings", "BaseUrl", m_web.apiUrl()},
                               {"Settings", "UserName", "cafe1"},
                               {"Settings", "UserPwd", common::EncodeParams("pw1")},
                               {"AutoMusic", "IsAutoMusic", "0"}};
    core.insert(core.end(), m_options.coreIni.begin(), m_options.coreIni.end());
    if (!m_ports.startCore(m_core, m_coreDir.path(), core)) return fail("QuorvanServer did not come up listening");
    if (m_options.voiceProgram && !m_voice.waitForConnections(1)) return fail("the core did not connect to the voice program");
    if (!m_console.connect(static_cast<std::uint16_t>(m_ports.console))) return fail("the console cannot connect to the core");
    if (!waitFor([&] { return m_web.count("netbarLogin") >= 1; })) return fail("the core did not log in at the stand-in");
    if (m_options.billing && !m_billing.WaitForConnection()) return fail("the core did not connect to the billing interface");
    return true;
  }

  // QuorvanClt in its own program folder, pointed at the core; waits until the core configured it.
  bool startSeat() {
    if (!launchSeat()) return false;
    if (!waitFor([&] { return seatLogContains("configured by the core service") || !m_seat.isRunning(); }, 40000) ||
        !m_seat.isRunning())
      return fail("the seat was not configured by the core");
    return true;
  }

  // QuorvanClt pointed at the core's ports without waiting for anything (the core may not run yet).
  bool launchSeat() {
    std::vector<IniEntry> ini{{"Settings", "ServerIp", "127.0.0.1"},
                              {"Settings", "ServerPort", std::to_string(m_options.seatHttpPort != 0 ? m_options.seatHttpPort : m_ports.http)},
                              {"Settings", "ServerUdpPort", std::to_string(m_ports.serverUdp)},
                              {"Settings", "UdpPort", std::to_string(m_ports.clientUdp)},
                              {"Settings", "StartDelayCount", "0"}};
    ini.insert(ini.end(), m_options.seatIni.begin(), m_options.seatIni.end());
    writeIni(m_seatDir / "VexoClient.ini", ini);
    if (!startDisplay()) return false;
    std::vector<std::string> args{"--home", m_seatDir.str(), "--pcname", m_options.pcName};
    if (!m_options.startPage.empty()) args.push_back("/" + m_options.startPage);
    args.insert(args.end(), m_options.seatArgs.begin(), m_options.seatArgs.end());
    if (!runSeat(m_seat, args)) return fail("QuorvanClt did not start");
    return true;
  }

  bool start() { return startServices() && startSeat(); }

  // The seat's Xvfb display (with the xvfb option; startSeat() starts it when the test did not),
  // named in this process's DISPLAY while it runs, so that a program the test starts after this
  // shares the seat's desktop.
  bool startDisplay() {
    if (!m_options.xvfb || (m_display && m_display->running())) return true;
    m_display = std::make_unique<XvfbDisplay>();
    if (!m_display->running()) return fail("no Xvfb display");
    return true;
  }

  // A second start of QuorvanClt with a page name: the running seat opens that page.
  bool askForPage(const std::string& pageName) { return startAgain({"/" + pageName}); }
  // A second start of QuorvanClt with these arguments after its program folder; it hands over
  // and ends.
  bool startAgain(const std::vector<std::string>& arguments) {
    ChildProgram second("QuorvanClt");
    std::vector<std::string> args{"--home", m_seatDir.str()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    if (!runSeat(second, args)) return fail("the second QuorvanClt did not start");
    if (!second.waitForExit(kChildWaitMs) || second.exitCode() != 0) return fail("the second start failed: " + second.output());
    return true;
  }

  void stop() {
    if (m_seat.isRunning()) m_seat.terminate();
    m_console.disconnect();
    if (m_core.isRunning()) m_core.terminate();
    m_web.stop();
  }

  bool seatLogContains(const std::string& text) const { return logContains(m_seatDir.path(), text); }
  bool coreLogContains(const std::string& text) const { return logContains(m_coreDir.path(), text); }
  // The core's HTTP interface, "http://127.0.0.1:<port>".
  std::string coreUrl() const { return "http://127.0.0.1:" + std::to_string(m_ports.http); }
  // The member site as the cafe's configuration names it.
  std::string siteUrl() const { return m_web.base() + kSitePath; }
  std::filesystem::path htmlFolder() const { return m_coreDir / "Data" / "Html"; }
  void writeCorePage(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(htmlFolder());
    writeFile(htmlFolder() / name, text);
  }
  // A page of the stand-in's member site: /site/<A>/<B>/... is served from site/<A>_<B>.html.
  void writeSitePage(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(m_web.root() / "site");
    writeFile(m_web.root() / "site" / name, text);
  }

  // The running QuorvanClt (the one whose command line names this seat folder) first, then every
  // process under it; empty when it does not run.
  std::vector<SeatProcess> seatProcesses() const {
    const std::vector<SeatProcess> all = LiveProcesses();
    std::vector<SeatProcess> tree;
    for (const auto& p : all) {
      if (p.name != "QuorvanClt") continue;
      std::ifstream in("/proc/" + std::to_string(p.pid) + "/cmdline", std::ios::binary);
      const std::string cmd((std::istreambuf_iterator<char>(in)), {});
      if (cmd.find(std::string(1, '\0') + m_seatDir.str() + std::string(1, '\0')) != std::string::npos) tree.push_back(p);
    }
    if (tree.size() != 1) return {};
    for (std::size_t i = 0; i < tree.size(); ++i)
      for (const auto& p : all)
        if (p.parent == tree[i].pid) tree.push_back(p);
    return tree;
  }

  const std::string& failure() const { return m_failure; }
  // The failure, the seat's and the core's logs, the stand-in's requests, the programs' output.
  std::string diagnostics() {
    std::string text = "failure: " + m_failure + "\n--- seat log\n";
    for (const auto& line : readLogLines(m_seatDir.path())) text += line + "\n";
    text += "--- seat output\n" + m_seat.output() + "\n--- core log\n";
    for (const auto& line : readLogLines(m_coreDir.path())) text += line + "\n";
    text += "--- stand-in requests\n";
    for (const auto& r : m_web.records()) text += r["action"].asString() + " " + r["path"].asString() + "\n";
    return text;
  }

  const SeatProgramOptions& options() const { return m_options; }
  StandInWebService& web() { return m_web; }
  FakeConsole& console() { return m_console; }
  FakeVoice& voice() { return m_voice; }
  FakeBilling& billing() { return m_billing; }
  const CoreServicePorts& ports() const { return m_ports; }
  const TempDir& coreDir() const { return m_coreDir; }
  const TempDir& seatDir() const { return m_seatDir; }
  ChildProgram& seat() { return m_seat; }
  ChildProgram& core() { return m_core; }

 private:
  // Starts QuorvanClt with the rig's environment: the seat folder as the session's runtime folder
  // (its single-instance lock), the platform, and whatever the options add. QProcess takes the
  // environment at start, so the test process's own is put back at once.
  bool runSeat(ChildProgram& program, const std::vector<std::string>& args) {
    std::vector<std::pair<std::string, std::string>> env{{"XDG_RUNTIME_DIR", m_seatDir.str()}};
    if (m_display) {
      env.emplace_back("QT_QPA_PLATFORM", "xcb");
      env.emplace_back("DISPLAY", m_display->name());
    } else {
      env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    }
    // As root the program turns Chromium's sandbox off itself; other users in a container
    // usually lack the namespaces the sandbox needs.
    if (::geteuid() != 0) env.emplace_back("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert(env.end(), m_options.seatEnvironment.begin(), m_options.seatEnvironment.end());
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved;
    for (const auto& [name, value] : env) {
      const QByteArray key = QByteArray::fromStdString(name);
      saved.emplace_back(key, qEnvironmentVariableIsSet(key.constData()) ? std::optional(qgetenv(key.constData())) : std::nullopt);
      qputenv(key.constData(), QByteArray::fromStdString(value));
    }
    const bool started = program.start(args);
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second) {
        qputenv(it->first.constData(), *it->second);
      } else {
        qunsetenv(it->first.constData());
      }
    }
    return started;
  }

  bool fail(std::string why) {
    m_failure = std::move(why);
    return false;
  }

  SeatProgramOptions m_options;
  TempDir m_coreDir;
  TempDir m_seatDir;
  StandInWebService m_web;
  FakeVoice m_voice;
  FakeConsole m_console;
  FakeBilling m_billing;
  CoreServicePorts m_ports;
  ChildProgram m_core{"QuorvanServer"};
  ChildProgram m_seat{"QuorvanClt"};
  std::unique_ptr<XvfbDisplay> m_display;
  std::string m_failure;
  bool m_webStarted = false;
};

}  // namespace quorvan::test
