#include "common/protocol/MessageCodes.h"
#include "common/storage/TDMOperate.h"
#include "common/storage/TDMSchema.h"
#include "common/protocol/TPacketBuilder.h"
#include "platform/FileVersion.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/LogReader.h"
#include "support/RawSocket.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QProcess>

#include <sys/time.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace quorvan::core {
namespace {

using common::TPacketBuilder;
using test::RawSocket;
using test::serveEventsFor;
using test::waitFor;

constexpr int kStopTimeoutMs = test::kChildWaitMs;

// The daemon in a temporary program folder of its own, every port free.
class DaemonFixture : public ::testing::Test {
 protected:
  void SetUp() override { ports.writeIni(dir.path()); }

  bool startDaemon() {
    return daemon.start({"--home", dir.str()}) && test::waitForTcpListen(static_cast<std::uint16_t>(ports.console));
  }

  std::vector<std::string> logLines() const { return test::readLogLines(dir.path()); }
  bool logHas(const std::string& part) const { return test::logContains(dir.path(), part); }

  test::TempDir dir;
  test::ChildProgram daemon{"QuorvanServer"};
  test::CoreServicePorts ports;
};

TEST_F(DaemonFixture, StartsListensLogsAndStopsCleanlyOnEachStopSignal) {
  for (const int stopSignal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stopSignal);
    test::writeIni(dir / "Update" / "Update.ini", {{"Update", "IsUpdate", "0"}});
    RawSocket voice = RawSocket::ListenTcp(ports.voice);
    ASSERT_TRUE(startDaemon()) << daemon.output();

    // The voice link comes up by itself; the billing interface is absent and delays nothing.
    RawSocket voicePeer;
    EXPECT_TRUE(waitFor([&] { return (voicePeer = voice.accept()).valid(); }));
    // The update flag is flipped back for the next run.
    EXPECT_EQ(platform::IniFile(dir / "Update" / "Update.ini").readString("Update", "IsUpdate", ""), "1");

    // The seat datagram port answers: an unframeable datagram is logged as an error. The port
    // opens just after the console port, so the datagram is repeated until it is seen.
    RawSocket seat = RawSocket::BindUdp(0);
    const std::string line = "解析信息失败：127.0.0.1," + std::to_string(seat.localPort()) + ",62616421";
    EXPECT_TRUE(waitFor(
        [&] {
          seat.sendTo(ports.serverUdp, "bad!");
          serveEventsFor(200);
          return logHas(line);
        },
        4000));

    ASSERT_TRUE(daemon.terminate(kStopTimeoutMs, stopSignal)) << "still running after the stop signal";
    EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
  }

