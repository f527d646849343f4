// The console port of the real QuorvanServer under other PCs' connections: idle and churning
// connections, a long call list, and a console that floods volume packets.

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "coreservice/ServerSettings.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "support/RawSocket.h"
#include "tests/coreservice/SeatsDaemonFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::core {
namespace {

using common::TPacketBuilder;
using test::RawSocket;

// Stores count calls of the last minutes straight into the core's Cashier.db, as if seats had made
// them (the core keeps the file in WAL mode, so it may run meanwhile).
void storeCalls(const std::filesystem::path& folder, int count) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder / "Cashier.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  ASSERT_EQ(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "insert into Tb_Client_Call (Call_Id,Call_CardNumber,Call_Type,Call_Text,Call_ComputerId,"
                               "Call_Ip,Call_Time,Call_Status,Call_IsReturn) values(?,?,4,?,?,'127.0.0.9',?,0,1)",
                               -1, &insert, nullptr),
            SQLITE_OK);
  const auto now = common::LocalUnixNow(platform::SystemClock());
  for (int i = 0; i < count; ++i) {
    const std::string id = "{C" + std::to_string(i) + "}";
    const std::string card = "K" + std::to_string(i);
    const std::string text = "call " + std::to_string(i);
    const std::string pc = "PC" + std::to_string(i % 100);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, card.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, pc.c_str(), -1, SQLITE_TRANSIENT);
    // Oldest first, a second apart, all within the last eight hours.
    sqlite3_bind_int64(insert, 5, now - count + i);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ASSERT_EQ(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

std::string callIdOf(const test::RecordedPacket& packet) {
  common::TCallInfoRec call;
  return TPacketBuilder::ReadRec(packet.bytes, call) ? call.callId : std::string();
}

// A console as a raw connection from a chosen address, framing what it reads on a thread of its
// own: at full speed, or readBytes every pauseMs until Unpace.
class RawConsole {
 public:
  RawConsole(int port, const char* from, int receiveBuffer = 0, std::size_t readBytes = 0, int pauseMs = 0)
      : m_socket(RawSocket::ConnectTcp(port, from, receiveBuffer)),
        m_readBytes(readBytes),
        m_pauseMs(pauseMs),
        m_paced(readBytes > 0) {
    if (m_socket.valid()) m_thread = std::thread([this] { run(); });
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_socket.valid() && ::getsockname(m_socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) == 0)
      m_localPort = ntohs(local.sin_port);
  }
  ~RawConsole() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  bool valid() const { return m_socket.valid(); }
  void Unpace() { m_paced = false; }
  bool ended() const { return m_ended; }
  // Its own port, as the core's log lines name the connection.
  int localPort() const { return m_localPort; }
  const test::PacketRecorder& received() const { return m_received; }

 private:
  void run() {
    char chunk[65536];
    while (!m_stop) {
      pollfd p{m_socket.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const bool paced = m_paced;
      const ssize_t n = ::recv(m_socket.fd(), chunk, paced ? m_readBytes : sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
      if (n > 0) m_received.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
      if (paced) QThread::msleep(static_cast<unsigned long>(m_pauseMs));
    }
    m_ended = true;
  }
  RawSocket m_socket;
  const std::size_t m_readBytes;
  const int m_pauseMs;
  int m_localPort = 0;
  std::atomic<bool> m_paced;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_ended{false};
  test::PacketRecorder m_received{common::TProgramKind::Console};
  std::thread m_thread;
};

// A new console gets every call of the last eight hours, however many, as it reads them, oldest
// first, and then the rest of its connect push.
TEST_F(SeatsDaemonFixture, ANewConsoleReceivesEveryRecentCallAsItReads) {
  constexpr int kCalls = 8000;
  start();
  storeCalls(dir.path(), kCalls);
  test::FakeConsole newcomer;
  ASSERT_TRUE(newcomer.connect(static_cast<std::uint16_t>(ports.console)));
  ASSERT_TRUE(newcomer.received().waitForCount(common::MSG_CON_AUTO_MUSIC, 1, 60000))
      << newcomer.received().countOf(common::MSG_CON_CALL_LIST) << " calls came";
  const auto calls = newcomer.received().packetsOf(common::MSG_CON_CALL_LIST);
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(callIdOf(calls[static_cast<std::size_t>(i)]), "{C" + std::to_string(i) + "}");
  // The volumes and the song state after the calls.
  const auto all = newcomer.received().packets();
  std::size_t lastCall = 0, volumes = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].code == common::MSG_CON_CALL_LIST) lastCall = i;
    if (all[i].code == common::MSG_CON_VOLUMES && volumes == 0) volumes = i;
  }
  EXPECT_GT(volumes, lastCall);
  EXPECT_TRUE(newcomer.isConnected());
}

