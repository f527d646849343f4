// Voxhall as a child process playing to a private PulseAudio server, every sound recorded from
// the server's null sink and measured: calls joined from several wave files, broadcasts over
// their looping background, spoken text and a song cut by a call are heard whole; a stream that
// stalls is stopped after its margin and the next call is heard; with no server to reach, every
// announcement still ends.

#include "PulseSink.h"
#include "VoxhallFixture.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "support/ChildProgram.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/RawSocket.h"
#include "support/ScopedEnv.h"
#include "support/StopSignalTable.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "voice/TMediaPlayer.h"
#include "voice/TSoundServer.h"
#include "voice/TVoicePlay.h"
#include "voice/VoicePaths.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::voice {
namespace {

using common::TPacketBuilder;
using test::waitFor;

// A recording within this share of its media's length counts as heard whole.
constexpr double kWholeShare = 0.05;
// Every program ends within 2 s of a stop signal; the margin is for a busy test machine.
constexpr qint64 kStopPromiseMs = 2000;
constexpr qint64 kStopMarginMs = 1500;

// Hands each connection accepted on the listening fd to onClient until stop is set.
void acceptUntil(int fd, const std::atomic<bool>& stop, const std::function<void(int)>& onClient) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(fd, nullptr, nullptr);
    if (client >= 0) onClient(client);
  }
}

// At full volume, the background at 60, so that every sound is loud enough to measure.
std::string playPacket(const std::string& id, std::uint8_t type, std::uint8_t priority, bool isBreak,
                       const std::string& playInfo) {
  auto rec = test::playRec(id, playInfo, type, priority);
  rec.isBreak = isBreak ? 1 : 0;
  rec.volume = 100;
  rec.backgroundVolume = 60;
  return test::playPacket(rec);
}

std::string describe(const std::vector<test::PulseSink::Sound>& sounds) {
  std::string text;
  for (const auto& s : sounds) text += std::to_string(s.startS).substr(0, 5) + "+" + std::to_string(s.lengthS).substr(0, 5) + " ";
  return text;
}

// Stretches of a tone in a recording. A sound's first and last window hold a little of every
// tone: those are no stretch.
std::vector<test::PulseSink::Sound> toneStretches(const std::filesystem::path& file, double hz) {
  auto sounds = test::toneInWave(file, hz);
  std::erase_if(sounds, [](const test::PulseSink::Sound& s) { return s.lengthS < 0.1; });
  return sounds;
}

// The length of the sound in a wave file, from its first to its last loud window.
double soundSpanS(const std::filesystem::path& file) {
  const auto sounds = test::soundsInWave(file, 10.0);
  return sounds.empty() ? 0.0 : sounds.front().lengthS;
}

class VoxhallOnPulse : public test::VoxhallFixture {
 protected:
  void TearDown() override {
    VoxhallFixture::TearDown();
    pulse.stop();
  }
  bool waitDone(std::size_t n, int ms = test::kChildWaitMs) {
    return link.received().waitForCount(common::MSG_VOI_PLAY_DONE, n, ms);
  }
  std::string logText() {
    std::string text;
    for (const auto& line : test::readLogLines(dir.path())) text += line + "\n";
    return text;
  }
  std::vector<std::string> doneIds() {
    std::vector<std::string> ids;
    for (const auto& p : link.received().packetsOf(common::MSG_VOI_PLAY_DONE)) {
      common::TVoiceIdRec rec;
      EXPECT_TRUE(TPacketBuilder::ReadRec(p.bytes, rec));
      ids.push_back(rec.id);
    }
    return ids;
  }

  test::PulseSink pulse;
};

TEST_F(VoxhallOnPulse, CallsBroadcastsAndSpeechAreHeardWhole) {
  ASSERT_TRUE(pulse.start()) << pulse.output();
  test::writeToneMs(voice("seat.wav"), 700, 440);
  test::writeToneMs(voice("number.wav"), 600, 440);
  test::writeToneMs(voice("desk.wav"), 900, 440);
  test::writeToneMs(voice("news.wav"), 3000, 550);
  test::writeToneMs(voice("bed.wav"), 1000, 330);
  startProgram();
  const std::string text = "请三号机的顾客到前台";
  common::TVoiceTtsRec tts;
  tts.id = "VCT1";
  tts.text = text;
  ASSERT_TRUE(link.send(TPacketBuilder::MakeRec(common::MSG_VOI_TTS, tts)));
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_TTS_DONE, 1));
  const double speechS = soundSpanS(SpeechFileOf(dir.path(), text));
  ASSERT_GT(speechS, 0.5);

  struct Kind {
    std::string id;
    std::uint8_t type;
    std::string playInfo;
    double lengthS;
  };
  const std::vector<Kind> kinds = {
      {"CALL1", 1, "3,seat.wav|number.wav|desk.wav,,400", 2.2},
      {"NEWS1", 3, "2,news.wav,bed.wav,400", 3.0},
      {"TEXT1", 1, "1,\"" + text + "\",,400", speechS},
      {"CALL2", 1, "3,seat.wav|number.wav|desk.wav,,400", 2.2},
      {"NEWS2", 3, "2,news.wav,bed.wav,400", 3.0},
      {"TEXT2", 1, "1,\"" + text + "\",,400", speechS},
  };
  // One at a time, as the core sends them, so that each is its own stretch of sound.
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    ASSERT_TRUE(link.send(playPacket(kinds[i].id, kinds[i].type, 3, false, kinds[i].playInfo)));
    ASSERT_TRUE(waitDone(i + 1)) << kinds[i].id;
  }
  test::serveEventsFor(300);
  const auto sounds = pulse.stopRecording();
  ASSERT_EQ(sounds.size(), kinds.size()) << describe(sounds);
  for (std::size_t i = 0; i < kinds.size(); ++i)
    EXPECT_NEAR(sounds[i].lengthS, kinds[i].lengthS, kinds[i].lengthS * kWholeShare)
        << kinds[i].id << ": " << describe(sounds);
}