  // Every line in the log's format, the stop included.
  const std::regex format(R"(^[0-9A-F]{10} \d\d:\d\d:\d\d \d{3} \[(Log|Error|Warn|Other)\]  \[0\] \([A-Za-z_.]+\) .*$)");
  const auto lines = logLines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
  EXPECT_TRUE(logHas("(TFrm_VexoServer.StatusBar)  监听控制台[" + std::to_string(ports.console) + "]..."));
  EXPECT_TRUE(logHas("(TFrm_VexoServer.StatusBar)  与语音转换服务断开连接"));
  EXPECT_TRUE(logHas("(TFrm_VexoServer.Destroy) stopping"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Music" / "网友上传"));
  // Nothing half-written left behind (ini writes go through a temporary file and a rename).
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(DaemonFixture, BadInputLeavesTheChannelsWorking) {
  ASSERT_TRUE(startDaemon()) << daemon.output();

  // Garbage, an oversized burst and a truncated packet, each from a console that then leaves.
  const std::string broadcast = TPacketBuilder::Make(common::MSG_CON_BROADCAST_PLAY, std::string(203, 'q'));
  const std::vector<std::string> bad = {std::string("\x01\x02\x03\x04garbage", 11), std::string(200000, '\x7f'),
                                        broadcast.substr(0, 50)};
  for (const auto& bytes : bad) {
    RawSocket console = RawSocket::ConnectTcp(ports.console);
    ASSERT_TRUE(console.valid());
    ASSERT_TRUE(console.send(bytes));
    serveEventsFor(100);
  }

  // A well-behaved console still connects, is served, and stays connected.
  RawSocket console = RawSocket::ConnectTcp(ports.console);
  ASSERT_TRUE(console.valid());
  std::string scratch;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(console.send(TPacketBuilder::HeaderOnly(common::MSG_CON_HEARTBEAT) + broadcast));
    serveEventsFor(100);
    EXPECT_TRUE(console.readReady(scratch));
  }
  EXPECT_TRUE(daemon.isRunning());

  ASSERT_TRUE(daemon.terminate(kStopTimeoutMs)) << "still running after SIGTERM";
  EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
  EXPECT_TRUE(logHas("(TFrm_VexoServer.DoLostReadInfo_Console) 解析控制台信息失败：127.0.0.1,"));
  EXPECT_TRUE(logHas(",010203046761726261676"));
}

TEST_F(DaemonFixture, OpensBothDatabasesAtTheLatestSchemaAndServesHttp) {
  test::writeFile(dir / "Data" / "logo.png", std::string("PNG\0DATA", 8));
  ASSERT_TRUE(startDaemon()) << daemon.output();
  ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http)));

  httplib::Client client("127.0.0.1", ports.http);
  const auto image = client.Get("/client/image/logo.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->body, std::string("PNG\0DATA", 8));
  // A seat command answers through the command table; an unknown word answers "-1".
  const auto time = client.Get("/Client/GetServerTime");
  ASSERT_TRUE(time);
  EXPECT_EQ(time->body.rfind("{\"status\":1,\"nowtime\":", 0), 0u) << time->body;
  const auto unknown = client.Get("/Client/NoSuchCommand");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, "-1");

  ASSERT_TRUE(daemon.terminate(kStopTimeoutMs)) << "still running after SIGTERM";
  EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();

  storage::TDMOperate db(dir / "Cashier.db", dir / "Music.db");
  ASSERT_TRUE(db.Create());
  std::int32_t version = 0;
  ASSERT_TRUE(db.GetDbVersion(version));
  EXPECT_EQ(version, storage::TDMSchema::kLatestVersion);
  std::vector<storage::TMusicFileRecord> songs;
  EXPECT_TRUE(db.GetAllMusic(songs));
  // The version text built into the program is what it reports as its own.
  const std::string own = platform::GetFileVersion(test::ChildProgram::BinaryPath("QuorvanServer"));
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(logHas("(TFrm_VexoServer.Create) version " + own));
}

// A connection that says nothing more after its answer is closed after about five seconds.
TEST_F(DaemonFixture, AnIdleHttpConnectionIsClosedAfterFiveSeconds) {
  ASSERT_TRUE(startDaemon()) << daemon.output();
  ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http)));
  RawSocket http = RawSocket::ConnectTcp(ports.http);
  ASSERT_TRUE(http.valid());
  ASSERT_TRUE(http.send("GET /Client/GetServerTime HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n"));
  const timeval slice{0, 200 * 1000};
  ::setsockopt(http.fd(), SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
  const auto sent = std::chrono::steady_clock::now();
  std::string answer;
  bool closed = false;
  test::waitFor(
      [&] {
        char buf[4096];
        const ssize_t n = ::recv(http.fd(), buf, sizeof buf, 0);
        if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
        closed = n == 0;
        return closed;
      },
      20000);
  const auto idle = std::chrono::steady_clock::now() - sent;
  EXPECT_NE(answer.find("200"), std::string::npos) << answer;
  ASSERT_TRUE(closed);
  EXPECT_GE(idle, std::chrono::seconds(4));
  EXPECT_LT(idle, std::chrono::seconds(15));
}

// The activity and web workers are started before the console, HTTP and seat listeners open.
TEST_F(DaemonFixture, WorkersStartBeforeTheListeners) {
  ASSERT_TRUE(startDaemon()) << daemon.output();
  ASSERT_TRUE(test::waitFor([&] { return logHas("seat datagram listener on port"); })) << daemon.output();
  const auto lines = logLines();
  const auto first = [&](const std::string& part) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(part) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  const int workers = first("workers started");
  ASSERT_GE(workers, 0);
  EXPECT_LT(workers, first("监听控制台["));
  EXPECT_LT(workers, first("HTTP启动["));
  EXPECT_LT(workers, first("seat datagram listener on port"));
}