// Another PC holding idle connections and churning others costs a new console nothing: it gets
// its calls, the PC rows and the audit songs at once (the time is printed).
TEST_F(SeatsDaemonFixture, ANewConsoleGetsItsListsBesideAnotherPcsIdleAndChurningConnections) {
  constexpr int kCalls = 9804;
  constexpr int kIdle = 200;
  constexpr int kListsWithinMs = 10000;
  start();
  storeCalls(dir.path(), kCalls);
  EXPECT_EQ(test::rawRequest(ports.http, "/Client/SetSelfInfo/PC05/MAC-5/1/0/0", "GET", "127.0.0.5").body, "-1");
  EXPECT_EQ(test::rawRequest(ports.http, "/Client/postmp3/singer/song", "POST", "127.0.0.5", "ID3").body,
            "{\"status\":1}");
  std::vector<RawSocket> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(RawSocket::ConnectTcp(ports.console, "127.0.0.3"));
    ASSERT_TRUE(idle.back().valid());
  }
  ConnectionChurn churn(ports.console, "127.0.0.4");
  churn.Run(30);
  test::FakeConsole newcomer;
  QElapsedTimer waited;
  waited.start();
  ASSERT_TRUE(newcomer.connect(static_cast<std::uint16_t>(ports.console)));
  const bool lists = newcomer.received().waitForCount(common::MSG_CON_CALL_LIST, kCalls, kListsWithinMs) &&
                     newcomer.received().waitForCount(common::MSG_CON_PC_ADD, 1, kListsWithinMs) &&
                     newcomer.received().waitForCount(common::MSG_CON_SONG_AUDIT, 1, kListsWithinMs);
  std::printf("lists of a new console beside %d idle connections and 30 closed ones of other PCs, %d calls: %lld ms\n",
              kIdle, kCalls, static_cast<long long>(waited.elapsed()));
  EXPECT_TRUE(lists) << newcomer.received().countOf(common::MSG_CON_CALL_LIST) << " calls, "
                     << newcomer.received().countOf(common::MSG_CON_PC_ADD) << " PC rows";
  EXPECT_TRUE(daemon.isRunning());
}

// A console that sends volume packets as fast as it can holds up no seat: each handshake is
// answered within a second meanwhile, and the settings file ends with the last values.
TEST_F(SeatsDaemonFixture, VolumePacketsFromAConsoleDoNotHoldUpTheSeats) {
  constexpr int kPackets = 4096;
  constexpr int kAnswerWithinMs = 1000;
  start();
  FakeSeat& s = seat(7);
  shakeHands(s, "PC07");
  std::string burst;
  common::TVolumeSetRec last;
  for (int i = 0; i < kPackets; ++i) {
    last.callVolume = static_cast<std::uint8_t>(i % 101);
    last.broadcastVolume = static_cast<std::uint8_t>((i * 7) % 101);
    last.musicVolume = static_cast<std::uint8_t>((i * 3) % 101);
    burst += TPacketBuilder::MakeRec(common::MSG_CON_SET_VOLUMES, last);
  }
  ASSERT_TRUE(console.send(burst));
  // Handshakes while the burst is handled: the core echoes every volume packet to the consoles,
  // so the burst is over when the last echo has come.
  int answered = 0;
  QElapsedTimer slowest;
  long long slowestMs = 0;
  do {
    const std::size_t before = s.DatagramCount();
    slowest.start();
    ASSERT_TRUE(s.SendHandshake(static_cast<std::uint16_t>(ports.serverUdp), "PC07", common::kHandshakeFirst));
    ASSERT_TRUE(s.WaitForDatagramCount(before + 1, test::kChildWaitMs)) << "no answer within 20 s";
    slowestMs = std::max<long long>(slowestMs, slowest.elapsed());
    ++answered;
  } while (console.received().countOf(common::MSG_CON_VOLUMES) < static_cast<std::size_t>(kPackets) && answered < 200);
  std::printf("%d handshakes during %d volume packets, the slowest answered in %lld ms\n", answered, kPackets,
              slowestMs);
  EXPECT_LT(slowestMs, kAnswerWithinMs);
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_VOLUMES, kPackets, 120000));
  platform::IniFile ini(dir.path() / ServerSettings::kIniFileName);
  EXPECT_TRUE(waitFor([&] {
    return ini.readInteger("Volume", "CallVolume", -1) == last.callVolume &&
           ini.readInteger("Volume", "CustomVolume", -1) == last.broadcastVolume &&
           ini.readInteger("Volume", "MusicVolume", -1) == last.musicVolume;
  })) << ini.readInteger("Volume", "CallVolume", -1) << " " << ini.readInteger("Volume", "CustomVolume", -1) << " "
      << ini.readInteger("Volume", "MusicVolume", -1);
}

