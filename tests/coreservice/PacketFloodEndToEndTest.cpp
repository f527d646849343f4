// Every packet kind the core takes, at full speed, against the real QuorvanServer: a row per code
// of the core's framing table, sent on its own channel, and a row per channel carrying the other
// channels' codes. Each row floods a core of its own while seats shake hands from addresses of
// their own, then stops it with SIGTERM as the flood goes on: a handler that does slow work on the
// main thread for each packet holds up both.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TMessageCodeTable.h"
#include "common/protocol/TPacketBuilder.h"
#include "coreservice/ServerSettings.h"
#include "coreservice/voice/TVoiceLink.h"
#include "platform/IniFile.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/DatagramFlood.h"
#include "support/FakeSeat.h"
#include "support/RawSocket.h"
#include "support/StopSignalTable.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::core {
namespace {

using common::TPacketBuilder;
using test::FakeSeat;
using test::RawSocket;

// How long each row floods before the stop signal, and the seats' handshakes meanwhile.
constexpr int kFloodMs = 3000;
constexpr int kHandshakePauseMs = 100;
// Each handshake is answered within a second while the flood goes on, and the core ends within
// 2 s of SIGTERM (docs/operating.md). A handshake is waited for longer, so a failure shows by how
// much it was late.
constexpr long long kAnswerWithinMs = 1000;
constexpr int kAnswerWaitMs = 4000;
constexpr qint64 kStopWithinMs = 2000;
// The seat port takes more than 2,000 datagrams a second from one address for a flood and drops
// them in the kernel: the flood comes from several addresses, each below that rate, so that every
// datagram reaches the handler. The handshakes come from other addresses.
constexpr int kFloodAddresses = 2;
constexpr double kDatagramsPerSecondPerAddress = 1800;
// What a flood over TCP writes at a time; a datagram of the other channels' codes is filled to
// nearly the most a datagram holds (no packet is longer than 2,056 bytes).
constexpr std::size_t kStreamBytes = 64 * 1024;
constexpr std::size_t kMixedDatagramBytes = 60000;
constexpr int kPollMs = 20;

enum class Channel { Seats, Console, Voice, Billing };

const char* nameOf(Channel channel) {
  switch (channel) {
    case Channel::Seats: return "Seats";
    case Channel::Console: return "Console";
    case Channel::Voice: return "Voice";
    case Channel::Billing: return "Billing";
  }
  return "";
}

// The channel that carries a code to the core; discovery comes to the seat port.
Channel channelOf(std::uint32_t code) {
  switch (code & 0xFFFFFF00u) {
    case 0x20300: return Channel::Console;
    case 0x20400: return Channel::Voice;
    case 0x20600: return Channel::Billing;
    default: return Channel::Seats;
  }
}

// Every code the core frames, in the order of the code table.
std::vector<std::uint32_t> coreCodes() {
  std::vector<std::uint32_t> codes;
  for (const auto& row : common::TMessageCodeTable::All()) {
    if (row.FramedBy(common::TProgramKind::CoreService)) codes.push_back(row.code);
  }
  return codes;
}

struct FloodRow {
  std::string name;
  Channel channel;
  std::vector<std::uint32_t> codes;
};

void PrintTo(const FloodRow& row, std::ostream* out) { *out << row.name; }

// One row per code on its own channel, then one per channel with every other channel's codes.
std::vector<FloodRow> floodRows() {
  std::vector<FloodRow> rows;
  for (const std::uint32_t code : coreCodes()) {
    rows.push_back({std::string(common::TMessageCodeTable::NameOf(code)), channelOf(code), {code}});
  }
  for (const Channel channel : {Channel::Seats, Channel::Console, Channel::Voice, Channel::Billing}) {
    FloodRow mixed{std::string("OthersOn") + nameOf(channel), channel, {}};
    for (const std::uint32_t code : coreCodes()) {
      if (channelOf(code) != channel) mixed.codes.push_back(code);
    }
    rows.push_back(std::move(mixed));
  }
  return rows;
}

// A seat report as the seats send it.
constexpr const char* kReportJson =
    R"({"pcname":"FLOOD","id":"7","name":"m7","nick":"n7","ison":1,"cardid":"K7","hkid":"H7","gameid":"1","time":60})";
// An address no seat of the test uses, for the answers a flood asks for.
constexpr const char* kElsewhere = "127.0.9.9";

// The n-th packet of a flood of code: a well-formed packet that takes the handler's whole path
// where it has one (a switch that changes, a member found, a report the seat may send), varied
// with n where the value matters.
std::string packetOf(std::uint32_t code, int n) {
  using namespace common;
  switch (code) {
    case MSG_CLT_HANDSHAKE: return TPacketBuilder::MakeRec(code, THandshakeRec{"FLOOD"}, kHandshakeFirst);
    case MSG_CLT_HARDWARE_INFO: return TPacketBuilder::MakeRec(code, THardwareInfoRec{kReportJson});
    case MSG_CLT_PC_STATUS: return TPacketBuilder::MakeRec(code, TTwoPieceTextRec{kReportJson});
    case MSG_CLT_LUCK_ONLINE:
    case MSG_CLT_LUCK_MATCH:
    case MSG_CLT_QUEST_TIME: return TPacketBuilder::MakeRec(code, TJsonTextRec{kReportJson});
    // Answered to a port where nobody listens.
    case MSG_DISCOVER: return TPacketBuilder::HeaderOnly(code, 9);
    case MSG_CON_BROADCAST_PLAY: {
      TBroadcastPlayRec rec;
      rec.voiceFile = "flood.mp3";
      return TPacketBuilder::MakeRec(code, rec);
    }
    case MSG_CON_SONG_SKIP:
      return TPacketBuilder::MakeRec(code, TSongIdRec{std::string(TVoiceLink::kSongPrefix) + std::to_string(n)});
    case MSG_CON_SET_VOLUMES:
    case MSG_VOI_VOLUMES: {
      TVolumeSetRec rec;
      rec.callVolume = static_cast<std::uint8_t>(n % 101);
      rec.broadcastVolume = static_cast<std::uint8_t>((n * 7) % 101);
      rec.musicVolume = static_cast<std::uint8_t>((n * 3) % 101);
      return TPacketBuilder::MakeRec(code, rec);
    }
    case MSG_CON_SET_AUTO_MUSIC: {
      TAutoMusicRec rec;
      rec.autoMusic = static_cast<std::uint8_t>(n % 2);
      return TPacketBuilder::MakeRec(code, rec);
    }
    case MSG_VOI_PLAY_DONE:
    case MSG_VOI_TTS_DONE: {
      TVoiceIdRec rec;
      rec.id = std::string(n % 2 ? TVoiceLink::kSongPrefix : TVoiceLink::kCallPrefix) + std::to_string(n);
      rec.kind = 1;
      return TPacketBuilder::MakeRec(code, rec);
    }
    case MSG_VOI_IDLE: return TPacketBuilder::MakeRec(code, TVoiceIdleRec{10, 0});
    case MSG_BIL_SEAT_MEMBER_REPLY:
    case MSG_BIL_CARD_REPLY:
    case MSG_BIL_PROTECT_REPLY: {
      TPubwinMemberRec rec;
      rec.tag = "VPC" + std::to_string(n);
      rec.queryName = "PC" + std::to_string(n % 50);
      rec.seatAddress = kElsewhere;
      rec.cardNumber = "K" + std::to_string(n);
      rec.kind = code == MSG_BIL_PROTECT_REPLY ? 0 : 1;
      return TPacketBuilder::MakeRec(code, rec);
    }
    case MSG_BIL_LINK_STATE: return TPacketBuilder::HeaderOnly(code, n % 2 ? kBillingDatabaseUp : kBillingDatabaseDown);
    default: break;
  }
  const std::size_t length = TMessageCodeTable::LengthOf(code);
  if (channelOf(code) == Channel::Billing && length == TPubwinChunkRec::kSize + 8) {
    TPubwinChunkRec rec;
    rec.tag = "VPC" + std::to_string(n);
    rec.pieceNumber = 1;
    rec.flag = 1;
    rec.pieceGbk = "[]";
    return TPacketBuilder::MakeRec(code, rec);
  }
  // The reserved codes and the heartbeat: a body of zeros.
  return TPacketBuilder::Make(code, std::string(length - 8, '\0'));
}

// At least minBytes of the row's packets, its codes in turn.
std::string streamOf(const std::vector<std::uint32_t>& codes, std::size_t minBytes) {
  std::string stream;
  for (int n = 0; stream.size() < minBytes; ++n) stream += packetOf(codes[static_cast<std::size_t>(n) % codes.size()], n);
  return stream;
}

// One connection flooded from a thread of its own: the stream over and over as fast as the core
// reads it (none: a quiet peer), and what the core sends read and dropped (a peer that reads
// nothing is closed).
class TcpFlood {
 public:
  TcpFlood(RawSocket socket, std::string stream) : m_socket(std::move(socket)), m_stream(std::move(stream)) {
    m_thread = std::thread([this] { run(); });
  }
  ~TcpFlood() { Stop(); }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  long long sentBytes() const { return m_sent; }

