#include "common/transport/TUdpClientObject.h"
#include "common/transport/TUdpFloodGate.h"
#include "common/transport/TUdpServerObject.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "platform/MainThread.h"
#include "support/DatagramFlood.h"
#include "support/FreePort.h"
#include "support/RawSocket.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::common {
namespace {

using quorvan::test::RawSocket;
using quorvan::test::waitFor;

const TPacketFramer& coreFramer() { return TPacketFramer::ForProgram(TProgramKind::CoreService); }

struct Received {
  int port;
  std::string address;
  std::string code;
  std::string data;
};

struct UdpFixture {
  explicit UdpFixture(TUdpServerObject::ReplyFn reply = {},
                      TUdpServerSettings settings = TUdpServerSettings::ForCoreService())
      : server(main, coreFramer(), std::move(reply), settings) {
    server.OnReadOneInfo = [this](int p, const std::string& a, const std::string& c, const std::string& d) {
      reads.push_back({p, a, c, d});
    };
    server.OnLostReadInfo = [this](int p, const std::string& a, const std::string& d) {
      lost.push_back({p, a, "", d});
    };
  }
  platform::MainThread main;
  TUdpServerObject server;
  std::vector<Received> reads;
  std::vector<Received> lost;
};

// Polls a condition without serving the main thread, so hand-overs to it stay waiting.
template <typename Pred>
bool waitOffMain(Pred pred) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > test::kChildWaitMs) return false;
    QThread::msleep(2);
  }
  return true;
}

