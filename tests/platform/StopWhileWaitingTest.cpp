// The stop signals (SIGTERM at the session's end or from the service manager, SIGINT from Ctrl+C)
// end every program within 2 s whatever request or database statement it waits for. Each row
// runs a program as a child process against a silent peer (a TCP listener on 127.0.0.1 that takes
// connections and never answers, standing in for a core service, a web service or a database
// that hangs), brings it to wait on a request there (or keeps it busy with a stream of datagrams),
// sends the signal and times the exit: the program ends cleanly (exit code 0) and says what it
// abandoned. The times are printed as a table.

#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TVoiceDownloadRec.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/DatagramFlood.h"
#include "support/FakeSeat.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/PacketRecorder.h"
#include "support/PrivateNetwork.h"
#include "support/RawSocket.h"
#include "support/ScopedEnv.h"
#include "support/SilentPeer.h"
#include "support/StopSignalTable.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/Xdotool.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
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
  CoreServicePorts core;  // the core's ports, where the row runs the core
  std::vector<std::unique_ptr<DatagramFlood>> floods;  // streams to the program's port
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
  // What the program says it abandoned: in its log, or on stderr where it keeps none. Null where
  // the stop cuts nothing the program reports (a link's address lookup is dropped silently).
  const char* abandoned;
  bool abandonedOnStderr = false;
  // A password the request carried, which no line may show.
  const char* secret = nullptr;
  // Shows that the program still serves while it waits; checked before the signal.
  std::function<bool(Row& row)> serves = nullptr;
  // The row's test name, where its program has more than one row.
  const char* name = nullptr;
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

// The billing database at dbIp, of DbType dbType (2 MySQL, 1 SQL Server).
std::vector<std::string> billingIniAt(Row& row, const std::string& dbIp, const char* dbType) {
  writeIni(row.folder / "BillingDb.Ini", {{"Settings", "ServerPort", std::to_string(row.port)},
                                          {"Settings", "ControlUdpPort", std::to_string(freePort())},
                                          {"Settings", "DbType", dbType},
                                          {"Settings", "DbFactory", "1"},
                                          {"Settings", "DbIp", dbIp},
                                          {"Settings", "UserName", "root"}});
  return {"--home", row.folder.str()};
}
std::vector<std::string> billingIni(Row& row) {
  return billingIniAt(row, "127.0.0.1:" + std::to_string(row.peer.port()), "2");
}

std::vector<std::string> tallysetIniAt(Row& row, const std::string& dbIp, const char* dbType) {
  std::vector<std::string> args = billingIniAt(row, dbIp, dbType);
  row.testButton = testButtonAt("Tallyset", row.folder.path());
  return args;
}
std::vector<std::string> tallysetIni(Row& row) {
  return tallysetIniAt(row, "127.0.0.1:" + std::to_string(row.peer.port()), "2");
}

// The peer by a name whose lookup never ends.
std::string silentHostUrl(const SilentPeer& peer, const std::string& path) {
  return std::string("http://") + PrivateNetwork::kSilentHost + ":" + std::to_string(peer.port()) + path;
}