TEST_F(DaemonFixture, AStorageThatCannotOpenEndsTheServiceWithAnError) {
  std::filesystem::create_directories(dir / "Cashier.db");
  ASSERT_TRUE(daemon.start({"--home", dir.str()})) << daemon.output();
  ASSERT_TRUE(daemon.waitForExit(kStopTimeoutMs)) << "still running with a storage that cannot open";
  EXPECT_TRUE(daemon.exitedNormally()) << daemon.output();
  EXPECT_EQ(daemon.exitCode(), 1) << daemon.output();
  EXPECT_TRUE(logHas("[Error]  [0] (TFrm_VexoServer.Create) storage cannot open: "));
  // Nothing was left listening.
  EXPECT_FALSE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.console), 200));
}

// A port of its own that is taken ends the service with exit code 1 and a line naming the
// channel, the address, the port and the error, on stderr and in the log (systemd restarts it).
TEST_F(DaemonFixture, APortThatCannotBeBoundEndsTheServiceNamingIt) {
  struct Row {
    const char* channel;
    bool udp;
    int port;
  };
  for (const Row& row : {Row{"console listener", false, ports.console}, Row{"HTTP listener", false, ports.http},
                         Row{"seat datagram listener", true, ports.serverUdp}}) {
    SCOPED_TRACE(row.channel);
    RawSocket taken = row.udp ? RawSocket::BindUdp(row.port) : RawSocket::ListenTcp(row.port);
    ASSERT_TRUE(taken.valid());
    test::ChildProgram second{"QuorvanServer"};
    ASSERT_TRUE(second.start({"--home", dir.str()})) << second.output();
    ASSERT_TRUE(second.waitForExit(kStopTimeoutMs)) << "still running without its port";
    EXPECT_EQ(second.exitCode(), 1) << second.output();
    const std::string where = ":" + std::to_string(row.port) + ": Address already in use (98)";
    EXPECT_NE(second.output().find(std::string(row.channel) + ": "), std::string::npos) << second.output();
    EXPECT_NE(second.output().find(where), std::string::npos) << second.output();
    EXPECT_TRUE(logHas(std::string("[Error]  [0] (TFrm_VexoServer.Create) ") + row.channel + ": "));
  }
}

// The command line is read before anything is created: help and version print and leave, an
// unknown argument prints the usage and fails with 2.
TEST_F(DaemonFixture, CommandLineHelpVersionAndUnknownArguments) {
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    const char* shows;
  };
  const std::string home = (dir / "never").string();
  for (const Row& row : {Row{{"--help", "--home", home}, 0, "Usage: QuorvanServer"},
                         Row{{"--version", "--home", home}, 0, "QuorvanServer "},
                         Row{{"--home", home, "--frobnicate"}, 2, "unknown option \"--frobnicate\""},
                         Row{{"--home"}, 2, "--home needs DIR"}}) {
    SCOPED_TRACE(row.args.back());
    test::ChildProgram program{"QuorvanServer"};
    std::vector<std::string> args = row.args;
    ASSERT_TRUE(program.start(args)) << program.output();
    ASSERT_TRUE(program.waitForExit(kStopTimeoutMs));
    EXPECT_EQ(program.exitCode(), row.exitCode) << program.output();
    EXPECT_NE(program.output().find(row.shows), std::string::npos) << program.output();
    if (row.exitCode == 2) { EXPECT_NE(program.output().find("Usage: QuorvanServer"), std::string::npos); }
  }
  // Nothing was created: the program folder is made only by a run.
  EXPECT_FALSE(std::filesystem::exists(home));
}

// The real core on a machine of its own (user, mount, UTS and network namespaces): its host name,
// its /etc/hosts (looked up in files only) and its interfaces, with LocalIp empty. qa0
// (10.213.8.5) comes first, qv0 (10.213.9.2) carries the default route where there is one.
// Needs unprivileged user namespaces; where the machine forbids them the test is skipped.
class AnnouncedAddressTest : public ::testing::Test {
 protected:
  struct Machine {
    std::string hostName;
    std::string hosts;   // /etc/hosts
    bool interfaces;     // qa0 and qv0
    bool defaultRoute;   // via qv0
  };