// A PC whose processors are all busy held the program's threads up for a second and more: the
// sound server plays on from what it holds, so a call is heard whole through a hold-up (the
// program stopped by a signal) that starts once the server holds a little more than it lasts.
TEST_F(VoxhallOnPulse, ACallIsHeardWholeThroughAHoldUpOfTheProgram) {
  constexpr int kHoldUpMs = 1000;
  ASSERT_TRUE(pulse.start()) << pulse.output();
  test::writeToneMs(voice("long.wav"), 5000, 440);
  startProgram();
  ASSERT_TRUE(link.send(playPacket("LONG", 1, 1, false, "2,long.wav,,0")));
  double queued = 0;
  ASSERT_TRUE(waitFor([&] {
    test::serveEventsFor(100);
    queued = std::max(queued, pulse.queuedSeconds("Voxhall"));
    return queued >= kHoldUpMs / 1000.0 + 0.8;
  })) << "the server held at most " << queued << " s of the call";
  ASSERT_EQ(::kill(static_cast<pid_t>(program.pid()), SIGSTOP), 0);
  test::serveEventsFor(kHoldUpMs);
  ASSERT_EQ(::kill(static_cast<pid_t>(program.pid()), SIGCONT), 0);
  ASSERT_TRUE(waitDone(1)) << logText();
  test::serveEventsFor(300);
  const auto sounds = pulse.stopRecording();
  ASSERT_EQ(sounds.size(), 1u) << describe(sounds);
  EXPECT_NEAR(sounds[0].lengthS, 5.0, 5.0 * kWholeShare) << describe(sounds);
}

// A call after the sink has idled for seconds is heard from its first sample: its opening tone
// sounds as long as it lasts and the next tone follows it at once. A 0.3 s loss is about 3 % of a
// call, which the whole-length checks let pass.
TEST_F(VoxhallOnPulse, ACallAfterAnIdleGapIsHeardFromItsFirstSample) {
  constexpr int kCalls = 3;
  constexpr double kOpeningS = 0.4;
  constexpr double kSlackS = 0.03;
  ASSERT_TRUE(pulse.start()) << pulse.output();
  test::writeToneMs(voice("opening.wav"), static_cast<int>(kOpeningS * 1000), 1200);
  test::writeToneMs(voice("rest.wav"), 600, 400);
  startProgram();
  for (int i = 0; i < kCalls; ++i) {
    test::serveEventsFor(3000);
    ASSERT_TRUE(link.send(playPacket("IDLE" + std::to_string(i), 1, 1, false, "3,opening.wav|rest.wav,,0")));
    ASSERT_TRUE(waitDone(static_cast<std::size_t>(i) + 1)) << logText();
  }
  test::serveEventsFor(300);
  pulse.stopRecording();
  const auto openings = toneStretches(pulse.recording(), 1200);
  const auto rests = toneStretches(pulse.recording(), 400);
  ASSERT_EQ(openings.size(), static_cast<std::size_t>(kCalls)) << describe(openings);
  ASSERT_EQ(rests.size(), static_cast<std::size_t>(kCalls)) << describe(rests);
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_NEAR(openings[i].lengthS, kOpeningS, kSlackS) << "call " << i << ": " << describe(openings);
    EXPECT_NEAR(rests[i].startS - openings[i].startS, kOpeningS, kSlackS) << "call " << i << ": " << describe(rests);
  }
}

TEST_F(VoxhallOnPulse, ASongCutByACallIsHeardWholeAroundIt) {
  ASSERT_TRUE(pulse.start()) << pulse.output();
  test::writeToneMs(dir.path() / "Music" / "song.wav", 4000, 330);
  test::writeToneMs(voice("call.wav"), 1000, 660);
  startProgram();
  ASSERT_TRUE(link.send(playPacket("SONG1", 2, 5, true, "2,EXEPATH\\Music\\song.wav,,0")));
  test::serveEventsFor(1500);
  ASSERT_TRUE(link.send(playPacket("CALL1", 1, 1, false, "2,call.wav,,300")));
  ASSERT_TRUE(waitDone(2));
  EXPECT_EQ(doneIds(), (std::vector<std::string>{"CALL1", "SONG1"}));
  test::serveEventsFor(300);
  const auto sounds = pulse.stopRecording();
  const double heard = std::accumulate(sounds.begin(), sounds.end(), 0.0,
                                       [](double sum, const test::PulseSink::Sound& s) { return sum + s.lengthS; });
  // Song before the call, the call, the rest of the song: nothing lost, nothing played twice.
  EXPECT_NEAR(heard, 5.0, 5.0 * kWholeShare) << describe(sounds);
  EXPECT_GE(sounds.size(), 2u) << describe(sounds);
}

