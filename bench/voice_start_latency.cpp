// Voxhall: time from a 0x20401 (a cached wave) arriving to the player starting it, over 200
// requests, run by hand:
//   QT_QPA_PLATFORM=offscreen build/bin/voice_start_latency [requests]
// Two measurements: from the packet handler (DoReadOneInfo, the packet as the program gets it
// from its transport) and from the socket write of a client on loopback (adds the transport's
// receive tick). Prints median, p99 and max in milliseconds. The queue offers waiting records
// every 100 ms, so the handler figure is bounded by that tick.

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "platform/MainThread.h"
#include "voice/TFrm_Voxhall.h"
#include "voice/TVoicePlay.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string wave(std::size_t dataBytes) {
  auto put32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string s = "RIFF";
  put32(s, static_cast<std::uint32_t>(36 + dataBytes));
  s += "WAVEfmt ";
  put32(s, 16);
  s += std::string("\x01\x00\x01\x00", 4);
  put32(s, 8000);
  put32(s, 16000);
  s += std::string("\x02\x00\x10\x00", 4);
  s += "data";
  put32(s, static_cast<std::uint32_t>(dataBytes));
  s.append(dataBytes, '\x10');
  return s;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  std::printf("%-28s n=%zu median %.1f ms  p99 %.1f ms  max %.1f ms\n", what, ms.size(), median, p99, ms.back());
}

bool serveUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();
  std::filesystem::create_directories(folder / "DefaultVoice");
  std::ofstream(folder / "DefaultVoice" / "cached.wav", std::ios::binary) << wave(800);  // 50 ms
  std::ofstream(folder / "Voice.Ini") << "[Settings]\r\nServerPort=0\r\n";

  quorvan::platform::MainThread main;
  quorvan::voice::TFrm_Voxhall::Options options;
  options.programFolder = folder;
  quorvan::voice::TFrm_Voxhall window(main, options);
  window.StartChannels();

  QElapsedTimer clock;
  clock.start();
  qint64 startedAt = -1;
  int ended = 0;
  window.Queue().OnVoiceStart = [&](const quorvan::voice::TOneTTsInfo&) { startedAt = clock.nsecsElapsed(); };
  auto previousEnd = window.Queue().OnVoiceEnd;
  window.Queue().OnVoiceEnd = [&](const quorvan::voice::TOneTTsInfo& step) {
    ++ended;
    if (previousEnd) previousEnd(step);
  };

  auto packet = [](int n) {
    quorvan::common::TVoicePlayRec rec;
    rec.id = "BENCH" + std::to_string(n);
    rec.playPriority = 4;
    rec.playType = 3;
    rec.volume = 50;
    rec.playInfo = "2,cached.wav,,0";
    return quorvan::common::TPacketBuilder::MakeRec(quorvan::common::MSG_VOI_PLAY, rec);
  };

  // From the packet handler.
  std::vector<double> fromHandler;
  for (int i = 0; i < requests; ++i) {
    // Arrivals fall anywhere within the queue's tick.
    serveUntil([] { return false; }, 7 * (i % 15));
    startedAt = -1;
    const int endedBefore = ended;
    const qint64 t0 = clock.nsecsElapsed();
    window.DoReadOneInfo(1, 1, 1, "127.0.0.1", std::to_string(quorvan::common::MSG_VOI_PLAY), packet(i));
    if (!serveUntil([&] { return startedAt >= 0; }, 5000)) return 1;
    fromHandler.push_back(static_cast<double>(startedAt - t0) / 1e6);
    if (!serveUntil([&] { return ended > endedBefore; }, 5000)) return 1;
  }
  report("handler -> player start", fromHandler);

  // From a loopback socket write.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(window.ListeningPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  serveUntil([] { return false; }, 300);
  std::vector<double> fromSocket;
  for (int i = 0; i < requests; ++i) {
    serveUntil([] { return false; }, 7 * (i % 15));
    startedAt = -1;
    const int endedBefore = ended;
    const std::string bytes = packet(10000 + i);
    const qint64 t0 = clock.nsecsElapsed();
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return 1;
    if (!serveUntil([&] { return startedAt >= 0; }, 5000)) return 1;
    fromSocket.push_back(static_cast<double>(startedAt - t0) / 1e6);
    if (!serveUntil([&] { return ended > endedBefore; }, 5000)) return 1;
  }
  ::close(fd);
  report("socket write -> player start", fromSocket);
  return 0;
}