  void SetUp() override {
    QProcess probe;
    probe.start("unshare", {"-rmun", "sh", "-c",
                            "mount --bind /etc/hosts /etc/hosts && hostname probe && "
                            "ip link add qv0 type veth peer name qv1"});
    if (!probe.waitForFinished(test::kChildWaitMs) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
      GTEST_SKIP() << "no unprivileged user, mount, UTS and network namespaces here";
  }

  // The prefix the core logs at its start on that machine; empty when it did not come.
  std::string announcedPrefix(const Machine& machine) {
    test::TempDir dir;
    test::CoreServicePorts ports;
    auto entries = ports.settings();
    std::erase_if(entries, [](const test::IniEntry& e) { return e.key == "LocalIp"; });
    entries.push_back({"Settings", "LocalIp", ""});
    entries.push_back({"Settings", "BaseUrl", "http://127.0.0.1:1/index.php?"});
    test::writeIni(dir / "VexoServer.Ini", entries);
    test::writeFile(dir / "hosts", machine.hosts);
    test::writeFile(dir / "nsswitch.conf", "hosts: files\n");
    std::string script = "set -e; mount --bind '" + (dir / "hosts").string() + "' /etc/hosts; mount --bind '" +
                         (dir / "nsswitch.conf").string() + "' /etc/nsswitch.conf; hostname '" + machine.hostName +
                         "'; ip link set lo up; ";
    if (machine.interfaces) {
      for (const char* link : {"qa0 qa1 10.213.8.5", "qv0 qv1 10.213.9.2"}) {
        script += "set -- " + std::string(link) + "; ip link add $1 type veth peer name $2; ip addr add $3/24 dev $1; "
                  "ip link set $1 up; ip link set $2 up; ";
      }
      if (machine.defaultRoute) script += "ip route add default via 10.213.9.1 dev qv0; ";
    }
    script += "exec '" + test::ChildProgram::BinaryPath("QuorvanServer").string() + "' --home '" + dir.str() + "'";
    QProcess core;
    core.setProcessChannelMode(QProcess::MergedChannels);
    core.start("unshare", {"-rmun", "sh", "-c", QString::fromStdString(script)});
    EXPECT_TRUE(core.waitForStarted(test::kChildWaitMs));
    constexpr const char* kLine = "song addresses carry ";
    std::string prefix;
    test::waitFor(
        [&] {
          for (const std::string& line : test::readLogLines(dir.path())) {
            const std::size_t at = line.find(kLine);
            if (at != std::string::npos) prefix = line.substr(at + std::strlen(kLine));
          }
          return !prefix.empty() || core.state() == QProcess::NotRunning;
        },
        test::kChildWaitMs);
    core.terminate();
    EXPECT_TRUE(core.waitForFinished(test::kChildWaitMs)) << "still running after SIGTERM";
    EXPECT_EQ(core.exitCode(), 0) << core.readAll().toStdString();
    return prefix;
  }
};

TEST_F(AnnouncedAddressTest, SongAddressesNameAnAddressOtherPcsReach) {
  struct Case {
    Machine machine;
    std::string address;
    const char* how;
  };
  const std::string hostsHead = "127.0.0.1 localhost\n";
  const Case cases[] = {
      // Debian: the host name is 127.0.1.1.
      {{"cafehost", hostsHead + "127.0.1.1 cafehost\n", true, true}, "10.213.9.2", "resolves to 127.0.1.1"},
      // A name over 15 characters is cut and then names nothing.
      {{"quorvan-cafe-server", hostsHead + "127.0.1.1 quorvan-cafe-server\n", true, true}, "10.213.9.2",
       "QUORVAN-CAFE-SE does not resolve"},
      // A name on the cafe's network is what the computer's name gives.
      {{"cafehost", hostsHead + "10.213.9.77 cafehost\n", true, true}, "10.213.9.77", "the address of"},
      {{"cafehost", hostsHead + "127.0.1.1 cafehost\n", true, false}, "10.213.8.5", "first interface"},
      {{"cafehost", hostsHead + "127.0.1.1 cafehost\n", false, false}, "127.0.0.1", "this machine only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine.hostName + " " + c.machine.hosts);
    const std::string prefix = announcedPrefix(c.machine);
    EXPECT_EQ(prefix.substr(0, prefix.find(' ')).rfind("http://" + c.address + ":", 0), 0u) << prefix;
    EXPECT_NE(prefix.find("/client/music/ ("), std::string::npos) << prefix;
    EXPECT_NE(prefix.find(c.how), std::string::npos) << prefix;
  }
}

}  // namespace
}  // namespace quorvan::core