// A call that breaks into a song as it starts (before it sounded, and just after), and holds it
// longer than the song's margin: the song's limits allow the time it stood parked, so it
// resumes and is heard to its end.
TEST_F(VoxhallOnPulse, ASongBrokenIntoAsItStartsIsHeardToItsEnd) {
  ASSERT_TRUE(pulse.start()) << pulse.output();
  test::writeToneMs(dir.path() / "Music" / "song.wav", 5000, 330);
  test::writeToneMs(voice("call.wav"), 4000, 660);
  startProgram();
  std::size_t done = 0;
  for (const int breakAfterMs : {200, 1000}) {
    SCOPED_TRACE(breakAfterMs);
    const std::string n = std::to_string(breakAfterMs);
    ASSERT_TRUE(link.send(playPacket("SONG" + n, 2, 5, true, "2,EXEPATH\\Music\\song.wav,,0")));
    test::serveEventsFor(breakAfterMs);
    ASSERT_TRUE(link.send(playPacket("CALL" + n, 1, 1, false, "2,call.wav,,300")));
    done += 2;
    ASSERT_TRUE(waitDone(done, 40000)) << logText();
    const std::vector<std::string> ids = doneIds();
    EXPECT_EQ(std::vector<std::string>(ids.end() - 2, ids.end()), (std::vector<std::string>{"CALL" + n, "SONG" + n}));
  }
  EXPECT_FALSE(test::logContains(dir.path(), "has not finished")) << logText();
  EXPECT_FALSE(test::logContains(dir.path(), "not heard")) << logText();
  test::serveEventsFor(300);
  const auto sounds = pulse.stopRecording();
  const double heard = std::accumulate(sounds.begin(), sounds.end(), 0.0,
                                       [](double sum, const test::PulseSink::Sound& s) { return sum + s.lengthS; });
  // Two songs and two calls, each heard whole.
  EXPECT_NEAR(heard, 18.0, 18.0 * kWholeShare) << describe(sounds);
}

// An announcement of a PlayType the program has no player for (4 here) is answered done at once
// and never queued; a queue file from a build that saved one loses it at the start. Either way the
// calls around it are heard, also after a restart.
TEST_F(VoxhallOnPulse, AnUnknownPlayTypeNeverSilencesTheCallsAfterIt) {
  ASSERT_TRUE(pulse.start()) << pulse.output();
  test::writeToneMs(voice("call.wav"), 1000, 660);
  test::writeToneMs(voice("long.wav"), 3000, 440);
  test::writeQueueFile(dir.path() / "TtsSaveList.tsl",
                       {{"J4", 1, 4, "2,\"a.wav\",,500", 1}, {"OLD", 2, 1, "2,call.wav,,300"}});
  startProgram();
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "(TFrm_Voxhall.DoVoiceEnd) OLD"); }, 30000))
      << logText();
  EXPECT_TRUE(test::logContains(dir.path(), "the queue file held announcement J4 of PlayType 4")) << logText();

  ASSERT_TRUE(link.send(playPacket("J4", 4, 4, false, "2,\"a.wav\",,500")));
  ASSERT_TRUE(link.send(playPacket("CALL", 1, 1, false, "2,call.wav,,300")));
  ASSERT_TRUE(waitDone(2)) << logText();
  EXPECT_EQ(doneIds(), (std::vector<std::string>{"J4", "CALL"}));
  EXPECT_TRUE(test::logContains(dir.path(), "reported as done: J4 (PlayType 4)")) << logText();

  // Sent while a call sounds, it would wait in the queue and be saved with it; the program ends
  // before that call does, so the call comes round again at the next start, and nothing else.
  ASSERT_TRUE(link.send(playPacket("LONG", 1, 1, false, "2,long.wav,,0")));
  ASSERT_TRUE(link.send(playPacket("J4B", 4, 4, false, "2,\"a.wav\",,500")));
  ASSERT_TRUE(waitDone(3)) << logText();
  EXPECT_EQ(doneIds().back(), "J4B");
  ASSERT_TRUE(program.terminate());
  link.close();
  ASSERT_FALSE(test::logContains(dir.path(), "(TFrm_Voxhall.DoVoiceEnd) LONG")) << "LONG had ended before the restart";
  test::ChildProgram again("Voxhall");
  ASSERT_TRUE(again.start({"--home", dir.str()}));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "(TFrm_Voxhall.DoVoiceEnd) LONG"); }, 30000))
      << logText();
  EXPECT_FALSE(test::logContains(dir.path(), "J4B of PlayType")) << logText();
  EXPECT_TRUE(again.terminate());

  test::serveEventsFor(300);
  const auto sounds = pulse.stopRecording();
  // OLD, CALL, the start of LONG (when it sounded before the end), LONG again whole.
  ASSERT_GE(sounds.size(), 3u) << describe(sounds);
  EXPECT_NEAR(sounds[0].lengthS, 1.0, 1.0 * kWholeShare) << describe(sounds);
  EXPECT_NEAR(sounds[1].lengthS, 1.0, 1.0 * kWholeShare) << describe(sounds);
  EXPECT_NEAR(sounds.back().lengthS, 3.0, 3.0 * kWholeShare) << describe(sounds);
}

// A listening socket on 127.0.0.1 at a port the kernel picks.
int listenOnLoopback(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  ::listen(fd, backlog);
  return fd;
}

