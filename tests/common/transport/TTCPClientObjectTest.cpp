#include "common/transport/TTCPClientObject.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "platform/MainThread.h"
#include "support/FreePort.h"
#include "support/RawSocket.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QThread>

#include <string>
#include <vector>

namespace quorvan::common {
namespace {

using quorvan::test::RawSocket;
using quorvan::test::waitFor;

constexpr int kReconnectMs = 200;

const TPacketFramer& consoleFramer() { return TPacketFramer::ForProgram(TProgramKind::Console); }

// Two packets the console receives: a header-only one and the longest one of its table.
std::string shortPacket() {
  for (std::uint32_t code : consoleFramer().Codes())
    if (consoleFramer().LengthOf(code) == 8) return TPacketBuilder::HeaderOnly(code, 5);
  return {};
}

std::string longPacket() {
  std::uint32_t longest = 0;
  for (std::uint32_t code : consoleFramer().Codes())
    if (consoleFramer().LengthOf(code) > consoleFramer().LengthOf(longest)) longest = code;
  std::string body(consoleFramer().LengthOf(longest) - 8, 'x');
  return TPacketBuilder::Make(longest, body);
}

struct ClientFixture {
  ClientFixture() : port(test::freePort()), client(main, "127.0.0.1", consoleFramer(), port, settings()) {
    client.OnReadOneInfo = [this](const std::string& code, const std::string& packet) {
      reads.push_back(packet);
      codes.push_back(code);
    };
    client.OnLostReadInfo = [this](const std::string& data) { lost.push_back(data); };
    client.OnSendOverInfo = [this](const std::string& data) { sent.push_back(data); };
    client.OnLostSendInfo = [this](const std::string& data) { lostSend.push_back(data); };
    client.OnSocketOpen = [this](const std::string& address, int p) {
      ++opens;
      openAddress = address;
      openPort = p;
    };
    client.OnSocketClose = [this](const std::string&, int) { ++closes; };
  }

  static TTCPClientSettings settings() {
    TTCPClientSettings s = TTCPClientSettings::ForConsole();
    s.reconnectPeriodMs = kReconnectMs;
    return s;
  }

  // Waits for the client's connection on listener and accepts it.
  RawSocket acceptFrom(const RawSocket& listener) {
    RawSocket peer;
    EXPECT_TRUE(waitFor([&] {
      if (!peer.valid()) peer = listener.accept();
      return peer.valid() && client.Connected();
    }));
    return peer;
  }

  platform::MainThread main;
  int port;
  TTCPClientObject client;
  std::vector<std::string> reads, codes, lost, sent, lostSend;
  int opens = 0;
  int closes = 0;
  std::string openAddress;
  int openPort = 0;
};

TEST(TcpClient, PacketsWhileDownAreLostThenTheLinkComesUpByItself) {
  ClientFixture f;
  f.client.Start();  // nobody listens yet; returns at once
  f.client.SendData(shortPacket());
  ASSERT_TRUE(waitFor([&] { return f.lostSend.size() == 1; }));
  EXPECT_EQ(f.lostSend[0], shortPacket());
  EXPECT_EQ(f.opens, 0);

  RawSocket listener = RawSocket::ListenTcp(f.port);
  ASSERT_TRUE(listener.valid());
  RawSocket peer = f.acceptFrom(listener);
  ASSERT_TRUE(waitFor([&] { return f.opens == 1; }, 3 * kReconnectMs + 1000));
  EXPECT_EQ(f.openAddress, "127.0.0.1");
  EXPECT_EQ(f.openPort, f.port);

  // Written whole, and reported sent; nothing kept from the time the link was down.
  f.client.SendData(longPacket());
  std::string got;
  ASSERT_TRUE(waitFor([&] { return peer.readReady(got) && got.size() == longPacket().size() && f.sent.size() == 1; }));
  EXPECT_EQ(got, longPacket());
  EXPECT_EQ(f.lostSend.size(), 1u);
}

TEST(TcpClient, ReceivedBytesAreFramedAcrossReads) {
  ClientFixture f;
  RawSocket listener = RawSocket::ListenTcp(f.port);
  f.client.Start();
  RawSocket peer = f.acceptFrom(listener);

  const std::string a = shortPacket();
  const std::string b = longPacket();
  ASSERT_TRUE(peer.send(a + b.substr(0, 20)));  // one whole packet and the start of another
  waitFor([] { return false; }, 120);  // the main thread reads the socket meanwhile
  ASSERT_TRUE(peer.send(b.substr(20) + a));
  ASSERT_TRUE(waitFor([&] { return f.reads.size() == 3; }));
  EXPECT_EQ(f.reads, (std::vector<std::string>{a, b, a}));
  EXPECT_TRUE(f.lost.empty());

  const std::string unknown = TPacketBuilder::HeaderOnly(0x12345);
  ASSERT_TRUE(peer.send(unknown + a));
  ASSERT_TRUE(waitFor([&] { return f.lost.size() == 1; }));
  EXPECT_EQ(f.lost[0], unknown + a);
  EXPECT_TRUE(f.client.Connected());

  // A peer that leaves inside a packet: the unfinished bytes are reported lost.
  ASSERT_TRUE(peer.send(b.substr(0, 20)));
  waitFor([] { return false; }, 120);
  peer.reset();
  ASSERT_TRUE(waitFor([&] { return f.lost.size() == 2; }));
  EXPECT_EQ(f.lost[1], b.substr(0, 20));
}

// Packets read together reach the main thread together and in order: a push of thousands of
// packets took a main-thread round trip each, with the window's other work between them. A
// callback that stops the object ends the delivery there.
TEST(TcpClient, PacketsReadTogetherAreHandedOverInOneTurnUntilACallbackStops) {
  ClientFixture f;
  RawSocket listener = RawSocket::ListenTcp(f.port);
  f.client.Start();
  RawSocket peer = f.acceptFrom(listener);

  // What the main thread had been given when an event queued at the first packet ran.
  int readsWhenQueuedRan = -1;
  f.client.OnReadOneInfo = [&](const std::string&, const std::string& packet) {
    if (f.reads.empty()) f.main.post([&] { readsWhenQueuedRan = static_cast<int>(f.reads.size()); });
    f.reads.push_back(packet);
  };
  std::vector<std::string> sent;
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    sent.push_back(i % 2 == 0 ? longPacket() : TPacketBuilder::HeaderOnly(consoleFramer().Codes().front(), i));
    bytes += sent.back();
  }
  const std::string unknown = TPacketBuilder::HeaderOnly(0x12345);
  // Written while the main thread serves nothing, so that one read takes it all.
  ASSERT_TRUE(peer.send(bytes + unknown));
  QThread::msleep(200);
  ASSERT_TRUE(waitFor([&] { return f.lost.size() == 1 && readsWhenQueuedRan >= 0; }));
  EXPECT_EQ(f.reads, sent);
  EXPECT_EQ(readsWhenQueuedRan, 40);
  EXPECT_EQ(f.lost[0], unknown);