// The peer as a database by that name, its port after the separator (":" or SQL Server's ",").
std::string silentDbAt(const SilentPeer& peer, const char* separator) {
  return std::string(PrivateNetwork::kSilentHost) + separator + std::to_string(peer.port());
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

// Where names are looked up, the resolver waits for the silent name server once, for its longest
// time-out (RES_OPTIONS; glibc's default is 5 s a try, two tries). A program that serves within
// kServeWhileLookingUpMs from its lookup's question serves while the lookup still hangs: its
// start may take what a loaded machine makes of it, and one that waits for the lookup's end
// answers only 10 s later than the check gives up. (With glibc's 5 s a bound under it was a
// wall-clock bound on the rest of the start, which a machine running two suites crossed.)
constexpr const char* kResolverOptions = "timeout:30 attempts:1";
constexpr int kServeWhileLookingUpMs = 20000;

// The billing interface answers a discovery probe on its port.
bool discoveryAnswered(Row& row) {
  FakeSeat prober("127.0.0.1", static_cast<std::uint16_t>(freePort()));
  return prober.Start() && waitFor([&] {
    return prober.SendDiscover(static_cast<std::uint16_t>(row.port), prober.port()) &&
           prober.WaitForDatagram(std::string(common::kDiscoverAnswer), 500);
  }, kServeWhileLookingUpMs);
}

// The window titled title paints anew (a tool's waiting panel counts its dots): a main thread
// held back would leave every picture of it the same.
bool windowRepaints(const QString& title, const Row& row) {
  const auto windows = windowsNamed(title);
  if (windows.size() != 1) return false;
  const QString file = QString::fromStdString((row.folder / "window.ppm").string());
  // PPM: the pixels alone, no time stamp. Empty when none was taken.
  const auto picture = [&] {
    return runOnDisplay("import", {"-window", windows.front().first, "ppm:" + file}) ? readFile(file.toStdString())
                                                                                     : std::string();
  };
  QElapsedTimer clock;
  clock.start();
  std::string first;
  return waitFor([&] { return !(first = picture()).empty(); }, kServeWhileLookingUpMs) && waitFor([&] {
           const std::string next = picture();
           return !next.empty() && next != first;
         }, kServeWhileLookingUpMs - static_cast<int>(clock.elapsed()));
}

std::vector<std::string> coreIni(Row& row, const std::vector<IniEntry>& web) {
  row.core.writeIni(row.folder.path(), web);
  return {"--home", row.folder.str()};
}

// A seat's handshake is answered at the seats' port while the core's lookup hangs (from now on,
// within kServeWhileLookingUpMs): sent again now and then, since the core may not listen yet.
bool seatAnswered(Row& row) {
  constexpr qint64 kSendAgainMs = 200;
  QElapsedTimer clock;
  clock.start();
  qint64 sentAt = -kSendAgainMs;
  RawSocket seatListener = RawSocket::BindUdp(row.core.clientUdp);
  RawSocket seat = RawSocket::BindUdp(0);
  common::THandshakeRec hello;
  hello.text = "PC07";
  const std::string handshake =
      common::TPacketBuilder::MakeRec(common::MSG_CLT_HANDSHAKE, hello, common::kHandshakeFirst);
  std::string answer;
  const bool answered = seatListener.valid() && seat.valid() && waitFor([&] {
    seatListener.readReady(answer);
    if (answer.empty() && clock.elapsed() - sentAt >= kSendAgainMs) {
      sentAt = clock.elapsed();
      seat.sendTo(row.core.serverUdp, handshake);
    }
    return !answer.empty();
  }, kServeWhileLookingUpMs);
  std::printf("seat handshake answered after %lld ms\n", static_cast<long long>(clock.elapsed()));
  EXPECT_TRUE(answered) << "no answer to a seat's handshake within " << clock.elapsed() << " ms";
  return answered;
}

std::vector<std::string> hostwrightIni(Row& row, const std::vector<IniEntry>& web) {
  std::vector<IniEntry> ini = web;
  ini.push_back({"Settings", "ControlUdpPort", std::to_string(row.port)});
  ini.push_back({"Settings", "VoiceIp", "10.0.0.2"});
  writeIni(row.folder / "VexoServer.Ini", ini);
  row.testButton = testButtonAt("Hostwright", row.folder.path());
  return {"--home", row.folder.str()};
}

// A configuration tool whose status port (ControlUdpPort) is the row's port, in its ini file.
std::vector<std::string> toolStatusPortIni(Row& row, const char* iniName) {
  writeIni(row.folder / iniName, {{"Settings", "ControlUdpPort", std::to_string(row.port)}});
  return {"--home", row.folder.str()};
}

// A stream of valid status datagrams to the tool's status port from 127.0.0.1, once its window
// (titled title) is up: two streams of datagrams of a few objects each, one showing the service's
// links up and one down, so that the window changes with what the tool gets to. Far more than a
// tool handles (it never finds its socket empty), yet each sendmmsg burst stays within what the
// socket buffers, and the senders leave the machine's cores to the rest.
bool statusStream(Row& row, const QString& title, const std::string& up, const std::string& down) {
  constexpr std::size_t kStreamDatagramBytes = 2048;
  constexpr double kDatagramsPerSecond = 40000;
  // A bound on a row that fails: the stream ends by itself later than the stop is waited for.
  constexpr int kStreamSeconds = 30;
  if (!waitFor([&] { return windowsNamed(title).size() == 1; }, kComeToWaitMs)) return false;
  for (const std::string& object : {up, down}) {
    std::string datagram;
    do {
      datagram += object;
    } while (datagram.size() + object.size() <= kStreamDatagramBytes);
    row.floods.push_back(
        std::make_unique<DatagramFlood>("127.0.0.1", row.port, datagram, kDatagramsPerSecond, kStreamSeconds));
    if (!row.floods.back()->started()) return false;
  }
  return waitFor([&] { return row.floods.back()->sent() >= kDatagramsPerSecond; }, kComeToWaitMs);
}

std::vector<std::string> voiceIniWith(Row& row, const std::vector<IniEntry>& extra) {
  std::vector<IniEntry> ini{{"Settings", "ServerPort", std::to_string(row.port)}};
  ini.insert(ini.end(), extra.begin(), extra.end());
  writeIni(row.folder / "Voice.Ini", ini);
  return {"--home", row.folder.str()};
}
std::vector<std::string> voiceIni(Row& row) { return voiceIniWith(row, {}); }

// The core's end of the voice link asks for one file at url.
bool voiceDownloadAsked(Row& row, const std::string& url) {
  if (!linkTo(row)) return false;
  common::TVoiceDownloadRec rec;
  rec.kind = 2;
  rec.url = url;
  return sendAll(row.link.fd(), common::TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD, rec));
}