// Answers one request for a wave file with its whole length announced, sends half of it and
// then nothing, holding the connection open: a stream that never ends.
class StallingServer {
 public:
  explicit StallingServer(std::string body, std::size_t sendBytes) : m_body(std::move(body)), m_send(sendBytes) {
    m_fd = listenOnLoopback(4, m_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    m_stop = true;
    m_thread.join();
    for (int fd : m_clients) ::close(fd);
    ::close(m_fd);
  }
  int port() const { return m_port; }
  int requests() const { return m_requests; }

 private:
  void serve() { acceptUntil(m_fd, m_stop, [this](int client) { answer(client); }); }
  void answer(int client) {
    m_clients.push_back(client);
    ++m_requests;
    char request[4096];
    pollfd r{client, POLLIN, 0};
    if (::poll(&r, 1, 2000) > 0) (void)::recv(client, request, sizeof request, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/x-wav\r\nContent-Length: " +
                             std::to_string(m_body.size()) + "\r\n\r\n";
    const std::string part = head + m_body.substr(0, m_send);
    (void)::send(client, part.data(), part.size(), MSG_NOSIGNAL);
  }
  std::string m_body;
  std::size_t m_send;
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  std::vector<int> m_clients;
};

TEST_F(VoxhallOnPulse, AStalledStreamEndsAfterItsMarginAndTheNextCallIsHeard) {
  ASSERT_TRUE(pulse.start()) << pulse.output();
  test::writeToneMs(dir.path() / "stall.wav", 2000, 330, 8000);
  const std::string body = test::readFile(dir.path() / "stall.wav");
  // The header and about one second of the two.
  StallingServer server(body, 44 + 16000);
  test::writeToneMs(voice("call.wav"), 1500, 660);
  startProgram();
  ASSERT_TRUE(link.send(playPacket("SONG1", 2, 5, false,
                                   "2,http://127.0.0.1:" + std::to_string(server.port()) + "/stall.wav,,0")));
  ASSERT_TRUE(link.send(playPacket("CALL1", 1, 5, false, "2,call.wav,,300")));
  // The song's step is stopped once its two seconds and the margin have passed; the call follows.
  ASSERT_TRUE(waitDone(2, 30000)) << logText();
  EXPECT_EQ(doneIds(), (std::vector<std::string>{"SONG1", "CALL1"}));
  EXPECT_GE(server.requests(), 1);
  EXPECT_TRUE(test::logContains(dir.path(), "has not finished")) << program.output();
  test::serveEventsFor(300);
  const auto sounds = pulse.stopRecording();
  ASSERT_FALSE(sounds.empty());
  EXPECT_NEAR(sounds.back().lengthS, 1.5, 1.5 * kWholeShare) << describe(sounds);
  EXPECT_TRUE(program.isRunning());
}

// Serves one body to every request, whole and with 200, whatever range is asked for: a server
// that cannot seek. With announceNoRanges it also says so ("Accept-Ranges: none").
class RangelessServer {
 public:
  RangelessServer(std::string body, bool announceNoRanges) : m_body(std::move(body)), m_noRanges(announceNoRanges) {
    m_fd = listenOnLoopback(8, m_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~RangelessServer() {
    m_stop = true;
    m_thread.join();
    for (auto& t : m_clients) t.join();
    ::close(m_fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/song.wav"; }
  int requests() const { return m_requests; }
  int rangeRequests() const { return m_ranges; }

 private:
  void serve() {
    acceptUntil(m_fd, m_stop, [this](int client) { m_clients.emplace_back([this, client] { answer(client); }); });
  }
  void answer(int client) {
    std::string request;
    char buffer[4096];
    while (!m_stop && request.find("\r\n\r\n") == std::string::npos) {
      pollfd r{client, POLLIN, 0};
      if (::poll(&r, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    ++m_requests;
    if (request.find("Range:") != std::string::npos || request.find("range:") != std::string::npos) ++m_ranges;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/x-wav\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(m_body.size()) + "\r\n";
    if (m_noRanges) head += "Accept-Ranges: none\r\n";
    const std::string all = head + "\r\n" + m_body;
    std::size_t sent = 0;
    while (!m_stop && sent < all.size()) {
      const ssize_t n = ::send(client, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(client);
  }
  std::string m_body;
  bool m_noRanges;
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
  std::vector<std::thread> m_clients;  // the accept thread only
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  std::atomic<int> m_ranges{0};
};

// A song preloaded (played muted ahead of its turn) from a server that cannot seek: going back
// to its start fails there, so it is loaded afresh and heard whole from the start.
TEST_F(VoxhallOnPulse, APreloadedSongFromAServerThatCannotSeekIsHeardWhole) {
  ASSERT_TRUE(pulse.start()) << pulse.output();
  test::writeToneMs(dir.path() / "song.wav", 3000, 330);
  const std::string body = test::readFile(dir.path() / "song.wav");
  RangelessServer ignoresRanges(body, false);
  RangelessServer saysNoRanges(body, true);
  startProgram();
  const std::vector<RangelessServer*> servers = {&ignoresRanges, &saysNoRanges};
  for (std::size_t i = 0; i < servers.size(); ++i) {
    common::TJsonTextRec preload;
    preload.text = servers[i]->url();
    ASSERT_TRUE(link.send(TPacketBuilder::MakeRec(common::MSG_VOI_PRELOAD, preload)));
    ASSERT_TRUE(waitFor([&] { return servers[i]->requests() >= 1; }));
    // Well into the song, muted, before its turn comes.
    test::serveEventsFor(1500);
    ASSERT_TRUE(link.send(playPacket("SONG" + std::to_string(i), 2, 5, false, "2," + servers[i]->url() + ",,300")));
    ASSERT_TRUE(waitDone(i + 1, 30000)) << logText();
  }
  EXPECT_EQ(doneIds(), (std::vector<std::string>{"SONG0", "SONG1"}));
  EXPECT_FALSE(test::logContains(dir.path(), "not heard")) << logText();
  test::serveEventsFor(300);
  const auto sounds = pulse.stopRecording();
  ASSERT_EQ(sounds.size(), 2u) << describe(sounds);
  for (const auto& sound : sounds) EXPECT_NEAR(sound.lengthS, 3.0, 3.0 * kWholeShare) << describe(sounds);
}

// A preloaded song, as its turn comes, is paused and sent back to its start in one go. When the
// pause is still under way as the seek is asked (here the sound server holds it; on a busy machine
// the player's thread had just taken it), the seek is made all the same: the song was heard from
// where its muted preload had got to.
TEST(MediaPlayerOnPulse, ASeekAskedWhileAPauseIsUnderWayIsMade) {
  constexpr double kSongS = 4.0;
  constexpr double kPreloadedS = 1.5;
  test::PulseSink pulse;
  ASSERT_TRUE(pulse.start()) << pulse.output();
  const test::TempDir dir;
  test::writeToneMs(dir.path() / "song.wav", static_cast<int>(kSongS * 1000), 330);
  TMediaPlayer player;
  player.SetVolume(0);
  player.SetUrl((dir.path() / "song.wav").string());
  player.Play();
  // Its position is not asked meanwhile, as nothing asks a preloaded song's.
  ASSERT_TRUE(waitFor([&] { return player.Started(); }));
  test::serveEventsFor(static_cast<int>(kPreloadedS * 1000));
  ASSERT_TRUE(pulse.hold());
  player.Pause();
  test::serveEventsFor(300);  // the player's thread is in the pause, waiting for the server
  player.SetVolume(100);
  player.SetPosition(0);
  player.Play();
  ASSERT_TRUE(pulse.resume());
  ASSERT_TRUE(waitFor([&] { return player.Finished(); }));
  EXPECT_FALSE(player.Failed()) << player.ErrorText();
  test::serveEventsFor(300);
  const auto sounds = pulse.stopRecording();
  ASSERT_EQ(sounds.size(), 1u) << describe(sounds);
  // From its start; from where the preload had got to it would be 2.5 s. The server's catch-up
  // after its hold may take a few tenths of the start (0.3 s in half the runs here).
  EXPECT_GT(sounds[0].lengthS, kSongS - kPreloadedS / 2) << describe(sounds);
  EXPECT_LT(sounds[0].lengthS, kSongS + kSongS * kWholeShare) << describe(sounds);
}

// A draw's end as the core sends it while the winners are being read out: the empty stop of the
// song kind, then the draw's closing music. The announcement is heard whole, and the music
// follows once the speech and its pause are over.
TEST_F(VoxhallOnPulse, AStopAllLeavesThePlayingAnnouncementWholeAndTheMusicAfterItFollows) {
  ASSERT_TRUE(pulse.start()) << pulse.output();
  test::writeToneMs(voice("winners.wav"), 3000, 440);
  test::writeToneMs(voice("waiting.wav"), 800, 440);
  test::writeToneMs(dir.path() / "end.wav", 1500, 660);
  startProgram();
  ASSERT_TRUE(link.send(playPacket("WIN1", 3, 3, false, "2,winners.wav,,1000")));
  ASSERT_TRUE(link.send(playPacket("WAIT1", 3, 3, false, "2,waiting.wav,,0")));
  // Well into the winners' announcement.
  ASSERT_TRUE(waitFor([&] { return pulse.queuedSeconds("Voxhall") > 0; })) << logText();
  test::serveEventsFor(1500);
  common::TVoiceIdRec stop;
  stop.kind = 2;
  ASSERT_TRUE(link.send(TPacketBuilder::MakeRec(common::MSG_VOI_STOP, stop)));
  ASSERT_TRUE(link.send(playPacket("MUSIC1", 2, 5, false, "2,\"" + (dir.path() / "end.wav").string() + "\",,0")));
  ASSERT_TRUE(waitDone(2, 30000)) << logText();
  EXPECT_EQ(doneIds(), (std::vector<std::string>{"WIN1", "MUSIC1"})) << "WAIT1 was dropped by the stop";
  test::serveEventsFor(300);
  pulse.stopRecording();
  const auto speech = toneStretches(pulse.recording(), 440);
  const auto music = toneStretches(pulse.recording(), 660);
  ASSERT_EQ(speech.size(), 1u) << describe(speech);
  EXPECT_NEAR(speech[0].lengthS, 3.0, 3.0 * kWholeShare) << describe(speech);
  ASSERT_EQ(music.size(), 1u) << describe(music);
  EXPECT_NEAR(music[0].lengthS, 1.5, 1.5 * kWholeShare) << describe(music);
  // After the speech and its pause of a second.
  EXPECT_GE(music[0].startS, speech[0].startS + speech[0].lengthS + 0.9) << describe(speech) << describe(music);
}

// The core's stop-all 0.1 s after an urgent call came to break into a broadcast, as the break is
// under way: the broadcast ends at the stop with its done report, no stream of the program is left
// at the sound server once the queue is reported idle, and the broadcast never comes back, also
// after the next call. (Each moment of the break is held in PlayerOnSound; here the program meets
// whichever the machine's timing gives.)
TEST_F(VoxhallOnPulse, AStopAllAsACallBreaksIntoABroadcastLeavesNothingBehind) {
  constexpr int kStopAfterCallMs = 100;
  ASSERT_TRUE(pulse.start()) << pulse.output();
  test::writeToneMs(voice("news.wav"), 6000, 440);
  test::writeToneMs(voice("call.wav"), 1000, 660);
  startProgram();
  ASSERT_TRUE(link.send(playPacket("NEWS", 3, 5, true, "2,news.wav,,1000")));
  ASSERT_TRUE(waitFor([&] { return pulse.queuedSeconds("Voxhall") > 0; })) << logText();
  test::serveEventsFor(1500);
  ASSERT_TRUE(link.send(playPacket("CALL", 1, 1, false, "2,call.wav,,300")));
  test::serveEventsFor(kStopAfterCallMs);
  common::TVoiceIdRec stop;
  stop.kind = 2;
  ASSERT_TRUE(link.send(TPacketBuilder::MakeRec(common::MSG_VOI_STOP, stop)));
  // At the stop, or at its end when the stop came before the queue's next tick offered the call to
  // the player (then the call goes with the stop); not after the next announcement, a minute later.
  ASSERT_TRUE(waitDone(1, 10000)) << logText();
  EXPECT_EQ(doneIds().front(), "NEWS");
  // The call plays on when the player had it, or went with the stop: either way the queue empties.
  ASSERT_TRUE(link.received().waitForCount(common::MSG_VOI_IDLE, 1, 40000)) << logText();
  EXPECT_EQ(pulse.streams("Voxhall"), 0) << "a stream is left at the sound server";
  const std::size_t done = doneIds().size();
  ASSERT_TRUE(link.send(playPacket("AFTER", 1, 1, false, "2,call.wav,,300")));
  ASSERT_TRUE(waitDone(done + 1)) << logText();
  test::serveEventsFor(1500);
  EXPECT_EQ(doneIds().back(), "AFTER");
  EXPECT_EQ(doneIds().size(), done + 1);
  pulse.stopRecording();
  const auto news = toneStretches(pulse.recording(), 440);
  const auto calls = toneStretches(pulse.recording(), 660);
  ASSERT_FALSE(news.empty());
  ASSERT_FALSE(calls.empty());
  const double newsHeard = std::accumulate(news.begin(), news.end(), 0.0,
                                           [](double sum, const test::PulseSink::Sound& s) { return sum + s.lengthS; });
  EXPECT_LT(newsHeard, 6.0 * (1 + kWholeShare)) << describe(news);
  // News after the first call's start would be the broadcast resumed.
  for (const auto& s : news) EXPECT_LT(s.startS, calls.front().startS) << describe(news) << describe(calls);
}

// A discovery answer, probing every half second (the UDP port opens just after the TCP port),
// waiting at most waitMs.
bool discoveryAnswered(int port, int waitMs) {
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udp < 0) return false;
  sockaddr_in me = test::loopback(0);
  socklen_t len = sizeof me;
  bool answered = false;
  if (::bind(udp, reinterpret_cast<sockaddr*>(&me), sizeof me) == 0 &&
      ::getsockname(udp, reinterpret_cast<sockaddr*>(&me), &len) == 0) {
    const std::string probe = TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, ntohs(me.sin_port));
    const sockaddr_in target = test::loopback(port);
    QElapsedTimer clock;
    clock.start();
    while (!answered && clock.elapsed() < waitMs) {
      ::sendto(udp, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
      pollfd p{udp, POLLIN, 0};
      char buffer[64];
      answered = ::poll(&p, 1, 500) == 1 && ::recv(udp, buffer, sizeof buffer, 0) > 0;
    }
  }
  ::close(udp);
  return answered;
}

// A check asked for while a probe runs is answered by a probe begun after it. Here the running
// probe has its server's answer before the server is held, and that answer waits for the event
// loop as the check comes: it must not speak for the check (a busy machine lost an announcement's
// "no sound server" line so, and the window never showed the server as gone).
TEST(SoundServerProbe, ACheckDuringAProbeIsAnsweredByAProbeBegunAfterIt) {
  test::PulseSink pulse;
  ASSERT_TRUE(pulse.start()) << pulse.output();
  // GStreamer started and the server reached once: the probe below takes milliseconds.
  std::string why;
  ASSERT_TRUE(TSoundServer::Reachable(&why)) << why;
  TSoundServer sound;
  std::vector<std::pair<bool, std::uint64_t>> answers;
  QObject::connect(&sound, &TSoundServer::answered, [&](bool reachable, const QString&, std::uint64_t probe) {
    answers.emplace_back(reachable, probe);
  });
  const std::uint64_t first = sound.Check();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // no events: its answer waits
  ASSERT_TRUE(pulse.hold());
  const std::uint64_t second = sound.Check();
  EXPECT_GT(second, first);
  ASSERT_TRUE(waitFor([&] { return !answers.empty() && answers.back().second >= second; }, 10000));
  EXPECT_FALSE(answers.back().first) << "a held server was reported as answering";
  // Answering again: the probe held past its limit ends, and the next check is answered so.
  ASSERT_TRUE(pulse.resume());
  const std::uint64_t third = sound.Check();
  ASSERT_TRUE(waitFor([&] { return answers.back().second >= third; }, 10000));
  EXPECT_TRUE(answers.back().first);
}

// A sound server that stops answering (held by SIGSTOP: its socket still takes connections)
// must not take the program with it: discovery and the core's link are served, the call is
// handled as with no sound server, the stop comes on time, and once the server answers again
// the next call is heard.
TEST_F(VoxhallOnPulse, ASoundServerThatStopsAnsweringLeavesTheProgramItself) {
  ASSERT_TRUE(pulse.start()) << pulse.output();
  test::writeToneMs(voice("call.wav"), 1200, 440);
  startProgram();
  ASSERT_TRUE(discoveryAnswered(port, test::kChildWaitMs));

  ASSERT_TRUE(pulse.hold());
  ASSERT_TRUE(link.send(playPacket("HELD1", 1, 3, false, "2,call.wav,,200")));
  // Discovery, the link and the log go on while the call waits for the server.
  // The answer takes milliseconds; 5 s allows for a busy machine.
  EXPECT_TRUE(discoveryAnswered(port, 5000))
      << "no discovery answer while the server is held; running " << program.isRunning() << "\n"
      << program.output() << logText();
  // A text already spoken: answered from the main thread at the converter's next pass.
  common::TVoiceTtsRec tts;
  tts.id = "TTS1";
  tts.text = "请稍候";
  test::writeToneMs(SpeechFileOf(dir.path(), tts.text), 300);
  ASSERT_TRUE(link.send(TPacketBuilder::MakeRec(common::MSG_VOI_TTS, tts)));
  EXPECT_TRUE(link.received().waitForCount(common::MSG_VOI_TTS_DONE, 1)) << "the link is not served";
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "no sound server as announcement HELD1 came"); },
                      test::kChildWaitMs))
      << logText();
  // As with no sound server: the call is played to nobody or fails with its log line; none waits.
  EXPECT_TRUE(waitFor([&] { return doneIds().size() == 1 || test::logContains(dir.path(), "HELD1 not heard"); },
                      test::kChildWaitMs))
      << logText();

  // Answering again: the server is found again and the next call is heard whole.
  ASSERT_TRUE(pulse.resume());
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "the sound server answers again"); }, test::kChildWaitMs))
      << logText();
  const std::size_t doneBefore = doneIds().size();
  ASSERT_TRUE(link.send(playPacket("AFTER1", 1, 3, false, "2,call.wav,,200")));
  ASSERT_TRUE(waitDone(doneBefore + 1)) << logText();
  EXPECT_EQ(doneIds().back(), "AFTER1");
  test::serveEventsFor(300);
  const auto sounds = pulse.stopRecording();
  ASSERT_FALSE(sounds.empty());
  EXPECT_NEAR(sounds.back().lengthS, 1.2, 1.2 * kWholeShare) << describe(sounds);

  // Held again with a call in the player: the stop still comes on time.
  ASSERT_TRUE(pulse.hold());
  ASSERT_TRUE(link.send(playPacket("HELD2", 1, 3, false, "2,call.wav,,200")));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "no sound server as announcement HELD2 came"); },
                      test::kChildWaitMs))
      << logText();
  qint64 ms = 0;
  test::StopSignalTable::Stop(program, SIGTERM, ms);
  EXPECT_LE(ms, kStopPromiseMs + kStopMarginMs);
  std::printf("stop while the sound server is held: %lld ms\n", static_cast<long long>(ms));
}