  f.reads.clear();
  f.client.OnReadOneInfo = [&](const std::string&, const std::string& packet) {
    f.reads.push_back(packet);
    if (f.reads.size() == 3) f.client.Stop();
  };
  ASSERT_TRUE(peer.send(bytes));
  ASSERT_TRUE(waitFor([&] { return f.closes == 1; }));
  test::serveEventsFor(150);
  EXPECT_EQ(f.reads.size(), 3u);
}

TEST(TcpClient, ReconnectsAfterThePeerDropsTheLinkAndStartTwiceChangesNothing) {
  ClientFixture f;
  RawSocket listener = RawSocket::ListenTcp(f.port);
  f.client.Start();
  RawSocket peer = f.acceptFrom(listener);
  f.client.Start();
  waitFor([] { return false; }, 100);
  EXPECT_FALSE(listener.accept().valid());  // no second connection
  EXPECT_EQ(f.opens, 1);

  peer.reset();
  ASSERT_TRUE(waitFor([&] { return f.closes == 1; }));
  EXPECT_FALSE(f.client.Connected());
  RawSocket again = f.acceptFrom(listener);
  EXPECT_TRUE(waitFor([&] { return f.opens == 2; }));
}

// A connect that ended while the main thread was busy for longer than a reconnect period is
// taken when the check comes, not thrown away for a new one: the peer sees one connection.
TEST(TcpClient, AConnectThatEndedWhileTheMainThreadWasBusyIsKept) {
  ClientFixture f;
  RawSocket listener = RawSocket::ListenTcp(f.port);
  f.client.Start();
  QThread::msleep(2 * kReconnectMs);  // the check worker comes and waits for the main thread
  RawSocket peer = f.acceptFrom(listener);
  test::serveEventsFor(2 * kReconnectMs);
  EXPECT_FALSE(listener.accept().valid());  // no second connection
  EXPECT_EQ(f.opens, 1);
  EXPECT_EQ(f.closes, 0);
}

TEST(TcpClient, NoReconnectAfterStop) {
  ClientFixture f;
  RawSocket listener = RawSocket::ListenTcp(f.port);
  f.client.Start();
  RawSocket peer = f.acceptFrom(listener);
  f.client.Stop();
  EXPECT_EQ(f.closes, 1);
  EXPECT_FALSE(f.client.Connected());
  std::string ignored;
  EXPECT_TRUE(waitFor([&] { return !peer.readReady(ignored); }));
  waitFor([] { return false; }, 3 * kReconnectMs);
  EXPECT_FALSE(listener.accept().valid());
  f.client.SendData(shortPacket());
  waitFor([] { return false; }, 150);
  EXPECT_TRUE(f.lostSend.empty());  // stopped workers deliver nothing
}

TEST(TcpClient, DestroyWhileAWorkerWaitsInAHandOver) {
  platform::MainThread main;
  const int port = test::freePort();
  RawSocket listener = RawSocket::ListenTcp(port);
  int reads = 0;
  {
    TTCPClientObject client(main, "127.0.0.1", consoleFramer(), port, ClientFixture::settings());
    client.OnReadOneInfo = [&](const std::string&, const std::string&) { ++reads; };
    client.Start();
    RawSocket peer;
    ASSERT_TRUE(waitFor([&] {
      if (!peer.valid()) peer = listener.accept();
      return peer.valid() && client.Connected();
    }));
    ASSERT_TRUE(peer.send(shortPacket()));
    // Let the read event queue the chunk, then block the main thread so the worker waits.
    test::serveEventsFor(20);
    QThread::msleep(150);
  }
  EXPECT_LE(reads, 1);
}

}  // namespace
}  // namespace quorvan::common
