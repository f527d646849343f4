// The TCP client to a host name, in a network whose name server never answers: Start and Stop
// return at once, one lookup at a time, its failure comes as the connect-failed event, and its
// late end reaches neither a stopped nor a destroyed client. A name that resolves is connected to
// meanwhile. A name with several addresses is connected at the first that takes the connect, and
// a name that cannot be reached is said in the log once per run of failed tries. A datagram's
// destination is never looked up.

#include "common/HostLookup.h"
#include "common/protocol/TPacketFramer.h"
#include "common/transport/TTCPClientObject.h"
#include "common/transport/TUdpClientObject.h"
#include "platform/MainThread.h"
#include "support/FreePort.h"
#include "support/PrivateNetwork.h"
#include "support/RawSocket.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvan::common {
namespace {

using test::PrivateNetwork;
using test::RawSocket;
using test::waitFor;

constexpr int kReconnectMs = 200;
// Far below the lookup's own time (glibc gives a silent name server 10 s), far above a busy
// machine's hiccup.
constexpr qint64 kAtOnceMs = 2000;
// glibc's retries at a silent name server, with room.
constexpr int kLookupGivesUpMs = 40000;

// What one client reported.
struct Events {
  int failed = 0;
  int opened = 0;
  std::vector<std::string> unreached;  // the log lines of failed runs
  std::string failedAddress;
  std::string why;
  std::string openedAddress;
};

std::unique_ptr<TTCPClientObject> clientTo(platform::MainThread& main, const char* host, int port, Events& events,
                                           int reconnectMs = kReconnectMs, int connectLimitMs = 5000) {
  TTCPClientSettings settings = TTCPClientSettings::ForConsole();
  settings.reconnectPeriodMs = reconnectMs;
  settings.connectLimitMs = connectLimitMs;
  auto client = std::make_unique<TTCPClientObject>(main, host, TPacketFramer::ForProgram(TProgramKind::Console), port,
                                                   settings);
  client->OnConnectFailed = [&events](const std::string& address, int, const std::string& why) {
    ++events.failed;
    events.failedAddress = address;
    events.why = why;
  };
  client->OnSocketOpen = [&events](const std::string& address, int) {
    ++events.opened;
    events.openedAddress = address;
  };
  client->OnNameUnreachedInfo = [&events](const std::string& line) { events.unreached.push_back(line); };
  return client;
}

class TcpClientNameLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!network.Enter(why)) GTEST_SKIP() << "no private network: " << why;
  }

  PrivateNetwork network;
  platform::MainThread main;
  const int port = test::freePort();
};

TEST_F(TcpClientNameLookup, ANameThatNeverResolvesHoldsNothingUpAndItsLateEndReachesOnlyARunningClient) {
  RawSocket listener = RawSocket::ListenTcp(port);
  ASSERT_TRUE(listener.valid());
  Events stoppedEvents, destroyedEvents, runningEvents, knownEvents;
  auto stopped = clientTo(main, PrivateNetwork::kSilentHost, port, stoppedEvents);
  auto destroyed = clientTo(main, PrivateNetwork::kSilentHost, port, destroyedEvents);
  auto running = clientTo(main, PrivateNetwork::kSilentHost, port, runningEvents);
  QElapsedTimer clock;
  for (TTCPClientObject* client : {stopped.get(), destroyed.get(), running.get()}) {
    clock.restart();
    client->Start();
    EXPECT_LT(clock.elapsed(), kAtOnceMs) << "Start waited for the lookup";
  }
  ASSERT_TRUE(waitFor([&] { return network.questions() >= 3; }));
  // Many reconnect periods while the lookups hang: none starts a second one.
  test::serveEventsFor(5 * kReconnectMs);
  EXPECT_EQ(network.questions(), 3);
  EXPECT_EQ(runningEvents.failed, 0);

  // A name that resolves (the hosts file) is connected to meanwhile.
  auto known = clientTo(main, PrivateNetwork::kKnownHost, port, knownEvents);
  known->Start();
  RawSocket peer;
  ASSERT_TRUE(waitFor([&] {
    if (!peer.valid()) peer = listener.accept();
    return peer.valid() && knownEvents.opened == 1;
  }));
  EXPECT_EQ(knownEvents.openedAddress, "127.0.0.1");
  EXPECT_EQ(knownEvents.failed, 0);

  clock.restart();
  stopped->Stop();
  destroyed.reset();
  EXPECT_LT(clock.elapsed(), kAtOnceMs) << "Stop or the destructor waited for the lookup";

  // The running client's lookup, started last, gives up last: its failure is the connect-failed
  // event. Then every lookup has ended, and nothing of theirs reached the other two.
  ASSERT_TRUE(waitFor([&] { return runningEvents.failed >= 1; }, kLookupGivesUpMs));
  test::serveEventsFor(5 * kReconnectMs);
  EXPECT_EQ(runningEvents.failedAddress, PrivateNetwork::kSilentHost);
  EXPECT_NE(runningEvents.why.find(std::string("cannot resolve ") + PrivateNetwork::kSilentHost), std::string::npos)
      << runningEvents.why;
  EXPECT_EQ(runningEvents.opened, 0);
  EXPECT_EQ(stoppedEvents.failed + stoppedEvents.opened, 0);
  EXPECT_EQ(destroyedEvents.failed + destroyedEvents.opened, 0);
}