// A call the core sends the voice program is heard while its lookup hangs (from now on, within
// kServeWhileLookingUpMs): a song that cannot be played (its file is no mp3) is reported done at
// once, by the same queue and player as any call.
bool callHeard(Row& row) {
  QElapsedTimer clock;
  clock.start();
  const auto left = [&] { return static_cast<int>(std::max<qint64>(0, kServeWhileLookingUpMs - clock.elapsed())); };
  writeFile(row.folder / "song.mp3", "ID3 not really an mp3");
  common::TVoicePlayRec call;
  call.id = "CALL1";
  call.playPriority = 2;
  call.playType = 2;
  call.volume = 60;
  call.playInfo = "2,\"" + (row.folder / "song.mp3").string() + "\",,0";
  PacketRecorder received(common::TProgramKind::CoreService);
  const bool heard =
      waitForTcpListen(static_cast<std::uint16_t>(row.port), left()) && linkTo(row) &&
      sendAll(row.link.fd(), common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY, call)) && waitFor([&] {
        std::string bytes;
        row.link.readReady(bytes);
        received.feed(bytes);
        return received.countOf(common::MSG_VOI_PLAY_DONE) >= 1;
      }, left());
  std::printf("call heard after %lld ms\n", static_cast<long long>(clock.elapsed()));
  EXPECT_TRUE(heard) << "a call not heard within " << clock.elapsed() << " ms";
  return heard;
}

std::vector<std::string> consoleIni(Row& row, const std::string& serverIp) {
  writeIni(row.folder / "Console.Ini", {{"Settings", "ServerIp", serverIp},
                                        {"Settings", "ServerPort", std::to_string(row.port)},
                                        {"Settings", "ServerUdpPort", std::to_string(freePort())},
                                        {"Settings", "HttpServerPort", std::to_string(row.peer.port())}});
  return {"--home", row.folder.str(), "--no-hotkey"};
}

