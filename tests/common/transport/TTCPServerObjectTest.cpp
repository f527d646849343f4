#include "common/transport/TTCPServerObject.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "platform/MainThread.h"
#include "support/FreePort.h"
#include "support/RawSocket.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::common {
namespace {

using quorvan::test::RawSocket;
using quorvan::test::serveEventsFor;
using quorvan::test::waitFor;

constexpr std::uint32_t kUnknownCode = 0x12345;
// Long enough for the receive worker (30 ms tick) to take a chunk before the next one arrives.
constexpr int kChunkPauseMs = 120;

const TPacketFramer& coreFramer() { return TPacketFramer::ForProgram(TProgramKind::CoreService); }

std::string heartbeat(std::int32_t param = 0) { return TPacketBuilder::HeaderOnly(MSG_CON_HEARTBEAT, param); }

std::string broadcastPlay() {
  const std::size_t bodyLength = coreFramer().LengthOf(MSG_CON_BROADCAST_PLAY) - 8;
  std::string body(bodyLength, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  return TPacketBuilder::Make(MSG_CON_BROADCAST_PLAY, body);
}

// The message code of a packet as decimal text, read from its little-endian header.
std::string codeOf(const std::string& packet) {
  std::uint32_t code = 0;
  for (int i = 3; i >= 0; --i) code = (code << 8) | static_cast<unsigned char>(packet[static_cast<std::size_t>(i)]);
  return std::to_string(code);
}

struct Event {
  std::string kind;
  int connNo = 0;
  std::int64_t handle = 0;
  int port = 0;
  std::string address;
  std::string code;
  std::string data;
};

// A server on a free port with every callback recording into events.
struct ServerFixture {
  explicit ServerFixture(int idleSeconds = 0, TTCPServerSettings settings = TTCPServerSettings::ForCoreService())
      : port(test::freePort()), server(main, port, coreFramer(), idleSeconds, settings) {
    server.OnReadOneInfo = [this](int n, std::int64_t h, int p, const std::string& a, const std::string& c,
                                  const std::string& d) { events.push_back({"read", n, h, p, a, c, d}); };
    server.OnLostReadInfo = [this](int n, std::int64_t h, int p, const std::string& a, const std::string& d) {
      events.push_back({"lost", n, h, p, a, "", d});
    };
    server.OnSendOverInfo = [this](int n, std::int64_t h, int p, const std::string& a, const std::string& d) {
      events.push_back({"sent", n, h, p, a, "", d});
    };
    server.OnLostSendInfo = [this](int n, std::int64_t h, int p, const std::string& a, const std::string& d) {
      events.push_back({"lostsend", n, h, p, a, "", d});
    };
    server.OnSocketOpen = [this](int n, std::int64_t h, int p, const std::string& a) {
      events.push_back({"open", n, h, p, a, "", ""});
    };
    server.OnSocketClose = [this](int n, std::int64_t h, int p, const std::string& a) {
      events.push_back({"close", n, h, p, a, "", ""});
    };
  }

  std::vector<Event> of(const std::string& kind) const {
    std::vector<Event> result;
    for (const auto& e : events)
      if (e.kind == kind) result.push_back(e);
    return result;
  }
  std::size_t count(const std::string& kind) const { return of(kind).size(); }

  // Connects a raw peer (with that receive buffer when given) and waits until the server has
  // reported it open.
  RawSocket connectPeer(Event* opened = nullptr, int receiveBuffer = 0) {
    const std::size_t before = count("open");
    RawSocket peer = RawSocket::ConnectTcp(port, nullptr, receiveBuffer);
    EXPECT_TRUE(peer.valid());
    EXPECT_TRUE(waitFor([&] { return count("open") > before; }));
    if (opened != nullptr && count("open") > before) *opened = of("open").back();
    return peer;
  }

  platform::MainThread main;
  int port;
  TTCPServerObject server;
  std::vector<Event> events;
};

struct FramingRow {
  const char* name;
  std::vector<std::string> chunks;  // written one after another with a pause
  std::vector<std::string> packets;  // expected reads, in order
  std::vector<std::string> lost;     // expected lost reads, in order
};

void PrintTo(const FramingRow& row, std::ostream* os) { *os << row.name; }

class TcpServerFraming : public ::testing::TestWithParam<FramingRow> {};

TEST_P(TcpServerFraming, ChunksBecomePacketsAndLostRests) {
  const FramingRow& row = GetParam();
  ServerFixture f;
  ASSERT_TRUE(f.server.Start()) << f.server.lastError();
  Event opened;
  RawSocket peer = f.connectPeer(&opened);
  for (const auto& chunk : row.chunks) {
    ASSERT_TRUE(peer.send(chunk));
    serveEventsFor(kChunkPauseMs);
  }
  ASSERT_TRUE(waitFor([&] { return f.count("read") >= row.packets.size() && f.count("lost") >= row.lost.size(); }));
  serveEventsFor(2 * kChunkPauseMs);  // nothing further may follow

  const auto reads = f.of("read");
  ASSERT_EQ(reads.size(), row.packets.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].data, row.packets[i]) << "read " << i;
    EXPECT_EQ(reads[i].code, codeOf(row.packets[i]));
    EXPECT_EQ(reads[i].connNo, opened.connNo);
    EXPECT_EQ(reads[i].handle, opened.handle);
    EXPECT_EQ(reads[i].address, "127.0.0.1");
    EXPECT_EQ(reads[i].port, peer.localPort());
  }
  const auto lost = f.of("lost");
  ASSERT_EQ(lost.size(), row.lost.size());
  for (std::size_t i = 0; i < lost.size(); ++i) EXPECT_EQ(lost[i].data, row.lost[i]) << "lost " << i;
  // An unframeable rest does not end the connection.
  EXPECT_EQ(f.count("close"), 0u);
  EXPECT_EQ(f.server.ConnectionCount(), 1);
}

const std::string kHb = heartbeat();
const std::string kHb2 = heartbeat(2);
const std::string kPlay = broadcastPlay();
const std::string kUnknown = TPacketBuilder::HeaderOnly(kUnknownCode);