// A burst of automatic-music switches leaves the last one in the settings file, also when the stop
// comes the moment the burst has been handled (its last echo has come).
TEST_F(SeatsDaemonFixture, TheLastAutoMusicSwitchOfABurstIsInTheSettingsFileAfterTheStop) {
  constexpr int kPackets = 4097;  // on, off, ... on
  start();
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_AUTO_MUSIC, 1));  // the connect push
  std::string burst;
  for (int i = 0; i < kPackets; ++i) {
    common::TAutoMusicRec rec;
    rec.autoMusic = i % 2 == 0 ? 1 : 0;
    burst += TPacketBuilder::MakeRec(common::MSG_CON_SET_AUTO_MUSIC, rec);
  }
  ASSERT_TRUE(console.send(burst));
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_AUTO_MUSIC, kPackets + 1, test::kChildWaitMs));
  ASSERT_TRUE(daemon.terminate(kStopTimeoutMs));
  EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
  EXPECT_TRUE(platform::IniFile(dir.path() / ServerSettings::kIniFileName).readBool("AutoMusic", "IsAutoMusic", false));
}

// Connections of the console port that never read cost the live console none of the seats'
// calls: their packets pile up and they are closed, while the console gets every call accepted.
TEST_F(SeatsDaemonFixture, ConnectionsThatNeverReadCostTheLiveConsoleNoCall) {
  constexpr int kSilent = 32;
  constexpr int kCalls = 12000;
  constexpr int kCallers = 4;
  constexpr int kSmallWindow = 4 * 1024;
  start();
  std::vector<RawSocket> silent;
  for (int i = 0; i < kSilent; ++i) {
    silent.push_back(RawSocket::ConnectTcp(ports.console, nullptr, kSmallWindow));
    ASSERT_TRUE(silent.back().valid());
  }
  std::atomic<int> accepted{0};
  std::vector<std::thread> callers;
  const int httpPort = ports.http;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int i = c; i < kCalls; i += kCallers) {
        const std::string seat = std::to_string(i);
        if (test::rawRequest(httpPort, "/Client/CallHelp/K" + seat + "/PC" + seat + "/4/1/%22hi%22").body == "0")
          ++accepted;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  const auto got = [&] { return console.received().countOf(common::MSG_CON_CALL_NEW); };
  waitFor([&] { return got() >= static_cast<std::size_t>(accepted.load()); }, test::kChildWaitMs);
  std::printf("%d calls accepted, %zu reached the live console beside %d connections that never read\n",
              accepted.load(), got(), kSilent);
  EXPECT_EQ(accepted.load(), kCalls);
  const auto queueLines = [&] {
    std::string lines;
    for (const std::string& line : test::readLogLines(dir.path()))
      if (line.find("send queue") != std::string::npos) lines += line + "\n";
    return lines;
  };
  EXPECT_EQ(got(), static_cast<std::size_t>(accepted.load())) << queueLines();
  EXPECT_TRUE(console.isConnected()) << queueLines();
}


