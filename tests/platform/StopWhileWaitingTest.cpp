// The stop signals (SIGTERM at the session's end or from the service manager, SIGINT from Ctrl+C)
// end every program within 2 s whatever request or database statement it waits for. Each row
// runs a program as a child process against a silent peer (a TCP listener on 127.0.0.1 that takes
// connections and never answers, standing in for a core service, a web service or a database
// that hangs), brings it to wait on a request there, sends the signal and times the exit: the
// program ends cleanly (exit code 0) and says what it abandoned. The times are printed as a table.

#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TVoiceDownloadRec.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/PrivateNetwork.h"
#include "support/RawSocket.h"
#include "support/ScopedEnv.h"
#include "support/SilentPeer.h"
#include "support/StopSignalTable.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/Xdotool.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::test {
namespace {

// The promise, and what a loaded machine may add to it (the exit of a program with a browser
// engine, a busy scheduler).
constexpr qint64 kStopPromiseMs = 2000;
constexpr qint64 kMarginMs = 1500;
// How long a started program may take to come to its request: its whole start-up, which for a
// seat with its browser engine took up to 16 s on two cores beside load, as the seat rig allows.
// A desktop program's window, which comes on the way, is given as long.
constexpr int kComeToWaitMs = 40000;
// The console's log-in window.
constexpr int kLogInWidth = 460;
constexpr int kLogInHeight = 260;

// Where a tool's "测试" button lies in its window, as the tool lays it out on this display (a
// probe of its window in a process of its own, on the same platform as the tool will run).
QPoint testButtonAt(const char* tool, const std::filesystem::path& folder) {
  QProcess probe;
  probe.start(QStringLiteral(QUORVAN_TOOL_BUTTON_PROBE), {tool, QString::fromStdString(folder.string())});
  int x = 0;
  int y = 0;
  if (!probe.waitForFinished(kChildWaitMs) || probe.exitCode() != 0 ||
      std::sscanf(probe.readAllStandardOutput().constData(), "%d %d", &x, &y) != 2)
    return {};
  return {x, y};
}

// Clicks the "测试" button of the tool's window (titled title) on the desktop, once the window
// stands still: the tool centres it again when the window manager's frame is known.
bool clickTestButton(const QString& title, QPoint at) {
  constexpr int kStillPolls = 3;
  constexpr int kPollMs = 200;
  std::vector<std::pair<QString, QRect>> windows;
  QRect last;
  int still = 0;
  if (at.isNull() || !waitFor([&] {
        windows = windowsNamed(title);
        if (windows.size() != 1) return false;
        still = windows.front().second == last ? still + 1 : 0;
        last = windows.front().second;
        if (still < kStillPolls) serveEventsFor(kPollMs);
        return still >= kStillPolls;
      }, kComeToWaitMs))
    return false;
  // Moved relative to the window itself: the position xdotool reports for a framed window is off
  // by the frame. Not with --sync: the row before leaves the pointer on the same spot of the same
  // window, where xdotool waits 15 s for a move that never comes (past its 20 s on a loaded
  // machine). The click needs no wait: it follows the move on the same display.
  const QString& window = windows.front().first;
  return xdotool({"windowactivate", "--sync", window}) &&
         xdotool({"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y())}) &&
         xdotool({"click", "1"});
}

// One row's program folder, its silent peer, and a port of the program's own.
struct Row {
  TempDir folder;
  SilentPeer peer;
  int port = freePort();
  RawSocket link;  // a link the test holds to the program while it runs
  QPoint testButton;  // where a tool's "测试" button lies in its window
  const PrivateNetwork* network = nullptr;  // where names are looked up, if the row needs one
  int questionsBefore = 0;  // the name server's questions before this row's program started
};

struct WaitCase {
  const char* program;
  const char* request;
  bool desktop;  // on an X display with a window manager (typed and clicked as a user would)
  // Writes the program's folder against the silent peer; gives the arguments. Runs before the
  // program starts.
  std::function<std::vector<std::string>(Row& row)> prepare;
  // Brings the started program to wait on its request at the peer; false when it did not.
  std::function<bool(Row& row)> reach;
  // What the program says it abandoned: in its log, or on stderr where it keeps none.
  const char* abandoned;
  bool abandonedOnStderr = false;
  // A password the request carried, which no line may show.
  const char* secret = nullptr;
};

std::string peerUrl(const SilentPeer& peer, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

// A request (or, for a database, a connection that waits for the server's greeting) is at the
// peer.
bool requestAtPeer(SilentPeer& peer, int count = 1) {
  return waitFor([&] { return peer.requests() >= count; }, kComeToWaitMs);
}
bool connectionAtPeer(SilentPeer& peer) { return waitFor([&] { return peer.connections() >= 1; }, kComeToWaitMs); }

// Connects to the program's own port as the core does (the voice program's link).
bool linkTo(Row& row) {
  if (!waitForTcpListen(static_cast<std::uint16_t>(row.port))) return false;
  row.link = RawSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(row.port);
  return ::connect(row.link.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::vector<std::string> billingIni(Row& row) {
  writeIni(row.folder / "BillingDb.Ini", {{"Settings", "ServerPort", std::to_string(row.port)},
                                          {"Settings", "ControlUdpPort", std::to_string(freePort())},
                                          {"Settings", "DbType", "2"},
                                          {"Settings", "DbFactory", "1"},
                                          {"Settings", "DbIp", "127.0.0.1:" + std::to_string(row.peer.port())},
                                          {"Settings", "UserName", "root"}});
  return {"--home", row.folder.str()};
}

std::vector<std::string> tallysetIni(Row& row) {
  std::vector<std::string> args = billingIni(row);
  row.testButton = testButtonAt("Tallyset", row.folder.path());
  return args;
}

// The peer by a name whose lookup never ends.
std::string silentHostUrl(const SilentPeer& peer, const std::string& path) {
  return std::string("http://") + PrivateNetwork::kSilentHost + ":" + std::to_string(peer.port()) + path;
}

std::vector<IniEntry> webServiceAt(const Row& row, const std::function<std::string(const SilentPeer&, const std::string&)>& url) {
  return {{"Settings", "UserName", "123456"},
          {"Settings", "UserPwd", common::EncodeParams("pw1", common::kDefaultEnvelopePhrase)},
          {"Settings", "GetBaseUrl_Addr", url(row.peer, "/getServerUrl.php")},
          {"Settings", "BaseUrl", url(row.peer, "/index.php?")}};
}
std::vector<IniEntry> webServiceAtPeer(const Row& row) { return webServiceAt(row, peerUrl); }

// A name lookup of the program is under way at the name server that never answers.
bool lookupUnderWay(const Row& row) {
  return row.network != nullptr &&
         waitFor([&] { return row.network->questions() > row.questionsBefore; }, kComeToWaitMs);
}

std::vector<std::string> coreIni(Row& row, const std::vector<IniEntry>& web) {
  CoreServicePorts().writeIni(row.folder.path(), web);
  return {"--home", row.folder.str()};
}

std::vector<std::string> hostwrightIni(Row& row, const std::vector<IniEntry>& web) {
  std::vector<IniEntry> ini = web;
  ini.push_back({"Settings", "ControlUdpPort", std::to_string(row.port)});
  ini.push_back({"Settings", "VoiceIp", "10.0.0.2"});
  writeIni(row.folder / "VexoServer.Ini", ini);
  row.testButton = testButtonAt("Hostwright", row.folder.path());
  return {"--home", row.folder.str()};
}

std::vector<std::string> voiceIni(Row& row) {
  writeIni(row.folder / "Voice.Ini", {{"Settings", "ServerPort", std::to_string(row.port)}});
  return {"--home", row.folder.str()};
}

// The core's end of the voice link asks for one file at url.
bool voiceDownloadAsked(Row& row, const std::string& url) {
  if (!linkTo(row)) return false;
  common::TVoiceDownloadRec rec;
  rec.kind = 2;
  rec.url = url;
  return sendAll(row.link.fd(), common::TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD, rec));
}

const WaitCase kCases[] = {
    {"Console", "log-in (登录) at the core", true,
     [](Row& row) {
       writeIni(row.folder / "Console.Ini", {{"Settings", "ServerIp", "127.0.0.1"},
                                             {"Settings", "ServerPort", std::to_string(row.port)},
                                             {"Settings", "ServerUdpPort", std::to_string(freePort())},
                                             {"Settings", "HttpServerPort", std::to_string(row.peer.port())}});
       return std::vector<std::string>{"--home", row.folder.str(), "--no-hotkey"};
     },
     [](Row& row) {
       // The start-up's update check gives up after its 2 s; then the log-in window shows.
       std::optional<std::pair<QString, QRect>> login;
       if (!waitFor([&] { return (login = windowSized("Console", kLogInWidth, kLogInHeight)).has_value(); },
                    kComeToWaitMs))
         return false;
       return xdotool({"windowactivate", "--sync", login->first, "type", "--delay", "20", "zhang"}) &&
              xdotool({"key", "Return"}) && xdotool({"type", "--delay", "20", "pw1"}) && xdotool({"key", "Return"}) &&
              requestAtPeer(row.peer, 2);
     },
     "request abandoned at the stop: /Iapplication/checkLogin", false, "pw1"},
    {"QuorvanClt", "start-up report (RunStart) to the core", false,
     [](Row& row) {
       writeIni(row.folder / "VexoClient.ini", {{"Settings", "StartDelayCount", "0"},
                                                {"Settings", "ServerIp", "127.0.0.1"},
                                                {"Settings", "ServerPort", std::to_string(row.peer.port())}});
       return std::vector<std::string>{"--home", row.folder.str(), "--pcname", "PC07"};
     },
     [](Row& row) { return requestAtPeer(row.peer); }, "request abandoned at the stop, type 4"},
    {"Hostwright", "account test at the web service", true, [](Row& row) { return hostwrightIni(row, webServiceAtPeer(row)); },
     [](Row& row) { return clickTestButton("核心服务", row.testButton) && requestAtPeer(row.peer); },
     "the web API address lookup abandoned at the stop", true},
    {"Tallyset", "connection test of the database", true, tallysetIni,
     [](Row& row) { return clickTestButton("计费接口配置", row.testButton) && connectionAtPeer(row.peer); },
     "the connection test abandoned", true},
    {"Voxhall", "voice-file download from the core", false, voiceIni,
     [](Row& row) { return voiceDownloadAsked(row, peerUrl(row.peer, "/Voice/a.wav")) && requestAtPeer(row.peer); },
     "download abandoned at the stop"},
    {"QuorvanDBInterface", "connection to the billing database", false, billingIni,
     [](Row& row) { return connectionAtPeer(row.peer); }, "abandoned at the stop: opening the database connection"},
    {"QuorvanServer", "log-in at the web service", false, [](Row& row) { return coreIni(row, webServiceAtPeer(row)); },
     [](Row& row) { return requestAtPeer(row.peer); }, "abandoned at the stop"},
};

// gtest names a case by its program.
void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.program; }

// Whether the program still runs, or how it ended.
std::string endState(ChildProgram& program) {
  if (program.isRunning()) return "still running";
  if (program.exitedNormally()) return "ended with exit code " + std::to_string(program.exitCode());
  return "crashed or killed";
}

// Runs one row for the signal: the program brought to wait and stopped; its result.
std::string runCase(const WaitCase& c, int signalNumber, const PrivateNetwork* network) {
  Row row;
  row.network = network;
  if (!row.peer.Listen()) {
    ADD_FAILURE() << "no silent peer";
    return std::string("no silent peer");
  }
  const ScopedEnv runtime("XDG_RUNTIME_DIR", row.folder.str());
  const std::vector<std::string> args = c.prepare(row);
  ChildProgram program(c.program);
  if (network != nullptr) row.questionsBefore = network->questions();
  // Each row on its own: one that does not come to wait leaves the others to run.
  if (!program.start(args) || !c.reach(row) || !program.isRunning()) {
    ADD_FAILURE() << "did not come to wait on its request (" << endState(program) << "; the peer took "
                  << row.peer.connections() << " connections, " << row.peer.requests()
                  << " of them with a request): " << program.output() << "\nits log:\n"
                  << readLogText(row.folder.path());
    return std::string("did not come to wait");
  }
  qint64 ms = 0;
  const std::string result = StopSignalTable::Stop(program, signalNumber, ms);
  EXPECT_LE(ms, kStopPromiseMs + kMarginMs);
  if (c.abandonedOnStderr) {
    EXPECT_NE(program.output().find(c.abandoned), std::string::npos) << program.output();
  } else {
    EXPECT_TRUE(logContains(row.folder.path(), c.abandoned)) << program.output();
  }
  if (c.secret != nullptr) {
    EXPECT_FALSE(logContains(row.folder.path(), c.secret));
  }
  return result;
}

// Each program that fetches by host name, with the name's lookup at a name server that never
// answers (a cafe whose internet is down when it shuts down).
const WaitCase kLookupCases[] = {
    {"QuorvanServer", "log-in at the web service by name", false,
     [](Row& row) { return coreIni(row, webServiceAt(row, silentHostUrl)); }, lookupUnderWay, "abandoned at the stop"},
    {"Voxhall", "voice-file download by name", false, voiceIni,
     [](Row& row) { return voiceDownloadAsked(row, silentHostUrl(row.peer, "/Voice/a.wav")) && lookupUnderWay(row); },
     "download abandoned at the stop"},
    {"QuorvanClt", "the core service's address by name", false,
     [](Row& row) {
       writeIni(row.folder / "VexoClient.ini", {{"Settings", "StartDelayCount", "0"},
                                                {"Settings", "ServerIp", PrivateNetwork::kSilentHost},
                                                {"Settings", "ServerPort", std::to_string(row.peer.port())}});
       return std::vector<std::string>{"--home", row.folder.str(), "--pcname", "PC07"};
     },
     lookupUnderWay, "the lookup of the core service's name web.quorvan.invalid abandoned at the stop"},
    {"Hostwright", "account test at the web service by name", true,
     [](Row& row) { return hostwrightIni(row, webServiceAt(row, silentHostUrl)); },
     [](Row& row) { return clickTestButton("核心服务", row.testButton) && lookupUnderWay(row); },
     "the web API address lookup abandoned at the stop", true},
};

TEST(StopWhileWaiting, EachProgramEndsWithinTwoSecondsWhateverItWaitsFor) {
  StopSignalTable table;
  for (const WaitCase& c : kCases) {
    table.Row(std::string(c.program) + ", " + c.request, c.desktop,
              [&](int signalNumber) { return runCase(c, signalNumber, nullptr); });
  }
  table.Print("program, waiting request, signal");
}

// One program per case, each in a process of its own: the private network cannot be left.
class StopWhileLookingUp : public ::testing::TestWithParam<WaitCase> {};

TEST_P(StopWhileLookingUp, EndsWithinTwoSecondsThoughTheNameServerNeverAnswers) {
  PrivateNetwork network;
  std::string why;
  if (!network.Enter(why)) GTEST_SKIP() << "no private network: " << why;
  const WaitCase& c = GetParam();
  StopSignalTable table;
  table.Row(std::string(c.program) + ", " + c.request, c.desktop,
            [&](int signalNumber) { return runCase(c, signalNumber, &network); });
  table.Print("program, waiting request, signal");
}

INSTANTIATE_TEST_SUITE_P(Programs, StopWhileLookingUp, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.program); });

}  // namespace
}  // namespace quorvan::test
