#pragma once

// The real QuorvanServer in a temporary program folder with its peers faked (billing interface,
// voice program, console, seats), every port free; and connections that come and go from
// another PC's address.

#include "common/protocol/MessageCodes.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeBilling.h"
#include "support/FakeConsole.h"
#include "support/FakeSeat.h"
#include "support/FakeVoice.h"
#include "support/FreePort.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::core {

using test::FakeSeat;
using test::waitFor;

inline constexpr int kStopTimeoutMs = test::kChildWaitMs;
inline constexpr int kQuietMs = 300;  // how long "nothing arrives" is watched for

// The daemon in a temporary program folder, with its peers faked and every port free.
class SeatsDaemonFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(billing.Listen(0));
    ASSERT_TRUE(voice.listening());
    ports.voice = voice.port();
    ports.billing = billing.port();
    ports.writeIni(dir.path());
  }

  void TearDown() override {
    if (daemon.isRunning()) {
      EXPECT_TRUE(daemon.terminate(kStopTimeoutMs)) << "still running after SIGTERM";
      EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
    }
    for (const auto& seat : seats) EXPECT_TRUE(seat->FramingErrors().empty()) << seat->address();
    EXPECT_TRUE(billing.received().violations().empty());
    EXPECT_TRUE(console.received().violations().empty());
  }

  // Starts the daemon and waits until every channel is up: console, HTTP, datagrams, both links.
  void start() {
    const int billingBefore = billing.connectionCount();
    const int voiceBefore = voice.connections();
    ASSERT_TRUE(daemon.start({"--home", dir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.console))) << daemon.output();
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
    // The datagram port opens just after the console port: probe until it answers.
    FakeSeat prober("127.0.0.250", static_cast<std::uint16_t>(test::freePort()));
    ASSERT_TRUE(prober.Start());
    ASSERT_TRUE(waitFor(
        [&] {
          prober.SendDiscover(static_cast<std::uint16_t>(ports.serverUdp));
          return prober.WaitForDatagram(std::string(common::kDiscoverAnswer), 100);
        },
        5000));
    ASSERT_TRUE(waitFor([&] { return billing.connectionCount() > billingBefore && billing.connected(); }))
        << daemon.output();
    ASSERT_TRUE(voice.waitForConnections(voiceBefore + 1));
    ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
  }

  // A fake seat on 127.0.0.<n> at the seats' port, recording, acknowledging the call replies.
  FakeSeat& seat(int n) {
    seats.push_back(std::make_unique<FakeSeat>("127.0.0." + std::to_string(n), static_cast<std::uint16_t>(ports.clientUdp)));
    FakeSeat& s = *seats.back();
    EXPECT_TRUE(s.bound()) << s.address();
    s.AcknowledgeCodes({common::MSG_CLT_CALL_REPLY, common::MSG_CLT_GOODS_REPLY});
    s.Start();
    return s;
  }

  // Registers a seat by its handshake and waits for the answer.
  void shakeHands(FakeSeat& s, const std::string& pcName) {
    const std::size_t before = s.DatagramCount();
    ASSERT_TRUE(s.SendHandshake(static_cast<std::uint16_t>(ports.serverUdp), pcName, common::kHandshakeFirst));
    ASSERT_TRUE(s.WaitForDatagramCount(before + 1)) << s.address();
  }

  // The datagrams a seat got from the count `before` on, up to the answer of a probe sent now: it
  // marks the end, since the core handles one seat's datagrams in order. Take the count before
  // sending what is to be answered: the answer may come at once.
  std::vector<std::string> drain(FakeSeat& s) { return drain(s, s.DatagramCount()); }
  std::vector<std::string> drain(FakeSeat& s, std::size_t before) {
    s.SendDiscover(static_cast<std::uint16_t>(ports.serverUdp));
    EXPECT_TRUE(waitFor(
        [&] {
          const auto all = s.Datagrams();
          return all.size() > before && all.back() == common::kDiscoverAnswer;
        },
        test::kChildWaitMs));
    auto all = s.Datagrams();
    std::vector<std::string> got(all.begin() + static_cast<std::ptrdiff_t>(before), all.end() - 1);
    return got;
  }

  std::string get(const std::string& target, const char* from = "127.0.0.1") {
    return test::rawRequest(ports.http, target, "GET", from).body;
  }
  std::string post(const std::string& target, const std::string& body, const char* from = "127.0.0.1") {
    return test::rawRequest(ports.http, target, "POST", from, body).body;
  }

  bool logHas(const std::string& part) const { return test::logContains(dir.path(), part); }
  bool waitForLog(const std::string& part) {
    return waitFor([&] { return logHas(part); }, test::kChildWaitMs);
  }

  test::TempDir dir;
  test::FakeBilling billing;
  test::FakeVoice voice;
  test::FakeConsole console;
  std::vector<std::unique_ptr<FakeSeat>> seats;
  test::ChildProgram daemon{"QuorvanServer"};
  test::CoreServicePorts ports;
};

// Connections opened and closed at once, from another PC's address, on a thread of its own.
class ConnectionChurn {
 public:
  ConnectionChurn(int port, const char* from) : m_port(port), m_from(from) {}
  ~ConnectionChurn() { Stop(); }
  // Opens and closes count connections, then returns.
  void Run(long long count) {
    for (long long i = 0; i < count && !m_stop; ++i) once();
  }
  // Goes on until Stop.
  void Start() {
    m_thread = std::thread([this] {
      while (!m_stop) once();
    });
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  long long Done() const { return m_done; }

 private:
  void once() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // The port is chosen at the connect, so that ports of connections in TIME_WAIT are used again.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, m_from, &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      addr.sin_port = htons(static_cast<std::uint16_t>(m_port));
      ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) ++m_done;
    }
    ::close(fd);
  }
  const int m_port;
  const char* m_from;
  std::atomic<bool> m_stop{false};
  std::atomic<long long> m_done{0};
  std::thread m_thread;
};

}  // namespace quorvan::core
