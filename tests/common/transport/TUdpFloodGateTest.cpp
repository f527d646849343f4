#include "common/transport/TUdpFloodGate.h"

#include "common/transport/SocketIo.h"
#include "support/RawSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvan::common {
namespace {

using test::RawSocket;

std::uint32_t ip(const char* text) {
  in_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1);
  return address.s_addr;
}

int admitted(TUdpFloodGate& gate, std::uint32_t address, std::int64_t nowMs, int datagrams) {
  int passed = 0;
  for (int i = 0; i < datagrams; ++i) passed += gate.Admit(address, nowMs) ? 1 : 0;
  return passed;
}

bool anyLineHas(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// An address past its rate is blocked at once and told to the owner; another address is not;
// what the kernel still lets through of the blocked one is handled only up to its share a second.
TEST(TUdpFloodGate, AFloodingAddressIsBlockedAndKeepsOnlyASmallShare) {
  TUdpFloodGate gate(100);
  const std::uint32_t flooder = ip("127.0.0.2");
  const std::uint32_t seat = ip("127.0.0.3");
  const std::int64_t t = 5'000;
  EXPECT_EQ(admitted(gate, flooder, t, 100), 100);
  EXPECT_FALSE(gate.Changed());
  EXPECT_FALSE(gate.Admit(flooder, t + 1));
  EXPECT_TRUE(gate.Changed());
  EXPECT_FALSE(gate.Changed());
  EXPECT_EQ(gate.BlockedAddresses(), std::vector<std::uint32_t>{flooder});
  const auto lines = gate.TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("datagram flood from 127.0.0.2: more than 100 datagrams within a second", 0), 0u) << lines[0];
  EXPECT_EQ(admitted(gate, seat, t + 2, 100), 100);

  // The next seconds: a backlog or the filter's samples, of which the share is handled.
  EXPECT_EQ(admitted(gate, flooder, t + 3, 1000), 0);
  EXPECT_EQ(admitted(gate, flooder, 6'000, 1000), static_cast<int>(TUdpFloodGate::kPassedPerSecond));
  EXPECT_EQ(admitted(gate, flooder, 7'000, 5), 5);
  EXPECT_EQ(admitted(gate, seat, 7'000, 100), 100);
  EXPECT_TRUE(gate.TakeLines().empty());
}

// A block is lifted once the sender stayed below its rate (judged from the kernel's samples) for
// the hold time, and kept while it goes on; meanwhile a summary tells the rate and the kernel's
// drops.
TEST(TUdpFloodGate, ABlockIsLiftedOnlyAfterTheSenderStayedBelowItsRate) {
  constexpr std::uint32_t kRate = 10 * TUdpFloodGate::kSampleEvery;
  struct Row {
    int samplesPerSecond;
    bool lifted;
  };
  for (const Row& row : {Row{0, true}, Row{9, true}, Row{10, false}, Row{500, false}}) {
    SCOPED_TRACE(row.samplesPerSecond);
    TUdpFloodGate gate(kRate);
    const std::uint32_t flooder = ip("127.0.0.2");
    admitted(gate, flooder, 1'000, static_cast<int>(kRate) + 1);
    ASSERT_TRUE(gate.HasBlocked());
    gate.Changed();
    gate.TakeLines();
    // Loud in second 1; the hold runs through second 11.
    gate.Tick(1'500, [] { return 1'000u; });
    const std::int64_t last = 1 + TUdpFloodGate::kHoldSeconds;
    for (std::int64_t second = 2; second <= last; ++second) {
      admitted(gate, flooder, second * 1000, row.samplesPerSecond);
      gate.Tick(second * 1000 + 500, [&] { return 1'000 + static_cast<std::uint64_t>(second - 1) * 100; });
      EXPECT_TRUE(gate.HasBlocked()) << second;
    }
    const auto lines = gate.TakeLines();
    EXPECT_TRUE(anyLineHas(lines, "datagram floods go on from 1 address: 127.0.0.2 about "));
    EXPECT_TRUE(anyLineHas(lines, "; the kernel dropped 1000 datagrams on this port in 10 s"));
    gate.Tick((last + 1) * 1000 + 500, [] { return 0u; });
    EXPECT_EQ(gate.HasBlocked(), !row.lifted);
    EXPECT_EQ(gate.Changed(), row.lifted);
    EXPECT_EQ(anyLineHas(gate.TakeLines(), "datagram flood from 127.0.0.2 over: about "), row.lifted);
  }
}

// A flood from more addresses than it can block leaves the rest to the queue's shares, with a line.
TEST(TUdpFloodGate, BlocksAtMostItsShareOfAddresses) {
  TUdpFloodGate gate(10);
  for (std::uint32_t n = 0; n < TUdpFloodGate::kMaxBlocked; ++n) admitted(gate, htonl(0x7F010000 + n), 1'000, 20);
  EXPECT_EQ(gate.BlockedAddresses().size(), TUdpFloodGate::kMaxBlocked);
  // A few lines, the next one carrying the count of the rest.
  const std::size_t lines = gate.TakeLines().size();
  EXPECT_LT(lines, 20u);
  EXPECT_EQ(admitted(gate, htonl(0x7F010000 + TUdpFloodGate::kMaxBlocked), 1'000, 20), 20);
  const auto next = gate.TakeLines();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0], "datagram flood from 127.1.0.64 not blocked: 64 addresses are blocked already [" +
                         std::to_string(TUdpFloodGate::kMaxBlocked - lines) + " more not logged]");
}

RawSocket udpOn(const char* address, int port) {
  RawSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in own = test::loopback(port);
  own.sin_addr.s_addr = ip(address);
  EXPECT_EQ(::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&own), sizeof own), 0);
  return socket;
}

// Datagrams a socket holds, by sender, read until the marker from the last sender.
std::vector<std::string> readUntil(const RawSocket& socket, const std::string& marker) {
  std::vector<std::string> senders;
  char buffer[64];
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(socket.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) break;
    senders.push_back(socketio::addressText(from));
    if (std::string(buffer, static_cast<std::size_t>(n)) == marker) break;
  }
  return senders;
}

// The kernel runs the filter: a blocked address loses all but about one in kSampleEvery of its
// datagrams, counted as the socket's drops, while the others keep every one of theirs; without
// the filter all pass again.
TEST(TUdpFloodGate, TheKernelFilterDropsOnlyTheBlockedAddresses) {
  RawSocket listener = udpOn("127.0.0.1", 0);
  const int port = socketio::boundPort(listener.fd());
  timeval wait{5, 0};
  ASSERT_EQ(::setsockopt(listener.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
  RawSocket flooder = udpOn("127.0.0.2", 0);
  RawSocket seat = udpOn("127.0.0.3", 0);
  std::string error;
  ASSERT_TRUE(socketio::setDropFilter(listener.fd(), TUdpFloodGate::Filter({ip("127.0.0.2")}), error)) << error;

  constexpr int kFlood = 2000;
  const std::uint64_t dropsBefore = socketio::datagramsDropped(listener.fd());
  for (int i = 0; i < kFlood; ++i) {
    ASSERT_TRUE(flooder.sendTo(port, "f"));
    if (i % 200 == 0) {
      ASSERT_TRUE(seat.sendTo(port, "s"));
    }
  }
  ASSERT_TRUE(seat.sendTo(port, "end"));
  const auto senders = readUntil(listener, "end");
  const auto from = [&](const char* address) { return std::count(senders.begin(), senders.end(), address); };
  EXPECT_EQ(from("127.0.0.3"), kFlood / 200 + 1);
  // About 8 expected; far fewer than the flood.
  EXPECT_LT(from("127.0.0.2"), kFlood / 10);
  EXPECT_EQ(socketio::datagramsDropped(listener.fd()) - dropsBefore,
            static_cast<std::uint64_t>(kFlood - from("127.0.0.2")));

  ASSERT_TRUE(socketio::setDropFilter(listener.fd(), {}, error)) << error;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(flooder.sendTo(port, "f"));
  ASSERT_TRUE(seat.sendTo(port, "end"));
  const auto again = readUntil(listener, "end");
  EXPECT_EQ(std::count(again.begin(), again.end(), "127.0.0.2"), 50);
}

}  // namespace
}  // namespace quorvan::common