INSTANTIATE_TEST_SUITE_P(
    Rows, TcpServerFraming,
    ::testing::Values(
        FramingRow{"OnePacketExactly", {kPlay}, {kPlay}, {}},
        FramingRow{"TwoPacketsInOneWrite", {kHb + kPlay}, {kHb, kPlay}, {}},
        FramingRow{"PacketSplitAcrossWrites", {kPlay.substr(0, 50), kPlay.substr(50)}, {kPlay}, {}},
        FramingRow{"HeaderSplitInsideFirstEightBytes", {kPlay.substr(0, 3), kPlay.substr(3)}, {kPlay}, {}},
        FramingRow{"TwoWholeAndHalfThenRest",
                   {kHb + kHb2 + kPlay.substr(0, 100), kPlay.substr(100) + kHb},
                   {kHb, kHb2, kPlay, kHb},
                   {}},
        FramingRow{"UnknownCodeLosesTheRestOnly", {kHb + kUnknown + kHb2, kHb}, {kHb, kHb}, {kUnknown + kHb2}}),
    [](const ::testing::TestParamInfo<FramingRow>& info) { return std::string(info.param.name); });

TEST(TcpServer, PeerLeavingInsideAPacketReportsTheUnfinishedBytesLost) {
  ServerFixture f;
  ASSERT_TRUE(f.server.Start()) << f.server.lastError();
  {
    RawSocket peer = f.connectPeer();
    ASSERT_TRUE(peer.send(kHb + kPlay.substr(0, 50)));
    ASSERT_TRUE(waitFor([&] { return f.count("read") == 1; }));
  }
  ASSERT_TRUE(waitFor([&] { return f.count("lost") == 1 && f.count("close") == 1; }));
  EXPECT_EQ(f.of("lost").front().data, kPlay.substr(0, 50));
}

TEST(TcpServer, EachConnectionKeepsItsOwnUnfinishedTail) {
  ServerFixture f;
  ASSERT_TRUE(f.server.Start()) << f.server.lastError();
  Event a;
  Event b;
  RawSocket peerA = f.connectPeer(&a);
  RawSocket peerB = f.connectPeer(&b);

  // Both connections hold the start of a packet at once, cut at different places.
  ASSERT_TRUE(peerA.send(kPlay.substr(0, 50)));
  ASSERT_TRUE(peerB.send(kHb + kPlay.substr(0, 70)));
  serveEventsFor(kChunkPauseMs);
  ASSERT_TRUE(peerB.send(kPlay.substr(70)));
  serveEventsFor(kChunkPauseMs);
  ASSERT_TRUE(peerA.send(kPlay.substr(50) + kHb2));
  ASSERT_TRUE(waitFor([&] { return f.count("read") == 4; }));
  EXPECT_EQ(f.count("lost"), 0u);
  std::vector<std::string> fromA;
  std::vector<std::string> fromB;
  for (const auto& e : f.of("read")) (e.handle == a.handle ? fromA : fromB).push_back(e.data);
  EXPECT_EQ(fromA, (std::vector<std::string>{kPlay, kHb2}));
  EXPECT_EQ(fromB, (std::vector<std::string>{kHb, kPlay}));

  // A leaves with nothing unfinished; B leaves inside a packet and loses only its own bytes.
  ASSERT_TRUE(peerB.send(kPlay.substr(0, 40)));
  serveEventsFor(kChunkPauseMs);
  peerA.reset();
  ASSERT_TRUE(waitFor([&] { return f.count("close") == 1; }));
  peerB.reset();
  ASSERT_TRUE(waitFor([&] { return f.count("close") == 2 && f.count("lost") == 1; }));
  const Event lost = f.of("lost").front();
  EXPECT_EQ(lost.handle, b.handle);
  EXPECT_EQ(lost.data, kPlay.substr(0, 40));
}

TEST(TcpServer, ReportsCodeAsDecimalText) {
  ServerFixture f;
  ASSERT_TRUE(f.server.Start());
  RawSocket peer = f.connectPeer();
  ASSERT_TRUE(peer.send(kPlay));
  ASSERT_TRUE(waitFor([&] { return f.count("read") == 1; }));
  EXPECT_EQ(f.of("read")[0].code, std::to_string(MSG_CON_BROADCAST_PLAY));
}

TEST(TcpServer, SendsToOneConnectionOrToAll) {
  ServerFixture f;
  ASSERT_TRUE(f.server.Start());
  Event a;
  Event b;
  RawSocket peerA = f.connectPeer(&a);
  RawSocket peerB = f.connectPeer(&b);

  f.server.SendData(a.connNo, a.handle, a.port, a.address, kPlay);
  std::string gotA;
  std::string gotB;
  ASSERT_TRUE(waitFor([&] { return peerA.readReady(gotA) && gotA.size() == kPlay.size() && f.count("sent") == 1; }));
  EXPECT_EQ(gotA, kPlay);
  EXPECT_EQ(f.of("sent")[0].connNo, a.connNo);

  f.server.SendData(0, 77, 1, "x", kHb);
  ASSERT_TRUE(waitFor([&] {
    peerA.readReady(gotA);
    peerB.readReady(gotB);
    return gotB == kHb && gotA.size() == kPlay.size() + kHb.size() && f.count("sent") == 3;
  }));
  EXPECT_EQ(gotA, kPlay + kHb);
  // To all: each report names the connection written to, with the queued handle.
  std::set<int> ports;
  for (const auto& e : f.of("sent")) {
    if (e.connNo != 0) continue;
    EXPECT_EQ(e.handle, 77);
    ports.insert(e.port);
  }
  EXPECT_EQ(ports, (std::set<int>{peerA.localPort(), peerB.localPort()}));
  EXPECT_EQ(f.count("lostsend"), 0u);
}

TEST(TcpServer, PacketForAClosedOrTakenOverNumberIsReportedLost) {
  ServerFixture f;
  ASSERT_TRUE(f.server.Start());
  Event a;
  RawSocket peerA = f.connectPeer(&a);
  peerA.reset();
  ASSERT_TRUE(waitFor([&] { return f.count("close") == 1; }));

  f.server.SendData(a.connNo, a.handle, a.port, a.address, kHb);
  ASSERT_TRUE(waitFor([&] { return f.count("lostsend") == 1; }));
  EXPECT_EQ(f.of("lostsend")[0].data, kHb);

  // A number held by a newer connection does not receive a packet queued under the old handle.
  Event b;
  RawSocket peerB = f.connectPeer(&b);
  ASSERT_NE(b.handle, a.handle);
  f.server.SendData(b.connNo, a.handle, a.port, a.address, kHb);
  ASSERT_TRUE(waitFor([&] { return f.count("lostsend") == 2; }));
  std::string got;
  EXPECT_TRUE(peerB.readReady(got));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(f.count("sent"), 0u);
}