const WaitCase kCases[] = {
    {"Console", "log-in (登录) at the core", true, [](Row& row) { return consoleIni(row, "127.0.0.1"); },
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
    // Nothing to abandon: the tool handles a stream of its service's status datagrams, and the
    // stop (and the window's repaints) must get through between them.
    {.program = "Hostwright",
     .request = "a stream of status datagrams",
     .desktop = true,
     .prepare = [](Row& row) { return toolStatusPortIni(row, "VexoServer.Ini"); },
     .reach =
         [](Row& row) {
           return statusStream(row, "核心服务",
                               R"({"status":1,"isweblink":1,"netbarname":"A","netbartype":"B","netbartime":"C",)"
                               R"("islinkvoice":1,"islinkpubwin":1,"islinkpubwindb":1,"checkmusicstatus":0})",
                               R"({"status":1,"isweblink":0,"islinkvoice":0,"islinkpubwin":2,"checkmusicstatus":1})");
         },
     .abandoned = nullptr,
     .serves = [](Row& row) { return windowRepaints("核心服务", row); }},
    {.program = "Tallyset",
     .request = "a stream of status datagrams",
     .desktop = true,
     .prepare = [](Row& row) { return toolStatusPortIni(row, "BillingDb.Ini"); },
     .reach =
         [](Row& row) {
           return statusStream(row, "计费接口配置", R"({"status":1,"isserverlink":1,"isdblink":1})",
                               R"({"status":1,"isserverlink":3,"isdblink":0})");
         },
     .abandoned = nullptr,
     .serves = [](Row& row) { return windowRepaints("计费接口配置", row); }},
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
  std::optional<ScopedEnv> resolver;
  if (network != nullptr) resolver.emplace("RES_OPTIONS", kResolverOptions);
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
  if (c.serves) {
    EXPECT_TRUE(c.serves(row)) << "did not serve while it waited";
  }
  qint64 ms = 0;
  const std::string result = StopSignalTable::Stop(program, signalNumber, ms);
  EXPECT_LE(ms, kStopPromiseMs + kMarginMs);
  if (c.abandoned != nullptr && c.abandonedOnStderr) {
    EXPECT_NE(program.output().find(c.abandoned), std::string::npos) << program.output();
  } else if (c.abandoned != nullptr) {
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
    {"Console", "its log-in window, the core's name still looked up", true,
     [](Row& row) { return consoleIni(row, PrivateNetwork::kSilentHost); },
     [](Row& row) {
       // The start-up's update check gives up on the name after its 2 s, not when the lookup
       // does; the log-in window then shows while the lookup hangs on.
       constexpr qint64 kUpdateCheckMs = 2000;
       if (!lookupUnderWay(row)) return false;
       QElapsedTimer sinceLookup;
       sinceLookup.start();
       if (!waitFor([] { return windowSized("Console", kLogInWidth, kLogInHeight).has_value(); }, kComeToWaitMs))
         return false;
       EXPECT_LE(sinceLookup.elapsed(), kUpdateCheckMs + kMarginMs) << "the log-in window came late";
       return true;
     },
     "asked to end during the start-up: the console ends"},
    {"Hostwright", "account test at the web service by name", true,
     [](Row& row) { return hostwrightIni(row, webServiceAt(row, silentHostUrl)); },
     [](Row& row) { return clickTestButton("核心服务", row.testButton) && lookupUnderWay(row); },
     "the web API address lookup abandoned at the stop", true},
    {.program = "Tallyset",
     .request = "connection test of a MySQL database by name",
     .desktop = true,
     .prepare = [](Row& row) { return tallysetIniAt(row, silentDbAt(row.peer, ":"), "2"); },
     .reach = [](Row& row) { return clickTestButton("计费接口配置", row.testButton) && lookupUnderWay(row); },
     .abandoned = "the connection test abandoned",
     .abandonedOnStderr = true,
     .serves = [](Row& row) { return windowRepaints("计费接口配置", row); },
     .name = "Tallyset_MySQL"},
    {.program = "Tallyset",
     .request = "connection test of a SQL Server database by name",
     .desktop = true,
     .prepare = [](Row& row) { return tallysetIniAt(row, silentDbAt(row.peer, ","), "1"); },
     .reach = [](Row& row) { return clickTestButton("计费接口配置", row.testButton) && lookupUnderWay(row); },
     .abandoned = "the connection test abandoned",
     .abandonedOnStderr = true,
     .serves = [](Row& row) { return windowRepaints("计费接口配置", row); },
     .name = "Tallyset_SqlServer"},
    {.program = "QuorvanDBInterface",
     .request = "connection to the billing database by name",
     .desktop = false,
     .prepare = [](Row& row) { return billingIniAt(row, silentDbAt(row.peer, ":"), "2"); },
     .reach = lookupUnderWay,
     .abandoned = "abandoned at the stop: opening the database connection",
     .serves = discoveryAnswered},
    // A link's address by name: the program serves while the lookup hangs.
    {.program = "QuorvanServer",
     .request = "the voice program's address by name",
     .desktop = false,
     .prepare = [](Row& row) { return coreIni(row, {{"Settings", "VoiceIp", PrivateNetwork::kSilentHost}}); },
     .reach = lookupUnderWay,
     .abandoned = nullptr,
     .serves = seatAnswered,
     .name = "QuorvanServer_VoiceIp"},
    // The core's own computer name, which the private network's hosts file does not hold, with
    // LocalIp empty: the core's ports open and it serves while the lookup hangs.
    {.program = "QuorvanServer",
     .request = "its computer name's address (LocalIp empty)",
     .desktop = false,
     .prepare =
         [](Row& row) {
           std::vector<IniEntry> entries = row.core.settings();
           std::erase_if(entries, [](const IniEntry& e) { return e.key == "LocalIp"; });
           entries.push_back({"Settings", "LocalIp", ""});
           writeIni(row.folder / "VexoServer.Ini", entries);
           return std::vector<std::string>{"--home", row.folder.str()};
         },
     .reach = lookupUnderWay,
     .abandoned = nullptr,
     .serves = seatAnswered,
     .name = "QuorvanServer_ComputerName"},
    {.program = "Voxhall",
     .request = "the next voice program's address by name",
     .desktop = false,
     .prepare = [](Row& row) { return voiceIniWith(row, {{"Settings", "NextVoiceIp", PrivateNetwork::kSilentHost}}); },
     .reach = lookupUnderWay,
     .abandoned = nullptr,
     .serves = callHeard,
     .name = "Voxhall_NextVoiceIp"},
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
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                           return std::string(info.param.name != nullptr ? info.param.name : info.param.program);
                         });

}  // namespace
}  // namespace quorvan::test