// A sound server frozen for a moment longer than its probe waits: the call and the song that came
// meanwhile are queued and heard once it goes on, and the log says what was known as they came
// (no answer; they wait), never that they would not be heard.
TEST_F(VoxhallOnPulse, AnnouncementsThatComeWhileTheSoundServerIsFrozenWaitAndAreHeard) {
  constexpr int kFrozenMs = 2500;
  // The probe answers "no answer" after its 1.5 s; the margin is for a busy machine.
  constexpr int kLineWaitMs = 4000;
  ASSERT_TRUE(pulse.start()) << pulse.output();
  test::writeToneMs(voice("call.wav"), 1000, 440);
  test::writeToneMs(dir.path() / "Music" / "song.wav", 2000, 330);
  startProgram();
  QElapsedTimer frozen;
  ASSERT_TRUE(pulse.hold());
  frozen.start();
  ASSERT_TRUE(link.send(playPacket("F1", 1, 1, false, "2,call.wav,,200")));
  ASSERT_TRUE(link.send(playPacket("S2", 2, 5, false, "2,EXEPATH\\Music\\song.wav,,200")));
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "no sound server as announcement S2 came"); },
                      kLineWaitMs))
      << logText();
  if (frozen.elapsed() < kFrozenMs) test::serveEventsFor(static_cast<int>(kFrozenMs - frozen.elapsed()));
  ASSERT_TRUE(pulse.resume());
  ASSERT_TRUE(waitDone(2, 30000)) << logText();
  EXPECT_EQ(doneIds(), (std::vector<std::string>{"F1", "S2"}));
  const std::string text = logText();
  EXPECT_NE(text.find("no sound server as announcement F1 came (the sound server does not answer): it waits its turn"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("will not be heard"), std::string::npos) << text;
  EXPECT_EQ(text.find("not heard"), std::string::npos) << text;
  test::serveEventsFor(300);
  const auto sounds = pulse.stopRecording();
  ASSERT_EQ(sounds.size(), 2u) << describe(sounds);
  EXPECT_NEAR(sounds[0].lengthS, 1.0, 1.0 * kWholeShare) << describe(sounds);
  EXPECT_NEAR(sounds[1].lengthS, 2.0, 2.0 * kWholeShare) << describe(sounds);
}