// A peer that closed or reset its connection counts as gone for IsOpen at once, from any
// thread, before the main thread has read that end; a live one stays open.
TEST(TcpServer, IsOpenSeesAPeerGoneBeforeItsCloseIsHandled) {
  ServerFixture f;
  ASSERT_TRUE(f.server.Start());
  Event a;
  Event b;
  Event c;
  RawSocket closing = f.connectPeer(&a);
  RawSocket resetting = f.connectPeer(&b);
  RawSocket staying = f.connectPeer(&c);
  EXPECT_TRUE(f.server.IsOpen(a.connNo, a.handle));
  EXPECT_FALSE(f.server.IsOpen(a.connNo, b.handle));  // another connection's handle
  closing.reset();
  const linger abort{1, 0};
  ::setsockopt(resetting.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  resetting.reset();
  // No events served here: the main thread has not seen either end.
  QElapsedTimer waited;
  waited.start();
  while ((f.server.IsOpen(a.connNo, a.handle) || f.server.IsOpen(b.connNo, b.handle)) &&
         waited.elapsed() < test::kChildWaitMs) {
    QThread::msleep(5);
  }
  EXPECT_FALSE(f.server.IsOpen(a.connNo, a.handle));
  EXPECT_FALSE(f.server.IsOpen(b.connNo, b.handle));
  EXPECT_EQ(f.count("close"), 0u);
  EXPECT_TRUE(f.server.IsOpen(c.connNo, c.handle));
  ASSERT_TRUE(waitFor([&] { return f.count("close") == 2; }));
  EXPECT_TRUE(f.server.IsOpen(c.connNo, c.handle));
}

TEST(TcpServer, SendToAllWithNobodyConnectedCallsNothing) {
  ServerFixture f;
  ASSERT_TRUE(f.server.Start());
  f.server.SendData(0, 0, 0, "", kHb);
  serveEventsFor(200);
  EXPECT_TRUE(f.events.empty());
}

// A refused address and a host over its cap are closed as they connect: never reported open,
// nothing of theirs read; a connection that closes makes room for the next.
TEST(TcpServer, RefusedPeersAndHostsOverTheirCapAreClosedAtAccept) {
  TTCPServerSettings settings;
  settings.maxConnectionsPerHost = 2;
  ServerFixture f(0, settings);
  std::vector<std::pair<std::string, bool>> refused;
  f.server.AdmitPeer = [](const std::string& address) { return address != "127.0.0.2"; };
  f.server.OnSocketRefused = [&](int, const std::string& address, bool overCap) { refused.emplace_back(address, overCap); };
  ASSERT_TRUE(f.server.Start());

  RawSocket stranger(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000002);
  const sockaddr_in to = test::loopback(f.port);
  ASSERT_EQ(::bind(stranger.fd(), reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
  ASSERT_EQ(::connect(stranger.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(stranger.send(heartbeat()));
  std::string got;
  EXPECT_TRUE(waitFor([&] { return !stranger.readReady(got); }));

  RawSocket first = f.connectPeer();
  RawSocket second = f.connectPeer();
  RawSocket third = RawSocket::ConnectTcp(f.port);
  EXPECT_TRUE(waitFor([&] { return !third.readReady(got); }));
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0], std::make_pair(std::string("127.0.0.2"), false));
  EXPECT_EQ(refused[1], std::make_pair(std::string("127.0.0.1"), true));
  EXPECT_EQ(f.count("open"), 2u);
  EXPECT_EQ(f.count("read"), 0u);
  EXPECT_EQ(f.server.ConnectionCount(), 2);

  first.reset();
  ASSERT_TRUE(waitFor([&] { return f.count("close") == 1; }));
  RawSocket again = f.connectPeer();
  EXPECT_EQ(f.server.ConnectionCount(), 2);
  EXPECT_EQ(refused.size(), 2u);
}

// With capClosesQuietest a full host still gets its new connection: the host's quietest one goes
// (silent ones first, the oldest of them; else the one silent longest), never a link that talks.
TEST(TcpServer, AtTheCapTheNewConnectionIsAdmittedAndTheHostsQuietestIsClosed) {
  TTCPServerSettings settings;
  settings.maxConnectionsPerHost = 3;
  settings.capClosesQuietest = true;
  ServerFixture f(0, settings);
  std::vector<std::pair<int, bool>> closedForRoom;  // peer port, over the cap
  f.server.OnSocketRefused = [&](int port, const std::string&, bool overCap) { closedForRoom.emplace_back(port, overCap); };
  ASSERT_TRUE(f.server.Start());

  Event talkerOpen, silentOpen;
  RawSocket talker = f.connectPeer(&talkerOpen);
  RawSocket silent = f.connectPeer(&silentOpen);
  RawSocket late = f.connectPeer();
  ASSERT_TRUE(talker.send(heartbeat()));
  ASSERT_TRUE(waitFor([&] { return f.count("read") == 1; }));

  // The fourth is served; the older silent one made room.
  RawSocket fourth = f.connectPeer();
  std::string got;
  EXPECT_TRUE(waitFor([&] { return !silent.readReady(got); }));
  ASSERT_EQ(closedForRoom.size(), 1u);
  EXPECT_EQ(closedForRoom[0], std::make_pair(silentOpen.port, true));
  EXPECT_EQ(f.server.ConnectionCount(), 3);

  // A flood of silent connections takes each other's turns and the talker stays.
  std::vector<RawSocket> flood;
  for (int i = 0; i < 10; ++i) flood.push_back(f.connectPeer());
  EXPECT_EQ(f.server.ConnectionCount(), 3);
  EXPECT_TRUE(talker.readReady(got)) << "the link that talks was closed";
  ASSERT_TRUE(talker.send(heartbeat()));
  EXPECT_TRUE(waitFor([&] { return f.count("read") == 2; }));

  // Everyone talked: the one silent longest goes.
  ASSERT_TRUE(flood[8].send(heartbeat()));
  ASSERT_TRUE(waitFor([&] { return f.count("read") == 3; }));
  ASSERT_TRUE(flood[9].send(heartbeat()));
  ASSERT_TRUE(waitFor([&] { return f.count("read") == 4; }));
  RawSocket last = f.connectPeer();
  EXPECT_TRUE(waitFor([&] { return !talker.readReady(got); }));
  EXPECT_TRUE(flood[8].readReady(got));
  EXPECT_TRUE(flood[9].readReady(got));
}

TEST(TcpServer, NumbersComeFromThePoolAndHandlesAreNeverReused) {
  ServerFixture f;
  ASSERT_TRUE(f.server.Start());
  Event e1, e2, e3;
  RawSocket p1 = f.connectPeer(&e1);
  RawSocket p2 = f.connectPeer(&e2);
  RawSocket p3 = f.connectPeer(&e3);
  EXPECT_EQ(e1.connNo, 1);
  EXPECT_EQ(e2.connNo, 2);
  EXPECT_EQ(e3.connNo, 3);
  p2.reset();
  ASSERT_TRUE(waitFor([&] { return f.count("close") == 1; }));
  const Event closed = f.of("close")[0];
  EXPECT_EQ(closed.connNo, 2);
  EXPECT_EQ(closed.handle, e2.handle);

  Event e4;
  RawSocket p4 = f.connectPeer(&e4);
  EXPECT_EQ(e4.connNo, 4);  // 2 waits behind every number ahead of it in the pool
  std::set<std::int64_t> handles{e1.handle, e2.handle, e3.handle, e4.handle};
  EXPECT_EQ(handles.size(), 4u);
  EXPECT_EQ(f.server.ConnectionCount(), 3);
}

TEST(TcpServer, IdleConnectionIsClosedWhileOneSendingHeartbeatsStays) {
  TTCPServerSettings settings;
  settings.idleTickMs = 1;  // a full round over 500 numbers in well under a second
  ServerFixture f(1, settings);
  ASSERT_TRUE(f.server.Start());
  Event silent;
  Event chatty;
  RawSocket silentPeer = f.connectPeer(&silent);
  RawSocket chattyPeer = f.connectPeer(&chatty);

  std::string ignored;
  QElapsedTimer beat;
  beat.start();
  // Sending to the silent one does not count as its activity.
  f.server.SendData(silent.connNo, silent.handle, silent.port, silent.address, kHb);
  const bool closed = waitFor(
      [&] {
        if (beat.elapsed() > 150) {
          chattyPeer.send(kHb);
          beat.restart();
        }
        return f.count("close") >= 1;
      },
      4000);
  ASSERT_TRUE(closed);
  const auto closes = f.of("close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].handle, silent.handle);
  EXPECT_TRUE(waitFor([&] { return !silentPeer.readReady(ignored); }));
  EXPECT_TRUE(chattyPeer.readReady(ignored));
  EXPECT_EQ(f.server.ConnectionCount(), 1);
}

TEST(TcpServer, PortInUseFailsCleanlyAndAnotherPortStillWorks) {
  RawSocket holder = RawSocket::ListenTcp(test::freePort());
  ASSERT_TRUE(holder.valid());
  platform::MainThread main;
  TTCPServerObject busy(main, holder.localPort(), coreFramer(), 300);
  EXPECT_FALSE(busy.Start());
  EXPECT_NE(busy.lastError().find("in use"), std::string::npos) << busy.lastError();

  ServerFixture f;
  ASSERT_TRUE(f.server.Start()) << f.server.lastError();
  RawSocket peer = f.connectPeer();
  ASSERT_TRUE(peer.send(kHb));
  EXPECT_TRUE(waitFor([&] { return f.count("read") == 1; }));
}

TEST(TcpServer, StopWhileAWorkerWaitsInAHandOverDoesNotDeadlock) {
  ServerFixture f;
  ASSERT_TRUE(f.server.Start());
  RawSocket peer = f.connectPeer();
  ASSERT_TRUE(peer.send(kHb + kHb2 + kHb));
  serveEventsFor(5);  // the main thread reads the chunk
  // Not serving events: the receive worker takes the chunk and waits in a hand-over.
  QThread::msleep(150);
  const std::size_t before = f.count("read");
  f.server.Stop();
  EXPECT_EQ(f.count("read"), before);  // nothing is delivered once stopping
  // Stopped: sockets still accept and read, nothing is delivered.
  ASSERT_TRUE(peer.send(kHb));
  serveEventsFor(150);
  EXPECT_EQ(f.count("read"), before);
}

TEST(TcpServer, StopFromInsideACallbackReturns) {
  ServerFixture f;
  ASSERT_TRUE(f.server.Start());
  f.server.OnReadOneInfo = [&](int, std::int64_t, int, const std::string&, const std::string&, const std::string&) {
    f.events.push_back({"read", 0, 0, 0, "", "", ""});
    f.server.Stop();
  };
  RawSocket peer = f.connectPeer();
  ASSERT_TRUE(peer.send(kHb + kHb2));
  ASSERT_TRUE(waitFor([&] { return f.count("read") == 1; }));
  serveEventsFor(150);
  EXPECT_EQ(f.count("read"), 1u);
}

TEST(TcpServer, ThrowingCallbackDoesNotStopDelivery) {
  ServerFixture f;
  ASSERT_TRUE(f.server.Start());
  int calls = 0;
  f.server.OnReadOneInfo = [&](int, std::int64_t, int, const std::string&, const std::string&, const std::string&) {
    ++calls;
    throw std::runtime_error("owner failed");
  };
  RawSocket peer = f.connectPeer();
  ASSERT_TRUE(peer.send(kHb + kHb2));
  EXPECT_TRUE(waitFor([&] { return calls == 2; }));
}

// Every program's preset, for what must hold in all of them.
struct PresetRow {
  const char* name;
  TTCPServerSettings settings;
};
std::vector<PresetRow> presets() {
  return {{"core", TTCPServerSettings::ForCoreService()},
          {"billing", TTCPServerSettings::ForBillingInterface()},
          {"voice", TTCPServerSettings::ForVoice()}};
}

bool readable(const RawSocket& socket) {
  pollfd p{socket.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

void closeWithReset(RawSocket& socket) {
  const linger hard{1, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  socket.reset();
}

// Bytes the server has not read yet on its side of the connection from peerPort, as
// /proc/net/tcp lists them; -1 when that connection is not listed.
long unreadOnServerSide(int serverPort, int peerPort) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto portOf = [](const std::string& end) { return std::stoi(end.substr(end.find(':') + 1), nullptr, 16); };
    if (portOf(local) == serverPort && portOf(remote) == peerPort)
      return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return -1;
}

// Peers that come and go at speed beside a long-lived link, the owner greeting each connection
// and sending to all meanwhile as the billing interface does (its link state). They leave at
// once, with a reset, after one packet, or with the greeting unread, which makes their close a
// reset (a port probe: connect and close). In every preset each one is seen closed: the table
// ends with the live link alone, every open has its close, and packets to all reach the live
// link and fail for nobody.
TEST(TcpServer, ConnectionsThatComeAndGoAtSpeedAreAllSeenClosedBesideALiveLink) {
  enum class Leave { AtOnce, Reset, AfterAPacket, GreetingUnread, ResetWithGreetingUnread };
  const Leave leaves[] = {Leave::AtOnce, Leave::Reset, Leave::AfterAPacket, Leave::GreetingUnread,
                          Leave::ResetWithGreetingUnread};
  constexpr int kRounds = 30;
  constexpr std::size_t kPacketsAfter = 3;
  const std::string greeting = heartbeat(1);
  const std::string toAll = heartbeat(4);
  for (const PresetRow& row : presets()) {
    SCOPED_TRACE(row.name);
    ServerFixture f(0, row.settings);
    f.server.OnSocketOpen = [&f, &greeting](int n, std::int64_t h, int p, const std::string& a) {
      f.events.push_back({"open", n, h, p, a, "", ""});
      f.server.SendData(n, h, p, a, greeting);
    };
    ASSERT_TRUE(f.server.Start());
    Event live;
    RawSocket link = f.connectPeer(&live);
    std::string got;
    ASSERT_TRUE(waitFor([&] { return link.readReady(got) && got.size() >= greeting.size(); }));
    EXPECT_EQ(got, greeting);

    QTimer sendToAll;
    sendToAll.setInterval(5);
    QObject::connect(&sendToAll, &QTimer::timeout, [&] { f.server.SendData(0, 0, 0, "", toAll); });
    sendToAll.start();
    for (int round = 0; round < kRounds; ++round) {
      for (const Leave leave : leaves) {
        RawSocket peer = RawSocket::ConnectTcp(f.port);
        ASSERT_TRUE(peer.valid());
        if (leave == Leave::AfterAPacket) {
          ASSERT_TRUE(peer.send(kHb));
        }
        if (leave == Leave::GreetingUnread || leave == Leave::ResetWithGreetingUnread) {
          ASSERT_TRUE(waitFor([&] { return readable(peer); }));
        }
        if (leave == Leave::Reset || leave == Leave::ResetWithGreetingUnread) {
          closeWithReset(peer);
        } else {
          peer.reset();
        }
      }
      ASSERT_TRUE(link.readReady(got));
    }
    // Accepts go in order: once a last peer is reported open, every one before it was taken.
    {
      RawSocket last = f.connectPeer();
    }
    const auto settled = [&] {
      return f.server.ConnectionCount() == 1 && f.count("close") + 1 == f.count("open");
    };
    EXPECT_TRUE(waitFor(settled)) << f.server.ConnectionCount() << " listed, " << f.count("open") << " opened, "
                                  << f.count("close") << " closed";
    std::set<std::int64_t> left;
    for (const auto& e : f.of("open")) left.insert(e.handle);
    for (const auto& e : f.of("close")) EXPECT_EQ(left.erase(e.handle), 1u) << "closed twice or never opened";
    EXPECT_EQ(left, std::set<std::int64_t>{live.handle});

    // From here on only the live link is there: what is sent to all reaches it and fails for
    // nobody. Packets queued before (greetings of peers long gone) are done once a marker
    // sent after them has come.
    sendToAll.stop();
    const std::string marker = heartbeat(5);
    f.server.SendData(0, 0, 0, "", marker);
    ASSERT_TRUE(waitFor([&] { return link.readReady(got) && got.ends_with(marker); }));
    const std::size_t lostBefore = f.count("lostsend");
    sendToAll.start();
    std::string after;
    EXPECT_TRUE(waitFor([&] { return link.readReady(after) && after.size() >= kPacketsAfter * toAll.size(); }));
    EXPECT_EQ(f.count("lostsend"), lostBefore);
    for (std::size_t at = 0; at + toAll.size() <= after.size(); at += toAll.size())
      EXPECT_EQ(after.substr(at, toAll.size()), toAll);
  }
}

// A peer gone while its reading is paused (its backlog full) is not seen by a read: the write to
// it fails, and that ends the connection, which leaves the table with its close reported. Each
// lost packet, one to all as well, names the connection's address and port.
TEST(TcpServer, AFailedWriteClosesAConnectionWhoseReadingIsPaused) {
  constexpr int kBacklog = 1024;
  for (PresetRow row : presets()) {
    SCOPED_TRACE(row.name);
    row.settings.maxBacklogBytes = kBacklog;
    ServerFixture f(0, row.settings);
    ASSERT_TRUE(f.server.Start());
    Event gone;
    RawSocket peer = f.connectPeer(&gone);
    // Stopped, nothing takes the backlog: the server reads up to the cap and pauses.
    f.server.Stop();
    std::string burst;
    while (burst.size() < 2 * kBacklog) burst += kHb;
    ASSERT_TRUE(peer.send(burst));
    ASSERT_TRUE(waitFor([&] { return unreadOnServerSide(f.port, gone.port) == static_cast<long>(burst.size()) - kBacklog; }));
    // The reset waits behind the unread bytes; once the kernel has taken it, a write fails.
    closeWithReset(peer);
    ASSERT_TRUE(waitFor([&] { return unreadOnServerSide(f.port, gone.port) < 0; }));
    f.server.SendData(gone.connNo, gone.handle, gone.port, gone.address, kHb);
    f.server.SendData(0, 0, 0, "", kPlay);
    // Reading stays paused once the restarted receive worker takes the backlog: else the main
    // thread may read the reset and close the connection before the send worker writes, and the
    // packet to all then has nobody to be lost for.
    f.server.HoldReading(gone.handle, true);
    ASSERT_TRUE(f.server.Start());
    EXPECT_TRUE(waitFor([&] { return f.count("close") == 1 && f.server.ConnectionCount() == 0; }))
        << f.server.ConnectionCount() << " listed";
    if (f.count("close") == 1) {
      EXPECT_EQ(f.of("close")[0].handle, gone.handle);
    }
    // The close and the lost packets come in two hand-overs of the send worker.
    EXPECT_TRUE(waitFor([&] { return f.count("lostsend") == 2; })) << f.count("lostsend") << " lost";
    for (const auto& lost : f.of("lostsend")) {
      EXPECT_EQ(lost.address, gone.address) << lost.data.size() << " bytes";
      EXPECT_EQ(lost.port, gone.port) << lost.data.size() << " bytes";
    }
  }
}

// A peer that writes faster than its packets are taken stops being read once its backlog is
// full, so the kernel holds it back; a quiet peer's packet then waits behind that backlog only,
// not behind everything the flood sent, and no flood packet is lost.
TEST(TcpServer, FloodIsPushedBackAndDoesNotQueueAheadOfOtherPeers) {
  TTCPServerSettings settings = TTCPServerSettings::ForCoreService();
  settings.maxBacklogBytes = 16 * 1024;
  ServerFixture f(0, settings);
  ASSERT_TRUE(f.server.Start());
  Event flood;
  Event quiet;
  RawSocket flooder = f.connectPeer(&flood);
  RawSocket quietPeer = f.connectPeer(&quiet);
  std::size_t floodReads = 0;
  std::optional<std::size_t> floodReadsBeforeQuiet;
  f.server.OnReadOneInfo = [&](int, std::int64_t h, int, const std::string&, const std::string&,
                               const std::string&) {
    if (h == flood.handle) {
      ++floodReads;
    } else if (!floodReadsBeforeQuiet) {
      floodReadsBeforeQuiet = floodReads;
    }
  };
  // Stopped: nothing is taken, so only the backlog cap can stop the reading.
  f.server.Stop();
  const int sendBuffer = 64 * 1024;
  ::setsockopt(flooder.fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  std::string burst;
  while (burst.size() < 64 * 1024) burst += kPlay;
  constexpr std::size_t kGiveUpBytes = 256u * 1024 * 1024;
  std::size_t sent = 0;
  QElapsedTimer sinceRoom;
  sinceRoom.start();
  while (sinceRoom.elapsed() < 500 && sent < kGiveUpBytes) {
    const std::size_t at = sent % burst.size();
    const ssize_t n = ::send(flooder.fd(), burst.data() + at, burst.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      sinceRoom.restart();
    } else {
      serveEventsFor(5);
    }
  }
  // The cap, one read and the kernel's own buffers; unbounded reading would take it all.
  EXPECT_LT(sent, 32u * 1024 * 1024);
  // A last unfinished packet stays as the connection's tail.
  const std::size_t floodPackets = sent / kPlay.size();

  ASSERT_TRUE(f.server.Start());
  ASSERT_TRUE(quietPeer.send(kHb));
  ASSERT_TRUE(waitFor([&] { return floodReadsBeforeQuiet.has_value() && floodReads == floodPackets; }));
  EXPECT_LT(*floodReadsBeforeQuiet, floodPackets / 2);
}

TEST(SendQueueBound, DropsBeyondTheCapAndAsksToGiveUpTheWaitedPeerUntilHalfDrained) {
  TSendQueueBound bound(100);
  EXPECT_TRUE(bound.Admit(60));
  EXPECT_FALSE(bound.GiveUpWaiting());
  EXPECT_TRUE(bound.Admit(40));
  EXPECT_FALSE(bound.Admit(1));
  EXPECT_FALSE(bound.Admit(30));
  EXPECT_EQ(bound.Bytes(), 100);
  EXPECT_TRUE(bound.GiveUpWaiting());
  std::string line;
  ASSERT_TRUE(bound.DropReport(line));
  EXPECT_EQ(line, "send queue full (100 bytes waiting): 2 packets dropped (2 in all)");
  // Once a second at most, and nothing new to say anyway.
  EXPECT_FALSE(bound.DropReport(line));
  bound.Taken(40);
  EXPECT_TRUE(bound.GiveUpWaiting());
  bound.Taken(20);
  EXPECT_FALSE(bound.GiveUpWaiting());
  EXPECT_EQ(bound.Bytes(), 40);
  // A packet larger than the whole cap still passes an empty queue.
  bound.Taken(40);
  EXPECT_TRUE(bound.Admit(500));
}

// A started server with a peer that reads nothing (a small window) and one that reads, and the
// lines of its send queue.
struct StuckPeerFixture {
  explicit StuckPeerFixture(const TTCPServerSettings& settings) : f(0, settings) {
    f.server.OnSendQueueInfo = [this](const std::string& line) { lines.push_back(line); };
    started = f.server.Start();
    stuckPeer = f.connectPeer(&stuck, 4 * 1024);
    goodPeer = f.connectPeer(&good);
  }
  ServerFixture f;
  std::vector<std::string> lines;
  bool started = false;
  Event stuck;
  Event good;
  RawSocket stuckPeer;
  RawSocket goodPeer;
};

TEST(TcpServer, PeerThatTakesNothingIsClosedAndTheQueueStaysBounded) {
  TTCPServerSettings settings = TTCPServerSettings::ForCoreService();
  constexpr std::int64_t kCap = 256 * 1024;
  settings.maxOutgoingBytes = kCap;
  // Far longer than the test: the peer is closed for the full queue, not for a timeout.
  settings.writeTimeoutMs = 600000;
  StuckPeerFixture s(settings);
  ASSERT_TRUE(s.started);
  auto& [f, lines, started, stuck, good, stuckPeer, goodPeer] = s;

  const std::string packet(16 * 1024, 'x');
  const auto closedLine = [&] {
    for (const auto& line : lines)
      if (line.find("closed connection " + std::to_string(stuck.connNo) + " ") != std::string::npos) return true;
    return false;
  };
  std::int64_t mostQueued = 0;
  // The stuck peer reads nothing: the kernel's buffers fill, then the queue, then it is closed.
  ASSERT_TRUE(waitFor(
      [&] {
        for (int i = 0; i < 16 && !closedLine(); ++i) {
          f.server.SendData(stuck.connNo, stuck.handle, stuck.port, stuck.address, packet);
          mostQueued = std::max(mostQueued, f.server.OutgoingBytes());
        }
        return closedLine() && f.count("close") >= 1;
      },
      20000));
  // The queue handed to the send worker and the peer's own list, each within the cap.
  EXPECT_LE(mostQueued, 2 * kCap);
  EXPECT_EQ(f.of("close")[0].handle, stuck.handle);
  // Closed as its own list passed the bound, rather than left short of the packets beyond it.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("which reads too slowly for its packets") != std::string::npos;
  }));

  // Once the closed peer's packets are gone, the others are served on.
  ASSERT_TRUE(waitFor([&] { return f.server.OutgoingBytes() == 0; }));
  f.server.SendData(good.connNo, good.handle, good.port, good.address, kHb);
  std::string got;
  ASSERT_TRUE(waitFor([&] { return goodPeer.readReady(got) && got == kHb; }));
  EXPECT_EQ(f.server.ConnectionCount(), 1);
}

// A peer that reads nothing holds up only its own packets: the send worker never waits on its
// socket while others' packets are queued, and once more than its own share piles up for it, it
// is closed without any other packet dropped.
TEST(TcpServer, APeerThatReadsNothingHoldsUpOnlyItsOwnPackets) {
  TTCPServerSettings settings = TTCPServerSettings::ForCoreService();
  constexpr std::int64_t kOwnShare = 16 * 1024 * 1024;
  settings.maxOutgoingBytesPerConnection = kOwnShare;
  settings.maxOutgoingBytes = 8 * kOwnShare;
  // Far longer than the test: nothing here is lost for waiting too long.
  settings.writeTimeoutMs = 600000;
  StuckPeerFixture s(settings);
  ASSERT_TRUE(s.started);
  auto& [f, lines, started, stuck, good, stuckPeer, goodPeer] = s;
  const auto sendTo = [&](const Event& peer, const std::string& data) {
    f.server.SendData(peer.connNo, peer.handle, peer.port, peer.address, data);
  };
  const auto sentTo = [&](const Event& peer) {
    return std::count_if(f.events.begin(), f.events.end(),
                         [&](const Event& e) { return e.kind == "sent" && e.handle == peer.handle; });
  };

  // Three quarters of its share: more than the kernel's buffers can take (4 MiB at most for the
  // sending side here, a few KiB for the peer's), so the rest waits for room that never comes.
  const std::string packet(16 * 1024, 'x');
  for (std::int64_t queued = 0; queued < kOwnShare * 3 / 4; queued += static_cast<std::int64_t>(packet.size()))
    sendTo(stuck, packet);
  // The good peer's packets go past it, again and again.
  std::string got;
  for (int i = 1; i <= 3; ++i) {
    sendTo(good, kHb);
    ASSERT_TRUE(waitFor([&] {
      std::string more;
      if (goodPeer.readReady(more)) got += more;
      return got.size() == kHb.size() * static_cast<std::size_t>(i);
    })) << "packet " << i << " to the good peer waits behind the stuck one";
  }
  EXPECT_TRUE(waitFor([&] { return sentTo(good) == 3; }));
  EXPECT_EQ(f.count("close"), 0u);
  EXPECT_EQ(f.count("lostsend"), 0u);

  // More than its share: the stuck peer is closed, its packets reported lost, no other dropped.
  for (std::int64_t queued = 0; queued <= kOwnShare / 2; queued += static_cast<std::int64_t>(packet.size()))
    sendTo(stuck, packet);
  ASSERT_TRUE(waitFor([&] { return f.count("close") == 1 && f.server.OutgoingBytes() == 0; }))
      << f.count("close") << " closed, " << f.server.OutgoingBytes() << " bytes waiting";
  EXPECT_EQ(f.of("close")[0].handle, stuck.handle);
  EXPECT_TRUE(waitFor([&] { return f.count("lostsend") > 0; }));
  for (const auto& lost : f.of("lostsend")) EXPECT_EQ(lost.handle, stuck.handle);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("closed connection " + std::to_string(stuck.connNo) + " "), std::string::npos) << lines[0];
  for (const auto& line : lines) EXPECT_EQ(line.find("packets dropped"), std::string::npos) << line;
  sendTo(good, kHb);
  ASSERT_TRUE(waitFor([&] {
    std::string more;
    if (goodPeer.readReady(more)) got += more;
    return got.size() == 4 * kHb.size();
  }));
}

// Peers that never read beside one that reads, packets to all until the silent ones are closed:
// the silent ones fill the queue every connection shares long before any passes its own cap, and
// a silent peer with a small window (taking a few bytes now and then) never reports itself full.
// The reader gets every packet, in order; only the silent ones lose theirs, and they are closed.
struct SilentPeersRow {
  const char* name;
  int silent;
  int silentReceiveBuffer;  // 0: the kernel's own
};

void PrintTo(const SilentPeersRow& row, std::ostream* os) { *os << row.name; }

class TcpServerSilentPeers : public ::testing::TestWithParam<SilentPeersRow> {};

TEST_P(TcpServerSilentPeers, AReaderGetsEveryPacketToAllWhileTheSilentOnesAreClosed) {
  const SilentPeersRow& row = GetParam();
  constexpr std::size_t kPacketBytes = 4 * 1024;
  // Sent ahead of what the reader has read: the reader keeps up, the silent ones fall behind.
  constexpr long kAheadOfTheReader = 16;
  constexpr int kGiveUpMs = 30000;
  ServerFixture f;
  std::vector<std::string> lines;
  f.server.OnSendQueueInfo = [&](const std::string& line) { lines.push_back(line); };
  // As in the core: no report of each packet written, no main-thread round trip for it.
  f.server.OnSendOverInfo = nullptr;
  ASSERT_TRUE(f.server.Start());
  Event reading;
  RawSocket reader = f.connectPeer(&reading);
  std::vector<RawSocket> silent;
  for (int i = 0; i < row.silent; ++i) silent.push_back(f.connectPeer(nullptr, row.silentReceiveBuffer));

  // The reader reads on a thread of its own and checks each packet's number as it comes.
  std::atomic<long> got{0};
  std::atomic<long> outOfStep{-1};
  std::atomic<bool> stop{false};
  std::thread readerThread([&] {
    std::string buffer;
    while (!stop) {
      pollfd p{reader.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      if (!reader.readReady(buffer)) break;
      std::size_t at = 0;
      for (; at + kPacketBytes <= buffer.size(); at += kPacketBytes) {
        const long number = std::stol(buffer.substr(at, 10));
        if (number != got && outOfStep < 0) outOfStep = got.load();
        ++got;
      }
      buffer.erase(0, at);
    }
  });
  long sent = 0;
  const auto packet = [](long number) {
    char head[16];
    std::snprintf(head, sizeof head, "%010ld", number);
    return std::string(head) + std::string(kPacketBytes - 10, 'p');
  };
  const auto dropped = [&] {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.find("packets dropped") != std::string::npos; });
  };
  const bool silentClosed = waitFor(
      [&] {
        while (sent - got < kAheadOfTheReader) f.server.SendData(0, 0, 0, "", packet(sent++));
        // A lost packet ends it too: the reader would never catch up.
        return f.count("close") >= static_cast<std::size_t>(row.silent) || dropped();
      },
      kGiveUpMs);
  const bool allRead = waitFor([&] { return got >= sent; });
  stop = true;
  readerThread.join();

  EXPECT_TRUE(silentClosed) << f.count("close") << " of " << row.silent << " silent peers closed";
  EXPECT_TRUE(allRead) << got << " of " << sent << " packets read";
  EXPECT_EQ(got, sent);
  EXPECT_EQ(outOfStep, -1) << "packet " << outOfStep << " missing";
  for (const auto& e : f.of("close")) EXPECT_NE(e.handle, reading.handle) << "the reader was closed";
  for (const auto& e : f.of("lostsend")) EXPECT_NE(e.port, reading.port) << "a packet to the reader lost";
  for (const auto& line : lines) EXPECT_EQ(line.find("packets dropped"), std::string::npos) << line;
  std::printf("%s: %ld packets to all, %zu silent closed, %zu lines\n", row.name, sent, f.count("close"), lines.size());
}

INSTANTIATE_TEST_SUITE_P(Rows, TcpServerSilentPeers,
                         ::testing::Values(SilentPeersRow{"EightWithTheKernelsBuffers", 8, 0},
                                           SilentPeersRow{"ThirtyTwoWithSmallWindows", 32, 4 * 1024}),
                         [](const ::testing::TestParamInfo<SilentPeersRow>& info) { return std::string(info.param.name); });

// A peer that reads slowly but steadily (more than a silent one's trickle, less than what comes
// for it) beside one that reads at full speed, packets to all coming as fast as the fast one
// takes them: the slow one gets every packet in order until it is closed, never a stream with a
// hole, and the line names it; the fast one gets every packet and stays.
TEST(TcpServer, APeerTooSlowForItsPacketsIsClosedRatherThanLeftShort) {
  constexpr std::size_t kPacketBytes = 4 * 1024;
  constexpr long kAheadOfTheFastOne = 64;
  // About 64 KB/s: well above what counts as taking nothing.
  constexpr std::size_t kSlowReadBytes = 4 * 1024;
  constexpr int kSlowPauseMs = 60;
  constexpr int kSlowReceiveBuffer = 8 * 1024;
  TTCPServerSettings settings = TTCPServerSettings::ForCoreService();
  settings.maxOutgoingBytes = 256 * 1024;
  // Far longer than the test: the slow peer always has room now and then.
  settings.writeTimeoutMs = 600000;
  ServerFixture f(0, settings);
  std::vector<std::string> lines;
  f.server.OnSendQueueInfo = [&](const std::string& line) { lines.push_back(line); };
  f.server.OnSendOverInfo = nullptr;
  ASSERT_TRUE(f.server.Start());
  Event fastEvent, slowEvent;
  RawSocket fast = f.connectPeer(&fastEvent);
  RawSocket slow = f.connectPeer(&slowEvent, kSlowReceiveBuffer);

  // Each reader checks every packet's number as it comes; the slow one reads at full speed once
  // the sending is over, to the end of its stream.
  struct Reader {
    std::atomic<long> got{0};
    std::atomic<long> outOfStep{-1};
    std::atomic<bool> ended{false};
  };
  Reader fastReader, slowReader;
  std::atomic<bool> slowFree{false};
  std::atomic<bool> stop{false};
  const auto read = [&](const RawSocket& socket, Reader& r, bool paced) {
    std::string buffer;
    char chunk[65536];
    while (!stop) {
      pollfd p{socket.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const bool slowNow = paced && !slowFree;
      const ssize_t n = ::recv(socket.fd(), chunk, slowNow ? kSlowReadBytes : sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        r.ended = true;
        break;
      }
      if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t at = 0;
      for (; at + kPacketBytes <= buffer.size(); at += kPacketBytes) {
        if (std::stol(buffer.substr(at, 10)) != r.got && r.outOfStep < 0) r.outOfStep = r.got.load();
        ++r.got;
      }
      buffer.erase(0, at);
      if (slowNow) QThread::msleep(kSlowPauseMs);
    }
  };
  std::thread fastThread([&] { read(fast, fastReader, false); });
  std::thread slowThread([&] { read(slow, slowReader, true); });

  long sent = 0;
  const auto packet = [](long number) {
    char head[16];
    std::snprintf(head, sizeof head, "%010ld", number);
    return std::string(head) + std::string(kPacketBytes - 10, 'p');
  };
  const auto slowClosed = [&] { return !f.of("close").empty() && f.of("close")[0].handle == slowEvent.handle; };
  const auto slowLost = [&] {
    const auto lost = f.of("lostsend");
    return std::any_of(lost.begin(), lost.end(), [&](const Event& e) { return e.port == slowEvent.port; });
  };
  // Until the slow one is closed or loses a packet, as fast as the fast one reads.
  const bool ended = waitFor(
      [&] {
        for (int i = 0; i < 256 && sent - fastReader.got < kAheadOfTheFastOne; ++i)
          f.server.SendData(0, 0, 0, "", packet(sent++));
        return slowClosed() || slowLost();
      },
      30000);
  slowFree = true;
  const bool fastAll = waitFor([&] { return fastReader.got >= sent; });
  const bool slowDone = waitFor([&] { return slowReader.ended || slowReader.got >= sent || slowReader.outOfStep >= 0; });
  stop = true;
  fastThread.join();
  slowThread.join();
  std::printf("%ld packets to all; the slow peer read %ld of them%s, a hole from %ld\n", sent, slowReader.got.load(),
              slowClosed() ? " and was closed" : ", not closed", slowReader.outOfStep.load());

  EXPECT_TRUE(ended) << sent << " sent, the slow peer neither closed nor short";
  EXPECT_TRUE(slowDone);
  EXPECT_EQ(slowReader.outOfStep, -1) << "the slow peer missed packet " << slowReader.outOfStep;
  EXPECT_TRUE(slowClosed()) << "the slow peer was left connected";
  EXPECT_TRUE(slowReader.got == sent || slowReader.ended);
  EXPECT_TRUE(fastAll);
  EXPECT_EQ(fastReader.got, sent);
  EXPECT_EQ(fastReader.outOfStep, -1);
  EXPECT_FALSE(fastReader.ended);
  const std::string named = "closed connection " + std::to_string(slowEvent.connNo) + " " + slowEvent.address + ":" +
                            std::to_string(slowEvent.port) + ", which reads too slowly";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(named) != std::string::npos; }))
      << (lines.empty() ? std::string("no line") : lines.front());
}

}  // namespace
}  // namespace quorvan::common