RawSocket udpFrom(std::uint32_t hostOrderAddress) {
  RawSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = test::loopback(0);
  address.sin_addr.s_addr = htonl(hostOrderAddress);
  EXPECT_EQ(::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return socket;
}

TEST(UdpServer, DatagramWithTwoPacketsGivesBothAndUnknownCodeIsLostWhole) {
  UdpFixture f;
  const int port = test::freePort();
  ASSERT_TRUE(f.server.Listen(port)) << f.server.lastError();
  RawSocket sender = RawSocket::BindUdp(0);
  const std::string a = TPacketBuilder::HeaderOnly(MSG_CON_HEARTBEAT, 1);
  const std::string b = TPacketBuilder::HeaderOnly(MSG_DISCOVER, 2);
  ASSERT_TRUE(sender.sendTo(port, a + b));
  ASSERT_TRUE(waitFor([&] { return f.reads.size() == 2; }));
  EXPECT_EQ(f.reads[0].data, a);
  EXPECT_EQ(f.reads[0].code, std::to_string(MSG_CON_HEARTBEAT));
  EXPECT_EQ(f.reads[1].data, b);
  EXPECT_EQ(f.reads[1].port, sender.localPort());
  EXPECT_EQ(f.reads[1].address, "127.0.0.1");

  // Datagrams are cut as they come: an unknown code or a short rest is lost, never kept.
  const std::string unknown = TPacketBuilder::HeaderOnly(0x12345) + a;
  ASSERT_TRUE(sender.sendTo(port, unknown));
  ASSERT_TRUE(sender.sendTo(port, a + b.substr(0, 5)));
  ASSERT_TRUE(waitFor([&] { return f.lost.size() == 2 && f.reads.size() == 3; }));
  std::vector<std::string> lostData{f.lost[0].data, f.lost[1].data};
  std::sort(lostData.begin(), lostData.end());
  std::vector<std::string> expected{unknown, b.substr(0, 5)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lostData, expected);
}

// Packets of codes the owner has no handler for are dropped where they are cut; the others of the
// same datagram still come, in order.
TEST(UdpServer, PacketsTheOwnerDoesNotHandleNeverReachTheMainThread) {
  UdpFixture f;
  f.server.Handles = [](const std::string& code) { return code == std::to_string(MSG_DISCOVER); };
  const int port = test::freePort();
  ASSERT_TRUE(f.server.Listen(port)) << f.server.lastError();
  RawSocket sender = RawSocket::BindUdp(0);
  const std::string other = TPacketBuilder::HeaderOnly(MSG_CON_HEARTBEAT);
  ASSERT_TRUE(sender.sendTo(port, other + TPacketBuilder::HeaderOnly(MSG_DISCOVER, 1) + other +
                                      TPacketBuilder::HeaderOnly(MSG_DISCOVER, 2)));
  ASSERT_TRUE(sender.sendTo(port, TPacketBuilder::HeaderOnly(MSG_DISCOVER, 3)));
  ASSERT_TRUE(waitFor([&] { return f.reads.size() == 3; }));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(f.reads[i].data, TPacketBuilder::HeaderOnly(MSG_DISCOVER, static_cast<int>(i + 1)));
  EXPECT_TRUE(f.lost.empty());
}

TEST(UdpServer, SendsQueuedDatagramsToEachDestination) {
  UdpFixture f;
  RawSocket first = RawSocket::BindUdp(0);
  RawSocket second = RawSocket::BindUdp(0);
  f.server.SendData("127.0.0.1", first.localPort(), "one");
  f.server.SendData("127.0.0.1", first.localPort(), "two");
  f.server.SendData("127.0.0.1", second.localPort(), "three");
  std::string gotFirst;
  std::string gotSecond;
  ASSERT_TRUE(waitFor([&] {
    first.readReady(gotFirst);
    second.readReady(gotSecond);
    return gotFirst == "onetwo" && gotSecond == "three";
  }));
}

TEST(UdpServer, ReplyFunctionAnswersAtOnceAndTheDatagramIsStillDelivered) {
  std::vector<std::string> seen;
  const std::string ack = TPacketBuilder::HeaderOnly(MSG_CLT_HANDSHAKE);
  UdpFixture f(
      [&](const std::string& data, std::string& reply) {
        reply = ack;
        return data.size() >= 8;
      },
      TUdpServerSettings::ForSeatClient());
  const int port = test::freePort();
  ASSERT_TRUE(f.server.Listen(port));
  const std::string packet = TPacketBuilder::HeaderOnly(MSG_CON_HEARTBEAT);
  std::string answer;
  EXPECT_TRUE(TUdpClientObject::SendData(packet, "127.0.0.1", port, 1000, &answer));
  EXPECT_EQ(answer, ack);
  ASSERT_TRUE(waitFor([&] { return f.reads.size() == 1; }));
  EXPECT_EQ(f.reads[0].data, packet);
}

TEST(UdpServer, BusyPortFailsCleanlyAndListenMovesToAnotherPort) {
  RawSocket holder = RawSocket::BindUdp(test::freePort());
  ASSERT_TRUE(holder.valid());
  UdpFixture f;
  EXPECT_FALSE(f.server.Listen(holder.localPort()));
  EXPECT_NE(f.server.lastError().find("in use"), std::string::npos) << f.server.lastError();

  const int port = test::freePort();
  ASSERT_TRUE(f.server.Listen(port));
  RawSocket sender = RawSocket::BindUdp(0);
  ASSERT_TRUE(sender.sendTo(port, TPacketBuilder::HeaderOnly(MSG_CON_HEARTBEAT)));
  EXPECT_TRUE(waitFor([&] { return f.reads.size() == 1; }));
}

TEST(UdpServer, StopWhileAWorkerWaitsInAHandOverDoesNotDeadlock) {
  UdpFixture f;
  const int port = test::freePort();
  ASSERT_TRUE(f.server.Listen(port));
  RawSocket sender = RawSocket::BindUdp(0);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.sendTo(port, TPacketBuilder::HeaderOnly(MSG_CON_HEARTBEAT, i)));
  QThread::msleep(150);  // both receive workers now wait for the main thread
  f.server.Stop();
  EXPECT_TRUE(f.reads.empty());
}

TEST(UdpClient, WaitsForAnAnswerOnlyWhenAsked) {
  RawSocket silent = RawSocket::BindUdp(0);  // receives, never answers
  EXPECT_TRUE(TUdpClientObject::SendData("x", "127.0.0.1", silent.localPort(), 0));
  EXPECT_FALSE(TUdpClientObject::SendData("x", "127.0.0.1", silent.localPort(), 300));
  std::string got;
  silent.readReady(got);
  EXPECT_EQ(got, "xx");
  EXPECT_FALSE(TUdpClientObject::SendData("x", "no-such-host.invalid", 1, 0));
}

// A flood beyond the queue's bound loses its own excess with a count, never the queue's memory
// or the next datagram.
TEST(UdpServer, DatagramsBeyondTheQueueBoundAreDroppedAndCounted) {
  TUdpServerSettings settings = TUdpServerSettings::ForCoreService();
  settings.maxQueuedDatagrams = 4;
  UdpFixture f({}, settings);
  std::uint64_t dropped = 0;
  f.server.OnDropInfo = [&](std::uint64_t sinceLast, std::uint64_t total) {
    dropped += sinceLast;
    EXPECT_EQ(dropped, total);
  };
  const int port = test::freePort();
  ASSERT_TRUE(f.server.Listen(port)) << f.server.lastError();
  RawSocket sender = RawSocket::BindUdp(0);
  const std::string hb = TPacketBuilder::HeaderOnly(MSG_CON_HEARTBEAT, 1);
  constexpr std::size_t kSent = 50;
  // Not serving the main thread: each receive worker waits in its first hand-over.
  for (std::size_t i = 0; i < kSent; ++i) ASSERT_TRUE(sender.sendTo(port, hb));
  QThread::msleep(300);
  ASSERT_TRUE(waitFor([&] { return f.reads.size() + dropped == kSent; }));
  // Four queued plus one in each worker's hand-over.
  EXPECT_LE(f.reads.size(), 4u + static_cast<std::size_t>(settings.recvThreadCount));
  ASSERT_TRUE(sender.sendTo(port, hb));
  EXPECT_TRUE(waitFor([&] { return f.reads.size() + dropped == kSent + 1; }));
}

