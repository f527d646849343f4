// The TCP client to a host name, in a network whose name server never answers: Start and Stop
// return at once, one lookup at a time, its failure comes as the connect-failed event, and its
// late end reaches neither a stopped nor a destroyed client. A name that resolves is connected to
// meanwhile.

#include "common/protocol/TPacketFramer.h"
#include "common/transport/TTCPClientObject.h"
#include "platform/MainThread.h"
#include "support/FreePort.h"
#include "support/PrivateNetwork.h"
#include "support/RawSocket.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <memory>
#include <string>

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
  std::string failedAddress;
  std::string why;
  std::string openedAddress;
};

std::unique_ptr<TTCPClientObject> clientTo(platform::MainThread& main, const char* host, int port, Events& events) {
  TTCPClientSettings settings = TTCPClientSettings::ForConsole();
  settings.reconnectPeriodMs = kReconnectMs;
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

}  // namespace
}  // namespace quorvan::common