TEST_F(VoxhallOnPulse, WithNoServerToReachEveryAnnouncementStillEnds) {
  // The client library is there, the server it is sent to is not.
  qputenv("PULSE_SERVER", QByteArray::fromStdString("unix:" + (dir.path() / "no-server").string()));
  test::writeToneMs(voice("a.wav"), 500);
  test::writeToneMs(voice("b.wav"), 500);
  test::writeToneMs(voice("bed.wav"), 300);
  startProgram();
  const std::vector<std::string> ids = {"C1", "B1", "C2"};
  ASSERT_TRUE(link.send(playPacket("C1", 1, 3, false, "3,a.wav|b.wav,,0")));
  ASSERT_TRUE(link.send(playPacket("B1", 3, 3, false, "2,a.wav,bed.wav,0")));
  ASSERT_TRUE(link.send(playPacket("C2", 1, 3, false, "2,b.wav,,0")));
  // Played to the fallback sink, or failed and logged: none is left waiting.
  ASSERT_TRUE(waitFor([&] {
    std::size_t notHeard = 0;
    for (const auto& line : test::readLogLines(dir.path())) notHeard += line.find("not heard") != std::string::npos;
    return doneIds().size() + notHeard >= ids.size();
  }, 30000)) << program.output();
  EXPECT_TRUE(program.isRunning());
  qunsetenv("PULSE_SERVER");
}