// One flooding sender fills only its own share of the queue: another seat still gets in.
TEST(UdpServer, AFloodingSenderLeavesRoomForOthers) {
  TUdpServerSettings settings = TUdpServerSettings::ForCoreService();
  settings.maxQueuedPerSender = 4;
  UdpFixture f({}, settings);
  std::uint64_t dropped = 0;
  f.server.OnDropInfo = [&](std::uint64_t sinceLast, std::uint64_t) { dropped += sinceLast; };
  const int port = test::freePort();
  ASSERT_TRUE(f.server.Listen(port)) << f.server.lastError();
  RawSocket flooder = RawSocket::BindUdp(0);
  RawSocket seat(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in seatAddress = test::loopback(0);
  seatAddress.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
  ASSERT_EQ(::bind(seat.fd(), reinterpret_cast<const sockaddr*>(&seatAddress), sizeof seatAddress), 0);
  const std::string hb = TPacketBuilder::HeaderOnly(MSG_CON_HEARTBEAT, 1);
  // Not serving the main thread: the queue only fills.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(flooder.sendTo(port, hb));
  ASSERT_TRUE(seat.sendTo(port, hb));
  QThread::msleep(300);
  ASSERT_TRUE(waitFor([&] {
    return std::any_of(f.reads.begin(), f.reads.end(), [](const Received& r) { return r.address == "127.0.0.2"; });
  }));
  ASSERT_TRUE(waitFor([&] { return f.reads.size() + dropped == 41u; }));
  EXPECT_GE(dropped, 30u);
}

// A full queue makes room from its busiest sender: a seat's datagram gets in behind a flood that
// took every place.
TEST(UdpServer, AFullQueueDropsFromTheBusiestSender) {
  TUdpServerSettings settings = TUdpServerSettings::ForCoreService();
  settings.maxQueuedDatagrams = 4;
  settings.maxQueuedPerSender = 1000;
  UdpFixture f({}, settings);
  std::uint64_t dropped = 0;
  f.server.OnDropInfo = [&](std::uint64_t sinceLast, std::uint64_t) { dropped += sinceLast; };
  const int port = test::freePort();
  ASSERT_TRUE(f.server.Listen(port)) << f.server.lastError();
  RawSocket flooder = RawSocket::BindUdp(0);
  RawSocket seat(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in seatAddress = test::loopback(0);
  seatAddress.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
  ASSERT_EQ(::bind(seat.fd(), reinterpret_cast<const sockaddr*>(&seatAddress), sizeof seatAddress), 0);
  const std::string hb = TPacketBuilder::HeaderOnly(MSG_CON_HEARTBEAT, 1);
  // Not serving the main thread: the flood takes every place.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(flooder.sendTo(port, hb));
  QThread::msleep(300);
  ASSERT_TRUE(seat.sendTo(port, hb));
  ASSERT_TRUE(waitFor([&] {
    return std::any_of(f.reads.begin(), f.reads.end(), [](const Received& r) { return r.address == "127.0.0.2"; });
  }));
  ASSERT_TRUE(waitFor([&] { return f.reads.size() + dropped == 41u; }));
}

// Packets the owner takes on receive skip the workers and the main thread, yet a sender's
// packets keep their order, a datagram is taken whole or not at all, and a sender beyond its
// share per second goes through the queue.
TEST(UdpServer, PacketsTakenOnReceiveSkipTheMainThreadAndKeepEachSendersOrder) {
  UdpFixture f;
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> taken;  // address, packet
  bool takenOnMain = false;
  f.server.TakeOnReceive = [](const std::string& code) { return code == std::to_string(MSG_DISCOVER); };
  f.server.OnReadOnReceive = [&](int, const std::string& address, const std::string&, const std::string& packet) {
    std::lock_guard<std::mutex> guard(lock);
    taken.emplace_back(address, packet);
    takenOnMain = takenOnMain || f.main.isMainThread();
  };
  auto takenCount = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return taken.size();
  };
  const int port = test::freePort();
  ASSERT_TRUE(f.server.Listen(port)) << f.server.lastError();
  RawSocket first = udpFrom(0x7F000001);
  RawSocket second = udpFrom(0x7F000002);
  auto probe = [](int n) { return TPacketBuilder::HeaderOnly(MSG_DISCOVER, n); };
  const std::string hb = TPacketBuilder::HeaderOnly(MSG_CON_HEARTBEAT, 1);

  // The main thread is not served: only what is taken on receive arrives.
  ASSERT_TRUE(first.sendTo(port, probe(1)));
  ASSERT_TRUE(waitOffMain([&] { return takenCount() == 1; }));
  // The first sender's heartbeat now waits for the main thread, and so does its next probe;
  // the other sender's probe is not held up; a datagram with a packet not taken goes whole.
  ASSERT_TRUE(first.sendTo(port, hb));
  ASSERT_TRUE(first.sendTo(port, probe(2)));
  ASSERT_TRUE(second.sendTo(port, probe(3)));
  ASSERT_TRUE(second.sendTo(port, probe(4) + hb));
  ASSERT_TRUE(waitOffMain([&] { return takenCount() == 2; }));
  EXPECT_TRUE(f.reads.empty());

  ASSERT_TRUE(waitFor([&] { return f.reads.size() == 4; }));
  std::vector<std::pair<std::string, std::string>> handed;
  for (const Received& r : f.reads) handed.emplace_back(r.address, r.data);
  using Seen = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(handed, (Seen{{"127.0.0.1", hb}, {"127.0.0.1", probe(2)}, {"127.0.0.2", probe(4)}, {"127.0.0.2", hb}}));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(taken, (Seen{{"127.0.0.1", probe(1)}, {"127.0.0.2", probe(3)}}));
    EXPECT_FALSE(takenOnMain);
  }

  // A burst beyond the sender's share: all of it arrives, the excess through the main thread.
  constexpr int kBurst = 3 * TUdpServerObject::kTakenPerSenderPerSecond;
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(second.sendTo(port, probe(100 + i)));
  ASSERT_TRUE(waitFor([&] { return takenCount() - 2 + f.reads.size() - 4 == kBurst; }));
  EXPECT_GE(f.reads.size() - 4, static_cast<std::size_t>(kBurst - 2 * TUdpServerObject::kTakenPerSenderPerSecond));
}

