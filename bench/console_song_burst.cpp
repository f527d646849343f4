// Song requests into the console: a scripted core on a loopback socket adds N song rows, each
// naming the row before it as its predecessor (MSG_CON_SONG_ADD), over about T/2 seconds, and once
// the console lists them all removes them again (MSG_CON_SONG_REMOVE) over about T/2 seconds, while
// a 5 ms timer on the main thread records the longest gap between its ticks: the window's longest
// stall. The rows are checked to stand in the core's order.
//
//   QT_QPA_PLATFORM=offscreen build/bin/console_song_burst [rows=500] [seconds=3]

#include "MainThreadStallMeter.h"
#include "ScriptedCoreLink.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/songs/TSongList.h"
#include "console/songs/TSongPage.h"
#include "console/TFrm_Console.h"
#include "platform/MainThread.h"
#include "platform/WebEngineSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  quorvan::platform::PrepareWebEngineBeforeApplication();
  QApplication app(argc, argv);
  using namespace quorvan;
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;

  bench::ScriptedCoreLink link;
  if (!link.listening()) return 1;

  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();
  platform::MainThread main;
  const console::TConsoleOptions options = link.PrepareConsole(folder);
  console::TFrm_Console window(options, nullptr, main);
  window.RunLoginWindow = [](console::TFrm_Login&) { return true; };
  if (!window.FormCreate()) return 1;
  window.FormShow();
  console::TSongList& songs = window.SongPage()->Songs();

  std::atomic<bool> allListed{false};
  std::atomic<bool> done{false};
  std::thread core([&] {
    const int fd = link.Accept();
    const auto gap = std::chrono::microseconds(seconds * 500000 / rows);
    const auto send = [fd](const std::string& packet) { return bench::ScriptedCoreLink::SendAll(fd, packet); };
    bool ok = true;
    for (int i = 0; ok && i < rows; ++i) {
      common::TSongRowRec rec;
      rec.requestId = "S" + std::to_string(i);
      rec.previousId = i == 0 ? std::string() : "S" + std::to_string(i - 1);
      rec.createTime = 1700000000 + i;
      rec.computerName = "PC" + std::to_string(i % 200);
      rec.songName = "歌曲" + std::to_string(i);
      rec.singer = "歌手";
      ok = send(common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_ADD, rec));
      std::this_thread::sleep_for(gap);
    }
    while (ok && !allListed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; ok && i < rows; ++i) {
      ok = send(common::TPacketBuilder::MakeRec(common::MSG_CON_SONG_REMOVE, common::TSongIdRec{"S" + std::to_string(i)}));
      std::this_thread::sleep_for(gap);
    }
    done = true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::close(fd);
  });

  bench::MainThreadStallMeter stalls;
  QElapsedTimer total;
  total.start();
  bool inOrder = false;
  qint64 listedAt = -1;
  qint64 sentAt = -1;
  const qint64 limitMs = (seconds + 60) * 1000LL;
  while (!allListed && total.elapsed() < limitMs) {
    app.processEvents(QEventLoop::AllEvents, 5);
    if (songs.Count() == rows) {
      const QStringList ids = songs.Ids();
      inOrder = true;
      for (int i = 0; i < rows; ++i) inOrder = inOrder && ids[i] == QString("S%1").arg(i);
      listedAt = total.elapsed();
      allListed = true;
    }
  }
  while ((songs.Count() > 0 || !done) && total.elapsed() < limitMs) {
    app.processEvents(QEventLoop::AllEvents, 5);
    if (done && sentAt < 0) sentAt = total.elapsed();
  }
  std::printf("rows %d over about %d s: all %d listed after %lld ms, in the core's order: %s; %d left after the "
              "removals, %lld ms after the last send; longest main-thread stall %lld ms\n",
              rows, seconds, rows, static_cast<long long>(listedAt), inOrder ? "yes" : "NO", songs.Count(),
              static_cast<long long>(total.elapsed() - std::max<qint64>(sentAt, 0)), static_cast<long long>(stalls.LongestMs()));
  core.join();
  return inOrder && songs.Count() == 0 ? 0 : 1;
}