// With no sound server, a peer's flood of announcements (each of which came with no server; some
// naming nothing to play, some of a PlayType this program does not play) and, after a pause, nine
// calls: the flood writes a few counted lines of each kind, so the log's allowance for the day is
// left for what follows, each call's end or "not heard" line and the count of what the full
// queue dropped.
TEST_F(VoxhallOnPulse, WithNoServerAFloodOfAnnouncementsLeavesTheLinesOfTheCallsAfterIt) {
  constexpr int kPlayable = static_cast<int>(TVoicePlay::kMaxQueuedAnnouncements) + 100;
  constexpr int kRefused = 2000;  // of each kind
  constexpr int kCalls = 9;
  // Short enough that the calls come soon after the flood's first one, long enough that the flood
  // keeps the queue full while they come.
  constexpr int kFloodSoundMs = 300;
  const test::ScopedEnv noServer("PULSE_SERVER", "unix:" + (dir.path() / "no-server").string());
  test::writeWaveMs(voice("long.wav"), kFloodSoundMs);
  test::writeToneMs(voice("call.wav"), 200);
  startProgram();
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "no sound server ("); })) << logText();

  std::string flood;
  for (int i = 0; i < kPlayable; ++i) flood += playPacket("P" + std::to_string(i), 3, 9, false, "2,long.wav,,0");
  for (int i = 0; i < kRefused; ++i) {
    flood += playPacket("E" + std::to_string(i), 3, 9, false, " ");
    flood += playPacket("T" + std::to_string(i), 7, 9, false, "2,call.wav,,0");
  }
  test::VoiceLinkClient peer;
  ASSERT_TRUE(peer.connect(port));
  ASSERT_EQ(test::sendServingEvents(peer, flood), 1u);
  // Every refused one is answered, so the flood has been read once the last answer came.
  ASSERT_TRUE(waitFor([&] { return peer.received().countOf(common::MSG_VOI_PLAY_DONE) >= kRefused; }, 60000))
      << peer.received().countOf(common::MSG_VOI_PLAY_DONE);
  test::serveEventsFor(1500);

  for (int i = 1; i <= kCalls; ++i)
    ASSERT_TRUE(link.send(playPacket("C" + std::to_string(i), 1, 1, false, "2,call.wav,,0")));
  const auto callLine = [&](const std::vector<std::string>& lines, const std::string& id) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find("announcement " + id + " not heard") != std::string::npos ||
             (line.find("TFrm_Voxhall.DoVoiceEnd") != std::string::npos && line.ends_with(" " + id));
    });
  };
  std::vector<std::string> lines;
  const bool allEnded = waitFor([&] {
    lines = test::readLogLines(dir.path());
    for (int i = 1; i <= kCalls; ++i)
      if (!callLine(lines, "C" + std::to_string(i))) return false;
    return true;
  }, 30000);
  for (int i = 1; i <= kCalls; ++i)
    EXPECT_TRUE(callLine(lines, "C" + std::to_string(i))) << "no end or \"not heard\" line of call C" << i;
  EXPECT_TRUE(allEnded) << link.received().countOf(common::MSG_VOI_PLAY_DONE) << " calls reported done; the log's end:\n"
                        << logText().substr(logText().size() > 6000 ? logText().size() - 6000 : 0);

  ASSERT_TRUE(program.terminate());
  lines = test::readLogLines(dir.path());
  // Every drop of the full queue (the flood's last ones, then one for each call) is told.
  const auto full = test::countedLines(
      lines, "queue full (" + std::to_string(TVoicePlay::kMaxQueuedAnnouncements) + "), announcement dropped: ");
  std::printf("queue full: %s\n", full.Describe().c_str());
  EXPECT_TRUE(full.AllTold()) << full.Describe();
  EXPECT_GE(full.lastInAll, static_cast<std::uint64_t>(kCalls)) << full.Describe();
  // Each kind of the flood's lines is a few counted ones, and nothing was left out for the bound.
  for (const char* kind : {"no sound server as announcement", "announcement not queued, it names nothing to play: ",
                           "announcement refused, its PlayType is none", "TFrm_Voxhall.DoVoiceEnd"}) {
    const auto shown = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(kind) != std::string::npos; });
    EXPECT_LT(shown, 100) << kind;
  }
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("log bound (") != std::string::npos; }))
      << "the log's allowance was used up";
  for (const char* kind : {"announcement not queued, it names nothing to play: ", "announcement refused, its PlayType is none this program plays (1 call, 2 song, 3 broadcast), reported as done: "}) {
    const auto counted = test::countedLines(lines, kind);
    EXPECT_TRUE(counted.AllTold() && counted.lastInAll == kRefused) << kind << counted.Describe();
  }
}

}  // namespace
}  // namespace quorvan::voice
