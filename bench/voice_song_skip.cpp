// Voxhall: a song skipped while it plays, run by hand:
//   QT_QPA_PLATFORM=offscreen build/bin/voice_song_skip [skips]
// Plays a 10 s song (mp3 made with sox and lame) through the announcement queue, skips it once it
// sounds, and plays the next one, skips times. Prints, in milliseconds, how long the skip call
// held the main thread, the longest stall of the main thread around each skip (a 5 ms timer's
// longest gap from the skip until the next song sounds), and the time from the skip to the next
// song sounding: median and max of each.

#include "voice/TMediaPlayer.h"
#include "voice/TVoicePlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kTickMs = 5;
constexpr double kSongSeconds = 10.0;
constexpr qint64 kWaitMs = 20000;

bool makeSong(const QString& file) {
  const QString wav = file + ".wav";
  if (QProcess::execute("sox", {"-n", "-r", "44100", "-c", "2", wav, "synth", QString::number(kSongSeconds), "sine", "330"}) != 0)
    return false;
  return QProcess::execute("lame", {"--quiet", wav, file}) == 0;
}

template <typename Pred>
bool serveUntil(Pred pred) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > kWaitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

void print(const char* what, std::vector<qint64> values) {
  std::sort(values.begin(), values.end());
  std::printf("%-44s median %5lld ms, max %5lld ms\n", what, static_cast<long long>(values[values.size() / 2]),
              static_cast<long long>(values.back()));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int skips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  QTemporaryDir dir;
  const QString song = dir.path() + "/song.mp3";
  if (!makeSong(song)) {
    std::fprintf(stderr, "sox or lame failed\n");
    return 1;
  }
  using namespace quorvan::voice;
  TVoicePlay queue(dir.path().toStdString(), "", 1, 2);
  QElapsedTimer clock;
  clock.start();
  qint64 lastTick = 0, longestGap = 0;
  QTimer ticker;
  ticker.setInterval(kTickMs);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
  });
  ticker.start();
  std::vector<qint64> callMs, stallMs, nextMs;
  for (int i = 0; i <= skips; ++i) {
    TPlayTTsInfo info;
    info.ID = "SONG" + std::to_string(i);
    info.PlayPriority = 5;
    info.PlayType = 2;
    info.IsBreak = true;
    info.Volume = 50;
    info.PlayInfo = "2,\"" + song.toStdString() + "\",,0";
    const qint64 skippedAt = clock.elapsed();
    lastTick = skippedAt;
    if (i > 0) {
      // The skip of the song before, then the next song queued, as the core does it.
      queue.StopVoice("SONG" + std::to_string(i - 1), 2);
      callMs.push_back(clock.elapsed() - skippedAt);
    }
    longestGap = 0;
    queue.AddVoice(info);
    if (!serveUntil([&] { return queue.Player().MusicPlayer().PlayState() == TMediaPlayer::Playing; })) {
      std::fprintf(stderr, "song %d never sounded\n", i);
      return 1;
    }
    if (i > 0) {
      nextMs.push_back(clock.elapsed() - skippedAt);
      stallMs.push_back(std::max(longestGap, callMs.back()));
    }
    serveUntil([&] { return queue.Player().MusicPlayer().Position() > 1.0; });
  }
  std::printf("%d skips of a playing song\n", skips);
  print("skip call on the main thread:", callMs);
  print("longest main-thread stall around a skip:", stallMs);
  print("skip to the next song sounding:", nextMs);
  return 0;
}