// The two addresses of kTwoAddressHost in the order a lookup gives them.
std::vector<std::string> twoAddresses() {
  std::vector<std::string> addresses;
  LookUpHost(PrivateNetwork::kTwoAddressHost, AF_INET, addresses, [] { return false; });
  return addresses;
}

// A blocking connect to ip:port; the socket, valid when the connect was taken.
RawSocket connectAt(const std::string& ip, int port) {
  RawSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = test::loopback(port);
  if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1 ||
      ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    s.reset();
  return s;
}

// The name's first address refuses the connect or never answers it; the second, live, is
// connected to at the first try: neither waits for the next reconnect look.
TEST_F(TcpClientNameLookup, ANameIsConnectedAtItsFirstAddressThatTakesTheConnect) {
  constexpr int kNoRetryMs = 600000;
  constexpr int kLimitMs = 300;
  const std::vector<std::string> addresses = twoAddresses();
  ASSERT_EQ(addresses.size(), 2u);
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "the first address never answers" : "the first address refuses");
    const int livePort = test::freePort();
    RawSocket live = RawSocket::ListenTcp(livePort, addresses[1].c_str());
    ASSERT_TRUE(live.valid());
    // A listener whose backlog one connection fills drops the connects after it unanswered.
    RawSocket dead, filler;
    if (silent) {
      dead = RawSocket::ListenTcp(livePort, addresses[0].c_str(), 0);
      ASSERT_TRUE(dead.valid());
      filler = connectAt(addresses[0], livePort);
      ASSERT_TRUE(filler.valid());
    }
    Events events;
    auto client = clientTo(main, PrivateNetwork::kTwoAddressHost, livePort, events, kNoRetryMs, kLimitMs);
    client->Start();
    RawSocket peer;
    EXPECT_TRUE(waitFor([&] {
      if (!peer.valid()) peer = live.accept();
      return peer.valid() && events.opened == 1;
    }));
    EXPECT_EQ(events.openedAddress, addresses[1]);
    EXPECT_EQ(events.failed, 0);
    EXPECT_TRUE(events.unreached.empty());
    client->Stop();
  }
}

// Tries that fail one after another are one line in the log (the name, its addresses, each one's
// reason); after a connect, the next run of failures is a line again.
TEST_F(TcpClientNameLookup, ANameThatCannotBeReachedIsSaidOncePerRunOfFailures) {
  const std::vector<std::string> addresses = twoAddresses();
  ASSERT_EQ(addresses.size(), 2u);
  Events events;
  auto client = clientTo(main, PrivateNetwork::kTwoAddressHost, port, events);
  client->Start();
  ASSERT_TRUE(waitFor([&] { return events.failed >= 3; }));
  ASSERT_EQ(events.unreached.size(), 1u);
  const std::string& line = events.unreached.front();
  for (const std::string& expected :
       {std::string(PrivateNetwork::kTwoAddressHost), addresses[0] + ": Connection refused", addresses[1] + ": Connection refused"})
    EXPECT_NE(line.find(expected), std::string::npos) << line;

  RawSocket live = RawSocket::ListenTcp(port, addresses[1].c_str());
  ASSERT_TRUE(live.valid());
  RawSocket peer;
  ASSERT_TRUE(waitFor([&] {
    if (!peer.valid()) peer = live.accept();
    return peer.valid() && events.opened == 1;
  }));
  // The peer goes away for good: a new run of failures.
  live.reset();
  peer.reset();
  const int failedBefore = events.failed;
  ASSERT_TRUE(waitFor([&] { return events.failed >= failedBefore + 3; }));
  EXPECT_EQ(events.unreached.size(), 2u);
}

// A seat's address may come from a peer's text (a console's command, the billing interface's
// packet): a name there is refused at once, not looked up on the sending thread.
using UdpSendNameLookup = TcpClientNameLookup;

TEST_F(UdpSendNameLookup, ADatagramToANameIsRefusedWithoutALookup) {
  RawSocket seat = RawSocket::BindUdp(port);
  ASSERT_TRUE(seat.valid());
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(TUdpClientObject::SendData("to a name", PrivateNetwork::kSilentHost, port, 0));
  EXPECT_FALSE(TUdpClientObject::SendData("to a name", PrivateNetwork::kKnownHost, port, 0));
  EXPECT_LT(clock.elapsed(), kAtOnceMs);
  EXPECT_EQ(network.questions(), 0);
  EXPECT_TRUE(TUdpClientObject::SendData("to an address", "127.0.0.1", port, 0));
  std::string received;
  EXPECT_TRUE(waitFor([&] {
    seat.readReady(received);
    return !received.empty();
  }));
  EXPECT_EQ(received, "to an address");
}

}  // namespace
}  // namespace quorvan::common