// A console that reads steadily but too slowly for the seats' calls is not left short of calls
// without a sign: it gets every call, or it is closed (the line names it), and connecting again
// it gets every call of the last eight hours through its connect push. Which of the core's reasons
// closes it depends on how much time this process itself gets: its packets past the bound ("reads
// too slowly"), its socket taking nothing for the write timeout (the reader starved on a busy
// machine), or no progress while over its own share ("takes nothing"). Each is sound; the line
// must name this connection and one of them.
TEST_F(SeatsDaemonFixture, AConsoleTooSlowForTheCallsIsClosedAndGetsThemAllOnItsNextConnect) {
  constexpr int kCalls = 12000;
  constexpr int kCallers = 8;
  // About 40 KB/s through a small window: far less than the calls come, more than a trickle.
  constexpr int kSlowWindow = 8 * 1024;
  constexpr std::size_t kSlowReadBytes = 4 * 1024;
  constexpr int kSlowPauseMs = 100;
  start();
  RawConsole slow(ports.console, "127.0.0.1", kSlowWindow, kSlowReadBytes, kSlowPauseMs);
  ASSERT_TRUE(slow.valid());
  std::atomic<int> accepted{0};
  std::vector<std::thread> callers;
  const int httpPort = ports.http;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      const std::string from = "127.0.0." + std::to_string(20 + c);
      for (int i = c; i < kCalls; i += kCallers) {
        const std::string seat = std::to_string(i);
        if (test::rawRequest(httpPort, "/Client/CallHelp/K" + seat + "/PC" + seat + "/4/1/%22hi%22", "GET", from.c_str())
                .body == "0")
          ++accepted;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  ASSERT_EQ(accepted.load(), kCalls);
  // Read at full speed now, to the end of what it was sent.
  slow.Unpace();
  const auto got = [&] { return slow.received().countOf(common::MSG_CON_CALL_NEW); };
  waitFor([&] { return slow.ended() || got() >= static_cast<std::size_t>(kCalls); }, test::kChildWaitMs);
  std::printf("%d calls: the slow console read %zu%s\n", kCalls, got(), slow.ended() ? " and was closed" : ", not closed");
  if (!slow.ended()) {
    EXPECT_EQ(got(), static_cast<std::size_t>(kCalls)) << "short of calls and still connected";
    return;
  }
  // The line is logged with the server's reports, after the close: waited for.
  const std::string peer = " 127.0.0.1:" + std::to_string(slow.localPort()) + ", ";
  const auto closeLine = [&] {
    for (const std::string& line : test::readLogLines(dir.path())) {
      if (line.find("closed connection") == std::string::npos || line.find(peer) == std::string::npos) continue;
      for (const char* why : {"which reads too slowly for its packets", "whose socket took nothing for",
                              "which takes nothing"}) {
        if (line.find(why) != std::string::npos) return line;
      }
    }
    return std::string();
  };
  const auto sendQueueLines = [&] {
    std::string lines;
    for (const std::string& line : test::readLogLines(dir.path()))
      if (line.find("closed connection") != std::string::npos || line.find("send queue") != std::string::npos)
        lines += line + "\n";
    return lines;
  };
  ASSERT_NE(slow.localPort(), 0);
  EXPECT_TRUE(waitFor([&] { return !closeLine().empty(); }, 60000))
      << "no line names the slow console (127.0.0.1:" << slow.localPort() << ") closed and why; the log's send queue lines:\n"
      << sendQueueLines();
  std::printf("%s\n", closeLine().c_str());
  RawConsole again(ports.console, "127.0.0.1");
  ASSERT_TRUE(again.valid());
  ASSERT_TRUE(again.received().waitForCount(common::MSG_CON_AUTO_MUSIC, 1, 60000))
      << again.received().countOf(common::MSG_CON_CALL_LIST) << " calls came";
  std::set<std::string> ids;
  for (const auto& call : again.received().packetsOf(common::MSG_CON_CALL_LIST)) ids.insert(callIdOf(call));
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
}

// Consoles of many PCs connecting at once each get their whole call list: their pushes together
// wait for room in the listener's shared queue rather than losing packets from it.
TEST_F(SeatsDaemonFixture, ConsolesConnectingTogetherEachGetTheWholeCallList) {
  constexpr int kConsoles = 40;
  constexpr int kCalls = 6000;
  start();
  storeCalls(dir.path(), kCalls);
  QElapsedTimer took;
  took.start();
  std::vector<std::unique_ptr<RawConsole>> consoles;
  for (int i = 0; i < kConsoles; ++i) {
    const std::string from = "127.0.0." + std::to_string(100 + i);
    consoles.push_back(std::make_unique<RawConsole>(ports.console, from.c_str()));
    ASSERT_TRUE(consoles.back()->valid());
  }
  const auto done = [&] {
    return std::all_of(consoles.begin(), consoles.end(),
                       [](const auto& c) { return c->received().countOf(common::MSG_CON_AUTO_MUSIC) > 0 || c->ended(); });
  };
  EXPECT_TRUE(waitFor(done, 120000));
  int short_ = 0;
  std::size_t fewest = kCalls;
  for (const auto& c : consoles) {
    const std::size_t calls = c->received().countOf(common::MSG_CON_CALL_LIST);
    fewest = std::min(fewest, calls);
    if (calls != static_cast<std::size_t>(kCalls)) ++short_;
  }
  std::printf("%d consoles at once, %d calls each: %d short (the fewest %zu) in %lld ms\n", kConsoles, kCalls, short_,
              fewest, static_cast<long long>(took.elapsed()));
  EXPECT_EQ(short_, 0);
  for (const auto& c : consoles) EXPECT_FALSE(c->ended());
}

// The connections a console's own PC left open on the console port (its network dropped a few
// times) do not hold its new console back: the seat list comes within the push's promise.
TEST_F(SeatsDaemonFixture, AConsoleGetsItsSeatListBesideItsOwnPcsOpenConnections) {
  constexpr int kOpen = 40;
  constexpr qint64 kSeatListPromiseMs = 2000;
  constexpr qint64 kMarginMs = 1500;
  start();
  EXPECT_EQ(test::rawRequest(ports.http, "/Client/SetSelfInfo/PC05/MAC-5/1/0/0", "GET", "127.0.0.5").body, "-1");
  std::vector<RawSocket> open;
  for (int i = 0; i < kOpen; ++i) {
    open.push_back(RawSocket::ConnectTcp(ports.console, "127.0.0.1"));
    ASSERT_TRUE(open.back().valid());
  }
  test::FakeConsole newcomer;
  QElapsedTimer waited;
  waited.start();
  ASSERT_TRUE(newcomer.connect(static_cast<std::uint16_t>(ports.console)));
  const bool rows = newcomer.received().waitForCount(common::MSG_CON_PC_ADD, 1, 60000);
  const qint64 ms = waited.elapsed();
  std::printf("seat list of a console behind %d open connections of its own PC: %lld ms\n", kOpen,
              static_cast<long long>(ms));
  EXPECT_TRUE(rows);
  EXPECT_LE(ms, kSeatListPromiseMs + kMarginMs);
}

// Nor do they hold back its connect push: the new console's first call comes within the push's
// promise and its whole push within that of what it takes alone (the times are printed).
TEST_F(SeatsDaemonFixture, ANewConsoleGetsItsConnectPushBesideItsOwnPcsUnreadConnections) {
  constexpr int kUnread = 40;
  constexpr int kCalls = 3000;
  constexpr qint64 kPromiseMs = 2000;
  // Generous for a busy machine: held behind its PC's unread connections, the console waited 2 s
  // for each of them (12 s and more here), far past this.
  constexpr qint64 kMarginMs = 4000;
  constexpr int kPushWaitMs = 60000;
  start();
  storeCalls(dir.path(), kCalls);
  // Times to the first call and to the push's end of a console of 127.0.0.1 reading at full speed.
  const auto pushTimes = [&](qint64& firstMs, qint64& wholeMs) {
    QElapsedTimer clock;
    clock.start();
    RawConsole reader(ports.console, "127.0.0.1");
    ASSERT_TRUE(reader.valid());
    firstMs = wholeMs = -1;
    EXPECT_TRUE(waitFor([&] {
      if (firstMs < 0 && reader.received().countOf(common::MSG_CON_CALL_LIST) > 0) firstMs = clock.elapsed();
      return reader.received().countOf(common::MSG_CON_AUTO_MUSIC) > 0;
    }, kPushWaitMs));
    wholeMs = clock.elapsed();
    EXPECT_EQ(reader.received().countOf(common::MSG_CON_CALL_LIST), static_cast<std::size_t>(kCalls));
  };
  qint64 aloneFirst = 0, aloneWhole = 0;
  pushTimes(aloneFirst, aloneWhole);
  std::vector<RawSocket> unread;
  for (int i = 0; i < kUnread; ++i) {
    unread.push_back(RawSocket::ConnectTcp(ports.console, "127.0.0.1"));
    ASSERT_TRUE(unread.back().valid());
  }
  qint64 first = 0, whole = 0;
  pushTimes(first, whole);
  std::printf("connect push of a console with %d calls: alone first call %lld ms, whole %lld ms; behind %d unread "
              "connections of its own PC: first call %lld ms, whole %lld ms\n",
              kCalls, static_cast<long long>(aloneFirst), static_cast<long long>(aloneWhole), kUnread,
              static_cast<long long>(first), static_cast<long long>(whole));
  EXPECT_GE(first, 0);
  EXPECT_LE(first, kPromiseMs + kMarginMs);
  EXPECT_LE(whole, aloneWhole + kPromiseMs + kMarginMs);
  EXPECT_TRUE(daemon.isRunning());
}

}  // namespace
}  // namespace quorvan::core