 private:
  void run() {
    std::size_t offset = 0;
    char chunk[65536];
    while (!m_stop) {
      pollfd p{m_socket.fd(), static_cast<short>(m_stream.empty() ? POLLIN : POLLIN | POLLOUT), 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      if ((p.revents & POLLIN) != 0 && ::recv(m_socket.fd(), chunk, sizeof chunk, MSG_DONTWAIT) == 0) return;
      if ((p.revents & (POLLERR | POLLHUP)) != 0) return;
      if ((p.revents & POLLOUT) == 0 || m_stream.empty()) continue;
      const ssize_t n =
          ::send(m_socket.fd(), m_stream.data() + offset, m_stream.size() - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
      if (n > 0) {
        m_sent += n;
        offset = (offset + static_cast<std::size_t>(n)) % m_stream.size();
      }
    }
  }
  RawSocket m_socket;
  const std::string m_stream;
  std::atomic<bool> m_stop{false};
  std::atomic<long long> m_sent{0};
  std::thread m_thread;
};

// The core's connection to a listener of the test, accepted within the wait.
RawSocket acceptFrom(const RawSocket& listener) {
  RawSocket accepted;
  test::waitFor(
      [&] {
        accepted = listener.accept();
        return accepted.valid();
      },
      test::kChildWaitMs);
  return accepted;
}

class PacketFloodTest : public ::testing::TestWithParam<FloodRow> {};

TEST_P(PacketFloodTest, SeatsAreAnsweredAndTheCoreStopsWhileItFloods) {
  const FloodRow& row = GetParam();
  test::TempDir dir;
  test::CoreServicePorts ports;
  // Stand-ins of the voice program and the billing interface: the core connects to them.
  const RawSocket voiceListener = RawSocket::ListenTcp(0);
  const RawSocket billingListener = RawSocket::ListenTcp(0);
  ASSERT_TRUE(voiceListener.valid() && billingListener.valid());
  ports.voice = voiceListener.localPort();
  ports.billing = billingListener.localPort();
  // As systemd runs it: in the foreground, its log lines copied to stderr, which is read at once.
  test::ChildProgram core("QuorvanServer");
  core.setOutputFile(dir.path() / "stderr.txt");
  ASSERT_TRUE(ports.startCore(core, dir.path(), {}, {"--foreground"})) << core.output();
  RawSocket voice = acceptFrom(voiceListener);
  RawSocket billing = acceptFrom(billingListener);
  ASSERT_TRUE(voice.valid() && billing.valid()) << core.output();

  // The flood, on the row's channel; the other connections are read so that they stay up.
  RawSocket console = RawSocket::ConnectTcp(ports.console);
  ASSERT_TRUE(console.valid());
  std::vector<std::unique_ptr<TcpFlood>> streams;
  std::vector<std::unique_ptr<test::DatagramFlood>> datagrams;
  const auto connection = [&](RawSocket& socket, Channel channel) {
    streams.push_back(std::make_unique<TcpFlood>(
        std::move(socket), channel == row.channel ? streamOf(row.codes, kStreamBytes) : std::string()));
  };
  connection(console, Channel::Console);
  connection(voice, Channel::Voice);
  connection(billing, Channel::Billing);
  // One datagram holds one packet of the code, or the other channels' codes in turn.
  const std::string datagram =
      row.codes.size() == 1 ? packetOf(row.codes.front(), 1) : streamOf(row.codes, kMixedDatagramBytes);
  if (row.channel == Channel::Seats) {
    for (int a = 1; a <= kFloodAddresses; ++a) {
      datagrams.push_back(std::make_unique<test::DatagramFlood>("127.0.2." + std::to_string(a), ports.serverUdp,
                                                                datagram, kDatagramsPerSecondPerAddress));
      ASSERT_TRUE(datagrams.back()->started());
    }
  }

  // First handshakes, each from an address of its own, one after another while the flood goes on.
  QElapsedTimer flooding;
  flooding.start();
  long long slowestMs = 0;
  int handshakes = 0;
  while (flooding.elapsed() < kFloodMs) {
    ++handshakes;
    FakeSeat seat("127.1.0." + std::to_string(handshakes), static_cast<std::uint16_t>(ports.clientUdp));
    ASSERT_TRUE(seat.bound() && seat.Start()) << seat.address();
    QElapsedTimer answer;
    answer.start();
    ASSERT_TRUE(seat.SendHandshake(static_cast<std::uint16_t>(ports.serverUdp), "PC" + std::to_string(handshakes),
                                   common::kHandshakeFirst));
    const bool answered = seat.WaitForDatagramCount(1, kAnswerWaitMs);
    slowestMs = std::max(slowestMs, answered ? static_cast<long long>(answer.elapsed()) : kAnswerWaitMs + 1LL);
    std::this_thread::sleep_for(std::chrono::milliseconds(kHandshakePauseMs));
  }

  // The stop signal while the flood goes on.
  qint64 stopMs = 0;
  const std::string stop = test::StopSignalTable::Stop(core, SIGTERM, stopMs);
  long long sent = 0;
  for (auto& s : streams) s->Stop();
  for (const auto& s : streams) sent += s->sentBytes();
  for (auto& d : datagrams) {
    d->Stop();
    sent += d->sent() * static_cast<long long>(datagram.size());
  }
  std::printf("%s: %lld bytes of packets in %d ms; %d handshakes, the slowest answered in %lld ms%s; stop: %s\n",
              row.name.c_str(), sent, kFloodMs, handshakes, slowestMs,
              slowestMs > kAnswerWaitMs ? " (one unanswered)" : "", stop.c_str());
  EXPECT_LT(slowestMs, kAnswerWithinMs);
  EXPECT_FALSE(core.isRunning()) << stop;
  EXPECT_LT(stopMs, kStopWithinMs) << stop;
  EXPECT_EQ(core.exitCode(), 0) << core.output();
}

INSTANTIATE_TEST_SUITE_P(EveryCode, PacketFloodTest, ::testing::ValuesIn(floodRows()),
                         [](const ::testing::TestParamInfo<FloodRow>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvan::core