// A sender past its rate is blocked in the kernel: while it floods at full speed, another seat's
// datagrams are all handled, the flooder's share stays small, and the block is told to the owner.
TEST(UdpServer, AFloodingAddressIsBlockedWhileAnotherSeatGetsThrough) {
  TUdpServerSettings settings = TUdpServerSettings::ForCoreService();
  settings.floodPerSenderPerSecond = 500;
  UdpFixture f({}, settings);
  std::vector<std::string> floodLines;
  f.server.OnFloodInfo = [&](const std::string& line) { floodLines.push_back(line); };
  ASSERT_TRUE(f.server.Listen(test::freePort())) << f.server.lastError();
  const int port = f.server.listeningPort();
  const auto from = [&](const char* address) {
    return std::count_if(f.reads.begin(), f.reads.end(), [&](const Received& r) { return r.address == address; });
  };
  QElapsedTimer elapsed;
  elapsed.start();
  test::DatagramFlood flood("127.0.0.2", port, TPacketBuilder::HeaderOnly(MSG_CON_HEARTBEAT, 1));
  ASSERT_TRUE(flood.started());
  ASSERT_TRUE(waitFor([&] { return !floodLines.empty(); })) << flood.sent() << " sent, " << from("127.0.0.2") << " handled";
  EXPECT_EQ(floodLines[0].rfind("datagram flood from 127.0.0.2: more than 500 datagrams within a second", 0), 0u)
      << floodLines[0];

  RawSocket seat = udpFrom(0x7F000003);
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(seat.sendTo(port, TPacketBuilder::HeaderOnly(MSG_DISCOVER, i)));
    ASSERT_TRUE(waitFor([&] { return from("127.0.0.3") == i; })) << "datagram " << i << " of the seat";
  }
  const long long sent = flood.sent();
  flood.Stop();
  // Its rate before the block, then at most its share a second.
  const auto seconds = static_cast<int>(elapsed.elapsed() / 1000) + 2;
  EXPECT_LE(from("127.0.0.2"), 500 + seconds * static_cast<int>(TUdpFloodGate::kPassedPerSecond)) << sent << " sent";
}

}  // namespace
}  // namespace quorvan::common
